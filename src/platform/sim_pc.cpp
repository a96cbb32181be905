// SimPC memory and the keyboard BIOS over the type-ahead ring.
#include "platform/sim_pc.h"

namespace kv::platform {

namespace {
// Runs the type-ahead ring on four offsets relative to segment 0040h: bios_store_key advances the
// tail, bios_read_key the head, and each wraps from the end to the start. Equal head and tail mean
// empty.
constexpr uint32_t kHead = SimPC::kBda + 0x1A;
constexpr uint32_t kTail = SimPC::kBda + 0x1C;
constexpr uint32_t kStart = SimPC::kBda + 0x80;
constexpr uint32_t kEnd = SimPC::kBda + 0x82;
}  // namespace

// Sixteen slots from 1Eh end at 3Eh and hold 15 keystrokes.
SimPC::SimPC() { set_ring(0x1E, 16); }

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
  // Filling the last slot would make tail equal head, and a full ring would read as empty; the new
  // keystroke is refused instead.
  if (next == peek16(kHead)) return false;
  poke16(kBda + tail, word);
  poke16(kTail, next);
  return true;
}

void SimPC::mouse_event(const MouseEvent&) {}

}  // namespace kv::platform
