// The real binary in a pseudo-terminal on a table the licences command made
// from the licence files: a city listed in frequency order, and a who-is-on
// lookup through the 11.4 FREQUENCY field the command writes.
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
  EXPECT_EQ(s->row_trimmed(1), line("151.8200", "JOHN SMITH", "BUSINESS", "WPAB456", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(2),
            line("155.7450", "ALTOONA POLICE DEPT", "PUB SAFE", "KQB123", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(3), line("453.1250", "JOHN SMITH", "BUSINESS", "WPAB456", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(4),
            line("460.2500", "ALTOONA POLICE DEPT", "PUB SAFE", "KQB123", "BLAIR"));
  EXPECT_EQ(s->row_trimmed(5), "");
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
  s->send("q");
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
}

}  // namespace
}  // namespace kv::test
