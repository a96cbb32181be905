// Display detection and the screen record, over the simulated PC set up as
// each adapter and display, including BIOSes that lack the display
// combination call and adapters that only the controller probe finds.
#include "console/display.h"

#include <functional>
#include <vector>

#include "support/fixture.h"

namespace kv {
namespace {

using platform::Adapter;
using platform::PortAccess;
using platform::SimPC;

// Base of the BIOS data area. The tests add offsets to it, such as 49h for the video mode, 4Ah for
// the columns and 84h for the rows less one.
constexpr uint32_t kBda = SimPC::kBda;

// Both helpers go through rt() on each call, so the loops that call reset_runtime() fetch the PC
// and the record again afterwards.
class DisplayTest : public test::RuntimeTest {
 protected:
  SimPC& pc() { return rt().pc; }
  VideoState& vs() { return VIDEO_STATE(rt()); }
};

// A VGA-class BIOS answering the display combination call with this code.
std::function<void(SimPC&)> dcc(uint8_t code) {
  // The code is written after set_adapter so that it is the last value set; the adapter only
  // supplies the VGA-class BIOS around it.
  return [code](SimPC& pc) {
    pc.set_adapter(Adapter::VGAColor);
    pc.video.active_display = code;
  };
}
std::function<void(SimPC&)> adapter(Adapter a) {
  return [a](SimPC& pc) { pc.set_adapter(a); };
}
// An EGA BIOS (no display combination) whose EGA information gives this
// display type and memory code.
std::function<void(SimPC&)> ega(uint8_t type, uint8_t memory) {
  // The two EGA answers are set after the adapter for the same reason as in dcc().
  return [type, memory](SimPC& pc) {
    pc.set_adapter(Adapter::EGAColor);
    pc.video.ega_display_type = type;
    pc.video.ega_memory = memory;
  };
}

// One machine with the answers expected of it. klass is compared with VID_CLASS and code with
// MONTYPE, which number displays differently: codes 7 and 8 both belong to class 3. In both, -1
// stands for a display that is not recognised.
struct Route {
  const char* what;
  std::function<void(SimPC&)> setup;
  int klass;
  int code;
  bool probes;  // reaches the CRT controller ports
};

TEST_F(DisplayTest, EveryRouteToEveryDisplayCode) {
  // The rows cover the three ways to an answer: the display combination call, the EGA information
  // call, and the video mode followed by the controller probe. In the EGA rows with display types
  // 2, 7 and 255 the expected code is simply the memory code (0, 3 and 1), while the class stays
  // 2. Only the CGA and the machine without an adapter get as far as the ports.
  const std::vector<Route> routes = {
      {"combination 01h", dcc(0x01), 0, 1, false},
      {"MDA: no BIOS query answers, mode 7", adapter(Adapter::MDA), 0, 1, false},
      {"combination 02h", dcc(0x02), 1, 2, false},
      {"CGA: the probe reads back", adapter(Adapter::CGA), 1, 2, true},
      {"combination 04h", dcc(0x04), 2, 4, false},
      {"EGA BIOS, colour display", adapter(Adapter::EGAColor), 2, 4, false},
      {"EGA BIOS, monochrome display", adapter(Adapter::EGAMono), 2, 5, false},
      {"combination 06h (PGA)", adapter(Adapter::PGA), 5, 6, false},
      {"combination 07h (VGA mono)", adapter(Adapter::VGAMono), 3, 7, false},
      {"combination 08h (VGA colour)", adapter(Adapter::VGAColor), 3, 8, false},
      {"combination 0Ah", adapter(Adapter::MCGADigital), 4, 10, false},
      {"combination 0Bh", adapter(Adapter::MCGAMono), 4, 11, false},
      {"combination 0Ch", adapter(Adapter::MCGAColor), 4, 12, false},
      {"EGA display type 2, memory 0", ega(2, 0), 2, 0, false},
      {"EGA display type 7, memory 3", ega(7, 3), 2, 3, false},
      {"EGA display type 255, memory 1", ega(0xFF, 1), 2, 1, false},
      {"combination FFh", dcc(0xFF), -1, -1, false},
      {"combination 00h", dcc(0x00), -1, -1, false},
      {"combination 03h", dcc(0x03), -1, -1, false},
      {"combination 05h (EGA mono under a VGA BIOS)", dcc(0x05), -1, -1, false},
      {"combination 09h", dcc(0x09), -1, -1, false},
      {"combination 0Dh", dcc(0x0D), -1, -1, false},
      {"combination 80h", dcc(0x80), -1, -1, false},
      {"nothing at the colour ports", adapter(Adapter::None), -1, -1, true},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.what);
    // Each route starts from a fresh run-time, so nothing set for the row before can decide the
    // result.
    reset_runtime();
    r.setup(pc());
    EXPECT_EQ(VID_CLASS(rt()), r.klass);
    // Zeroed after VID_CLASS, so that the count compared with probes covers MONTYPE alone.
    pc().port_accesses = 0;
    EXPECT_EQ(MONTYPE(rt()), r.code);
    EXPECT_EQ(pc().port_accesses > 0, r.probes);
  }
}

// A BIOS whose EGA answer is gone when MONTYPE asks the second time.
TEST_F(DisplayTest, SecondEgaQueryFindingNoEgaGivesMinusOne) {
  pc().set_adapter(Adapter::EGAColor);
  int ega_calls = 0;
  // The hook sees the function number of each video call. The count rises only for function 12h,
  // because && stops at the first false operand. Once the first such call is over the EGA
  // disappears, so the class is found but the query for the code fails.
  pc().video.after_call = [&](uint8_t fn) {
    if (fn == 0x12 && ++ega_calls == 1) pc().video.ega_present = false;
  };
  EXPECT_EQ(MONTYPE(rt()), -1);
  // Exactly two queries: one to find the class, one for the code.
  EXPECT_EQ(ega_calls, 2);
}

TEST_F(DisplayTest, ProbeWritesTheTestValueAndPutsTheRegisterBack) {
  pc().set_adapter(Adapter::CGA);
  // Any value other than the test value 66h serves here, as the check for restoring would
  // otherwise prove nothing.
  pc().crtc.regs[0x0F] = 0x42;
  pc().record_ports = true;
  EXPECT_EQ(MONTYPE(rt()), 2);
  // Each entry is write or read, port, value. Register 0Fh is selected at 3D4h, its content 42h is
  // read at 3D5h, 66h is written and read back, then 42h is restored. The register is selected
  // once, since the selection holds for the later accesses to 3D5h.
  const std::vector<PortAccess> expected = {{true, 0x3D4, 0x0F},
                                            {false, 0x3D5, 0x42},
                                            {true, 0x3D5, 0x66},
                                            {false, 0x3D5, 0x66},
                                            {true, 0x3D5, 0x42}};
  EXPECT_EQ(pc().port_log, expected);
  EXPECT_EQ(pc().crtc.regs[0x0F], 0x42);
}

TEST_F(DisplayTest, ModeOtherThanSevenRunsTheProbe) {
  pc().set_adapter(Adapter::MDA);
  // An MDA in mode 7 is recognised without touching the ports, as the route table shows; changing
  // the mode byte alone takes that answer away.
  pc().poke8(kBda + 0x49, 2);  // no controller at 3D4h on an MDA: the probe fails
  EXPECT_EQ(MONTYPE(rt()), -1);
  EXPECT_GT(pc().port_accesses, 0);
}

TEST_F(DisplayTest, MontypeRunsAfreshAndLeavesTheRecordUnfilled) {
  pc().set_adapter(Adapter::VGAColor);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MONTYPE(rt()), 8);
  EXPECT_EQ(pc().video.calls[0x1A], 6);  // class and code, three times
  // The record still holds its starting values. The cell width of 8 is one of them and not
  // something measured from the adapter.
  EXPECT_EQ(vs().ready, 0);
  EXPECT_EQ(vs().display_code, 0);
  EXPECT_EQ(vs().cell_width, 8);
}

TEST_F(DisplayTest, RecordOfAColourVga) {
  pc().set_adapter(Adapter::VGAColor);
  // Everything checked below is derived in this one call. A cell takes two bytes, so 25 x 80 cells
  // give 2000 cells and 4000 bytes, and a row takes 160 bytes. The last cell starts two bytes
  // before the end of the page, at 3998.
  VID_INIT(rt());
  const VideoState& v = vs();
  EXPECT_EQ(v.ready, 1);
  EXPECT_EQ(v.display_code, 8);
  EXPECT_EQ(v.adapter_class, 3);
  EXPECT_EQ(v.video_mode, 3);
  EXPECT_EQ(v.video_segment, 0xB800);
  EXPECT_EQ(v.rows, 25);
  EXPECT_EQ(v.columns, 80);
  EXPECT_EQ(v.max_row, 24);
  EXPECT_EQ(v.max_col, 79);
  EXPECT_EQ(v.cell_count, 2000);
  EXPECT_EQ(v.page_bytes, 4000);
  EXPECT_EQ(v.row_bytes, 160);
  EXPECT_EQ(v.last_cell, 3998);
  EXPECT_EQ(v.char_height, 16);
  EXPECT_EQ(v.cell_width, 8);
  EXPECT_EQ(v.gfx_width, 0);
  EXPECT_EQ(v.gfx_bytes, 0);
  EXPECT_EQ(v.row_offset[0], 0);
  EXPECT_EQ(v.row_offset[24], 24 * 160);
  // The table of row offsets is filled for 256 rows and not just the 25 visible ones: 255 x 160 =
  // 40800.
  EXPECT_EQ(v.row_offset[255], 255 * 160);
  EXPECT_EQ(v.win_top, 0);
  EXPECT_EQ(v.win_left, 0);
  EXPECT_EQ(v.win_bottom, 24);
  EXPECT_EQ(v.win_right, 79);
}

// The first two numbers are put into the data area before VID_INIT; those on the last line are
// what the record must then hold.
struct Geometry {
  const char* what;
  Adapter adapter;
  uint8_t rows_less_1;  // byte at 0040:0084h
  uint16_t columns;     // word at 0040:004Ah
  int rows, max_row, cols, cell_width, char_height;
};

TEST_F(DisplayTest, GeometryByAdapterClass) {
  // A rows byte of 0 falls back to 25 rows. MDA and CGA have 25 rows whatever the byte says, here
  // 42. The cell width doubles to 16 at exactly 40 columns, and only on EGA, VGA and MCGA. With a
  // rows byte of 255 the row count wraps to 0 while max_row stays 255.
  const std::vector<Geometry> cases = {
      {"VGA, byte 0 at 0084h", Adapter::VGAColor, 0, 80, 25, 24, 80, 8, 16},
      {"VGA, 50 rows", Adapter::VGAColor, 49, 80, 50, 49, 80, 8, 16},
      {"VGA, 40 columns", Adapter::VGAColor, 24, 40, 25, 24, 40, 16, 16},
      {"EGA, 40 columns", Adapter::EGAColor, 24, 40, 25, 24, 40, 16, 14},
      {"MCGA, 40 columns", Adapter::MCGAColor, 24, 40, 25, 24, 40, 16, 16},
      {"VGA, 0 columns", Adapter::VGAColor, 24, 0, 25, 24, 0, 8, 16},
      {"VGA, 132 columns", Adapter::VGAColor, 24, 132, 25, 24, 132, 8, 16},
      {"MDA, 40 columns", Adapter::MDA, 42, 40, 25, 24, 40, 8, 14},
      {"CGA, 40 columns", Adapter::CGA, 42, 40, 25, 24, 40, 8, 8},
      {"VGA, rows byte 255", Adapter::VGAColor, 255, 80, 0, 255, 80, 8, 16},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(g.what);
    reset_runtime();
    pc().set_adapter(g.adapter);
    // Written after the adapter is set and before VID_INIT reads them, so that the values of the
    // case are the ones in force.
    pc().poke8(kBda + 0x84, g.rows_less_1);
    pc().poke16(kBda + 0x4A, g.columns);
    VID_INIT(rt());
    EXPECT_EQ(vs().rows, g.rows);
    EXPECT_EQ(vs().max_row, g.max_row);
    EXPECT_EQ(vs().columns, g.cols);
    // With 0 columns the subtraction wraps in sixteen bits, and the last column becomes 65535.
    EXPECT_EQ(vs().max_col, static_cast<uint16_t>(g.cols - 1));
    EXPECT_EQ(vs().cell_width, g.cell_width);
    EXPECT_EQ(vs().char_height, g.char_height);
  }
}

// An unrecognised adapter takes its geometry from the data area, as an EGA does.
TEST_F(DisplayTest, UnrecognisedAdapterReadsTheDataArea) {
  pc().set_adapter(Adapter::VGAColor);
  // Code 05h is among those that give class -1, so no known adapter class can supply the geometry.
  pc().video.active_display = 0x05;
  pc().poke8(kBda + 0x84, 42);
  // The character height is the word at 85h. The byte 42 before it makes 43 rows, hence 3440
  // cells.
  pc().poke16(kBda + 0x85, 8);
  VID_INIT(rt());
  EXPECT_EQ(vs().adapter_class, -1);
  EXPECT_EQ(vs().display_code, -1);
  EXPECT_EQ(vs().rows, 43);
  EXPECT_EQ(vs().char_height, 8);
  EXPECT_EQ(vs().cell_count, 43 * 80);
}

TEST_F(DisplayTest, ArithmeticIsSixteenBit) {
  pc().set_adapter(Adapter::VGAColor);
  pc().poke16(kBda + 0x4E, 0xFFFE);      // page offset
  // 100h + 80 is 336 columns. The cell count uses 80 of them, giving 2000, while the row length
  // uses all 336, giving 672 bytes.
  pc().poke16(kBda + 0x4A, 0x100 + 80);  // only the low byte counts in cell_count
  VID_INIT(rt());
  EXPECT_EQ(vs().cell_count, 25 * 80);
  EXPECT_EQ(vs().row_bytes, 2 * 336);
  // The sums wrap past FFFFh: the last cell lands at 3996, row 1 at 670 and row 255 at 40286.
  EXPECT_EQ(vs().last_cell, (0xFFFE + 4000 - 2) & 0xFFFF);
  EXPECT_EQ(vs().row_offset[1], (0xFFFE + 672) & 0xFFFF);
  EXPECT_EQ(vs().row_offset[255], (0xFFFE + 255 * 672) & 0xFFFF);
}

TEST_F(DisplayTest, GraphicsSizeByMode) {
  struct Mode {
    uint8_t mode;
    int width, height;
  };
  // Text modes and unknown modes, such as 20 and 255, must give a size of 0 x 0.
  const std::vector<Mode> modes = {{0, 0, 0},      {3, 0, 0},      {7, 0, 0},      {4, 320, 200},
                                   {6, 320, 200},  {8, 320, 200},  {13, 320, 200}, {14, 640, 200},
                                   {15, 640, 350}, {16, 640, 350}, {17, 640, 480}, {18, 640, 480},
                                   {19, 320, 200}, {20, 0, 0},     {255, 0, 0}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    reset_runtime();
    pc().poke8(kBda + 0x49, m.mode);
    VID_INIT(rt());
    EXPECT_EQ(vs().video_mode, m.mode);
    EXPECT_EQ(vs().gfx_width, m.width);
    EXPECT_EQ(vs().gfx_height, m.height);
    // The count depends on the height alone, at 40 bytes a line: 200 lines give 8000, 350 give
    // 14000 and 480 give 19200.
    EXPECT_EQ(vs().gfx_bytes, static_cast<uint16_t>(m.height * 40));
  }
}

TEST_F(DisplayTest, VideoSegmentFollowsTheEquipmentWordAlone) {
  pc().set_adapter(Adapter::VGAColor);
  // Bits 4 and 5 of the equipment word hold the initial video mode; both set means monochrome. The
  // segment must become B000h although the adapter is a colour VGA.
  pc().poke16(kBda + 0x10, pc().peek16(kBda + 0x10) | 0x30);  // 80 x 25 monochrome
  EXPECT_EQ(VID_ISCOLOR(rt()), 0);
  VID_INIT(rt());
  EXPECT_EQ(vs().video_segment, 0xB000);

  reset_runtime();
  pc().set_adapter(Adapter::MDA);
  // Both bits are cleared before 20h is set, because OR alone could leave bit 4 on and the word
  // would still say monochrome.
  pc().poke16(kBda + 0x10, (pc().peek16(kBda + 0x10) & ~0x30) | 0x20);  // 80 x 25 colour
  EXPECT_EQ(VID_ISCOLOR(rt()), 1);
  VID_INIT(rt());
  EXPECT_EQ(vs().video_segment, 0xB800);
}

TEST_F(DisplayTest, OptionChangesOnlyWithANonNegativeValueOffMda) {
  pc().set_adapter(Adapter::VGAColor);
  // The call returns the option as it was before, hence 0 here and 5 on the next call. It also
  // fills the record. A value of -1 only asks, whereas 0 is a real value and is stored.
  EXPECT_EQ(VID_OPTION(rt(), 5), 0);
  EXPECT_EQ(vs().ready, 1);
  EXPECT_EQ(VID_OPTION(rt(), -1), 5);
  EXPECT_EQ(VID_OPTION(rt(), 0), 5);
  EXPECT_EQ(VID_OPTION(rt(), -1), 0);

  reset_runtime();
  pc().set_adapter(Adapter::MDA);
  // On an MDA nothing is stored: the second call would otherwise return 5.
  EXPECT_EQ(VID_OPTION(rt(), 5), 0);
  EXPECT_EQ(VID_OPTION(rt(), 7), 0);
  EXPECT_EQ(vs().display_option, 0);
}

TEST_F(DisplayTest, SetCursorFillsTheRecordThenPlacesTheCursorOnTheActivePage) {
  pc().set_adapter(Adapter::VGAColor);
  pc().poke8(kBda + 0x62, 2);  // active page 2
  VID_SETCURSOR(rt(), 5, 10);
  EXPECT_EQ(vs().ready, 1);
  EXPECT_EQ(vs().active_page, 2);
  // The data area keeps two bytes of cursor position for each page, so page 2 begins 4 bytes after
  // 50h.
  EXPECT_EQ(pc().peek8(kBda + 0x50 + 4), 10);  // page 2: column, then row
  EXPECT_EQ(pc().peek8(kBda + 0x50 + 5), 5);
  EXPECT_EQ(pc().peek8(kBda + 0x50), 0);  // page 0 untouched
}

}  // namespace
}  // namespace kv
