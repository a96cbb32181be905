// korvante-table import: a new frequenc.dbf from a CSV file.
//
// The header row names the columns; each of the six fields the program needs
// takes the column of its name (or the one --map names), further columns
// become further character fields when asked.  The file is read twice, a
// block at a time (Input): the first pass checks every value and measures
// the widths the fields need, the second writes the table.  So bad input is reported, with
// its line and column, before anything is written, and a field is exactly as
// wide as its longest value (never narrower than the program's prompts: 12
// for CITY, 20 for COUNTY, 12 with 4 decimals for FREQUENCY) unless --width
// fixes it.  The table is written beside the target and put in place whole
// (new_file.h).
//
// Numbers are stored from their text, not through a double, so a frequency
// keeps exactly the digits it was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "csv/csv.h"
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/index_files.h"
#include "shared/new_file.h"
#include "shared/place_reach.h"
#include "shared/progress.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/key_expr.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::tools {

using table::DbfWriter;
using table::FieldDesc;
using table::TableOp;

const std::string_view kImportUsage =
    "usage: korvante-table import [OPTIONS] CSV\n"
    "Makes a new table from CSV (a file, or - for standard input): UTF-8 with or without a\n"
    "byte-order mark, a header row, fields quoted as RFC 4180 has it, CRLF or LF line ends.\n"
    "The columns headed FREQUENCY, LICENSEE, SERVICE, CALLSIGN, CITY and COUNTY (in any\n"
    "case) fill those fields; all six are needed.\n"
    "  --out PATH          table to write (default ./frequenc.dbf)\n"
    "  --force             replace PATH when it exists (the new table is written beside it\n"
    "                      and renamed over it)\n"
    "  --map FIELD=COLUMN  fill FIELD from the column headed COLUMN (or #N, the Nth column);\n"
    "                      a FIELD other than the six adds a further character field\n"
    "  --extra             every other column becomes a further character field named after\n"
    "                      its header\n"
    "  --width FIELD=N     width of a character field, FREQUENCY=W.D for the frequency\n"
    "                      (default: the longest value, but at least 12 for CITY, 20 for\n"
    "                      COUNTY and 12.4 for FREQUENCY, what the program's prompts take)\n"
    "  --upper             store the letters of CITY and COUNTY in upper case (accented ones\n"
    "                      too, where code page 437 has their capitals: é -> É, ñ -> Ñ)\n"
    "  --ascii             store the accented letters of CITY and COUNTY as plain capitals\n"
    "                      (é -> E, Ñ -> N), which the program's prompts can type\n"
    "  --deleted COLUMN    mark a record deleted where COLUMN holds Y, YES, T, TRUE, 1 or *\n"
    "                      (N, NO, F, FALSE, 0 or nothing leave it unmarked)\n"
    "  --separator C       field separator (default \",\"; \"tab\" for a tab)\n"
    "  --index             build city.ntx, county.ntx and freq.ntx beside the table (only\n"
    "                      for a table named frequenc.dbf; index files there are replaced\n"
    "                      only with --force, which builds them anew without --index)\n"
    "  --no-index          with --force, remove the index files beside the table instead\n"
    "  --raw-cells         keep a leading \"'\" of a text: without it, one \"'\" before =, +,\n"
    "                      -, @, a tab, a CR or ' (as export guards cells that spreadsheets\n"
    "                      run) is taken away\n"
    "  --dry-run           check the whole file and print what would be written; write\n"
    "                      nothing\n"
    "Text is kept as given, in code page 437 (the table's header says so).  The program's\n"
    "prompts turn what the user types into upper case, so a CITY or COUNTY holding\n"
    "lower-case letters is never found: give --upper unless the file has them in upper case\n"
    "already.  CITY and COUNTY values the prompts can never reach (a character above ASCII,\n"
    "longer than the 12 or 20 characters of the prompt) are counted in a warning, and so are\n"
    "frequencies with more decimals than the 4 the FREQUENCY? prompt types.\n"
    "Bad input (a value too wide for its field, a frequency that is not a number or is\n"
    "below 0, a character code page 437 does not have, a missing column, a row with the\n"
    "wrong number of columns, broken quoting) is reported with its line and column, and\n"
    "nothing is written.  So is a file of no records (a header row alone, which would\n"
    "leave an empty table), a header row without a line end (the file was cut short), and\n"
    "a table beyond dBASE III's limits, which other programs could not open: more than\n"
    "128 fields, a record of more than 4,000 bytes.\n"
    "Exit status: 0 done, 1 input refused or a file error, 2 bad usage.\n";

namespace {

constexpr int kMaxCharWidth = 254;
constexpr int kMaxNumWidth = 20;
// A frequency field must hold what the lookup's prompt takes.
constexpr int kFreqIntPlaces = table::kFreqPromptIntPlaces;
constexpr int kFreqDecimals = table::kFreqPromptDecimals;
constexpr size_t kErrorsShown = 10;
// dBASE III's own limits, which other programs reading the table hold to.
constexpr size_t kMaxFields = 128;
constexpr int kMaxRecordBytes = 4000;  // the deletion byte included

// The CSV file, read twice in blocks without ever being held whole.  A
// regular file is read in place, through the file interface, and each pass
// counts and hashes what it read, so that a file that changed between the
// passes (still downloading, still being saved) is refused rather than
// imported half from one version and half from another.  Standard input, and
// a named pipe or device, is written to a spool file beside the new table
// while the first pass reads it; the spool's name goes at once (the open
// file stays), so that nothing of it outlives the command, and the second
// pass reads it back.  Without a spool path (a dry run) it is read once.
class Input {
 public:
  Input(platform::FileSystem& fs, const std::string& path, const std::string& spool_path)
      : name_(path == "-" ? "stdin" : path) {
    platform::FileInfo fi;
    if (path != "-" && fs.info(path, fi) == 0 && fi.regular) {
      if (int err = fs.open(path, platform::OpenOptions{}, file_))
        table::throw_os_error(TableOp::Open, path, err);
      size_ = fi.size;
      return;
    }
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) table::throw_os_error(TableOp::Open, path, errno);
    if (spool_path.empty()) return;  // read once only
    platform::OpenOptions o;
    o.access = platform::Access::CreateNew;
    o.mode = 0600;
    spool_name_ = "standard input, kept in " + folder_of(spool_path) + " while it is read";
    if (int err = fs.open(spool_path, o, file_))
      table::throw_os_error(TableOp::Create, spool_name_, err);
    if (fs.remove(spool_path) != 0)
      spool_left_ = std::make_unique<platform::RemoveUnlessKept>(fs, spool_path);
  }
  ~Input() {
    file_.reset();
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }  // 0 when not known before reading

  // The first pass; a spooled input is written to the spool meanwhile.
  ByteSource& first_pass() {
    if (fd_ >= 0) {
      first_ = std::make_unique<Spooling>(*this);
    } else {
      first_ = std::make_unique<Blocks>(*this);
    }
    return *first_;
  }
  // The second pass, over the same bytes (verify() tells whether they were).
  ByteSource& second_pass() {
    second_ = std::make_unique<Blocks>(*this);
    return *second_;
  }
  // Throws unless the second pass, read to its end, met what the first met.
  void verify() const {
    platform::FileInfo fi;
    if (fd_ < 0 && (file_->info(fi) != 0 || fi.size != second_->bytes)) changed();
    if (first_->bytes != second_->bytes || first_->hash != second_->hash) changed();
  }
  [[noreturn]] void changed() const {
    throw table::TableError(TableOp::Read, name_,
                            "the file changed while it was read (is it still being written?); "
                            "nothing written");
  }

 private:
  struct Counted : ByteSource {
    uint64_t bytes = 0, hash = 0;
    // The blocks are those of the reader, the same in both passes.
    void note(const char* buf, size_t got) {
      hash = (hash ^ std::hash<std::string_view>{}(std::string_view(buf, got))) *
                 0x9E3779B97F4A7C15ull +
             got;
      bytes += got;
    }
  };
  // The file (or the spool) from its start.
  struct Blocks : Counted {
    explicit Blocks(Input& in) : in(in) {}
    size_t read(char* buf, size_t n) override {
      size_t got = 0;
      if (int err = in.file_->read_at(buf, n, bytes, got))
        table::throw_os_error(TableOp::Read, in.spool_name_.empty() ? in.name_ : in.spool_name_,
                              err);
      note(buf, got);
      return got;
    }
    Input& in;
  };
  // Standard input or a pipe, copied to the spool as it is read.
  struct Spooling : Counted {
    explicit Spooling(Input& in) : in(in) {}
    size_t read(char* buf, size_t n) override {
      size_t got = 0;
      while (got < n) {
        ssize_t r = ::read(in.fd_, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) table::throw_os_error(TableOp::Read, in.name_, errno);
        if (r == 0) break;
        got += static_cast<size_t>(r);
      }
      if (got > 0 && in.file_)
        if (int err = in.file_->write_at(buf, got, bytes))
          table::throw_os_error(TableOp::Write, in.spool_name_, err);
      note(buf, got);
      return got;
    }
    Input& in;
  };

  std::string name_, spool_name_;
  std::unique_ptr<platform::File> file_;  // the file itself, or the spool
  std::unique_ptr<platform::RemoveUnlessKept> spool_left_;
  int fd_ = -1;  // what is spooled
  uint64_t size_ = 0;
  std::unique_ptr<Counted> first_, second_;
};

// A number as CSV gives it: blanks around it, a sign, digits with at most
// one decimal point.  The digits keep no leading zeros before the point and
// no trailing zeros after it, so their counts are the places the number needs.
struct Number {
  bool negative = false;
  std::string_view whole, fraction;
  int int_places() const { return static_cast<int>(std::max<size_t>(whole.size(), 1)) + negative; }
  int decimals() const { return static_cast<int>(fraction.size()); }
};

bool parse_number(std::string_view s, Number& n) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  n = Number{};
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    n.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() && fraction.empty()) return false;
  if (!digits(whole) || !digits(fraction)) return false;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  n.whole = whole;
  n.fraction = fraction;
  if (whole.empty() && fraction.empty()) n.negative = false;  // -0 is 0
  return true;
}

// The number as a table stores it: right-aligned in width, with exactly
// decimals places (the caller has checked that it fits).
void put_number(const Number& n, char* out, int width, int decimals) {
  std::string t = n.negative ? "-" : "";
  t += n.whole.empty() ? std::string_view("0") : n.whole;
  if (decimals > 0) {
    t += '.';
    t += n.fraction;
    t.append(static_cast<size_t>(decimals) - n.fraction.size(), '0');
  }
  size_t w = static_cast<size_t>(width);
  std::memset(out, ' ', w - t.size());
  std::memcpy(out + (w - t.size()), t.data(), t.size());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool dbase_name(const std::string& n) {
  return !n.empty() && n.size() <= 10 && n[0] >= 'A' && n[0] <= 'Z' &&
         std::all_of(n.begin(), n.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// A field name from a column header: letters upper-cased, anything outside
// letters, digits and "_" as "_", a leading letter added when needed, cut to
// the ten characters a field name has.
std::string name_from_header(std::string_view h) {
  std::string n;
  for (char c : trim(h)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    n += ok ? c : '_';
  }
  if (!n.empty() && !(n[0] >= 'A' && n[0] <= 'Z')) n = "F" + n;
  if (n.size() > 10) n.resize(10);
  return n;
}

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
  void report() const {
    for (const std::string& s : shown_)
      std::fprintf(stderr, "korvante-table import: %s\n", s.c_str());
    if (count_ > shown_.size())
      std::fprintf(stderr, "korvante-table import: ... and %s more\n",
                   grouped(count_ - shown_.size()).c_str());
    std::fprintf(stderr, "korvante-table import: nothing written\n");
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
                                                     const std::string& v) {
  size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
    throw UsageError(option + " needs FIELD=VALUE, not \"" + v + "\"");
  return {UPPER(std::string(trim(v.substr(0, eq)))), v.substr(eq + 1)};
}

Options parse_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  bool have_csv = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = option_value(args, i);
      if (o.out.empty()) throw UsageError("--out needs a file name");
      o.out_given = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--extra") {
      o.extra = true;
    } else if (a == "--upper") {
      o.upper = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--raw-cells") {
      o.guard = false;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--no-index") {
      o.no_index = true;
    } else if (a == "--map") {
      o.maps.push_back(split_assignment(a, option_value(args, i)));
    } else if (a == "--width") {
      o.widths.push_back(split_assignment(a, option_value(args, i)));
    } else if (a == "--deleted") {
      o.deleted = option_value(args, i);
    } else if (a == "--separator") {
      o.sep = separator_value(args, i);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else if (have_csv) {
      throw UsageError("one CSV file only (\"" + o.csv + "\" and \"" + a + "\")");
    } else {
      o.csv = a;
      have_csv = true;
    }
  }
  if (!have_csv) throw UsageError("which CSV file?  (- reads standard input)");
  return o;
}

std::string header_list(const std::vector<std::string>& header) {
  std::string s;
  for (size_t c = 0; c < header.size() && c < 12; ++c) s += (c ? ", " : "") + header[c];
  if (header.size() > 12) s += ", ...";
  return s;
}

// Finds a column by its header (case and surrounding blanks aside), or "#N";
// when it is absent or ambiguous, reports that and answers nothing.
std::optional<size_t> find_column(const std::vector<std::string>& header, const std::string& want,
                                  const std::string& field, bool named, Problems& problems) {
  if (want.size() > 1 && want[0] == '#' &&
      want.find_first_not_of("0123456789", 1) == std::string::npos) {
    size_t n = want.size() > 10 ? 0 : std::stoul(want.substr(1));
    if (n >= 1 && n <= header.size()) return n - 1;
    problems.add(1, "",
                 "there is no column " + want + " for " + field + " (the header has " +
                     std::to_string(header.size()) + ")");
    return std::nullopt;
  }
  std::vector<size_t> hits;
  for (size_t c = 0; c < header.size(); ++c)
    if (table::iequal(trim(header[c]), trim(want))) hits.push_back(c);
  if (hits.size() == 1) return hits[0];
  if (hits.empty())
    problems.add(1, "",
                 "no column " + (named ? "\"" + want + "\" " : std::string()) + "for " + field +
                     " (the header has: " + header_list(header) + ")" +
                     (named ? "" : "; name it with --map " + field + "=COLUMN"));
  else
    problems.add(1, "",
                 "columns " + std::to_string(hits[0] + 1) + " and " + std::to_string(hits[1] + 1) +
                     " are both headed \"" + want + "\"; say which one " + field +
                     " takes, e.g. --map " + field + "=#" + std::to_string(hits[0] + 1));
  return std::nullopt;
}

struct Plan {
  std::vector<Target> targets;
  bool unguard = true;  // a "'" guarding a text cell is taken away (unguard_cell)
  bool has_deleted = false;
  size_t deleted_column = 0;
  std::vector<std::string> ignored;
};

// The column the last --map of field names, or null when none does.
const std::string* mapped_column(const Options& o, const std::string& field) {
  const std::string* c = nullptr;
  for (const auto& m : o.maps)
    if (m.first == field) c = &m.second;  // the last --map of a field counts
  return c;
}

// The program's six fields, each from its mapped column or the one headed
// with its name.
void plan_program_fields(const Options& o, const std::vector<std::string>& header,
                         std::vector<bool>& used, Plan& plan, Problems& problems) {
  for (const table::FreqField& s : table::kFreqFields) {
    Target t;
    t.name = s.name;
    t.type = s.type;
    t.min_width = s.type == 'C' ? std::max(s.prompt, 1) : 0;
    bool place = t.name == table::kCityField.name || t.name == table::kCountyField.name;
    t.upper = o.upper && place;
    t.ascii = o.ascii && place;
    const std::string* m = mapped_column(o, t.name);
    if (auto c = find_column(header, m ? *m : t.name, t.name, m != nullptr, problems)) {
      t.column = *c;
      used[t.column] = true;
    }
    plan.targets.push_back(t);
  }
}

// The fields --map adds beyond the program's six, one for each field named.
void plan_mapped_fields(const Options& o, const std::vector<std::string>& header,
                        std::vector<bool>& used, Plan& plan, Problems& problems) {
  for (const auto& map : o.maps) {
    const std::string& field = map.first;
    bool six = std::any_of(table::kFreqFields.begin(), table::kFreqFields.end(),
                           [&](const table::FreqField& s) { return field == s.name; });
    if (six || std::any_of(plan.targets.begin(), plan.targets.end(),
                           [&](const Target& t) { return t.name == field; }))
      continue;
    Target t;
    t.name = field;
    if (auto c = find_column(header, *mapped_column(o, field), field, true, problems)) {
      t.column = *c;
      used[t.column] = true;
    }
    plan.targets.push_back(t);
  }
}

// The columns no field took: fields of their own with --extra, named by
// their headers; otherwise ignored, and listed as such.
void plan_other_columns(const Options& o, const std::vector<std::string>& header,
                        const std::vector<bool>& used, Plan& plan, Problems& problems) {
  for (size_t c = 0; c < header.size(); ++c) {
    if (used[c]) continue;
    if (!o.extra) {
      plan.ignored.push_back(header[c]);
      continue;
    }
    Target t;
    t.name = name_from_header(header[c]);
    t.column = c;
    if (!dbase_name(t.name)) {
      problems.add(1, "column " + std::to_string(c + 1),
                   "the header \"" + header[c] +
                       "\" gives no field name; name it with --map NAME=#" + std::to_string(c + 1));
      continue;
    }
    for (const Target& other : plan.targets)
      if (other.name == t.name)
        problems.add(1, "column " + std::to_string(c + 1),
                     "the header \"" + header[c] + "\" gives the field name " + t.name +
                         ", which another field has; name it with --map NAME=#" +
                         std::to_string(c + 1));
    plan.targets.push_back(t);
  }
}

// Sets the width (and decimals) --width gives a field; a usage error for a
// field that is not planned or a width it cannot have.
void apply_width(Plan& plan, const std::string& field, const std::string& spec) {
  auto it = std::find_if(plan.targets.begin(), plan.targets.end(),
                         [&](const Target& t) { return t.name == field; });
  if (it == plan.targets.end()) throw UsageError("--width " + field + ": no such field");
  Target& t = *it;
  size_t point = spec.find('.');
  std::string w = spec.substr(0, point),
              d = point == std::string::npos ? "" : spec.substr(point + 1);
  auto number = [&](const std::string& s) {
    return static_cast<int>(parse_count("--width " + field, s, 999));
  };
  if (t.type == 'C') {
    if (point != std::string::npos)
      throw UsageError("--width " + field + ": a character field has no decimals");
    t.width = number(w);
    if (t.width < std::max(t.min_width, 1) || t.width > kMaxCharWidth)
      throw UsageError("--width " + field + " must be from " +
                       std::to_string(std::max(t.min_width, 1)) + " to " +
                       std::to_string(kMaxCharWidth) +
                       (t.min_width > 1 ? " (the program's prompt for it takes " +
                                              std::to_string(t.min_width) + " characters)"
                                        : ""));
  } else {
    if (point == std::string::npos)
      throw UsageError("--width " + field + " needs WIDTH.DECIMALS, such as 12.4");
    t.width = number(w);
    t.decimals = number(d);
    if (t.decimals < kFreqDecimals || t.width - t.decimals - 1 < kFreqIntPlaces ||
        t.width > kMaxNumWidth)
      throw UsageError("--width " + field +
                       " must leave 7 places before the point and 4 after it (the lookup's "
                       "prompt takes 9999999.9999), within 20 in all");
  }
}

// Which column each field of the new table takes, in the table's order:
// the program's six, then the other mapped fields, then (with --extra) the
// remaining columns; the deletion column, and the widths --width sets.
Plan make_plan(const Options& o, const std::vector<std::string>& header, Problems& problems) {
  Plan plan;
  plan.unguard = o.guard;
  std::vector<bool> used(header.size(), false);
  for (const auto& [field, column] : o.maps)
    if (!dbase_name(field) || column.empty())
      throw UsageError("--map " + field + "=...: \"" + field +
                       "\" is not a field name (a letter, then letters, digits or _, at most 10)");
  plan_program_fields(o, header, used, plan, problems);
  plan_mapped_fields(o, header, used, plan, problems);
  if (!o.deleted.empty()) {
    if (auto c = find_column(header, o.deleted, "--deleted", true, problems)) {
      plan.deleted_column = *c;
      plan.has_deleted = true;
      used[*c] = true;
    }
  }
  plan_other_columns(o, header, used, plan, problems);
  for (const auto& [field, spec] : o.widths) apply_width(plan, field, spec);
  return plan;
}

bool lower_letters(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

size_t rtrimmed(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

std::string where(const std::vector<std::string>& header, size_t column) {
  std::string w = "column " + std::to_string(column + 1);
  if (column < header.size()) w += " (" + header[column] + ")";
  return w;
}

// Reads the deletion column's value: true / false, or false with ok unset.
bool deletion_mark(std::string_view v, bool& ok) {
  std::string u = UPPER(std::string(trim(v)));
  ok = true;
  if (u == "Y" || u == "YES" || u == "T" || u == "TRUE" || u == "1" || u == "*") return true;
  if (u.empty() || u == "N" || u == "NO" || u == "F" || u == "FALSE" || u == "0") return false;
  ok = false;
  return false;
}

std::string quoted(std::string_view v) {
  std::string q(v.substr(0, 40));
  if (v.size() > 40) q += "...";
  return "\"" + q + "\"";
}

struct Measured {
  uint64_t rows = 0;
  uint64_t lower_case = 0;     // records with lower-case letters in CITY or COUNTY
  uint64_t beyond_prompt = 0;  // frequencies with more decimals than the FREQUENCY? prompt
  PlaceReach reach{"line"};
};

// A CITY or COUNTY value as the table stores it.
void shape_place(const Target& t, std::string& v) {
  if (t.upper) cp437_upper(v);
  if (t.ascii) cp437_fold(v);
}

// Checks a numeric value against its field's width and the widest a
// numeric field holds, and widens the field's measure by it unless it was
// reported.
void measure_number(Target& t, std::string_view v, uint64_t line,
                    const std::vector<std::string>& header, Measured& m, Problems& problems) {
  Number n;
  if (!parse_number(v, n)) {
    problems.add(line, where(header, t.column),
                 trim(v).empty() ? t.name + " is empty"
                                 : quoted(v) + " is not a number (" + t.name +
                                       " takes digits with a decimal point, such as 155.7450)");
    return;
  }
  if (n.negative) {
    problems.add(line, where(header, t.column),
                 quoted(v) + " is below 0 (" + t.name + " is a frequency in MHz)");
    return;
  }
  if (t.width > 0 && (n.int_places() > t.width - t.decimals - 1 || n.decimals() > t.decimals)) {
    problems.add(line, where(header, t.column),
                 quoted(v) + " does not fit " + t.name + " (" + std::to_string(t.width) + "." +
                     std::to_string(t.decimals) + ")");
    return;
  }
  if (n.int_places() + 1 + std::max(n.decimals(), kFreqDecimals) > kMaxNumWidth) {
    problems.add(line, where(header, t.column),
                 quoted(v) + " has more digits than a numeric field holds (20 places)");
    return;
  }
  m.beyond_prompt += n.decimals() > kFreqDecimals;
  if (n.int_places() > t.int_places) t.int_places = n.int_places(), t.int_line = line;
  if (n.decimals() > t.frac_places) t.frac_places = n.decimals(), t.frac_line = line;
}

// Converts a text value to the code page 437 text the field stores (in
// conv), checks it against the field's width and widens the field's
// measure; false when the value was reported.
bool measure_text(Target& t, std::string_view v, uint64_t line,
                  const std::vector<std::string>& header, std::string& conv, std::string& why,
                  Problems& problems) {
  conv.clear();
  if (!utf8_to_cp437(v, conv, &why)) {
    bool bad_bytes = why.find("not UTF-8") != std::string::npos;
    problems.add(
        line, where(header, t.column),
        why + (bad_bytes ? " (save the file as UTF-8, e.g. iconv -f CP1252 -t UTF-8)" : ""));
    return false;
  }
  shape_place(t, conv);
  int len = static_cast<int>(rtrimmed(conv));
  int limit = t.width > 0 ? t.width : kMaxCharWidth;
  if (len > limit) {
    problems.add(
        line, where(header, t.column),
        quoted(v) + " is " + std::to_string(len) + " characters, " + t.name + " holds " +
            std::to_string(limit) +
            (t.width > 0 ? " (--width " + t.name + "=" + std::to_string(len) + " makes room)"
                         : ""));
    return false;
  }
  t.longest = std::max(t.longest, len);
  return true;
}

// Whether a row has as many columns as the header; reported when not.
bool row_width_ok(const CsvReader& r, const std::vector<std::string_view>& f,
                  const std::vector<std::string>& header, Problems& problems) {
  if (f.size() == header.size()) return true;
  if (f.size() < header.size())
    problems.add(r.field_line(f.size() - 1), where(header, f.size()),
                 "missing: the row has " + std::to_string(f.size()) + " columns, the header " +
                     std::to_string(header.size()));
  else
    problems.add(r.field_line(header.size()), where(header, header.size()),
                 "the row has " + std::to_string(f.size()) + " columns, the header " +
                     std::to_string(header.size()));
  return false;
}

// The first pass: every row after the header (which r has read) checked,
// the widths measured.
Measured check_and_measure(CsvReader& r, uint64_t size, const std::vector<std::string>& header,
                           Plan& plan, Problems& problems) {
  Measured m;
  std::vector<std::string_view> f;
  std::string conv, why;
  std::string place_text[2];
  Progress progress("checking", size);
  for (;;) {
    try {
      if (!r.next(f)) break;
    } catch (const CsvError& e) {
      problems.add(e.line, where(header, e.column - 1), e.what());
      continue;
    }
    ++m.rows;
    progress.update(r.offset(), m.rows);
    if (!row_width_ok(r, f, header, problems)) continue;
    bool lower = false;
    std::string_view places[2];  // CITY, COUNTY as stored
    for (Target& t : plan.targets) {
      std::string_view v = f[t.column];
      uint64_t line = r.field_line(t.column);
      if (t.type == 'N') {
        measure_number(t, v, line, header, m, problems);
        continue;
      }
      if (plan.unguard) v = unguard_cell(v);
      if (!measure_text(t, v, line, header, conv, why, problems)) continue;
      int place = t.name == table::kCityField.name     ? 0
                  : t.name == table::kCountyField.name ? 1
                                                       : -1;
      if (place >= 0) {
        if (!t.upper && lower_letters(conv)) lower = true;
        place_text[place] = conv;
        places[place] = place_text[place];
      }
    }
    m.lower_case += lower;
    m.reach.note(r.field_line(0), places[0], places[1]);
    if (plan.has_deleted) {
      bool ok;
      deletion_mark(f[plan.deleted_column], ok);
      if (!ok)
        problems.add(r.field_line(plan.deleted_column), where(header, plan.deleted_column),
                     quoted(f[plan.deleted_column]) +
                         " is not a deletion mark (Y, YES, T, TRUE, 1 or * mark a record; N, NO, "
                         "F, FALSE, 0 or nothing leave it)");
    }
  }
  progress.draw(r.offset(), m.rows);
  return m;
}

std::vector<FieldDesc> field_layout(Plan& plan, Problems& problems) {
  std::vector<FieldDesc> fields;
  for (Target& t : plan.targets) {
    FieldDesc d;
    d.name = t.name;
    d.type = t.type;
    if (t.type == 'C') {
      if (t.width == 0) t.width = std::max({t.min_width, t.longest, 1});
      d.length = t.width;
    } else {
      if (t.width == 0) {
        t.decimals = std::max(kFreqDecimals, t.frac_places);
        t.width = std::max(kFreqIntPlaces, t.int_places) + 1 + t.decimals;
        if (t.width > kMaxNumWidth)
          problems.add(t.frac_line, t.name,
                       "the values need " + std::to_string(t.int_places) +
                           " places before the point (line " + std::to_string(t.int_line) +
                           ") and " + std::to_string(t.frac_places) +
                           " after it, more than the 20 of a numeric field; round them, or give "
                           "--width " +
                           t.name + "=W.D");
      }
      d.length = t.width;
      d.decimals = t.decimals;
    }
    fields.push_back(d);
  }
  return fields;
}

// The second pass: the rows into the table.  They must be those the first
// pass checked; anything it would have refused means the file changed.
void write_table(platform::FileSystem& fs, Input& in, char sep, size_t columns, const Plan& plan,
                 const std::vector<FieldDesc>& fields, uint64_t rows, const std::string& path) {
  DbfWriter w(fs, path, fields);
  const std::vector<FieldDesc>& laid = w.fields();
  CsvReader r(in.second_pass(), sep);
  std::vector<std::string_view> f;
  auto next = [&] {
    try {
      return r.next(f);
    } catch (const CsvError&) {
      in.changed();
    }
  };
  if (!next() || f.size() != columns) in.changed();
  std::string rec = w.blank_record(), conv;
  Progress progress("writing", rows);
  uint64_t done = 0;
  while (next()) {
    if (f.size() != columns || done == rows) in.changed();
    rec[0] = ' ';
    if (plan.has_deleted) {
      bool ok;
      if (deletion_mark(f[plan.deleted_column], ok)) rec[0] = '*';
      if (!ok) in.changed();
    }
    for (size_t i = 0; i < plan.targets.size(); ++i) {
      const Target& t = plan.targets[i];
      char* out = rec.data() + laid[i].offset;
      if (t.type == 'N') {
        Number n;
        if (!parse_number(f[t.column], n) || n.negative ||
            n.int_places() > t.width - t.decimals - 1 || n.decimals() > t.decimals)
          in.changed();
        put_number(n, out, t.width, t.decimals);
        continue;
      }
      conv.clear();
      std::string_view v = plan.unguard ? unguard_cell(f[t.column]) : f[t.column];
      if (!utf8_to_cp437(v, conv, nullptr)) in.changed();
      shape_place(t, conv);
      if (rtrimmed(conv) > static_cast<size_t>(t.width)) in.changed();
      size_t len = std::min(conv.size(), static_cast<size_t>(t.width));
      std::memcpy(out, conv.data(), len);
      std::memset(out + len, ' ', static_cast<size_t>(t.width) - len);
    }
    w.add(rec);
    ++done;
    progress.update(done, done);
  }
  progress.draw(rows, done);
  if (done != rows) in.changed();
  in.verify();
  w.finish();
}

// dBASE III's limits on fields and record length, beyond which other
// programs cannot open the table; reported as problems of the whole file.
void check_dbase_limits(const std::vector<FieldDesc>& fields, Problems& problems) {
  if (fields.size() > kMaxFields)
    problems.add(0, "",
                 "the table would have " + std::to_string(fields.size()) +
                     " fields, more than the " + std::to_string(kMaxFields) +
                     " of a dBASE III table, which other programs could not open; leave "
                     "columns out (--extra takes every column, --map names those to keep)");
  int bytes = 1;
  for (const FieldDesc& d : fields) bytes += d.length;
  if (bytes <= kMaxRecordBytes) return;
  std::vector<const FieldDesc*> widest;
  widest.reserve(fields.size());
  for (const FieldDesc& d : fields) widest.push_back(&d);
  std::stable_sort(widest.begin(), widest.end(),
                   [](const FieldDesc* a, const FieldDesc* b) { return a->length > b->length; });
  std::string names;
  for (size_t i = 0; i < widest.size() && i < 3; ++i)
    names += (i ? ", " : "") + widest[i]->name + " " + std::to_string(widest[i]->length);
  problems.add(0, "",
               "a record would be " + grouped(static_cast<uint64_t>(bytes)) +
                   " bytes, more than the " + grouped(kMaxRecordBytes) +
                   " of a dBASE III record, which other programs could not open (the widest "
                   "fields: " +
                   names + "); leave columns out or shorten their values");
}

// Reads the header row into header; false, with the problem added, when
// there is none or it is cut short.
bool read_header(CsvReader& head, std::vector<std::string>& header, Problems& problems) {
  std::vector<std::string_view> hf;
  try {
    if (!head.next(hf)) {
      problems.add(1, "", "the file is empty (a header row naming the columns comes first)");
      return false;
    }
  } catch (const CsvError& e) {
    problems.add(e.line, "column " + std::to_string(e.column), e.what());
    return false;
  }
  // The input ends inside its first line: its last name may be a word cut
  // short, and there are no records after it anyway.
  if (!head.ended_line()) {
    problems.add(head.line(), "",
                 "the header row has no line end: the file ends inside it (was it cut short?)");
    return false;
  }
  header.reserve(hf.size());
  for (std::string_view h : hf) header.emplace_back(trim(h));
  return true;
}

std::string layout_text(const std::vector<FieldDesc>& fields) {
  std::string layout;
  for (const FieldDesc& d : fields)
    layout += (layout.empty() ? "" : ", ") + d.name + " " + d.type + " " +
              std::to_string(d.length) + (d.type == 'N' ? "." + std::to_string(d.decimals) : "");
  return layout;
}

// What the import wrote (or, in a dry run, would write), and its warnings.
void report_import(const Options& o, const std::vector<FieldDesc>& fields, const Plan& plan,
                   const Measured& m) {
  if (o.dry_run) std::printf("(a dry run: nothing written)\n");
  std::printf("%s: %s (%s)\n", o.out.c_str(), counted(m.rows, "record").c_str(),
              layout_text(fields).c_str());
  if (!plan.ignored.empty())
    std::fprintf(stderr, "korvante-table import: columns not imported: %s (--extra keeps them)\n",
                 header_list(plan.ignored).c_str());
  if (m.lower_case > 0)
    std::fprintf(stderr,
                 "korvante-table import: %s with lower-case letters in CITY or COUNTY; "
                 "the program's prompts type upper case, so they are never found (--upper "
                 "stores them in upper case)\n",
                 counted(m.lower_case, "record").c_str());
  m.reach.report("import");
  for (const FieldDesc& d : fields)
    if (d.name == table::kFrequencyField.name)
      warn_of_unreachable_frequencies("import", d, m.beyond_prompt);
}

}  // namespace

int run_import(const std::vector<std::string>& args) {
  return import_csv(platform::posix_file_system(), args);
}

int import_csv(platform::FileSystem& fs, const std::vector<std::string>& args) {
  Options o = parse_options(args);
  o.out = table_to_write(fs, o.out, o.out_given);
  // Refuse an existing table or index file before any work; a dry run is
  // refused as the import itself would be.
  NewTable target(fs, o.out, o.force, o.index, o.no_index);
  Input in(fs, o.csv, o.dry_run ? std::string() : target.temp_path() + ".csv");
  Problems problems(in.name());
  CsvReader head(in.first_pass(), o.sep);
  std::vector<std::string> header;
  try {
    if (!read_header(head, header, problems)) throw Refused{};
    Plan plan = make_plan(o, header, problems);
    if (problems.count() > 0) throw Refused{};
    Measured m = check_and_measure(head, in.size(), header, plan, problems);
    // An import replaces a table whole: one of no records would empty it.
    if (problems.count() == 0 && m.rows == 0)
      problems.add(head.line(), "",
                   "no records after the header row (a table of none is not written)");
    if (problems.count() > 0) throw Refused{};
    std::vector<FieldDesc> fields = field_layout(plan, problems);
    check_dbase_limits(fields, problems);
    if (problems.count() > 0) throw Refused{};
    fields = table::layout_fields(o.out, fields);
    if (!o.dry_run) {
      target.write([&](const std::string& temp) {
        write_table(fs, in, o.sep, header.size(), plan, fields, m.rows, temp);
      });
      target.commit();
    }
    report_import(o, fields, plan, m);
    if (!o.dry_run) target.report("import");
    return 0;
  } catch (const Refused&) {
    problems.report();
    return 1;
  }
}

}  // namespace kv::tools
