// korvante: make the run-time over the real terminal, run KORVANTE, leave
// with its exit code.
//
// The printer's settings and the state of the listings' headings are read
// from the environment here and handed to the run-time; a state that is not
// two letters is refused before the terminal is touched (2).
//
// Every way out comes through here: Quit from the menu (exit code 0), Quit
// from the error alert (1), a termination signal (128 + the signal), and a
// failure that escaped everything else (1).  Tables are closed and flushed
// and the terminal is put back before the process ends.  The command line
// takes only --help (or -h) and --version; anything else is a usage error
// (2), told in one line with a pointer to --help.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "console/display.h"
#include "host/host.h"
#include "pc/sim_pc.h"
#include "schema/freq_schema.h"
#include "services/printer.h"
#include "services/runtime.h"
#include "shell/korvante.h"
#include "terminal/ncurses_terminal.h"

namespace {

constexpr const char* kUsage = "usage: korvante [-h | --help | --version]\n";

constexpr const char* kHelp =
    "\n"
    "KORVANTE answers questions about radio frequency assignments kept in the\n"
    "table frequenc.dbf of the current folder, with its index files city.ntx,\n"
    "county.ntx and freq.ntx (missing ones are built at start-up).  Start it in\n"
    "that folder, in a terminal of at least 80 x 25.\n"
    "\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Environment:\n"
    "  KORVANTE_PRINTER  where printed listings go: a file or device, or \"|command\"\n"
    "                    (default: korvante.prn in the current folder)\n"
    "  KORVANTE_PRINTER_CHARSET  UTF-8 (default), CP437 or ASCII: what the table's\n"
    "                    characters become on paper\n"
    "  KORVANTE_PRINTER_TIMEOUT  seconds a printer may take nothing before the\n"
    "                    print error (default 10)\n"
    "  KORVANTE_STATE    two letters: the state the printed headings of the city\n"
    "                    and county listings name (default: the one the listed\n"
    "                    records' STATE names, PA where it names none or several)\n"
    "  KORVANTE_CHARSET  utf8, acs or ascii: the screen's characters (default: by\n"
    "                    the locale)\n"
    "  NO_COLOR          set and not empty: no colours\n"
    "  ESCDELAY          milliseconds to wait after Esc for the rest of a key's\n"
    "                    sequence (default 50)\n"
    "\n"
    "The manual page korvante(1) tells more.\n";

// The state of KORVANTE_STATE in capitals, empty when it is unset or empty
// (the listings then take it from the table); false for anything but two
// letters.
bool state_from_env(std::string& state) {
  const char* v = std::getenv("KORVANTE_STATE");
  state.clear();
  if (!v || !*v) return true;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (std::strlen(v) != 2 || !letter(v[0]) || !letter(v[1])) return false;
  for (int i = 0; i < 2; ++i) state += static_cast<char>(v[i] & ~0x20);
  return true;
}

// Names the folder on standard error once the terminal is back, when
// start-up found no table there.
void name_the_folder(kv::Runtime& rt, const std::string& folder) {
  if (kv::table_missing_shown(rt))
    std::fprintf(stderr, "korvante: no %s in %s\n", kv::table::kFreqTableFile, folder.c_str());
}

bool is_help(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_help(argv[1])) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("korvante %s\n", KV_VERSION);
    return 0;
  }
  if (argc > 1) {
    // The first argument is the odd one unless it is a lone option's name.
    bool known = is_help(argv[1]) || std::strcmp(argv[1], "--version") == 0;
    const char* odd = known ? argv[2] : argv[1];
    std::fprintf(stderr,
                 "korvante: unexpected argument \"%s\"\n"
                 "Try \"korvante --help\" for more information.\n",
                 odd);
    return 2;
  }
  kv::PrinterConfig printer_config = kv::printer_config_from_env();
  if (!state_from_env(printer_config.state)) {
    std::fprintf(stderr, "korvante: KORVANTE_STATE=\"%s\": the state is two letters (PA, OR ...)\n",
                 std::getenv("KORVANTE_STATE"));
    return 2;
  }
  std::string folder;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    folder = cwd;
    std::free(cwd);
  }
  std::string error;
  auto term = kv::platform::open_ncurses_terminal(error);
  if (!term) {
    std::fprintf(stderr, "korvante: %s\n", error.c_str());
    return 2;
  }
  kv::platform::Terminal* raw = term.get();
  bool colors = raw->has_colors(), mouse = raw->has_mouse();
  // The host: the operating system's files, clock and processes.
  kv::platform::Host host(kv::platform::posix_file_system(), kv::platform::system_clock(),
                          kv::platform::posix_processes());
  int code = 0;
  {
    kv::Runtime rt(std::move(term), printer_config, host);
    kv::platform::configure_for_terminal(rt.pc, colors, mouse, host.clock());
    try {
      kv::KORVANTE(rt);
    } catch (const kv::ProgramExit& e) {
      code = e.code;
    } catch (const std::exception& e) {
      rt.close_all_quietly();
      rt.term().restore();
      name_the_folder(rt, folder);
      std::fprintf(stderr, "korvante: %s\n", e.what());
      return 1;
    }
    rt.close_all_quietly();
    rt.term().restore();
    name_the_folder(rt, folder);
  }
  return code;
}
