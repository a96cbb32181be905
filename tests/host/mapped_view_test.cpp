// Read-only mappings of files: what they show, and a page that another
// handle cut off the file.
#include "host/mapped_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/fault_file_system.h"
#include "host/file_system.h"
#include "support/fixture.h"

namespace kv::platform {
namespace {

std::unique_ptr<File> open_rw(FileSystem& fs, const std::string& path, Access a) {
  OpenOptions o;
  o.access = a;
  std::unique_ptr<File> f;
  EXPECT_EQ(fs.open(path, o, f), 0);
  return f;
}

char byte_at(const MappedView& v, size_t off) {
  return *static_cast<const volatile char*>(v.data() + off);
}

TEST(MappedView, ShowsWritesAndReadsZerosPastACut) {
  test::TempDir dir;
  std::string path = dir.file("t.dbf");
  FileSystem& fs = posix_file_system();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto f = open_rw(fs, path, Access::CreateNew);
  std::string text(3 * page, 'a');
  ASSERT_EQ(f->write_at(text.data(), text.size(), 0), 0);
  auto view = f->map(text.size());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), text.size());
  EXPECT_EQ(std::string(view->data(), view->size()), text);

  auto other = open_rw(fs, path, Access::ReadWrite);
  ASSERT_EQ(other->write_at("XYZ", 3, page + 5), 0);
  EXPECT_EQ(std::string(view->data() + page + 5, 3), "XYZ");
  EXPECT_FALSE(view->cut());

  // Cut inside the second page: the rest of that page reads as zeros (no
  // fault); the third page lies wholly past the end and faults, which the
  // host absorbs.
  ASSERT_EQ(other->truncate(page + 100), 0);
  EXPECT_EQ(byte_at(*view, page + 99), 'a');
  EXPECT_EQ(byte_at(*view, page + 200), '\0');
  EXPECT_FALSE(view->cut());
  EXPECT_EQ(byte_at(*view, 2 * page + 10), '\0');
  EXPECT_TRUE(view->cut());
  EXPECT_EQ(byte_at(*view, 2 * page + 11), '\0');
  EXPECT_EQ(byte_at(*view, 10), 'a');

  // The slot is free again for the next mapping, which starts uncut.
  view.reset();
  auto again = f->map(page + 100);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->cut());
  EXPECT_EQ(byte_at(*again, page + 5), 'X');

  // The fault-injecting file system maps nothing it wraps (a file open
  // for writing): its reads all pass through read_at.
  FaultFileSystem faults(fs);
  auto faulty = open_rw(faults, path, Access::ReadWrite);
  EXPECT_EQ(faulty->map(page), nullptr);
}

// A bus error that is not in a view still ends the program as before.
// A mapping holds the open file until it is unmapped, and a view may be
// unmapped after its file closed: the locks the file took go at its close
// all the same, so the next open of the table is not found in use.
TEST(MappedView, AFileClosedWhileItsViewLivesHoldsNoLock) {
  test::TempDir dir;
  std::string path = dir.file("t.dbf");
  FileSystem& fs = posix_file_system();
  auto f = open_rw(fs, path, Access::CreateNew);
  ASSERT_EQ(f->write_at("locked", 6, 0), 0);
  ASSERT_EQ(f->lock(Lock::Exclusive), 0);
  ASSERT_EQ(f->claim(Lock::Exclusive), 0);
  std::unique_ptr<MappedView> view = f->map(6);
  ASSERT_NE(view, nullptr);
  f.reset();
  auto g = open_rw(fs, path, Access::ReadWrite);
  EXPECT_EQ(g->lock(Lock::Exclusive), 0);
  EXPECT_EQ(g->claim(Lock::Exclusive), 0);
  EXPECT_EQ(byte_at(*view, 0), 'l');
}

TEST(MappedViewDeathTest, OtherBusErrorsAreNotAbsorbed) {
  test::TempDir dir;
  std::string path = dir.file("t.bin");
  FileSystem& fs = posix_file_system();
  auto f = open_rw(fs, path, Access::CreateNew);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string text(2 * page, 'b');
  ASSERT_EQ(f->write_at(text.data(), text.size(), 0), 0);
  auto view = f->map(text.size());  // installs the handler
  ASSERT_NE(view, nullptr);
  EXPECT_DEATH(raise(SIGBUS), "");
  EXPECT_DEATH(
      {
        // A mapping of the test's own, not the host's.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* p = ::mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, fd, 0);
        if (fd < 0 || p == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::abort();
        (void)*(static_cast<const volatile char*>(p) + page + 1);
        _exit(0);  // reached only if the fault was swallowed
      },
      "");
}

}  // namespace
}  // namespace kv::platform
