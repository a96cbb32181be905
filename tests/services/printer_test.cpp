// The printer device: jobs appended to the destination file, a print command
// fed on its standard input, the printer's character sets, a destination
// that cannot be written going through the error alert, the screen while
// printing, and a printer that stops taking output.
#include "services/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<const char*, const char*>>;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A terminal that reports SIGTERM once `after` has passed since it was made.
class LateSignalTerminal : public platform::HeadlessTerminal {
 public:
  explicit LateSignalTerminal(std::chrono::milliseconds after) : due_(Clock::now() + after) {}
  int signalled() const override { return Clock::now() >= due_ ? SIGTERM : 0; }

 private:
  Clock::time_point due_;
};

class PrinterTest : public RuntimeTest {
 protected:
  void use_printer(const std::string& dest, const Env& env = {}) {
    setenv("KORVANTE_PRINTER", dest.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name, value, 1);
    printer_config = printer_config_from_env();
    unsetenv("KORVANTE_PRINTER");
    for (const auto& [name, value] : env) unsetenv(name);
    reset_runtime();
  }
  // One job of n lines of 80 characters on one page.
  void print_lines(int n) {
    SET(rt(), kSetPrinter, "ON");
    for (int i = 0; i < n; ++i) QOUT(rt(), Value(std::string(80, static_cast<char>('A' + i % 26))));
    EJECT_(rt());
    SET(rt(), kSetPrinter, "OFF");
  }
  std::string screen() {
    std::string all;
    for (int r = 0; r < 25; ++r) all += row_text(r) + "\n";
    return all;
  }
  std::string shown_row(int r) {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(term().shown()[r * 80 + c].ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // The process id the print command wrote to file `name` (0 when none came).
  pid_t pid_in(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      std::string text = test::read_file(dir_.file(name));
      if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
  void print_job(const std::string& line) {
    SET(rt(), kSetPrinter, "ON");
    QOUT(rt(), Value(line));
    EJECT_(rt());
    SET(rt(), kSetPrinter, "OFF");
  }
};

TEST_F(PrinterTest, DefaultDestinationAppendsEachJob) {
  EXPECT_EQ(rt().printer->destination(), "korvante.prn");
  print_job("FIRST");
  QOUT(rt(), Value("not printed: echo is off"));
  print_job("SECOND");
  EXPECT_EQ(test::read_file("korvante.prn"), "\r\nFIRST\f\r\r\nSECOND\f\r");
}

// The run-time prints where it is told: the environment is main's to read.
TEST_F(PrinterTest, RuntimePrintsToTheDestinationItIsGiven) {
  setenv("KORVANTE_PRINTER", dir_.file("from_env.txt").c_str(), 1);
  setenv("KORVANTE_PRINTER_CHARSET", "EBCDIC", 1);
  printer_config.destination = dir_.file("given.txt");
  reset_runtime();
  unsetenv("KORVANTE_PRINTER");
  unsetenv("KORVANTE_PRINTER_CHARSET");
  print_job("GIVEN");
  EXPECT_EQ(test::read_file("given.txt"), "\r\nGIVEN\f\r");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("from_env.txt")));
}

TEST_F(PrinterTest, TableBytesArePrintedAsGlyphs) {
  use_printer(dir_.file("out.txt"));
  print_job(std::string("A\x01\x1b\x0c\xc9\x7f", 6));
  EXPECT_EQ(test::read_file("out.txt"), "\r\nA\u263A\u2190\u2640\u2554\u2302\f\r");
}

TEST_F(PrinterTest, CommandGetsOneRunPerJob) {
  use_printer("|cat >> " + dir_.file("spool.txt") + "; echo job >> " + dir_.file("runs.txt"));
  print_job("ONE");
  print_job("TWO");
  rt_.reset();  // the program's end ends nothing more: both jobs already ran
  EXPECT_EQ(test::read_file("spool.txt"), "\r\nONE\f\r\r\nTWO\f\r");
  EXPECT_EQ(test::read_file("runs.txt"), "job\njob\n");
}

TEST_F(PrinterTest, UnwritableDestinationOffersRetryAndDefault) {
  use_printer("/dev/full");
  at([&] {
    std::string all;
    for (int r = 0; r < 25; ++r) all += row_text(r);
    EXPECT_NE(all.find("Print error: /dev/full"), std::string::npos) << all;
    EXPECT_NE(all.find("No space left on device"), std::string::npos);
    EXPECT_NE(all.find("Retry"), std::string::npos);
    EXPECT_NE(all.find("Default"), std::string::npos);
  });
  keys({'r'});                     // Retry fails again: the alert comes back
  keys({kRight, kRight, kEnter});  // Default: the rest of the job is dropped
  SET(rt(), kSetPrinter, "ON");
  QOUT(rt(), Value("LINE"));
  EJECT_(rt());               // the page fails to go out: Retry, then Default
  QOUT(rt(), Value("MORE"));  // dropped without another alert
  EJECT_(rt());
  SET(rt(), kSetPrinter, "OFF");
  EXPECT_TRUE(term().script_empty());
  EXPECT_EQ(row_text(2, 0, 4), "MORE");  // the screen got the lines all the same
}

TEST_F(PrinterTest, RetrySendsExactlyWhatDidNotGoOut) {
  // The destination folder appears while the alert is shown.
  use_printer(dir_.file("later/out.txt"));
  at([&] { ASSERT_EQ(::mkdir(dir_.file("later").c_str(), 0755), 0); });
  keys({'r'});
  print_job("PAGE");
  print_job("NEXT");
  EXPECT_EQ(test::read_file(dir_.file("later/out.txt")), "\r\nPAGE\f\r\r\nNEXT\f\r");
}

TEST_F(PrinterTest, DefaultStillEndsTheJob) {
  // A dropped job must not run on into the next one: each job is one run of the command.
  use_printer("|cat > /dev/full; echo run >> " + dir_.file("runs.txt"));
  keys({'d', 'd'});
  print_job("LOST");  // cat fails to write: the job's end reports it, Default drops it
  print_job("LOST TOO");
  rt_.reset();
  EXPECT_EQ(test::read_file("runs.txt"), "run\nrun\n");
}

TEST_F(PrinterTest, QuitFromThePrintErrorEndsTheProgramWithCode1) {
  use_printer("/nonexistent-dir/printer.out");
  keys({'q'});
  SET(rt(), kSetPrinter, "ON");
  try {
    QOUT(rt(), Value("LINE"));
    EJECT_(rt());  // the page goes out: the destination cannot be opened
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
  }
}

TEST_F(PrinterTest, CharacterSetChoosesWhatTheTableBytesBecome) {
  // A control byte, a frame corner and line, an accented letter, DEL and a
  // non-breaking blank; the printer's own CR LF and FF stay as they are.
  const std::string bytes("A\x01\x0c\xc9\xcd\xb3\x82\x7f\xff", 9);
  struct Case {
    const char* charset;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, "A\u263A\u2640\u2554\u2550\u2502\u00E9\u2302\u00A0"},
      {"utf-8", "A\u263A\u2640\u2554\u2550\u2502\u00E9\u2302\u00A0"},
      {"CP437", std::string("Aoo\xc9\xcd\xb3\x82^\xff", 9)},
      {"ascii", "Aoo+=|e^ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset ? c.charset : "unset");
    std::remove("out.txt");
    use_printer(dir_.file("out.txt"),
                c.charset ? Env{{"KORVANTE_PRINTER_CHARSET", c.charset}} : Env{});
    print_job(bytes);
    EXPECT_EQ(test::read_file("out.txt"), "\r\n" + c.want + "\f\r");
  }
}

TEST_F(PrinterTest, UnreadablePrinterSettingIsAPrintErrorNamingIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"KORVANTE_PRINTER_CHARSET", "EBCDIC"},
      {"KORVANTE_PRINTER_TIMEOUT", "soon"},
      {"KORVANTE_PRINTER_TIMEOUT", "-1"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(value);
    use_printer(dir_.file("out.txt"), {{name, value}});
    std::string shown;
    at([&] { shown = screen(); });
    keys({'d'});
    print_job("LINE");
    EXPECT_NE(shown.find("Print error: " + std::string(name) + "=" + value), std::string::npos)
        << shown;
    EXPECT_TRUE(term().script_empty());
    EXPECT_NE(::access(dir_.file("out.txt").c_str(), F_OK), 0);
  }
}

TEST_F(PrinterTest, PrintingSendsTheScreenAtEachPageAndEveryTenthOfASecond) {
  use_printer(dir_.file("out.txt"));
  SET(rt(), kSetPrinter, "ON");
  QOUT(rt(), Value("FIRST"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  QOUT(rt(), Value("SECOND"));  // output after 100 ms: the screen goes out with it
  EXPECT_EQ(shown_row(1), "FIRST");
  QOUT(rt(), Value("THIRD"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EJECT_(rt());  // the end of a page 20 ms or more after: the whole page is on the screen
  EXPECT_EQ(shown_row(2), "SECOND");
  EXPECT_EQ(shown_row(3), "THIRD");
  SET(rt(), kSetPrinter, "OFF");
}

// Pages to a plain file wait for 64 KiB or the job's end and go out in one
// write; to a device (here a FIFO) each page goes as it ends, so that a
// printer can start on it.
TEST_F(PrinterTest, PagesGoToAFileInLargeWritesAndToADeviceOneByOne) {
  std::string file = dir_.file("out.txt");
  use_printer(file);
  SET(rt(), kSetPrinter, "ON");
  QOUT(rt(), Value("PAGE"));
  EJECT_(rt());
  EXPECT_EQ(test::read_file(file), "");
  std::string page;
  for (int i = 0; i < 50; ++i) page += "\r\n" + std::string(78, 'x');
  for (int p = 0; p < 20; ++p) {  // 20 pages of 3,902 bytes: 78,058 in all
    for (int i = 0; i < 50; ++i) QOUT(rt(), Value(std::string(78, 'x')));
    EJECT_(rt());
  }
  size_t sent = test::read_file(file).size();
  EXPECT_GE(sent, size_t{64} << 10);
  EXPECT_LT(sent, 78058u);
  SET(rt(), kSetPrinter, "OFF");
  std::string all = "\r\nPAGE\f\r";
  for (int p = 0; p < 20; ++p) all += page + "\f\r";
  EXPECT_EQ(test::read_file(file), all);

  std::string fifo = dir_.file("lp0");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  use_printer(fifo);
  SET(rt(), kSetPrinter, "ON");
  QOUT(rt(), Value("PAGE"));
  EJECT_(rt());
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got, 8), "\r\nPAGE\f\r");
  SET(rt(), kSetPrinter, "OFF");
  ::close(reader);
}

// A print command that stops reading (the job is more than a pipe holds)
// and one that reads everything but never ends.
struct StuckCase {
  const char* command;
  int lines;
  const char* reason;
};
const StuckCase kStuck[] = {
    {"echo $$ > pid; exec sleep 1000", 2500, "the printer accepted nothing for "},
    {"cat > /dev/null; echo $$ > pid; exec sleep 1000", 3,
     "the print command has not finished after "},
};

TEST_F(PrinterTest, StuckPrinterRaisesThePrintErrorAfterTheBound) {
  for (const StuckCase& c : kStuck) {
    SCOPED_TRACE(c.command);
    std::remove("pid");
    use_printer(std::string("|") + c.command, {{"KORVANTE_PRINTER_TIMEOUT", "0.3"}});
    int alerts = 0;
    auto check = [&] {
      ++alerts;
      std::string shown = screen();
      EXPECT_NE(shown.find("Print error: |"), std::string::npos) << shown;
      EXPECT_NE(shown.find(c.reason + std::string("0.3 seconds")), std::string::npos) << shown;
    };
    at(check);
    keys({'r'});  // Retry waits again: the alert comes back after the bound
    at(check);
    keys({'d'});  // Default drops the rest of the job; the command is stopped
    auto t0 = Clock::now();
    print_lines(c.lines);
    EXPECT_LT(seconds_since(t0), 5.0);
    EXPECT_EQ(alerts, 2);
    EXPECT_TRUE(term().script_empty());
    pid_t pid = pid_in("pid");
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(gone(pid));
  }
}

// A device that stops taking output (here a FIFO whose reader never reads)
// waits through the file interface as a command's pipe does.
TEST_F(PrinterTest, StuckDeviceRaisesThePrintErrorAfterTheBound) {
  std::string fifo = dir_.file("lp0");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  use_printer(fifo, {{"KORVANTE_PRINTER_TIMEOUT", "0.3"}});
  int alerts = 0;
  at([&] {
    ++alerts;
    std::string shown = screen();
    EXPECT_NE(shown.find("Print error: " + fifo.substr(0, 20)), std::string::npos) << shown;
    EXPECT_NE(shown.find("the printer accepted nothing for 0.3 seconds"), std::string::npos)
        << shown;
  });
  keys({'d'});
  auto t0 = Clock::now();
  print_lines(2500);
  EXPECT_LT(seconds_since(t0), 5.0);
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(term().script_empty());
  ::close(reader);
}

TEST_F(PrinterTest, TerminationSignalEndsAStuckWait) {
  for (const StuckCase& c : kStuck) {
    SCOPED_TRACE(c.command);
    std::remove("pid");
    printer_config.destination = std::string("|") + c.command;
    rt_.reset();
    auto t = std::make_unique<LateSignalTerminal>(std::chrono::milliseconds(300));
    term_ = t.get();
    rt_ = std::make_unique<Runtime>(std::move(t), printer_config, host);
    auto t0 = Clock::now();
    try {
      print_lines(c.lines);  // the bound is 10 s: the signal comes first
      ADD_FAILURE() << "no exit";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, 128 + SIGTERM);
    }
    EXPECT_LT(seconds_since(t0), 5.0);
    pid_t pid = pid_in("pid");
    ASSERT_NE(pid, 0);
    rt_.reset();  // the program's end stops the command
    EXPECT_TRUE(gone(pid));
    reset_runtime();
  }
}

TEST_F(PrinterTest, EscEndsAStuckWait) {
  use_printer("|exec sleep 1000");
  std::string shown;
  keys({kEsc});
  at([&] { shown = screen(); });
  keys({'d'});
  auto t0 = Clock::now();
  print_lines(2500);
  EXPECT_LT(seconds_since(t0), 5.0);  // long before the bound of 10 s
  EXPECT_NE(shown.find("the printer accepted nothing for "), std::string::npos) << shown;
  EXPECT_TRUE(term().script_empty());
}

TEST_F(PrinterTest, FailedCommandIsDescribedInWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"|cat > /dev/null; exit 3", "the print command exited with status 3"},
      {"|cat > /dev/null; kill -9 $$", "the print command was killed by signal 9"},
  };
  for (const auto& [command, reason] : cases) {
    SCOPED_TRACE(command);
    use_printer(command);
    std::string shown;
    at([&] { shown = screen(); });
    keys({'r'});  // the command has ended: Retry has nothing left to wait for
    print_job("LINE");
    EXPECT_NE(shown.find(reason), std::string::npos) << shown;
    EXPECT_TRUE(term().script_empty());
  }
}

}  // namespace
}  // namespace kv
