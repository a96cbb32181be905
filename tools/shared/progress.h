// Progress: the bar that long work of the table tool draws on standard error.
//
// Only when standard error is a terminal: the bar, the share done, the count
// of rows and the rate, redrawn in place a few times a second and erased at
// the end, so that the summary line the command prints afterwards stands
// alone.  When standard error is a file or a pipe nothing at all is written,
// and update() costs one branch.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "shared/console.h"

namespace kv::tools {

class Progress {
 public:
  // The bar is drawn on console's standard error when that is a terminal.
  // label names the work ("checking", "writing"); total is the measure the
  // bar fills against (bytes of input, or rows), 0 when it is unknown; the
  // rate is measured on clock.
  Progress(Console& console, platform::Clock& clock, std::string label, uint64_t total);
  ~Progress();  // erases the bar
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of total so far, rows of them counted.  Cheap enough for every row:
  // the clock is read only every few thousand calls.
  void update(uint64_t done, uint64_t rows) {
    if (!on_ || (++calls_ & 4095) != 0) return;
    maybe_draw(done, rows);
  }
  // Draws the bar at once (the first and the last state are always shown).
  void draw(uint64_t done, uint64_t rows);
  void finish();

 private:
  void maybe_draw(uint64_t done, uint64_t rows);

  Console& console_;
  bool on_ = false;
  uint64_t calls_ = 0;
  std::string label_;
  uint64_t total_;
  platform::Clock& clock_;
  int64_t start_ms_ = 0, last_ms_ = 0;
};

// 1234567 as "1,234,567".
std::string grouped(uint64_t n);
// "1 record", "2,000 records", "1 entry", "3 entries".
std::string counted(uint64_t n, const std::string& noun);

}  // namespace kv::tools
