// The real binary in a pseudo-terminal on a table the licences command made
// from the licence files: a city listed in frequency order, who-is-on
// lookups through the 11.4 FREQUENCY field the command writes (the 6.25 kHz
// channel 151.80625 found as the prompt types it, 151.8062), and the modes
// in the browser.
#include <gtest/gtest.h>

#include "e2e_util.h"
#include "tools/licence_fixture.h"

namespace kv::test {
namespace {

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// A listed line at the command's widths: FREQUENCY 11.4, LICENSEE 24,
// SERVICE 8, CALLSIGN 8, then the last place.
std::string line(const std::string& freq, const std::string& licensee, const std::string& service,
                 const std::string& call, const std::string& last) {
  return std::string(11 - freq.size(), ' ') + freq + "  " + pad(licensee, 24) + "  " +
         pad(service, 8) + "  " + pad(call, 8) + "  " + last;
}

TEST(LicencesE2E, CityOfAnImportedStateListsInFrequencyOrder) {
  TempDir dir;
  tools::test::write_licence_files(dir.file("lm"));
  std::string cmd = std::string(KV_TABLE_TOOL) + " licences lm --state PA --index > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  s->send("a");
  ASSERT_TRUE(s->wait_for("ALL FREQUENCY DATA FOR ONE CITY")) << s->dump();
  s->send("altoona");
  s->send(keys::kEnter);
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for("PRESS ANY KEY")) << s->dump();
  EXPECT_EQ(s->row_trimmed(1), line("151.8062", "JOHN SMITH", "BUSINESS", "WPAB456", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(2),
            line("155.7450", "ALTOONA POLICE DEPT", "PUB SAFE", "KQB123", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(3), line("453.1250", "JOHN SMITH", "BUSINESS", "WPAB456", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(4),
            line("460.2500", "ALTOONA POLICE DEPT", "PUB SAFE", "KQB123", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(5), line("461.1000", "TYRONE FUEL", "BUSINESS", "WTERM", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(6), line("461.3000", "TYRONE FUEL", "BUSINESS", "WTERM", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(7), "");
  s->send(" ");
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  // Who is on 155.745: the frequency index over N 11.4 finds both.
  s->send("d");
  ASSERT_TRUE(s->wait_for("FREQUENCY?")) << s->dump();
  s->send("155.745");
  s->send(keys::kEnter);
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for("PRESS ANY KEY")) << s->dump();
  EXPECT_EQ(s->row_trimmed(1),
            pad("ALTOONA POLICE DEPT", 24) + "  PUB SAFE  KQB123    " + "ALTOONA       BLAIR");
  EXPECT_EQ(s->row_trimmed(2),
            pad("ALTOONA AREA SCHOOL DIST", 24) + "  PS TRUNK  KQB777    " + "HOLLIDAYSBUR  BLAIR");
  s->send(" ");
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  // The 6.25 kHz channel, typed as the listener knows it.
  s->send("d");
  ASSERT_TRUE(s->wait_for("FREQUENCY?")) << s->dump();
  s->send("151.80625");  // the prompt takes four decimals: 151.8062
  s->send(keys::kEnter);
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for("PRESS ANY KEY")) << s->dump();
  EXPECT_EQ(s->row_trimmed(1),
            pad("JOHN SMITH", 24) + "  BUSINESS  WPAB456   " + "ALTOONA       BLAIR");
  EXPECT_EQ(s->row_trimmed(2), "");
  s->send(" ");
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  // The browser shows the fields after the six: the source fields in the
  // last columns, and three pans left of them MODE beside the frequency's record.
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/13")) << s->dump();
  s->send(keys::kCtrlEnd);
  ASSERT_TRUE(s->wait_for("DATA_CHECK")) << s->dump();
  EXPECT_NE(s->row(10).find("1001        1        460.25000000 12/14/25"), std::string::npos)
      << s->dump();
  for (int i = 0; i < 3; ++i) s->send(keys::kCtrlLeft);  // a column a pan
  ASSERT_TRUE(s->wait_for("MODE")) << s->dump();
  EXPECT_NE(s->row(10).find("NFM/P25"), std::string::npos) << s->dump();
  EXPECT_NE(s->row(10).find("-78.40000"), std::string::npos) << s->dump();
  s->send_lone_esc();
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("q");
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
}

}  // namespace
}  // namespace kv::test
