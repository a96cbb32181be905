// The simulated PC's mouse driver: no driver, the services of interrupt
// 33h, and the terminal's reports turned into driver units and button
// records.
#include <gtest/gtest.h>

#include "pc/sim_pc.h"

namespace kv::platform {
namespace {

Regs call33(SimPC& pc, uint16_t ax, uint16_t bx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  pc.int33(r);
  return r;
}

TEST(SimMouse, NoDriverAnswersNothing) {
  SimPC pc;
  EXPECT_FALSE(pc.mouse_installed());
  EXPECT_EQ(call33(pc, 0).ax, 0);
  pc.remove_mouse_driver(NoMouse::IretVector);
  const uint32_t v = pc.vector(0x33);
  EXPECT_NE(v, 0u);
  EXPECT_EQ(pc.peek8((v >> 16) * 16 + (v & 0xFFFF)), 0xCF);
  EXPECT_EQ(call33(pc, 3, 0x1234).bx, 0x1234);
}

TEST(SimMouse, ResetShowHideAndPosition) {
  SimPC pc;
  pc.install_mouse_driver();
  Regs r = call33(pc, 0);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 2);
  EXPECT_FALSE(pc.mouse.cursor_shown());
  call33(pc, 1);
  EXPECT_TRUE(pc.mouse.cursor_shown());
  call33(pc, 1);  // showing a shown cursor does not bank a level
  call33(pc, 2);
  EXPECT_FALSE(pc.mouse.cursor_shown());
  call33(pc, 2);
  call33(pc, 1);
  EXPECT_FALSE(pc.mouse.cursor_shown());  // two hides need two shows
  call33(pc, 1);
  EXPECT_TRUE(pc.mouse.cursor_shown());
  r = call33(pc, 3);
  EXPECT_EQ(r.cx, 320);  // the reset centred it
  EXPECT_EQ(r.dx, 100);
}

TEST(SimMouse, TerminalReportsBecomeDriverUnitsAndButtonRecords) {
  SimPC pc;
  pc.install_mouse_driver();
  pc.mouse_event({MouseAction::Press, 0, 24, 79, 1});
  pc.mouse_event({MouseAction::Motion, 0, 10, 5, 1});
  pc.mouse_event({MouseAction::Release, 0, 11, 6, 0});
  pc.mouse_event({MouseAction::Press, 0, 2, 3, 1});
  Regs r = call33(pc, 3);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 3 * 8);
  EXPECT_EQ(r.dx, 2 * 8);

  r = call33(pc, 5, 0);
  EXPECT_EQ(r.ax, 1);  // current status
  EXPECT_EQ(r.bx, 2);  // presses since the last ask
  EXPECT_EQ(r.cx, 3 * 8);
  EXPECT_EQ(r.dx, 2 * 8);
  EXPECT_EQ(call33(pc, 5, 0).bx, 0);  // the count was cleared

  r = call33(pc, 6, 0);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 6 * 8);
  EXPECT_EQ(r.dx, 11 * 8);
  EXPECT_EQ(call33(pc, 6, 2).bx, 0);  // middle: never released

  pc.mouse_event({MouseAction::Motion, 0, 99, 99, 0});  // past the screen: clamped
  r = call33(pc, 3);
  EXPECT_EQ(r.cx, 639);
  EXPECT_EQ(r.dx, 199);
  EXPECT_EQ(r.bx, 0);
}

}  // namespace
}  // namespace kv::platform
