// Fixture of the form tests: a run-time whose input can also arrive while
// the program polls.
//
// The readers' message waits and the mouse reader's key wait poll without
// blocking, so scripted checkpoints (which only a blocking wait passes) do
// not reach them.  later() queues steps instead: each one runs when the
// program has polled for input a number of times in a row without getting
// any, that is when it has settled in a waiting loop, and may look at the
// screen and feed keys or mouse events.  A program that keeps polling with
// no step left fails the test instead of hanging.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "services/get.h"
#include "services/runtime.h"
#include "support/fixture.h"

namespace kv::test {

class FormsTest : public RuntimeTest {
 protected:
  FormsTest() { install_idle(); }

  // Makes the current run-time run the queued steps (again after reset_runtime()).
  void install_idle();
  void later(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void later_keys(std::initializer_list<int> codes);
  void later_type(const std::string& text);
  // A press and, once the program has seen the button held, the release.
  void later_click(int row, int col, int button = 0);

  // A variable with its initial value and a field for it, added to GETLIST.
  Value field(int row, int col, const std::string& name, Value initial,
              const std::string& picture = "", const Value& valid = {}, const Value& when = {});
  std::shared_ptr<Get> get(const Value& v) { return v.as<Get>(); }
  bool read();  // READMODAL over GETLIST
  Value var(const std::string& name);
  std::string text(const std::string& name) { return var(name).str(); }

  // An entry condition that logs the field's name into visits and admits
  // (or not); it fails the test when evaluated without end.
  Value log_when(const std::string& name, bool admit = true);
  std::vector<std::string> visits;

 private:
  std::deque<std::function<void()>> steps_;
  int idle_polls_ = 0;
  long starved_polls_ = 0;
};

}  // namespace kv::test
