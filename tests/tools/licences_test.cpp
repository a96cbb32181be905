// korvante-table licences: the join of the licence files into frequenc.dbf
// (from folders and from zip archives, two sources and two layouts at
// once), the order of the records, statuses, modes, coordinates, control
// points, the widths, cuts and counts reported, places the prompts cannot
// reach, and the refusals that write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "host/file_system.h"
#include "licence_fixture.h"
#include "licences/licence_pieces.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;

// Every record's fields, blanks around them trimmed, joined by "|"; the
// source fields (or only those) apart.
std::vector<std::string> rows_of(const std::string& path, bool source = false) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  std::vector<std::vector<std::string>> cols;
  for (const table::FieldDesc& f : t->fields()) {
    bool of_source = std::any_of(table::kSourceFields.begin(), table::kSourceFields.end(),
                                 [&](const table::FreqField& s) { return f.name == s.name; });
    if (of_source == source) cols.push_back(column_of(path, f.name));
  }
  std::vector<std::string> rows;
  for (size_t r = 0; r < cols[0].size(); ++r) {
    std::string s;
    for (size_t c = 0; c < cols.size(); ++c) {
      std::string v = cols[c][r];
      v.erase(0, std::min(v.size(), v.find_first_not_of(' ')));
      s += (c ? "|" : "") + v;
    }
    rows.push_back(s);
  }
  return rows;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Licences : public ToolTest {
 protected:
  void SetUp() override {
    write_licence_files(dir_.file("lm"));
    write_commercial_licence_files(dir_.file("lmcomm"));
  }
  // Nothing in the folder but the sources (and the files a case made).
  bool nothing_written(const std::vector<std::string>& also = {}) {
    for (const std::string& n : listing(dir_))
      if (n != "lm" && n != "lmcomm" && std::find(also.begin(), also.end(), n) == also.end())
        return false;
    return true;
  }
};

TEST_F(Licences, TwoSourcesAndTwoStatesFromFoldersAndArchivesAlike) {
  ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("lm.zip")));
  ASSERT_TRUE(zip_licence_files(dir_.file("lmcomm"), dir_.file("lmcomm.zip")));
  // COUNTY, then CITY, then FREQUENCY.  Left out: the contact, the expired
  // licence, the mobile location of a licence with a city, the other
  // states, the terminated location, frequency and control point, the band;
  // the two antennas, and the two locations in Altoona of WCOMM, one record
  // each with the modes of both; the mobile-only KPS700 at its control
  // point; the 6.25 kHz channel cut to 151.8062; the licensee whose name
  // holds a "|" blank, its EN record not read shifted.
  const std::vector<std::string> want = {
      "151.6250|JOHN SMITH|BUSINESS|WPAB456|BEDFORD|BEDFORD||||PA|",
      "152.0000||BUSINESS|WPIPE|BEDFORD|BEDFORD||||PA|",
      "153.0000|NORTH EAST RADIO|PUB SAFE|KNE10|BEDFORD|BEDFORD||||PA|",
      "151.8062|JOHN SMITH|BUSINESS|WPAB456|ALTOONA|BLAIR|NXDN|||PA|",
      "155.7450|ALTOONA POLICE DEPT|PUB SAFE|KQB123|ALTOONA|BLAIR|FM|40.51250|-78.40000|PA|",
      "453.1250|JOHN SMITH|BUSINESS|WPAB456|ALTOONA|BLAIR|NFM/DMR|||PA|",
      "460.2500|ALTOONA POLICE DEPT|PUB SAFE|KQB123|ALTOONA|BLAIR|NFM/P25|40.51250|-78.40000|PA|",
      "461.1000|TYRONE FUEL|BUSINESS|WTERM|ALTOONA|BLAIR|NFM|||PA|",
      "461.3000|TYRONE FUEL|BUSINESS|WTERM|ALTOONA|BLAIR||||PA|",
      "851.0125|KEYSTONE SMR|SMR800TK|WCOMM|ALTOONA|BLAIR|NFM/P25|40.51667|-78.39167|PA|",
      "155.4300|BLAIR COUNTY 911|PUB SAFE|KPS700|HOLLIDAYSBUR|BLAIR||||PA|",
      "155.7450|ALTOONA AREA SCHOOL DIST|PS TRUNK|KQB777|HOLLIDAYSBUR|BLAIR||||PA|",
      "460.1234|ALTOONA AREA SCHOOL DIST|PS TRUNK|KQB777|HOLLIDAYSBUR|BLAIR||||PA|",
      "154.3850|ALTOONA POLICE DEPT|PUB SAFE|KQB123|TYRONE|BLAIR||||PA|",
      "854.1875|COLUMBUS FIRE|PS 800|KOH1|COLUMBUS|FRANKLIN|AM/SSB|||OH|"};
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "archives" : "folders");
    std::string a = zip ? "lm.zip" : "lm", b = zip ? "lmcomm.zip" : "lmcomm";
    std::string out = zip ? "z.dbf" : "frequenc.dbf";
    Result r = run({"licences", a, b, "--state", "PA,oh", "--out", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(rows_of(dir_.file(out)), want);
    EXPECT_EQ(
        r.out,
        out +
            ": 15 records (FREQUENCY N 11.4, LICENSEE C 24, SERVICE C 8, CALLSIGN C 8, CITY "
            "C 12, COUNTY C 20, MODE C 7, LATITUDE N 9.5, LONGITUDE N 10.5, STATE C 2, "
            "CLASS C 4, LICENSE_ID N 13, LOCATION N 7, FILED_MHZ N 19.8, DATA_DATE D 8, DATA_CHECK "
            "C 8)\n"
            "data as of 12/14/2025 (" +
            a + "), 12/13/2025 (" + b +
            ")\n"
            "licences: 12 read, 9 kept (status A, with a location in PA, OH)\n"
            "locations: 15 in PA, OH, 1 without a city (left out), 1 placed at their "
            "licence's control point, 1 terminated (left out), 1 termination pending "
            "(kept)\n"
            "frequencies: 1 terminated (left out), 1 termination pending (kept), 1 band "
            "(left out)\n"
            "emissions: 1 terminated (left out), 1 termination pending (kept)\n"
            "records by mode: NFM 4, FM 1, AM 1, SSB 1, P25 2, DMR 1, NXDN 1, DATA 1, none 8\n"
            "emission designators without a mode: 1 (3K00Q9Z)\n"
            "control points: 1 record placed at one, 1 terminated (left out)\n"
            "values cut to fit: LICENSEE 2 (to 24), CITY 3 (to 12), MODE 1 (to 7)\n"
            "frequencies cut to 4 decimals: 3\n"
            "records with more fields than their file's (a \"|\" inside a text; left out): "
            "1 (" +
            a +
            ":EN.dat line 11)\n"
            "lines that could not be read: 2 (" +
            a + ":FR.dat lines 11, 14)\n");
    EXPECT_EQ(r.err, "") << r.err;
  }
  EXPECT_EQ(records_of(dir_.file("z.dbf")), records_of(dir_.file("frequenc.dbf")));
  // Where each record came from: the licence, the first location of the
  // place, the frequency as filed, the earlier of the two sources' dates,
  // and the check of the record's other fields.
  std::vector<std::string> source = rows_of(dir_.file("z.dbf"), true);
  ASSERT_EQ(source.size(), want.size());
  EXPECT_EQ(source[0].substr(0, source[0].rfind('|')), "1002|3|151.62500000|20251213");
  EXPECT_EQ(source[3].substr(0, source[3].rfind('|')), "1002|1|151.80625000|20251213");
  EXPECT_EQ(source[3].size() - source[3].rfind('|') - 1, 8u);
  auto t = DbfFile::open(kv::platform::posix_file_system(), dir_.file("z.dbf"), false, true);
  EXPECT_EQ(t->code_page_mark(), table::kCodePage437);
}

TEST_F(Licences, StatusesStatesWidthsAndFieldsChangeWhatIsKept) {
  // Every state, expired licences too, five decimals, a wider CITY; the
  // six fields only.
  Result r = run({"licences", "lm", "--status", "AE", "--width", "FREQUENCY=13.5", "--width",
                  "CITY=13", "--width=LICENSEE=30", "--fields", "six"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> rows = rows_of(dir_.file("frequenc.dbf"));
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[3], "151.80625|JOHN SMITH|BUSINESS|WPAB456|ALTOONA|BLAIR");
  EXPECT_EQ(rows[5], "155.74500|OLD LICENCE CO|PUB SAFE|KA1234|ALTOONA|BLAIR");
  EXPECT_EQ(rows[12],
            "460.12345|ALTOONA AREA SCHOOL DISTRICT T|PS TRUNK|KQB777|HOLLIDAYSBURG|BLAIR");
  EXPECT_EQ(rows[14], "451.00000|GARDEN STATE UTILITY|ZZ|WQZZ999|TRENTON|MERCER");
  EXPECT_EQ(rows[15], "155.01000|F\x90LIX RADIO|PUB SAFE|KNM100|ESPA\xA5OLA|RIO ARRIBA");
  EXPECT_TRUE(has(r.out,
                  "(FREQUENCY N 13.5, LICENSEE C 30, SERVICE C 8, CALLSIGN C 8, CITY C "
                  "13, COUNTY C 20)\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "licences: 10 read, 10 kept (status AE, with a location)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "values cut to fit: LICENSEE 2 (to 30)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "frequencies cut to 5 decimals: 0\n")) << r.out;
  EXPECT_FALSE(has(r.out, "mode")) << r.out;
  // Five decimals: what the FREQUENCY? prompt cannot type is named.
  EXPECT_TRUE(has(r.err,
                  "korvante-table licences: FREQUENCY N 13.5 keeps 5 decimals, but the FREQUENCY? "
                  "prompt takes 4: the lookup never finds the 3 records whose frequency has a "
                  "digit beyond the 4th decimal\n"))
      << r.err;
  // What the prompts can never reach is named, by the line of its location.
  EXPECT_TRUE(has(r.err,
                  "1 record with CITY or COUNTY values that hold characters the program's prompts "
                  "cannot type (LO.dat line 9)"))
      << r.err;
  EXPECT_TRUE(has(r.err,
                  "3 records with a CITY longer than the 12 characters of the CITY? prompt (LO.dat "
                  "lines 8, 10)"))
      << r.err;

  // --ascii folds the accented place to what the prompt can type.
  r = run({"licences", "lm", "--state", "NM", "--ascii", "--force", "--fields=six"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      rows_of(dir_.file("frequenc.dbf")),
      std::vector<std::string>{"155.0100|F\x90LIX RADIO|PUB SAFE|KNM100|ESPANOLA|RIO ARRIBA"});
  EXPECT_EQ(r.err, "");
}

TEST_F(Licences, CountiesAndControlPointsChooseThePlaces) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> calls;  // CALLSIGN of each record
  };
  const Case cases[] = {
      {{"--county", "bedford"}, {"WPAB456", "WPIPE", "KNE10"}},
      {{"--county", "Franklin", "--county", "BEDFORD", "--state", "OH,PA"},
       {"WPAB456", "WPIPE", "KNE10", "KOH1"}},
      // Without control points the mobile-only KPS700 is left out.
      {{"--county", "BLAIR", "--no-control-points"},
       {"WPAB456", "KQB123", "WPAB456", "KQB123", "WTERM", "WTERM", "WCOMM", "KQB777", "KQB777",
        "KQB123"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"licences", "lm", "lmcomm", "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options[1]);
    Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(column_of(dir_.file("frequenc.dbf"), "CALLSIGN"), c.calls);
  }
}

// Where a file repeats a record for the same key, the last one read stands:
// a location that moved to another town or state, a licence whose status
// changed, a licensee renamed.
TEST_F(Licences, TheLastRecordOfAKeyStands) {
  LicenceFiles f;
  f.add_hd("1", "K1", "E", "IG");
  f.add_hd("2", "K2", "A", "IG");
  f.add_hd("1", "K1", "A", "IG");
  f.add_en("1", "L", "FIRST NAME");
  f.add_en("2", "L", "OTHER");
  f.add_en("1", "L", "SECOND NAME");
  f.add_lo("1", "1", "OLDTOWN", "X", "PA");
  f.add_lo("2", "1", "ANYTOWN", "X", "PA");
  f.add_lo("1", "1", "NEWTOWN", "X", "PA");
  f.add_lo("2", "1", "ANYTOWN", "X", "NJ");
  f.add_fr("1", "1", "1", "155.1");
  f.add_fr("2", "1", "1", "155.2");
  f.write(dir_.file("rep"), "01/01/2026");
  Result r = run({"licences", "rep", "--state", "PA", "--fields", "six"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows_of(dir_.file("frequenc.dbf")),
            std::vector<std::string>{"155.1000|SECOND NAME|BUSINESS|K1|NEWTOWN|X"});
  EXPECT_TRUE(has(r.out, "licences: 2 read, 1 kept")) << r.out;
  EXPECT_TRUE(has(r.out, "locations: 1 in PA, 0 without a city (left out)")) << r.out;
}

// One frequency of a licence at one place filed with several station
// classes (at two locations of the town, on two antennas) is one record
// whose CLASS is the one a listener hears first: FB2, FB8, FB4, FB6, FB7,
// FB, FX1, FX2, FXO, MO3, MO in that order, a suffix keeping its code's
// place, then any other as filed, a blank last.  Each licence below is one
// case; each record says CALLSIGN CITY CLASS.
TEST_F(Licences, AFrequencyFiledWithSeveralClassesKeepsTheOneHeardFirst) {
  struct Filed {
    std::string loc, antenna, station_class;
  };
  struct Case {
    std::string call;
    std::vector<Filed> filed;  // in the order of FR.dat, all on 460.1
    std::string want;
  };
  const std::vector<Case> cases = {
      {"K1", {{"1", "1", "MO"}, {"2", "1", "FB2"}, {"1", "2", "FX1"}}, "FB2"},
      {"K2", {{"1", "1", "FB8"}, {"1", "2", "FB"}}, "FB8"},
      {"K3", {{"1", "1", "FB7"}, {"2", "1", "FB4"}, {"1", "2", "FB6"}}, "FB4"},
      {"K4", {{"1", "1", "FB2C"}, {"2", "1", "FB"}}, "FB2C"},
      {"K5", {{"1", "1", "FB2T"}, {"2", "1", "FB2"}}, "FB2T"},  // equals: the first filed
      {"K6", {{"2", "1", "ZZ9"}, {"1", "1", "AB1"}}, "ZZ9"},    // others: the first filed
      {"K7", {{"1", "1", ""}, {"2", "1", "FX2"}, {"1", "2", ""}}, "FX2"},
      {"K8", {{"1", "1", "mo3"}, {"1", "2", "MOI"}}, "MO3"},
      {"K9", {{"1", "1", "FXO"}, {"1", "2", "FX1"}, {"2", "1", "XY"}}, "FX1"},
      {"K10", {{"1", "1", "FB8X7"}}, "FB8X"},  // longer than CLASS: cut and counted
  };
  LicenceFiles f;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string usi = std::to_string(i + 1);
    f.add_hd(usi, cases[i].call, "A", "IG");
    f.add_en(usi, "L", "CO " + usi);
    f.add_lo(usi, "1", "ALTOONA", "BLAIR", "PA");
    f.add_lo(usi, "2", "ALTOONA", "BLAIR", "PA");
    for (const Filed& c : cases[i].filed)
      f.add_fr(usi, c.loc, c.antenna, "460.1", "", "", c.station_class);
  }
  // The same frequency of one licence in another town is a record of its own.
  f.add_lo("1", "3", "TYRONE", "BLAIR", "PA");
  f.add_fr("1", "3", "1", "460.1", "", "", "MO");
  f.write(dir_.file("cls"), "01/01/2026");
  ASSERT_TRUE(zip_licence_files(dir_.file("cls"), dir_.file("cls.zip")));
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(c.call + " ALTOONA " + c.want);
  std::sort(want.begin(), want.end());
  want.push_back("K1 TYRONE MO");
  for (const char* source : {"cls", "cls.zip"}) {
    SCOPED_TRACE(source);
    Result r = run({"licences", source, "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out = dir_.file("frequenc.dbf");
    std::vector<std::string> call = column_of(out, "CALLSIGN"), city = column_of(out, "CITY"),
                             cls = column_of(out, "CLASS");
    std::vector<std::string> got;
    for (size_t i = 0; i < call.size(); ++i) got.push_back(call[i] + " " + city[i] + " " + cls[i]);
    // Records of one city and frequency come in licence order.
    std::sort(got.begin(), got.end() - 1);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(has(r.out, "values cut to fit: CLASS 1 (to 4)\n")) << r.out;
    // The record stays at the place's first location.
    EXPECT_EQ(std::stoi(column_of(out, "LOCATION")[0]), 1) << r.out;
  }
}

// A control point stands in for a licence's locations of one state that
// has no city of its own, whatever its cities in other states: several
// states (or all) place each location as its state alone does.
TEST_F(Licences, ControlPointsStandInStateByState) {
  LicenceFiles f;
  f.add_hd("1", "K1", "A", "PW");
  f.add_en("1", "L", "TWO STATE FIRE");
  f.add_lo("1", "1", "COLUMBUS", "FRANKLIN", "OH");
  f.add_lo("1", "2", "", "", "PA");
  f.add_fr("1", "1", "1", "154.1");
  f.add_fr("1", "2", "1", "154.2");
  f.add_cp("1", "1", "1 MAIN ST", "Erie", "PA", "Erie");
  f.write(dir_.file("two"), "01/01/2026");
  const std::vector<std::string> pa = {"154.2000|ERIE|ERIE"};
  const std::vector<std::string> both = {"154.2000|ERIE|ERIE", "154.1000|COLUMBUS|FRANKLIN"};
  for (const auto& [states, want] :
       {std::pair{std::string("PA"), pa}, {"OH,PA", both}, {"", both}}) {
    SCOPED_TRACE(states);
    std::vector<std::string> args = {"licences", "two", "--force"};
    if (!states.empty()) args.insert(args.end(), {"--state", states});
    Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> got;
    const std::vector<std::string> freq = column_of(dir_.file("frequenc.dbf"), "FREQUENCY"),
                                   city = column_of(dir_.file("frequenc.dbf"), "CITY"),
                                   county = column_of(dir_.file("frequenc.dbf"), "COUNTY");
    for (size_t i = 0; i < freq.size(); ++i)
      got.push_back(freq[i].substr(freq[i].find_first_not_of(' ')) + "|" + city[i] + "|" +
                    county[i]);
    EXPECT_EQ(got, want);
  }
}

// The lines named for places the prompts cannot reach are the first in the
// file, though the table's order (by place) meets them in another.
TEST_F(Licences, PlacesOutOfReachAreNamedByTheirFirstLines) {
  LicenceFiles f;
  for (int i = 1; i <= 7; ++i) {
    std::string usi = std::to_string(i);
    // Line i holds ZZZ..., so the table puts line 7 first and line 1 last.
    std::string city = std::string(static_cast<size_t>(8 - i), 'Z') + "TOWN WITH A LONG NAME";
    f.add_hd(usi, "K" + usi, "A", "IG");
    f.add_en(usi, "L", "NAME");
    f.add_lo(usi, "1", city, "X", "PA");
    f.add_fr(usi, "1", "1", "155.1");
  }
  f.write(dir_.file("far"), "01/01/2026");
  Result r = run({"licences", "far", "--width", "CITY=40"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "7 records with a CITY longer than the 12 characters of the CITY? prompt "
                  "(LO.dat lines 1, 2, 3, 4, 5, ...)"))
      << r.err;
}

// A file cut short: its last line, without a line break, is not a record,
// whatever it holds.
TEST_F(Licences, ALastLineWithoutItsBreakIsNotRead) {
  std::string fr = slurp(dir_.file("lm/FR.dat"));
  ASSERT_EQ(fr.back(), '\n');
  fr.pop_back();
  write("lm/FR.dat", fr);
  Result r = run({"licences", "lm", "--state", "PA"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "lines that could not be read: 3 (FR.dat lines 11, 14, 23)\n")) << r.out;
  std::vector<std::string> calls = column_of(dir_.file("frequenc.dbf"), "CALLSIGN");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "KNE10"), 0);
}

// A dry run reports what the table would hold, as the run itself does, and
// writes nothing.
TEST_F(Licences, ADryRunReportsAndWritesNothing) {
  Result dry = run({"licences", "lm", "--state", "PA", "--dry-run", "--index"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(nothing_written()) << testing::PrintToString(listing(dir_));
  Result real = run({"licences", "lm", "--state", "PA"});
  ASSERT_EQ(real.code, 0) << real.err;
  EXPECT_EQ(dry.out, "(a dry run: nothing written)\n" + real.out);
}

TEST_F(Licences, RefusalsWriteNothing) {
  auto python_zip = [&](const std::string& archive, const std::string& entries) {
    std::string cmd = "cd '" + dir_.path() +
                      "' && /usr/bin/python3 -W ignore -c \"import zipfile\n"
                      "z = zipfile.ZipFile('" +
                      archive + "', 'w', zipfile.ZIP_DEFLATED)\n" + entries + "\"";
    return std::system(cmd.c_str()) == 0;
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> made;  // files the setup left beside the sources
  };
  const std::vector<Case> cases = {
      {"a state the source does not hold",
       [] {},
       {"licences", "lm", "--state", "OK"},
       "no records: no licence of status A has a frequency at a location with a city in OK; the "
       "locations of the source by state: NJ 1, NM 1, PA 12",
       {}},
      {"a county not there",
       [] {},
       {"licences", "lm", "lmcomm", "--county", "ATLANTIS", "--state", "PA"},
       "in PA in the county of ATLANTIS (no county ATLANTIS there); the locations of the sources "
       "by state: NJ 1, NM 1, OH 1, PA 14",
       {}},
      {"a missing file",
       [&] { std::filesystem::rename(dir_.file("lm/FR.dat"), dir_.file("FR.keep")); },
       {"licences", "lm"},
       "FR.dat is missing",
       {"FR.keep"}},
      {"two entries of one name",
       [&] { ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("dup.zip"), "HD.dat")); },
       {"licences", "dup.zip"},
       "holds two entries named HD.dat (l_LMpriv/hd.dat and HD.dat)",
       {"dup.zip"}},
      {"an empty needed entry",
       [&] {
         ASSERT_TRUE(python_zip("empty.zip",
                                "for n in ['HD.dat', 'EN.dat', 'lo.DAT']: z.write('lm/' + n, n)\n"
                                "z.writestr('FR.dat', '')\n"));
       },
       {"licences", "empty.zip"},
       "FR.dat holds nothing",
       {"empty.zip"}},
      {"a symbolic link entry",
       [&] {
         ASSERT_TRUE(python_zip("link.zip",
                                "for n in ['HD.dat', 'EN.dat', 'lo.DAT']: z.write('lm/' + n, n)\n"
                                "i = zipfile.ZipInfo('FR.dat')\n"
                                "i.create_system = 3\n"
                                "i.external_attr = 0o120777 << 16\n"
                                "z.writestr(i, '/etc/passwd')\n"));
       },
       {"licences", "link.zip"},
       "FR.dat is a symbolic link",
       {"link.zip"}},
      {"a FIFO for a file",
       [&] {
         std::filesystem::rename(dir_.file("lm/FR.dat"), dir_.file("FR.keep"));
         ASSERT_EQ(::mkfifo(dir_.file("lm/FR.dat").c_str(), 0600), 0);
       },
       {"licences", "lm"},
       "lm/FR.dat: not a regular file",
       {"FR.keep"}},
      {"a FIFO for the source",
       [&] { ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0600), 0); },
       {"licences", "pipe"},
       "neither a folder nor a zip archive",
       {"pipe"}},
      {"a width the numbers cannot hold",
       [] {},
       {"licences", "lm", "--width", "FREQUENCY=20.4"},
       "FREQUENCY N 20.4 has 19 digits, more than the 18 the command writes exactly",
       {}},
      {"not an archive",
       [&] { write("bad.zip", "this is no archive"); },
       {"licences", "bad.zip"},
       "not a readable zip archive",
       {"bad.zip"}},
      {"an archive cut short",
       [&] {
         ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("cut.zip")));
         std::string z = slurp(dir_.file("cut.zip"));
         write("cut.zip", z.substr(0, z.size() / 2));
       },
       {"licences", "cut.zip"},
       "cut.zip: not a whole zip archive: it begins as one, but its end (the archive's "
       "directory) is not there; was the download cut short?",
       {"cut.zip"}},
      {"a damaged entry",
       [&] {
         ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("cut.zip")));
         std::string z = slurp(dir_.file("cut.zip"));
         size_t at = z.find("l_LMpriv/fr.dat") + 40;  // inside the deflated FR.dat
         z[at] = static_cast<char>(z[at] ^ 0x55);
         write("cut.zip", z);
       },
       {"licences", "cut.zip"},
       "cut.zip:l_LMpriv/fr.dat",
       {"cut.zip"}},
      {"two damaged entries (the one the join reads first is named, as when read one by one)",
       [&] {
         ASSERT_TRUE(zip_licence_files(dir_.file("lm"), dir_.file("cut.zip")));
         std::string z = slurp(dir_.file("cut.zip"));
         for (const char* entry : {"l_LMpriv/fr.dat", "l_LMpriv/hd.dat"}) {
           size_t at = z.find(entry) + 40;
           z[at] = static_cast<char>(z[at] ^ 0x55);
         }
         write("cut.zip", z);
       },
       {"licences", "cut.zip"},
       "cut.zip:l_LMpriv/hd.dat",
       {"cut.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    Result r = run(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(nothing_written(c.made)) << testing::PrintToString(listing(dir_));
    // Back to the two sources alone.
    if (std::filesystem::exists(dir_.file("FR.keep"))) {
      std::filesystem::remove(dir_.file("lm/FR.dat"));
      std::filesystem::rename(dir_.file("FR.keep"), dir_.file("lm/FR.dat"));
    }
    for (const std::string& m : c.made) std::filesystem::remove(dir_.file(m));
  }

  // The report to a full disk, or to a pipe nobody reads: the table is not
  // put in place.
  for (const char* to : {"> /dev/full", "closed pipe"}) {
    SCOPED_TRACE(to);
    std::string tool_cmd = shell_quote(KV_TABLE_TOOL) + " licences lm";
    std::string cmd =
        "cd " + shell_quote(dir_.path()) + " && " +
        (std::string(to) == "closed pipe" ? "/usr/bin/python3 -c \"import os, subprocess, sys\n"
                                            "r, w = os.pipe()\nos.close(r)\n"
                                            "sys.exit(subprocess.call(sys.argv[1:], stdout=w))\" " +
                                                tool_cmd
                                          : tool_cmd + " " + to) +
        " 2> ../refusal.err";
    int status = std::system(cmd.c_str());
    std::string err = slurp(dir_.file("../refusal.err"));
    std::filesystem::remove(dir_.file("../refusal.err"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_TRUE(has(err, "korvante-table licences: Write error: standard output: ")) << err;
    EXPECT_TRUE(nothing_written()) << testing::PrintToString(listing(dir_));
  }

  // An existing table without --force; --index for another table's name;
  // bad usage.
  write("frequenc.dbf", "the user's table");
  Result r = run({"licences", "lm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "exists (give --force to replace it)")) << r.err;
  EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), "the user's table");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"licences", "lm", "--out", "pa.dbf", "--index"},
        {"licences", "lm", "--state", "PENN"},
        {"licences", "lm", "--state", "PA,"},
        {"licences", "lm", "--fields", "seven"},
        {"licences", "lm", "--width", "CITY=11"},
        {"licences", "lm", "--width", "FREQUENCY=10.4"},
        {"licences"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.back() << r.err;
  }
  EXPECT_TRUE(nothing_written({"frequenc.dbf"}));
}

// What a reader of LO.dat gives: each record's line and needed fields, the
// records rejected (every one whose second field is "r"), and every
// unreadable and shifted line in the order met.
std::vector<std::string> read_all(Records& r, Unreadable& unreadable, Unreadable& shifted) {
  std::vector<std::string> out;
  std::vector<std::string_view> f;
  uint64_t line = 0;
  while (r.next(f, line)) {
    std::string s = std::to_string(line);
    for (std::string_view v : f) s += "|" + std::string(v);
    out.push_back(s);
    if (f[1] == "r") r.reject(line);
  }
  for (const Unreadable* u : {&unreadable, &shifted}) {
    out.push_back(u == &shifted ? "shifted" : "unreadable");
    for (const auto& [file, l] : u->first) out.push_back(file + " " + std::to_string(l));
  }
  return out;
}

// A file cut into pieces at every possible size, down to one byte, reads as
// one reader of the whole file reads it: records continued over lines stay
// whole, the last record of a key comes last, the line numbers and the
// lines that are not records are the same, in the same order.
TEST_F(Licences, AFileReadInPiecesOfAnySizeReadsAsAWhole) {
  std::string lo =
      "LO|1|a|b|c\r\n"
      "LO|r|x|y|z\n"
      "LO|2|split|over\n"
      "lines|q\r\r\n"   // continues the record before (too few fields there)
      "garbage line\n"  // the record before is whole: not a record
      "\n"
      "LO|3|a|b|c|extra\n"  // shifted: one field too many
      "LO|4|short\n"        // fewer than needed
      "LOX|5|a|b|c\n"       // begins like a record, but is none
      "LO|1|last|of|key\n"
      "LO|r|again|y|z\n"
      "L\n"
      "LO|6|cut|short";  // the file ends without a line break
  for (int i = 0; i < 40; ++i) lo += "LO|" + std::to_string(7 + i) + "|k|l|m\n";
  lo += "LO|50|end|of|file\n";
  std::string folder = dir_.file("pieces");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (const char* f : {"HD.dat", "EN.dat", "FR.dat"}) spit(folder + "/" + f, "x\n");
  spit(folder + "/LO.dat", lo);
  platform::FileSystem& fs = platform::posix_file_system();
  LicenceSource source(fs, folder);
  auto whole = [&] {
    auto in = source.open("LO.dat");
    Unreadable u, s;
    u.all = s.all = true;
    WholeRecords r(*in, "LO.dat", "LO", 4, u, s);
    return read_all(r, u, s);
  }();
  ASSERT_GT(whole.size(), 50u);
  for (uint64_t piece = 1; piece <= lo.size() + 1; ++piece) {
    for (size_t budget : {size_t{1}, size_t{4}}) {
      auto in = source.open("LO.dat");
      Unreadable u, s;
      u.all = s.all = true;
      PieceBudget shared(budget);
      PieceRecords r(*in, "LO.dat", "LO", 4, u, s, shared, 3, piece);
      ASSERT_EQ(read_all(r, u, s), whole) << "pieces of " << piece << ", budget " << budget;
    }
  }
  // Two files read at once, each by a thread of its own, on a budget of one
  // piece: neither waits forever, and each gives every record.
  auto a = source.open("LO.dat"), b = source.open("LO.dat");
  Unreadable ua, sa, ub, sb;
  PieceBudget one(1);
  PieceRecords ra(*a, "LO.dat", "LO", 4, ua, sa, one, 2, 16);
  PieceRecords rb(*b, "LO.dat", "LO", 4, ub, sb, one, 2, 16);
  auto count = [](Records& r) {
    std::vector<std::string_view> f;
    uint64_t line = 0;
    size_t n = 0;
    while (r.next(f, line)) ++n;
    return n;
  };
  size_t in_b = 0;
  std::thread other([&] { in_b = count(rb); });
  size_t in_a = count(ra);
  other.join();
  size_t records =
      static_cast<size_t>(std::find(whole.begin(), whole.end(), "unreadable") - whole.begin());
  EXPECT_EQ(in_a, records);
  EXPECT_EQ(in_b, records);
}

}  // namespace
}  // namespace kv::tools::test
