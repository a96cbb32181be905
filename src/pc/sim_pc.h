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
#include <vector>

#include "host/host.h"
#include "pc/sim_mouse.h"
#include "pc/sim_video.h"
#include "terminal/terminal.h"

namespace kv::platform {

// The registers an interrupt service takes and answers in.  zf is the zero
// flag, the answer of the keyboard and console-input polls.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  bool zf = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  static uint16_t pair(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
  void set_ah(uint8_t v) { ax = pair(v, al()); }
  void set_al(uint8_t v) { ax = pair(ah(), v); }
  void set_bh(uint8_t v) { bx = pair(v, bl()); }
  void set_bl(uint8_t v) { bx = pair(bh(), v); }
  void set_ch(uint8_t v) { cx = pair(v, cl()); }
  void set_cl(uint8_t v) { cx = pair(ch(), v); }
  void set_dh(uint8_t v) { dx = pair(v, dl()); }
  void set_dl(uint8_t v) { dx = pair(dh(), v); }
};

// How "no mouse driver" looks in the interrupt vector table: a null vector,
// or a vector at a bare interrupt return (CFh), as DOS leaves unused vectors.
enum class NoMouse { NullVector, IretVector };

// The visible text cursor, when the run-time's screen owns it rather than the
// BIOS data area: the cursor services of the active page go through it.
struct CursorLink {
  std::function<void(int& row, int& col)> get;
  std::function<void(int row, int col)> set;
};

class SimPC : public InputSink {
 public:
  SimPC();

  // Memory access by linear address (segment * 16 + offset), within 64 KiB.
  uint8_t peek8(uint32_t addr) const { return mem_[addr & 0xFFFF]; }
  uint16_t peek16(uint32_t addr) const {
    return static_cast<uint16_t>(peek8(addr) | (peek8(addr + 1) << 8));
  }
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
  uint32_t ticks() const {
    return static_cast<uint32_t>(peek16(kBda + 0x6C) | (peek16(kBda + 0x6E) << 16));
  }
  void set_ticks(uint32_t t) {
    poke16(kBda + 0x6C, static_cast<uint16_t>(t));
    poke16(kBda + 0x6E, static_cast<uint16_t>(t >> 16));
  }

  // When set, the tick count follows this clock of the host (18.2 ticks a
  // second, counted from local midnight at the start and never wrapping),
  // brought up to date by update_clock() and every poll_hardware().  Unset,
  // it changes only by set_ticks().
  Clock* host_clock = nullptr;
  void update_clock() {
    if (host_clock) refresh_host_clock();
  }

  // Interrupt services.  Functions a service does not know leave the
  // registers as they were, as a real BIOS does.
  void int10(Regs& r);  // video BIOS: 02h, 03h, 0Fh, 12h/10h, 1Ah/00h
  uint16_t int11() const { return peek16(kBda + 0x10); }  // the equipment word
  void int16(Regs& r);  // keyboard BIOS: 00h read (waits), 01h peek (ZF set when none)
  void int21(Regs& r);  // DOS: 06h direct console input with DL = FFh
  void int33(Regs& r);  // mouse driver: 0, 1, 2, 3, 5, 6; nothing when not installed

  // I/O ports: the CRT controller at its base; an unanswered port reads FFh.
  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t value);

  // Video.  set_adapter sets the BIOS answers, the data area, the equipment
  // word and the controller as the adapter shows them after start-up, in its
  // 80 x 25 text mode on page 0.
  void set_adapter(Adapter a);
  VideoBios video;
  Crtc crtc;
  bool record_ports = false;  // when on, every port access goes to port_log
  std::vector<PortAccess> port_log;
  int port_accesses = 0;
  CursorLink cursor_link;

  // Interrupt vectors (far pointers at 0000:n*4, offset first).
  void set_vector(int n, uint16_t segment, uint16_t offset);
  uint32_t vector(int n) const {
    return static_cast<uint32_t>(peek16(n * 4u + 2) << 16 | peek16(n * 4u));
  }

  // Mouse.  install_mouse_driver points vector 33h at the driver and resets it.
  void install_mouse_driver();
  void remove_mouse_driver(NoMouse how = NoMouse::NullVector);
  bool mouse_installed() const;
  MouseDriver mouse;
  // Terminal mouse reports, in cells, become driver positions (8 units a cell),
  // button status and press and release records.
  void mouse_event(const MouseEvent& ev) override;

  // What happened since the last look, as the interrupts would have done it:
  // the pump moves terminal input in (run_pump(0), with its short wait after
  // a run of empty polls) and the timer brings the tick count up to date.
  // Every service that polls hardware state (mouse position and buttons,
  // console input, the keyboard peek) runs this first, so that input arriving
  // during a busy loop is seen.
  void poll_hardware();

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

  void refresh_host_clock();
  void set_cursor(uint8_t page, uint8_t row, uint8_t col);
  void get_cursor(uint8_t page, uint8_t& row, uint8_t& col);
  int dos_pending_scan_ = -1;  // scan code owed by DOS 06h after a 0 character
  uint32_t host_tick_base_ = 0;
  int64_t host_ms_base_ = -1;
};

// Sets the machine up as the host terminal shows it: a VGA with a colour
// display (combination 08h) when the terminal has colours, with an analog
// monochrome one (07h) when not; the mouse driver installed exactly when the
// terminal reports the mouse (a null vector 33h otherwise); the tick count
// following clock.
void configure_for_terminal(SimPC& pc, bool has_colors, bool has_mouse, Clock& clock);

}  // namespace kv::platform
