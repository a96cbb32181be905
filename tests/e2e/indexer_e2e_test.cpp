// The real binary on a folder holding only the table: the working box before
// each of the three builds, the menu, item E, Enter, three fresh index files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_util.h"

namespace kv::test {
namespace {

long long mtime_ns(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(IndexerE2E, StartUpBuildsThreeIndexesAndItemERebuildsThem) {
  TempDir dir;
  make_sample_table(2000);
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  // The box reached the screen (the terminal is sent it once: redrawing the
  // same box before the second and third builds changes no cell).
  EXPECT_GE(count(s->output(), "WORKING!"), 1u);
  long long before[3];
  const char* names[] = {"city.ntx", "county.ntx", "freq.ntx"};
  for (int i = 0; i < 3; ++i) ASSERT_GT(before[i] = mtime_ns(dir.file(names[i])), 0) << names[i];
  s->clear_output();
  s->send("e");
  ASSERT_TRUE(s->wait_for("CONTINUE? [Y/N]")) << s->dump();
  s->send(keys::kEnter);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  EXPECT_EQ(count(s->output(), "WORKING!"), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_GT(mtime_ns(dir.file(names[i])), before[i]) << names[i];
  s->send("q");
  EXPECT_EQ(s->wait_exit(10000).code, 0);
}

}  // namespace
}  // namespace kv::test
