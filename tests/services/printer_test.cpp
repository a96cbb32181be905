// The printer device: jobs appended to the destination file, a print command
// fed on its standard input, glyphs for table bytes, and a destination that
// cannot be written going through the error alert.
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/keyboard.h"
#include "services/printer.h"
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
    __EJECT(rt());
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
  keys({'r'});           // Retry fails again: the alert comes back
  keys({kRight, kRight, kEnter});  // Default: the rest of the job is dropped
  SET(rt(), kSetPrinter, "ON");
  QOUT(rt(), Value("LINE"));
  QOUT(rt(), Value("MORE"));  // dropped without another alert
  __EJECT(rt());
  SET(rt(), kSetPrinter, "OFF");
  EXPECT_TRUE(term().script_empty());
  EXPECT_EQ(row_text(2, 0, 4), "MORE");  // the screen got the lines all the same
}

TEST_F(PrinterTest, QuitFromThePrintErrorEndsTheProgramWithCode1) {
  use_printer("/nonexistent-dir/printer.out");
  keys({'q'});
  SET(rt(), kSetPrinter, "ON");
  try {
    QOUT(rt(), Value("LINE"));
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
  }
}

}  // namespace
}  // namespace kv
