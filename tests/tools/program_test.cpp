// An imported table in the program's hands: the engine opening it and
// seeking in indexes built over it, KORVANTE itself listing a city from it
// in a terminal, and the progress bar the tool draws only on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/pty_session.h"
#include "table/work_area.h"
#include "tool_test_util.h"
#include "value/text.h"

namespace kv::tools::test {
namespace {

using table::WorkArea;

const std::string kAssignments =
    std::string(kHeader) +
    "155.7450,ALTOONA POLICE DEPT,POLICE,KQB123,Altoona,Blair\n"
    "154.3850,TYRONE FIRE,FIRE,KQB124,Tyrone,Blair\n"
    "453.1250,\"CAFÉ \"\"MOBILE\"\" RADIO\",BUSINESS,WPAB456,altoona,blair\n"
    "155.7450,PA STATE POLICE,POLICE,KA1234,Hollidaysburg,Blair\n"
    "151.8200,ALTOONA AREA SCH DIST,SCHOOL,KQB125,ALTOONA,BLAIR\n";

class Program : public ToolTest {};

// The records of one city as the program's listing walks them: seek the
// name blank-padded to the prompt's 12 characters, then skip while CITY
// equals it, trailing blanks aside (CITY is 13 wide here, for HOLLIDAYSBURG).
std::vector<std::pair<uint32_t, std::string>> city_listing(WorkArea& wa, const std::string& city) {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::string padded = city;
  padded.resize(12, ' ');
  if (!wa.seek(Value(padded))) return out;
  int c = wa.field_pos("CITY"), l = wa.field_pos("LICENSEE");
  for (; !wa.eof() && RTRIM(wa.get(c).str()) == city; wa.skip(1))
    out.emplace_back(wa.recno(), wa.get(l).str().substr(0, 24));
  return out;
}

TEST_F(Program, EngineSeeksACityInAnIndexBuiltOverAnImportedTable) {
  write("in.csv", kAssignments);
  Result r = run({"import", "in.csv", "--upper", "--width", "LICENSEE=24"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::pair<uint32_t, std::string>> want = {{1, "ALTOONA POLICE DEPT     "},
                                                              {3, "CAF\x90 \"MOBILE\" RADIO     "},
                                                              {5, "ALTOONA AREA SCH DIST   "}};
  {
    // As the program's single-index build makes city.ntx.
    auto wa = WorkArea::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"),
                             "frequenc", true, false);
    int c = wa->field_pos("CITY");
    wa->create_index(
        dir_.file("city.ntx"), "city", [&] { return wa->get(c); }, false);
    EXPECT_EQ(city_listing(*wa, "ALTOONA"), want);
    EXPECT_TRUE(city_listing(*wa, "ALTOONA V").empty());
  }
  // The tool's own build gives the same index.
  std::string built = slurp(dir_.file("city.ntx"));
  std::filesystem::remove(dir_.file("city.ntx"));
  ASSERT_EQ(
      run({"import", "in.csv", "--upper", "--width", "LICENSEE=24", "--force", "--index"}).code, 0);
  auto wa = WorkArea::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), "frequenc",
                           true, false);
  wa->set_index(dir_.file("city.ntx"));
  EXPECT_EQ(city_listing(*wa, "ALTOONA"), want);
  wa->set_index(dir_.file("freq.ntx"));
  ASSERT_TRUE(wa->seek(Value::number(155.745, 12, 4)));
  EXPECT_EQ(wa->recno(), 1u);
  wa->skip(1);
  EXPECT_EQ(wa->recno(), 4u);  // the same frequency, in record order
  // Apart from the version counter, the same bytes as the program's build.
  std::string tools = slurp(dir_.file("city.ntx"));
  ASSERT_EQ(tools.size(), built.size());
  EXPECT_EQ(tools.substr(4), built.substr(4));
}

TEST_F(Program, KorvanteListsACityFromAnImportedTable) {
  if (::access(KV_BINARY, X_OK) != 0) GTEST_SKIP() << "korvante is not built";
  write("in.csv", kAssignments);
  ASSERT_EQ(run({"import", "in.csv", "--upper"}).code, 0);
  std::filesystem::remove(dir_.file("in.csv"));
  kv::test::PtySession::Options opt;
  opt.cwd = dir_.path();
  opt.env.emplace_back("KORVANTE_PRINTER", dir_.path() + "/printer.out");
  kv::test::PtySession s({KV_BINARY}, opt);
  // The indexes are missing: the program builds them at start.
  ASSERT_TRUE(s.wait_for("KORVANTE SCANNER MAIN MENU", 20000)) << s.dump();
  s.send("a");
  ASSERT_TRUE(s.wait_for("CITY?")) << s.dump();
  s.send("altoona");
  s.send(kv::test::keys::kEnter);
  s.send(kv::test::keys::kEnter);
  ASSERT_TRUE(s.wait_for("ALTOONA AREA SCH DIST")) << s.dump();
  // Frequency in 12.4, then LICENSEE, SERVICE and CALLSIGN at the widths
  // the import gave them (21, 8, 7), then the county.
  EXPECT_EQ(s.row_trimmed(1), "    155.7450  ALTOONA POLICE DEPT    POLICE    KQB123   BLAIR")
      << s.dump();
  EXPECT_EQ(s.row_trimmed(2), "    453.1250  CAFÉ \"MOBILE\" RADIO    BUSINESS  WPAB456  BLAIR")
      << s.dump();
  EXPECT_EQ(s.row_trimmed(3), "    151.8200  ALTOONA AREA SCH DIST  SCHOOL    KQB125   BLAIR")
      << s.dump();
  EXPECT_FALSE(s.contains("TYRONE"));
  s.send(" ");
  ASSERT_TRUE(s.wait_for("KORVANTE SCANNER MAIN MENU")) << s.dump();
  s.send("q");
  kv::test::ExitStatus st = s.wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  // And the folder passes the check with the indexes the program made.
  Result r = run({"check"});
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(Program, ProgressShowsOnATerminalOnly) {
  std::string csv = kHeader;
  for (int i = 0; i < 20000; ++i)
    csv += "155.7450,ALTOONA POLICE DEPT,POLICE,KQB123,ALTOONA,BLAIR\n";
  write("in.csv", csv);
  Result r = run({"import", "in.csv", "--out", "a.dbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\r'), std::string::npos);

  kv::test::PtySession::Options opt;
  opt.cwd = dir_.path();
  kv::test::PtySession s({KV_TABLE_TOOL, "import", "in.csv", "--out", "b.dbf"}, opt);
  kv::test::ExitStatus st = s.wait_exit(20000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  const std::string& bytes = s.output();
  EXPECT_NE(bytes.find("checking ["), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("writing ["), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("20,000 rows"), std::string::npos) << bytes;
  // The bar is erased; the summary stands alone on the screen.
  EXPECT_TRUE(s.contains("b.dbf: 20,000 records")) << s.dump();
  EXPECT_FALSE(s.contains("checking")) << s.dump();
}

}  // namespace
}  // namespace kv::tools::test
