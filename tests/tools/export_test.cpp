// korvante-table export: the CSV it writes, and round trips through import
// that give back the same records.
#include <gtest/gtest.h>

#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;
using table::DbfWriter;
using table::FieldDesc;

class Export : public ToolTest {};

TEST_F(Export, SampleExportedAndImportedGivesTheSameRecords) {
  ASSERT_EQ(
      run({"sample", "--fields", "six", "--records", "3000", "--seed", "11", "--out", "sample.dbf"})
          .code,
      0);
  Result r = run({"export", "sample.dbf", "--deleted", "flag", "--out", "all.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "all.csv: 3,000 records\n");
  r = run({"import", "all.csv", "--out", "back.dbf", "--deleted", "DELETED", "--width",
           "LICENSEE=28", "--width", "SERVICE=8", "--width", "CALLSIGN=8"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto a = DbfFile::open(kv::platform::posix_file_system(), dir_.file("sample.dbf"), false, true);
  auto b = DbfFile::open(kv::platform::posix_file_system(), dir_.file("back.dbf"), false, true);
  ASSERT_EQ(a->fields().size(), b->fields().size());
  for (size_t i = 0; i < a->fields().size(); ++i) {
    const FieldDesc &x = a->fields()[i], &y = b->fields()[i];
    EXPECT_EQ(std::tie(x.name, x.type, x.length, x.decimals),
              std::tie(y.name, y.type, y.length, y.decimals));
  }
  std::vector<std::string> ra = records_of(dir_.file("sample.dbf")),
                           rb = records_of(dir_.file("back.dbf"));
  ASSERT_EQ(ra.size(), 3000u);
  ASSERT_EQ(rb.size(), ra.size());
  int deleted = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(ra[i], rb[i]) << "record " << i + 1;
    deleted += ra[i][0] == '*';
  }
  EXPECT_GT(deleted, 0);  // the sample marks some, and the marks came back

  // Left out by default, kept unmarked on request.
  ASSERT_EQ(run({"export", "sample.dbf", "--out", "live.csv"}).code, 0);
  ASSERT_EQ(run({"export", "sample.dbf", "--deleted=include", "--out", "every.csv"}).code, 0);
  auto lines = [&](const std::string& f) {
    std::string s = slurp(dir_.file(f));
    return std::count(s.begin(), s.end(), '\n');
  };
  EXPECT_EQ(lines("live.csv"), 1 + 3000 - deleted);
  EXPECT_EQ(lines("every.csv"), 1 + 3000);
  std::string every = slurp(dir_.file("every.csv"));
  EXPECT_EQ(every.substr(0, every.find('\n') + 1),
            "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\r\n");
}

// A table with every field type and awkward text: the CSV is exact, and it
// imports back to the same bytes.
TEST_F(Export, WritesUtf8QuotedAsNeededAndEveryFieldType) {
  {
    DbfWriter w(kv::platform::posix_file_system(), dir_.file("odd.dbf"),
                {{"FREQUENCY", 'N', 12, 4, 0},
                 {"LICENSEE", 'C', 20, 0, 0},
                 {"SERVICE", 'C', 8, 0, 0},
                 {"CALLSIGN", 'C', 8, 0, 0},
                 {"CITY", 'C', 12, 0, 0},
                 {"COUNTY", 'C', 20, 0, 0},
                 {"GRANTED", 'D', 8, 0, 0},
                 {"ACTIVE", 'L', 1, 0, 0}});
    std::string rec = w.blank_record();
    auto set = [&](std::string_view bytes, int field) {
      const FieldDesc& f = w.fields()[static_cast<size_t>(field)];
      std::string v(bytes);
      v.resize(static_cast<size_t>(f.length), ' ');
      rec.replace(static_cast<size_t>(f.offset), v.size(), v);
    };
    set("    155.7450", 0);
    set("ACME, \"BIG\" CAF\x90", 1);  // comma, quotes, É
    set("TWO\nLINE", 2);              // a line break from an import
    set("\x01\x7F", 3);               // control byte and DEL shown as their glyphs
    set("\xB0\xB1\xB2", 4);           // shading blocks
    set("BLAIR", 5);
    set("19940315", 6);
    set("T", 7);
    w.add(rec);
    set("      0.5000", 0);
    set("", 1);
    set("", 2);
    set("", 3);
    set("X", 4);
    set("Y", 5);
    set("        ", 6);
    set("?", 7);
    w.add(rec);
    w.finish();
  }
  Result r = run({"export", "odd.dbf", "--lf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,GRANTED,ACTIVE\n"
            "155.7450,\"ACME, \"\"BIG\"\" CAFÉ\",\"TWO\nLINE\",☺⌂,░▒▓,BLAIR,1994-03-15,T\n"
            "0.5000,,,,X,Y,,\n");

  // Back in: the text fields come back byte for byte (the date and logical
  // fields become text, as further fields do).
  write("odd.csv", r.out);
  r = run({"import", "odd.csv", "--out", "back.dbf", "--extra", "--width", "LICENSEE=20", "--width",
           "SERVICE=8", "--width", "CALLSIGN=8"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"FREQUENCY", "LICENSEE", "SERVICE", "CALLSIGN", "CITY", "COUNTY"})
    EXPECT_EQ(column_of(dir_.file("back.dbf"), f), column_of(dir_.file("odd.dbf"), f)) << f;
}

// A text a spreadsheet would run gets a "'" before it in export and in
// find's CSV; numbers never do.  Import takes the guard away, so the
// values come back byte for byte; --raw-cells turns the guard off in both.
TEST_F(Export, GuardsCellsThatSpreadsheetsRunAndImportGivesThemBack) {
  const std::vector<std::pair<std::string, std::string>> cells = {
      // LICENSEE as stored, as the CSV cell holds it
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"+1 555 0100", "'+1 555 0100"},
      {"-ROAD CREW", "'-ROAD CREW"},
      {"\tTABBED", "'\tTABBED"},
      {"\rCR FIRST", "\"'\rCR FIRST\""},
      {"'QUOTED", "''QUOTED"},
      {"'=BOTH", "''=BOTH"},
      {"A=B", "A=B"},
      {"'A", "''A"},
  };
  {
    DbfWriter w(kv::platform::posix_file_system(), dir_.file("cells.dbf"),
                {{"FREQUENCY", 'N', 12, 4, 0},
                 {"LICENSEE", 'C', 24, 0, 0},
                 {"SERVICE", 'C', 8, 0, 0},
                 {"CALLSIGN", 'C', 8, 0, 0},
                 {"CITY", 'C', 12, 0, 0},
                 {"COUNTY", 'C', 20, 0, 0},
                 {"LONGITUDE", 'N', 10, 5, 0}});
    for (const auto& [value, cell] : cells) {
      std::string rec = w.blank_record();
      w.put_field(rec, 0, Value::number(155.46, 12, 4));
      w.put_field(rec, 1, Value(value));
      w.put_field(rec, 4, Value(std::string("X")));
      w.put_field(rec, 5, Value(std::string("Y")));
      w.put_field(rec, 6, Value::number(-76.88, 10, 5));
      w.add(rec);
    }
    w.finish();
  }
  // The LICENSEE cell of each row, as written: every row is the frequency,
  // the cell, three empty cells, X, Y and the longitude.
  auto licensee_cells = [](const std::string& csv) {
    std::vector<std::string> out;
    const std::string end = ",,,X,Y,-76.88000\r\n";
    size_t at = csv.find("\r\n") + 2;
    for (size_t e; (e = csv.find(end, at)) != std::string::npos; at = e + end.size())
      out.push_back(csv.substr(at + 9, e - at - 9));  // after "155.4600,"
    return out;
  };
  std::vector<std::string> want;
  for (const auto& c : cells) want.push_back(c.second);
  Result r = run({"export", "cells.dbf", "--out", "cells.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string csv = slurp(dir_.file("cells.csv"));
  EXPECT_EQ(licensee_cells(csv), want);
  // The number stays one: no guard before a negative longitude.
  EXPECT_NE(csv.find(",X,Y,-76.88000\r\n"), std::string::npos) << csv;
  r = run({"find", "cells.dbf", "--format", "csv", "--order", "record"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, csv);

  r = run({"import", "cells.csv", "--out", "back.dbf", "--extra", "--width", "LICENSEE=24"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("back.dbf"), "LICENSEE"),
            column_of(dir_.file("cells.dbf"), "LICENSEE"));

  // Without the guard: the values as they are, and read back as they are.
  r = run({"export", "cells.dbf", "--raw-cells", "--out", "raw.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> raw = licensee_cells(slurp(dir_.file("raw.csv")));
  EXPECT_EQ(raw[1], "@SUM(A1:A9)");
  EXPECT_EQ(raw[6], "'QUOTED");
  r = run({"find", "cells.dbf", "--format", "csv", "--order", "record", "--raw-cells"});
  EXPECT_EQ(r.out, slurp(dir_.file("raw.csv")));
  r = run({"import", "raw.csv", "--raw-cells", "--out", "raw.dbf", "--extra", "--width",
           "LICENSEE=24"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("raw.dbf"), "LICENSEE"),
            column_of(dir_.file("cells.dbf"), "LICENSEE"));
  // A guarded export read back with --raw-cells keeps the guards.
  r = run({"import", "cells.csv", "--raw-cells", "--out", "kept.dbf", "--extra"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("kept.dbf"), "LICENSEE")[1], "'@SUM(A1:A9)");

  // Python's csv module reads the guarded cells as the text a spreadsheet shows.
  if (std::system("/usr/bin/python3 -c 'import csv' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3";
  write("read.py",
        "import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
        "print('|'.join(r[1] for r in rows[1:3]))\n");
  std::string cmd =
      "cd " + shell_quote(dir_.path()) + " && /usr/bin/python3 read.py cells.csv > read.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_.file("read.txt"));
  EXPECT_EQ(slurp(dir_.file("read.txt")), "'=HYPERLINK(\"http://x\")|'@SUM(A1:A9)\n");
}

TEST_F(Export, RefusesToOverwriteWithoutForceAndToMixUpDeletedColumns) {
  ASSERT_EQ(run({"sample", "--records", "10", "--out", "frequenc.dbf"}).code, 0);
  write("out.csv", "keep me");
  Result r = run({"export", "--out", "out.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(slurp(dir_.file("out.csv")), "keep me");
  r = run({"export", "--out", "out.csv", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_.file("out.csv")).substr(0, 9), "FREQUENCY");
  // A folder stands for its table.
  r = run({"export", "."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, slurp(dir_.file("out.csv")));
  EXPECT_EQ(run({"export", "--deleted", "sometimes"}).code, 2);
  EXPECT_EQ(run({"export", "nosuch.dbf"}).code, 1);
}

}  // namespace
}  // namespace kv::tools::test
