// korvante-table licences: the join of the licence files into frequenc.dbf
// (from a folder and from the zip archive), the order of the records, the
// widths, cuts and rounding reported, places the prompts cannot reach, and
// the errors that write nothing.
#include <gtest/gtest.h>

#include "licence_fixture.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;

// Every record's six fields, trailing blanks trimmed, joined by "|".
std::vector<std::string> rows_of(const std::string& path) {
  std::vector<std::vector<std::string>> cols;
  for (const char* f : {"FREQUENCY", "LICENSEE", "SERVICE", "CALLSIGN", "CITY", "COUNTY"})
    cols.push_back(column_of(path, f));
  std::vector<std::string> rows;
  for (size_t r = 0; r < cols[0].size(); ++r) {
    std::string s = cols[0][r].substr(cols[0][r].find_first_not_of(' '));
    for (size_t c = 1; c < cols.size(); ++c) s += "|" + cols[c][r];
    rows.push_back(s);
  }
  return rows;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Licences : public ToolTest {
 protected:
  void SetUp() override { write_licence_files(dir_.file("lm")); }
};

TEST_F(Licences, JoinsOneStateFromAFolderAndFromTheArchiveAlike) {
  Result r = run({"licences", "lm", "--state", "pa"});
  ASSERT_EQ(r.code, 0) << r.err;
  // COUNTY, then CITY, then FREQUENCY; the contact, the expired licence, the
  // mobile location and the other states left out; the two antennas one record.
  const std::vector<std::string> want = {
      "151.6250|JOHN SMITH|BUSINESS|WPAB456|BEDFORD|BEDFORD",
      "151.8200|JOHN SMITH|BUSINESS|WPAB456|ALTOONA|BLAIR",
      "155.7450|ALTOONA POLICE DEPT|PUB SAFE|KQB123|ALTOONA|BLAIR",
      "453.1250|JOHN SMITH|BUSINESS|WPAB456|ALTOONA|BLAIR",
      "460.2500|ALTOONA POLICE DEPT|PUB SAFE|KQB123|ALTOONA|BLAIR",
      "155.7450|ALTOONA AREA SCHOOL DIST|PS TRUNK|KQB777|HOLLIDAYSBUR|BLAIR",
      "460.1235|ALTOONA AREA SCHOOL DIST|PS TRUNK|KQB777|HOLLIDAYSBUR|BLAIR",
      "154.3850|ALTOONA POLICE DEPT|PUB SAFE|KQB123|TYRONE|BLAIR"};
  EXPECT_EQ(rows_of(dir_.file("frequenc.dbf")), want);
  auto t = DbfFile::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), false, true);
  const std::vector<std::tuple<std::string, char, int, int>> layout = {
      {"FREQUENCY", 'N', 11, 4}, {"LICENSEE", 'C', 24, 0}, {"SERVICE", 'C', 8, 0},
      {"CALLSIGN", 'C', 8, 0},   {"CITY", 'C', 12, 0},     {"COUNTY", 'C', 20, 0}};
  ASSERT_EQ(t->fields().size(), layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    const table::FieldDesc& f = t->fields()[i];
    EXPECT_EQ(std::make_tuple(f.name, f.type, f.length, f.decimals), layout[i]);
  }
  EXPECT_EQ(t->code_page_mark(), table::kCodePage437);
  EXPECT_EQ(r.out,
            "frequenc.dbf: 8 records (FREQUENCY N 11.4, LICENSEE C 24, SERVICE C 8, CALLSIGN C 8, "
            "CITY C 12, COUNTY C 20)\n"
            "licences: 6 read, 3 kept (status A, with a location in PA)\n"
            "locations: 7 in PA, 1 without a city (left out)\n"
            "values cut to fit: LICENSEE 2 (to 24), CITY 2 (to 12)\n"
            "frequencies rounded to 4 decimals: 2\n"
            "lines that could not be read: 2 (FR.dat lines 11, 14)\n");

  ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("l_LMpriv.zip")));
  r = run({"licences", "l_LMpriv.zip", "--state", "PA", "--out", "z.dbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(records_of(dir_.file("z.dbf")), records_of(dir_.file("frequenc.dbf")));
  EXPECT_TRUE(has(r.out, "lines that could not be read: 2 (FR.dat lines 11, 14)")) << r.out;
}

TEST_F(Licences, StatusesStatesAndWidthsChangeWhatIsKept) {
  // Every state, expired licences too, five decimals, a wider CITY.
  Result r = run({"licences", "lm", "--status", "AE", "--width", "FREQUENCY=13.5", "--width",
                  "CITY=13", "--width=LICENSEE=30"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> rows = rows_of(dir_.file("frequenc.dbf"));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[3], "155.74500|OLD LICENCE CO|PUB SAFE|KA1234|ALTOONA|BLAIR");
  EXPECT_EQ(rows[6],
            "155.74501|ALTOONA AREA SCHOOL DISTRICT T|PS TRUNK|KQB777|HOLLIDAYSBURG|BLAIR");
  EXPECT_EQ(rows[7],
            "460.12345|ALTOONA AREA SCHOOL DISTRICT T|PS TRUNK|KQB777|HOLLIDAYSBURG|BLAIR");
  EXPECT_EQ(rows[9], "451.00000|GARDEN STATE UTILITY|ZZ|WQZZ999|TRENTON|MERCER");
  EXPECT_EQ(rows[10], "155.01000|F\x90LIX RADIO|PUB SAFE|KNM100|ESPA\xA5OLA|RIO ARRIBA");
  EXPECT_TRUE(has(r.out, "licences: 6 read, 6 kept (status AE, with a location)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "values cut to fit: LICENSEE 2 (to 30)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "frequencies rounded to 5 decimals: 0\n")) << r.out;
  // What the prompts can never reach is named, by the line of its location.
  EXPECT_TRUE(has(r.err,
                  "1 record with CITY or COUNTY values that hold characters the program's prompts "
                  "cannot type (LO.dat line 9)"))
      << r.err;
  EXPECT_TRUE(has(r.err,
                  "2 records with a CITY longer than the 12 characters of the CITY? prompt (LO.dat "
                  "line 8)"))
      << r.err;

  // --ascii folds the accented place to what the prompt can type.
  r = run({"licences", "lm", "--state", "NM", "--ascii", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      rows_of(dir_.file("frequenc.dbf")),
      std::vector<std::string>{"155.0100|F\x90LIX RADIO|PUB SAFE|KNM100|ESPANOLA|RIO ARRIBA"});
  EXPECT_EQ(r.err, "");
}

// Where a file repeats a record for the same key, the last one read stands:
// a location that moved to another town or state, a licence whose status
// changed, a licensee renamed.
TEST_F(Licences, TheLastRecordOfAKeyStands) {
  auto file = [&](const std::string& name, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\n";
    write("rep/" + name, bytes);
  };
  std::filesystem::create_directory(dir_.file("rep"));
  auto hd = [](const char* usi, const char* status) {
    return licence_record("HD", 8, {{2, usi}, {5, "K1"}, {6, status}, {7, "IG"}});
  };
  auto en = [](const char* usi, const char* name) {
    return licence_record("EN", 11, {{2, usi}, {6, "L"}, {8, name}});
  };
  auto lo = [](const char* usi, const char* city, const char* state) {
    return licence_record("LO", 15, {{2, usi}, {9, "1"}, {13, city}, {14, "X"}, {15, state}});
  };
  file("HD.dat", {hd("1", "E"), hd("2", "A"), hd("1", "A")});
  file("EN.dat", {en("1", "FIRST NAME"), en("2", "OTHER"), en("1", "SECOND NAME")});
  file("LO.dat", {lo("1", "OLDTOWN", "PA"), lo("2", "ANYTOWN", "PA"), lo("1", "NEWTOWN", "PA"),
                  lo("2", "ANYTOWN", "NJ")});
  file("FR.dat", {licence_record("FR", 11, {{2, "1"}, {7, "1"}, {11, "155.1"}}),
                  licence_record("FR", 11, {{2, "2"}, {7, "1"}, {11, "155.2"}})});
  Result r = run({"licences", "rep", "--state", "PA"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows_of(dir_.file("frequenc.dbf")),
            std::vector<std::string>{"155.1000|SECOND NAME|BUSINESS|K1|NEWTOWN|X"});
  EXPECT_TRUE(has(r.out, "locations: 1 in PA, 0 without a city (left out)\n")) << r.out;
}

TEST_F(Licences, ErrorsWriteNothing) {
  auto only_sources = [&] {
    for (const std::string& n : listing(dir_))
      if (n != "lm" && n != "bad.zip" && n != "cut.zip" && n != "frequenc.dbf") return false;
    return true;
  };
  // A missing file.
  std::filesystem::rename(dir_.file("lm/FR.dat"), dir_.file("FR.keep"));
  Result r = run({"licences", "lm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "FR.dat is missing")) << r.err;
  std::filesystem::rename(dir_.file("FR.keep"), dir_.file("lm/FR.dat"));
  // Not an archive; an archive whose entry is damaged.
  write("bad.zip", "PK\x03\x04 this is no archive");
  r = run({"licences", "bad.zip"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "not a readable zip archive")) << r.err;
  ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("cut.zip")));
  std::string z = slurp(dir_.file("cut.zip"));
  size_t at = z.find("l_LMpriv/fr.dat") + 40;  // inside the deflated FR.dat
  z[at] = static_cast<char>(z[at] ^ 0x55);
  write("cut.zip", z);
  r = run({"licences", "cut.zip"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "cut.zip:l_LMpriv/fr.dat")) << r.err;
  EXPECT_TRUE(only_sources());
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"bad.zip", "cut.zip", "lm"}));

  // An existing table without --force; --index for another table's name;
  // bad usage.
  write("frequenc.dbf", "the user's table");
  r = run({"licences", "lm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "exists (give --force to replace it)")) << r.err;
  EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), "the user's table");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"licences", "lm", "--out", "pa.dbf", "--index"},
        {"licences", "lm", "--state", "PENN"},
        {"licences", "lm", "--width", "CITY=11"},
        {"licences", "lm", "--width", "FREQUENCY=10.4"},
        {"licences"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.back() << r.err;
  }
  EXPECT_TRUE(only_sources());
}

}  // namespace
}  // namespace kv::tools::test
