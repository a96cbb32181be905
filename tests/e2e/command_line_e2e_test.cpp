// The command line of both commands, and the line on standard error that
// names the folder after the table-missing notices.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "e2e_util.h"

namespace kv::test {
namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a command line without a terminal: standard input from /dev/null,
// the two outputs kept apart.
Outcome run(const std::string& command) {
  TempDir dir;
  std::string cmd = command + " < /dev/null > out.txt 2> err.txt";
  int status = std::system(cmd.c_str());
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file("out.txt");
  r.err = read_file("err.txt");
  return r;
}

TEST(CommandLineE2E, HelpAndVersionPrintAndExitZero) {
  const std::regex version("korvante(-table)? [0-9]+\\.[0-9]+\\.[0-9]+\n");
  for (const std::string bin : {KV_BINARY, KV_TABLE_TOOL}) {
    Outcome v = run(bin + " --version");
    EXPECT_EQ(v.code, 0) << bin;
    EXPECT_TRUE(std::regex_match(v.out, version)) << v.out;
    EXPECT_EQ(v.err, "");
  }
  Outcome h = run(std::string(KV_BINARY) + " --help");
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out.rfind("usage: korvante [--help | --version]\n", 0), 0u) << h.out;
  EXPECT_NE(h.out.find("frequenc.dbf"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("KORVANTE_PRINTER"), std::string::npos) << h.out;
  EXPECT_EQ(h.err, "");
}

TEST(CommandLineE2E, AnyOtherArgumentIsAUsageError) {
  for (const char* args : {"-x", "frequenc.dbf", "--help --version", "--version x", "-", "''"}) {
    SCOPED_TRACE(args);
    Outcome r = run(std::string(KV_BINARY) + " " + args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: korvante [--help | --version]\n"), std::string::npos) << r.err;
  }
}

// In a folder without the table: the three notices, the menu, Quit; then
// one line on standard error names the folder, after the terminal is back.
TEST(CommandLineE2E, TableMissingNamesTheFolderOnStandardError) {
  TempDir dir;
  std::string err = dir.file("err.txt");
  PtySession::Options opt;
  opt.cwd = dir.path();
  PtySession s({"/bin/sh", "-c", std::string("exec ") + KV_BINARY + " 2> err.txt"}, opt);
  ASSERT_TRUE(s.wait_for("FREQUENC.DBF NOT FOUND", 20000)) << s.dump();
  s.send("   ");  // one key for each notice, typed ahead
  ASSERT_TRUE(wait_menu(s)) << s.dump();
  EXPECT_EQ(read_file(err), "");  // nothing while the screen is the program's
  s.send("q");
  ExitStatus st = s.wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(read_file(err), "korvante: no frequenc.dbf in " + dir.path() + "\n");

  // With the table there, nothing is written there.
  make_sample_table(20);
  PtySession t({"/bin/sh", "-c", std::string("exec ") + KV_BINARY + " 2> err.txt"}, opt);
  ASSERT_TRUE(wait_menu(t)) << t.dump();
  t.send("q");
  ASSERT_TRUE(t.wait_exit(10000).exited);
  EXPECT_EQ(read_file(err), "");
}

}  // namespace
}  // namespace kv::test
