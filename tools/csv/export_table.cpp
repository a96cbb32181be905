// korvante-table export: a table as CSV.
//
// One header row of the field names, then one row per record in record
// order, every field of the table in its own order.  Text goes out as UTF-8
// (cp437_text.h) without the blanks that pad it to its field's width;
// numbers as the text the field holds, without its leading blanks, so a
// frequency keeps exactly its digits; dates as YYYY-MM-DD; logical fields
// as their letter; memo fields as their text.  Fields are quoted only when
// they hold the separator, a quote or a line break (RFC 4180), and rows end
// in CRLF unless --lf is given.  A text that a spreadsheet would run as a
// formula gets a "'" before it (csv.h), which import takes away again.  The
// table is opened for shared, read-only use: exporting never changes it,
// and a table cut short is refused unless --salvage takes what is there.

#include <memory>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "csv/csv.h"
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/new_file.h"
#include "shared/output_sink.h"
#include "shared/progress.h"
#include "shared/whole_table.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/table_error.h"

namespace kv::tools {

using table::DbfFile;
using table::FieldDesc;

namespace {

enum class Deleted { Omit, Flag, Include };

std::string_view trim_both(std::string_view s) {
  s = table::trim_right(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void csv_field_text(const DbfFile& t, const FieldDesc& f, int index, const char* rec,
                    std::string& scratch, std::string& text) {
  std::string_view raw(rec + f.offset, static_cast<size_t>(f.length));
  text.clear();
  switch (f.type) {
    case 'N':
    case 'F':
    case 'L':
      raw = trim_both(raw);
      if (f.type == 'L' && raw == "?") raw = "";
      break;
    case 'D':
      if (raw.size() == 8 && all_digits(raw)) {
        text.append(raw.substr(0, 4))
            .append("-")
            .append(raw.substr(4, 2))
            .append("-")
            .append(raw.substr(6, 2));
        return;
      }
      raw = trim_both(raw);
      break;
    case 'M': {
      scratch.assign(rec, static_cast<size_t>(t.record_length()));
      Value v = t.get_field(scratch, index);
      std::string memo = v.is_string() ? v.str() : std::string();
      cp437_to_utf8(table::trim_right(memo), text);
      return;
    }
    default:
      raw = table::trim_right(raw);
  }
  cp437_to_utf8(raw, text);
}

void append_csv_record(const DbfFile& t, const char* rec, char sep, bool guard,
                       std::string& scratch, std::string& text, std::string& out) {
  const std::vector<FieldDesc>& fields = t.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += sep;
    csv_field_text(t, fields[i], static_cast<int>(i), rec, scratch, text);
    // Numbers, dates and logical values are no formulas: "-76.88" stays a
    // number a spreadsheet sums.
    if (guard && (fields[i].type == 'C' || fields[i].type == 'M')) guard_cell(text);
    append_csv_field(out, text, sep);
  }
}

std::string table_path_of(platform::FileSystem& fs, const std::string& arg) {
  if (arg.empty()) return table::kFreqTableFile;
  platform::FileInfo fi;
  if (fs.info(arg, fi) == 0 && fi.folder) {
    std::string p = find_any_case(fs, arg, table::kFreqTableFile);
    return p.empty() ? arg + "/" + table::kFreqTableFile : p;
  }
  return arg;
}

namespace {

// What the command line asks of an export.
struct ExportOptions {
  std::string table, out;  // out empty: standard output
  bool force = false, crlf = true, guard = true, salvage = false;
  char sep = ',';
  Deleted deleted = Deleted::Omit;
};

// Reads the command line; a usage error for anything it does not take.
ExportOptions parse_export_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  ExportOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = option_value(args, i);
      if (o.out.empty() || o.out == "-") o.out.clear();
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--lf") {
      o.crlf = false;
    } else if (a == "--raw-cells") {
      o.guard = false;
    } else if (a == "--salvage") {
      o.salvage = true;
    } else if (a == "--deleted") {
      std::string m = option_value(args, i);
      if (m == "omit")
        o.deleted = Deleted::Omit;
      else if (m == "flag")
        o.deleted = Deleted::Flag;
      else if (m == "include")
        o.deleted = Deleted::Include;
      else
        throw UsageError("--deleted takes omit, flag or include, not \"" + m + "\"");
    } else if (a == "--separator") {
      o.sep = separator_value(args, i);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      table_argument(o.table, a);
    }
  }
  return o;
}

}  // namespace

int run_export(Context& cx, const std::vector<std::string>& raw) {
  const ExportOptions o = parse_export_options(raw);
  platform::FileSystem& fs = cx.host;
  Console& console = cx.console;
  std::string path = table_path_of(fs, o.table);
  auto t = open_whole_table(fs, path, o.salvage, " (--salvage exports the records there)");
  const std::vector<FieldDesc>& fields = t->fields();
  if (o.deleted == Deleted::Flag && t->field_index("DELETED") >= 0)
    throw UsageError("the table has a field named DELETED already; use --deleted include or omit");

  Output out(fs, console, o.out, o.force);
  Sink& sink = out.sink();
  std::string& b = sink.buf();
  const char* eol = o.crlf ? "\r\n" : "\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) b += o.sep;
    append_csv_field(b, fields[i].name, o.sep);
  }
  if (o.deleted == Deleted::Flag) b.append(1, o.sep).append("DELETED");
  b += eol;

  // A bar on the terminal only when the CSV itself is not going there.
  bool csv_on_terminal = out.to_standard_output() && console.out_is_terminal();
  std::unique_ptr<Progress> progress;
  if (!csv_on_terminal)
    progress = std::make_unique<Progress>(console, fs.clock(), "exporting", t->record_count());
  std::string text, scratch;
  uint64_t written = 0;
  t->scan([&](uint32_t recno, const char* rec) {
    bool is_deleted = rec[0] == '*';
    if (progress) progress->update(recno, written);
    if (is_deleted && o.deleted == Deleted::Omit) return;
    append_csv_record(*t, rec, o.sep, o.guard, scratch, text, b);
    if (o.deleted == Deleted::Flag) b.append(1, o.sep).append(is_deleted ? "Y" : "N");
    b += eol;
    ++written;
    sink.maybe_flush();
  });
  if (progress) progress->draw(t->record_count(), written);
  out.finish();
  progress.reset();
  if (!out.to_standard_output()) console.out(o.out + ": " + counted(written, "record") + "\n");
  if (t->record_count() < t->header_record_count())
    console.err("korvante-table export: " + path + " is cut short: " +
                counted(t->header_record_count() - t->record_count(), "record") + " of the " +
                grouped(t->header_record_count()) + " its header counts are missing (those after " +
                "record " + grouped(t->record_count()) + "), and were not exported\n");
  return 0;
}

}  // namespace kv::tools
