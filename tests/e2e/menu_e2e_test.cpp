// The real binary in a pseudo-terminal: start-up on a folder holding only
// the table, the menu and its bar, Quit, and the terminal put back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "e2e_util.h"

namespace kv::test {
namespace {

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

TEST(MenuE2E, StartBuildsIndexesMovesTheBarAndQuits) {
  TempDir dir;
  make_sample_table(500);
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"})
    EXPECT_TRUE(exists(dir.file(n))) << n;
  auto item = [&](int i) { return s->cell(11 + i, 29).pc_attr(); };
  EXPECT_EQ(item(0), 0x4F);  // bright white on red: the bar on item 1
  EXPECT_EQ(item(1), 0x1F);  // bright white on blue
  EXPECT_FALSE(s->cursor_visible());
  s->send(keys::kDown);
  ASSERT_TRUE(s->wait_for([&] { return item(1) == 0x4F && item(0) == 0x1F; })) << s->dump();
  s->send(keys::kEnd);
  ASSERT_TRUE(s->wait_for([&] { return item(5) == 0x4F; })) << s->dump();
  s->send("q");
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  std::string why;
  EXPECT_TRUE(s->terminal_restored(&why)) << why;
}

TEST(MenuE2E, TerminationSignalRestoresTheTerminal) {
  TempDir dir;
  make_sample_table(50);
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->kill(SIGTERM);
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 128 + SIGTERM);
  std::string why;
  EXPECT_TRUE(s->terminal_restored(&why)) << why;
}

TEST(MenuE2E, WithoutATerminalItSaysSoAndExitsWithCode2) {
  TempDir dir;
  std::string cmd = std::string(KV_BINARY) + " < /dev/null > out.txt 2> err.txt";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::string err = read_file("err.txt");
  EXPECT_NE(err.find("korvante:"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace kv::test
