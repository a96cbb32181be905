// A real terminal's mouse reaches the mouse routines: a click reported by
// the terminal (SGR mouse mode) through the terminal back end and the
// simulated PC's mouse driver to ISBUTTON_, M_WAIT, M_REGION and M_COL.
#include <gtest/gtest.h>

#include "console/mouse.h"
#include "host/host.h"
#include "pc/sim_pc.h"
#include "services/printer.h"
#include "services/runtime.h"
#include "support/pty_session.h"
#include "terminal/ncurses_terminal.h"

namespace kv::test {
namespace {

// The child: waits for the left button, waits for its release, and answers
// through its exit code whether the mouse is inside rows 4-6, columns 8-12
// (10 + the column) or outside it (50 + the column).
int mouse_child() {
  std::string error;
  auto term = platform::open_ncurses_terminal(error);
  if (!term) return 2;
  bool mouse = term->has_mouse();
  platform::Host& host = platform::posix_host();
  Runtime rt(std::move(term), PrinterConfig{}, host);
  platform::configure_for_terminal(rt.pc, rt.term().has_colors(), mouse, host.clock());
  int code = 3;
  try {
    while (!ISBUTTON_(rt, Value(1))) {
    }
    M_WAIT(rt, Value(1));
    bool inside = M_REGION(rt, Value(4), Value(8), Value(6), Value(12));
    code = (inside ? 10 : 50) + M_COL(rt);
  } catch (const ProgramExit& e) {
    code = 4;
  }
  rt.term().restore();
  return code;
}

TEST(MouseE2E, AClickReachesTheMouseRoutines) {
  struct Case {
    int row, col;  // 0-based cell of the click
    int code;
  } cases[] = {{5, 10, 20}, {5, 12, 22}, {7, 10, 60}};
  for (const Case& c : cases) {
    PtySession s(mouse_child);
    // The routines switch the terminal's mouse reporting on at their first call.
    ASSERT_TRUE(s.wait_for([&] {
      return s.mode(1006).value_or(false) && s.mode(1000).value_or(false);
    })) << "mouse reporting not switched on";
    std::string at = std::to_string(c.col + 1) + ";" + std::to_string(c.row + 1);
    s.send("\x1b[<0;" + at + "M");  // left button pressed
    s.pump(30);
    s.send("\x1b[<0;" + at + "m");  // and released
    ExitStatus st = s.wait_exit(5000);
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, c.code) << c.row << "," << c.col;
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;  // mouse reporting off again
  }
}

}  // namespace
}  // namespace kv::test
