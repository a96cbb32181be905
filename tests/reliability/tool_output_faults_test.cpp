// The fault loop of the table tool's --out files: export --out and find
// --out (each of its formats) run in-process over a FaultFileSystem
// replacing a file that is there, with every state-changing call of the
// run failed (EIO, ENOSPC) and crashed at (both kinds of loss) in turn.
// After each, the destination is the old file or the new one, whole; a
// failure is reported with exit code 1 and leaves nothing else behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "host/fault_file_system.h"
#include "tools/tool_test_util.h"

namespace kv::tools::test {
namespace {

using platform::FaultFileSystem;

struct Trial {
  enum Kind { Fail, Crash } kind;
  int err;
  FaultFileSystem::Loss loss;
  std::string describe(uint64_t k) const {
    std::string at = " at call " + std::to_string(k);
    if (kind == Fail) return (err == ENOSPC ? "ENOSPC" : "EIO") + at;
    return std::string(loss == FaultFileSystem::Loss::Unsynced ? "crash losing unsynced writes"
                                                               : "crash keeping part of them") +
           at;
  }
};

class ToolOutputFaults : public ToolTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"sample", "--records", "300", "--index"}).code, 0);
    dest_ = dir_.file("list.out");
  }

  // Puts the old destination back and removes whatever else a trial left.
  void restore() {
    for (const std::string& n : listing(dir_))
      if (!kept_.count(n)) std::filesystem::remove(dir_.file(n));
    spit(dest_, kOld);
  }

  // One run of args over a fresh fault file system armed for trial k (k 0:
  // none); calls gets the count of the run's calls.
  Result trial(const std::vector<std::string>& args, const Trial& t, uint64_t k,
               uint64_t* calls = nullptr) {
    restore();
    FaultFileSystem ffs(platform::posix_file_system());
    if (k > 0 && t.kind == Trial::Fail) ffs.fail_at(k, t.err);
    if (k > 0 && t.kind == Trial::Crash) ffs.crash_at(k, t.loss);
    Result r = in_process(ffs, args);
    if (calls) *calls = ffs.state_changes();
    if (t.kind == Trial::Crash) ffs.settle();
    return r;
  }

  // Every trial of args: the destination old or new, never torn.
  void loop(const std::vector<std::string>& args) {
    SCOPED_TRACE(args[0] + " " + args.back());
    uint64_t calls = 0;
    ASSERT_EQ(trial(args, {Trial::Fail, 0, {}}, 0, &calls).code, 0);
    const std::string made = slurp(dest_);
    ASSERT_NE(made, kOld);
    ASSERT_GT(calls, 0u);
    const std::vector<Trial> kinds = {{Trial::Fail, EIO, {}},
                                      {Trial::Fail, ENOSPC, {}},
                                      {Trial::Crash, 0, FaultFileSystem::Loss::Unsynced},
                                      {Trial::Crash, 0, FaultFileSystem::Loss::PartOfUnsynced}};
    std::map<std::string, int> seen;
    for (uint64_t k = 1; k <= calls; ++k)
      for (const Trial& t : kinds) {
        SCOPED_TRACE(t.describe(k));
        Result r = trial(args, t, k);
        std::string now = slurp(dest_);
        EXPECT_TRUE(now == kOld || now == made)
            << "a torn destination: " << now.size() << " bytes, not the old or the new file";
        ++seen[now == made ? "new" : "old"];
        if (t.kind == Trial::Crash) continue;
        // A failure after the rename (the folder's sync) leaves the new
        // file, reported as not made sure of.
        if (r.code == 0) {
          EXPECT_EQ(now, made) << "success reported without the new file";
        }
        if (r.code != 0) {
          EXPECT_NE(r.err.find("list.out"), std::string::npos) << r.err;
          EXPECT_EQ(r.err.find(".kvtmp"), std::string::npos) << "the temporary file named";
          std::vector<std::string> left = listing(dir_);
          EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept_)
              << "a failed run left a file behind";
        }
      }
    // Both ends were met: the loop reached the moment the file is replaced.
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["new"], 0);
  }

  const std::string kOld = "the list that was there\n";
  std::string dest_;
  const std::set<std::string> kept_ = {"city.ntx", "county.ntx", "freq.ntx", "frequenc.dbf",
                                       "list.out"};
};

TEST_F(ToolOutputFaults, ExportOutIsOldOrNew) {
  loop({"export", dir_.path(), "--deleted", "flag", "--force", "--out", dest_});
}

TEST_F(ToolOutputFaults, FindOutIsOldOrNewInEachFormat) {
  for (const FormatSpec& f : find_formats())
    loop({"find", dir_.path(), "--band", "150-470", "--format", std::string(f.name), "--force",
          "--out", dest_});
}

}  // namespace
}  // namespace kv::tools::test
