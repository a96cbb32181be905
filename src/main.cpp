// korvante: make the run-time over the real terminal, run KORVANTE, leave
// with its exit code.
//
// Every way out comes through here: Quit from the menu (exit code 0), Quit
// from the error alert (1), a termination signal (128 + the signal), and a
// failure that escaped everything else (1).  Tables are closed and flushed
// and the terminal is put back before the process ends.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "console/display.h"
#include "platform/ncurses_terminal.h"
#include "platform/sim_pc.h"
#include "services/runtime.h"
#include "shell/korvante.h"

int main() {
  std::signal(SIGPIPE,
              SIG_IGN);  // a print command that dies gives a write error, not a dead program
  std::string error;
  auto term = kv::platform::open_ncurses_terminal(error);
  if (!term) {
    std::fprintf(stderr, "korvante: %s\n", error.c_str());
    return 2;
  }
  kv::platform::Terminal* raw = term.get();
  bool colors = raw->has_colors(), mouse = raw->has_mouse();
  int code = 0;
  {
    kv::Runtime rt(std::move(term));
    kv::platform::configure_for_terminal(rt.pc, colors, mouse);
    try {
      kv::KORVANTE(rt);
    } catch (const kv::ProgramExit& e) {
      code = e.code;
    } catch (const std::exception& e) {
      rt.close_all_quietly();
      rt.term().restore();
      std::fprintf(stderr, "korvante: %s\n", e.what());
      return 1;
    }
    rt.close_all_quietly();
    rt.term().restore();
  }
  return code;
}
