// The working box WAITSEC: what it draws, and the colour setting it puts
// back however it ends.
#include "data/waitsec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "codepage/cp437.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

// The colours start-up chooses on a colour display: others than the box's.
constexpr const char* kMenuColors = "w+/b, W+/R,,, w+/b";

class WaitsecTest : public test::RuntimeTest {};

TEST_F(WaitsecTest, DrawsTheWorkingBoxAndPutsTheColoursBack) {
  SETCOLOR(rt(), kMenuColors);
  SETCURSOR(rt(), 1);
  std::string before = SETCOLOR(rt());
  WAITSEC(rt());
  EXPECT_EQ(SETCOLOR(rt()), before);
  EXPECT_EQ(SETCURSOR(rt()), 0);
  EXPECT_EQ(row_text(12, 35, 8), "WORKING!");
  EXPECT_EQ(attr(12, 35), 0xCE);  // blinking bright yellow on red
  EXPECT_EQ(row_text(7, 21, 1), "┌"_cp);
  EXPECT_EQ(row_text(17, 56, 1), "┘"_cp);
  EXPECT_EQ(attr(7, 21), 0x8E);
  EXPECT_EQ(attr(8, 22), 0x96);  // the blue rectangle
  EXPECT_EQ(row_text(9, 24, 1), "╔"_cp);
  EXPECT_EQ(attr(9, 24), 0x07);  // the white double frame on black
  EXPECT_EQ(row_text(15, 53, 1), "╝"_cp);
  EXPECT_EQ(row_text(12, 25, 10), std::string(10, ' '));
  EXPECT_EQ(attr(12, 25), 0xCE);
  EXPECT_EQ(attr(0, 0), 0x0F);  // the black screen around it
  EXPECT_EQ(row_text(0), std::string(80, ' '));
}

// A terminal that runs a step of the test's, which may throw, where the
// box is shown.
class InterruptingTerminal : public platform::HeadlessTerminal {
 public:
  std::function<void()> on_present;
  void present(const platform::Grid& grid, int row, int col, platform::CursorShape shape) override {
    if (on_present) on_present();
    HeadlessTerminal::present(grid, row, col, shape);
  }
};

// The program's end (a termination signal) or an error's Menu choice may
// pass through the box while its own colours are in force: the colour
// setting of before is back all the same.
TEST_F(WaitsecTest, AnExceptionWhileTheBoxIsShownStillPutsTheColoursBack) {
  auto term = std::make_unique<InterruptingTerminal>();
  InterruptingTerminal& t = *term;
  Runtime runtime(std::move(term), printer_config, host);
  SETCOLOR(runtime, kMenuColors);
  const std::string before = SETCOLOR(runtime);
  std::string while_shown;  // the colour setting when the box reached the terminal
  t.on_present = [&] {
    while_shown = SETCOLOR(runtime);
    throw ProgramExit{128 + 15};
  };
  int code = -1;
  try {
    WAITSEC(runtime);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 128 + 15);       // thrown where the box is shown,
  EXPECT_NE(while_shown, before);  // while the box's colours were set
  EXPECT_EQ(SETCOLOR(runtime), before);
}

}  // namespace
}  // namespace kv
