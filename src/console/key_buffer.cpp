// The keyboard buffer routines, over the type-ahead ring in the simulated
// PC's BIOS data area, its keyboard BIOS and DOS's direct console input.
#include "console/key_buffer.h"

namespace kv {

using platform::Regs;
using platform::SimPC;

namespace {

// Keystrokes go in by writing a word at the ring's tail and advancing the tail, and come out only
// through keyboard BIOS and DOS calls, so the head is read here but not moved. Ring pointers are
// offsets from the start of the BIOS data area, hence kBda is added to reach a slot. The capacity
// is measured once and kept, while the stores read the ring's bounds afresh.
constexpr uint32_t kRingHead = SimPC::kBda + 0x1A;
constexpr uint32_t kRingTail = SimPC::kBda + 0x1C;
constexpr uint32_t kRingStart = SimPC::kBda + 0x80;
constexpr uint32_t kRingEnd = SimPC::kBda + 0x82;

KeyBufferState& state(Runtime& rt) { return rt.module<KeyBufferState>(); }

void ensure_size(Runtime& rt) {
  if (state(rt).kb_capacity_known == 0) KB_SIZE(rt);
}

// Direct console input (function 06h, DL = FFh): ZF set when nothing waits.
// A poll of it ends when the program is told to terminate.
bool dos_read(Runtime& rt, uint8_t& ch) {
  Regs r;
  r.ax = 0x0600;
  r.dx = 0x00FF;
  rt.pc.int21(r);
  check_terminal_exit(rt);
  ch = r.al();
  return !r.zf;
}

bool bios_key_waiting(Runtime& rt) {
  Regs r;
  r.ax = 0x0100;
  rt.pc.int16(r);
  return !r.zf;
}

}  // namespace

void KB_SIZE(Runtime& rt) {
  KeyBufferState& s = state(rt);
  const auto slots = static_cast<uint16_t>(
      static_cast<uint16_t>(rt.pc.peek16(kRingEnd) - rt.pc.peek16(kRingStart)) / 2);
  // One slot stays empty so that head equal to tail can only mean an empty ring: bounds 1Eh and
  // 3Eh give 16 slots and a capacity of 15.
  s.kb_capacity = static_cast<uint16_t>(slots - 1);
  s.kb_capacity_known = 1;
}

int KB_PUT(Runtime& rt, uint8_t ch, uint8_t scan) {
  ensure_size(rt);
  SimPC& pc = rt.pc;
  const uint16_t tail = pc.peek16(kRingTail);
  auto next = static_cast<uint16_t>(tail + 2);
  if (next == pc.peek16(kRingEnd)) next = pc.peek16(kRingStart);
  // Advancing onto the head would make a full ring look empty, so the keystroke is refused before
  // anything is written.
  if (next == pc.peek16(kRingHead)) return 0;
  pc.poke16(SimPC::kBda + tail, static_cast<uint16_t>(scan << 8 | ch));
  pc.poke16(kRingTail, next);
  return 1;
}

int KB_PUTWORD(Runtime& rt, uint16_t word) {
  ensure_size(rt);
  return KB_PUT(rt, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8));
}

void NSTUFF_(Runtime& rt, const Value& code) {
  KB_PUTWORD(rt, KB_TOWORD(static_cast<int16_t>(code.integer())));
}

int KB_PUTSTR(Runtime& rt, const char* text) {
  if (text == nullptr) return 0;
  ensure_size(rt);
  const uint16_t limit = state(rt).kb_capacity;
  int stored = 0;
  for (const char* p = text; *p != '\0' && stored < limit; ++p) {
    if (KB_PUT(rt, static_cast<uint8_t>(*p), 0) == 0) break;
    ++stored;
  }
  return stored;
}

uint16_t KB_LASTWORD(Runtime& rt) {
  ensure_size(rt);
  SimPC& pc = rt.pc;
  const uint16_t tail = pc.peek16(kRingTail);
  if (pc.peek16(kRingHead) == tail) return 0;
  const uint16_t slot = tail == pc.peek16(kRingStart)
                            ? static_cast<uint16_t>(pc.peek16(kRingEnd) - 2)
                            : static_cast<uint16_t>(tail - 2);
  return pc.peek16(SimPC::kBda + slot);
}

void KB_PUTNEW(Runtime& rt, int code) {
  const uint16_t word = KB_TOWORD(code);
  // Only the newest waiting keystroke is compared; the same key further back does not stop the
  // store.
  if (word == KB_LASTWORD(rt)) return;
  KB_PUTWORD(rt, word);
}

int KB_HIT(Runtime& rt) { return bios_key_waiting(rt) ? 1 : 0; }

void KB_FLUSH(Runtime& rt) {
  // Function 00h waits for a key when none is there, so each read must follow a successful test.
  while (bios_key_waiting(rt)) {
    Regs r;
    r.ax = 0x0000;
    rt.pc.int16(r);
  }
}

int KB_READ(Runtime& rt) {
  uint8_t ch = 0;
  if (!dos_read(rt, ch)) return 0;
  int key = ch;
  if (ch == 0) {
    uint8_t scan = 0;
    dos_read(rt, scan);
    // An extended key arrives as 0 and then its scan code: F1 gives 0 and 59, so 315, which the
    // table turns into 28. A code with no table entry stays 256 + scan.
    key = 256 + scan;
    for (const ScanPair& p : SCAN_TABLE) {
      if (p.extended == key) {
        key = p.key;
        break;
      }
    }
  }
  if (key == kAltC) throw ProgramExit{0};
  return key;
}

}  // namespace kv
