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

#include <cstring>
#include <memory>

#include "cli/table_tool.h"
#include "csv/csv.h"
#include "csv/import_plan.h"
#include "shared/cp437_text.h"
#include "shared/index_files.h"
#include "shared/place_reach.h"
#include "value/text.h"

namespace kv::tools {

using namespace csv_import;

using table::DbfWriter;
using table::FieldDesc;
using table::TableOp;

namespace {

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
Measured check_and_measure(Context& cx, CsvReader& r, uint64_t size,
                           const std::vector<std::string>& header, Plan& plan, Problems& problems) {
  Measured m;
  std::vector<std::string_view> f;
  std::string conv, why;
  std::string place_text[2];
  Progress progress(cx.console, cx.host.clock(), "checking", size);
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
void write_table(Context& cx, Input& in, char sep, size_t columns, const Plan& plan,
                 const std::vector<FieldDesc>& fields, uint64_t rows, const std::string& path) {
  DbfWriter w(cx.host, path, fields);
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
  Progress progress(cx.console, cx.host.clock(), "writing", rows);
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
void report_import(Console& console, const Options& o, const std::vector<FieldDesc>& fields,
                   const Plan& plan, const Measured& m) {
  if (o.dry_run) console.out("(a dry run: nothing written)\n");
  console.out(o.out + ": " + counted(m.rows, "record") + " (" + layout_text(fields) + ")\n");
  if (!plan.ignored.empty())
    console.err("korvante-table import: columns not imported: " + header_list(plan.ignored) +
                " (--extra keeps them)\n");
  if (m.lower_case > 0)
    console.err("korvante-table import: " + counted(m.lower_case, "record") +
                " with lower-case letters in CITY or COUNTY; the program's prompts type upper "
                "case, so they are never found (--upper stores them in upper case)\n");
  m.reach.report(console, "import");
  for (const FieldDesc& d : fields)
    if (d.name == table::kFrequencyField.name)
      warn_of_unreachable_frequencies(console, "import", d, m.beyond_prompt);
}

}  // namespace

int run_import(Context& cx, const std::vector<std::string>& args) {
  platform::FileSystem& fs = cx.host;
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
    Measured m = check_and_measure(cx, head, in.size(), header, plan, problems);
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
        write_table(cx, in, o.sep, header.size(), plan, fields, m.rows, temp);
      });
      target.commit();
    }
    report_import(cx.console, o, fields, plan, m);
    if (!o.dry_run) target.report(cx.console, "import");
    return 0;
  } catch (const Refused&) {
    problems.report(cx.console);
    return 1;
  }
}

}  // namespace kv::tools
