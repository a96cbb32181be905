// SimPC memory, the keyboard BIOS over the type-ahead ring, DOS's direct
// console input, the clock and the polling of terminal input.  The video side
// is in sim_video.cpp, the mouse driver in sim_mouse.cpp.
#include "pc/sim_pc.h"

namespace kv::platform {

namespace {
constexpr uint32_t kHead = SimPC::kBda + 0x1A;
constexpr uint32_t kTail = SimPC::kBda + 0x1C;
constexpr uint32_t kStart = SimPC::kBda + 0x80;
constexpr uint32_t kEnd = SimPC::kBda + 0x82;
}  // namespace

SimPC::SimPC() {
  set_ring(0x1E, 16);
  set_adapter(Adapter::VGAColor);
}

void SimPC::set_ring(uint16_t start_offset, int slots) {
  poke16(kStart, start_offset);
  poke16(kEnd, static_cast<uint16_t>(start_offset + 2 * slots));
  poke16(kHead, start_offset);
  poke16(kTail, start_offset);
}

bool SimPC::bios_peek_key(uint16_t& word) const {
  uint16_t head = peek16(kHead);
  if (head == peek16(kTail)) return false;
  word = peek16(kBda + head);
  return true;
}

bool SimPC::bios_read_key(uint16_t& word) {
  if (!bios_peek_key(word)) return false;
  uint16_t head = static_cast<uint16_t>(peek16(kHead) + 2);
  if (head >= peek16(kEnd)) head = peek16(kStart);
  poke16(kHead, head);
  return true;
}

bool SimPC::bios_store_key(uint16_t word) {
  uint16_t tail = peek16(kTail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next == peek16(kEnd)) next = peek16(kStart);
  if (next == peek16(kHead)) return false;
  poke16(kBda + tail, word);
  poke16(kTail, next);
  return true;
}

void SimPC::int16(Regs& r) {
  uint16_t word = 0;
  switch (r.ah()) {
    case 0x00:
      // Waits for a keystroke.  A wait that ends with nothing delivered (the
      // pump was interrupted, or there is no input source) answers 0 rather
      // than spin.
      while (!bios_read_key(word)) {
        if (!run_pump(-1)) {
          word = 0;
          break;
        }
      }
      r.ax = word;
      break;
    case 0x01:
      poll_hardware();
      r.zf = !bios_peek_key(word);
      if (!r.zf) r.ax = word;
      break;
    default:
      break;
  }
}

void SimPC::int21(Regs& r) {
  if (r.ah() != 0x06 || r.dl() != 0xFF) return;  // only direct console input is modelled
  if (dos_pending_scan_ >= 0) {
    r.set_al(static_cast<uint8_t>(dos_pending_scan_));
    r.zf = false;
    dos_pending_scan_ = -1;
    return;
  }
  poll_hardware();
  uint16_t word = 0;
  if (!bios_read_key(word)) {
    r.set_al(0);
    r.zf = true;
    return;
  }
  // A key without a character comes as 0, its scan code on the next call.
  r.set_al(static_cast<uint8_t>(word));
  r.zf = false;
  if ((word & 0xFF) == 0) dos_pending_scan_ = word >> 8;
}

void SimPC::poll_hardware() {
  run_pump(0);
  update_clock();
}

void SimPC::refresh_host_clock() {
  constexpr int64_t kTicksPerDay = 0x1800B0;  // the BIOS's 18.2 Hz count of a day
  constexpr int64_t kMsPerDay = 86'400'000;
  const int64_t now_ms = host_clock->monotonic_ms();
  if (host_ms_base_ < 0) {
    const int64_t since_midnight_ms = host_clock->local_now().ms_of_day;
    host_tick_base_ = static_cast<uint32_t>(since_midnight_ms * kTicksPerDay / kMsPerDay);
    host_ms_base_ = now_ms;
  }
  // Counted on past midnight rather than wrapped, so that a timeout measured
  // across midnight still ends.
  set_ticks(
      static_cast<uint32_t>(host_tick_base_ + (now_ms - host_ms_base_) * kTicksPerDay / kMsPerDay));
}

void configure_for_terminal(SimPC& pc, bool has_colors, bool has_mouse, Clock& clock) {
  pc.set_adapter(has_colors ? Adapter::VGAColor : Adapter::VGAMono);
  if (has_mouse)
    pc.install_mouse_driver();
  else
    pc.remove_mouse_driver(NoMouse::NullVector);
  pc.host_clock = &clock;
}

}  // namespace kv::platform
