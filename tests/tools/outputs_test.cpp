// Where --out names something other than a plain file: a FIFO, a character
// device or a socket is written to as a stream and stays what it was; a
// symbolic link is followed, the file it names replaced in its own folder
// and the link kept (for a table, its index files beside the link); a link
// that names nothing is refused, and so is a stream as the place of a
// table.  And the one failure after every file is in place, of the last
// folder sync, says so.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

#include "cli/table_tool.h"
#include "host/fault_file_system.h"
#include "table/table_error.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

namespace fs = std::filesystem;

class Outputs : public ToolTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"sample", "--records", "40", "--index"}).code, 0);
    csv_ = run({"export"}).out;
    ASSERT_FALSE(csv_.empty());
  }
  bool is(const std::string& name, fs::file_type type) {
    return fs::symlink_status(dir_.file(name)).type() == type;
  }
  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.file(folder)))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string csv_;
};

// Reads a FIFO on a thread of its own while a command writes it.  The
// thread is let go (by a writer of its own, at once closed) when the
// command never opened it.
class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[65536];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        got_.append(buf, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
    });
  }
  std::string finish() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    thread_.join();
    return got_;
  }

 private:
  std::string path_, got_;
  std::thread thread_;
};

TEST_F(Outputs, AFifoIsWrittenAsAStreamWithOrWithoutForce) {
  ASSERT_EQ(::mkfifo(dir_.file("out.fifo").c_str(), 0644), 0);
  std::vector<std::string> before = listing(dir_);
  std::string found = run({"find", "--city", "ALTOONA", "--format", "csv"}).out;
  struct Case {
    std::vector<std::string> args;
    const std::string& expect;
  } cases[] = {
      {{"export", "--out", "out.fifo"}, csv_},
      {{"export", "--out", "out.fifo", "--force"}, csv_},
      {{"find", "--city", "ALTOONA", "--format", "csv", "--out", "out.fifo"}, found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    FifoReader reader(dir_.file("out.fifo"));
    Result r = run(c.args);
    std::string got = reader.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(got, c.expect);
    EXPECT_TRUE(is("out.fifo", fs::file_type::fifo));
    EXPECT_EQ(listing(dir_), before);
  }
}

// As root the test makes its own device nodes, so that a tool that
// replaced them would not take the machine's.
TEST_F(Outputs, ADeviceIsWrittenNotReplacedAndAFullOneIsAnError) {
  std::string null = "/dev/null", full = "/dev/full";
  if (::geteuid() == 0) {
    null = dir_.file("null");
    full = dir_.file("full");
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  }
  Result r = run({"export", "--out", null, "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(null)));
  for (bool force : {false, true}) {
    std::vector<std::string> args{"export", "--out", full};
    if (force) args.push_back("--force");
    r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Write error: " + full + ": No space left on device"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("records"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(full)));
  }
}

TEST_F(Outputs, ALinkIsFollowedAndKeptAndADanglingOneRefused) {
  fs::create_directory(dir_.file("other"));
  spit(dir_.file("other/real.csv"), "old");
  fs::create_symlink("other/real.csv", dir_.file("out.csv"));
  Result r = run({"export", "--out", "out.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir_.file("other/real.csv")), "old");
  r = run({"export", "--out", "out.csv", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(is("out.csv", fs::file_type::symlink));
  EXPECT_EQ(fs::read_symlink(dir_.file("out.csv")), "other/real.csv");
  EXPECT_EQ(slurp(dir_.file("other/real.csv")), csv_);
  EXPECT_EQ(names_in("other"), std::vector<std::string>{"real.csv"});

  fs::create_symlink("nowhere.csv", dir_.file("gone.csv"));
  std::vector<std::string> before = listing(dir_);
  r = run({"export", "--out", "gone.csv", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("gone.csv: a symbolic link to a file that does not exist"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(is("gone.csv", fs::file_type::symlink));
  EXPECT_EQ(listing(dir_), before);
}

TEST_F(Outputs, ATableIsNeverAStream) {
  ASSERT_EQ(::mkfifo(dir_.file("t.fifo").c_str(), 0644), 0);
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  std::vector<std::string> before = listing(dir_);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sample", "--out", "t.fifo", "--force"},
           {"import", "in.csv", "--out", "t.fifo", "--force"},
       }) {
    SCOPED_TRACE(args[0]);
    Result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("t.fifo: a FIFO, device or socket: a table is written whole beside its "
                         "name"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(is("t.fifo", fs::file_type::fifo));
    EXPECT_EQ(listing(dir_), before);
  }
}

// The table is replaced where the link points; its index files are made
// beside the link, where the program opens them.
TEST_F(Outputs, ATableThroughALinkIsReplacedWhereItIsWithItsIndexesBesideTheLink) {
  fs::create_directory(dir_.file("data"));
  fs::create_directory(dir_.file("work"));
  ASSERT_EQ(run({"sample", "--records", "10", "--out", "data/radio.dbf"}).code, 0);
  fs::create_symlink("../data/radio.dbf", dir_.file("work/frequenc.dbf"));
  Result r = run({"sample", "--records", "25", "--out", "work/frequenc.dbf", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(is("work/frequenc.dbf", fs::file_type::symlink));
  EXPECT_EQ(records_of(dir_.file("data/radio.dbf")).size(), 25u);
  EXPECT_EQ(names_in("work"),
            (std::vector<std::string>{"city.ntx", "county.ntx", "freq.ntx", "frequenc.dbf"}));
  EXPECT_EQ(names_in("data"), std::vector<std::string>{"radio.dbf"});
  EXPECT_EQ(run({"check", "work"}).code, 0);
}

// Every file is in place when only the last folder sync fails: the message
// says so, and the folder holds the new table with its index files.
TEST_F(Outputs, OnlyTheLastFolderSyncFailedSaysTheFilesAreInPlace) {
  platform::FaultFileSystem faults(platform::posix_file_system());
  std::vector<std::string> args{"--records", "30", "--force", "--out", dir_.file("frequenc.dbf")};
  ASSERT_EQ(run_command(run_sample, faults, args), 0);
  uint64_t calls = faults.state_changes();
  faults.reset_count();
  faults.fail_at(calls, EIO);
  args[1] = "31";
  try {
    run_command(run_sample, faults, args);
    ADD_FAILURE() << "the failed sync was not reported";
  } catch (const table::TableError& e) {
    EXPECT_NE(std::string(e.what()).find("the new table and its index files are in place, but "
                                         "the folder could not be synced"),
              std::string::npos)
        << e.what();
  }
  faults.clear();
  EXPECT_EQ(records_of(dir_.file("frequenc.dbf")).size(), 31u);
  EXPECT_EQ(run({"check"}).code, 0);
}

}  // namespace
}  // namespace kv::tools::test
