// The registry against the commands' parsers: every option the registry
// lists (and so the usage, the completion and the manual page) is one its
// command reads, so an entry added without its reading fails here.
#include "cli/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fault_file_system.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

TEST(Registry, EveryOptionIsOneItsCommandReads) {
  // Every write fails, so that no option makes a command write anything in
  // the test's folder; the options are read before any of them.
  platform::FaultFileSystem nothing_written(platform::posix_file_system());
  nothing_written.crash_at(1, platform::FaultFileSystem::Loss::Unsynced);
  size_t options = 0;
  for (const CommandSpec& c : commands())
    for (const OptionSpec& o : c.options) {
      std::vector<std::string> args{std::string(c.name), std::string(o.name)};
      if (o.kind != ValueKind::Flag) args.emplace_back("1");
      Result r = in_process(nothing_written, args);
      EXPECT_EQ(r.err.find("unknown"), std::string::npos)
          << c.name << " " << o.name << ": " << r.err;
      ++options;
    }
  EXPECT_GT(options, 60u);
}

}  // namespace
}  // namespace kv::tools::test
