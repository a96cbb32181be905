// What an import is to make of its CSV file: the options read, the plan of
// which column fills which field and how wide, the numbers as their text
// gives them, and the problems found on the way, each with its line and
// column.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/freq_schema.h"
#include "shared/progress.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::csv_import {

constexpr int kMaxCharWidth = 254;
constexpr int kMaxNumWidth = 20;
// A frequency field must hold what the lookup's prompt takes.
constexpr int kFreqIntPlaces = table::kFreqPromptIntPlaces;
constexpr int kFreqDecimals = table::kFreqPromptDecimals;
constexpr size_t kErrorsShown = 10;
// dBASE III's own limits, which other programs reading the table hold to.
constexpr size_t kMaxFields = 128;
constexpr int kMaxRecordBytes = 4000;  // the deletion byte included

// A number as CSV gives it: blanks around it, a sign, digits with at most
// one decimal point.  The digits keep no leading zeros before the point and
// no trailing zeros after it, so their counts are the places the number needs.
struct Number {
  bool negative = false;
  std::string_view whole, fraction;
  int int_places() const { return static_cast<int>(std::max<size_t>(whole.size(), 1)) + negative; }
  int decimals() const { return static_cast<int>(fraction.size()); }
};

bool parse_number(std::string_view s, Number& n);

// The number as a table stores it: right-aligned in width, with exactly
// decimals places (the caller has checked that it fits).
void put_number(const Number& n, char* out, int width, int decimals);

std::string_view trim(std::string_view s);

bool dbase_name(const std::string& n);

// A field name from a column header: letters upper-cased, anything outside
// letters, digits and "_" as "_", a leading letter added when needed, cut to
// the ten characters a field name has.
std::string name_from_header(std::string_view h);

// One field of the new table and where its values come from.
struct Target {
  std::string name;
  char type = 'C';
  size_t column = 0;
  int min_width = 1;             // character fields; numbers need kFreqIntPlaces.kFreqDecimals
  int width = 0, decimals = -1;  // from --width; 0 / -1 when measured
  bool upper = false, ascii = false;
  // Measured by the first pass.
  int longest = 0;
  int int_places = 0, frac_places = 0;
  uint64_t int_line = 0, frac_line = 0;
};

// What goes wrong in the input, in the order met; the first few are shown.
class Problems {
 public:
  explicit Problems(std::string file) : file_(std::move(file)) {}
  // line 0: a problem of the whole file.
  void add(uint64_t line, const std::string& where, const std::string& what) {
    if (shown_.size() < kErrorsShown)
      shown_.push_back(file_ + (line ? ":" + std::to_string(line) : std::string()) + ": " +
                       (where.empty() ? "" : where + ": ") + what);
    ++count_;
  }
  uint64_t count() const { return count_; }
  void report(Console& console) const {
    for (const std::string& s : shown_) console.err("korvante-table import: " + s + "\n");
    if (count_ > shown_.size())
      console.err("korvante-table import: ... and " + grouped(count_ - shown_.size()) + " more\n");
    console.err("korvante-table import: nothing written\n");
  }

 private:
  std::string file_;
  std::vector<std::string> shown_;
  uint64_t count_ = 0;
};

// Thrown to end the command with the problems already reported.
struct Refused {};

struct Options {
  std::string csv, out = table::kFreqTableFile;
  bool force = false, extra = false, upper = false, ascii = false, index = false;
  bool guard = true, dry_run = false;
  bool no_index = false, out_given = false;
  char sep = ',';
  std::vector<std::pair<std::string, std::string>> maps, widths;
  std::string deleted;
};

std::pair<std::string, std::string> split_assignment(const std::string& option,
                                                     const std::string& v);

Options parse_options(const std::vector<std::string>& raw);

std::string header_list(const std::vector<std::string>& header);

// Finds a column by its header (case and surrounding blanks aside), or "#N";
// when it is absent or ambiguous, reports that and answers nothing.
std::optional<size_t> find_column(const std::vector<std::string>& header, const std::string& want,
                                  const std::string& field, bool named, Problems& problems);

struct Plan {
  std::vector<Target> targets;
  bool unguard = true;  // a "'" guarding a text cell is taken away (unguard_cell)
  bool has_deleted = false;
  size_t deleted_column = 0;
  std::vector<std::string> ignored;
};

// The column the last --map of field names, or null when none does.
const std::string* mapped_column(const Options& o, const std::string& field);

// The program's six fields, each from its mapped column or the one headed
// with its name.
void plan_program_fields(const Options& o, const std::vector<std::string>& header,
                         std::vector<bool>& used, Plan& plan, Problems& problems);

// The fields --map adds beyond the program's six, one for each field named.
void plan_mapped_fields(const Options& o, const std::vector<std::string>& header,
                        std::vector<bool>& used, Plan& plan, Problems& problems);

// The columns no field took: fields of their own with --extra, named by
// their headers; otherwise ignored, and listed as such.
void plan_other_columns(const Options& o, const std::vector<std::string>& header,
                        const std::vector<bool>& used, Plan& plan, Problems& problems);

// Sets the width (and decimals) --width gives a field; a usage error for a
// field that is not planned or a width it cannot have.
void apply_width(Plan& plan, const std::string& field, const std::string& spec);

// Which column each field of the new table takes, in the table's order:
// the program's six, then the other mapped fields, then (with --extra) the
// remaining columns; the deletion column, and the widths --width sets.
Plan make_plan(const Options& o, const std::vector<std::string>& header, Problems& problems);

}  // namespace kv::tools::csv_import
