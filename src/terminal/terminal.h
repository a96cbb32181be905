// Terminal: the narrow interface between the run-time and a real or fake
// terminal.
//
// The run-time keeps the 25 x 80 cell grid of text-mode video memory (a
// CP437 byte and an attribute byte per cell) and hands it to present() once
// per wait for a key; a back end sends only what changed.  Input arrives
// through wait_input(): the back end decodes what the terminal sends (keys,
// mouse reports, resizes) in one place and delivers keys as BIOS keystroke
// words (scan code in the high byte, character in the low byte) and mouse
// events to an InputSink, the simulated PC.  A keystroke the sink cannot take
// (its type-ahead ring is full) is kept by the back end and delivered on a
// later call, so no typed key is lost.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace kv::platform {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;  // low nibble foreground (bit 3 bright), bits 4-6 background, bit 7 blink
  bool operator==(const Cell&) const = default;
};
using Grid = std::array<Cell, kRows * kCols>;

enum class CursorShape { Hidden = 0, Normal = 1, Insert = 2 };

enum class MouseAction { Press, Release, Motion };

struct MouseEvent {
  MouseAction action = MouseAction::Motion;
  int button = 0;  // 0 left, 1 right, 2 middle (for Press and Release)
  int row = 0;     // text cell of the event
  int col = 0;
  int buttons = 0;  // buttons held after the event: bit 0 left, bit 1 right, bit 2 middle
};

// Where decoded input goes: the simulated PC.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // Stores one keystroke word in the type-ahead ring; false when it is full.
  virtual bool key_stroke(uint16_t word) = 0;
  virtual void mouse_event(const MouseEvent& ev) = 0;
};

// Keystrokes decoded but not yet taken by a full ring.
class KeyBacklog {
 public:
  void push(uint16_t word) { pending_.push_back(word); }
  // Hands over as many pending keystrokes as the sink takes, in order.
  bool deliver(InputSink& sink) {
    bool any = false;
    while (!pending_.empty() && sink.key_stroke(pending_.front())) {
      pending_.pop_front();
      any = true;
    }
    return any;
  }
  bool empty() const { return pending_.empty(); }
  size_t size() const { return pending_.size(); }

 private:
  std::deque<uint16_t> pending_;
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows the grid and the cursor, sending only what changed since the last call.
  virtual void present(const Grid& grid, int cursor_row, int cursor_col, CursorShape shape) = 0;
  // Waits up to timeout_ms (0: do not wait, -1: without limit) for input and
  // delivers what arrives to sink.  Returns true when something was delivered.
  // Returns early, false, when a termination signal arrived (signalled()).
  virtual bool wait_input(int timeout_ms, InputSink& sink) = 0;
  // True when the terminal shows colours (and NO_COLOR is not set).
  virtual bool has_colors() const = 0;
  // True when the terminal can report the mouse.
  virtual bool has_mouse() const = 0;
  // Switches the terminal's mouse reporting on or off.
  virtual void set_mouse_reporting(bool on) = 0;
  // The termination signal received (SIGTERM, SIGHUP, SIGINT, SIGQUIT), 0 for none.
  virtual int signalled() const = 0;
  // True once the user pressed the quit key that the too-small notice
  // names; wait_input() returns early, false, and the program ends as at
  // its Quit.
  virtual bool quit_requested() const { return false; }
  virtual void beep() {}
  // Puts the terminal back as it was; safe to call more than once.
  virtual void restore() = 0;
};

}  // namespace kv::platform
