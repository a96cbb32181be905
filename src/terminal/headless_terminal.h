// HeadlessTerminal: a terminal without a screen, for tests and benchmarks.
//
// It keeps what the run-time last presented and plays a script: keystroke
// words, mouse events and checkpoints (callbacks a test runs at the moment
// the program waits for a key, to look at the finished screen).  A blocking
// wait runs the checkpoints at the front of the script and then delivers
// the keys up to the next checkpoint; a non-blocking poll delivers keys but
// runs no checkpoint, as keys typed ahead would arrive.  A blocking wait on
// an exhausted script throws InputExhausted, so a test that waits for a key
// it will never get fails at once instead of hanging.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <variant>

#include "terminal/terminal.h"

namespace kv::platform {

struct InputExhausted : std::runtime_error {
  InputExhausted()
      : std::runtime_error("the program waits for a key but the script is exhausted") {}
};

class HeadlessTerminal : public Terminal {
 public:
  explicit HeadlessTerminal(bool colors = true, bool mouse = false)
      : colors_(colors), mouse_(mouse) {}

  void present(const Grid& grid, int row, int col, CursorShape shape) override;
  bool wait_input(int timeout_ms, InputSink& sink) override;
  bool has_colors() const override { return colors_; }
  bool has_mouse() const override { return mouse_; }
  void set_mouse_reporting(bool on) override { mouse_reporting_ = on; }
  int signalled() const override { return signal_; }
  void beep() override { ++beeps_; }
  void restore() override { restored_ = true; }

  // Script.
  void key(uint16_t word) { script_.emplace_back(word); }
  void mouse(const MouseEvent& ev) { script_.emplace_back(ev); }
  void checkpoint(std::function<void()> fn) { script_.emplace_back(std::move(fn)); }
  void raise_signal(int sig) { signal_ = sig; }
  bool script_empty() const { return script_.empty() && backlog_.empty(); }

  // What was presented last.
  const Grid& shown() const { return shown_; }
  int shown_row() const { return row_; }
  int shown_col() const { return col_; }
  CursorShape shown_shape() const { return shape_; }
  int presents() const { return presents_; }
  int blocking_waits() const { return blocking_waits_; }
  bool mouse_reporting() const { return mouse_reporting_; }
  bool restored() const { return restored_; }
  int beeps() const { return beeps_; }

 private:
  using Item = std::variant<uint16_t, MouseEvent, std::function<void()>>;
  bool deliver(InputSink& sink);
  bool colors_, mouse_;
  std::deque<Item> script_;
  KeyBacklog backlog_;
  Grid shown_{};
  int row_ = 0, col_ = 0;
  CursorShape shape_ = CursorShape::Normal;
  int presents_ = 0, blocking_waits_ = 0, beeps_ = 0, signal_ = 0;
  bool mouse_reporting_ = false, restored_ = false;
};

}  // namespace kv::platform
