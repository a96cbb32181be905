// The Runtime: construction, variables by name, the call stack, program end.
#include "services/runtime.h"

#include <cassert>

#include "host/host.h"
#include "services/printer.h"
#include "services/screen.h"
#include "services/settings.h"
#include "table/work_area.h"
#include "value/text.h"

namespace kv {

Runtime::Runtime(std::unique_ptr<platform::Terminal> term, const PrinterConfig& printer_config,
                 platform::FileSystem& system)
    : host(&system), term_(std::move(term)) {
  init_settings(*this);
  colors.apply("W/N,N/W,N,N,N/W");
  // The colours must be applied before this, since the blank cells take the standard attribute
  // from them.
  screen.cells.fill(platform::Cell{' ', colors.attr[kStandard]});
  printer = make_printer(*this, printer_config);
  // This callback and the cursor link below hold a bare this, which stays valid because a Runtime
  // cannot be copied or moved.
  pc.pump = [this](int timeout_ms) { return term_->wait_input(timeout_ms, pc); };
  // The video BIOS cursor is the screen cursor.
  pc.cursor_link = {[this](int& r, int& c) {
                      r = screen.row;
                      c = screen.col;
                    },
                    [this](int r, int c) {
                      screen.row = r;
                      screen.col = c;
                    }};
  PUBLIC(*this, kGetList, Value::array());
}

Runtime::~Runtime() {
  close_all_quietly();
  // Reset by hand because term_ is declared after printer and would otherwise be destroyed first,
  // while the printer's wait hook still refers to this Runtime.
  printer.reset();
}

void Runtime::close_all_quietly() {
  for (auto& a : areas) {
    try {
      a.reset();
    } catch (...) {  // closing never throws; nothing more can be done on the way out
    }
  }
  areas.clear();
  area = 1;
}

Procedure::Procedure(Runtime& rt, std::string_view name, std::source_location loc) : rt_(rt) {
  rt.frames.push_back(Frame{UPPER(name), static_cast<int>(loc.line()), {}});
  // The depth counts this frame too, so the frame's own index is depth_ - 1.
  depth_ = rt.frames.size();
}

Procedure::~Procedure() {
  // Frames still standing above this one are released as well, innermost first.
  while (rt_.frames.size() >= depth_) {
    for (const std::string& n : rt_.frames.back().privates) {
      auto it = rt_.variables.find(n);
      if (it == rt_.variables.end()) continue;
      it->second.pop_back();
      // An emptied stack is erased so that a name in the map always has a value: var_exists only
      // counts the name, and var_get and var_set call back() unchecked.
      if (it->second.empty()) rt_.variables.erase(it);
    }
    rt_.frames.pop_back();
  }
}

void Procedure::private_(std::string_view name, Value initial) {
  std::string n = UPPER(name);
  rt_.variables[n].push_back(std::move(initial));
  // A name declared twice is listed twice, matching its two pushed values, so the destructor pops
  // both.
  rt_.frames[depth_ - 1].privates.push_back(n);
}

void Procedure::line(std::source_location loc) {
  rt_.frames[depth_ - 1].line = static_cast<int>(loc.line());
}

void PUBLIC(Runtime& rt, std::string_view name, Value initial) {
  std::string n = UPPER(name);
  auto& stack = rt.variables[n];
  // A name that already has a value, public or private, keeps it and the initial value is ignored.
  // No frame records the name, so no procedure's return releases it.
  if (stack.empty()) stack.push_back(std::move(initial));
}

bool var_exists(Runtime& rt, std::string_view name) { return rt.variables.count(UPPER(name)) != 0; }

Value var_get(Runtime& rt, std::string_view name) {
  auto it = rt.variables.find(UPPER(name));
  assert(it != rt.variables.end() && "var_get: no procedure has made this variable");
  return it == rt.variables.end() ? Value() : it->second.back();
}

void var_set(Runtime& rt, std::string_view name, Value v) {
  std::string n = UPPER(name);
  auto it = rt.variables.find(n);
  if (it != rt.variables.end()) {
    it->second.back() = std::move(v);
    return;
  }
  rt.variables[n].push_back(std::move(v));
  // With no procedure active nothing records the name, and the variable then lasts like a public
  // one.
  if (!rt.frames.empty()) rt.frames.back().privates.push_back(n);
}

Value MEMVARBLOCK(Runtime& rt, std::string_view name) {
  // The block may outlive the caller's text, so it keeps its own copy of the name.
  std::string n(name);
  Runtime* r = &rt;
  return Value::block([r, n](const Args& args) {
    // A nil argument counts as none, so the block cannot assign nil.
    if (!args.empty() && !args[0].is_nil()) var_set(*r, n, args[0]);
    return var_get(*r, n);
  });
}

Date DATE(Runtime& rt) {
  platform::LocalTime now = rt.host->clock().local_now();
  return make_date(now.year, now.month, now.day);
}

std::string PROCNAME(Runtime& rt, int level) {
  if (level < 0 || static_cast<size_t>(level) >= rt.frames.size()) return {};
  // Level 0 is the innermost frame: with 3 frames, level 1 gives index 3 - 1 - 1 = 1, the caller.
  return rt.frames[rt.frames.size() - 1 - static_cast<size_t>(level)].name;
}

int PROCLINE(Runtime& rt, int level) {
  if (level < 0 || static_cast<size_t>(level) >= rt.frames.size()) return 0;
  return rt.frames[rt.frames.size() - 1 - static_cast<size_t>(level)].line;
}

void check_terminal_exit(Runtime& rt) {
  // A signal takes precedence over the quit key; signal 15, for example, gives exit code 143.
  if (int sig = rt.term().signalled()) throw ProgramExit{128 + sig};
  if (rt.term().quit_requested()) throw ProgramExit{0};
}

void QUIT_(Runtime& rt) {
  // The screen as the program left it (Quit clears it) is what stays on a
  // terminal without an alternate screen.
  flush_screen(rt);
  throw ProgramExit{0};
}

}  // namespace kv
