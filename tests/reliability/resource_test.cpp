// Resource faults through the real program: a full disk (a small tmpfs
// filled up with a filler file) during an append, a cell edit, a rebuild
// and a printed listing; a read-only folder; a table and an index that the
// user may not read or write (the program runs as the unprivileged uid 65534,
// since root is not held back by permissions); another copy of KORVANTE
// holding the table.  Each fault gives the standard alert with a reason a
// user understands, Retry succeeds once the cause is gone, and nothing that
// was in the table is lost or changed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "rel_util.h"

namespace kv::test::rel {
namespace {

using namespace kv::test::keys;

constexpr uid_t kNobody = 65534;

// The program where uid 65534 may run it: the build folder may lie in a
// folder only root may enter, so a copy goes to a fresh folder of /tmp.
std::string binary_for_nobody() {
  static std::string copy = [] {
    std::string dir = ProcessFolders::make("bin");
    ::chmod(dir.c_str(), 0755);
    std::string to = dir + "/korvante";
    std::filesystem::copy_file(korvante_binary(), to);
    ::chmod(to.c_str(), 0755);
    return to;
  }();
  return copy;
}

// Starts the program as uid/gid 65534 (or as root when as_nobody is false).
std::unique_ptr<PtySession> start_as(const std::string& cwd, const SanitizerLogs& logs,
                                     bool as_nobody) {
  std::string bin = as_nobody ? binary_for_nobody() : korvante_binary();
  return std::make_unique<PtySession>(
      [bin, as_nobody]() -> int {
        if (as_nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
          return 126;
        char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
        ::execv(bin.c_str(), argv);
        return 127;
      },
      korvante_options(cwd, logs));
}

void give_to_nobody(const std::string& path) {
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
}

// The folder, every file in it and the sanitizer log folder belong to 65534.
void hand_over(const std::string& dir) {
  give_to_nobody(dir);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    give_to_nobody(e.path().string());
}

// Waits for the alert and answers its text (the rows of the box).
std::string wait_alert(PtySession& s) {
  if (!s.wait_for([&] { return alert_shown(s); }, 30000)) return "";
  s.wait_quiet(50);
  std::string text;
  for (int r = 0; r < 25; ++r)
    if (s.row(r).find("│") != std::string::npos || s.row(r).find(" Quit ") != std::string::npos)
      text += s.row_trimmed(r) + "\n";
  std::printf("%s", text.c_str());
  return text;
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_into(dir_.path(), 300);
    logs_ = std::make_unique<SanitizerLogs>(dir_.path() + "/.san");
    // A first run builds the indexes.
    auto s = start(dir_.path(), *logs_);
    ASSERT_TRUE(wait_menu(*s)) << s->dump();
    s->send("q");
    ASSERT_EQ(s->wait_exit(20000).code, 0);
    before_ = raw_records(dir_.file("frequenc.dbf"));
  }
  void TearDown() override { EXPECT_EQ(logs_->reports(), ""); }

  // The records that were there are still there, byte for byte, apart from
  // the ones a test changed on purpose (by number, 0-based).
  void expect_kept(const std::vector<size_t>& changed = {}) {
    std::vector<std::string> now = raw_records(dir_.file("frequenc.dbf"));
    ASSERT_GE(now.size(), before_.size());
    for (size_t i = 0; i < before_.size(); ++i)
      if (std::find(changed.begin(), changed.end(), i) == changed.end()) {
        EXPECT_EQ(now[i], before_[i]) << "record " << i + 1;
      }
    EXPECT_EQ(table_problem(dir_.file("frequenc.dbf")), "");
  }

  void quit(PtySession& s) {
    ASSERT_TRUE(wait_menu(s)) << s.dump();
    s.send("q");
    ExitStatus st = s.wait_exit(20000);
    EXPECT_TRUE(st.exited && st.code == 0) << s.dump();
  }

  TempDir dir_;
  std::unique_ptr<SanitizerLogs> logs_;
  std::vector<std::string> before_;
};

// A small file system holding a copy of the folder, filled up by a filler file.
class FullDisk {
 public:
  explicit FullDisk(const std::string& from) {
    char tmpl[] = "/tmp/kvrel-full-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=8m") == 0;
    if (!mounted_) {
      why_ = std::strerror(errno);
      return;
    }
    for (const auto& e : std::filesystem::directory_iterator(from))
      if (e.is_regular_file())
        std::filesystem::copy_file(e.path(), dir_ + "/" + e.path().filename().string());
    std::filesystem::create_directories(dir_ + "/.san");
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    ::rmdir(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& dir() const { return dir_; }
  void fill() {
    int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void free_space() { std::filesystem::remove(dir_ + "/filler"); }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

// Running as another user needs root (and so does the tmpfs).
#define NEED_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as uid 65534"

#define NEED_MOUNT(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (disk).why()

TEST_F(ResourceTest, FullDiskDuringAppendAlertsAndRetryAppends) {
  FullDisk disk(dir_.path());
  NEED_MOUNT(disk);
  SanitizerLogs logs(disk.dir() + "/.san");
  auto s = start(disk.dir(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record ")) << s->dump();
  disk.fill();
  // Appends fill the table's last page until one needs a new page.
  std::string alert;
  int appended = 0;
  for (int i = 0; i < 100 && alert.empty(); ++i) {
    s->send(std::string(i == 0 ? kCtrlPgDn : "") + std::string(kDown) + std::string(kHome) +
            std::string(kRight) + "FULL" + std::to_string(i) + "\r");
    std::string count = "/" + std::to_string(before_.size() + static_cast<size_t>(appended) + 1);
    ASSERT_TRUE(s->wait_for([&] { return alert_shown(*s) || s->contains(count); }, 20000))
        << s->dump();
    if (alert_shown(*s))
      alert = wait_alert(*s);
    else
      ++appended;
  }
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("No space left on device"), std::string::npos) << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  EXPECT_NE(alert.find("frequenc.dbf"), std::string::npos) << alert;
  disk.free_space();
  s->send("r");
  ASSERT_TRUE(s->wait_for([&] { return !alert_shown(*s); })) << s->dump();
  s->wait_quiet(60);
  s->send_lone_esc();
  quit(*s);
  std::vector<std::string> now = raw_records(disk.dir() + "/frequenc.dbf");
  EXPECT_EQ(table_problem(disk.dir() + "/frequenc.dbf"), "");
  ASSERT_EQ(now.size(), before_.size() + static_cast<size_t>(appended) + 1);
  for (size_t i = 0; i < before_.size(); ++i) EXPECT_EQ(now[i], before_[i]) << i;
  EXPECT_NE(now.back().find("FULL" + std::to_string(appended)), std::string::npos) << now.back();
  EXPECT_EQ(logs.reports(), "");
}

TEST_F(ResourceTest, FullDiskDuringCellEditStillStoresIt) {
  // A cell edit rewrites the record in place: a full disk does not stop it.
  FullDisk disk(dir_.path());
  NEED_MOUNT(disk);
  SanitizerLogs logs(disk.dir() + "/.san");
  auto s = start(disk.dir(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record ")) << s->dump();
  s->wait_quiet(40);
  disk.fill();
  s->send(std::string(kRight) + "EDITED ON A FULL DISK\r");
  ASSERT_TRUE(s->wait_for("EDITED ON A FULL DISK", 20000)) << s->dump();
  s->wait_quiet(60);
  EXPECT_FALSE(alert_shown(*s)) << s->dump();
  std::vector<std::string> now = raw_records(disk.dir() + "/frequenc.dbf");
  ASSERT_EQ(now.size(), before_.size());
  EXPECT_NE(now[0].find("EDITED ON A FULL DISK"), std::string::npos);
  for (size_t i = 1; i < before_.size(); ++i) EXPECT_EQ(now[i], before_[i]) << i;
  s->send_lone_esc();
  quit(*s);
  EXPECT_EQ(logs.reports(), "");
}

TEST_F(ResourceTest, FullDiskDuringRebuildAlertsKeepsTheOldIndexAndRetryBuilds) {
  FullDisk disk(dir_.path());
  NEED_MOUNT(disk);
  std::string old_city = read_all(disk.dir() + "/city.ntx");
  SanitizerLogs logs(disk.dir() + "/.san");
  auto s = start(disk.dir(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  disk.fill();
  s->send("e");
  ASSERT_TRUE(s->wait_for("CONTINUE?")) << s->dump();
  s->send("\r");
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("No space left on device"), std::string::npos) << alert;
  EXPECT_NE(alert.find("city.ntx"), std::string::npos) << alert;
  // The index the user knows, not the temporary file it is written in.
  EXPECT_EQ(alert.find(".tmp-"), std::string::npos) << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  // While the alert waits the old index is whole and unchanged.
  EXPECT_EQ(read_all(disk.dir() + "/city.ntx"), old_city);
  disk.free_space();
  s->send("r");
  quit(*s);
  for (const char* ix : {"city.ntx", "county.ntx", "freq.ntx"})
    EXPECT_EQ(index_problem(disk.dir() + "/" + ix, static_cast<uint32_t>(before_.size())), "")
        << ix;
  EXPECT_EQ(raw_records(disk.dir() + "/frequenc.dbf"), before_);
  auto [text, code] = run_check(disk.dir());
  EXPECT_EQ(code, 0) << text;
  for (const auto& e : std::filesystem::directory_iterator(disk.dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_EQ(logs.reports(), "");
}

TEST_F(ResourceTest, FullDiskDuringPrintAlertsAndRetryPrintsTheRestOnce) {
  // The reference: the same listing printed on a disk with room.
  auto ref = start(dir_.path(), *logs_);
  ASSERT_TRUE(wait_menu(*ref)) << ref->dump();
  ref->send("b");
  ASSERT_TRUE(ref->wait_for("COUNTY?")) << ref->dump();
  ref->send("ALLEGHENY\ry\r");
  quit(*ref);
  std::string want = read_all(dir_.file("printer.out"));
  ASSERT_FALSE(want.empty());
  std::filesystem::remove(dir_.file("printer.out"));

  FullDisk disk(dir_.path());
  NEED_MOUNT(disk);
  SanitizerLogs logs(disk.dir() + "/.san");
  auto s = start(disk.dir(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  disk.fill();
  s->send("b");
  ASSERT_TRUE(s->wait_for("COUNTY?")) << s->dump();
  s->send("ALLEGHENY\ry\r");
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("No space left on device"), std::string::npos) << alert;
  EXPECT_NE(alert.find("printer.out"), std::string::npos) << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  disk.free_space();
  s->send("r");
  quit(*s);
  EXPECT_EQ(read_all(disk.dir() + "/printer.out"), want);
  EXPECT_EQ(raw_records(disk.dir() + "/frequenc.dbf"), before_);
  EXPECT_EQ(logs.reports(), "");
}

TEST_F(ResourceTest, ReadOnlyFolderRebuildAlertsAndRetryBuildsOnceWritable) {
  NEED_ROOT();
  hand_over(dir_.path());
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  auto s = start_as(dir_.path(), *logs_, true);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("e");
  ASSERT_TRUE(s->wait_for("CONTINUE?")) << s->dump();
  s->send("\r");
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("Permission denied"), std::string::npos) << alert;
  EXPECT_NE(alert.find("city.ntx"), std::string::npos) << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  s->send("r");
  quit(*s);
  auto [text, code] = run_check(dir_.path());
  EXPECT_EQ(code, 0) << text;
  expect_kept();
}

TEST_F(ResourceTest, UnreadableTableAlertsAndRetryOpensItOnceReadable) {
  NEED_ROOT();
  hand_over(dir_.path());
  ASSERT_EQ(::chmod(dir_.file("frequenc.dbf").c_str(), 0000), 0);
  auto s = start_as(dir_.path(), *logs_, true);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("Permission denied"), std::string::npos) << alert;
  EXPECT_NE(alert.find("frequenc.dbf"), std::string::npos) << alert;
  ASSERT_EQ(::chmod(dir_.file("frequenc.dbf").c_str(), 0644), 0);
  s->send("r");
  ASSERT_TRUE(s->wait_for("Record 1/300")) << s->dump();
  s->send_lone_esc();
  quit(*s);
  expect_kept();
}

TEST_F(ResourceTest, UnwritableTableAlertsOnTheEditAndRetryStoresItOnceWritable) {
  NEED_ROOT();
  hand_over(dir_.path());
  ASSERT_EQ(::chmod(dir_.file("frequenc.dbf").c_str(), 0444), 0);
  auto s = start_as(dir_.path(), *logs_, true);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/300")) << s->dump();
  s->wait_quiet(40);
  s->send(std::string(kRight) + "MAY NOT WRITE\r");
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("frequenc.dbf"), std::string::npos) << alert;
  EXPECT_TRUE(alert.find("Permission denied") != std::string::npos ||
              alert.find("read-only") != std::string::npos)
      << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  EXPECT_EQ(raw_records(dir_.file("frequenc.dbf")), before_);
  ASSERT_EQ(::chmod(dir_.file("frequenc.dbf").c_str(), 0644), 0);
  s->send("r");
  ASSERT_TRUE(s->wait_for([&] { return !alert_shown(*s); })) << s->dump();
  s->wait_quiet(60);
  s->send_lone_esc();
  quit(*s);
  std::vector<std::string> now = raw_records(dir_.file("frequenc.dbf"));
  ASSERT_EQ(now.size(), before_.size());
  EXPECT_NE(now[0].find("MAY NOT WRITE"), std::string::npos) << now[0];
  expect_kept({0});
}

TEST_F(ResourceTest, UnreadableIndexAlertsAndRetryListsOnceReadable) {
  NEED_ROOT();
  hand_over(dir_.path());
  ASSERT_EQ(::chmod(dir_.file("county.ntx").c_str(), 0000), 0);
  auto s = start_as(dir_.path(), *logs_, true);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("b");  // the listing opens the table and its index before it asks
  std::string alert = wait_alert(*s);
  ASSERT_NE(alert, "") << s->dump();
  EXPECT_NE(alert.find("Permission denied"), std::string::npos) << alert;
  EXPECT_NE(alert.find("county.ntx"), std::string::npos) << alert;
  ASSERT_EQ(::chmod(dir_.file("county.ntx").c_str(), 0644), 0);
  s->send("r");
  ASSERT_TRUE(s->wait_for("COUNTY?")) << s->dump();
  s->send("ALLEGHENY\rn\r");
  ASSERT_TRUE(s->wait_for("PRESS ANY KEY")) << s->dump();
  EXPECT_NE(s->row_trimmed(1), "") << s->dump();
  s->send_lone_esc();
  quit(*s);
  expect_kept();
}

TEST_F(ResourceTest, AnotherCopyHoldingTheTableAlertsAndRetryWorksOnceItLetsGo) {
  auto first = start(dir_.path(), *logs_);
  ASSERT_TRUE(wait_menu(*first)) << first->dump();
  first->send("c");
  ASSERT_TRUE(first->wait_for("Record 1/300")) << first->dump();
  auto second = start(dir_.path(), *logs_);
  ASSERT_TRUE(wait_menu(*second)) << second->dump();
  second->send("b");
  std::string alert = wait_alert(*second);
  ASSERT_NE(alert, "") << second->dump();
  EXPECT_NE(alert.find("in use by another program"), std::string::npos) << alert;
  EXPECT_NE(alert.find("frequenc.dbf"), std::string::npos) << alert;
  EXPECT_NE(alert.find("Retry"), std::string::npos) << alert;
  // Retry while the first still holds it: the alert again.
  second->send("r");
  second->wait_quiet(100);
  EXPECT_TRUE(alert_shown(*second)) << second->dump();
  first->send_lone_esc();
  quit(*first);
  second->send("r");
  ASSERT_TRUE(second->wait_for("COUNTY?")) << second->dump();
  second->send("ALLEGHENY\rn\r");
  ASSERT_TRUE(second->wait_for("PRESS ANY KEY")) << second->dump();
  EXPECT_NE(second->row_trimmed(1), "") << second->dump();
  second->send_lone_esc();
  quit(*second);
  expect_kept();
}

}  // namespace
}  // namespace kv::test::rel
