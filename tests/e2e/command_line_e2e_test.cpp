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
  EXPECT_EQ(h.out.rfind("usage: korvante [-h | --help | --version]\n", 0), 0u) << h.out;
  EXPECT_NE(h.out.find("frequenc.dbf"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("KORVANTE_PRINTER"), std::string::npos) << h.out;
  EXPECT_EQ(h.err, "");
  Outcome short_form = run(std::string(KV_BINARY) + " -h");
  EXPECT_EQ(short_form.code, 0);
  EXPECT_EQ(short_form.out, h.out);
  EXPECT_EQ(short_form.err, "");
}

// A usage error is two lines: what was wrong, and where the usage is told.
TEST(CommandLineE2E, AnyOtherArgumentIsAUsageErrorToldInTwoLines) {
  struct Case {
    const char* args;
    const char* odd;
  } cases[] = {{"-x", "-x"},
               {"frequenc.dbf", "frequenc.dbf"},
               {"--help --version", "--version"},
               {"-h x", "x"},
               {"--version x", "x"},
               {"-", "-"},
               {"''", ""},
               {"-help", "-help"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(std::string(KV_BINARY) + " " + c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("korvante: unexpected argument \"") + c.odd +
                         "\"\nTry \"korvante --help\" for more information.\n");
  }
}

TEST(CommandLineE2E, TheToolsUsageErrorsAreToldInTwoLines) {
  const std::string try_tool = "Try \"korvante-table --help\" for more information.\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"",
       "korvante-table: which command? (sample, import, licences, export, check, find or "
       "places)\n" +
           try_tool},
      {"frob", "korvante-table: no command \"frob\"\n" + try_tool},
      {"help frob", "korvante-table: no command \"frob\"\n" + try_tool},
      {"--frob", "korvante-table: unknown option \"--frob\"\n" + try_tool},
      {"--version x", "korvante-table: --version takes nothing after it\n" + try_tool},
      {"import --frob in.csv",
       "korvante-table import: unknown option \"--frob\"\n"
       "Try \"korvante-table import --help\" for more information.\n"},
      {"sample --records lots",
       "korvante-table sample: --records needs a whole number from 0 to 4294967295, not "
       "\"lots\"\n"
       "Try \"korvante-table sample --help\" for more information.\n"},
      {"check a b",
       "korvante-table check: one folder only\n"
       "Try \"korvante-table check --help\" for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(std::string(KV_TABLE_TOOL) + " " + c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The help those lines point at.
  for (const char* args :
       {"--help", "-h", "import --help", "import -h", "help import", "help help"}) {
    SCOPED_TRACE(args);
    Outcome r = run(std::string(KV_TABLE_TOOL) + " " + args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("usage: korvante-table", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// In a folder without the table: the three notices, the menu, Quit; then
// one line on standard error names the folder, after the terminal is back.
TEST(CommandLineE2E, AStateOtherThanTwoLettersIsRefusedAtStartUp) {
  for (const char* bad : {"P", "PEN", "P1", "\xc3\x89T"}) {
    Outcome r = run(std::string("KORVANTE_STATE='") + bad + "' TERM=xterm " + KV_BINARY);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err, std::string("korvante: KORVANTE_STATE=\"") + bad +
                         "\": the state is two letters (PA, OR ...)\n");
  }
}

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
