// korvante-table: the table tool beside the program.
//
// A dispatcher over subcommands (table_tool.h): "korvante-table NAME ARGS"
// runs one, "--help" or "help" lists them, "help NAME" or "NAME --help"
// shows one's usage, "--version" the version.  Bad usage is told in one
// line, with a second pointing at the help that explains it.  Exit codes: 0
// done, 1 a table operation failed (or, for check, a problem was found; for
// import, the input was refused), 2 bad usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "shared/new_file.h"
#include "table/table_error.h"

namespace kv::tools {

namespace {

const Command kCommands[] = {
    {"sample", "write a deterministic sample frequency table", kSampleUsage, run_sample},
    {"import", "make frequenc.dbf from a CSV file", kImportUsage, run_import},
    {"licences", "make frequenc.dbf from the public licence database", kLicencesUsage,
     run_licences},
    {"export", "write a table as CSV", kExportUsage, run_export},
    {"check", "check a folder's frequenc.dbf and index files", kCheckUsage, run_check},
    {"find", "list the records that match filters, as lines, CSV or a CHIRP file", kFindUsage,
     run_find},
    {"places", "the table's counties and cities as the prompts take them", kPlacesUsage,
     run_places},
};

const Command* command_named(const std::string& name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// "a, b or c": the commands' names, in the order of the table.
std::string command_names() {
  std::string out;
  size_t n = std::size(kCommands);
  for (size_t i = 0; i < n; ++i)
    out.append(i == 0 ? "" : i + 1 == n ? " or " : ", ").append(kCommands[i].name);
  return out;
}

void overview(FILE* to) {
  std::fprintf(to, "usage: korvante-table COMMAND [OPTIONS]\n\ncommands:\n");
  for (const Command& c : kCommands)
    std::fprintf(to, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
  std::fprintf(to,
               "\n\"korvante-table help COMMAND\" shows the options of one;\n"
               "\"korvante-table --version\" the version.\n");
}

void usage_of(const Command& c, FILE* to) {
  std::fprintf(to, "%.*s", static_cast<int>(c.usage.size()), c.usage.data());
}

// A usage error: what was wrong (after "korvante-table" and the command
// when there is one), and where the usage is told; exit code 2.
int usage_error(const Command* c, const std::string& what) {
  std::string command = "korvante-table";
  if (c != nullptr) command += " " + std::string(c->name);
  std::fprintf(stderr, "%s: %s\nTry \"%s --help\" for more information.\n", command.c_str(),
               what.c_str(), command.c_str());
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

void print_all(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    int err = errno;
    table::throw_os_error(table::TableOp::Write, "standard output", err ? err : EIO);
  }
  finish_output();
}

void finish_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int err = errno;
    table::throw_os_error(table::TableOp::Write, "standard output", err ? err : EIO);
  }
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

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error to report, not a
  // signal that ends the command before it can say so; the ending signals
  // remove the temporary files.
  handle_ending_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error(nullptr, "which command? (" + command_names() + ")");
  const std::string& name = args[0];
  if (name == "--version" && args.size() == 1) {
    std::printf("korvante-table %s\n", KV_VERSION);
    return 0;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    // "help help" is the overview, which tells what help does.
    if (args.size() > 1 && args[1] != "help") {
      const Command* c = command_named(args[1]);
      if (!c) return usage_error(nullptr, "no command \"" + args[1] + "\"");
      usage_of(*c, stdout);
      return 0;
    }
    overview(stdout);
    return 0;
  }
  if (name == "--version") return usage_error(nullptr, "--version takes nothing after it");
  const Command* c = command_named(name);
  if (!c)
    return usage_error(nullptr,
                       (name[0] == '-' ? "unknown option \"" : "no command \"") + name + "\"");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& a : rest)
    if (a == "--help" || a == "-h") {
      usage_of(*c, stdout);
      return 0;
    }
  try {
    return c->run(rest);
  } catch (const UsageError& e) {
    return usage_error(c, e.what());
  } catch (const table::TableError& e) {
    std::fprintf(stderr, "korvante-table %s: %s\n", c->name.data(), e.what());
    return 1;
  }
}

}  // namespace kv::tools
