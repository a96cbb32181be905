// The host beyond its files: the clock a wrapper keeps, the print
// command's processes, and the case-blind name lookup over info and list.
#include "host/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "host/fault_file_system.h"
#include "host/files.h"
#include "support/fixture.h"

namespace kv::platform {
namespace {

using test::TempDir;

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Polls until the child ends (a few seconds at most); its end.
ChildEnd wait_end(Processes& p, int64_t pid) {
  ChildEnd end;
  for (int i = 0; i < 500; ++i) {
    bool ended = false;
    EXPECT_EQ(p.poll_child(pid, ended, end), 0);
    if (ended) return end;
    system_clock().sleep_ms(10);
  }
  ADD_FAILURE() << "child " << pid << " did not end";
  p.stop_child(pid, 0);
  return end;
}

// Running, not a zombie waiting for a reaper that may never come (PID 1 of
// a container need not reap).
bool running(Processes& p, int64_t pid) {
  if (!p.exists(pid)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field != "Z";
}

int64_t spawn(Processes& p, const std::string& command, std::unique_ptr<File>& input) {
  int64_t pid = -1;
  EXPECT_EQ(p.spawn_shell(command, pid, input), 0) << command;
  EXPECT_NE(input, nullptr);
  return pid;
}

TEST(Host, PartsAreItsOwnAndWrappersKeepTheirBases) {
  SetClock clock({2031, 7, 4, 0});
  Host host(posix_file_system(), clock, posix_processes());
  EXPECT_EQ(&host.clock(), &clock);
  EXPECT_EQ(&host.processes(), &posix_processes());
  // Faults are in the files only: the clock is the wrapped host's.
  FaultFileSystem faulty(host);
  EXPECT_EQ(faulty.clock().local_now().year, 2031);
  EXPECT_EQ(&posix_file_system().clock(), &system_clock());
  clock.set({1999, 12, 31, 0});
  EXPECT_EQ(faulty.clock().local_now().day, 31);
}

TEST(Processes, ACommandReadsItsInputAndTellsHowItEnded) {
  TempDir dir;
  Processes& p = posix_processes();
  std::unique_ptr<File> input;
  int64_t pid = spawn(p, "cat > got; exit 3", input);
  size_t put = 0;
  ASSERT_EQ(input->write_some("job\n", 4, put), 0);
  EXPECT_EQ(put, 4u);
  input.reset();  // end of file for the command
  ChildEnd end = wait_end(p, pid);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 3);
  std::ifstream in("got");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "job");
  // Reaped: the child is gone.
  bool ended = false;
  EXPECT_EQ(p.poll_child(pid, ended, end), ECHILD);

  pid = spawn(p, "kill -9 $$", input);
  end = wait_end(p, pid);
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.signal, 9);
}

TEST(Processes, StopEndsTheWholeGroupEvenWhenItIgnoresTheRequest) {
  TempDir dir;
  Processes& p = posix_processes();
  std::unique_ptr<File> input;
  // The shell ignores SIGTERM and its child writes its pid for us.
  int64_t pid = spawn(p, "trap '' TERM; sleep 30 & echo $! > pid; wait", input);
  for (int i = 0; i < 500 && std::ifstream("pid").peek() == EOF; ++i) system_clock().sleep_ms(10);
  int64_t grandchild = 0;
  std::ifstream("pid") >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(p.exists(grandchild));
  int64_t t0 = system_clock().monotonic_ms();
  p.stop_child(pid, 200);
  EXPECT_LT(system_clock().monotonic_ms() - t0, 5000);
  bool ended = false;
  ChildEnd end;
  EXPECT_EQ(p.poll_child(pid, ended, end), ECHILD);  // reaped by the stop
  // The sleep, in the same group, went too.
  for (int i = 0; i < 500 && running(p, grandchild); ++i) system_clock().sleep_ms(10);
  EXPECT_FALSE(running(p, grandchild));
  EXPECT_TRUE(p.exists(p.own_pid()));
}

TEST(Names, FoundWithoutRegardToCaseThroughTheFileSystem) {
  TempDir dir;
  touch("FREQUENC.DBF");
  ::mkdir("sub", 0755);
  touch("sub/City.Ntx");
  FileSystem& fs = posix_file_system();
  struct Case {
    const char* asked;
    const char* found;
    bool exists;
  } cases[] = {
      {"frequenc.dbf", "FREQUENC.DBF", true},
      {"FREQUENC.DBF", "FREQUENC.DBF", true},
      {"sub/city.ntx", "sub/City.Ntx", true},
      {"freq.ntx", "freq.ntx", false},  // absent: the name as asked
      {"nosuch/city.ntx", "nosuch/city.ntx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_name(fs, c.asked), c.found) << c.asked;
    EXPECT_EQ(file_exists(fs, c.asked), c.exists) << c.asked;
  }

  // A name removed through the fault file system is gone from the lookup,
  // though its bytes are kept aside for undoing the remove.
  FaultFileSystem faulty(fs);
  ASSERT_EQ(faulty.remove("FREQUENC.DBF"), 0);
  EXPECT_FALSE(file_exists(faulty, "frequenc.dbf"));
  EXPECT_TRUE(file_exists(faulty, "sub/CITY.NTX"));
  // After a crash nothing is found.
  faulty.crash_at(1, FaultFileSystem::Loss::Unsynced);
  EXPECT_NE(faulty.sync_folder("."), 0);
  EXPECT_FALSE(file_exists(faulty, "sub/CITY.NTX"));
  EXPECT_EQ(resolve_name(faulty, "sub/city.ntx"), "sub/city.ntx");
}

}  // namespace
}  // namespace kv::platform
