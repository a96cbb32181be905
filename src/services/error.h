// The standard error handling: an alert for a failed operation.
//
// A failing table, index or printer operation shows a centred alert naming
// what failed, the file and the reason, offering those of Quit, Retry and
// Default that the operation allows; the choice is made with the cursor keys
// and Enter or the first letter.  Retry repeats the operation; Default skips
// it; Quit closes every table, restores the terminal and ends the program
// with exit code 1.  An index error met where a menu waits behind the
// operation (see abandonable) also offers Menu: the operation is abandoned
// and the program goes back to that menu.  ALERT is the general alert box
// it is built on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/runtime.h"

namespace kv {

struct ErrorInfo {
  std::string description;  // "Open error", "Write error", "Print error" ...
  std::string file;
  std::string reason;
  bool can_retry = false;
  bool can_default = false;
  bool can_menu = false;  // offered only inside abandonable()
  std::string remedy;     // a line of its own under the reason, when given
};

enum class ErrorChoice { Quit, Retry, Default };

// Thrown by the Menu choice; abandonable() catches it.
struct BackToMenu {};

// Shows the alert and returns the choice; Quit throws ProgramExit{1} and
// Menu throws BackToMenu instead of returning.  A reason too long for the
// box is broken at blanks onto further lines.
ErrorChoice standard_error(Runtime& rt, const ErrorInfo& info);

// Runs op where the alert may also offer the way back to the menu: on that
// choice the operation is abandoned, printing ends and the tables close.
// Returns true when op completed.
bool abandonable(Runtime& rt, const std::function<void()>& op);

// Runs op; on a TableError (or a PrinterError) asks the standard error handling.
// Returns true when op completed, false when the user chose Default.
bool guarded(Runtime& rt, const std::function<void()>& op);

// A centred box with message lines and choices; returns the 1-based choice
// (0 for Esc).  Puts back the screen and cursor it covered.
int ALERT(Runtime& rt, const std::vector<std::string>& lines,
          const std::vector<std::string>& choices);

}  // namespace kv
