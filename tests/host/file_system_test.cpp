// The file interface: the operating system's files and the fault-injecting
// wrapper the reliability tests run the engine over.
#include "host/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "host/fault_file_system.h"
#include "support/fixture.h"

namespace kv::platform {
namespace {

using test::TempDir;

// Sets the access mode alone, so the other options keep their defaults; a test that wants more,
// such as direct I/O, changes the returned value.
OpenOptions opts(Access a) {
  OpenOptions o;
  o.access = a;
  return o;
}

// A failed open is recorded without stopping the test, so the caller goes on with whatever pointer
// came back and must not rely on it after a failure.
std::unique_ptr<File> open_ok(FileSystem& fs, const std::string& path, Access a) {
  std::unique_ptr<File> f;
  EXPECT_EQ(fs.open(path, opts(a), f), 0) << path;
  return f;
}

// Reads through the operating system's files even when a test runs on the fault wrapper. It
// therefore still works after a simulated crash and uses up none of the calls that fail_at() and
// crash_at() count. A failed open gives "<absent>", which keeps a missing file distinct from an
// empty one, "".
std::string contents(const std::string& path) {
  std::unique_ptr<File> f;
  if (posix_file_system().open(path, opts(Access::Read), f) != 0) return "<absent>";
  FileInfo fi;
  f->info(fi);
  std::string s(fi.size, '\0');
  size_t got = 0;
  f->read_at(s.data(), s.size(), 0, got);
  // A read may stop short of the size just asked for, so the string is cut to the bytes that
  // arrived.
  s.resize(got);
  return s;
}

// The name must not exist yet, since CreateNew refuses one that does. Over the fault wrapper this
// makes three state changes (create, write, sync). The contents are synced but the folder is not,
// so the new name can still be lost in a simulated crash. An ASSERT failing here returns from this
// helper, not from the calling test.
void put(FileSystem& fs, const std::string& path, const std::string& text) {
  auto f = open_ok(fs, path, Access::CreateNew);
  ASSERT_EQ(f->write_at(text.data(), text.size(), 0), 0);
  ASSERT_EQ(f->sync(), 0);
}

bool listed(FileSystem& fs, const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  EXPECT_EQ(fs.list(folder, names), 0);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A handle and its name tell one identity, the system's own device and
// inode numbers, so that a writer can tell whether the name still shows the
// file it has open; another file moved under the name tells another.
TEST(PosixFileSystem, AHandleAndItsNameTellOneIdentity) {
  TempDir dir;
  FileSystem& fs = posix_file_system();
  std::string a = dir.file("a"), b = dir.file("b");
  put(fs, a, "one");
  put(fs, b, "three");
  // The handle stays open across the rename below, so its recorded identity can be compared with
  // that of the file that takes over the name.
  auto f = open_ok(fs, a, Access::ReadWrite);
  FileInfo open, named;
  ASSERT_EQ(f->info(open), 0);
  ASSERT_EQ(fs.info(a, named), 0);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(open.device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(open.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(named.device, open.device);
  EXPECT_EQ(named.inode, open.inode);
  EXPECT_EQ(named.size, 3u);
  // st_mode also holds the file type; the mask leaves the permission bits, which are all that
  // FileInfo's mode is expected to carry.
  EXPECT_EQ(named.mode, st.st_mode & 07777);
  EXPECT_TRUE(named.regular);
  ASSERT_EQ(fs.rename(b, a), 0);
  ASSERT_EQ(fs.info(a, named), 0);
  EXPECT_NE(named.inode, open.inode);
  // The name now shows the file that held "three", hence 5 bytes where "one" gave 3.
  EXPECT_EQ(named.size, 5u);
  FileInfo folder;
  ASSERT_EQ(fs.info(dir.path(), folder), 0);
  EXPECT_TRUE(folder.folder);
  EXPECT_FALSE(folder.regular);
}

// One file is carried through the whole interface, so each step builds on the contents the step
// before left: "hello world" becomes "hello World", is cut to "hello", grows to "hello!!" and is
// then moved between the two names.
TEST(PosixFileSystem, FilesAndNames) {
  TempDir dir;
  FileSystem& fs = posix_file_system();
  std::string a = dir.file("a.dbf"), b = dir.file("b.dbf");
  std::unique_ptr<File> f;
  EXPECT_EQ(fs.open(a, opts(Access::Read), f), ENOENT);
  EXPECT_EQ(f, nullptr);
  f = open_ok(fs, a, Access::CreateNew);
  ASSERT_EQ(f->write_at("hello world", 11, 0), 0);
  // Offset 6 is the "w" of "world"; the write replaces that byte in place and leaves the length at
  // 11.
  ASSERT_EQ(f->write_at("W", 1, 6), 0);
  char buf[32];
  size_t got = 0;
  ASSERT_EQ(f->read_at(buf, sizeof buf, 0, got), 0);  // the end stops a read short
  EXPECT_EQ(std::string(buf, got), "hello World");
  ASSERT_EQ(f->truncate(5), 0);
  FileInfo fi;
  ASSERT_EQ(f->info(fi), 0);
  EXPECT_TRUE(fi.regular);
  EXPECT_EQ(fi.size, 5u);
  EXPECT_EQ(f->sync(), 0);
  std::unique_ptr<File> again;
  EXPECT_EQ(fs.open(a, opts(Access::CreateNew), again), EEXIST);

  // Locks: a second open file conflicts with an exclusive one until it goes.
  auto g = open_ok(fs, a, Access::Read);
  ASSERT_EQ(f->lock(Lock::Exclusive), 0);
  // Both handles belong to this process, so the lock has to be held per open file; a lock held per
  // process would not conflict here.
  EXPECT_EQ(g->lock(Lock::Shared), EWOULDBLOCK);
  f->unlock();
  EXPECT_EQ(g->lock(Lock::Shared), 0);
  EXPECT_EQ(f->lock(Lock::Exclusive), EWOULDBLOCK);
  // Closing the handle gives up its shared lock, with no unlock() call needed.
  g.reset();
  EXPECT_EQ(f->lock(Lock::Exclusive), 0);
  f.reset();

  // Append writes at the end whatever the handle did before.
  auto ap = open_ok(fs, a, Access::Append);
  size_t put_n = 0;
  ASSERT_EQ(ap->write_some("!!", 2, put_n), 0);
  EXPECT_EQ(put_n, 2u);
  ap.reset();
  EXPECT_EQ(contents(a), "hello!!");

  put(fs, b, "old");
  f = open_ok(fs, b, Access::ReadWrite);
  ASSERT_EQ(f->set_mode(0600), 0);
  ASSERT_EQ(fs.info(b, fi), 0);
  EXPECT_EQ(fi.mode, 0600u);
  f.reset();
  EXPECT_EQ(fs.rename_new(a, b), EEXIST);  // refuses, and changes nothing
  EXPECT_EQ(contents(a), "hello!!");
  EXPECT_EQ(contents(b), "old");
  ASSERT_EQ(fs.rename(a, b), 0);  // replaces b whole
  EXPECT_EQ(contents(b), "hello!!");
  EXPECT_EQ(fs.info(a, fi), ENOENT);
  EXPECT_EQ(fs.sync_folder(dir.path()), 0);
  EXPECT_TRUE(listed(fs, dir.path(), "b.dbf"));
  EXPECT_FALSE(listed(fs, dir.path(), "a.dbf"));
  // The earlier rename left the name a free, so the variant that refuses to replace now goes
  // through.
  ASSERT_EQ(fs.rename_new(b, a), 0);
  EXPECT_EQ(contents(a), "hello!!");
  EXPECT_EQ(fs.remove(a), 0);
  EXPECT_EQ(fs.remove(a), ENOENT);
  std::vector<std::string> names;
  EXPECT_EQ(fs.list(dir.file("none"), names), ENOENT);
}

TEST(PosixFileSystem, DirectWritesFallBackWhereRefused) {
  TempDir dir;
  OpenOptions o = opts(Access::CreateNew);
  o.direct = true;
  std::unique_ptr<File> f;
  ASSERT_EQ(posix_file_system().open(dir.file("x.ntx"), o, f), 0);
  // An unaligned write is refused under direct I/O (EINVAL); the caller then
  // goes on through the page cache.
  int err = f->write_at("abc", 3, 0);
  // Some file systems accept the unaligned write, so both outcomes are allowed; the same handle
  // must be able to leave direct mode, and the bytes must arrive either way.
  if (err == EINVAL) {
    ASSERT_EQ(f->set_direct(false), 0);
    err = f->write_at("abc", 3, 0);
  }
  EXPECT_EQ(err, 0);
  f.reset();
  EXPECT_EQ(contents(dir.file("x.ntx")), "abc");
}

TEST(PosixFileSystem, DescriptorsAreNotInherited) {
  TempDir dir;
  // The handle must stay open while the command runs, or its absence from the child's list would
  // prove nothing.
  auto f = open_ok(posix_file_system(), dir.file("t"), Access::CreateNew);
  // A program started now does not have the file open.
  std::string out = dir.file("fds");
  std::string cmd = "ls -l /proc/self/fd > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string fds = contents(out);
  EXPECT_NE(fds.find(out), std::string::npos) << fds;  // its own output is listed
  EXPECT_EQ(fds.find(dir.file("t")), std::string::npos) << fds;
}

// The numbers beside the calls are the expected count. Reads, info, listing and unlocking add
// nothing, while taking a lock does.
TEST(FaultFileSystem, CountsOnlyCallsThatChangeState) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  std::string a = dir.file("a"), b = dir.file("b");
  auto f = open_ok(fs, a, Access::CreateNew);  // 1
  f->write_at("abcd", 4, 0);                   // 2
  char buf[4];
  size_t got;
  f->read_at(buf, 4, 0, got);
  FileInfo fi;
  f->info(fi);
  fs.info(a, fi);
  std::vector<std::string> names;
  fs.list(dir.path(), names);
  f->truncate(2);            // 3
  f->sync();                 // 4
  f->lock(Lock::Exclusive);  // 5
  f->unlock();
  // Opening an existing file for reading is not counted, but opening it for writing on the next
  // line is.
  auto r = open_ok(fs, a, Access::Read);
  auto w = open_ok(fs, a, Access::ReadWrite);  // 6
  fs.rename(a, b);                             // 7
  fs.sync_folder(dir.path());                  // 8
  fs.remove(b);                                // 9
  EXPECT_EQ(fs.state_changes(), 9u);
  fs.reset_count();
  EXPECT_EQ(fs.state_changes(), 0u);
}

TEST(FaultFileSystem, FailAtFailsThatCallAloneHavingDoneNothing) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  std::string a = dir.file("a");
  auto f = open_ok(fs, a, Access::CreateNew);
  for (int err : {ENOSPC, EIO}) {
    // The count starts at this call: the first write passes, the second fails, and the third
    // passes because the fault is spent after one use.
    fs.fail_at(2, err);
    EXPECT_EQ(f->write_at("xy", 2, 0), 0);
    EXPECT_EQ(f->write_at("zz", 2, 2), err);
    EXPECT_EQ(contents(a), "xy");
    EXPECT_EQ(f->write_at("zz", 2, 2), 0);  // Retry goes through
    EXPECT_EQ(contents(a), "xyzz");
    // Empties the file so that the next round's check for "xy" does not see bytes left by this
    // one.
    ASSERT_EQ(f->truncate(0), 0);
  }
  fs.fail_at(1, ENOSPC);
  EXPECT_EQ(fs.rename(a, dir.file("b")), ENOSPC);
  // The file was emptied by the loop, so "" rather than "<absent>" shows that the failed rename
  // left the old name in place.
  EXPECT_EQ(contents(a), "");
  std::unique_ptr<File> g;
  fs.fail_at(1, EIO);
  EXPECT_EQ(fs.open(dir.file("c"), opts(Access::CreateNew), g), EIO);
  EXPECT_EQ(contents(dir.file("c")), "<absent>");
  EXPECT_FALSE(fs.crashed());
}

// A sync failed dropping its writes leaves the file as at its last sync, and
// the next sync succeeds without them; the file system says which calls
// were syncs.
TEST(FaultFileSystem, FailedSyncThatDropsWritesLeavesTheLastSyncedFile) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  std::string a = dir.file("a");
  put(posix_file_system(), a, "0123456789");
  auto f = open_ok(fs, a, Access::ReadWrite);
  ASSERT_EQ(f->write_at("AB", 2, 0), 0);
  ASSERT_EQ(f->sync(), 0);
  ASSERT_EQ(f->write_at("cd", 2, 4), 0);
  ASSERT_EQ(f->write_at("tail", 4, 10), 0);
  fs.fail_at(1, EIO, FaultFileSystem::FailedSync::DropsWrites);
  EXPECT_EQ(f->sync(), EIO);
  // Both writes since the last sync are gone: "cd" at offset 4 and the "tail" that had grown the
  // file to 14 bytes.
  EXPECT_EQ(contents(a), "AB23456789");
  EXPECT_EQ(f->sync(), 0);
  EXPECT_EQ(contents(a), "AB23456789");
  EXPECT_FALSE(fs.crashed());
  // Kept by default: the writes stay for the next sync.
  ASSERT_EQ(f->write_at("cd", 2, 4), 0);
  fs.fail_at(1, EIO);
  EXPECT_EQ(f->sync(), EIO);
  EXPECT_EQ(contents(a), "AB23cd6789");
  std::vector<bool> syncs;
  for (uint64_t k = 1; k <= fs.state_changes(); ++k) syncs.push_back(fs.was_sync(k));
  // Calls are numbered from 1, beginning with the open. Syncs are calls 3, 6, 7 and 9; the failed
  // ones, 6 and 9, count too, and setting a fault does not restart the numbering.
  EXPECT_EQ(syncs, (std::vector<bool>{false, false, true, false, false, true, true, false, true}));
}

// After a crash every call fails; settle() leaves what was synced.
TEST(FaultFileSystem, CrashKeepsOnlyWhatWasSynced) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  std::string a = dir.file("a");
  put(posix_file_system(), a, "0123456789");
  auto f = open_ok(fs, a, Access::ReadWrite);
  ASSERT_EQ(f->write_at("AB", 2, 0), 0);
  ASSERT_EQ(f->sync(), 0);
  ASSERT_EQ(f->write_at("cd", 2, 4), 0);
  ASSERT_EQ(f->write_at("tail", 4, 10), 0);  // grows the file
  ASSERT_EQ(f->truncate(3), 0);              // and cuts it
  // The write of "e" is the first call and the sync the second, so the crash strikes the sync
  // itself and nothing since the earlier sync is made durable.
  fs.crash_at(2, FaultFileSystem::Loss::Unsynced);
  ASSERT_EQ(f->write_at("e", 1, 0), 0);
  EXPECT_EQ(f->sync(), EIO);
  EXPECT_TRUE(fs.crashed());
  EXPECT_EQ(f->write_at("f", 1, 0), EIO);
  char c;
  size_t got;
  EXPECT_EQ(f->read_at(&c, 1, 0, got), EIO);
  std::unique_ptr<File> g;
  EXPECT_EQ(fs.open(a, opts(Access::Read), g), EIO);
  f.reset();
  fs.settle();
  // The overwrite, the growth, the cut to 3 bytes and the "e" are all undone, back to the synced
  // 10 bytes.
  EXPECT_EQ(contents(a), "AB23456789");
  fs.clear();
  EXPECT_FALSE(fs.crashed());
  f = open_ok(fs, a, Access::ReadWrite);
  EXPECT_EQ(f->write_at("x", 1, 0), 0);
}

// The half is taken from each file's own unsynced writes, in order and rounded down. File a has
// four, so "a" and "b" stay; file b has three ("A", "B", "XYZ"), so "A" alone stays and the file
// does not grow.
TEST(FaultFileSystem, PartialLossKeepsTheEarlierHalfOfEachFile) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  std::string a = dir.file("a"), b = dir.file("b");
  put(posix_file_system(), a, "....");
  put(posix_file_system(), b, "....");
  auto fa = open_ok(fs, a, Access::ReadWrite);
  auto fb = open_ok(fs, b, Access::ReadWrite);
  const std::string lower = "abcd", upper = "AB";
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(fa->write_at(&lower[static_cast<size_t>(i)], 1, i), 0);
    if (i < 2) {
      ASSERT_EQ(fb->write_at(&upper[static_cast<size_t>(i)], 1, i), 0);
    }
  }
  ASSERT_EQ(fb->write_at("XYZ", 3, 4), 0);
  fs.crash_at(1, FaultFileSystem::Loss::PartOfUnsynced);
  EXPECT_EQ(fa->sync(), EIO);
  fa.reset();
  fb.reset();
  fs.settle();
  EXPECT_EQ(contents(a), "ab..");
  EXPECT_EQ(contents(b), "A...");
}

// Syncing a file saves its contents but not its name. Creations, renames and removes stay open to
// undoing until their folder is synced, and the wrapper must then bring back what they replaced.
TEST(FaultFileSystem, NamesNotFollowedByAFolderSyncAreUndone) {
  TempDir dir;
  FaultFileSystem fs(posix_file_system());
  FileSystem& os = posix_file_system();
  std::string target = dir.file("city.ntx"), tmp = dir.file("city.ntx.tmp"),
              gone = dir.file("gone"), made = dir.file("made");
  put(os, target, "old index");
  put(os, gone, "removed");
  auto old = open_ok(fs, target, Access::Read);  // a reader of the old one keeps it
  put(fs, tmp, "new index");
  ASSERT_EQ(fs.rename(tmp, target), 0);
  ASSERT_EQ(fs.remove(gone), 0);
  EXPECT_EQ(contents(target), "new index");
  EXPECT_EQ(contents(gone), "<absent>");
  EXPECT_FALSE(listed(fs, dir.path(), "gone"));
  std::vector<std::string> seen;
  ASSERT_EQ(fs.list(dir.path(), seen), 0);
  EXPECT_EQ(seen.size(), 1u);  // the kept copies are not shown
  // The crash strikes the folder sync itself, so the names changed before it are not yet durable.
  fs.crash_at(1, FaultFileSystem::Loss::Unsynced);
  EXPECT_EQ(fs.sync_folder(dir.path()), EIO);
  old.reset();
  fs.settle();
  EXPECT_EQ(contents(target), "old index");
  EXPECT_EQ(contents(gone), "removed");
  // The contents of this file were synced, but its creation was never followed by a folder sync,
  // so the name goes.
  EXPECT_EQ(contents(tmp), "<absent>");
  std::vector<std::string> names;
  // The operating system is asked directly because the wrapper hides its kept copies; two names
  // mean that just the restored target and "gone" remain.
  ASSERT_EQ(os.list(dir.path(), names), 0);
  EXPECT_EQ(names.size(), 2u);
  fs.clear();

  // Synced names stand, and nothing kept for undoing them is left behind.
  put(fs, tmp, "new index");
  ASSERT_EQ(fs.rename(tmp, target), 0);
  ASSERT_EQ(fs.remove(gone), 0);
  ASSERT_EQ(fs.sync_folder(dir.path()), 0);
  put(fs, tmp, "export");
  // This rename comes after the folder sync, so unlike the new index it is undone by the crash
  // below.
  ASSERT_EQ(fs.rename_new(tmp, made), 0);
  EXPECT_EQ(contents(made), "export");
  auto f = open_ok(fs, dir.file("other"), Access::CreateNew);
  fs.crash_at(1, FaultFileSystem::Loss::Unsynced);
  EXPECT_NE(f->sync(), 0);
  f.reset();
  fs.settle();
  EXPECT_EQ(contents(target), "new index");
  EXPECT_EQ(contents(made), "<absent>");
  ASSERT_EQ(os.list(dir.path(), names), 0);
  // The names "made", "other" and the temporary one were all created after the last folder sync,
  // so none survives, and no kept copy remains beside the index.
  EXPECT_EQ(names, std::vector<std::string>{"city.ntx"});
}

}  // namespace
}  // namespace kv::platform
