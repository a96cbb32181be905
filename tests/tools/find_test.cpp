// korvante-table find and places on a small table with known answers: every
// filter and their combinations, read through the indexes and without them;
// the CHIRP list read back by CHIRP's own CSV reader; the places listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// Holds the values as text so that write_fixture can put them into the record unchanged, with no
// rounding on the way. A text must fit its field: a longer one would run into the next field, or
// make the padding of a number wrap around.
struct Rec {
  const char* freq;
  const char *licensee, *service, *callsign, *city, *county, *mode;
  const char *lat, *lon;  // "" for none
  // Left out of the rows for live records; KLM000 alone sets it, which makes it the probe for the
  // --deleted cases.
  bool deleted = false;
};

// Record numbers are the positions (1-based); each call sign is unique, so
// the tests name records by it.
const std::vector<Rec> kRecs = {
    {"155.4600", "HARRISBURG POLICE DEPT", "POLICE", "KAB123", "HARRISBURG", "DAUPHIN", "NFM",
     "40.27000", "-76.88000"},
    {"155.4675", "DAUPHIN CO SHERIFF", "POLICE", "WQX100", "MIDDLETOWN", "DAUPHIN", "P25",
     "40.20000", "-76.73000"},
    {"154.4300", "HERSHEY FIRE DEPT", "FIRE", "KCD456", "HERSHEY", "DAUPHIN", "NFM/P25", "40.29000",
     "-76.65000"},
    {"453.2125", "PA DEPT OF TRANSPORTATION", "HIGHWAY", "WPAB456", "HARRISBURG", "DAUPHIN", "DMR",
     "", ""},
    {"155.4600", "ERIE POLICE DEPT", "POLICE", "KEF789", "ERIE", "ERIE", "NFM", "42.13000",
     "-80.09000"},
    {"151.8062", "Erie Fire Dept", "FIRE", "KGH012", "Erie", "ERIE", "NXDN", "42.12000",
     "-80.08000"},
    {"462.5500", "LANCASTER TAXI CO", "BUSINESS", "WQR555", "LANCASTER", "LANCASTER", "",
     "40.04000", "-76.31000"},
    {"155.4600", "LANCASTER POLICE", "POLICE", "KLM000", "LANCASTER", "LANCASTER", "NFM",
     "40.04000", "-76.30000", true},
    {"156.0000", "NEW OXFORD FIRE CO", "FIRE", "KNO111", "NEW OXFORD", "ADAMS", "FM", "39.86000",
     "-77.06000"},
    {"155.4525", "NEWTOWN POLICE", "PUB SAFE", "KNT222", "NEWTOWN", "BUCKS", "NFM", "40.23000",
     "-74.94000"},
    {"160.2000", "AMTRAK", "TRANSIT", "KAM333", "HARRISBURG", "DAUPHIN", "NFM", "40.26000",
     "-76.88000"},
};

// The fixture as frequenc.dbf in folder (six fields only, or with MODE,
// LATITUDE and LONGITUDE), with the program's three indexes if asked.
void write_fixture(const std::string& folder, bool extras, bool indexes) {
  platform::FileSystem& fs = platform::posix_file_system();
  std::string path = folder + "/" + table::kFreqTableFile;
  // The filter test writes the fixture twice into one folder, so the table of the earlier pass
  // goes first.
  std::filesystem::remove(path);
  {
    // The block ends the writer's life before build_indexes opens the same path, so the indexes
    // are made from a finished table.
    DbfWriter w(fs, path, extras ? table::freq_layout_with_extras() : table::freq_layout());
    std::string rec = w.blank_record();
    for (const Rec& r : kRecs) {
      // Start from blanks for each record: put overwrites only as many bytes as the text has.
      // Without this, "AMTRAK" would keep the tail of the longer licensee before it.
      rec = w.blank_record();
      // Byte 0 of a record is the deletion mark, ahead of the first field: '*' for deleted, a
      // blank for live.
      rec[0] = r.deleted ? '*' : ' ';
      // Values as their fields hold them: numbers right-aligned in the width.
      auto put = [&](int field, const char* text) {
        const FieldDesc& f = w.fields()[static_cast<size_t>(field)];
        std::string v = text;
        // In a width of 12, "155.4600" gets four blanks in front. An empty coordinate becomes a
        // field of blanks, which find takes as having no coordinates, not as 0. A text longer than
        // the field would make the unsigned subtraction wrap.
        if (f.type == 'N') v.insert(0, static_cast<size_t>(f.length) - v.size(), ' ');
        rec.replace(static_cast<size_t>(f.offset), v.size(), v);
      };
      put(0, r.freq);
      put(1, r.licensee);
      put(2, r.service);
      put(3, r.callsign);
      put(4, r.city);
      put(5, r.county);
      // Fields 6 to 8 exist only in the layout with extras; without this test put would index past
      // the end of fields().
      if (extras) {
        put(6, r.mode);
        put(7, r.lat);
        put(8, r.lon);
      }
      w.add(rec);
    }
    w.finish();
  }
  // Indexes of an earlier pass must go even when none are asked for. Otherwise the pass without
  // indexes would still find them in the folder and never exercise reading the whole table.
  for (const table::IndexDef& ix : table::kIndexes)
    std::filesystem::remove(folder + "/" + ix.ntx_name);
  if (indexes) build_indexes(fs, path);
}

// The CALLSIGN column of find's CSV output, in its order.
std::vector<std::string> callsigns(const std::string& csv) {
  // Splits at every comma and knows nothing of quotes, which is enough as long as no value in
  // kRecs contains a comma or a line break. An empty value in the middle, such as a blank MODE,
  // still takes its place, so the columns do not shift.
  std::vector<std::string> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    // CALLSIGN is the fourth column, after FREQUENCY, LICENSEE and SERVICE. A line with fewer
    // columns is passed over, so a lost row shows up as a missing call sign in the comparison.
    if (f.size() > 3) out.push_back(f[3]);
  }
  return out;
}

class Find : public ToolTest {};

// Runs one list of cases twice, with the indexes and without, against the same expected answers:
// an index may change how records are found, but neither which ones nor their order.
TEST_F(Find, EveryFilterAndTheirCombinationsGiveTheKnownRecordsWithIndexesAndWithout) {
  using V = std::vector<std::string>;
  struct Case {
    // A filter that has an index (city, county, freq, band) must come first, because the check for
    // the "reading the whole table" note looks at args[0] alone.
    V args;
    V want;  // call signs, in order
  };
  // Results come by ascending frequency, and equal ones in record order: 155.46 gives KAB123
  // (record 1) before KEF789 (record 5). Repeating a filter widens the result, while different
  // filters narrow it. --within is in kHz: 155.46 with 12.5 spans 155.4475 to 155.4725, which
  // takes in 155.4525 and 155.4675. Band ends are included, so 150-156 finds KNO111 at 156.0000.
  // --order city leaves Harrisburg's three in record order, not by frequency.
  const std::vector<Case> cases = {
      {{"--county", "dauphin"}, {"KCD456", "KAB123", "WQX100", "KAM333", "WPAB456"}},
      {{"--city", "erie"}, {"KGH012", "KEF789"}},  // "Erie" and "ERIE"
      {{"--city", "eRiE"}, {"KGH012", "KEF789"}},
      {{"--city", "NEW*"}, {"KNT222", "KNO111"}},
      {{"--city", "new oxford"}, {"KNO111"}},
      {{"--city", "HARRISBURGER"}, {}},
      {{"--freq", "155.46"}, {"KAB123", "KEF789"}},
      {{"--freq", "155.46", "--deleted", "include"}, {"KAB123", "KEF789", "KLM000"}},
      {{"--freq", "155.46", "--deleted", "only"}, {"KLM000"}},
      {{"--freq", "155.46", "--within", "12.5"}, {"KNT222", "KAB123", "KEF789", "WQX100"}},
      {{"--freq", "155.46", "--freq", "160.2"}, {"KAB123", "KEF789", "KAM333"}},
      {{"--band", "150-156"},
       {"KGH012", "KCD456", "KNT222", "KAB123", "KEF789", "WQX100", "KNO111"}},
      {{"--band", "400-500", "--band", "160-161"}, {"KAM333", "WPAB456", "WQR555"}},
      {{"--county", "dauphin", "--band", "150-160"}, {"KCD456", "KAB123", "WQX100"}},
      {{"--county", "erie", "--county", "ADAMS"}, {"KGH012", "KEF789", "KNO111"}},
      {{"--city", "harrisburg", "--county", "erie"}, {}},
      {{"--service", "fire"}, {"KGH012", "KCD456", "KNO111"}},
      {{"--service", "PW"}, {"KNT222"}},  // the code of "PUB SAFE"
      {{"--licensee", "police"}, {"KNT222", "KAB123", "KEF789"}},
      {{"--callsign", "wq"}, {"WQX100", "WQR555"}},
      {{"--mode", "p25"}, {"KCD456", "WQX100"}},
      {{"--mode", "NFM,DMR"}, {"KCD456", "KNT222", "KAB123", "KEF789", "KAM333", "WPAB456"}},
      {{"--near", "40.27,-76.88", "--radius", "5"}, {"KAB123", "KAM333"}},
      {{"--near", "40.27,-76.88", "--radius", "25", "--service", "fire"}, {"KCD456"}},
      {{"--near", "42.13,-80.09", "--near", "39.86,-77.06", "--radius", "2"},
       {"KGH012", "KEF789", "KNO111"}},
      {{"--county", "dauphin", "--order", "record"},
       {"KAB123", "WQX100", "KCD456", "WPAB456", "KAM333"}},
      {{"--county", "dauphin", "--order", "city"},
       {"KAB123", "WPAB456", "KAM333", "KCD456", "WQX100"}},
  };
  for (bool indexes : {true, false}) {
    write_fixture(dir_.path(), true, indexes);
    for (const Case& c : cases) {
      V args = {"find", "--format", "csv"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = run(args);
      // Names the case and the pass in a failure, since both passes share the same assertions.
      std::string what = ::testing::PrintToString(c.args) + (indexes ? " indexed" : " scanned");
      ASSERT_EQ(r.code, 0) << what << r.err;
      EXPECT_EQ(callsigns(r.out), c.want) << what;
      // Only an index that is there is used; without one the table is read.
      EXPECT_EQ(r.err.find("reading the whole table") != std::string::npos,
                !indexes && (c.args[0] == "--city" || c.args[0] == "--county" ||
                             c.args[0] == "--freq" || c.args[0] == "--band"))
          << what << r.err;
    }
  }
  // Uses the table the last pass left behind, with extras and without indexes. The one record
  // without coordinates is WPAB456.
  Result r = run({"find", "--near", "40.27,-76.88", "--radius", "5"});
  EXPECT_NE(r.err.find("1 record without coordinates left out"), std::string::npos) << r.err;
}

TEST_F(Find, TheLinesFormatIsTheFrequencyThenTheLookupsLine) {
  write_fixture(dir_.path(), false, true);
  Result r = run({"find", "--city", "NEWTOWN"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each column is padded to its field width and followed by two blanks: 12 for the right-aligned
  // frequency, then 28, 8, 8 and 12. The last column has no trailing blanks.
  EXPECT_EQ(
      r.out,
      "    155.4525  NEWTOWN POLICE                PUB SAFE  KNT222    NEWTOWN       BUCKS\n");
}

TEST_F(Find, RefusesAFilterOnAFieldTheTableLacksAndBadUsage) {
  write_fixture(dir_.path(), false, true);
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Bad& b : std::vector<Bad>{
           {{"--mode", "NFM"}, "needs the field MODE"},
           {{"--near", "40,-76", "--radius", "9"}, "needs the field LATITUDE"},
           {{"--radius", "9"}, "--radius goes with --near"},
           {{"--within", "5"}, "--within goes with --freq"},
           {{"--band", "160-150"}, "LOW is above HIGH"},
           {{"--freq", "abc"}, "--freq needs a non-negative number"},
           {{"--near", "95,-76", "--radius", "1"}, "latitude is from -90 to 90"},
           {{"--analog"}, "go with --format chirp"},
           {{"--format", "xml"},
            "--format takes lines, csv, chirp, gqrx, sdrpp, sdrsharp, kml, geojson or gpx"},
           // One range in every message.
           // Below 3 a name could only be a stub of a word.
           {{"--format", "chirp", "--name-width", "2"},
            "--name-width needs a whole number from 3 to 64, not \"2\""},
           {{"--format", "chirp", "--name-width", "65"},
            "--name-width needs a whole number from 3 to 64, not \"65\""},
           {{"--raw-cells"}, "--raw-cells goes with --format csv"},
       }) {
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    Result r = run(args);
    EXPECT_EQ(r.code, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The rows as CHIRP's generic CSV driver reads them, one line each:
// number|name|freq in Hz|mode|duplex|step.  The Debian package of 2022
// opens files with mode "rU", which Python 3.11 refuses: the shim drops the
// "U" before CHIRP's module is loaded.
constexpr const char* kReadBack = R"(import builtins, sys
_open = builtins.open
builtins.open = lambda f, mode="r", *a, **k: _open(f, mode.replace("U", ""), *a, **k)
from chirp.drivers import generic_csv
radio = generic_csv.CSVRadio(sys.argv[1])
if radio.errors:
    sys.exit("errors: %s" % radio.errors)
for m in radio.memories:
    if not m.empty:
        print("%d|%s|%d|%s|%s|%s|%s" % (m.number, m.name, m.freq, m.mode, m.duplex,
                                        m.tuning_step, m.comment))
)";

// Returns what the script prints, with standard error mixed in, so that a Python traceback appears
// in the failed comparison. status receives the raw wait status from pclose, 0 only for a clean
// exit, or -1 if the shell could not be started.
std::string run_python(const std::string& script, const std::string& arg, int& status) {
  std::string cmd = "/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(arg) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads to the end of the output before pclose, so the script is not cut off while it is still
  // writing.
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = p ? ::pclose(p) : -1;
  return out;
}

TEST_F(Find, TheChirpListReadsBackThroughChirpsOwnReader) {
  if (std::system("/usr/bin/python3 -c 'import chirp.drivers.generic_csv' 2>/dev/null") != 0)
    GTEST_SKIP() << "the Debian package chirp is not installed";
  write_fixture(dir_.path(), true, true);
  std::string script = write("read_back.py", kReadBack);
  struct Run {
    std::vector<std::string> args;
    std::string rows;
  };
  const std::vector<Run> runs = {
      {{"--county", "dauphin"},
       "1|HERSHEY|154430000|NFM|off|5.0|KCD456 FIRE HERSHEY\n"
       "2|HARRISBU|155460000|NFM|off|5.0|KAB123 POLICE HARRISBURG\n"
       "3|DAUPHIN|155467500|P25|off|2.5|WQX100 POLICE MIDDLETOWN\n"
       "4|AMTRAK|160200000|NFM|off|12.5|KAM333 TRANSIT HARRISBURG\n"
       "5|PA DOT|453212500|DMR|off|12.5|WPAB456 HIGHWAY HARRISBURG\n"},
      // Analog only, numbered from 100, names of 6; one row per frequency,
      // the other licensee named in its comment; NXDN as Auto; a blank
      // MODE by the band plan (NFM at 462 MHz).
      {{"--analog", "--first", "100", "--name-width", "6", "--deleted", "include", "--band",
        "151-470"},
       "100|HERSHE|154430000|NFM|off|5.0|KCD456 FIRE HERSHEY\n"
       "101|NEWTOW|155452500|NFM|off|2.5|KNT222 PUB SAFE NEWTOWN\n"
       "102|HARRIS|155460000|NFM|off|5.0|KAB123 POLICE HARRISBURG; also ERIE POLICE DEPT; "
       "LANCASTER POLICE\n"
       "103|NEW|156000000|FM|off|12.5|KNO111 FIRE NEW OXFORD\n"
       "104|AMTRAK|160200000|NFM|off|12.5|KAM333 TRANSIT HARRISBURG\n"
       "105|LANCAS|462550000|NFM|off|12.5|WQR555 BUSINESS LANCASTER\n"},
      {{"--city", "erie"},
       "1|ERIE FD|151806250|Auto|off|6.25|KGH012 FIRE Erie\n"
       "2|ERIE PD|155460000|NFM|off|5.0|KEF789 POLICE ERIE\n"},
  };
  for (const Run& r : runs) {
    std::filesystem::remove(dir_.file("list.csv"));
    std::vector<std::string> args = {"find", "--format", "chirp", "--out", "list.csv"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Result res = run(args);
    ASSERT_EQ(res.code, 0) << res.err;
    std::string head = slurp(dir_.file("list.csv")).substr(0, 200);
    EXPECT_EQ(head.find("Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                        "DtcsPolarity,RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,"
                        "RPT1CALL,RPT2CALL,DVCODE\r\n"),
              0u);
    int status = 0;
    EXPECT_EQ(run_python(script, dir_.file("list.csv"), status), r.rows)
        << ::testing::PrintToString(r.args);
    EXPECT_EQ(status, 0);
  }
  // Nothing to list: no file rather than one CHIRP refuses.
  Result none = run({"find", "--format", "chirp", "--city", "NOWHERE", "--out", "none.csv"});
  EXPECT_EQ(none.code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("none.csv")));
}

// frequenc.dbf in folder with the six fields, one record per (FREQUENCY,
// LICENSEE) pair, every other field "X".
void write_pairs(const std::string& folder,
                 const std::vector<std::pair<double, std::string>>& pairs) {
  std::string path = folder + "/" + table::kFreqTableFile;
  std::filesystem::remove(path);
  DbfWriter w(platform::posix_file_system(), path, table::freq_layout());
  for (const auto& [mhz, licensee] : pairs) {
    std::string rec = w.blank_record();
    w.put_field(rec, 0, Value::number(mhz, 12, 4));
    w.put_field(rec, 1, Value(licensee));
    for (int f = 2; f < 6; ++f) w.put_field(rec, f, Value(std::string("X")));
    w.add(rec);
  }
  w.finish();
}

// A value holding a line break, a CR, a tab or ESC stays on its record's
// line: each byte as the program's screen shows it, its glyph in UTF-8, or
// under --ascii the screen's ASCII stand-in.
TEST_F(Find, ControlBytesInAValueStayOnTheRecordsLineAsTheScreenShowsThem) {
  write_pairs(dir_.path(), {{155.46, "TWO\nLINES\r\tX\x1B"}});
  Result r = run({"find"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find("    155.4600  TWO\u25D9LINES\u266A\u25CBX\u2190 "), std::string::npos)
      << r.out;
  r = run({"find", "--ascii"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("    155.4600  TWOoLINESdoX< "), std::string::npos) << r.out;
  EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](char c) {
    return c == '\n' || (c >= 0x20 && c < 0x7F);
  })) << r.out;
  EXPECT_EQ(run({"find", "--ascii", "--format", "csv"}).code, 2);
}

// Frequencies of 0 or below are no channel: left out of the CHIRP list and
// counted, and a list of none is not written.  Names lose a first
// character that would start a spreadsheet formula.
TEST_F(Find, TheChirpListLeavesOutFrequenciesOfZeroOrBelow) {
  write_pairs(dir_.path(),
              {{-155.1, "BELOW"}, {0, "ZERO"}, {155.46, "=HYPERLINK(\"X\")"}, {460.1, "@SUM"}});
  Result r = run({"find", "--format", "chirp", "--out", "list.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "list.csv: 2 channels (2 records)\n");
  EXPECT_NE(r.err.find("2 records of a frequency of 0 or below left out"), std::string::npos)
      << r.err;
  std::string list = slurp(dir_.file("list.csv"));
  EXPECT_NE(list.find("\r\n1,HYPERLIN,155.460000,off,"), std::string::npos) << list;
  EXPECT_NE(list.find("\r\n2,SUM,460.100000,off,"), std::string::npos) << list;
  EXPECT_EQ(list.find("-155"), std::string::npos) << list;
  if (std::system("/usr/bin/python3 -c 'import chirp.drivers.generic_csv' 2>/dev/null") == 0) {
    int status = 0;
    EXPECT_EQ(run_python(write("read_back.py", kReadBack), dir_.file("list.csv"), status),
              "1|HYPERLIN|155460000|NFM|off|5.0|X X X\n2|SUM|460100000|NFM|off|12.5|X X X\n");
    EXPECT_EQ(status, 0);
  }

  write_pairs(dir_.path(), {{-155.1, "BELOW"}, {0, "ZERO"}});
  r = run({"find", "--format", "chirp", "--out", "none.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("2 records of a frequency of 0 or below left out"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no channel to list: no CHIRP list written"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("none.csv")));
}

// A channel above what handhelds tune (a microwave link) stays in the list
// and is counted; each other licensee of a channel is named once, whatever
// its case, with "; " between names that hold commas.
TEST_F(Find, TheChirpListKeepsChannelsAbove1300MHzAndNamesEachLicenseeOnce) {
  write_pairs(dir_.path(), {{155.46, "HARRISBURG FIRE"},
                            {155.46, "Harrisburg Fire"},
                            {155.46, "SMITH, JOHN"},
                            {155.46, "harrisburg fire"},
                            {155.46, "Smith, John"},
                            {155.46, "JONES, MARY"},
                            {1300.0, "AT THE TOP"},
                            {1300.0125, "JUST ABOVE"},
                            {6175.0, "MICROWAVE LINK"}});
  Result r = run({"find", "--format", "chirp", "--out", "list.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "list.csv: 4 channels (9 records)\n");
  EXPECT_NE(r.err.find("find: 2 channels above 1,300 MHz, which few radios tune (microwave "
                       "links), kept\n"),
            std::string::npos)
      << r.err;
  std::string list = slurp(dir_.file("list.csv"));
  EXPECT_NE(list.find(",\"X X X; also SMITH, JOHN; JONES, MARY\","), std::string::npos) << list;
  EXPECT_NE(list.find("\r\n4,MICROWAV,6175.000000,off,"), std::string::npos) << list;
  if (std::system("/usr/bin/python3 -c 'import chirp.drivers.generic_csv' 2>/dev/null") == 0) {
    int status = 0;
    EXPECT_EQ(run_python(write("read_back.py", kReadBack), dir_.file("list.csv"), status),
              "1|HARRISBU|155460000|NFM|off|5.0|X X X; also SMITH, JOHN; JONES, MARY\n"
              "2|AT TOP|1300000000|FM|off|12.5|X X X\n"
              "3|JUST|1300012500|FM|off|12.5|X X X\n"
              "4|MICROWAV|6175000000|FM|off|12.5|X X X\n");
    EXPECT_EQ(status, 0);
  }
  // None above: no word of it.
  write_pairs(dir_.path(), {{1300.0, "AT THE TOP"}});
  r = run({"find", "--format", "chirp"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("1,300"), std::string::npos) << r.err;
}

TEST_F(Find, PlacesListsCountiesAndCitiesAndMarksTheUnreachable) {
  platform::FileSystem& fs = platform::posix_file_system();
  std::string path = dir_.file(table::kFreqTableFile);
  // CITY wider than the prompt: one city longer than its 12 characters,
  // one with an accented letter (CP437 0x82, é), and a blank one.
  std::vector<FieldDesc> layout = table::freq_layout();
  // Has to be widened before the writer is made from the layout; 16 leaves room for the 15
  // characters of NORTHUMBERLANDS.
  layout[4].length = 16;
  {
    DbfWriter w(fs, path, layout);
    auto add = [&](const std::string& city, const std::string& county, bool deleted) {
      std::string rec = w.blank_record();
      rec[0] = deleted ? '*' : ' ';
      // The same frequency everywhere, since the listing groups by county and city alone.
      w.put_field(rec, 0, Value::number(155.46, 12, 4));
      w.put_field(rec, 4, Value(city));
      w.put_field(rec, 5, Value(county));
      w.add(rec);
    };
    add("HARRISBURG", "DAUPHIN", false);
    add("NORTHUMBERLANDS", "NORTHUMBERLAND", false);  // 15 characters
    add("HARRISBURG", "DAUPHIN", true);               // listed by the program, counted
    add("CAF\x82", "DAUPHIN", false);
    add("", "DAUPHIN", false);
    add("SUNBURY", "NORTHUMBERLAND", false);
    w.finish();
  }
  Result r = run({"places"});
  ASSERT_EQ(r.code, 0) << r.err;
  // DAUPHIN's 4 are two HARRISBURG records, one of them deleted, plus the accented and the blank
  // city. Cities sort within their county with the blank one first, and the CP437 byte 0x82 comes
  // out as UTF-8.
  EXPECT_EQ(r.out,
            "COUNTY / CITY                   RECORDS\n"
            "DAUPHIN                               4\n"
            "  (blank)                             1  not reachable: no name\n"
            "  CAFé                                1  not reachable: a character the CITY? "
            "prompt cannot type\n"
            "  HARRISBURG                          2\n"
            "NORTHUMBERLAND                        2\n"
            "  NORTHUMBERLANDS                     1  not reachable: longer than the 12 "
            "characters of the CITY? prompt\n"
            "  SUNBURY                             1\n");
  EXPECT_NE(r.err.find("0 counties and 3 cities the prompts cannot reach"), std::string::npos)
      << r.err;
  // The pattern ignores case and applies to the county: SUNBURY is listed because it lies in
  // NORTHUMBERLAND, though its own name does not match.
  r = run({"places", "--county", "north*"});
  EXPECT_EQ(r.out.find("DAUPHIN"), std::string::npos);
  EXPECT_NE(r.out.find("  SUNBURY"), std::string::npos);
}

}  // namespace
}  // namespace kv::tools::test
