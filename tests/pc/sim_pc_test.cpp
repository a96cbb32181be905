// The simulated PC's services as the console library meets them: DOS's
// direct console input, the keyboard BIOS over the terminal's input, and
// the set-up for the host terminal with its clock.
#include "pc/sim_pc.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

constexpr uint32_t kBda = SimPC::kBda;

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
