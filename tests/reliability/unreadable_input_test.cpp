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

#include "cli/table_tool.h"
#include "host/file_system.h"
#include "support/forwarding_files.h"
#include "table/table_error.h"
#include "table/table_test_util.h"
#include "tools/licence_fixture.h"
#include "tools/tool_test_util.h"

namespace kv {
namespace {

using table::test::ScratchDir;

// The operating system's files, but reads of the file named broken fail
// with EIO at any offset past 0.
class FailingReadFileSystem : public test::ForwardingFileSystem {
 public:
  explicit FailingReadFileSystem(std::string broken) : broken_(std::move(broken)) {}
  // Reads of the broken file that failed.
  int failed_reads() const { return reads_; }

 private:
  class Broken : public test::ForwardingFile {
   public:
    Broken(std::unique_ptr<platform::File> f, int& failed)
        : ForwardingFile(std::move(f)), failed_(failed) {}
    int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
      if (off > 0) {
        got = 0;
        ++failed_;
        return EIO;
      }
      return ForwardingFile::read_at(buf, n, off, got);
    }

   private:
    int& failed_;
  };

  std::unique_ptr<platform::File> wrap(const std::string& path,
                                       std::unique_ptr<platform::File> f) override {
    if (path == broken_) return std::make_unique<Broken>(std::move(f), reads_);
    return f;
  }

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
      code = tools::test::run_command(tools::run_licences, fs,
                                      {source, "--out", dir.file("frequenc.dbf"), "--index"});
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
