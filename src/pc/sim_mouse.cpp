// The simulated PC's mouse driver: interrupt 33h services 0, 1, 2, 3, 5 and
// 6, the vector that tells whether the driver is there, and the terminal's
// mouse reports turned into driver state.
#include <algorithm>

#include "pc/sim_pc.h"

namespace kv::platform {

namespace {
// Where the driver's entry and DOS's bare interrupt return sit (below 64 KiB,
// so that the vector and the byte it points to are in the machine's memory).
constexpr uint16_t kDriverSegment = 0x0E00;
constexpr uint16_t kIretSegment = 0x0F00;
constexpr uint8_t kIret = 0xCF;
constexpr uint8_t kJmpShort = 0xEB;  // what a resident driver's entry starts with
}  // namespace

void SimPC::set_vector(int n, uint16_t segment, uint16_t offset) {
  poke16(static_cast<uint32_t>(n) * 4, offset);
  poke16(static_cast<uint32_t>(n) * 4 + 2, segment);
}

void SimPC::install_mouse_driver() {
  poke8(kDriverSegment * 16u, kJmpShort);
  set_vector(0x33, kDriverSegment, 0);
  int count = mouse.button_count;
  mouse = MouseDriver{};
  mouse.button_count = count;
}

void SimPC::remove_mouse_driver(NoMouse how) {
  if (how == NoMouse::NullVector) {
    set_vector(0x33, 0, 0);
  } else {
    poke8(kIretSegment * 16u, kIret);
    set_vector(0x33, kIretSegment, 0);
  }
}

bool SimPC::mouse_installed() const {
  return vector(0x33) == static_cast<uint32_t>(kDriverSegment) << 16 &&
         peek8(kDriverSegment * 16u) == kJmpShort;
}

void SimPC::int33(Regs& r) {
  if (!mouse_installed()) return;  // the vector leads to no driver: nothing answers
  const uint16_t fn = r.ax;
  if (fn < mouse.calls.size()) ++mouse.calls[fn];
  auto button_record = [&](bool press) {
    poll_hardware();
    r.ax = mouse.buttons;
    if (r.bx >= mouse.info.size()) {
      r.bx = r.cx = r.dx = 0;
      return;
    }
    MouseDriver::ButtonInfo& b = mouse.info[r.bx];
    uint16_t& count = press ? b.presses : b.releases;
    r.bx = count;
    r.cx = static_cast<uint16_t>(press ? b.press_x : b.release_x);
    r.dx = static_cast<uint16_t>(press ? b.press_y : b.release_y);
    count = 0;
  };
  switch (fn) {
    case 0:  // reset: cursor hidden and centred, records cleared
      r.ax = 0xFFFF;
      r.bx = static_cast<uint16_t>(mouse.button_count);
      mouse.show_counter = -1;
      mouse.x = (mouse.max_x + 1) / 2;
      mouse.y = (mouse.max_y + 1) / 2;
      mouse.info = {};
      break;
    case 1:
      if (mouse.show_counter < 0) ++mouse.show_counter;
      break;
    case 2:
      --mouse.show_counter;
      break;
    case 3:
      poll_hardware();
      r.bx = mouse.buttons;
      r.cx = static_cast<uint16_t>(mouse.x);
      r.dx = static_cast<uint16_t>(mouse.y);
      break;
    case 5:
      button_record(true);
      break;
    case 6:
      button_record(false);
      break;
    default:
      break;
  }
}

void SimPC::mouse_event(const MouseEvent& ev) {
  if (!mouse_installed()) return;
  mouse.x = std::clamp(ev.col * MouseDriver::kUnitsPerCell, 0, mouse.max_x);
  mouse.y = std::clamp(ev.row * MouseDriver::kUnitsPerCell, 0, mouse.max_y);
  const bool known = ev.button >= 0 && ev.button < static_cast<int>(mouse.info.size());
  const auto bit = static_cast<uint16_t>(known ? 1u << ev.button : 0u);
  mouse.buttons = static_cast<uint16_t>(ev.buttons & 7);
  if (!known) return;
  MouseDriver::ButtonInfo& b = mouse.info[static_cast<size_t>(ev.button)];
  if (ev.action == MouseAction::Press) {
    mouse.buttons |= bit;
    ++b.presses;
    b.press_x = mouse.x;
    b.press_y = mouse.y;
  } else if (ev.action == MouseAction::Release) {
    mouse.buttons &= static_cast<uint16_t>(~bit);
    ++b.releases;
    b.release_x = mouse.x;
    b.release_y = mouse.y;
  }
}

}  // namespace kv::platform
