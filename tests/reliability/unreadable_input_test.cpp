// korvante-table licences over a licence file whose reading fails part way
// (a disk error, a network folder gone): the command runs in-process over a
// file system on which one file's reads past its start fail with EIO.  It
// must end with the read error naming that file, not take the failure for
// the file's end and write a table without the rest, and leave nothing
// behind.
#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "table/table_error.h"
#include "table/table_test_util.h"
#include "table_tool.h"
#include "tools/licence_fixture.h"

namespace kv {
namespace {

using table::test::ScratchDir;

// The operating system's files, but reads of the file named broken fail
// with EIO at any offset past 0.
class FailingReadFileSystem : public platform::FileSystem {
 public:
  explicit FailingReadFileSystem(std::string broken) : broken_(std::move(broken)) {}

  int open(const std::string& path, const platform::OpenOptions& o,
           std::unique_ptr<platform::File>& file) override {
    int err = base_.open(path, o, file);
    if (err == 0 && path == broken_) file = std::make_unique<Broken>(std::move(file), reads_);
    return err;
  }
  int info(const std::string& p, platform::FileInfo& out) override { return base_.info(p, out); }
  int rename(const std::string& f, const std::string& t) override { return base_.rename(f, t); }
  int rename_new(const std::string& f, const std::string& t) override {
    return base_.rename_new(f, t);
  }
  int remove(const std::string& p) override { return base_.remove(p); }
  int sync_folder(const std::string& f) override { return base_.sync_folder(f); }
  int list(const std::string& f, std::vector<std::string>& names) override {
    return base_.list(f, names);
  }
  // Reads of the broken file that failed.
  int failed_reads() const { return reads_; }

 private:
  class Broken : public platform::File {
   public:
    Broken(std::unique_ptr<platform::File> f, int& failed) : f_(std::move(f)), failed_(failed) {}
    int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
      if (off > 0) {
        got = 0;
        ++failed_;
        return EIO;
      }
      return f_->read_at(buf, n, off, got);
    }
    int write_at(const void* b, size_t n, uint64_t off) override { return f_->write_at(b, n, off); }
    int write_some(const void* b, size_t n, size_t& put) override {
      return f_->write_some(b, n, put);
    }
    int wait_writable(int ms, bool& ready) override { return f_->wait_writable(ms, ready); }
    int info(platform::FileInfo& out) override { return f_->info(out); }
    int truncate(uint64_t size) override { return f_->truncate(size); }
    int sync() override { return f_->sync(); }
    int lock(platform::Lock kind) override { return f_->lock(kind); }
    void unlock() override { f_->unlock(); }
    int set_direct(bool on) override { return f_->set_direct(on); }
    int set_mode(unsigned mode) override { return f_->set_mode(mode); }

   private:
    std::unique_ptr<platform::File> f_;
    int& failed_;
  };

  platform::FileSystem& base_ = platform::posix_file_system();
  std::string broken_;
  int reads_ = 0;
};

TEST(UnreadableInput, ALicenceFileThatFailsToReadEndsTheCommandAndNothingIsWritten) {
  ScratchDir dir;
  std::string source = dir.file("lm");
  tools::test::write_licence_files(source);
  for (const char* name : {"HD.dat", "FR.dat"}) {
    SCOPED_TRACE(name);
    std::string broken;
    for (const auto& e : std::filesystem::directory_iterator(source))
      if (strcasecmp(e.path().filename().c_str(), name) == 0) broken = e.path().string();
    ASSERT_FALSE(broken.empty());
    FailingReadFileSystem fs(broken);
    std::string error;
    int code = -1;
    try {
      code = tools::licences_table(fs, {source, "--out", dir.file("frequenc.dbf"), "--index"});
    } catch (const table::TableError& e) {
      error = e.what();
    }
    EXPECT_EQ(code, -1);
    EXPECT_GT(fs.failed_reads(), 0);
    EXPECT_EQ(error.rfind("Read error: " + broken + ": ", 0), 0u) << error;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"lm"});
  }
}

}  // namespace
}  // namespace kv
