// The test fixture: a fresh Runtime over a headless terminal with a scripted
// keyboard, in a temporary working folder.
//
// keys() appends key codes to the script (as keystroke words, the road typed
// keys take); at() appends a checkpoint that runs when the program next waits
// for a key, so a test can look at the finished screen.  A wait on an
// exhausted script throws platform::InputExhausted: the test fails at once.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "host/host.h"
#include "services/printer.h"
#include "services/runtime.h"
#include "terminal/headless_terminal.h"

namespace kv::test {

// A temporary folder that is the current directory while it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_, old_cwd_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest();
  ~RuntimeTest() override;

  Runtime& rt() { return *rt_; }
  platform::HeadlessTerminal& term() { return *term_; }
  // Script key codes (INKEY codes), typed text, and checkpoints.
  void keys(std::initializer_list<int> codes);
  void type(const std::string& text);
  void at(std::function<void()> fn) { term_->checkpoint(std::move(fn)); }

  // The screen as the program drew it (the grid, not what was presented).
  std::string row_text(int row, int col = 0, int len = 80);
  uint8_t attr(int row, int col);
  // Fresh run-time (e.g. after the program ended), printing to printer_config.
  void reset_runtime(bool colors = true);

  // The printer the next run-time gets (by default korvante.prn in the
  // test's folder, as when nothing is set).
  PrinterConfig printer_config;

  // The host of every run-time the fixture makes: the operating system's
  // files and processes, and a clock set to kToday at noon.
  static constexpr platform::LocalTime kToday{2024, 2, 29, 12 * 3600 * 1000LL};
  platform::SetClock clock{kToday};
  platform::Host host{platform::posix_file_system(), clock, platform::posix_processes()};

  TempDir dir_;
  platform::HeadlessTerminal* term_ = nullptr;
  std::unique_ptr<Runtime> rt_;
};

// Writes a small table with the six frequency fields (FREQUENCY N 12.4,
// LICENSEE C 28, SERVICE C 8, CALLSIGN C 8, CITY C 12, COUNTY C 20).
struct FreqRow {
  double frequency;
  std::string licensee, service, callsign, city, county;
  bool deleted = false;
};
void write_freq_table(const std::string& path, const std::vector<FreqRow>& rows);

std::string read_file(const std::string& path);

}  // namespace kv::test
