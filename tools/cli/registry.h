// The registry of korvante-table: its commands, each command's options and
// find's output formats, in one place (registry.cpp).
//
// Everything that lists them is made from it: the overview and each
// command's usage text, the lines the bash completion asks for
// ("korvante-table --complete-spec COMMAND"), the --format words find takes
// and the writer it runs; a test holds the manual page to it.  So a new
// format or option is one entry here (and, for an option, its reading in
// the command's parser); a new command, one entry and its run function.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

struct Context;
namespace find {
class FormatWriter;
}

// What an option's value (or a command's operand) is, for the completion.
enum class ValueKind {
  Flag,    // an option without a value; as an operand: none
  File,    // a file name
  Dir,     // a folder name
  Table,   // a .dbf file or a folder (its frequenc.dbf)
  Source,  // a .zip file or a folder of the licence database
  State,   // a two-letter state
  Field,   // a field of the table, FIELD=...
  Text,    // anything: nothing to offer
  Words,   // one of the words of OptionSpec::words
  Format,  // one of find's formats
};

// One option as its command's usage shows it: "  NAME VALUE  help", the
// help starting at the command's column and its lines joined by '\n' (a
// help beginning with '\n' starts on the line below the name).
struct OptionSpec {
  std::string_view name;   // "--out"
  std::string_view value;  // its value as the usage names it ("PATH"); empty for a flag
  ValueKind kind;
  std::string_view words;  // for Words: "freq|city|county|record"
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view summary;  // its line in the overview
  std::string_view head;     // the usage before the options
  size_t column;             // where the options' help begins
  std::span<const OptionSpec> options;
  std::string_view tail;  // the usage after the options
  ValueKind operand;      // what follows the options (Flag: nothing)
  int (*run)(Context& cx, const std::vector<std::string>& args);
};

// One output format of find: its --format word, a few words for the usage
// and the writer that makes it.  The first is the default.
struct FormatSpec {
  std::string_view name;
  std::string_view help;
  const find::FormatWriter& (*writer)();
};

// The commands, in the order the overview lists them.
std::span<const CommandSpec> commands();
const CommandSpec* command_named(std::string_view name);
// find's formats; the first is the default.
std::span<const FormatSpec> find_formats();
const FormatSpec* find_format_named(std::string_view name);

// "a, b or c".
std::string or_list(const std::vector<std::string_view>& words);
// The commands' names, "sample, import ... or places".
std::string command_names();

// "korvante-table --help": the commands and their summaries.
std::string overview_text();
// "korvante-table help NAME": c's usage.
std::string usage_text(const CommandSpec& c);
// The line the completion reads for c: each option, "=KIND" after one that
// takes a value (KIND file, dir, table, source, state, field, text, or the
// words A|B|C), then "operand=KIND" when the command takes one.
std::string completion_spec(const CommandSpec& c);

}  // namespace kv::tools
