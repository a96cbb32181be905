// Runtime: all the state that the procedures treat as global.
//
// One Runtime holds the settings of SET, the colour setting, the screen and
// cursor, the key queue and last key, the key handlers, the printer, the
// work areas, public and private variables, the call stack, the simulated
// PC, the terminal and each module's own state.  main() makes one; every
// test makes a fresh one over a headless terminal.  There is no other
// mutable global: every procedure takes the Runtime it acts on.
//
// The services themselves are free functions named as the procedures call
// them (SETCOLOR, DEVPOS, INKEY, DBSEEK ...), declared in screen.h,
// keyboard.h, settings.h, database.h, printer.h and friends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <typeindex>
#include <vector>

#include "host/file_system.h"
#include "pc/sim_pc.h"
#include "services/colors.h"
#include "services/screen_cells.h"
#include "terminal/terminal.h"
#include "value/value.h"

namespace kv {

namespace table {
class WorkArea;
}
class Printer;
struct PrinterConfig;

// Thrown to end the program: by QUIT_ (code 0), by the Quit choice of the
// error alert (code 1), on a termination signal and on the terminal's quit
// key (check_terminal_exit).  main() catches it after
// the tables are closed and the terminal restored.
struct ProgramExit {
  int code = 0;
};

struct Frame {
  std::string name;  // procedure name, upper case
  int line = 0;
  std::vector<std::string> privates;  // names this frame created (upper case)
};

struct Screen {
  ScreenCells cells;
  int row = 0, col = 0;  // the cursor
  platform::CursorShape shape = platform::CursorShape::Normal;
};

class Runtime {
 public:
  // The Runtime takes the terminal it draws on and reads from, the
  // printer's destination and settings (main reads them from the
  // environment; tests give their own), and the host it runs on.
  Runtime(std::unique_ptr<platform::Terminal> term, const PrinterConfig& printer_config,
          platform::FileSystem& host);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  platform::Terminal& term() { return *term_; }
  platform::SimPC pc;
  Screen screen;
  ColorSetting colors;

  // Settings of SET, indexed by number (0 to 47).
  std::vector<Value> settings;

  // Keyboard: keys put in by KEYBOARD_ (already turned into key codes),
  // the last key read, and the key handlers of SETKEY.
  std::vector<int> key_queue;
  size_t key_queue_pos = 0;
  int last_key = 0;
  std::map<int, Value> key_handlers;

  // Variables.  Publics live for the run; privates belong to the frame that
  // created them and are released when it returns.  Names are upper case.
  std::map<std::string, std::vector<Value>> variables;  // name -> stack of values, innermost last
  std::vector<Frame> frames;

  // Work areas: index 0 is area 1.  `area` is the current area number (1-based).
  std::vector<std::unique_ptr<table::WorkArea>> areas;
  int area = 1;

  std::unique_ptr<Printer> printer;

  // The host (host/host.h): the files the tables, their indexes and the
  // printer's file go through, the clock of DATE() and of every wait, and
  // the print command's process.  main gives the operating system's; a test
  // may set the date or wrap the files.
  platform::FileSystem* host;

  // Module state by type: each module keeps its own struct here, created on
  // first use and living for the whole run.
  template <class T>
  T& module() {
    auto& slot = modules_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

  // Closes every table without raising (used on the way out).
  void close_all_quietly();

 private:
  std::unique_ptr<platform::Terminal> term_;
  std::map<std::type_index, std::shared_ptr<void>> modules_;
};

// A procedure's activation: pushes a frame (for PROCNAME and PROCLINE and
// for the privates it declares) and pops it, releasing its privates, when
// the procedure returns by any path.
class Procedure {
 public:
  Procedure(Runtime& rt, std::string_view name,
            std::source_location loc = std::source_location::current());
  ~Procedure();
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;
  // Declares a private variable of this procedure (hiding an outer one of the same name).
  void private_(std::string_view name, Value initial = Value());
  // Records the current line, for PROCLINE.
  void line(std::source_location loc = std::source_location::current());

 private:
  Runtime& rt_;
  size_t depth_;
};

// Variables by name (case-insensitive).  Each procedure keeps the names of
// the variables it makes as constants beside its code, so a name is written
// once; reading a name that no procedure has made is a programming error
// (a misspelt name would otherwise read as nothing): an assertion in debug
// and sanitizer builds, nothing in a release build.
inline constexpr std::string_view kGetList = "GETLIST";  // the form reader's pending fields
void PUBLIC(Runtime& rt, std::string_view name, Value initial = false);
bool var_exists(Runtime& rt, std::string_view name);
Value var_get(Runtime& rt, std::string_view name);
// Assigns the innermost visible variable; an undefined name becomes a private
// of the current procedure, as an assignment to a new name does.
void var_set(Runtime& rt, std::string_view name, Value v);
// A block that reads the variable without an argument and assigns it with one.
Value MEMVARBLOCK(Runtime& rt, std::string_view name);

// Today, from the host's clock.
Date DATE(Runtime& rt);

std::string PROCNAME(Runtime& rt, int level);
int PROCLINE(Runtime& rt, int level);

// Ends the program with exit code 0, the screen sent to the terminal first.
[[noreturn]] void QUIT_(Runtime& rt);

// Ends the program when the terminal asks it to: on a termination signal
// (exit code 128 + the signal) or on the quit key of its too-small notice
// (exit code 0, as at Quit).  Called after each wait for the terminal.
void check_terminal_exit(Runtime& rt);

}  // namespace kv
