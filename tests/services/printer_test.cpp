// The printer device: jobs appended to the destination file, a print command
// fed on its standard input, glyphs for table bytes, and a destination that
// cannot be written going through the error alert.
#include "services/printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

class PrinterTest : public RuntimeTest {
 protected:
  void use_printer(const std::string& dest) {
    setenv("KORVANTE_PRINTER", dest.c_str(), 1);
    reset_runtime();
    unsetenv("KORVANTE_PRINTER");
  }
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

}  // namespace
}  // namespace kv
