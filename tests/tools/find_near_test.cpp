// korvante-table find by what a listener asks: --state, --near a city by
// name (its point from the table's own coordinates), the distance it adds
// to CSV and the lines, and --order distance; on a small table written
// here, with its indexes and without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "schema/freq_schema.h"
#include "shared/index_files.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfWriter;
using table::FieldDesc;

struct Site {
  const char *freq, *licensee, *callsign, *city, *county, *state, *cls, *mode, *lat, *lon;
  bool deleted = false;
};

// Call signs are unique, so the tests name records by them.  HARRISBURG has
// two locations among three records (H2 and H3 share one); MIDDLETOWN is in
// two counties, SPRINGFIELD in two states, TYRONE has no coordinates and
// HERSHEY no STATE.
const std::vector<Site> kSites = {
    {"155.0000", "CITY POLICE", "H1", "HARRISBURG", "DAUPHIN", "PA", "FB2", "NFM", "40.27000",
     "-76.88000"},
    {"155.1000", "CITY FIRE", "H2", "Harrisburg", "DAUPHIN", "PA", "FB", "P25", "40.26000",
     "-76.88000"},
    {"155.2000", "CITY WATER", "H3", "HARRISBURG", "DAUPHIN", "PA", "", "", "40.26000",
     "-76.88000"},
    {"156.0000", "BORO POLICE", "M1", "MIDDLETOWN", "DAUPHIN", "PA", "fb8", "NFM", "40.20000",
     "-76.73000"},
    {"156.1000", "TWP POLICE", "M2", "MIDDLETOWN", "DELAWARE", "PA", "MO", "NFM", "39.92000",
     "-75.40000"},
    {"157.0000", "HERSHEY FIRE", "Y1", "HERSHEY", "DAUPHIN", "", "FX1", "NFM", "40.29000",
     "-76.65000"},
    {"158.0000", "TYRONE FUEL", "T1", "TYRONE", "BLAIR", "PA", "FB", "NFM", "", ""},
    {"159.0000", "SPRINGFIELD PD", "S1", "SPRINGFIELD", "DELAWARE", "PA", "FB2", "NFM", "39.93000",
     "-75.32000"},
    {"159.1000", "SPRINGFIELD PD", "S2", "SPRINGFIELD", "CLARK", "oh", "MO3", "NFM", "39.92000",
     "-83.81000"},
    {"155.0000", "GONE CO", "G1", "HARRISBURG", "DAUPHIN", "PA", "FB2", "NFM", "41.00000",
     "-77.00000", true},
};

// The six fields, MODE, LATITUDE, LONGITUDE, STATE and CLASS.
std::vector<FieldDesc> site_layout() {
  std::vector<FieldDesc> l = table::freq_layout_with_extras();
  for (const table::FreqField& f : {table::kStateField, table::kClassField})
    l.push_back({f.name, f.type, f.length, f.decimals, 0});
  return l;
}

void write_sites(const std::string& folder, const std::vector<FieldDesc>& layout, bool indexes) {
  platform::FileSystem& fs = platform::posix_file_system();
  std::string path = folder + "/" + table::kFreqTableFile;
  std::filesystem::remove(path);
  {
    DbfWriter w(fs, path, layout);
    for (const Site& s : kSites) {
      std::string rec = w.blank_record();
      rec[0] = s.deleted ? '*' : ' ';
      const char* values[] = {s.freq, s.licensee, "POLICE", s.callsign, s.city, s.county,
                              s.mode, s.lat,      s.lon,    s.state,    s.cls};
      for (size_t i = 0; i < layout.size() && i < std::size(values); ++i) {
        const FieldDesc& f = w.fields()[i];
        std::string v = values[i];
        if (f.type == 'N') v.insert(0, static_cast<size_t>(f.length) - v.size(), ' ');
        rec.replace(static_cast<size_t>(f.offset), v.size(), v);
      }
      w.add(rec);
    }
    w.finish();
  }
  for (const table::IndexDef& ix : table::kIndexes)
    std::filesystem::remove(folder + "/" + ix.ntx_name);
  if (indexes) build_indexes(fs, path);
}

// Column n of each CSV row after the header, in order.
std::vector<std::string> column(const std::string& csv, size_t n) {
  std::vector<std::string> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    out.push_back(n < f.size() ? f[n] : "?");
  }
  return out;
}

std::vector<std::string> callsigns(const std::string& csv) { return column(csv, 3); }

class FindNear : public ToolTest {
 protected:
  Result find(std::vector<std::string> args) {
    args.insert(args.begin(), "find");
    return run(args);
  }
};

// A class is a prefix of CLASS; a blank STATE is in no state.
TEST_F(FindNear, ClassAndStateMatchTheirRecords) {
  write_sites(dir_.path(), site_layout(), true);
  using V = std::vector<std::string>;
  struct Case {
    V args, want;
  };
  for (const Case& c : std::vector<Case>{
           {{"--class", "fb"}, {"H1", "H2", "M1", "T1", "S1"}},
           {{"--class", "FB2", "--class", "mo"}, {"H1", "M2", "S1", "S2"}},
           {{"--class", "fb2", "--state", "OH"}, {}},
           {{"--class", "FB22"}, {}},
           {{"--state", "oh"}, {"S2"}},
           {{"--state", "PA", "--county", "dauphin"}, {"H1", "H2", "H3", "M1"}},
           {{"--state", "OH", "--state", "pa", "--city", "springfield"}, {"S1", "S2"}},
           {{"--state", "PA,OH", "--city", "springfield"}, {"S1", "S2"}},
           {{"--state", "NJ"}, {}},
       }) {
    V args = {"--format", "csv", "--order", "record"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = find(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(callsigns(r.out), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST_F(FindNear, RefusesWhatTheTableOrTheArgumentsCannotAnswer) {
  write_sites(dir_.path(), site_layout(), true);
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Bad& b : std::vector<Bad>{
           {{"--state", "XX"}, "--state XX: no state code (the 50 states, DC, and PR"},
           {{"--state", "PENN"}, "--state needs the two letters of a state"},
           {{"--order", "distance"}, "--order distance goes with --near"},
           {{"--radius", "5"}, "--radius goes with --near"},
           {{"--near", ",DAUPHIN"}, "--near needs LAT,LON, CITY or CITY,COUNTY"},
           {{"--near", "95,-76"}, "latitude is from -90 to 90"},
           {{"--near", "40.5"}, "no city 40.5 in the table (a point is LAT,LON"},
       }) {
    Result r = find(b.args);
    EXPECT_EQ(r.code, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A table without STATE (or without coordinates) cannot answer.
  write_sites(dir_.path(), table::freq_layout(), true);
  for (const Bad& b : std::vector<Bad>{
           {{"--state", "PA"}, "--state needs the field STATE, which"},
           {{"--class", "FB"}, "--class needs the field CLASS, which"},
           {{"--near", "HARRISBURG"}, "--near needs the field LATITUDE"},
       }) {
    Result r = find(b.args);
    EXPECT_EQ(r.code, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
}

// Each place's point is the mean of its distinct locations, said on
// standard error; a place that gives no one point is refused with why.
TEST_F(FindNear, APlaceIsTheMeanOfItsLocationsOrRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;                // on standard error
    std::vector<std::string> found;  // call signs, nearest first
  };
  const std::vector<Case> cases = {
      // Two locations, (40.27, -76.88) and (40.26, -76.88): 40.265, not the
      // 40.26333 of the three records.
      {{"--near", "harrisburg"},
       0,
       "--near harrisburg: 40.26500,-76.88000, the mean of 2 locations of HARRISBURG,DAUPHIN in "
       "PA (3 records)\nkorvante-table find: --radius not given: within 25 km of --near\n",
       {"H1", "H2", "H3", "M1", "Y1"}},
      {{"--near", "MIDDLETOWN"},
       2,
       "--near MIDDLETOWN: a city in more than one county or state (MIDDLETOWN,DAUPHIN in PA; "
       "MIDDLETOWN,DELAWARE in PA); name one as CITY,COUNTY or with --state",
       {}},
      {{"--near", "Middletown,Delaware", "--radius", "10"},
       0,
       "the mean of 1 location of MIDDLETOWN,DELAWARE in PA (1 record)",
       {"M2", "S1"}},
      {{"--near", "SPRINGFIELD", "--state", "oh"},
       0,
       "the mean of 1 location of SPRINGFIELD,CLARK in OH",
       {"S2"}},
      {{"--near", "SPRINGFIELD,CLARK", "--state", "PA"},
       2,
       "--near SPRINGFIELD,CLARK: no SPRINGFIELD in the county CLARK and the states of --state; "
       "the table has it in SPRINGFIELD,DELAWARE in PA; SPRINGFIELD,CLARK in OH",
       {}},
      {{"--near", "TYRONE"},
       2,
       "--near TYRONE: the table has no coordinates for TYRONE,BLAIR in PA (1 record, none with "
       "LATITUDE and LONGITUDE)",
       {}},
      {{"--near", "ALTOONA"}, 2, "--near ALTOONA: no city ALTOONA in the table", {}},
  };
  for (bool indexes : {true, false}) {
    write_sites(dir_.path(), site_layout(), indexes);
    for (const Case& c : cases) {
      std::vector<std::string> args = {"--format", "csv", "--order", "distance"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = find(args);
      std::string what = ::testing::PrintToString(c.args) + (indexes ? " indexed" : " scanned");
      EXPECT_EQ(r.code, c.code) << what << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << what << r.err;
      EXPECT_EQ(callsigns(r.out), c.found) << what;
      // The city is sought through city.ntx when it is there.
      EXPECT_EQ(
          r.err.find("no city.ntx beside the table; reading the whole table") != std::string::npos,
          !indexes)
          << what << r.err;
    }
  }
}

// The distances, nearest first, equal ones (H2 and H3 share a site) in
// record order; 1.11 km is 0.01 degree of latitude (6371.0088 km * pi / 180
// / 100), the others the haversine at that radius worked apart from the tool.
TEST_F(FindNear, CsvGainsTheDistanceAndOrderDistanceSortsNearestFirst) {
  write_sites(dir_.path(), site_layout(), true);
  Result r = find({"--near", "40.27,-76.88", "--format", "csv", "--order", "distance"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,MODE,LATITUDE,LONGITUDE,STATE,CLASS,"
            "DISTANCE_KM\r");
  EXPECT_EQ(callsigns(r.out), (std::vector<std::string>{"H1", "H2", "H3", "M1", "Y1"}));
  EXPECT_EQ(column(r.out, 11),
            (std::vector<std::string>{"0.00", "1.11", "1.11", "14.92", "19.64"}));
  EXPECT_NE(r.err.find("1 record without coordinates left out"), std::string::npos) << r.err;
  // Two points: each record's distance to the nearer.
  r = find({"--near", "40.27,-76.88", "--near", "39.92,-83.81", "--radius", "2", "--format", "csv",
            "--order", "distance"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(callsigns(r.out), (std::vector<std::string>{"H1", "S2", "H2", "H3"}));
  EXPECT_EQ(column(r.out, 11), (std::vector<std::string>{"0.00", "0.00", "1.11", "1.11"}));
  // H2 is a metre nearer than H1 to this point, but both are shown at
  // 0.56 km: the order is that of the records.
  r = find(
      {"--near", "40.264996,-76.88", "--radius", "1", "--format", "csv", "--order", "distance"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(callsigns(r.out), (std::vector<std::string>{"H1", "H2", "H3"}));
  EXPECT_EQ(column(r.out, 11), (std::vector<std::string>{"0.56", "0.56", "0.56"}));
  // With --deleted the flag comes before the distance.
  r = find({"--near", "41,-77", "--radius", "1", "--format", "csv", "--deleted", "only"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(",STATE,CLASS,DELETED,DISTANCE_KM\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",PA,FB2,Y,0.00\r\n"), std::string::npos) << r.out;
}

// The listing line, then MODE and CLASS at their widths, then the
// distance; without --near the padding after the county goes.
TEST_F(FindNear, TheLinesAddTheModeTheClassAndTheDistance) {
  write_sites(dir_.path(), site_layout(), true);
  Result r = find({"--near", "40.27,-76.88", "--radius", "2", "--order", "distance"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "    155.0000  CITY POLICE                   POLICE    H1        HARRISBURG    "
            "DAUPHIN               NFM      FB2      0.00 km\n"
            "    155.1000  CITY FIRE                     POLICE    H2        Harrisburg    "
            "DAUPHIN               P25      FB       1.11 km\n"
            "    155.2000  CITY WATER                    POLICE    H3        HARRISBURG    "
            "DAUPHIN                                 1.11 km\n");
  r = find({"--city", "HARRISBURG", "--order", "record"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "    155.0000  CITY POLICE                   POLICE    H1        HARRISBURG    "
            "DAUPHIN               NFM      FB2\n"
            "    155.1000  CITY FIRE                     POLICE    H2        Harrisburg    "
            "DAUPHIN               P25      FB\n"
            "    155.2000  CITY WATER                    POLICE    H3        HARRISBURG    "
            "DAUPHIN\n");
}

}  // namespace
}  // namespace kv::tools::test
