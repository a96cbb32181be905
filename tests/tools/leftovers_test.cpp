// korvante-table leaves no temporary file behind: one ended by a signal
// removes its own on the way out, and a later run removes those of tool
// processes that are gone (a SIGKILL, a crash), never those of one still
// running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

class Leftovers : public ToolTest {
 protected:
  // Starts korvante-table with args in the scratch folder, output to
  // /dev/null; answers its pid.
  pid_t start(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>(KV_TABLE_TOOL)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KV_TABLE_TOOL, argv.data());
      ::_exit(127);
    }
    return pid;
  }
  // Waits up to 60 s for name to appear in the folder.
  bool appears(const std::string& name) {
    for (int i = 0; i < 6000; ++i) {
      if (std::filesystem::exists(dir_.file(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

// A sample table large enough to be killed while it is written: each
// ending signal removes the temporary table, the process dies of that
// signal, and the old table is as it was.
TEST_F(Leftovers, ASignalThatEndsTheToolRemovesItsTemporaryTable) {
  write("frequenc.dbf", "the user's table");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = start({"sample", "--records", "20000000", "--force"});
    std::string temp = "frequenc.dbf.tmp" + std::to_string(pid);
    ASSERT_TRUE(appears(temp));
    ::kill(pid, sig);
    int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"frequenc.dbf"});
    EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), "the user's table");
  }
}

// What a SIGKILL leaves, the next run of any command making that table
// removes; files of a process still running stay.
TEST_F(Leftovers, TheNextRunRemovesWhatToolsThatAreGoneLeft) {
  pid_t pid = start({"sample", "--records", "20000000"});
  std::string killed = "frequenc.dbf.tmp" + std::to_string(pid);
  ASSERT_TRUE(appears(killed));
  ::kill(pid, SIGKILL);
  wait_for(pid);
  ASSERT_TRUE(std::filesystem::exists(dir_.file(killed)));
  // An index build of a dead tool, cut short, and files of this live process.
  std::string gone = std::to_string(pid);
  std::string live = std::to_string(::getpid());
  for (const std::string& n : {"city.ntx.tmp" + gone, "city.ntx.tmp" + gone + ".tmp-" + gone + "-0",
                               "frequenc.dbf.tmp" + gone + ".csv", "frequenc.dbf.tmp" + live,
                               "city.ntx.tmp" + live + "x", std::string("frequenc.dbf.tmpfile")})
    write(n, "left");
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  Result r = run({"import", "in.csv", "--index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(listing(dir_),
            (std::vector<std::string>{"city.ntx", "city.ntx.tmp" + live + "x", "county.ntx",
                                      "freq.ntx", "frequenc.dbf", "frequenc.dbf.tmp" + live,
                                      "frequenc.dbf.tmpfile", "in.csv"}));
}

}  // namespace
}  // namespace kv::tools::test
