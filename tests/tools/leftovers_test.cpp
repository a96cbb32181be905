// korvante-table leaves no temporary file behind: one ended by a signal
// removes its own on the way out, and a later run removes those whose makers
// are gone (a SIGKILL, a crash), told by the claim a maker holds on its
// temporary, never a file of the pattern still claimed, a symbolic link, a
// name with more after the pattern or one named as earlier versions named
// theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/temp_files.h"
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
  // Waits up to 60 s for a temporary of target to appear in the folder;
  // answers its name, or "" when none came (pid, which was to make it, is
  // then ended).
  std::string temp_appears(const std::string& target, pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
      for (const std::string& n : listing(dir_))
        if (n.rfind(target + ".kvtmp-", 0) == 0 && platform::is_temp_name(n)) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return "";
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
    ASSERT_NE(temp_appears("frequenc.dbf", pid), "");
    ::kill(pid, sig);
    int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"frequenc.dbf"});
    EXPECT_EQ(slurp(dir_.file("frequenc.dbf")), "the user's table");
  }
}

// What a SIGKILL leaves, the next run of any command making that table
// removes; a temporary its maker still claims stays (the maker may be in
// another PID namespace, where its number means nothing here), and so does
// every name that only looks like a temporary.
TEST_F(Leftovers, TheNextRunRemovesOnlyTemporariesWhoseMakersAreGone) {
  pid_t pid = start({"sample", "--records", "20000000"});
  std::string killed = temp_appears("frequenc.dbf", pid);
  ASSERT_NE(killed, "");
  ::kill(pid, SIGKILL);
  wait_for(pid);
  ASSERT_TRUE(std::filesystem::exists(dir_.file(killed)));
  // A temporary of this process, claimed as a maker claims it.
  std::string live_path;
  std::unique_ptr<platform::File> claim;
  ASSERT_EQ(platform::make_temp(platform::posix_file_system(), dir_.file("frequenc.dbf"), 0644,
                                live_path, claim),
            0);
  std::string live = live_path.substr(live_path.rfind('/') + 1);
  const std::string pattern = "frequenc.dbf.kvtmp-0123456789abcdef";
  write("city.ntx.kvtmp-00000000000000ff", "an index build cut short");
  write("mine.csv", "the user's own file");
  std::vector<std::string> kept = {"frequenc.dbf.tmp4000000-backup", "frequenc.dbf.tmp123456789",
                                   pattern + ".bak", "frequenc.dbf.kvtmp-0123456789ABCDEF",
                                   "frequenc.dbf.kvtmp-0123"};
  for (const std::string& n : kept) write(n, "left");
  std::filesystem::create_symlink("mine.csv", dir_.file(pattern));
  std::filesystem::create_symlink("nowhere", dir_.file("city.ntx.kvtmp-00000000000000aa"));
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  Result r = run({"import", "in.csv", "--index"});
  ASSERT_EQ(r.code, 0) << r.err;
  kept.insert(kept.end(), {"city.ntx", "county.ntx", "freq.ntx", "frequenc.dbf", "in.csv",
                           "mine.csv", pattern, "city.ntx.kvtmp-00000000000000aa", live});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listing(dir_), kept);
  EXPECT_EQ(slurp(dir_.file("mine.csv")), "the user's own file");
  // Once its maker lets go, the next run takes it too.
  claim.reset();
  ASSERT_EQ(run({"import", "in.csv", "--force"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(live_path));
}

}  // namespace
}  // namespace kv::tools::test
