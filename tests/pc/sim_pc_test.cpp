// The simulated PC's services as the console library meets them: video
// cursor and mode answers from the data area, the controller ports, the
// mouse driver's services and its feed from terminal reports, DOS's direct
// console input, and the set-up for the host terminal.
#include "pc/sim_pc.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

constexpr uint32_t kBda = SimPC::kBda;

Regs call10(SimPC& pc, uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  pc.int10(r);
  return r;
}

Regs call33(SimPC& pc, uint16_t ax, uint16_t bx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  pc.int33(r);
  return r;
}

TEST(SimVideo, ModeColumnsAndPageComeFromTheDataArea) {
  SimPC pc;
  pc.poke8(kBda + 0x49, 1);
  pc.poke16(kBda + 0x4A, 40);
  pc.poke8(kBda + 0x62, 3);
  Regs r = call10(pc, 0x0F00);
  EXPECT_EQ(r.al(), 1);
  EXPECT_EQ(r.ah(), 40);
  EXPECT_EQ(r.bh(), 3);
}

TEST(SimVideo, CursorPerPageAndTheControllerFollowsTheActivePage) {
  SimPC pc;
  pc.set_adapter(Adapter::CGA);
  call10(pc, 0x0200, 0x0100, Regs::pair(7, 9));  // page 1: not shown
  call10(pc, 0x0200, 0x0000, Regs::pair(2, 3));
  EXPECT_EQ(call10(pc, 0x0300, 0x0100).dx, Regs::pair(7, 9));
  Regs r = call10(pc, 0x0300, 0x0000);
  EXPECT_EQ(r.dx, Regs::pair(2, 3));
  EXPECT_EQ(r.cx, 0x0607);  // cursor start and end lines
  const int loc = 2 * 80 + 3;
  EXPECT_EQ(pc.crtc.regs[Crtc::kCursorHigh], loc >> 8);
  EXPECT_EQ(pc.crtc.regs[Crtc::kCursorLow], loc & 0xFF);
}

TEST(SimVideo, CursorLinkStandsInForTheActivePage) {
  SimPC pc;
  int row = 4, col = 6;
  pc.cursor_link.get = [&](int& r, int& c) { r = row, c = col; };
  pc.cursor_link.set = [&](int r, int c) { row = r, col = c; };
  EXPECT_EQ(call10(pc, 0x0300).dx, Regs::pair(4, 6));
  call10(pc, 0x0200, 0, Regs::pair(10, 20));
  EXPECT_EQ(row, 10);
  EXPECT_EQ(col, 20);
  call10(pc, 0x0200, 0x0200, Regs::pair(1, 1));  // another page: not the visible cursor
  EXPECT_EQ(row, 10);
}

TEST(SimVideo, UnansweredQueriesLeaveTheRegisters) {
  SimPC pc;
  pc.set_adapter(Adapter::CGA);
  EXPECT_EQ(call10(pc, 0x1A00).ax, 0x1A00);  // AL not 1Ah: no display combination
  EXPECT_EQ(call10(pc, 0x1200, 0x0010).bx, 0x0010);
  pc.set_adapter(Adapter::VGAColor);
  Regs r = call10(pc, 0x1A00);
  EXPECT_EQ(r.al(), 0x1A);
  EXPECT_EQ(r.bl(), 0x08);
  r = call10(pc, 0x1200, 0x0010);
  EXPECT_EQ(r.bh(), 0);
  EXPECT_EQ(r.bl(), 3);
}

TEST(SimVideo, PortsWithoutAControllerReadFF) {
  SimPC pc;
  pc.set_adapter(Adapter::MDA);  // its controller sits at 3B4h
  pc.out8(0x3D4, 0x0F);
  pc.out8(0x3D5, 0x66);
  EXPECT_EQ(pc.in8(0x3D5), 0xFF);
  pc.out8(0x3B4, 0x0F);
  pc.out8(0x3B5, 0x66);
  EXPECT_EQ(pc.in8(0x3B5), 0x66);
  EXPECT_EQ(pc.port_accesses, 6);
}

TEST(SimVideo, EquipmentWordNamesMonochromeOnlyForMonochromeAdapters) {
  SimPC pc;
  for (Adapter a : {Adapter::MDA, Adapter::EGAMono, Adapter::VGAMono}) {
    pc.set_adapter(a);
    EXPECT_EQ(pc.int11() & 0x30, 0x30);
  }
  for (Adapter a : {Adapter::CGA, Adapter::EGAColor, Adapter::VGAColor, Adapter::MCGAColor}) {
    pc.set_adapter(a);
    EXPECT_NE(pc.int11() & 0x30, 0x30);
  }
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

TEST(SimDos, DirectConsoleInputGivesZeroThenTheScanCode) {
  SimPC pc;
  Regs r;
  r.ax = 0x0600;
  r.dx = 0x00FF;
  pc.int21(r);
  EXPECT_TRUE(r.zf);
  pc.bios_store_key(0x3B00);  // F1
  pc.bios_store_key(0x1C0D);  // Enter
  for (uint8_t expected : {0x00, 0x3B, 0x0D}) {
    r = Regs{};
    r.ax = 0x0600;
    r.dx = 0x00FF;
    pc.int21(r);
    EXPECT_FALSE(r.zf);
    EXPECT_EQ(r.al(), expected);
  }
}

TEST(SimKeyboard, PeekPollsTheTerminalAndReadTakes) {
  SimPC pc;
  int pumps = 0;
  pc.pump = [&](int) {
    ++pumps;
    return pc.bios_store_key(0x1E61);
  };
  Regs r;
  r.ax = 0x0100;
  pc.int16(r);
  EXPECT_FALSE(r.zf);
  EXPECT_EQ(r.ax, 0x1E61);
  EXPECT_EQ(pumps, 1);
  r = Regs{};
  pc.int16(r);
  EXPECT_EQ(r.ax, 0x1E61);
  EXPECT_EQ(pumps, 1);  // a key was waiting: no wait for input
}

TEST(SimKeyboard, ReadWithNothingToWaitOnAnswersZero) {
  SimPC pc;
  pc.pump = [](int) { return false; };  // an interrupted wait
  Regs r;
  r.ax = 0x0000;
  pc.int16(r);
  EXPECT_EQ(r.ax, 0);
}

TEST(SimSetup, ConfigureForTerminal) {
  SimPC colour;
  configure_for_terminal(colour, true, true, system_clock());
  EXPECT_TRUE(colour.video.dcc_supported);
  EXPECT_EQ(colour.video.active_display, 0x08);
  EXPECT_TRUE(colour.mouse_installed());
  EXPECT_EQ(colour.host_clock, &system_clock());

  SimPC mono;
  configure_for_terminal(mono, false, false, system_clock());
  EXPECT_EQ(mono.video.active_display, 0x07);
  EXPECT_EQ(mono.peek8(kBda + 0x49), 7);
  EXPECT_EQ(mono.vector(0x33), 0u);
}

TEST(SimSetup, HostClockCountsFromLocalMidnight) {
  SetClock clock({2024, 3, 1, (13 * 3600 + 30 * 60) * 1000LL});  // 13:30
  SimPC pc;
  pc.host_clock = &clock;
  pc.update_clock();
  EXPECT_NEAR(static_cast<double>(pc.ticks()), 48600 * 18.2065, 2.0);
  // Set later, the local time does not move the count: it runs on the
  // monotonic clock from where it started.
  clock.set({2024, 3, 1, 0});
  pc.update_clock();
  EXPECT_NEAR(static_cast<double>(pc.ticks()), 48600 * 18.2065, 2.0);
}

}  // namespace
}  // namespace kv::platform
