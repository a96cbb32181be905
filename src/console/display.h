// Display adapter detection and the text screen's geometry.
//
// MONTYPE answers which adapter and display are active, as the display
// combination code of the video BIOS (emulated where the BIOS lacks that
// call).  VIDEO_STATE is the library's record of the screen, filled once per
// run by VID_INIT on the first routine that needs it (the mouse routines and
// the cursor routine) and never refreshed; MONTYPE neither reads nor fills it.
// Everything is 16-bit as the library keeps it: the fields are words, and
// the arithmetic on them wraps as 16-bit arithmetic does.
//
// Adapter classes: -1 not recognised, 0 MDA, 1 CGA, 2 EGA, 3 VGA, 4 MCGA, 5 PGA.
#pragma once

#include <array>
#include <cstdint>

#include "services/runtime.h"

namespace kv {

struct VideoState {
  int16_t adapter_class = 0;
  int16_t display_code = 0;
  uint16_t video_mode = 0;
  uint16_t video_segment = 0;  // 0xB000 or 0xB800
  uint16_t page_offset = 0;
  uint16_t cell_count = 0;
  uint16_t page_bytes = 0;
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t max_row = 0;
  uint16_t max_col = 0;
  uint16_t row_bytes = 0;
  uint16_t last_cell = 0;
  uint16_t active_page = 0;
  uint16_t char_height = 0;
  uint16_t gfx_height = 0;
  uint16_t gfx_width = 0;
  uint16_t gfx_bytes = 0;
  int16_t display_option = 0;
  uint16_t win_top = 0, win_left = 0, win_bottom = 0, win_right = 0;
  uint16_t ready = 0;
  uint16_t cell_width = 8;  // mouse units per text column
  std::array<uint16_t, 256> row_offset{};
};

// The screen record of this run-time.
VideoState& VIDEO_STATE(Runtime& rt);

// The display code: 1 MDA, 2 CGA, 4 EGA colour, 5 EGA monochrome, 6 PGA,
// 7 VGA monochrome, 8 VGA colour, 10/11/12 MCGA digital colour / monochrome /
// analog colour, 0 to 3 an EGA's memory code, -1 not recognised.  Runs the
// whole detection on every call.
int MONTYPE(Runtime& rt);

void VID_INIT(Runtime& rt);
int VID_CLASS(Runtime& rt);
int VID_ISCOLOR(Runtime& rt);
void VID_SETCURSOR(Runtime& rt, int row, int col);
int VID_OPTION(Runtime& rt, int value);

// Fills the record unless it is ready.
void vid_ensure(Runtime& rt);

}  // namespace kv
