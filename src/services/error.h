// The standard error handling: an alert for a failed operation.
//
// A failing table, index or printer operation shows a centred alert naming
// what failed, the file and the reason, offering those of Quit, Retry and
// Default that the operation allows; the choice is made with the cursor keys
// and Enter or the first letter.  Retry repeats the operation; Default skips
// it; Quit closes every table, restores the terminal and ends the program
// with exit code 1.  ALERT is the general alert box it is built on.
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
};

enum class ErrorChoice { Quit, Retry, Default };

// Shows the alert and returns the choice; Quit throws ProgramExit{1} instead of returning.
ErrorChoice standard_error(Runtime& rt, const ErrorInfo& info);

// Runs op; on a TableError (or a PrinterError) asks the standard error handling.
// Returns true when op completed, false when the user chose Default.
bool guarded(Runtime& rt, const std::function<void()>& op);

// A centred box with message lines and choices; returns the 1-based choice
// (0 for Esc).  Puts back the screen and cursor it covered.
int ALERT(Runtime& rt, const std::vector<std::string>& lines,
          const std::vector<std::string>& choices);

}  // namespace kv
