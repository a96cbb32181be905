// The mouse driver of the simulated PC.
//
// The driver lives behind interrupt 33h: the vector at 0000:00CCh points at
// its entry when it is installed.  Its state is what a real driver keeps:
// the position in virtual-screen units (8 per text cell, 640 x 200 on an
// 80 x 25 screen), the button status word, the show/hide counter (0 shown,
// negative hidden), and per button the presses and releases counted since
// the last query with the position of the last of each.  The terminal's
// mouse reports reach it through SimPC::mouse_event.
#pragma once

#include <array>
#include <cstdint>

namespace kv::platform {

struct MouseDriver {
  static constexpr int kUnitsPerCell = 8;
  int x = 0, y = 0;       // virtual-screen position
  uint16_t buttons = 0;   // status word: bit 0 left, bit 1 right, bit 2 middle
  int button_count = 2;   // reported by the reset
  int show_counter = -1;  // the cursor shows while this is 0
  int max_x = 639, max_y = 199;
  struct ButtonInfo {
    uint16_t presses = 0, releases = 0;
    int press_x = 0, press_y = 0, release_x = 0, release_y = 0;
  };
  std::array<ButtonInfo, 3> info{};
  // Calls by function number (AX), for tests that count driver requests.
  std::array<int, 64> calls{};

  bool cursor_shown() const { return show_counter == 0; }
};

}  // namespace kv::platform
