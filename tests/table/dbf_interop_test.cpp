// Tables written by this engine, read by other dBASE III readers: Debian's
// python3-dbfread (values) and dbview (the raw field text).  Both must see
// the same records, values and deletion marks as the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "table/dbf_file.h"
#include "table_test_util.h"
#include "value/text.h"

namespace kv::table {
namespace {

using test::ScratchDir;

// Gives back what the command wrote to standard output; its error output is not captured. The
// status is the raw wait status from pclose, so 0 means a normal exit with code 0, and -1 also
// stands for a pipe that could not be opened.
std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now. Closing it earlier could stop a command that is
  // still writing, and a good run would then report a failing status.
  status = ::pclose(p);
  return out;
}

// The probe goes through the shell, so shell built-ins such as "command -v" work here as well as
// programs.
bool have(const std::string& probe) {
  int status = 0;
  run(probe + " >/dev/null 2>&1", status);
  return status == 0;
}

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because 80h in a signed char is negative and would index
  // before the digit table. As written it gives "80".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A table made both ways the engine writes: the bulk writer (with memo
// text), then appends, edits and deletion marks through DbfFile.
std::string make_table(const ScratchDir& dir) {
  std::string path = dir.file("interop.dbf");
  {
    // The writer lives in its own block, so it is gone before the same path is opened through
    // DbfFile below.
    DbfWriter w(kv::platform::posix_file_system(), path,
                {{"NAME", 'C', 12, 0, 0},
                 {"FREQUENCY", 'N', 12, 4, 0},
                 {"QTY", 'N', 5, 0, 0},
                 {"RATE", 'F', 8, 2, 0},
                 {"WHEN", 'D', 8, 0, 0},
                 {"OK", 'L', 1, 0, 0},
                 {"NOTES", 'M', 10, 0, 0}});
    std::string rec = w.blank_record();
    // The text takes 11 of the 12 bytes: a byte outside ASCII to test the code page, then quotes
    // and the "|" that the listings use as their separator.
    w.put_field(rec, 0,
                Value("\x80"
                      "ZARA 'A'|B"));
    w.put_field(rec, 1, Value::number(155.745, 12, 4));
    w.put_field(rec, 2, Value(-42));
    w.put_field(rec, 3, Value(0.5));
    w.put_field(rec, 4, Value(make_date(1987, 6, 30)));
    w.put_field(rec, 5, Value(true));
    w.put_field(rec, 6, Value("a memo\r\nof two lines"));
    w.add(rec);
    // The record buffer is reused, so fields 1 to 4 keep the first record's values. Byte 0 is the
    // deletion mark, '*' for deleted and a blank for live.
    rec[0] = '*';
    w.put_field(rec, 0, Value("MARKED"));
    w.put_field(rec, 5, Value(false));
    // At 1500 bytes this memo spans several 512-byte memo blocks, where the first one fits in a
    // single block.
    w.put_field(rec, 6, Value(std::string(1500, 'm')));
    w.add(rec);
    w.finish();
  }
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  for (int i = 0; i < 40; ++i) {
    uint32_t r = t->append_blank();
    // Skips i = 4, 9, ... 39, which leaves eight blank records among the 42, so empty numbers,
    // dates and logicals are compared too.
    if (i % 5 == 4) continue;  // left blank
    t->read_record(r, rec);
    t->put_field(rec, 0, Value("APPENDED " + std::to_string(i)));
    // Most of these need rounding to the column's four decimals: i = 1 gives 450.01875.
    t->put_field(rec, 1, Value::number(450.0125 + i * 0.00625, 12, 4));
    t->put_field(rec, 2, Value(i * 111));
    t->put_field(rec, 3, Value::number(-i / 4.0, 8, 2));
    // The days run from 1 to 29, and i = 28 lands on 29 February of a leap year.
    t->put_field(rec, 4, Value(make_date(2024, 2, 1 + i % 29)));
    t->put_field(rec, 5, Value(i % 2 == 0));
    if (i % 7 == 3) rec[0] = '*';
    t->write_record(r, rec);
  }
  t->read_record(1, rec);  // a mark set and taken back
  rec[0] = '*';
  t->write_record(1, rec);
  rec[0] = ' ';
  t->write_record(1, rec);
  return path;
}

// The engine's view in the form the python script prints: a group of
// non-deleted records, then one of deleted ones, as dbfread lists them.
std::string engine_view(const DbfFile& t) {
  std::string live, gone, rec;
  for (uint32_t r = 1; r <= t.record_count(); ++r) {
    t.read_record(r, rec);
    std::string line;
    for (size_t i = 0; i < t.fields().size(); ++i) {
      const FieldDesc& f = t.fields()[i];
      Value v = t.get_field(rec, static_cast<int>(i));
      std::string raw = rec.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length));
      // Blankness is judged from the raw bytes, because the script prints nothing for a number or
      // date that dbfread returns as None, which is not the same as a stored zero.
      bool blank = ALLTRIM(raw).empty();
      std::string text;
      switch (f.type) {
        case 'N':
        case 'F':
          // Width 30 leaves ample room for these columns, and trimming removes the padding again.
          // The decimals come from the field, as in the script's format, so 155.745 prints as
          // 155.7450.
          text = blank ? "" : ALLTRIM(format_number(v.num(), 30, f.decimals));
          break;
        case 'D':
          text = blank ? "" : DTOC(v.date(), "yyyymmdd");
          break;
        case 'L':
          text = blank ? "?" : v.logical() ? "T" : "F";
          break;
        default:
          // The script does no trimming of its own, so the column padding is dropped here to match
          // dbfread's text. Hex keeps line breaks and "|" inside a value from looking like
          // separators.
          text = hex(RTRIM(v.str()));
          break;
      }
      line += text + "|";
    }
    (rec[0] == '*' ? gone : live) += line + "\n";
  }
  return live + "--\n" + gone;
}

// Loading the table fills both record lists at once. Decoding and encoding with the same code page
// gives the stored bytes back, so the hex can be compared with the engine's.
const char* kScript = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True, encoding='cp437')
dec = {f.name: f.decimal_count for f in t.fields}
kind = {f.name: f.type for f in t.fields}
def show(name, v):
    k = kind[name]
    if k in 'NF':
        return '' if v is None else '%.*f' % (dec[name], v)
    if k == 'D':
        return '' if v is None else v.strftime('%Y%m%d')
    if k == 'L':
        return '?' if v is None else ('T' if v else 'F')
    if k == 'M':
        return (v or '').encode('cp437').hex()
    return v.encode('cp437').hex()
for group in (t.records, ['--'], t.deleted):
    for r in group:
        print(r if r == '--' else ''.join(show(n, v) + '|' for n, v in r.items()))
)";

TEST(DbfInterop, PythonDbfreadReadsTheSameValuesAndMarks) {
  const std::string python = "/usr/bin/python3";
  if (!have(python + " -c 'import dbfread'")) GTEST_SKIP() << "python3-dbfread is not installed";
  ScratchDir dir;
  std::string path = make_table(dir);
  test::spit(dir.file("read.py"), kScript);
  int status = 0;
  std::string out = run(python + " " + dir.file("read.py") + " " + path, status);
  ASSERT_EQ(status, 0) << out;
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  std::string mine = engine_view(*t);
  // Memo text is read through the engine too, so compare it as text.
  EXPECT_EQ(out, mine);
  // Guards against both sides agreeing on a missing memo: the full text, line break included, has
  // to be in the listing.
  EXPECT_NE(mine.find(hex("a memo\r\nof two lines")), std::string::npos);
}

TEST(DbfInterop, DbviewShowsTheSameRecordsAndDeletionMarks) {
  if (!have("command -v dbview")) GTEST_SKIP() << "dbview is not installed";
  ScratchDir dir;
  std::string path = make_table(dir);
  int status = 0;
  std::string info = run("dbview -i " + path, status);
  ASSERT_EQ(status, 0);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  EXPECT_NE(info.find("Number of recs: " + std::to_string(t->record_count())), std::string::npos)
      << info;
  EXPECT_NE(info.find("Header length : " + std::to_string(t->header_length())), std::string::npos);
  EXPECT_NE(info.find("Record length : " + std::to_string(t->record_length())), std::string::npos);
  // Browse mode with deleted records: the mark, then each field's raw text.
  std::string out = run("dbview -b -D -d'|' " + path, status);
  ASSERT_EQ(status, 0);
  std::string expected, rec;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec);
    // Byte 0 goes out as its own column. For NOTES the raw text is the block number, not the memo
    // itself.
    expected += rec.substr(0, 1) + "|";
    for (const FieldDesc& f : t->fields())
      expected += rec.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length)) + "|";
    expected += "\n";
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kv::table
