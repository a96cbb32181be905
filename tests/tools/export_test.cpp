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
    set("     -1.0000", 0);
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
            "-1.0000,,,,X,Y,,\n");

  // Back in: the text fields come back byte for byte (the date and logical
  // fields become text, as further fields do).
  write("odd.csv", r.out);
  r = run({"import", "odd.csv", "--out", "back.dbf", "--extra", "--width", "LICENSEE=20", "--width",
           "SERVICE=8", "--width", "CALLSIGN=8"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"FREQUENCY", "LICENSEE", "SERVICE", "CALLSIGN", "CITY", "COUNTY"})
    EXPECT_EQ(column_of(dir_.file("back.dbf"), f), column_of(dir_.file("odd.dbf"), f)) << f;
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
