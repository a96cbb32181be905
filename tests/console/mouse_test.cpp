// The mouse routines over the simulated driver: presence in both forms of
// "no driver", positions in cells, regions, button tests and waits, the
// show/hide count, and the terminal's mouse reporting switched on by the
// first routine that finds a driver.
#include "console/mouse.h"

#include <vector>

#include "console/display.h"
#include "services/keyboard.h"
#include "support/fixture.h"

namespace kv {
namespace {

using platform::Adapter;
using platform::MouseAction;
using platform::NoMouse;
using platform::SimPC;

class MouseTest : public test::RuntimeTest {
 protected:
  MouseTest() { pc().install_mouse_driver(); }
  SimPC& pc() { return rt().pc; }
  void place(int x, int y, uint16_t buttons = 0) {
    pc().mouse.x = x;
    pc().mouse.y = y;
    pc().mouse.buttons = buttons;
  }
  int calls(int fn) { return pc().mouse.calls[static_cast<size_t>(fn)]; }
};

class NoDriverTest : public MouseTest, public ::testing::WithParamInterface<NoMouse> {};

TEST_P(NoDriverTest, EveryProcedureGivesItsAbsentValue) {
  pc().remove_mouse_driver(GetParam());
  place(100, 40, 1);
  EXPECT_FALSE(M_CSRON(rt()));
  EXPECT_EQ(VIDEO_STATE(rt()).ready, 1);  // filled even though no driver answered
  EXPECT_FALSE(M_CSROFF(rt()));
  EXPECT_EQ(M_COL(rt()), -1);
  EXPECT_EQ(M_GETROW(rt()), -1);
  EXPECT_FALSE(M_REGION(rt(), 0, 0, 24, 79));
  EXPECT_FALSE(ISBUTTON_(rt(), 1));
  M_WAIT(rt(), 1);  // returns at once
  EXPECT_EQ(M_LASTCOL(rt()), -1);
  EXPECT_EQ(M_RESET(rt()), 0);
  EXPECT_FALSE(term().mouse_reporting());
  for (int fn = 0; fn < 8; ++fn) EXPECT_EQ(calls(fn), 0) << fn;
}

INSTANTIATE_TEST_SUITE_P(BothForms, NoDriverTest,
                         ::testing::Values(NoMouse::NullVector, NoMouse::IretVector));

TEST_F(MouseTest, FirstCallFillsTheRecordAndSwitchesReportingOn) {
  EXPECT_EQ(VIDEO_STATE(rt()).ready, 0);
  EXPECT_FALSE(term().mouse_reporting());
  EXPECT_EQ(M_BUTTONS(rt()), -1);  // talks to no driver: reporting stays off
  EXPECT_EQ(VIDEO_STATE(rt()).ready, 1);
  EXPECT_FALSE(term().mouse_reporting());
  M_COL(rt());
  EXPECT_TRUE(term().mouse_reporting());
}

TEST_F(MouseTest, PresenceIsTestedOnce) {
  EXPECT_EQ(M_PRESENT(rt()), 1);
  pc().remove_mouse_driver();
  EXPECT_EQ(M_PRESENT(rt()), 1);

  reset_runtime();
  EXPECT_EQ(M_PRESENT(rt()), 0);
  pc().install_mouse_driver();
  EXPECT_EQ(M_PRESENT(rt()), 0);
}

TEST_F(MouseTest, ButtonMaskIsComparedWithTheWholeStatusWord) {
  place(0, 0, 3);  // left and right down
  EXPECT_FALSE(ISBUTTON_(rt(), 1));
  const int queries = calls(3);
  M_WAIT(rt(), 1);
  EXPECT_EQ(calls(3), queries + 1);  // one look, and it is not 1
  EXPECT_TRUE(ISBUTTON_(rt(), 3));
  place(0, 0, 1);
  EXPECT_TRUE(ISBUTTON_(rt(), 1));
  EXPECT_TRUE(ISBUTTON_(rt(), Value(1.0)));
  EXPECT_FALSE(ISBUTTON_(rt(), Value("1")));  // non-numeric reads as 0
}

TEST_F(MouseTest, HeldRecordsThePositionOnlyWhenItHolds) {
  place(160, 48, 1);
  EXPECT_EQ(M_HELD(rt(), 1), 1);
  EXPECT_EQ(M_LASTCOL(rt()), 20);
  EXPECT_EQ(M_LASTROW(rt()), 6);
  place(8, 8, 0);
  EXPECT_EQ(M_HELD(rt(), 1), 0);
  EXPECT_EQ(M_LASTCOL(rt()), 20);
  EXPECT_EQ(M_LASTROW(rt()), 6);
}

TEST_F(MouseTest, RepeatCountAsksForConsecutivePollsAndIsPutBack) {
  EXPECT_EQ(M_REPEAT(rt(), 3), 1);
  EXPECT_EQ(M_REPEAT(rt(), -2), 3);  // only asks
  place(0, 0, 1);
  int before = calls(3);
  EXPECT_EQ(M_HELD(rt(), 1), 1);
  EXPECT_EQ(calls(3) - before, 3);
  EXPECT_EQ(M_REPEAT(rt(), -2), 3);

  // The button let go after the second poll: no hold.
  int polls = 0;
  pc().pump = [&](int) {
    if (++polls == 2) pc().mouse.buttons = 0;
    return false;
  };
  EXPECT_EQ(M_HELD(rt(), 1), 0);
  EXPECT_EQ(M_REPEAT(rt(), -2), 3);
}

TEST_F(MouseTest, RegionBoundsAreInclusive) {
  place(20 * 8, 5 * 8);  // row 5, column 20
  struct Case {
    int top, left, bottom, right;
    bool in;
  };
  const std::vector<Case> cases = {
      {5, 10, 5, 20, true},   // right bound's column
      {5, 20, 5, 30, true},   // left bound's column
      {0, 0, 24, 79, true},   // whole screen
      {5, 21, 5, 30, false},  // just right of the mouse
      {6, 0, 24, 79, false},  // just below
      {0, 0, 4, 79, false},   // just above
      {10, 0, 0, 79, false},  // top greater than bottom
      {5, 30, 5, 10, false},  // left greater than right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.top << "," << c.left << "," << c.bottom << "," << c.right);
    EXPECT_EQ(M_REGION(rt(), c.top, c.left, c.bottom, c.right), c.in);
  }
  place(0, 0);
  EXPECT_TRUE(M_REGION(rt()));  // missing bounds read as 0
}

TEST_F(MouseTest, UnitsBecomeCellsByTheCellWidth) {
  struct Case {
    const char* what;
    Adapter adapter;
    uint16_t columns;
    int col;
  };
  const std::vector<Case> cases = {{"VGA, 80 columns", Adapter::VGAColor, 80, 79},
                                   {"VGA, 40 columns", Adapter::VGAColor, 40, 39},
                                   {"EGA, 40 columns", Adapter::EGAColor, 40, 39},
                                   {"CGA, 40 columns", Adapter::CGA, 40, 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_runtime();
    pc().set_adapter(c.adapter);
    pc().poke16(SimPC::kBda + 0x4A, c.columns);
    pc().install_mouse_driver();
    place(639, 199);
    EXPECT_EQ(M_COL(rt()), c.col);
    EXPECT_EQ(M_GETROW(rt()), 24);
    place(7, 7);
    EXPECT_EQ(M_COL(rt()), 0);
    EXPECT_EQ(M_GETROW(rt()), 0);
  }
}

TEST_F(MouseTest, CellWidthKeepsItsFirstValue) {
  M_COL(rt());
  pc().poke16(SimPC::kBda + 0x4A, 40);  // a later mode change is not seen
  place(639, 0);
  EXPECT_EQ(M_COL(rt()), 79);
}

TEST_F(MouseTest, ShowHideCallsTheDriverOnlyWhenTheFlagChanges) {
  EXPECT_TRUE(M_CSROFF(rt()));  // hidden at start: no driver call
  EXPECT_EQ(calls(2), 0);
  EXPECT_TRUE(M_CSRON(rt()));
  EXPECT_TRUE(M_CSRON(rt()));
  EXPECT_EQ(calls(1), 1);
  EXPECT_TRUE(pc().mouse.cursor_shown());
  EXPECT_TRUE(M_CSROFF(rt()));
  EXPECT_TRUE(M_CSROFF(rt()));
  EXPECT_TRUE(M_CSRON(rt()));
  EXPECT_EQ(calls(2), 1);
  EXPECT_EQ(calls(1), 2);
  EXPECT_TRUE(pc().mouse.cursor_shown());
  EXPECT_EQ(M_ISVISIBLE(rt()), 1);
}

TEST_F(MouseTest, ResetReportsButtonsAndHidesTheCursor) {
  pc().mouse.button_count = 3;
  M_CSRON(rt());
  EXPECT_EQ(M_RESET(rt()), 1);
  EXPECT_EQ(M_BUTTONS(rt()), 3);
  EXPECT_EQ(M_ISVISIBLE(rt()), 0);
  EXPECT_FALSE(pc().mouse.cursor_shown());
  M_CSRON(rt());  // the library knows the reset hid it
  EXPECT_TRUE(pc().mouse.cursor_shown());
}

TEST_F(MouseTest, NoneOfAndAnyButton) {
  place(16, 16, 2);
  EXPECT_EQ(M_NONEOF(rt(), 1), 1);
  EXPECT_EQ(M_LASTCOL(rt()), 2);
  EXPECT_EQ(M_NONEOF(rt(), 3), 0);
  EXPECT_EQ(M_ANYBUTTON(rt()), 2);
  place(24, 24, 0);
  EXPECT_EQ(M_ANYBUTTON(rt()), 0);
  EXPECT_EQ(M_LASTCOL(rt()), 2);  // a status of 0 records nothing
}

// The wait polls the driver until the button is let go; a long wait gives
// the terminal short waits instead of spinning.
TEST_F(MouseTest, WaitPollsUntilTheButtonIsLetGoWithoutSpinning) {
  place(0, 0, 1);
  std::vector<int> timeouts;
  pc().pump = [&](int timeout_ms) {
    timeouts.push_back(timeout_ms);
    if (timeouts.size() == 100) pc().mouse.buttons = 0;
    return false;
  };
  M_WAIT(rt(), 1);
  ASSERT_EQ(timeouts.size(), 100u);
  EXPECT_EQ(timeouts.front(), 0);
  EXPECT_EQ(timeouts.back(), SimPC::kBusyWaitMs);
}

TEST_F(MouseTest, TerminationSignalEndsAWaitOnAHeldButton) {
  place(0, 0, 1);
  term().raise_signal(15);
  try {
    M_WAIT(rt(), 1);
    FAIL() << "the wait went on after the signal";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 128 + 15);
  }
}

TEST_F(MouseTest, TerminalReportsReachTheRoutines) {
  term().mouse({MouseAction::Press, 0, 12, 30, 1});
  EXPECT_TRUE(M_REGION(rt(), 12, 30, 12, 40));
  EXPECT_TRUE(ISBUTTON_(rt(), 1));
  term().mouse({MouseAction::Release, 0, 12, 31, 0});
  M_WAIT(rt(), 1);
  EXPECT_EQ(M_COL(rt()), 31);
}

TEST_F(MouseTest, WaitPressEndsOnAKeyOrOnThePress) {
  keys({'x'});
  EXPECT_EQ(M_WAITPRESS(rt(), 1), 'x');
  EXPECT_EQ(M_LASTCOL(rt()), -1);

  term().mouse({MouseAction::Press, 0, 3, 7, 1});
  EXPECT_EQ(M_WAITPRESS(rt(), 1), 0);
  EXPECT_EQ(M_LASTCOL(rt()), 7);
  EXPECT_EQ(M_LASTROW(rt()), 3);
  EXPECT_EQ(M_REPEAT(rt(), -2), 1);

  // Right button: button number 1 of the press records.
  term().mouse({MouseAction::Release, 0, 3, 7, 0});
  term().mouse({MouseAction::Press, 1, 9, 2, 2});
  EXPECT_EQ(M_WAITPRESS(rt(), 2), 0);
  EXPECT_EQ(M_LASTCOL(rt()), 2);
  EXPECT_EQ(M_LASTROW(rt()), 9);
}

TEST_F(MouseTest, WaitPressWithoutADriverWaitsForAKey) {
  reset_runtime();
  keys({kF1});
  EXPECT_EQ(M_WAITPRESS(rt(), 1), kF1);
}

TEST_F(MouseTest, WaitReleaseGivesZeroOnTheReleaseAndTheKeyOnAKey) {
  term().mouse({MouseAction::Press, 0, 4, 10, 1});
  term().mouse({MouseAction::Release, 0, 6, 11, 0});
  EXPECT_EQ(M_WAITRELEASE(rt(), 0), 0);
  EXPECT_EQ(M_LASTCOL(rt()), 11);
  EXPECT_EQ(M_LASTROW(rt()), 6);

  place(0, 0, 1);
  keys({'q'});
  EXPECT_EQ(M_WAITRELEASE(rt(), 0), 'q');
  EXPECT_EQ(M_LASTROW(rt()), -1);
}

}  // namespace
}  // namespace kv
