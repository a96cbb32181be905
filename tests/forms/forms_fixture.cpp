// The form tests' fixture: steps run from the input pump.
#include "forms/forms_fixture.h"

#include <stdexcept>

#include "forms/readmodal.h"
#include "services/keyboard.h"
#include "terminal/headless_terminal.h"

namespace kv::test {

namespace {
// The count is taken over empty polls in a row, so a step that waits for a message or a held
// button runs only once the reader has stopped making progress.
constexpr int kSettledPolls = 50;       // more than any bounded run of polls in the readers
constexpr long kStarvedPolls = 200000;  // polling this long with nothing to give fails the test
}  // namespace

// Wraps the pump in place and keeps it as inner, so each call adds one more layer. A fresh
// run-time needs one call, since its own pump knows nothing of the queued steps.
void FormsTest::install_idle() {
  idle_polls_ = 0;
  starved_polls_ = 0;
  auto inner = rt().pc.pump;
  rt().pc.pump = [this, inner](int timeout_ms) {
    auto run_step = [this] {
      // The step leaves the queue before it runs, so it may itself call later() without disturbing
      // the entry being executed.
      auto step = std::move(steps_.front());
      steps_.pop_front();
      idle_polls_ = 0;
      step();
    };
    // A negative timeout is a blocking wait. With the script used up, the step goes first so that
    // inner finds the keys it feeds.
    if (timeout_ms < 0 && term().script_empty() && !steps_.empty()) run_step();
    if (inner(timeout_ms)) {
      idle_polls_ = 0;
      starved_polls_ = 0;
      return true;
    }
    if (!steps_.empty()) {
      if (++idle_polls_ >= kSettledPolls) {
        run_step();
        // Asking inner again hands over what the step has just fed within this same poll.
        return inner(timeout_ms);
      }
    } else if (++starved_polls_ > kStarvedPolls) {
      throw platform::InputExhausted();
    }
    return false;
  };
}

void FormsTest::later_keys(std::initializer_list<int> codes) {
  // The copy is needed because an initializer_list does not own its elements, and the step runs
  // after the caller's list is gone.
  std::vector<int> list(codes);
  later([this, list] {
    for (int c : list) term().key(code_to_keyword(c));
  });
}

void FormsTest::later_type(const std::string& text) {
  later([this, text] {
    // Reading the text as unsigned char keeps codes above 127 from turning negative.
    for (unsigned char c : text) term().key(code_to_keyword(c));
  });
}

void FormsTest::later_click(int row, int col, int button) {
  using platform::MouseAction;
  using platform::MouseEvent;
  // The mask of held buttons: button 0 gives 1, button 2 gives 4. The release reports 0, nothing
  // held.
  const int bit = 1 << button;
  later([this, row, col, button, bit] {
    term().mouse(MouseEvent{MouseAction::Press, button, row, col, bit});
  });
  later([this, row, col, button] {
    term().mouse(MouseEvent{MouseAction::Release, button, row, col, 0});
  });
}

Value FormsTest::field(int row, int col, const std::string& name, Value initial,
                       const std::string& picture, const Value& valid, const Value& when) {
  var_set(rt(), name, std::move(initial));
  return add_get(rt(), row, col, name, picture, valid, when);
}

bool FormsTest::read() { return READMODAL(rt(), var_get(rt(), "GETLIST")); }

Value FormsTest::var(const std::string& name) { return var_get(rt(), name); }

Value FormsTest::log_when(const std::string& name, bool admit) {
  return Value::block([this, name, admit](const Args&) {
    // A read that passes fields over without end would otherwise never return.
    if (visits.size() > 1000) throw std::runtime_error("entry conditions evaluated without end");
    visits.push_back(name);
    return Value(admit);
  });
}

}  // namespace kv::test
