// korvante-table: the dispatcher and the sample table it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "table/dbf_file.h"
#include "table/table_test_util.h"
#include "value/text.h"

namespace kv::table {
namespace {

using test::ScratchDir;
using test::slurp;

#ifdef KV_TABLE_TOOL
// Without the macro the pointer is null, and SetUp skips the tests before tool() can make a string
// of it, which a null pointer does not allow.
const char* kTool = KV_TABLE_TOOL;
#else
const char* kTool = nullptr;
#endif

// Runs the tool through the shell, with standard error merged into the output handed back. Returns
// the exit code, or -1 when the pipe cannot be opened or the child did not exit normally; no test
// here expects -1. args is pasted in unquoted, so the shell splits it at blanks and a path in it
// must hold none.
int tool(const std::string& args, std::string* out = nullptr) {
  std::string cmd = std::string(kTool) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string text;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose waits for the child, so it comes after the pipe has been read to its end; a child with
  // more output than the pipe holds could not finish before that.
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SampleTool : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running; raised inside a helper it would only
  // leave that helper.
  void SetUp() override {
    if (!kTool) GTEST_SKIP() << "korvante-table is not built";
  }
  ScratchDir dir_;
};

TEST_F(SampleTool, WritesARealisticTableOfTheSixFieldsThenModeCoordinatesStateAndClass) {
  std::string path = dir_.file("frequenc.dbf");
  ASSERT_EQ(tool("sample --records 20000 --seed 7 --out " + path), 0);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, true);
  ASSERT_EQ(t->record_count(), 20000u);
  // Name, type, width and decimals in file order. The widths add up to 120, which with the
  // deletion byte makes the 121-byte records counted in the size test below.
  const std::vector<std::tuple<std::string, char, int, int>> want = {
      {"FREQUENCY", 'N', 12, 4}, {"LICENSEE", 'C', 28, 0}, {"SERVICE", 'C', 8, 0},
      {"CALLSIGN", 'C', 8, 0},   {"CITY", 'C', 12, 0},     {"COUNTY", 'C', 20, 0},
      {"MODE", 'C', 7, 0},       {"LATITUDE", 'N', 9, 5},  {"LONGITUDE", 'N', 10, 5},
      {"STATE", 'C', 2, 0},      {"CLASS", 'C', 4, 0}};
  // Fatal on a mismatch, as the loop indexes fields() by want's size.
  ASSERT_EQ(t->fields().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const FieldDesc& f = t->fields()[i];
    EXPECT_EQ(std::tie(f.name, f.type, f.length, f.decimals), want[i]);
  }
  // Three shapes, such as KAB123, WPAB123 and KA1234; regex_match wants the whole text to fit one
  // of them.
  const std::regex call(R"(([KW][A-Z]{2}[0-9]{3})|(W[PQN][A-Z]{2}[0-9]{3})|(K[A-Z][0-9]{4}))");
  const std::set<std::string> services = {"POLICE",   "FIRE",    "EMS",     "HIGHWAY", "SCHOOL",
                                          "BUSINESS", "UTILITY", "TRANSIT", "HOSPITAL"};
  std::map<std::string, std::set<std::string>> counties_of_city;
  std::map<std::string, std::set<long long>> freqs_of;
  std::set<std::string> seen_services, seen_modes;
  std::map<std::string, int> classes;
  int deleted = 0, unplaced = 0;
  t->scan([&](uint32_t, const char* r) {
    std::string rec(r, static_cast<size_t>(t->record_length()));
    deleted += rec[0] == '*';
    double mhz = t->get_field(rec, 0).num();
    // One unit is 0.0001 MHz, the field's last decimal. Rounding matters because 155.745 has no
    // exact binary form: it gives 1557450, a multiple of 25 (2.5 kHz), where truncating could give
    // one less.
    long long units = std::llround(mhz * 10000);
    // VHF channels lie on the 2.5 kHz raster, UHF ones on 12.5 kHz.
    bool vhf = mhz >= 150 && mhz <= 174 && units % 25 == 0;
    // 12.5 kHz is 125 units: 453.0125 gives 4530125, which passes, and 453.0100 gives 4530100,
    // which does not.
    bool uhf = mhz >= 450 && mhz <= 470 && units % 125 == 0;
    EXPECT_TRUE(vhf || uhf) << mhz;
    std::string licensee = RTRIM(t->get_field(rec, 1).str());
    std::string service = RTRIM(t->get_field(rec, 2).str());
    std::string callsign = RTRIM(t->get_field(rec, 3).str());
    std::string city = RTRIM(t->get_field(rec, 4).str());
    std::string county = RTRIM(t->get_field(rec, 5).str());
    EXPECT_FALSE(licensee.empty());
    EXPECT_TRUE(services.count(service)) << service;
    EXPECT_TRUE(std::regex_match(callsign, call)) << callsign;
    for (const std::string& s : {licensee, city, county}) {
      EXPECT_FALSE(s.empty());
      EXPECT_EQ(UPPER(s), s);
    }
    seen_services.insert(service);
    seen_modes.insert(RTRIM(t->get_field(rec, 6).str()));
    // Within Pennsylvania's bounds, or blank (no location).
    std::string lat = ALLTRIM(std::string(r + t->fields()[7].offset, 9));
    // Both coordinates are cut from the raw bytes so that a blank field can be told from a zero.
    // The offsets count from the deletion byte, and 9 and 10 are the widths in want.
    std::string lon = ALLTRIM(std::string(r + t->fields()[8].offset, 10));
    EXPECT_EQ(lat.empty(), lon.empty());
    // std::stod throws on an empty text, so blank coordinates are counted here and kept away from
    // it.
    if (lat.empty()) {
      ++unplaced;
    } else {
      EXPECT_TRUE(std::stod(lat) > 39.6 && std::stod(lat) < 42.3) << lat;
      EXPECT_TRUE(std::stod(lon) > -80.7 && std::stod(lon) < -74.6) << lon;
    }
    EXPECT_EQ(t->get_field(rec, 9).str(), "PA");
    ++classes[RTRIM(t->get_field(rec, 10).str())];
    counties_of_city[city].insert(county);
    freqs_of[licensee].insert(units);
  });
  // Equality also proves that every service turns up at least once, which the check per record
  // cannot.
  EXPECT_EQ(seen_services, services);
  EXPECT_EQ(seen_modes,
            (std::set<std::string>{"", "NFM", "P25", "NFM/P25", "DMR", "NXDN", "DATA"}));
  // Repeater outputs, bases, mobiles and control stations mostly; a few
  // trunked sites, shared repeaters and links.
  std::set<std::string> seen_classes;
  // The names are gathered before the lookups below, because classes[...] adds a missing class
  // with a count of 0.
  for (const auto& [c, n] : classes) seen_classes.insert(c);
  EXPECT_EQ(seen_classes, (std::set<std::string>{"FB", "FB2", "FB4", "FB8", "FX1", "FX2", "MO"}));
  // Multiplying first matters in integers: 20000 * 85 / 100 is 17000, while 85 / 100 alone would
  // be 0.
  EXPECT_GT(classes["FB"] + classes["FB2"] + classes["MO"] + classes["FX1"], 20000 * 85 / 100);
  EXPECT_GT(classes["FB2"], 20000 / 5);
  EXPECT_GT(classes["FB8"], 0);
  EXPECT_GT(unplaced, 20000 / 100);
  // With the line above: more than 200 and fewer than 800 records without a location.
  EXPECT_LT(unplaced, 20000 / 25);
  // About one record in a hundred is marked.
  EXPECT_GT(deleted, 20000 / 200);
  EXPECT_LT(deleted, 20000 / 50);
  // Pennsylvania's 67 counties; some towns in two of them.
  std::set<std::string> counties;
  int shared = 0;
  for (const auto& [city, cs] : counties_of_city) {
    counties.insert(cs.begin(), cs.end());
    shared += cs.size() > 1;
  }
  EXPECT_EQ(counties.size(), 67u);
  EXPECT_TRUE(counties.count("NORTHUMBERLAND") && counties.count("PHILADELPHIA"));
  EXPECT_GE(shared, 5);
  // Several licensees hold many frequencies.
  int many = 0;
  for (const auto& [lic, fs] : freqs_of) many += fs.size() >= 20;
  EXPECT_GE(many, 5);
}

TEST_F(SampleTool, SameSeedSameRecordsOtherSeedOthers) {
  // EXPECT and not ASSERT in here, because a fatal assertion returns without a value and this
  // lambda returns one.
  auto records = [&](const std::string& name, const std::string& seed) {
    std::string path = dir_.file(name);
    EXPECT_EQ(tool("sample --records 3000 --seed " + seed + " --out " + path), 0);
    std::string b = slurp(path);
    // With the date left in, two runs on either side of midnight would differ.
    return b.substr(4);  // all but the version byte and last-update date
  };
  std::string a = records("a.dbf", "42");
  EXPECT_EQ(a, records("b.dbf", "42"));
  EXPECT_NE(a, records("c.dbf", "43"));
  // 32 bytes of header, 11 field descriptors of 32 and a terminator make 385; 3000 records of 121
  // add 363000, the end byte 1, and without the 4 dropped bytes 363382 remain.
  EXPECT_EQ(a.size(), 32 + 11 * 32 + 1 + 3000 * 121 + 1 - 4);  // header, records, EOF byte
}

TEST_F(SampleTool, SixFieldsAloneHoldTheSameRecordsAsTheWholeLayout) {
  std::string six = dir_.file("six.dbf"), all = dir_.file("all.dbf");
  ASSERT_EQ(tool("sample --records 2000 --seed 5 --fields six --out " + six), 0);
  ASSERT_EQ(tool("sample --records 2000 --seed 5 --out " + all), 0);
  auto a = DbfFile::open(kv::platform::posix_file_system(), six, false, true);
  auto b = DbfFile::open(kv::platform::posix_file_system(), all, false, true);
  ASSERT_EQ(a->record_length(), 89);
  ASSERT_EQ(b->fields().size(), 11u);
  std::string ra, rb;
  // Record numbers start at 1. The first 89 bytes of a full record are its deletion byte and the
  // same six fields (88 bytes), so --fields six may change which columns are written but not the
  // values or marks generated for them.
  for (uint32_t i = 1; i <= 2000; ++i) {
    a->read_record(i, ra);
    b->read_record(i, rb);
    ASSERT_EQ(ra, rb.substr(0, 89)) << "record " << i;
  }
  std::string out;
  EXPECT_EQ(tool("sample --fields seven --out " + dir_.file("x.dbf"), &out), 2);
}

TEST_F(SampleTool, KeepsAnExistingTableUnlessForced) {
  std::string path = dir_.file("frequenc.dbf");
  ASSERT_EQ(tool("sample --records 10 --out " + path), 0);
  std::string first = slurp(path);
  std::string out;
  EXPECT_EQ(tool("sample --records 20 --out " + path, &out), 1);
  EXPECT_NE(out.find("exists"), std::string::npos) << out;
  EXPECT_EQ(slurp(path), first);
  EXPECT_EQ(tool("sample --records 20 --force --out " + path), 0);
  EXPECT_EQ(DbfFile::open(kv::platform::posix_file_system(), path, true, true)->record_count(),
            20u);
  // A table another program holds open (the program's exclusive lock) is
  // not swapped from under it, --force or not.
  {
    // The braces close held before the table is opened again below.
    auto held = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    EXPECT_EQ(tool("sample --records 30 --force --out " + path, &out), 1);
    EXPECT_NE(out.find("in use"), std::string::npos) << out;
    EXPECT_EQ(held->record_count(), 20u);
  }
  EXPECT_EQ(DbfFile::open(kv::platform::posix_file_system(), path, true, true)->record_count(),
            20u);
  // Nothing is left beside the table but the index files a replaced table
  // comes with.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.insert(e.path().filename().string());
  // No --index is given in this test, so the three index files come from the forced replacement. A
  // temporary file left by the refused run would show up here as a further name.
  EXPECT_EQ(names, (std::set<std::string>{"city.ntx", "county.ntx", "freq.ntx", "frequenc.dbf"}));
  // The default is frequenc.dbf in the current folder.
  std::filesystem::create_directory(dir_.file("d"));
  std::string cmd = "cd " + dir_.file("d") + " && " + kTool + " sample --records 3 >/dev/null";
  ASSERT_EQ(::system(cmd.c_str()), 0);
  EXPECT_EQ(
      DbfFile::open(kv::platform::posix_file_system(), dir_.file("d/frequenc.dbf"), true, true)
          ->record_count(),
      3u);
}

TEST_F(SampleTool, UsageErrorsAndHelp) {
  std::string out;
  EXPECT_EQ(tool("--help", &out), 0);
  EXPECT_NE(out.find("sample"), std::string::npos);
  EXPECT_EQ(tool("help sample", &out), 0);
  EXPECT_NE(out.find("--records"), std::string::npos);
  EXPECT_EQ(tool("", &out), 2);
  EXPECT_EQ(tool("nosuch", &out), 2);
  // Each piece stands before "--out PATH", so a bare "--records" is followed by "--out" where its
  // number should be. 99999999999 does not fit the 32 bits of a table's record count.
  for (const char* bad : {"--records", "--records abc", "--records -5", "--records 99999999999",
                          "--seed x", "--bogus", "--out"}) {
    EXPECT_EQ(tool(std::string("sample ") + bad + " --out " + dir_.file("x.dbf"), &out), 2) << bad;
  }
  // Usage has to be settled before a table is made: none of the refused runs may leave a file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("x.dbf")));
}

}  // namespace
}  // namespace kv::table
