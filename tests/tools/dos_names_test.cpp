// A folder as DOS left it, FREQUENC.DBF with CITY.NTX, COUNTY.NTX and
// FREQ.NTX: the commands that replace tables replace those, under their
// own names, and never write a second table beside one whose name differs
// only in case.
#include <cctype>

#include "licence_fixture.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

namespace fs = std::filesystem;

// Each test starts with a fresh lm for the licences command and an in.csv of one record for
// import.
class DosNames : public ToolTest {
 protected:
  void SetUp() override {
    write_licence_files(dir_.file("lm"));
    write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  }
  // The folder's table and index files, made by args, renamed to upper case.
  void as_dos_left_it(const std::vector<std::string>& args) {
    // args must build the indexes as well as the table, because the renames below throw if one of
    // the four files is absent.
    ASSERT_EQ(run(args).code, 0);
    for (const char* n : {"frequenc.dbf", "city.ntx", "county.ntx", "freq.ntx"}) {
      std::string up = n;
      // toupper is undefined for a negative char, hence the cast to unsigned char first.
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::rename(dir_.file(n), dir_.file(up));
    }
  }
};

TEST_F(DosNames, TheCommandsReplaceTheTableAndIndexesUnderTheirOwnNames) {
  // The whole folder is compared, so a lower-case frequenc.dbf or city.ntx written beside the old
  // one fails the test.
  const std::vector<std::string> dos = {"CITY.NTX",     "COUNTY.NTX", "FREQ.NTX",
                                        "FREQUENC.DBF", "in.csv",     "lm"};
  const std::vector<std::string> sample = {"sample", "--records", "20", "--index"};
  struct Case {
    std::vector<std::string> made, run;
    // The sample starts with 20 records, so a count of 30, or of 1 from in.csv, proves that the
    // old table was replaced.
    size_t records;  // 0: not counted
  } cases[] = {
      {sample, {"sample", "--records", "30", "--force"}, 30},
      {sample, {"sample", "--records", "30", "--force", "--index"}, 30},
      {sample, {"import", "in.csv", "--force"}, 1},
      {sample, {"licences", "lm", "--force"}, 0},
      {{"licences", "lm", "--index"}, {"licences", "lm", "--update"}, 0},
  };
  for (const Case& c : cases) {
    // The first and last words tell the two sample cases apart: "sample --force" and "sample
    // --index".
    SCOPED_TRACE(c.run[0] + " " + c.run.back());
    // The commands that make the table have no --force, so the last case's files go first; lm
    // stays because it is not a regular file.
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.is_regular_file() && e.path().filename() != "in.csv") fs::remove(e.path());
    as_dos_left_it(c.made);
    Result r = run(c.run);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(dir_), dos);
    if (c.records) {
      EXPECT_EQ(records_of(dir_.file("FREQUENC.DBF")).size(), c.records);
    }
    r = run({"check"});
    EXPECT_EQ(r.code, 0) << r.out;
  }
}

TEST_F(DosNames, TwoNamesInDifferentCasesAreRefusedNamingBoth) {
  as_dos_left_it({"sample", "--records", "20", "--index"});
  std::vector<std::string> dos = listing(dir_);
  // --force permits replacing a table, but not adding one whose name differs only in case.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sample", "--force", "--out", "frequenc.dbf"},
           {"import", "in.csv", "--force", "--out", "frequenc.dbf"},
           {"licences", "lm", "--force", "--out", "frequenc.dbf"}}) {
    SCOPED_TRACE(args[0]);
    Result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("frequenc.dbf: FREQUENC.DBF is there"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), dos);
  }
  // From here both spellings exist, which needs a case-sensitive file system; the commands name no
  // --out and must not choose between them.
  write("frequenc.dbf", "another table");
  dos = listing(dir_);
  for (const auto& args : std::vector<std::vector<std::string>>{{"sample", "--force"},
                                                                {"import", "in.csv", "--force"},
                                                                {"licences", "lm", "--update"}}) {
    SCOPED_TRACE(args[0]);
    Result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("frequenc.dbf and FREQUENC.DBF are both there"), std::string::npos)
        << r.err;
    EXPECT_EQ(listing(dir_), dos);
    // The listing compares names only; this shows the contents were left alone too.
    EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), "another table");
  }
}

}  // namespace
}  // namespace kv::tools::test
