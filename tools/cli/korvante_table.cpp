// korvante-table: the table tool beside the program.
//
// A dispatcher over subcommands (table_tool.h): "korvante-table NAME ARGS"
// runs one, "--help" or "help" lists them, "help NAME" or "NAME --help"
// shows one's usage, "--version" the version; "--complete-spec [NAME]"
// (not in the help: the bash completion's question) the commands, or one's
// options and operand.  Bad usage is told in one
// line, with a second pointing at the help that explains it.  Exit codes: 0
// done, 1 a table operation failed (or, for check, a problem was found; for
// import, the input was refused), 2 bad usage.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "cli/table_tool.h"
#include "shared/new_file.h"
#include "table/table_error.h"

namespace kv::tools {

namespace {

// The words the completion reads (see korvante-table.bash-completion):
// with no name the commands, with a command's name its completion_spec.
int complete_spec(Console& console, const std::vector<std::string>& args) {
  if (args.size() > 2) return -1;
  if (args.size() == 1) {
    std::string names;
    for (const CommandSpec& c : commands()) names.append(names.empty() ? "" : " ").append(c.name);
    console.out(names + "\n");
    return 0;
  }
  const CommandSpec* c = command_named(args[1]);
  if (!c) return -1;
  console.out(completion_spec(*c) + "\n");
  return 0;
}

// A usage error: what was wrong (after "korvante-table" and the command
// when there is one), and where the usage is told; exit code 2.
int usage_error(Console& console, const CommandSpec* c, const std::string& what) {
  std::string command = "korvante-table";
  if (c != nullptr) command += " " + std::string(c->name);
  console.err(command + ": " + what + "\nTry \"" + command + " --help\" for more information.\n");
  return 2;
}

}  // namespace

std::string option_value(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

std::string out_value(const std::vector<std::string>& args, size_t& i) {
  std::string out = option_value(args, i);
  if (out.empty()) throw UsageError("--out needs a file name");
  return out;
}

void table_argument(std::string& table, const std::string& a) {
  if (!table.empty()) throw UsageError("one table only (\"" + table + "\" and \"" + a + "\")");
  table = a;
}

char separator_value(const std::vector<std::string>& args, size_t& i) {
  std::string s = option_value(args, i);
  if (s == "tab" || s == "\\t") s.assign(1, '\t');
  if (s.size() != 1 || s[0] == '"' || s[0] == '\n' || s[0] == '\r' ||
      static_cast<unsigned char>(s[0]) >= 0x80)
    throw UsageError("--separator needs one ASCII character other than a quote, not \"" + s + "\"");
  return s[0];
}

std::vector<std::string> split_long_options(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    if (a.size() > 2 && a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      out.push_back(a.substr(0, eq));
      out.push_back(a.substr(eq + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

void print_all(Console& console, const std::string& text) {
  console.out(text);
  console.flush_out();
}

unsigned long long parse_count(const std::string& option, const std::string& text,
                               unsigned long long max, unsigned long long min) {
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || v > max || v < min)
    throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + text + "\"");
  return v;
}

int main(const std::vector<std::string>& args, Context& cx) {
  Console& console = cx.console;
  if (args.empty())
    return usage_error(console, nullptr, "which command? (" + command_names() + ")");
  const std::string& name = args[0];
  if (name == "--version" && args.size() == 1) {
    console.out(std::string("korvante-table ") + KV_VERSION + "\n");
    return 0;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    // "help help" is the overview, which tells what help does.
    if (args.size() > 1 && args[1] != "help") {
      const CommandSpec* c = command_named(args[1]);
      if (!c) return usage_error(console, nullptr, "no command \"" + args[1] + "\"");
      console.out(usage_text(*c));
      return 0;
    }
    console.out(overview_text());
    return 0;
  }
  if (name == "--version") return usage_error(console, nullptr, "--version takes nothing after it");
  if (name == "--complete-spec") {
    int done = complete_spec(console, args);
    if (done >= 0) return done;
  }
  const CommandSpec* c = command_named(name);
  if (!c)
    return usage_error(console, nullptr,
                       (name[0] == '-' ? "unknown option \"" : "no command \"") + name + "\"");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& a : rest)
    if (a == "--help" || a == "-h") {
      console.out(usage_text(*c));
      return 0;
    }
  try {
    return c->run(cx, rest);
  } catch (const UsageError& e) {
    return usage_error(console, c, e.what());
  } catch (const table::TableError& e) {
    console.err("korvante-table " + std::string(c->name) + ": " + e.what() + "\n");
    return 1;
  }
}

}  // namespace kv::tools
