// SimPC: the stand-in for the PC underneath the console library.
//
// Memory is the first 64 KiB of a real-mode PC: the interrupt vector table
// at 0000:0000, the BIOS data area at segment 0040h, and room for the
// routines the vectors point to.  The keyboard side keeps the BIOS type-ahead
// ring exactly where the BIOS keeps it (head at 0040:001Ah, tail at 001Ch,
// ring start at 0080h, end at 0082h), so routines that stuff keystrokes into
// the ring and the keyboard service that reads them meet in the same words.
// The video BIOS, equipment word, CRT ports and mouse driver answer as the
// adapter the machine is set up as (see sim_video.h and sim_mouse.h).
//
// The program is single-threaded and terminal input reaches the ring only
// while the run-time waits for it, so every ring update is one step with
// respect to arriving keystrokes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/terminal.h"

namespace kv::platform {

class SimPC : public InputSink {
 public:
  SimPC();

  // Memory access by linear address (segment * 16 + offset), within 64 KiB.
  uint8_t peek8(uint32_t addr) const { return mem_[addr & 0xFFFF]; }
  uint16_t peek16(uint32_t addr) const { return static_cast<uint16_t>(peek8(addr) | (peek8(addr + 1) << 8)); }
  void poke8(uint32_t addr, uint8_t v) { mem_[addr & 0xFFFF] = v; }
  void poke16(uint32_t addr, uint16_t v) {
    poke8(addr, static_cast<uint8_t>(v));
    poke8(addr + 1, static_cast<uint8_t>(v >> 8));
  }
  static constexpr uint32_t kBda = 0x400;  // segment 0040h

  // Keyboard BIOS.  The ring words live in the BIOS data area.
  // Sets up an empty ring of the given number of slots at offset start.
  void set_ring(uint16_t start_offset, int slots);
  // Function 00h without blocking: takes the next keystroke; false when empty.
  bool bios_read_key(uint16_t& word);
  // Function 01h: the next keystroke without taking it; false when empty.
  bool bios_peek_key(uint16_t& word) const;
  // Stores a keystroke at the tail, as the keyboard interrupt does; false when full.
  bool bios_store_key(uint16_t word);
  bool key_stroke(uint16_t word) override { return bios_store_key(word); }

  // Clock tick count at 0040:006Ch (32 bits).
  uint32_t ticks() const { return static_cast<uint32_t>(peek16(kBda + 0x6C) | (peek16(kBda + 0x6E) << 16)); }
  void set_ticks(uint32_t t) {
    poke16(kBda + 0x6C, static_cast<uint16_t>(t));
    poke16(kBda + 0x6E, static_cast<uint16_t>(t >> 16));
  }

  void mouse_event(const MouseEvent& ev) override;

  // The "interrupts": a routine that moves pending terminal input into the
  // machine (keyboard ring, mouse driver), waiting up to timeout_ms for it
  // (-1: without limit) and answering whether anything arrived.  Set by the
  // Runtime; tests may leave it empty.  Every service that polls hardware
  // state goes through run_pump(), the one place that keeps a polling loop
  // from burning a core: after kBusyPolls empty polls in a row, a poll gives
  // the terminal a short wait before answering nothing.
  std::function<bool(int timeout_ms)> pump;
  static constexpr int kBusyPolls = 64;
  static constexpr int kBusyWaitMs = 2;
  bool run_pump(int timeout_ms) {
    if (!pump) return false;
    if (timeout_ms == 0 && empty_polls_ >= kBusyPolls) timeout_ms = kBusyWaitMs;
    bool got = pump(timeout_ms);
    empty_polls_ = (got || timeout_ms < 0) ? 0 : empty_polls_ + 1;
    return got;
  }

 private:
  std::array<uint8_t, 0x10000> mem_{};
  int empty_polls_ = 0;
};

}  // namespace kv::platform
