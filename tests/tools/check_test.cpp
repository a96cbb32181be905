// korvante-table check: a sound folder, indexes gone stale through edits,
// damaged and truncated tables, and index files that belong elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/work_area.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;
using table::KeyExpr;
using table::WorkArea;

// The lines of a report that name a file.
std::vector<std::string> lines_about(const std::string& out, const std::string& file) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.rfind(file + ": ", 0) == 0) found.push_back(line);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return found;
}

class Check : public ToolTest {
 protected:
  // A sample table with the program's three indexes over it.
  void SetUp() override {
    ASSERT_EQ(run({"sample", "--records", "2000", "--out", "sample.dbf"}).code, 0);
    ASSERT_EQ(run({"export", "sample.dbf", "--deleted", "flag", "--out", "in.csv"}).code, 0);
    Result r = run({"import", "in.csv", "--deleted", "DELETED", "--index"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::filesystem::remove(dir_.file("in.csv"));
    std::filesystem::remove(dir_.file("sample.dbf"));
  }
  std::string table() { return dir_.file("frequenc.dbf"); }
  void build(const std::string& index, const std::string& key, const std::string& table_path) {
    auto t = DbfFile::open(kv::platform::posix_file_system(), table_path, true, true);
    table::build_index(kv::platform::posix_file_system(), index, *t, KeyExpr::compile(key, *t));
  }
};

TEST_F(Check, SoundFolderPassesWithExitZero) {
  build(dir_.file("licensee.ntx"), "UPPER(licensee)+city", table());
  Result r = run({"check"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(
      r.out,
      ".: sound: frequenc.dbf (2,000 records), city.ntx, county.ntx, freq.ntx, licensee.ntx\n");
  // Without indexes the table is still sound; the missing ones are noted.
  for (const char* n : {"city.ntx", "county.ntx", "freq.ntx", "licensee.ntx"})
    std::filesystem::remove(dir_.file(n));
  ScratchDir elsewhere;
  r = tool(elsewhere, {"check", dir_.path()});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("note: city.ntx: missing; KORVANTE builds it when it starts"),
            std::string::npos);
}

TEST_F(Check, EditsThroughTheEngineLeaveStaleIndexesThatMenuItemEMends) {
  {
    // As the record browser does: the table opened without its indexes.
    auto wa = WorkArea::open(kv::platform::posix_file_system(), table(), "frequenc", true, false);
    wa->go_to(17);
    wa->put(wa->field_pos("CITY"), Value(std::string("ZZTOP")));
  }
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> city = lines_about(r.out, "city.ntx");
  ASSERT_EQ(city.size(), 1u) << r.out;
  EXPECT_NE(city[0].find("1 record with another key in the table now (first: record 17: "),
            std::string::npos)
      << city[0];
  EXPECT_NE(city[0].find("\"ZZTOP\" in the table"), std::string::npos) << city[0];
  EXPECT_NE(city[0].find("menu item E (RECREATE INDEXES)"), std::string::npos);
  EXPECT_TRUE(lines_about(r.out, "county.ntx").empty()) << r.out;
  EXPECT_TRUE(lines_about(r.out, "freq.ntx").empty()) << r.out;
  EXPECT_NE(r.out.find(".: 1 problem\n"), std::string::npos) << r.out;

  {
    auto wa = WorkArea::open(kv::platform::posix_file_system(), table(), "frequenc", true, false);
    wa->append_blank();
    wa->append_blank();
  }
  r = run({"check"});
  EXPECT_EQ(r.code, 1);
  for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) {
    std::vector<std::string> l = lines_about(r.out, n);
    ASSERT_EQ(l.size(), 1u) << r.out;
    EXPECT_NE(l[0].find("2 records without an entry (first: record 2,001)"), std::string::npos)
        << l[0];
  }
}

TEST_F(Check, TruncatedTableAndAMissingEndOfFileByte) {
  std::string bytes = slurp(table());
  auto t = DbfFile::open(kv::platform::posix_file_system(), table(), false, true);
  size_t hl = static_cast<size_t>(t->header_length()), rl = static_cast<size_t>(t->record_length());
  t.reset();
  // Cut in the middle of record 1,001.
  spit(table(), bytes.substr(0, hl + 1000 * rl + 7));
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> l = lines_about(r.out, "frequenc.dbf");
  ASSERT_EQ(l.size(), 1u) << r.out;
  EXPECT_NE(
      l[0].find("truncated: the header counts 2,000 records, the file holds 1,000 and 7 of the"),
      std::string::npos)
      << l[0];
  // The indexes hold entries for the records that went.
  EXPECT_NE(r.out.find("1,000 entries for records the table does not have"), std::string::npos)
      << r.out;

  // Every record there, only the end-of-file byte gone.
  spit(table(), bytes.substr(0, bytes.size() - 1));
  r = run({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "frequenc.dbf: no end-of-file byte (1Ah) after the last record\n.: 1 problem\n");
}

TEST_F(Check, UnreadableValuesAreNamedByRecordAndField) {
  std::string bytes = slurp(table());
  auto t = DbfFile::open(kv::platform::posix_file_system(), table(), false, true);
  size_t hl = static_cast<size_t>(t->header_length()), rl = static_cast<size_t>(t->record_length());
  size_t freq = static_cast<size_t>(t->fields()[0].offset);
  t.reset();
  bytes.replace(hl + 2 * rl + freq, 12, "  15A.7450  ");
  bytes[hl + 4 * rl] = 'X';
  spit(table(), bytes);
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.out.find("frequenc.dbf: record 3: FREQUENCY holds \"  15A.7450\", which is not a number\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("frequenc.dbf: record 5: the deletion mark is 58h"), std::string::npos)
      << r.out;
}

// Text in code page 437 passes, accented letters and all; text written in
// UTF-8 or in another code page, and a header marking another code page, are
// named.
TEST_F(Check, TextOfAnotherCodePageAndItsMarkAreNamed) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), table(), false, true);
  size_t hl = static_cast<size_t>(t->header_length()), rl = static_cast<size_t>(t->record_length());
  size_t lic = static_cast<size_t>(t->fields()[1].offset);
  size_t lic_len = static_cast<size_t>(t->fields()[1].length);
  t.reset();
  std::string clean = slurp(table());
  auto put = [&](std::string& bytes, size_t record, const std::string& v) {
    std::string padded = v;
    padded.resize(lic_len, ' ');
    bytes.replace(hl + (record - 1) * rl + lic, lic_len, padded);
  };
  std::string bytes = clean;
  put(bytes, 2, "ESPA\xA5OLA \x82T\x82 \xC9\xCD\xBB 5\xF8");  // CP437: Ñ, é, ╔═╗, °
  put(bytes, 3, "CAF\xC3\x89 ESPA\xC3\x91OLA");               // UTF-8
  put(bytes, 4, "M\xDCLLER");                                 // Latin-1 Ü, a box in CP437
  put(bytes, 6, "CAF\xC3\x89");
  bytes[29] = 0x57;  // Windows code page 1252
  spit(table(), bytes);
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("frequenc.dbf: the header marks its text as code page 1252 (byte 29 is "
                       "57h), but KORVANTE reads it as code page 437"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("frequenc.dbf: 2 records with text that looks like UTF-8 (first: record 3, "
                       "LICENSEE \"CAF├ë ESPA├æOLA\")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("frequenc.dbf: 1 record with text that looks like another code page than "
                       "437 (first: record 4, LICENSEE \"M▄LLER\")"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("record 2"), std::string::npos) << r.out;

  // Code page 437 text alone, with no mark or the mark of 437, is sound.
  bytes = clean;
  put(bytes, 2, "ESPA\xA5OLA \x82T\x82 \xC9\xCD\xBB 5\xF8");
  for (char mark : {'\x00', '\x01'}) {
    bytes[29] = mark;
    spit(table(), bytes);
    r = run({"check"});
    EXPECT_EQ(r.code, 0) << r.out;
  }
}

TEST_F(Check, IndexesOfAnotherTableOrKeyAreNamedAsSuch) {
  // A table like the program's but with a wider CITY: its city index has
  // keys of another size.
  {
    table::DbfWriter w(kv::platform::posix_file_system(), dir_.file("other.dbf"),
                       {{"CITY", 'C', 15, 0, 0}, {"NAME", 'C', 10, 0, 0}});
    std::string rec = w.blank_record();
    w.add(rec);
    w.finish();
  }
  build(dir_.file("city.ntx"), "city", dir_.file("other.dbf"));
  build(dir_.file("county.ntx"), "city", table());  // right table, wrong key
  build(dir_.file("names.ntx"), "name", dir_.file("other.dbf"));
  // Keys of the right size, but numbers: COUNTY is numeric over there.
  {
    table::DbfWriter w(kv::platform::posix_file_system(), dir_.file("numbers.dbf"),
                       {{"COUNTY", 'N', 20, 4, 0}});
    w.add(w.blank_record());
    w.finish();
  }
  build(dir_.file("bycounty.ntx"), "county", dir_.file("numbers.dbf"));
  write("freq.ntx", std::string(4096, 'x'));  // not an index at all
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  auto one = [&](const std::string& file, const std::string& text) {
    std::vector<std::string> l = lines_about(r.out, file);
    ASSERT_EQ(l.size(), 1u) << r.out;
    EXPECT_NE(l[0].find(text), std::string::npos) << l[0];
  };
  one("city.ntx",
      "its keys are 15 wide, but \"city\" over frequenc.dbf gives 12: the index was made "
      "for another table");
  one("county.ntx", "its key is \"city\", but the program looks up \"county\" in it");
  one("names.ntx", "its key \"name\" does not suit frequenc.dbf");
  one("freq.ntx", "not an index file");
  one("bycounty.ntx",
      "its keys have 4 decimals, as numbers have, but \"county\" over frequenc.dbf "
      "gives text: the index was made for another table");
  EXPECT_NE(r.out.find(".: 5 problems\n"), std::string::npos) << r.out;
}

TEST_F(Check, DamagedIndexPagesAreReportedNotTrusted) {
  std::string ix = slurp(dir_.file("freq.ntx"));
  ASSERT_GT(ix.size(), 3 * 1024u);
  // Scramble the offset tables of the key pages.
  for (size_t page = 1024; page + 1024 <= ix.size(); page += 1024) ix[page + 3] = '\x7F';
  spit(dir_.file("freq.ntx"), ix);
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> l = lines_about(r.out, "freq.ntx");
  ASSERT_EQ(l.size(), 1u) << r.out;
  EXPECT_NE(l[0].find("damaged"), std::string::npos) << l[0];
}

// FREQUENCY N 5.4 or N 4.4: no index can key it, so KORVANTE refuses the
// table; check says so instead of calling it sound.
TEST_F(Check, FrequencyTooNarrowForItsIndex) {
  for (int width : {5, 4, 6}) {
    SCOPED_TRACE(width);
    std::filesystem::remove(table());
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"})
      std::filesystem::remove(dir_.file(n));
    {
      table::DbfWriter w(kv::platform::posix_file_system(), table(),
                         {{"FREQUENCY", 'N', width, 0, 0},
                          {"LICENSEE", 'C', 20, 0, 0},
                          {"SERVICE", 'C', 8, 0, 0},
                          {"CALLSIGN", 'C', 8, 0, 0},
                          {"CITY", 'C', 12, 0, 0},
                          {"COUNTY", 'C', 20, 0, 0}});
      w.add(w.blank_record());
      w.finish();
    }
    std::string bytes = slurp(table());
    bytes[32 + 17] = 4;  // the decimals of FREQUENCY, as another program may write them
    spit(table(), bytes);
    Result r = run({"check"});
    std::string why = "FREQUENCY is N " + std::to_string(width) +
                      ".4, too narrow for an index: with 4 decimals it needs a width of at least 6";
    if (width == 6) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.out.find("too narrow"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.out.find("frequenc.dbf: " + why), std::string::npos) << r.out;
    }
  }
}

// Names as earlier versions of the tool named their temporaries are left
// by its clean-up (a file of the user's may be so named) and named here,
// one line each, so that the user can remove them.  Names that only start
// alike are not.
TEST_F(Check, TemporariesOfEarlierVersionsAreNamed) {
  const std::vector<std::string> old = {"city.ntx.tmp-4242-0", "frequenc.dbf.tmp123",
                                        "frequenc.dbf.tmp4000000-backup", "in.csv.tmp77.csv"};
  for (const std::string& n : old) write(n, "left");
  for (const char* n : {"frequenc.dbf.tmpfile", "notes.tmp", "x.tmp-y"}) write(n, "mine");
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  for (const std::string& n : old) {
    std::vector<std::string> l = lines_about(r.out, n);
    ASSERT_EQ(l.size(), 1u) << r.out;
    EXPECT_NE(l[0].find("named as earlier versions of the tool named their temporary files"),
              std::string::npos)
        << l[0];
  }
  EXPECT_NE(r.out.find(".: 4 problems\n"), std::string::npos) << r.out;
}

// The indexes of a larger table beside a new, smaller one (a table
// replaced without --index): not made for this table, not a damaged tree.
TEST_F(Check, IndexesOfALargerTableAreNotMadeForThisOne) {
  for (const char* records : {"3", "1500"}) {
    SCOPED_TRACE(records);
    // sample --force replaces the old table's index files; put them back,
    // as a copy from another folder would.
    std::map<std::string, std::string> old;
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) old[n] = slurp(dir_.file(n));
    ASSERT_EQ(run({"sample", "--records", records, "--out", "frequenc.dbf", "--force"}).code, 0);
    for (const auto& [n, bytes] : old) spit(dir_.file(n), bytes);
    Result r = run({"check"});
    EXPECT_EQ(r.code, 1);
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) {
      std::vector<std::string> l = lines_about(r.out, n);
      ASSERT_EQ(l.size(), 1u) << r.out;
      EXPECT_NE(l[0].find("not made for this table"), std::string::npos) << l[0];
      EXPECT_EQ(l[0].find("damaged"), std::string::npos) << l[0];
      EXPECT_EQ(l[0].find("stale"), std::string::npos) << l[0];
    }
  }
}

// Five decimals in FREQUENCY: a note names what the lookup cannot find;
// the table is sound all the same.  A report that cannot be written is an
// error.
TEST_F(Check, FrequenciesBeyondThePromptAndAFullDisk) {
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,X,Y\n151.80625,A,S,C,X,Y\n");
  ASSERT_EQ(run({"import", "in.csv", "--force", "--index"}).code, 0);
  Result r = run({"check"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("note: frequenc.dbf: FREQUENCY N 13.5 keeps 5 decimals, but the FREQUENCY? "
                       "prompt takes 4: the lookup never finds the 1 record whose frequency has a "
                       "digit beyond the 4th decimal (first: record 2, 151.80625)\n"),
            std::string::npos)
      << r.out;
  std::string cmd = "cd " + shell_quote(dir_.path()) + " && " + shell_quote(KV_TABLE_TOOL) +
                    " check > /dev/full 2> ../full.err";
  int status = std::system(cmd.c_str());
  std::string err = slurp(dir_.file("../full.err"));
  std::filesystem::remove(dir_.file("../full.err"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("korvante-table check: Write error: standard output: "), std::string::npos)
      << err;
}

TEST_F(Check, MissingTableAndBadUsage) {
  std::filesystem::remove(table());
  Result r = run({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("frequenc.dbf: missing"), std::string::npos) << r.out;
  EXPECT_EQ(run({"check", "no/such/folder"}).code, 2);
  EXPECT_EQ(run({"check", "--quick"}).code, 2);
}

// A folder the user may not read: check says so, not that the table is
// missing.  Root reads every folder, so there the check runs as nobody.
TEST_F(Check, AFolderItMayNotReadIsPermissionDeniedNotMissing) {
  std::string prefix;
  if (::geteuid() == 0) {
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "running as root without setpriv";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  // No read permission: the folder cannot be listed for FREQUENC.DBF; no
  // permission at all: not even frequenc.dbf can be looked at.
  for (auto [name, mode] : {std::pair{"unlisted", 0311}, std::pair{"closed", 0}}) {
    SCOPED_TRACE(name);
    std::string folder = dir_.file(name);
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(table(), folder + "/FREQUENC.DBF");
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(mode));
    std::string cmd = prefix + shell_quote(KV_TABLE_TOOL) + " check " + shell_quote(folder) +
                      " > " + shell_quote(dir_.file("out.txt")) + " 2>&1";
    int status = std::system(cmd.c_str());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string out = slurp(dir_.file("out.txt"));
    EXPECT_NE(out.find("frequenc.dbf: cannot be looked for in " + folder + ": Permission denied"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("missing"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kv::tools::test
