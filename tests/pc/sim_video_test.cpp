// The simulated PC's video side as the console library meets it: the video
// BIOS's cursor and mode answers from the data area, the controller ports
// and the equipment word of each adapter.
#include <gtest/gtest.h>

#include "pc/sim_pc.h"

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

}  // namespace
}  // namespace kv::platform
