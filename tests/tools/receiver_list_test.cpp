// find's lists for software receivers (gqrx, SDR++, SDR#) on a small table,
// each read back by a parse of its own, independent of the writer, that
// holds the file to what its program accepts: one entry per distinct
// frequency, the modes and bandwidths of the first mode word, names and
// tags that survive each program's splitting, and text escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "find/markup_text.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfWriter;

struct Rec {
  double mhz;
  const char *licensee, *service, *mode;  // CP437
};

// Eleven distinct frequencies above 0: 155.46 twice (the first record names
// it), "HBG PD" on two frequencies beside a licensee named "HBG PD 2", a
// name and a service with ";", "&", "<", a quote and a comma, CP437 letters
// (octal 245 is Ñ, 220 É), a blank MODE, AM, SSB, FM and NXDN, a licensee
// with no letter or digit to name it by; and one record of frequency 0.
const std::vector<Rec> kRecs = {
    {155.46, "HBG PD", "POLICE", "NFM"},
    {155.46, "DAUPHIN SO", "POLICE", "P25"},
    {4.995, "RED CROSS", "EMERG", "SSB"},
    {33.1, "COUNTY ROADS", "HIGHWAY", "FM"},
    {121.5, "CAPITAL AIRPORT", "AVIATION", "AM"},
    {155.505, "HBG PD", "POLICE", "P25/NFM"},
    {154.28, "PE\245A SCHOOL", "\220COLE", "NFM"},
    {158.775, "AT&T;<\"X\">", "A&B;<,'", "DMR"},
    {460.025, "HBG PD 2", "POLICE", "DMR"},
    {462.55, "LANCASTER TAXI", "BUSINESS", ""},
    {463.0, "SUSQUEHANNA TWP POLICE DEPT", "POLICE", "NXDN"},
    {151.1, "--- ***", "POLICE", "NFM"},
    {0, "ZERO", "POLICE", "NFM"},
};

void write_table(const std::string& folder) {
  std::string path = folder + "/" + table::kFreqTableFile;
  DbfWriter w(platform::posix_file_system(), path, table::freq_layout_with_extras());
  for (const Rec& r : kRecs) {
    std::string rec = w.blank_record();
    w.put_field(rec, 0, Value::number(r.mhz, 12, 4));
    w.put_field(rec, 1, Value(std::string(r.licensee)));
    w.put_field(rec, 2, Value(std::string(r.service)));
    w.put_field(rec, 3, Value(std::string("KAB123")));
    w.put_field(rec, 4, Value(std::string("HARRISBURG")));
    w.put_field(rec, 5, Value(std::string("DAUPHIN")));
    w.put_field(rec, 6, Value(std::string(r.mode)));
    w.add(rec);
  }
  w.finish();
}

// gqrx's rules: the tag block ends at the first empty line; a line starting
// with "#" is a comment; a bookmark line must split on ";" into exactly
// five fields (gqrx skips any other), blanks around each trimmed; the
// frequency and bandwidth are whole numbers; the modulation one of gqrx's
// own names; every tag of a bookmark (split on ",") declared in the block
// with a colour #rrggbb.  Prints hz|name|modulation|bandwidth|tags.
constexpr const char* kGqrx = R"py(import re, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
declared, i = {}, 0
while lines[i] != "":
    if not lines[i].startswith("#"):
        name, colour = [x.strip() for x in lines[i].split(";")]
        assert re.fullmatch("#[0-9a-f]{6}", colour), lines[i]
        declared[name] = colour
    i += 1
mods = {"demod off", "raw i/q", "am", "am-sync", "lsb", "usb", "cw-l", "cw-u", "narrow fm",
        "wfm (mono)", "wfm (stereo)", "wfm (oirt)"}
for line in lines[i + 1:]:
    if line == "" or line.startswith("#"):
        continue
    f = [x.strip() for x in line.split(";")]
    assert len(f) == 5, "not five fields: " + line
    hz, bw = int(f[0]), int(f[3])
    assert f[2].lower() in mods, f[2]
    tags = [t.strip() for t in f[4].split(",") if t.strip()]
    for t in tags:
        assert t in declared, "tag not declared: " + t
    print("%d|%s|%s|%d|%s" % (hz, f[1], f[2], bw, ",".join(tags)))
)py";

// SDR++'s rules: an object "bookmarks" of bookmarks whose names are unique
// (a repeated key is an error here, where json would keep the last), each
// with a number frequency and bandwidth and a mode index from 0 to 7.
// Prints name|hz|bandwidth|mode.
constexpr const char* kSdrpp = R"py(import json, sys
def unique(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), "a repeated name"
    return dict(pairs)
doc = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=unique)
for name, b in doc["bookmarks"].items():
    assert b["mode"] in range(8), b
    print("%s|%d|%d|%d" % (name, b["frequency"], b["bandwidth"], b["mode"]))
)py";

// SDR#'s: an ArrayOfMemoryEntry of MemoryEntry elements, each with the
// seven children in its order.  Prints name|group|hz|detector|bandwidth,
// having checked IsFavourite false and Shift 0.
constexpr const char* kSdrsharp = R"py(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "ArrayOfMemoryEntry", root.tag
order = ["IsFavourite", "Name", "GroupName", "Frequency", "DetectorType", "Shift",
         "FilterBandwidth"]
for e in root:
    assert e.tag == "MemoryEntry" and [c.tag for c in e] == order, [c.tag for c in e]
    v = {c.tag: c.text or "" for c in e}
    assert v["IsFavourite"] == "false" and v["Shift"] == "0", v
    assert v["DetectorType"] in {"NFM", "WFM", "AM", "DSB", "LSB", "USB", "CW", "RAW"}
    print("%s|%s|%d|%s|%d" % (v["Name"], v["GroupName"], int(v["Frequency"]),
                              v["DetectorType"], int(v["FilterBandwidth"])))
)py";

std::string run_reader(const std::string& command, int& status) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = p ? ::pclose(p) : -1;
  return out;
}

class ReceiverList : public ToolTest {
 protected:
  void SetUp() override { write_table(dir_.path()); }

  // find --format format --out list with args, read back by script.
  std::string read_back(const std::string& format, const char* script,
                        const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"find", "--format", format, "--out", "list"};
    all.insert(all.end(), args.begin(), args.end());
    Result r = run(all);
    EXPECT_EQ(r.code, 0) << r.err;
    // Eleven frequencies of twelve records above 0; the one at 0 told of.
    EXPECT_EQ(r.out, "list: 11 channels (12 records)\n");
    EXPECT_EQ(r.err, "korvante-table find: 1 record of a frequency of 0 or below left out\n");
    int status = 0;
    std::string rows = run_reader(
        "/usr/bin/python3 " + shell_quote(write("read.py", script)) + " " + dir_.file("list"),
        status);
    EXPECT_EQ(status, 0) << rows;
    std::filesystem::remove(dir_.file("list"));
    return rows;
  }
};

TEST_F(ReceiverList, GqrxBookmarksSplitIntoFiveFieldsWithEveryTagDeclared) {
  EXPECT_EQ(read_back("gqrx", kGqrx),
            "4995000|RED CROSS|USB|3000|EMERG,SSB\n"
            "33100000|COUNTY ROADS|Narrow FM|16000|HIGHWAY,FM\n"
            "121500000|CAPITAL AIRPORT|AM|10000|AVIATION,AM\n"
            "151100000|151.1|Narrow FM|12500|POLICE,NFM\n"
            "154280000|PENA SCHOOL|Narrow FM|12500|\u00C9COLE,NFM\n"
            "155460000|HBG PD|Narrow FM|12500|POLICE,NFM\n"
            "155505000|HBG PD|Narrow FM|12500|POLICE,P25,NFM\n"
            "158775000|AT&T X|Narrow FM|12500|A&B < ',DMR\n"
            "460025000|HBG PD 2|Narrow FM|12500|POLICE,DMR\n"
            "462550000|LANCASTER TAXI|Narrow FM|12500|BUSINESS\n"
            "463000000|SUSQUEHANNA TWP|Narrow FM|6250|POLICE,NXDN\n");
}

TEST_F(ReceiverList, SdrppNamesAreUniqueAndModesAreItsIndexes) {
  // The second "HBG PD" passes over "HBG PD 2", which a licensee has.
  EXPECT_EQ(read_back("sdrpp", kSdrpp),
            "RED CROSS|4995000|3000|4\n"
            "COUNTY ROADS|33100000|16000|0\n"
            "CAPITAL AIRPORT|121500000|10000|2\n"
            "151.1|151100000|12500|0\n"
            "PENA SCHOOL|154280000|12500|0\n"
            "HBG PD|155460000|12500|0\n"
            "HBG PD 3|155505000|12500|0\n"
            "AT&T X|158775000|12500|0\n"
            "HBG PD 2|460025000|12500|0\n"
            "LANCASTER TAXI|462550000|12500|0\n"
            "SUSQUEHANNA TWP|463000000|6250|0\n");
}

TEST_F(ReceiverList, SdrsharpMemoriesAreWellFormedXmlGroupedByService) {
  Result r = run({"find", "--format", "sdrsharp", "--out", "Frequencies.xml"});
  ASSERT_EQ(r.code, 0) << r.err;
  int status = 0;
  EXPECT_EQ(run_reader("xmllint --noout " + dir_.file("Frequencies.xml"), status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_back("sdrsharp", kSdrsharp),
            "RED CROSS|EMERG|4995000|USB|3000\n"
            "COUNTY ROADS|HIGHWAY|33100000|NFM|16000\n"
            "CAPITAL AIRPORT|AVIATION|121500000|AM|10000\n"
            "151.1|POLICE|151100000|NFM|12500\n"
            "PENA SCHOOL|\u00C9COLE|154280000|NFM|12500\n"
            "HBG PD|POLICE|155460000|NFM|12500\n"
            "HBG PD|POLICE|155505000|NFM|12500\n"
            "AT&T X|A&B;<,'|158775000|NFM|12500\n"
            "HBG PD 2|POLICE|460025000|NFM|12500\n"
            "LANCASTER TAXI|BUSINESS|462550000|NFM|12500\n"
            "SUSQUEHANNA TWP|POLICE|463000000|NFM|6250\n");
}

// --name-width sets the longest name (16 when not given); a list of no
// channel is not written, as a CHIRP list is not; --name-width goes only
// with the formats that name channels.
TEST_F(ReceiverList, NameWidthEmptyListsAndUsage) {
  std::istringstream rows(read_back("gqrx", kGqrx, {"--name-width", "8"}));
  size_t n = 0;
  for (std::string row; std::getline(rows, row); ++n) {
    std::string name = row.substr(row.find('|') + 1);
    name.resize(name.find('|'));
    EXPECT_LE(name.size(), 8u) << row;
    EXPECT_FALSE(name.empty()) << row;
  }
  EXPECT_EQ(n, 11u);
  for (const char* format : {"gqrx", "sdrpp", "sdrsharp"}) {
    Result r = run({"find", "--format", format, "--city", "NOWHERE", "--out", "none"});
    EXPECT_EQ(r.code, 1) << format;
    EXPECT_NE(r.err.find("no record matches: no "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("none"))) << format;
  }
  Result r = run({"find", "--format", "csv", "--name-width", "8"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--name-width goes with --format chirp, gqrx, sdrpp or sdrsharp"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(run({"find", "--format", "gqrx", "--analog"}).code, 2);
}

// The escapes of the JSON and XML files, on text their names and service
// words can hold.  A control byte never reaches them from a table (each is
// shown as its glyph), but a JSON string holds none unescaped.
TEST(MarkupText, JsonAndXmlEscapes) {
  struct Case {
    std::string text, json, xml;
  };
  for (const Case& c : std::vector<Case>{
           {"PLAIN", "\"PLAIN\"", "PLAIN"},
           {"A\"B\\C", "\"A\\\"B\\\\C\"", "A&quot;B\\C"},
           {"X&<>'", "\"X&<>'\"", "X&amp;&lt;&gt;&apos;"},
           {"\u00C9", "\"\u00C9\"", "\u00C9"},
       }) {
    std::string json, xml;
    find::append_json(json, c.text);
    find::append_xml(xml, c.text);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(xml, c.xml);
  }
  std::string json;
  find::append_json(json, std::string("T\tN\n\x01\x1f", 6));
  EXPECT_EQ(json, "\"T\\tN\\n\\u0001\\u001f\"");
}

}  // namespace
}  // namespace kv::tools::test
