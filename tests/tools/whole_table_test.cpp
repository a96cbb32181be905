// Tables cut short: every command that reads a table refuses one whose
// file holds fewer records than its header counts, in check's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "licence_fixture.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;

class WholeTable : public ToolTest {};

// A table whose file ends before its header's count of records: export,
// find and places refuse it with check's words and exit 1; export
// --salvage writes the records there and says how many are missing.
TEST_F(WholeTable, EveryReaderRefusesATableCutShortUnlessExportSalvagesIt) {
  ASSERT_EQ(run({"sample", "--records", "1000", "--fields", "six", "--index"}).code, 0);
  size_t there = 0;
  {
    auto t =
        DbfFile::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), false, true);
    there =
        (60000 - static_cast<size_t>(t->header_length())) / static_cast<size_t>(t->record_length());
  }
  std::filesystem::resize_file(dir_.file("frequenc.dbf"), 60000);
  Result check = run({"check"});
  ASSERT_EQ(check.code, 1);
  std::string words = check.out.substr(check.out.find("truncated: "));
  words = words.substr(0, words.find('\n'));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export"},
                                               {"export", "--out", "all.csv"},
                                               {"find"},
                                               {"find", "--county", "DAUPHIN", "--format", "csv"},
                                               {"find", "--format", "chirp"},
                                               {"places"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("frequenc.dbf: " + words), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("all.csv")));

  Result r = run({"export", "--salvage", "--deleted", "include", "--out", "all.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "all.csv: " + std::to_string(there) + " records\n");
  std::string csv = slurp(dir_.file("all.csv"));
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), 1 + there);
  EXPECT_NE(r.err.find("frequenc.dbf is cut short: " + std::to_string(1000 - there) +
                       " records of the 1,000 its header counts are missing"),
            std::string::npos)
      << r.err;
}

// An update writes the table anew from what it reads: of a table cut
// short, the records past the cut would be gone for good.
TEST_F(WholeTable, AnUpdateRefusesATableCutShortAndLeavesIt) {
  write_licence_files(dir_.file("src"));
  Result r = run({"licences", "src", "--state", "PA"});
  ASSERT_EQ(r.code, 0) << r.err;
  size_t cut = 0;
  {
    auto t =
        DbfFile::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), false, true);
    ASSERT_GT(t->record_count(), 1u);
    cut = static_cast<size_t>(t->header_length() + t->record_length() + 5);
  }
  std::filesystem::resize_file(dir_.file("frequenc.dbf"), cut);
  std::string before = slurp(dir_.file("frequenc.dbf"));
  r = run({"licences", "src", "--state", "PA", "--update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("frequenc.dbf: truncated: the header counts "), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), before);
}

}  // namespace
}  // namespace kv::tools::test
