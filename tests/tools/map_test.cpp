// find's map files (KML, GeoJSON, GPX) written from a small table of known
// sites and read back by the readers Debian ships: GDAL's ogrinfo for all
// three, GPSBabel for KML and GPX, xmllint for the XML of both; and the
// cases every map shares (nothing to map, no coordinate fields, the KML
// warning past 2,000 placemarks).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfWriter;
using table::FieldDesc;
using V = std::vector<std::string>;

struct Rec {
  const char *freq, *licensee, *service, *callsign, *city, *county, *mode, *lat, *lon, *klass;
};

// Ordered by frequency, find's default, the sites are: CAFé (a name that
// needs escaping in every format: quotes, &, <, >, a backslash, a tab and
// a letter beyond ASCII), HARRISBURG (two records), a site 0.00001 degrees
// east of it, and HAGATNA (east of Greenwich).  One record has no
// coordinates and one a latitude beyond the pole.
const std::vector<Rec> kSites = {
    {"155.4600", "HARRISBURG POLICE DEPT", "POLICE", "KAB123", "HARRISBURG", "DAUPHIN", "NFM",
     "40.27000", "-76.88000", "FB2"},
    {"160.2000", "AMTRAK", "TRANSIT", "KAM333", "HARRISBURG", "DAUPHIN", "NFM", "40.27000",
     "-76.88000", "MO"},
    {"154.4300", "O'BRIEN & \"SONS\"\t<TOW>\\", "BUSINESS", "KCD456", "CAF\x82", "DAUPHIN", "",
     "40.29000", "-76.65000", ""},
    {"453.2125", "PA DEPT OF TRANSPORTATION", "HIGHWAY", "WPAB456", "HARRISBURG", "DAUPHIN", "DMR",
     "", "", "FB"},
    {"156.0000", "DAUPHIN CO EMS", "EMS", "KNO111", "HARRISBURG", "DAUPHIN", "P25", "40.27000",
     "-76.88001", "FB"},
    {"462.5500", "GUAM POWER AUTH", "UTILITY", "WQR555", "HAGATNA", "GUAM", "FM", "13.47500",
     "144.75000", "FB"},
    {"463.0000", "NORTH POLE CO", "BUSINESS", "KNP000", "NOWHERE", "NONE", "FM", "91.00000",
     "-76.00000", "MO"},
};

// The site of kSites[2] as every reader should give it back, in UTF-8.
const std::string kCafeName = "CAF\u00e9: O'BRIEN & \"SONS\"\t<TOW>\\";

// frequenc.dbf in folder from recs, with MODE, LATITUDE, LONGITUDE and
// CLASS (or, without coordinates, the six fields only).
void write_table(const std::string& folder, const std::vector<Rec>& recs, bool coordinates) {
  std::string path = folder + "/" + table::kFreqTableFile;
  std::filesystem::remove(path);
  std::vector<FieldDesc> layout = table::freq_layout();
  if (coordinates)
    for (const table::FreqField& f :
         {table::kModeField, table::kLatitudeField, table::kLongitudeField, table::kClassField})
      layout.push_back({f.name, f.type, f.length, f.decimals, 0});
  DbfWriter w(platform::posix_file_system(), path, layout);
  for (const Rec& r : recs) {
    std::string rec = w.blank_record();
    auto put = [&](size_t field, const char* text) {
      const FieldDesc& f = w.fields()[field];
      std::string v = text;
      if (f.type == 'N') v.insert(0, static_cast<size_t>(f.length) - v.size(), ' ');
      rec.replace(static_cast<size_t>(f.offset), v.size(), v);
    };
    const char* values[] = {r.freq,   r.licensee, r.service, r.callsign, r.city,
                            r.county, r.mode,     r.lat,     r.lon,      r.klass};
    for (size_t i = 0; i < layout.size(); ++i) put(i, values[i]);
    w.add(rec);
  }
  w.finish();
}

// What cmd prints on standard output (standard error kept apart), and its
// exit status in status.
std::string capture(const std::string& cmd, int& status) {
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = p ? ::pclose(p) : -1;
  return out;
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

// Every match of the first group of pattern in text, in order.
V matches(const std::string& text, const std::string& pattern) {
  V out;
  std::regex re(pattern);
  for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
    out.push_back((*m)[1].str());
  return out;
}

class Maps : public ToolTest {};

// The points in find's order of sites, as ogrinfo prints them.
const V kPoints = {"-76.65 40.29", "-76.88 40.27", "-76.88001 40.27", "144.75 13.475"};

TEST_F(Maps, EachFormatReadsBackThroughOgrinfoWithEverySiteAtItsPlace) {
  if (!installed("ogrinfo")) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
  write_table(dir_.path(), kSites, true);
  // The name field as each of GDAL's drivers calls it.
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"kml", "Name"}, {"geojson", "name"}, {"gpx", "name"}};
  for (const auto& [format, name_field] : formats) {
    std::string file = "sites." + format;
    Result r = run({"find", "--format", format, "--out", file});
    ASSERT_EQ(r.code, 0) << format << r.err;
    EXPECT_EQ(r.out, file + ": 4 sites (5 records)\n");
    EXPECT_NE(r.err.find("1 record without coordinates left out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 record with coordinates that are no place on earth left out"),
              std::string::npos)
        << r.err;

    int status = 0;
    std::string info = capture("ogrinfo -ro -al " + shell_quote(dir_.file(file)), status);
    ASSERT_EQ(status, 0) << format << ": " << info;
    // GPX has a layer for each kind of point (waypoints, routes, tracks ...).
    int features = 0;
    for (const std::string& n : matches(info, "Feature Count: (\\d+)")) features += std::stoi(n);
    EXPECT_EQ(features, 4) << format << ": " << info;
    EXPECT_EQ(matches(info, "POINT \\(([^)]*)\\)"), kPoints) << format << ": " << info;
    EXPECT_EQ(matches(info, "\n  " + name_field + " \\(String\\) = ([^\n]*)"),
              (V{kCafeName, "HARRISBURG: HARRISBURG POLICE DEPT", "HARRISBURG: DAUPHIN CO EMS",
                 "HAGATNA: GUAM POWER AUTH"}))
        << format << ": " << info;
  }
}

// GeoJSON's properties hold the site's records, which ogrinfo prints as
// the JSON array it read.
TEST_F(Maps, GeoJsonPropertiesHoldEachRecordOfTheSite) {
  if (!installed("ogrinfo")) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
  write_table(dir_.path(), kSites, true);
  ASSERT_EQ(run({"find", "--format", "geojson", "--out", "sites.geojson"}).code, 0);
  int status = 0;
  std::string info = capture("ogrinfo -ro -al " + shell_quote(dir_.file("sites.geojson")), status);
  ASSERT_EQ(status, 0) << info;
  V records = matches(info, "\n  records \\(String\\(JSON\\)\\) = ([^\n]*)");
  ASSERT_EQ(records.size(), 4u) << info;
  // GDAL prints the numbers it read with 17 digits (155.46000000000001).
  V mhz = matches(records[1], "\"frequency\": ([0-9.]+)");
  ASSERT_EQ(mhz.size(), 2u) << records[1];
  EXPECT_NEAR(std::stod(mhz[0]), 155.46, 1e-9);
  EXPECT_NEAR(std::stod(mhz[1]), 160.2, 1e-9);
  EXPECT_EQ(matches(records[1], "\"licensee\": \"([^\"]*)\""),
            (V{"HARRISBURG POLICE DEPT", "AMTRAK"}));
  EXPECT_EQ(matches(records[1], "\"callsign\": \"([^\"]*)\""), (V{"KAB123", "KAM333"}));
  EXPECT_EQ(matches(records[1], "\"service\": \"([^\"]*)\""), (V{"POLICE", "TRANSIT"}));
  EXPECT_EQ(matches(records[1], "\"mode\": \"([^\"]*)\""), (V{"NFM", "NFM"}));
  EXPECT_EQ(matches(records[1], "\"class\": \"([^\"]*)\""), (V{"FB2", "MO"}));
  // The escapes read back as the licensee's own characters.
  EXPECT_NE(records[0].find("\"licensee\": \"O'BRIEN & \\\"SONS\\\"\\t<TOW>\\\\\""),
            std::string::npos)
      << records[0];
  EXPECT_EQ(matches(info, "\n  county \\(String\\) = ([^\n]*)"),
            (V{"DAUPHIN", "DAUPHIN", "DAUPHIN", "GUAM"}));
}

// GPSBabel's CSV of waypoints: number, latitude, longitude, name and the
// description, in CRLF lines; it writes the line breaks between a site's
// records as commas.
TEST_F(Maps, KmlAndGpxReadBackThroughGpsbabelAndAreWellFormedForXmllint) {
  if (!installed("gpsbabel") || !installed("xmllint"))
    GTEST_SKIP() << "gpsbabel or xmllint (libxml2-utils) is not installed";
  write_table(dir_.path(), kSites, true);
  for (const std::string format : {"kml", "gpx"}) {
    std::string file = dir_.file("sites." + format);
    ASSERT_EQ(run({"find", "--format", format, "--out", file}).code, 0);
    int status = 0;
    EXPECT_EQ(capture("xmllint --noout " + shell_quote(file), status), "");
    EXPECT_EQ(status, 0) << format;
    std::string table =
        capture("gpsbabel -i " + format + " -f " + shell_quote(file) + " -o unicsv -F -", status);
    EXPECT_EQ(status, 0) << format;
    EXPECT_EQ(table,
              "No,Latitude,Longitude,Name,Description\r\n"
              "1,40.290000,-76.650000,\"CAF\u00e9: O'BRIEN & \"\"SONS\"\"\t<TOW>\\\","
              "\"154.4300 MHz: O'BRIEN & \"\"SONS\"\"\t<TOW>\\; KCD456; BUSINESS\"\r\n"
              "2,40.270000,-76.880000,\"HARRISBURG: HARRISBURG POLICE DEPT\","
              "\"155.4600 MHz: HARRISBURG POLICE DEPT; KAB123; POLICE; NFM; FB2,"
              "160.2000 MHz: AMTRAK; KAM333; TRANSIT; NFM; MO\"\r\n"
              "3,40.270000,-76.880010,\"HARRISBURG: DAUPHIN CO EMS\","
              "\"156.0000 MHz: DAUPHIN CO EMS; KNO111; EMS; P25; FB\"\r\n"
              "4,13.475000,144.750000,\"HAGATNA: GUAM POWER AUTH\","
              "\"462.5500 MHz: GUAM POWER AUTH; WQR555; UTILITY; FM; FB\"\r\n")
        << format;
  }
}

TEST_F(Maps, SitesFollowTheOrderAskedForByTheirFirstRecord) {
  if (!installed("ogrinfo")) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
  write_table(dir_.path(), kSites, true);
  ASSERT_EQ(run({"find", "--format", "gpx", "--order", "record", "--out", "sites.gpx"}).code, 0);
  int status = 0;
  std::string info = capture("ogrinfo -ro -al " + shell_quote(dir_.file("sites.gpx")), status);
  EXPECT_EQ(matches(info, "POINT \\(([^)]*)\\)"),
            (V{"-76.88 40.27", "-76.65 40.29", "-76.88001 40.27", "144.75 13.475"}))
      << info;
}

TEST_F(Maps, NothingToMapAndNoCoordinateFieldsAreRefusedWithoutAFile) {
  write_table(dir_.path(), kSites, true);
  struct Case {
    V args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--city", "NOWHERE-ELSE"}, 1, "no record matches: no KML file written"},
      {{"--callsign", "WPAB456"}, 1, "no record to map: no KML file written"},
  };
  for (const Case& c : cases) {
    V args = {"find", "--format", "kml", "--out", "none.kml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    EXPECT_EQ(r.code, c.code) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("none.kml")));
  }
  // Standard output gets nothing either.
  Result r = run({"find", "--format", "geojson", "--callsign", "WPAB456"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no record to map: no GeoJSON file written"), std::string::npos) << r.err;

  write_table(dir_.path(), kSites, false);
  r = run({"find", "--format", "gpx"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--format gpx needs the field LATITUDE"), std::string::npos) << r.err;
}

// Online map makers take about 2,000 placemarks: a KML of more is written,
// and said to be more.
TEST_F(Maps, AKmlOfMoreThan2000PlacemarksIsWrittenWithAWarning) {
  for (size_t n : {2000, 2001}) {
    // n sites 0.001 degrees apart on one meridian.
    std::vector<std::string> lats(n, std::string(16, '\0'));
    for (size_t i = 0; i < n; ++i)
      lats[i].resize(static_cast<size_t>(std::snprintf(lats[i].data(), lats[i].size(), "%.5f",
                                                       10 + 0.001 * static_cast<double>(i))));
    std::vector<Rec> recs;
    for (const std::string& lat : lats)
      recs.push_back({"155.4600", "A", "B", "C", "D", "E", "", lat.c_str(), "-76.00000", ""});
    write_table(dir_.path(), recs, true);
    std::filesystem::remove(dir_.file("all.kml"));
    Result r = run({"find", "--format", "kml", "--out", "all.kml"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "all.kml: " + std::string(n == 2000 ? "2,000" : "2,001") + " sites (" +
                         (n == 2000 ? "2,000" : "2,001") + " records)\n");
    bool warned =
        r.err.find("placemarks: more than the 2,000 online map makers take") != std::string::npos;
    EXPECT_EQ(warned, n > 2000) << r.err;
  }
}

}  // namespace
}  // namespace kv::tools::test
