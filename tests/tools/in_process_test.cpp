// The commands run in this process, handed a host and a console as the
// entry point hands them the machine's: find, export, places, check,
// sample and import say and write exactly what the binary does, and a console that cannot take
// standard output makes the command fail as a full disk or closed pipe does.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "shared/console.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

class InProcess : public ToolTest {
 protected:
  void SetUp() override {
    Result r = run({"sample", "--records", "400", "--index"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  platform::FileSystem& host() { return platform::posix_file_system(); }
};

// Each command line, with absolute paths so that both runs name the same
// files: the binary's and the in-process run's code, output, messages and
// the file made are the same.
TEST_F(InProcess, CommandsSayWhatTheBinarySays) {
  std::string d = dir_.path(), out = dir_.file("out.csv");
  const std::vector<std::vector<std::string>> cases = {
      {"find", d, "--band", "150-160"},
      {"find", d, "--county", "ALLEGHENY", "--format", "csv", "--order", "city"},
      {"find", d, "--band", "150-160", "--format", "chirp", "--out", out, "--force"},
      {"find", d, "--licensee", "NO SUCH NAME"},
      {"find", d, "--format", "none"},
      {"export", d, "--deleted", "flag"},
      {"export", d, "--out", out, "--force", "--lf"},
      {"places", d, "--county", "A*"},
      {"places", d + "/missing.dbf"},
      {"check", d},
      {"check", d + "/frequenc.dbf"},
      {"help", "find"},
      {"sample", "--records", "50", "--force", "--out", d + "/s.dbf"},
      {"import", write("in.csv", std::string(kHeader) + "151.1,ME,PW,KA1,é,X\n"), "--force",
       "--out", d + "/i.dbf"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE(line);
    Result binary = run(args);
    std::string made = slurp(out);
    Result here = in_process(host(), args);
    EXPECT_EQ(here.code, binary.code);
    EXPECT_EQ(here.out, binary.out);
    EXPECT_EQ(here.err, binary.err);
    EXPECT_EQ(slurp(out), made);
  }
  // The cases reached what they were meant to.
  EXPECT_NE(in_process(host(), cases[0]).out, "");
  EXPECT_EQ(in_process(host(), cases[9]).code, 0);
}

// Standard output that cannot be written (a full disk behind it): the rows
// are not reported as written, and the error names standard output.
TEST_F(InProcess, AFailedStandardOutputIsAnError) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"find", dir_.path(), "--band", "150-160"},
                                             {"export", dir_.path()},
                                             {"places", dir_.path()},
                                             {"check", dir_.path()}}) {
    SCOPED_TRACE(args[0]);
    CapturedConsole console;
    console.out_error = ENOSPC;
    Result r = in_process(host(), args, &console);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "korvante-table " + args[0] +
                         ": Write error: standard output: No space left on device\n");
  }
}

// The progress bar goes to the console's standard error when that is a
// terminal, and is erased before the summary; export to a terminal draws
// none over its own rows.
TEST_F(InProcess, ProgressGoesToTheConsolesStandardError) {
  CapturedConsole console;
  console.err_terminal = true;
  Result r = in_process(host(), {"export", dir_.path(), "--out", dir_.file("all.csv")}, &console);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("exporting ["), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");
  EXPECT_EQ(r.out, dir_.file("all.csv") + ": 395 records\n");  // 5 are marked deleted

  CapturedConsole terminal;
  terminal.err_terminal = terminal.out_terminal = true;
  r = in_process(host(), {"export", dir_.path()}, &terminal);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kv::tools::test
