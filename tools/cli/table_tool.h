// The subcommands of korvante-table, the table tool.
//
// Each subcommand is one entry of the registry (registry.h): a name, a
// one-line summary for the overview, its usage and options, and the
// function declared here that runs it on the arguments after its name,
// with the Context the entry point hands it: the host and the console.  A
// subcommand reports bad usage by throwing UsageError (the dispatcher
// prints the message and the usage and exits with 2) and a failing table
// operation by letting the TableError through (message, exit 1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/console.h"
#include "shared/usage_error.h"

namespace kv::platform {
class FileSystem;
}
namespace kv::table {
class DbfFile;
struct FieldDesc;
}  // namespace kv::table

namespace kv::tools {

// What a command is handed: the machine's files, clock and processes (the
// host; its clock() and processes()), and standard output and error.
struct Context {
  platform::FileSystem& host;
  Console& console;
};

// Reads the option value after args[i] (advancing i), or throws UsageError.
std::string option_value(const std::vector<std::string>& args, size_t& i);
// The file name after --out at args[i] (advancing i), or UsageError when
// it is missing or empty.
std::string out_value(const std::vector<std::string>& args, size_t& i);
// Takes a as the one table a command's arguments name into table; a
// UsageError naming both when one was named already.
void table_argument(std::string& table, const std::string& a);
// The CSV separator after args[i] (advancing i): one ASCII character other
// than a quote or a line end, "tab" or "\t" for a tab; or UsageError.
char separator_value(const std::vector<std::string>& args, size_t& i);
// A whole decimal number from min to max, or UsageError naming that range.
unsigned long long parse_count(const std::string& option, const std::string& text,
                               unsigned long long max, unsigned long long min = 0);

// Writes text to the console's standard output whole and flushes it;
// throws TableError (op Write, "standard output") when it cannot be written
// (a full disk, a closed pipe), so that a command does not report success
// it did not show.
void print_all(Console& console, const std::string& text);

// "--name=value" split into "--name" "value", so that every option of the
// import, export and check commands takes either form.
std::vector<std::string> split_long_options(const std::vector<std::string>& args);

// The table a command's argument names: the argument itself, or a folder's
// frequenc.dbf (in any case); ./frequenc.dbf when the argument is empty.
std::string table_path_of(platform::FileSystem& fs, const std::string& arg);
// The CSV text (UTF-8) of field f, index index, of record rec, as export
// writes it: text without its padding, numbers as stored without leading
// blanks, dates as YYYY-MM-DD, memo fields as their text.
void csv_field_text(const table::DbfFile& t, const table::FieldDesc& f, int index, const char* rec,
                    std::string& scratch, std::string& text);
// Appends the fields of record rec to out as one CSV row without its line
// end, as export writes it; with guard, a text a spreadsheet would run gets
// a "'" before it (guard_cell in csv.h).  scratch and text are work space.
void append_csv_record(const table::DbfFile& t, const char* rec, char sep, bool guard,
                       std::string& scratch, std::string& text, std::string& out);
// The short word of a licence's radio service code ("PW" -> "PUB SAFE"),
// as the licences command writes it into SERVICE; null for a code it lacks.
const char* service_word(std::string_view code);

// The whole command line: dispatches to a subcommand with cx and answers
// the exit code.
int main(const std::vector<std::string>& args, Context& cx);

int run_sample(Context& cx, const std::vector<std::string>& args);
int run_import(Context& cx, const std::vector<std::string>& args);
int run_export(Context& cx, const std::vector<std::string>& args);
int run_check(Context& cx, const std::vector<std::string>& args);
int run_licences(Context& cx, const std::vector<std::string>& args);
int run_find(Context& cx, const std::vector<std::string>& args);
int run_places(Context& cx, const std::vector<std::string>& args);

}  // namespace kv::tools
