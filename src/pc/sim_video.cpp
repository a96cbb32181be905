// The simulated PC's video side: the video BIOS services, the CRT controller
// ports and the adapter presets.  The services answer from the BIOS data
// area wherever the real BIOS keeps the answer there, so that the data-area
// fields and the service answers never disagree.
#include "pc/sim_pc.h"

namespace kv::platform {

namespace {

// Turns an adapter choice into one consistent machine state, then answers video interrupts and
// port accesses from it. set_adapter spreads one preset over the VideoBios answers, the BIOS data
// area and the CRT controller. int10 reads or changes that state by function number and hands
// cursor work to set_cursor and get_cursor, which keep the data area in step with the linked
// screen cursor. in8 and out8 reach the controller's registers alone, so a cursor location written
// through the ports does not change the data area.
constexpr uint32_t kMode = SimPC::kBda + 0x49;
constexpr uint32_t kColumns = SimPC::kBda + 0x4A;
constexpr uint32_t kPageSize = SimPC::kBda + 0x4C;
constexpr uint32_t kPageOffset = SimPC::kBda + 0x4E;
constexpr uint32_t kCursorPos = SimPC::kBda + 0x50;  // 8 pages: column byte, row byte
constexpr uint32_t kCursorType = SimPC::kBda + 0x60;
constexpr uint32_t kActivePage = SimPC::kBda + 0x62;
constexpr uint32_t kCrtcBase = SimPC::kBda + 0x63;
constexpr uint32_t kRowsLess1 = SimPC::kBda + 0x84;
constexpr uint32_t kCharHeight = SimPC::kBda + 0x85;
constexpr uint32_t kEgaInfo = SimPC::kBda + 0x87;
constexpr uint32_t kEgaSwitches = SimPC::kBda + 0x88;
constexpr uint32_t kEquipment = SimPC::kBda + 0x10;

struct Preset {
  bool dcc;
  uint8_t dcc_code;
  bool ega;
  uint8_t ega_type;
  uint8_t mode;
  uint16_t crtc;
  uint8_t equipment_video;  // bits 4-5 of the equipment word
  bool ega_data_area;       // the BIOS keeps rows and character height at 0084h/0085h
  uint8_t char_height;
};

// The rows are filled by position, so a new Preset field needs a value in each row at the same
// place. A crtc of 0 means no port answers.
Preset preset(Adapter a) {
  switch (a) {
    case Adapter::None:
      return {false, 0, false, 0, 3, 0, 2, false, 0};
    case Adapter::MDA:
      return {false, 0, false, 0, 7, 0x3B4, 3, false, 0};
    case Adapter::CGA:
      return {false, 0, false, 0, 3, 0x3D4, 2, false, 0};
    case Adapter::EGAColor:
      return {false, 0, true, 0, 3, 0x3D4, 0, true, 14};
    case Adapter::EGAMono:
      return {false, 0, true, 1, 7, 0x3B4, 3, true, 14};
    case Adapter::VGAColor:
      return {true, 0x08, true, 0, 3, 0x3D4, 0, true, 16};
    case Adapter::VGAMono:
      return {true, 0x07, true, 1, 7, 0x3B4, 3, true, 16};
    case Adapter::MCGADigital:
      return {true, 0x0A, false, 0, 3, 0x3D4, 0, true, 16};
    case Adapter::MCGAMono:
      return {true, 0x0B, false, 0, 3, 0x3D4, 0, true, 16};
    case Adapter::MCGAColor:
      return {true, 0x0C, false, 0, 3, 0x3D4, 0, true, 16};
    case Adapter::PGA:
      return {true, 0x06, false, 0, 3, 0x3D4, 0, true, 8};
  }
  return {};
}

}  // namespace

void SimPC::set_adapter(Adapter a) {
  const Preset p = preset(a);
  video.dcc_supported = p.dcc;
  video.active_display = p.dcc_code;
  video.alternate_display = 0;
  video.ega_present = p.ega;
  video.ega_display_type = p.ega_type;
  video.ega_memory = p.ega ? 3 : 0;
  video.ega_features = 0;
  video.ega_switches = p.ega ? (p.ega_type == 1 ? 0x0B : 0x09) : 0;

  const bool mono = p.mode == 7;
  // Only bits 4-5 are replaced, so the other equipment bits survive a change of adapter. For MDA,
  // 3 << 4 sets 30h.
  poke16(kEquipment, static_cast<uint16_t>((peek16(kEquipment) & ~0x30) | p.equipment_video << 4));
  poke8(kMode, p.mode);
  poke16(kColumns, 80);
  // In bytes: 80 x 25 cells of two bytes take 4000, rounded up to 4096.
  poke16(kPageSize, 0x1000);
  poke16(kPageOffset, 0);
  for (uint32_t i = 0; i < 16; ++i) poke8(kCursorPos + i, 0);
  poke16(kCursorType, mono ? 0x0B0C : 0x0607);
  poke8(kActivePage, 0);
  // Without a controller this word still names 3D4h while crtc.base stays 0, so code that takes
  // the port from here reads FFh.
  poke16(kCrtcBase, p.crtc ? p.crtc : 0x3D4);
  poke8(kRowsLess1, p.ega_data_area ? 24 : 0);
  poke16(kCharHeight, p.ega_data_area ? p.char_height : 0);
  poke8(kEgaInfo, p.ega ? 0x60 : 0);
  poke8(kEgaSwitches, video.ega_switches);

  // Must follow the cursor type poke above, because registers 0Ah and 0Bh are copied from that
  // word. The zeroed location registers agree with the cursor at row 0, column 0.
  crtc = Crtc{};
  crtc.base = p.crtc;
  crtc.regs[0x0A] = static_cast<uint8_t>(peek16(kCursorType) >> 8);
  crtc.regs[0x0B] = static_cast<uint8_t>(peek16(kCursorType));
}

uint8_t SimPC::in8(uint16_t port) {
  ++port_accesses;
  uint8_t v = 0xFF;  // nothing drives the bus
  // The test for 0 matters: without it, a machine with no controller would answer at ports 0 and
  // 1.
  if (crtc.base != 0 && port == crtc.base) v = crtc.index;
  if (crtc.base != 0 && port == crtc.base + 1) v = crtc.regs[crtc.index];
  if (record_ports) port_log.push_back({false, port, v});
  return v;
}

void SimPC::out8(uint16_t port, uint8_t value) {
  ++port_accesses;
  if (record_ports) port_log.push_back({true, port, value});
  // Five bits are kept, so 2Eh selects register 0Eh and the index stays within the 32 registers.
  if (crtc.base != 0 && port == crtc.base) crtc.index = value & 0x1F;
  if (crtc.base != 0 && port == crtc.base + 1) crtc.regs[crtc.index] = value;
}

void SimPC::set_cursor(uint8_t page, uint8_t row, uint8_t col) {
  if (page > 7) return;
  poke8(kCursorPos + page * 2u, col);
  poke8(kCursorPos + page * 2u + 1, row);
  // Another page's position is only stored; the visible cursor and the controller follow the
  // active page.
  if (page != peek8(kActivePage)) return;
  if (cursor_link.set) cursor_link.set(row, col);
  if (crtc.base != 0) {
    // The controller counts cells while the page offset counts bytes, hence the halving. Row 2,
    // column 5 on page 0 gives 2 * 80 + 5 = 165, so the registers take 00h and A5h.
    auto loc = static_cast<uint16_t>(peek16(kPageOffset) / 2 + row * peek16(kColumns) + col);
    crtc.regs[Crtc::kCursorHigh] = static_cast<uint8_t>(loc >> 8);
    crtc.regs[Crtc::kCursorLow] = static_cast<uint8_t>(loc);
  }
}

void SimPC::get_cursor(uint8_t page, uint8_t& row, uint8_t& col) {
  if (page > 7) page = 0;
  // The linked cursor is copied into the data area first, so code that peeks there afterwards sees
  // the position this service returned.
  if (page == peek8(kActivePage) && cursor_link.get) {
    int r = 0, c = 0;
    cursor_link.get(r, c);
    poke8(kCursorPos + page * 2u, static_cast<uint8_t>(c));
    poke8(kCursorPos + page * 2u + 1, static_cast<uint8_t>(r));
  }
  col = peek8(kCursorPos + page * 2u);
  row = peek8(kCursorPos + page * 2u + 1);
}

void SimPC::int10(Regs& r) {
  const uint8_t fn = r.ah();
  ++video.calls[fn];
  switch (fn) {
    case 0x02:
      set_cursor(r.bh(), r.dh(), r.dl());
      break;
    case 0x03: {
      uint8_t row = 0, col = 0;
      get_cursor(r.bh(), row, col);
      r.dx = Regs::pair(row, col);
      r.cx = peek16(kCursorType);
      break;
    }
    case 0x0F:
      r.ax = Regs::pair(static_cast<uint8_t>(peek16(kColumns)), peek8(kMode));
      r.set_bh(peek8(kActivePage));
      break;
    case 0x12:
      // Without an EGA the registers stay as they were, so a caller finds BL still 10h; with one,
      // BL becomes the memory code 3.
      if (r.bl() == 0x10 && video.ega_present) {
        r.bx = Regs::pair(video.ega_display_type, video.ega_memory);
        r.cx = Regs::pair(video.ega_features, video.ega_switches);
      }
      break;
    case 0x1A:
      if (r.al() == 0x00 && video.dcc_supported) {
        r.set_al(0x1A);
        r.bx = Regs::pair(video.alternate_display, video.active_display);
      }
      break;
    default:
      break;
  }
  // Uses the function number saved on entry, since a service may have overwritten AH: 0Fh leaves
  // the column count there.
  if (video.after_call) video.after_call(fn);
}

}  // namespace kv::platform
