// HeadlessTerminal: the scripted terminal of the tests.
#include "terminal/headless_terminal.h"

namespace kv::platform {

void HeadlessTerminal::present(const Grid& grid, int row, int col, CursorShape shape) {
  shown_ = grid;
  row_ = row;
  col_ = col;
  shape_ = shape;
  ++presents_;
}

bool HeadlessTerminal::deliver(InputSink& sink) {
  bool any = backlog_.deliver(sink);
  while (backlog_.empty() && !script_.empty()) {
    Item& item = script_.front();
    if (auto* word = std::get_if<uint16_t>(&item)) {
      // A word the sink refuses moves to the backlog, which ends the loop, so later script items
      // wait and keep their order.
      if (!sink.key_stroke(*word)) backlog_.push(*word);
      any = true;
    } else if (auto* ev = std::get_if<MouseEvent>(&item)) {
      sink.mouse_event(*ev);
      any = true;
    } else {
      break;  // a checkpoint: only a blocking wait passes it
    }
    // item refers into the deque, so the entry is removed only after its last use.
    script_.pop_front();
  }
  return any;
}

bool HeadlessTerminal::wait_input(int timeout_ms, InputSink& sink) {
  if (signal_) return false;
  if (timeout_ms >= 0) return deliver(sink);
  ++blocking_waits_;
  for (;;) {
    if (deliver(sink)) return true;
    // A checkpoint run on the previous pass may have raised a signal.
    if (signal_) return false;
    if (script_.empty()) throw InputExhausted();
    // Taken off the script before it runs, so a checkpoint that throws is not run again by a later
    // wait.
    auto fn = std::move(std::get<std::function<void()>>(script_.front()));
    script_.pop_front();
    fn();
  }
}

}  // namespace kv::platform
