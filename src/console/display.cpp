// Display detection and the screen record, over the simulated PC's video
// BIOS, equipment word, BIOS data area and CRT controller ports.
#include "console/display.h"

namespace kv {

using platform::Regs;
using platform::SimPC;

namespace {

uint16_t u16(int v) { return static_cast<uint16_t>(v); }

constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint8_t kCursorLowRegister = 0x0F;
constexpr uint8_t kProbeValue = 0x66;

// Display combination (video function 1Ah, subfunction 00h): true and the
// active-display code when the BIOS knows the function.
bool display_combination(SimPC& pc, uint8_t& active) {
  Regs r;
  r.ax = 0x1A00;
  pc.int10(r);
  active = r.bl();
  return r.al() == 0x1A;
}

// EGA information (video function 12h, subfunction 10h): the BIOS answers
// by overwriting BL; a BL still reading 10h means no EGA.
bool ega_info(SimPC& pc, uint8_t& display_type, uint8_t& memory) {
  Regs r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  pc.int10(r);
  display_type = r.bh();
  memory = r.bl();
  return r.bl() != 0x10;
}

// A CGA's 6845 keeps what is written to its cursor-location-low register;
// with no controller at the colour ports the read-back is whatever the bus
// floats to.  The countdown gives the bus time to forget the written value
// before it is read back, so an empty bus is not mistaken for a register.
bool crtc_probe(SimPC& pc) {
  pc.out8(kCrtcIndex, kCursorLowRegister);
  const uint8_t kept = pc.in8(kCrtcData);
  pc.out8(kCrtcData, kProbeValue);
  volatile int turns = 256;
  while (turns > 0) turns = turns - 1;
  const uint8_t seen = pc.in8(kCrtcData);
  pc.out8(kCrtcData, kept);
  return seen == kProbeValue;
}

void graphics_size(uint16_t mode, uint16_t& width, uint16_t& height) {
  width = height = 0;
  if ((mode >= 4 && mode <= 6) || (mode >= 8 && mode <= 13) || mode == 19) {
    width = 320;
    height = 200;
  } else if (mode == 14) {
    width = 640;
    height = 200;
  } else if (mode == 15 || mode == 16) {
    width = 640;
    height = 350;
  } else if (mode == 17 || mode == 18) {
    width = 640;
    height = 480;
  }
}

}  // namespace

VideoState& VIDEO_STATE(Runtime& rt) { return rt.module<VideoState>(); }

int VID_CLASS(Runtime& rt) {
  SimPC& pc = rt.pc;
  uint8_t active = 0;
  if (display_combination(pc, active)) {
    switch (active) {
      case 0x01:
        return 0;
      case 0x02:
        return 1;
      case 0x04:
        return 2;
      case 0x07:
      case 0x08:
        return 3;
      case 0x0A:
      case 0x0B:
      case 0x0C:
        return 4;
      case 0x06:
        return 5;
      default:
        return -1;  // FFh, and the codes of no known adapter
    }
  }
  uint8_t type = 0, memory = 0;
  if (ega_info(pc, type, memory)) return 2;
  Regs r;
  r.ax = 0x0F00;
  pc.int10(r);
  if (r.al() == 7) return 0;
  return crtc_probe(pc) ? 1 : -1;
}

int MONTYPE(Runtime& rt) {
  switch (VID_CLASS(rt)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 5:
      return 6;
    case -1:
      return -1;
    default:
      break;  // EGA, VGA, MCGA: the BIOS gives the code
  }
  SimPC& pc = rt.pc;
  uint8_t code = 0;
  if (!display_combination(pc, code)) {
    uint8_t type = 0, memory = 0;
    if (!ega_info(pc, type, memory))
      code = 0xFF;
    else if (type == 0)
      code = 4;
    else if (type == 1)
      code = 5;
    else
      code = memory;
  }
  return static_cast<int8_t>(code);
}

int VID_ISCOLOR(Runtime& rt) { return (rt.pc.int11() & 0x30) == 0x30 ? 0 : 1; }

void VID_INIT(Runtime& rt) {
  VideoState& vs = VIDEO_STATE(rt);
  SimPC& pc = rt.pc;
  constexpr uint32_t kBda = SimPC::kBda;

  vs.display_code = static_cast<int16_t>(MONTYPE(rt));
  vs.adapter_class = static_cast<int16_t>(VID_CLASS(rt));
  if (vs.adapter_class == 0) vs.char_height = 14;
  if (vs.adapter_class == 1) vs.char_height = 8;

  Regs r;
  r.ax = 0x0F00;
  pc.int10(r);
  vs.columns = r.ah();
  vs.max_col = u16(vs.columns - 1);
  vs.active_page = r.bh();
  vs.video_mode = r.al();

  graphics_size(vs.video_mode, vs.gfx_width, vs.gfx_height);
  vs.gfx_bytes = u16(vs.gfx_height * 40);

  vs.page_offset = pc.peek16(kBda + 0x4E);
  vs.max_row = 24;
  vs.rows = 25;

  // EGA and later keep the screen's rows and character height in the data
  // area; an unrecognised adapter (class -1, above 1 as an unsigned word) is
  // taken to be one of them.
  if (static_cast<uint16_t>(vs.adapter_class) >= 2) {
    uint16_t last_row = pc.peek8(kBda + 0x84);
    if (last_row == 0) last_row = 24;
    vs.max_row = last_row;
    vs.rows = u16((last_row + 1) % 256);
    vs.columns = pc.peek16(kBda + 0x4A);
    vs.max_col = u16(vs.columns - 1);
    vs.cell_width = (vs.columns >= 1 && vs.columns <= 79) ? 16 : 8;
    vs.char_height = pc.peek16(kBda + 0x85);
  }

  vs.video_segment = VID_ISCOLOR(rt) == 1 ? 0xB800 : 0xB000;

  vs.cell_count = u16((vs.rows & 0xFF) * (vs.columns & 0xFF));
  vs.page_bytes = u16(2 * vs.cell_count);
  vs.last_cell = u16(vs.page_offset + vs.page_bytes - 2);
  vs.row_bytes = u16(2 * vs.columns);
  for (size_t i = 0; i < vs.row_offset.size(); ++i)
    vs.row_offset[i] = u16(vs.page_offset + static_cast<int>(i) * vs.row_bytes);

  vs.win_top = 0;
  vs.win_left = 0;
  vs.win_bottom = vs.max_row;
  vs.win_right = vs.max_col;
  vs.ready = 1;
}

void vid_ensure(Runtime& rt) {
  if (VIDEO_STATE(rt).ready != 1) VID_INIT(rt);
}

void VID_SETCURSOR(Runtime& rt, int row, int col) {
  vid_ensure(rt);
  Regs r;
  r.ax = 0x0200;
  r.set_bh(static_cast<uint8_t>(VIDEO_STATE(rt).active_page));
  r.set_dh(static_cast<uint8_t>(row));
  r.set_dl(static_cast<uint8_t>(col));
  rt.pc.int10(r);
}

int VID_OPTION(Runtime& rt, int value) {
  vid_ensure(rt);
  VideoState& vs = VIDEO_STATE(rt);
  const int16_t before = vs.display_option;
  const auto v = static_cast<int16_t>(value);
  if (vs.adapter_class != 0 && v >= 0) vs.display_option = v;
  return before;
}

}  // namespace kv
