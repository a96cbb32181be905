// korvante-table check: is a folder's frequenc.dbf sound, and do its index
// files hold what the program expects of them?
//
// The table: its header against the file's size (a truncated table, records
// beyond the header's count), the end-of-file byte, the six fields the
// program needs, and every deletion mark, number, date, logical and memo
// reference readable.  Each index file: that it opens, that it belongs to
// the table (its key text compiles over the table's fields and gives the
// key size and decimals the file records), for the program's three that it
// has the program's key, and then a walk of the whole tree in key order,
// compared entry by entry with the keys the table's records give now.  An
// index is right when it holds exactly one entry per record, deleted ones
// included, with the record's current key, ordered by key and, among equal
// keys, by record number.  Anything else is reported on one line per
// problem, with counts and a first example, so that a user learns whether
// the indexes are merely stale (the browser changes records without
// touching them; menu item E rebuilds them), made for another table, or
// damaged.  A FREQUENCY with more decimals than the lookup's prompt takes
// is noted with the values the lookup cannot find.  A report that cannot be
// written to standard output is an error, as in the other commands.
//
// The table's keys are computed in one sequential scan into memory (key size
// times records per index) and each index walked once; nothing is written.
#include <dirent.h>
#include <strings.h>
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
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/new_file.h"
#include "shared/place_reach.h"
#include "shared/progress.h"
#include "shared/whole_table.h"
#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/ntx_index.h"
#include "table/table_error.h"

namespace kv::tools {

using table::DbfFile;
using table::FieldDesc;
using table::KeyExpr;
using table::KeySpec;
using table::NtxIndex;
using table::TableError;

namespace {

constexpr size_t kExamplesPerField = 5;
constexpr const char* kMend = "; menu item E (RECREATE INDEXES) in KORVANTE rebuilds it";

// The problems found, told on standard output as they are; and the host
// and console the check runs with, which every step is handed with it.
class Report {
 public:
  explicit Report(Context& cx) : cx_(cx) {}
  void problem(const std::string& file, const std::string& what) {
    cx_.console.out(file + ": " + what + "\n");
    ++problems_;
  }
  void note(const std::string& file, const std::string& what) {
    cx_.console.out("note: " + file + ": " + what + "\n");
  }
  uint64_t problems() const { return problems_; }
  platform::FileSystem& fs() { return cx_.host; }
  Console& console() { return cx_.console; }

 private:
  Context& cx_;
  uint64_t problems_ = 0;
};

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string shown(std::string_view cp437) {
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  std::string out = "\"";
  cp437_to_shown(cp437, false, out);
  return out + "\"";
}

std::string hex(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", b);
  return buf;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool number_ok(std::string_view s) {
  s = trim(s);
  if (s.empty()) return true;  // a blank number reads as zero
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  int digits = 0, points = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return false;
  }
  return digits > 0 && points <= 1;
}

bool date_ok(std::string_view s) {
  if (trim(s).empty()) return true;
  if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int y = std::stoi(std::string(s.substr(0, 4))), m = std::stoi(std::string(s.substr(4, 2))),
      d = std::stoi(std::string(s.substr(6, 2)));
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

bool logical_ok(std::string_view s) { return s.size() == 1 && std::strchr(" ?YyNnTtFf", s[0]); }

bool memo_ok(std::string_view s) {
  s = trim(s);
  return s.empty() || s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Per field: how many records hold a value that does not read, the first few shown.
struct FieldCheck {
  const FieldDesc* field = nullptr;  // nullptr: the deletion mark
  bool (*ok)(std::string_view) = nullptr;
  const char* kind = "";
  uint64_t bad = 0;
};

// The table's header and size, and the fields the program needs.
void check_layout(const DbfFile& t, const std::string& path, Report& report) {
  std::string name = base_name(path);
  platform::FileInfo info;
  report.fs().info(path, info);
  uint64_t size = info.size;
  uint64_t hl = static_cast<uint64_t>(t.header_length()),
           rl = static_cast<uint64_t>(t.record_length());
  uint64_t in_header = t.header_record_count();
  uint64_t data_end = hl + in_header * rl;
  if (std::string fault = truncation_fault(t, size); !fault.empty()) {
    report.problem(name, fault);
  } else {
    uint64_t tail = size - data_end;
    unsigned char b = 0;
    if (tail > 0) {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f && std::fseek(f, static_cast<long>(data_end), SEEK_SET) == 0) {
        int c = std::fgetc(f);
        b = c == EOF ? 0 : static_cast<unsigned char>(c);
      }
      if (f) std::fclose(f);
    }
    if (tail == 0)
      report.problem(name, "no end-of-file byte (1Ah) after the last record");
    else if (b == 0x1A && tail > 1)
      report.problem(name, counted(tail - 1, "byte") + " after the end-of-file byte");
    else if (b != 0x1A && tail >= rl && (b == ' ' || b == '*'))
      report.problem(name,
                     "the file holds " + counted(tail / rl, "more record") +
                         " than its header counts (" + grouped(in_header) +
                         "), as an append cut short leaves them; they are not part of the table");
    else if (b != 0x1A)
      report.problem(
          name, "the byte after the last record is " + hex(b) + ", not the end-of-file byte 1Ah");
  }
  for (const table::FreqField& n : table::kFreqFields) {
    int i = t.field_index(n.name);
    if (i < 0) {
      report.problem(name, std::string("no field ") + n.name + " (the program needs it)");
      continue;
    }
    const FieldDesc& f = t.fields()[static_cast<size_t>(i)];
    if (!std::strchr(n.types, f.type))
      report.problem(name, std::string(n.name) + " is a field of type " + f.type +
                               "; the program needs a " + n.kind + " field");
    else if (std::string fault = table::numeric_key_fault(f); !fault.empty())
      report.problem(name, fault + "; KORVANTE refuses the table");
  }
  bool memo = std::any_of(t.fields().begin(), t.fields().end(),
                          [](const FieldDesc& f) { return f.type == 'M'; });
  if (memo) {
    std::string dbt =
        name.substr(0, name.find_last_of('.')) + (name.back() == 'F' ? ".DBT" : ".dbt");
    if (find_any_case(report.fs(), folder_of(path), dbt).empty())
      report.problem(name, "it has memo fields but " + dbt + " is not beside it");
  }
}

// The code-page mark of header byte 29: none (0) or 437 are what the
// program reads; any other tells that the text was written for another code
// page.
void check_code_page_mark(const DbfFile& t, const std::string& name, Report& report) {
  uint8_t mark = t.code_page_mark();
  if (mark == 0 || mark == table::kCodePage437) return;
  static constexpr std::pair<uint8_t, int> kPages[] = {
      {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x57, 1252}, {0x58, 1252}, {0x59, 1252},
      {0x64, 852},  {0x65, 866},  {0x66, 865},   {0x67, 861},  {0x6A, 737},  {0x6B, 857},
      {0x78, 950},  {0x79, 949},  {0x7A, 936},   {0x7B, 932},  {0x7C, 874},  {0x7D, 1255},
      {0x7E, 1256}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253}};
  std::string page = "another code page";
  for (const auto& [m, cp] : kPages)
    if (m == mark) page = "code page " + std::to_string(cp);
  report.problem(name, "the header marks its text as " + page + " (byte 29 is " + hex(mark) +
                           "), but KORVANTE reads it as code page 437: letters beyond ASCII show "
                           "as other characters");
}

// Character values whose bytes read as code page 437 make no text, but as
// UTF-8 or another code page do: a valid UTF-8 sequence of two or more
// bytes touching a letter (box-drawing runs such as "═╗" are valid UTF-8
// too, but stand apart from words), or a box-drawing, block, Greek or mathematical character (B0h
// and above, ß aside) touching a letter, which in Latin-1 and its kin is an accented letter.
// Counted by record, with the first example of each.
class TextCheck {
 public:
  explicit TextCheck(const DbfFile& t) {
    for (const FieldDesc& f : t.fields())
      if (f.type == 'C') fields_.push_back(&f);
  }
  void look(uint32_t recno, const char* rec) {
    bool utf8 = false, other = false;
    for (const FieldDesc* f : fields_) {
      std::string_view v(rec + f->offset, static_cast<size_t>(f->length));
      Kind k = kind(v);
      if (k == Kind::Utf8 && !utf8) utf8 = true, utf8_.add(recno, *f, v);
      if (k == Kind::Other && !other) other = true, other_.add(recno, *f, v);
    }
  }
  void report(const std::string& name, Report& report) const {
    utf8_.report(name, "UTF-8", report);
    other_.report(name, "another code page than 437", report);
  }

 private:
  enum class Kind { Cp437, Utf8, Other };
  static bool letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
  static Kind kind(std::string_view v) {
    bool other = false;
    for (size_t i = 0; i < v.size(); ++i) {
      auto b = static_cast<unsigned char>(v[i]);
      if (b < 0x80) continue;
      size_t len = b >= 0xC2 && b <= 0xDF   ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
      if (len && i + len <= v.size()) {
        bool seq = true;
        for (size_t k = 1; k < len; ++k)
          seq &= (static_cast<unsigned char>(v[i + k]) & 0xC0) == 0x80;
        bool touches = (i > 0 && letter(static_cast<unsigned char>(v[i - 1]))) ||
                       (i + len < v.size() && letter(static_cast<unsigned char>(v[i + len])));
        if (seq && touches) return Kind::Utf8;
      }
      bool beside = (i > 0 && letter(static_cast<unsigned char>(v[i - 1]))) ||
                    (i + 1 < v.size() && letter(static_cast<unsigned char>(v[i + 1])));
      if (b >= 0xB0 && b != 0xE1 && beside) other = true;
    }
    return other ? Kind::Other : Kind::Cp437;
  }
  struct Found {
    uint64_t records = 0;
    std::string first;
    void add(uint32_t recno, const FieldDesc& f, std::string_view v) {
      if (records++ == 0) first = "record " + grouped(recno) + ", " + f.name + " " + shown(v);
    }
    void report(const std::string& name, const char* what, Report& report) const {
      if (records)
        report.problem(name, counted(records, "record") + " with text that looks like " + what +
                                 " (first: " + first +
                                 "); KORVANTE reads text as code page 437 (import the table "
                                 "again from a UTF-8 CSV file with korvante-table import)");
    }
  };
  std::vector<const FieldDesc*> fields_;
  Found utf8_, other_;
};

// An index to walk, with the table's keys for it.
struct IndexUnderCheck {
  std::string name;
  bool programs = false;  // one of the program's three
  table::OpenIndex open;
  std::string keys;  // record_count() keys of key_size bytes, from the table
};

// Opens one index file and checks that it belongs to the table; nothing when
// it cannot be walked.
std::optional<IndexUnderCheck> open_for_check(const std::string& path, const char* wanted_key,
                                              const DbfFile& t, Report& report) {
  std::string name = base_name(path), table_name = base_name(t.path());
  std::string mend = wanted_key ? kMend : "";
  KeySpec have;
  try {
    have = NtxIndex::open(report.fs(), path, false)->spec();
  } catch (const TableError& e) {
    report.problem(name, e.reason + mend);
    return std::nullopt;
  }
  std::optional<KeyExpr> key;
  try {
    key.emplace(KeyExpr::compile(have.expr, t));
  } catch (const TableError& e) {
    report.problem(name, "its key \"" + have.expr + "\" does not suit " + table_name + " (" +
                             e.reason + "): the index belongs to another table" + mend);
    return std::nullopt;
  }
  KeySpec want = key->spec();
  // The header records size and decimals, not the type: a character key has
  // no decimals, a numeric one those of its field.
  bool numeric = want.type == table::KeyType::Numeric;
  auto form = [&](const KeySpec& s) {
    return std::to_string(s.key_size) + (numeric ? "." + std::to_string(s.decimals) : "");
  };
  std::string mismatch;
  if (want.key_size != have.key_size || (numeric && want.decimals != have.decimals))
    mismatch = "its keys are " + form(have) + " wide, but \"" + have.expr + "\" over " +
               table_name + " gives " + form(want);
  else if (!numeric && have.decimals != 0)
    mismatch = "its keys have " + std::to_string(have.decimals) +
               " decimals, as numbers have, but \"" + have.expr + "\" over " + table_name +
               " gives text";
  if (!mismatch.empty()) {
    report.problem(name, mismatch +
                             ": the index was made for another table (or before the table's fields "
                             "changed)" +
                             mend);
    return std::nullopt;
  }
  if (wanted_key && strcasecmp(std::string(trim(have.expr)).c_str(), wanted_key) != 0)
    report.problem(name, "its key is \"" + have.expr + "\", but the program looks up \"" +
                             wanted_key + "\" in it" + mend);
  if (wanted_key && have.unique)
    report.problem(name,
                   "it was made with unique keys, so records that share a key are missing "
                   "from it" +
                       mend);
  try {
    IndexUnderCheck c{
        name, wanted_key != nullptr, table::open_index(report.fs(), path, t, false), {}};
    return c;
  } catch (const TableError& e) {
    report.problem(name, e.reason + mend);
    return std::nullopt;
  }
}

// What a walk of one index found: counts, with the first example of each.
struct WalkFindings {
  std::vector<bool> seen;  // by record number
  uint64_t entries = 0, seen_count = 0, other_key = 0, past_end = 0, twice = 0, disorder = 0;
  std::string other_ex, past_ex, twice_ex, disorder_ex;
};

// Reads every entry of the index in key order into f, comparing each with
// the table's key for its record.  False when the walk had to stop (the
// tree is damaged, or far larger than the table), which is reported.
bool walk_entries(IndexUnderCheck& c, uint32_t records, const std::string& mend, Progress& progress,
                  WalkFindings& f, Report& report) {
  NtxIndex& ix = *c.open.index;
  const size_t ks = static_cast<size_t>(ix.spec().key_size);
  auto expected = [&](uint32_t recno) {
    return std::string_view(c.keys.data() + (recno - 1) * ks, ks);
  };
  std::string prev_key;
  uint32_t prev_recno = 0, recno = 0;
  const uint64_t limit = 2 * static_cast<uint64_t>(records) + 1000;
  try {
    for (bool on = ix.first(recno); on; on = ix.next(recno)) {
      ++f.entries;
      progress.update(f.entries, f.entries);
      const std::string& key = ix.key();
      if (recno < 1 || recno > records) {
        if (f.past_end++ == 0) f.past_ex = "record " + grouped(recno);
      } else {
        if (f.seen[recno]) {
          if (f.twice++ == 0) f.twice_ex = "record " + grouped(recno);
        } else {
          f.seen[recno] = true;
          ++f.seen_count;
        }
        if (key != expected(recno) && f.other_key++ == 0)
          f.other_ex = "record " + grouped(recno) + ": " + shown(key) + " in the index, " +
                       shown(expected(recno)) + " in the table";
      }
      if (f.entries > 1) {
        int cmp = key.compare(prev_key);
        if ((cmp < 0 || (cmp == 0 && recno <= prev_recno)) && f.disorder++ == 0)
          f.disorder_ex = "entry " + grouped(f.entries) + ", record " + grouped(recno) + " " +
                          shown(key) + ", after record " + grouped(prev_recno) + " " +
                          shown(prev_key);
      }
      prev_key = key;
      prev_recno = recno;
      if (f.entries > limit) {
        // In key order all along, the tree reads as a sound one: it holds
        // the keys of a larger table, such as the one the table replaced.
        report.problem(c.name, "the walk ran past " + grouped(f.entries) +
                                   " entries for a table of " + grouped(records) + " records" +
                                   (f.disorder == 0 ? ": the index was not made for this table"
                                                    : ": the tree is damaged") +
                                   mend);
        return false;
      }
    }
  } catch (const TableError& e) {
    report.problem(
        c.name, e.reason + " (the walk stopped after " + grouped(f.entries) + " entries)" + mend);
    return false;
  }
  return true;
}

// Reports what a whole walk found: entries out of order, and records whose
// entries are missing, doubled, beyond the table or of another key.
void report_findings(const IndexUnderCheck& c, uint32_t records, const std::string& mend,
                     const WalkFindings& f, Report& report) {
  if (f.disorder > 0)
    report.problem(c.name, counted(f.disorder, "entry") + " out of key order (first: " +
                               f.disorder_ex + "): the tree is damaged" + mend);
  uint64_t missing = records - f.seen_count;
  if (f.other_key + missing + f.past_end + f.twice == 0) return;
  std::vector<std::string> parts;
  if (f.other_key)
    parts.push_back(counted(f.other_key, "record") +
                    " with another key in the table now (first: " + f.other_ex + ")");
  if (missing) {
    uint32_t first = 1;
    while (first <= records && f.seen[first]) ++first;
    parts.push_back(counted(missing, "record") + " without an entry (first: record " +
                    grouped(first) + ")");
  }
  if (f.past_end)
    parts.push_back(counted(f.past_end, "entry") +
                    " for records the table does not have (first: " + f.past_ex + ")");
  if (f.twice)
    parts.push_back(counted(f.twice, "record") + " with two entries (first: " + f.twice_ex + ")");
  // Entries for records beyond the table's end: the browser only adds
  // records, so such an index was made for another table.
  bool other_table = f.past_end > 0;
  std::string what =
      other_table ? "not made for this table: " : "does not hold the table's current keys: ";
  for (size_t i = 0; i < parts.size(); ++i) what += (i ? "; " : "") + parts[i];
  what += c.programs && !other_table
              ? ".  The index is stale, as indexes are after records are changed or added in "
                "the record browser" +
                    mend
              : mend;
  report.problem(c.name, what);
}

// Walks one index and compares it with the table's keys.
void walk(IndexUnderCheck& c, uint32_t records, Report& report) {
  std::string mend = c.programs ? kMend
                                : "; rebuild it with what made it (menu item E makes only "
                                  "city.ntx, county.ntx and freq.ntx)";
  WalkFindings f;
  f.seen.assign(static_cast<size_t>(records) + 1, false);
  Progress progress(report.console(), report.fs().clock(), "walking " + c.name, records);
  if (walk_entries(c, records, mend, progress, f, report))
    report_findings(c, records, mend, f, report);
}

// The .ntx files of a folder (any case), sorted by name.
std::vector<std::string> index_files(platform::FileSystem& fs, const std::string& folder) {
  std::vector<std::string> all, names;
  fs.list(folder, all);
  for (const std::string& n : all)
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".ntx") == 0) names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder named on the command line, "." when none; a usage error for an
// option, a second folder or a name that is not a folder.
std::string folder_argument(platform::FileSystem& fs, const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  std::string folder = ".";
  bool have_folder = false;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option \"" + a + "\"");
    if (have_folder) throw UsageError("one folder only");
    folder = a;
    have_folder = true;
  }
  platform::FileInfo info;
  if (fs.info(folder, info) != 0 || !info.folder)
    throw UsageError("\"" + folder + "\" is not a folder");
  return folder;
}

// What kept the table from being found in folder, when something did: the
// error of looking for its name or of listing the folder (a folder it may
// not read); 0 when the folder was read and holds no table.
int look_error(platform::FileSystem& fs, const std::string& folder) {
  platform::FileInfo fi;
  int err = fs.info(folder + "/" + table::kFreqTableFile, fi);
  if (err != 0 && err != ENOENT) return err;
  std::vector<std::string> names;
  return fs.list(folder, names);
}

// Opens the table found at table_path (empty: none in the folder); null,
// with the reason reported, when there is none or it cannot be opened.
std::unique_ptr<DbfFile> open_table(const std::string& folder, const std::string& table_path,
                                    Report& report) {
  if (table_path.empty()) {
    if (int err = look_error(report.fs(), folder))
      report.problem(table::kFreqTableFile,
                     "cannot be looked for in " + folder + ": " + std::strerror(err));
    else
      report.problem(table::kFreqTableFile,
                     "missing from " + folder + " (KORVANTE needs it in the folder it starts in)");
    return nullptr;
  }
  try {
    return DbfFile::open(report.fs(), table_path, false, true);
  } catch (const TableError& e) {
    report.problem(base_name(table_path), e.reason);
    return nullptr;
  }
}

// The indexes to walk: the program's three by their names, then any other
// .ntx of the folder.  Missing ones and those that cannot be walked are
// reported.
std::vector<IndexUnderCheck> open_indexes(const std::string& folder, const DbfFile& t,
                                          Report& report) {
  std::vector<IndexUnderCheck> indexes;
  std::vector<std::string> done;
  for (const table::IndexDef& p : table::kIndexes) {
    std::string path = find_any_case(report.fs(), folder, p.ntx_name);
    if (path.empty()) {
      report.note(p.ntx_name, "missing; KORVANTE builds it when it starts");
      continue;
    }
    done.push_back(base_name(path));
    if (auto c = open_for_check(path, p.key_text, t, report)) indexes.push_back(std::move(*c));
  }
  for (const std::string& n : index_files(report.fs(), folder)) {
    if (std::find(done.begin(), done.end(), n) != done.end()) continue;
    if (auto c = open_for_check(folder + "/" + n, nullptr, t, report))
      indexes.push_back(std::move(*c));
  }
  return indexes;
}

// The value check of each field whose type has one, after the deletion mark's.
std::vector<FieldCheck> field_checks(const DbfFile& t) {
  std::vector<FieldCheck> checks;
  checks.push_back({nullptr, nullptr, "deletion mark"});
  for (const FieldDesc& f : t.fields()) {
    switch (f.type) {
      case 'N':
      case 'F':
        checks.push_back({&f, number_ok, "a number"});
        break;
      case 'D':
        checks.push_back({&f, date_ok, "a date (YYYYMMDD)"});
        break;
      case 'L':
        checks.push_back({&f, logical_ok, "a logical value"});
        break;
      case 'M':
        checks.push_back({&f, memo_ok, "a memo block number"});
        break;
      default:
        break;
    }
  }
  return checks;
}

// FREQUENCY when it has more decimals than the FREQUENCY? prompt types: the
// values that use them are never found by the lookup.  Null otherwise.
const FieldDesc* freq_beyond_prompt(const DbfFile& t) {
  if (int i = t.field_index(table::kFrequencyField.name); i >= 0) {
    const FieldDesc& f = t.fields()[static_cast<size_t>(i)];
    if (std::strchr(table::kFrequencyField.types, f.type) &&
        f.decimals > table::kFreqPromptDecimals)
      return &f;
  }
  return nullptr;
}

// One scan of the records: every value read, the text looked at for its
// code page, FREQUENCY's decimals beyond the prompt counted, and every
// index's keys computed into its IndexUnderCheck.
class RecordScan {
 public:
  RecordScan(const DbfFile& t, std::string table_name, std::vector<IndexUnderCheck>& indexes)
      : t_(t),
        table_name_(std::move(table_name)),
        indexes_(indexes),
        checks_(field_checks(t)),
        text_(t),
        freq_(freq_beyond_prompt(t)) {
    for (IndexUnderCheck& c : indexes_)
      c.keys.resize(static_cast<size_t>(t.record_count()) *
                    static_cast<size_t>(c.open.index->spec().key_size));
  }

  // Reads every record; a record that cannot be read ends the scan, reported.
  void run(Report& report) {
    try {
      Progress progress(report.console(), report.fs().clock(), "reading records",
                        t_.record_count());
      t_.scan([&](uint32_t recno, const char* rec) {
        progress.update(recno, recno);
        look(recno, rec, report);
      });
    } catch (const TableError& e) {
      report.problem(table_name_, e.reason);
    }
  }

  // What the scan found beyond the first examples it reported on the way.
  void report(Report& report) const {
    text_.report(table_name_, report);
    if (freq_ && beyond_prompt_)
      report.note(table_name_, unreachable_frequencies(*freq_, beyond_prompt_) +
                                   " (first: " + beyond_first_ + ")");
    for (const FieldCheck& fc : checks_)
      if (fc.bad > kExamplesPerField)
        report.problem(table_name_,
                       "... and " + counted(fc.bad - kExamplesPerField, "more record") + " whose " +
                           (fc.field ? fc.field->name + " is not " + fc.kind
                                     : std::string("deletion mark is neither blank nor \"*\"")));
  }

 private:
  void look(uint32_t recno, const char* rec, Report& report) {
    text_.look(recno, rec);
    if (freq_) {
      std::string_view v(rec + freq_->offset, static_cast<size_t>(freq_->length));
      size_t point = v.find('.');
      size_t past_at = point == std::string_view::npos
                           ? v.size()
                           : std::min(v.size(), point + 1 + table::kFreqPromptDecimals);
      std::string_view past = trim(v.substr(past_at));
      if (past.find_first_not_of('0') != std::string_view::npos && beyond_prompt_++ == 0)
        beyond_first_ = "record " + grouped(recno) + ", " + std::string(trim(v));
    }
    for (FieldCheck& fc : checks_) {
      std::string_view v =
          fc.field ? std::string_view(rec + fc.field->offset, static_cast<size_t>(fc.field->length))
                   : std::string_view(rec, 1);
      bool ok = fc.field ? fc.ok(v) : (rec[0] == ' ' || rec[0] == '*');
      if (ok) continue;
      if (fc.bad++ < kExamplesPerField)
        report.problem(
            table_name_,
            "record " + grouped(recno) + ": " +
                (fc.field ? fc.field->name + " holds " + shown(v) + ", which is not " + fc.kind
                          : "the deletion mark is " + hex(static_cast<unsigned char>(rec[0])) +
                                ", neither blank nor \"*\""));
    }
    for (IndexUnderCheck& c : indexes_) {
      size_t ks = static_cast<size_t>(c.open.index->spec().key_size);
      c.open.key.key_into(rec, c.keys.data() + (recno - 1) * ks);
    }
  }

  const DbfFile& t_;
  const std::string table_name_;
  std::vector<IndexUnderCheck>& indexes_;
  std::vector<FieldCheck> checks_;
  TextCheck text_;
  const FieldDesc* freq_;
  uint64_t beyond_prompt_ = 0;
  std::string beyond_first_;
};

}  // namespace

int run_check(Context& cx, const std::vector<std::string>& raw) {
  std::string folder = folder_argument(cx.host, raw);
  Report report(cx);
  Console& console = cx.console;
  std::string table_path = find_any_case(cx.host, folder, table::kFreqTableFile);
  for (const std::string& n : old_temporaries(cx.host, folder))
    report.problem(n,
                   "named as earlier versions of the tool named their temporary files; the tool "
                   "no longer removes such files (one could be yours): remove it if it is not");
  std::unique_ptr<DbfFile> t = open_table(folder, table_path, report);
  if (!t) {
    console.out(folder + ": " + counted(report.problems(), "problem") +
                "; the index files cannot be checked without the table\n");
    console.flush_out();
    return 1;
  }
  std::string table_name = base_name(table_path);
  check_layout(*t, table_path, report);
  check_code_page_mark(*t, table_name, report);

  std::vector<IndexUnderCheck> indexes = open_indexes(folder, *t, report);
  const uint32_t records = t->record_count();
  RecordScan scan(*t, table_name, indexes);
  scan.run(report);
  scan.report(report);
  for (IndexUnderCheck& c : indexes) {
    walk(c, records, report);
    c.keys = std::string();
  }

  if (report.problems() == 0) {
    std::string names;
    for (const IndexUnderCheck& c : indexes) names += ", " + c.name;
    console.out(folder + ": sound: " + table_name + " (" + counted(records, "record") + ")" +
                names + "\n");
    console.flush_out();
    return 0;
  }
  console.out(folder + ": " + counted(report.problems(), "problem") + "\n");
  console.flush_out();
  return 1;
}

}  // namespace kv::tools
