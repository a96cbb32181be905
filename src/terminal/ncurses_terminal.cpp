// NcursesTerminal: output through ncursesw, input from poll() and read() on
// standard input through KeyDecoder, and the terminal put back on every way
// out.
//
// Signals reach this code through a few process-wide variables: the handlers
// set a flag and write a byte into a self-pipe that wait_input() polls along
// with standard input, so a signal or a resize ends a wait at once.  The
// crash handler can only make async-signal-safe calls, so the string that
// resets the terminal is composed when the terminal opens, and the saved
// terminal modes are kept in a plain struct beside it.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include "terminal/ncurses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "codepage/cp437.h"
#include "host/mapped_view.h"

namespace kv::platform {

namespace {

// ---- What the signal handlers reach.

volatile sig_atomic_t g_signal = 0;  // the termination signal received
volatile sig_atomic_t g_winch = 0;   // the terminal changed size
volatile sig_atomic_t g_crash_armed = 0;
int g_wake[2] = {-1, -1};  // self-pipe: a handler writes, wait_input() polls
NcursesTerminal* g_open = nullptr;

char g_reset[512];  // written on a crash: modes off, attributes reset, main screen
size_t g_reset_len = 0;
termios g_saved_tio;  // the modes the terminal had before we opened it

// Every signal whose default action ends the process, but the crash
// signals below, ends the program as SIGTERM does: the handler only records
// it, and the program unwinds, closing the tables and putting the terminal
// back, then exits with 128 + the signal.  The real-time signals are added
// when the terminal opens (SIGRTMIN is not a constant).
constexpr int kTermSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
    SIGPROF,   SIGXCPU, SIGVTALRM, SIGXFSZ, SIGIO,   SIGTRAP, SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
struct sigaction g_old_crash[std::size(kCrashSignals)];
struct sigaction g_old_winch;
alignas(16) char g_alt_stack[64 * 1024];

void wake() {
  int saved = errno;
  if (g_wake[1] >= 0) {
    ssize_t ignored = write(g_wake[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

void on_term_signal(int sig, siginfo_t* info, void*) {
  // A write into a pipe whose reader has gone (a print command that died)
  // has the kernel send SIGPIPE in this process's name; the write then
  // fails with EPIPE, which the printer reports.  Only a SIGPIPE that
  // another process sends asks the program to end.
  if (sig == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid())
    return;
  if (g_signal == 0) g_signal = sig;
  wake();
}

void on_winch(int) {
  g_winch = 1;
  wake();
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void on_crash(int sig, siginfo_t* info, void*) {
  // A read of a mapped table page that another program cut off the file is
  // no crash: the host mends it and the read goes on (host/mapped_view.h).
  if (sig == SIGBUS && info != nullptr && info->si_code > 0 &&
      platform::absorb_mapped_fault(info->si_addr))
    return;
  if (g_crash_armed) {
    g_crash_armed = 0;
    write_all(STDOUT_FILENO, g_reset, g_reset_len);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tio);
  }
  // Hand the signal to whoever had it before: the default action, or a
  // sanitizer's report.  A fault returns and faults again under the old
  // action; a signal that was sent (kill, abort) is sent once more.
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &g_old_crash[i], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void restore_at_exit() {
  if (g_open != nullptr) g_open->restore();
}

// ---- Terminal capabilities.

enum class Charset { Utf8, Acs, Ascii };

bool term_is_xterm_like(const char* term) {
  for (const char* kin : {"xterm", "screen", "tmux", "rxvt"})
    if (std::strstr(term, kin) != nullptr) return true;
  return false;
}

const char* capability(const char* name) {
  char* s = tigetstr(name);
  // tigetstr answers (char*)-1 for a name that is not a string capability.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

// Appends a terminfo string without its padding ("$<5>"), which only tputs understands.
void append_unpadded(std::string& out, const char* s) {
  if (s == nullptr) return;
  for (const char* p = s; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
}

bool ctype_is_utf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0);
}

// How the CP437 glyphs reach the terminal: as UTF-8, through the terminal's
// own line-drawing set with ASCII stand-ins for the rest, or as ASCII alone.
// The locale's character type decides (only LC_CTYPE is taken from the
// environment: numbers must keep printing with a decimal point), unless
// KORVANTE_CHARSET names one.  False, with the reason, for a name that is
// not one of the three or a UTF-8 choice without a UTF-8 locale to write it.
bool choose_charset(Charset& charset, std::string& error) {
  bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr && ctype_is_utf8();
  const char* forced = std::getenv("KORVANTE_CHARSET");
  if (forced == nullptr || *forced == '\0') {
    charset = utf8 ? Charset::Utf8 : Charset::Acs;
    return true;
  }
  if (strcasecmp(forced, "acs") == 0) {
    charset = Charset::Acs;
  } else if (strcasecmp(forced, "ascii") == 0) {
    charset = Charset::Ascii;
  } else if (strcasecmp(forced, "utf8") == 0 || strcasecmp(forced, "utf-8") == 0) {
    charset = Charset::Utf8;
    // ncursesw writes wide characters in the encoding of LC_CTYPE.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (utf8) break;
      utf8 = std::setlocale(LC_CTYPE, name) != nullptr && ctype_is_utf8();
    }
    if (!utf8) {
      error = "KORVANTE_CHARSET=utf8, but no UTF-8 locale is installed";
      return false;
    }
  } else {
    error = std::string("KORVANTE_CHARSET must be utf8, acs or ascii, not \"") + forced + "\"";
    return false;
  }
  return true;
}

// The letter of terminfo's alternate character set that stands for each
// CP437 byte, 0 for none.  Double and mixed lines are drawn single, the
// shades as the checkerboard, the blocks solid.
constexpr std::array<char, 256> kAcsLetter = [] {
  std::array<char, 256> t{};
  // The lines, corners, tees and crosses of B3h-BFh and C0h-DAh, by the
  // way each one joins.
  constexpr std::string_view kB3 = "xuuukkuxkjjjk", kC0 = "mvwtqnttmlvwtqnvvwwmmllnnjl";
  static_assert(kB3.size() == 0xBF - 0xB3 + 1 && kC0.size() == 0xDA - 0xC0 + 1);
  for (size_t i = 0; i < kB3.size(); ++i) t[0xB3 + i] = kB3[i];
  for (size_t i = 0; i < kC0.size(); ++i) t[0xC0 + i] = kC0[i];
  // Shades, blocks, diamond, degree, plus or minus, less and greater than
  // or equal, pi, pound sign, bullets, and arrows right, left, up and down.
  constexpr std::pair<std::string_view, char> kSymbols[] = {
      {"\xB0\xB1\xB2", 'a'}, {"\xDB\xDC\xDD\xDE\xDF\xFE", '0'},
      {"\x04", '`'},         {"\xF8", 'f'},
      {"\xF1", 'g'},         {"\xF3", 'y'},
      {"\xF2", 'z'},         {"\xE3", '{'},
      {"\x9C", '}'},         {"\x07\xF9\xFA", '~'},
      {"\x10\x1A", '+'},     {"\x11\x1B", ','},
      {"\x18\x1E", '-'},     {"\x19\x1F", '.'}};
  for (const auto& [bytes, letter] : kSymbols)
    for (char c : bytes) t[static_cast<uint8_t>(c)] = letter;
  return t;
}();

constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// How light each PC colour looks, for the monochrome mapping.
constexpr int kLightness[8] = {0, 1, 4, 5, 2, 3, 6, 7};

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kCursorShapeReset[] = "\x1b[0 q";
constexpr const char* kNotice[] = {"Please enlarge the terminal to 80 x 25", "or press Q to quit"};

using Clock = std::chrono::steady_clock;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct NcursesTerminal::Screen {
  struct Look {
    attr_t attr = A_NORMAL;
    short pair = 0;
    bool blank = false;  // foreground and background alike: the glyph cannot be seen
  };

  SCREEN* screen = nullptr;
  Charset charset = Charset::Utf8;
  int ncolors = 0;  // 0 (monochrome), 8 (bright through bold) or 16
  int max_pairs = 0;
  int next_pair = 1;
  short pairs[16][8] = {};
  Look looks[256];
  bool look_known[256] = {};
  bool decscusr = false;
  // Without DECSCUSR the terminal's "very visible" sequence gives the insert
  // shape, sent after the cursor is shown, and the normal sequence takes it back.
  const char* insert_shape = nullptr;
  const char* normal_shape = nullptr;
  bool alt_screen = false;
  bool paste = false;

  short pair_for(int fg, int bg) {
    if (pairs[fg][bg] != 0) return pairs[fg][bg];
    if (next_pair < max_pairs) {
      auto p = static_cast<short>(next_pair++);
      init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
      return pairs[fg][bg] = p;
    }
    for (auto& row : pairs)  // out of pairs: keep at least the background right
      if (row[bg] != 0) return row[bg];
    return 0;
  }

  const Look& look(uint8_t a) {
    if (look_known[a]) return looks[a];
    Look l;
    int fg = a & 0x0F, bg = (a >> 4) & 7;
    if (a & 0x80) l.attr |= A_BLINK;
    if (ncolors > 0) {
      int cfg = kPcToCurses[fg & 7];
      if (fg & 8) {
        if (ncolors >= 16)
          cfg += 8;
        else
          l.attr |= A_BOLD;
      }
      l.pair = pair_for(cfg, kPcToCurses[bg]);
    } else {
      // Monochrome: dark on light is reverse video, bright is bold, blue
      // on black is underlined (as on the monochrome adapter), and text in
      // its own background colour is not shown.
      int lf = kLightness[fg & 7] + ((fg & 8) ? 8 : 0), lb = kLightness[bg];
      if (lb > lf) l.attr |= A_REVERSE;
      if ((fg & 7) == 1 && bg == 0) l.attr |= A_UNDERLINE;
      if (fg & 8) l.attr |= A_BOLD;
      l.blank = (fg & 7) == bg && !(fg & 8);
      if (l.blank && bg != 0) l.attr |= A_REVERSE;
    }
    look_known[a] = true;
    return looks[a] = l;
  }
};

std::unique_ptr<Terminal> open_ncurses_terminal(std::string& error) {
  std::unique_ptr<NcursesTerminal> t(new NcursesTerminal());
  if (!t->open(error)) return nullptr;
  return t;
}

namespace {

// The checks before anything changes: no other terminal open, standard input
// and output a terminal, TERM set, and the terminal's modes saved for every
// way out.  The terminal type, or null with the reason in error.
const char* terminal_type(std::string& error) {
  if (g_open != nullptr) {
    error = "the terminal is already in use";
    return nullptr;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set, so the terminal type is unknown";
    return nullptr;
  }
  if (tcgetattr(STDIN_FILENO, &g_saved_tio) != 0) {
    error = std::string("cannot read the terminal modes: ") + std::strerror(errno);
    return nullptr;
  }
  return term;
}

// Puts the current screen in raw mode: every key reaches the program as it
// is typed, nothing is echoed or translated.
void enter_raw_mode() {
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  typeahead(-1);  // never hold output back because input is waiting
  // The rest of raw mode: no flow control (Ctrl+S and Ctrl+Q are keys), no
  // CR translation, 8-bit input, and a read returns as soon as a byte is there.
  termios tio;
  if (tcgetattr(STDIN_FILENO, &tio) == 0) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP |
                                          BRKINT | INPCK | PARMRK);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &tio);
  }
  def_prog_mode();
}

// Until a screen has once been ended and resumed, ncurses takes every
// cursor move of an update for a call from a low-level program and
// flushes its output there: a frame would leave in dozens of small
// writes, and over ssh each can be a packet of its own.  Ending the
// screen here, before anything is drawn, makes the first update resume
// it (with the modes just saved, the alternate screen entered again);
// from then on each update stays in ncurses' buffer until it ends and
// goes out in one write.  The end's own output (leaving the alternate
// screen, the shell's modes) goes to /dev/null, so the terminal neither
// shows the shell's screen for a moment nor leaves raw mode.
void end_screen_unseen() {
  int tty = dup(STDOUT_FILENO);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (tty >= 0 && null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) >= 0) {
    endwin();
    dup2(tty, STDOUT_FILENO);
  }
  for (int fd : {tty, null_fd})
    if (fd >= 0) close(fd);
}

// Composes the string the crash handler writes to put the terminal back:
// mouse and paste reporting off, the cursor's shape, attributes and
// visibility reset, the main screen.
void compose_reset(bool decscusr) {
  std::string reset = std::string(kMouseOff) + kPasteOff;
  if (decscusr) reset += kCursorShapeReset;
  append_unpadded(reset, capability("sgr0"));
  append_unpadded(reset, capability("cnorm"));
  append_unpadded(reset, capability("rmcup"));
  g_reset_len = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), g_reset_len);
}

// Installs the handlers of the termination signals, of a resize and of the
// crash signals (on their own stack), and the restore at exit.
void install_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = on_term_signal;
  sa.sa_flags = SA_SIGINFO;
  for (int sig : kTermSignals) sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_winch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);
  // A stack overflow must still be able to put the terminal back.
  stack_t ss;
  if (sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_DISABLE)) {
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
  }
  sa.sa_handler = nullptr;
  sa.sa_sigaction = on_crash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &sa, &g_old_crash[i]);
  g_crash_armed = 1;
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(restore_at_exit) == 0;
}

}  // namespace

bool NcursesTerminal::open(std::string& error) {
  const char* term = terminal_type(error);
  if (term == nullptr) return false;
  scr_ = std::make_unique<Screen>();
  if (!choose_charset(scr_->charset, error)) return false;
  if (!start_screen(term, error)) return false;
  g_open = this;
  g_signal = 0;

  set_term(scr_->screen);
  enter_raw_mode();
  end_screen_unseen();
  learn_capabilities(term);
  compose_reset(scr_->decscusr);
  install_handlers();

  if (scr_->paste) write_raw(kPasteOn);
  g_winch = 1;  // take the real size now, whatever LINES and COLUMNS say
  check_size();
  return true;
}

bool NcursesTerminal::start_screen(const char* term, std::string& error) {
  scr_->screen = newterm(nullptr, stdout, stdin);
  if (scr_->screen == nullptr) {
    error = std::string("unknown terminal type \"") + term + "\"";
    return false;
  }
  if (capability("cup") == nullptr) {
    error = std::string("terminal type \"") + term + "\" cannot move the cursor";
    endwin();
    delscreen(scr_->screen);
    scr_->screen = nullptr;
    return false;
  }
  if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("cannot create a pipe: ") + std::strerror(errno);
    endwin();
    delscreen(scr_->screen);
    scr_->screen = nullptr;
    return false;
  }
  return true;
}

void NcursesTerminal::learn_capabilities(const char* term) {
  const char* no_color = std::getenv("NO_COLOR");
  if ((no_color == nullptr || *no_color == '\0') && ::has_colors() && start_color() == OK &&
      COLORS >= 8 && COLOR_PAIRS >= 9) {
    scr_->ncolors = COLORS >= 16 ? 16 : 8;
    scr_->max_pairs = COLOR_PAIRS;
  }
  colors_ = scr_->ncolors > 0;
  mouse_capable_ = term_is_xterm_like(term) || capability("kmous") != nullptr;
  scr_->decscusr = capability("Ss") != nullptr;
  const char* cvvis = capability("cvvis");
  const char* cnorm = capability("cnorm");
  if (!scr_->decscusr && cvvis != nullptr && cnorm != nullptr && std::strcmp(cvvis, cnorm) != 0) {
    scr_->insert_shape = cvvis;
    scr_->normal_shape = cnorm;
  }
  scr_->alt_screen = capability("smcup") != nullptr;
  scr_->paste = term_is_xterm_like(term);
}

NcursesTerminal::~NcursesTerminal() {
  restore();
  if (scr_ && scr_->screen != nullptr) delscreen(scr_->screen);
  if (g_open == this) {
    g_open = nullptr;
    for (int& fd : g_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
}

void NcursesTerminal::write_raw(std::string_view s) {
  write_all(STDOUT_FILENO, s.data(), s.size());
}

void NcursesTerminal::restore() {
  if (restored_ || !scr_ || scr_->screen == nullptr) return;
  restored_ = true;
  g_crash_armed = 0;
  if (too_small_) {  // the notice does not outlive the program
    werase(stdscr);
    wrefresh(stdscr);
  }
  std::string modes;
  if (mouse_on_) modes += kMouseOff;
  if (scr_->paste) modes += kPasteOff;
  if (shape_sent_) {
    if (scr_->decscusr)
      modes += kCursorShapeReset;
    else
      append_unpadded(modes, scr_->normal_shape);
  }
  write_raw(modes);
  mouse_on_ = false;
  curs_set(1);
  endwin();
  // Without an alternate screen what was shown stays.  A screen the program
  // left blank keeps the cursor where the program put it, as after clearing
  // the screen, rather than at the bottom left.
  if (!scr_->alt_screen && shadow_valid_ && !too_small_ &&
      std::all_of(shadow_.begin(), shadow_.end(),
                  [](Cell c) { return c.ch == ' ' || c.ch == 0 || c.ch == 0xFF; })) {
    std::string home;
    append_unpadded(home, tiparm(capability("cup"), cursor_row_, cursor_col_));
    write_raw(home);
  }
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_tio);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  // The termination handlers stay: a signal from now on only sets the flag
  // the program is already unwinding for.
}

int NcursesTerminal::signalled() const { return g_signal; }

void NcursesTerminal::beep() {
  if (!restored_) ::beep();
}

void NcursesTerminal::set_mouse_reporting(bool on) {
  if (!mouse_capable_ || restored_ || on == mouse_on_) return;
  write_raw(on ? kMouseOn : kMouseOff);
  mouse_on_ = on;
}

// ---- Output.

void NcursesTerminal::draw_cell(int row, int col, Cell cell) {
  const Screen::Look& l = scr_->look(cell.attr);
  // The bottom-right cell of an 80 x 25 terminal reports an error because
  // the cursor cannot move past it, but the cell is drawn.
  if (scr_->charset != Charset::Utf8) {
    chtype ch = ' ';
    if (!l.blank) {
      char acs = scr_->charset == Charset::Acs ? kAcsLetter[cell.ch] : '\0';
      ch = acs != 0 ? NCURSES_ACS(acs) : static_cast<unsigned char>(cp437::kAsciiStandIn[cell.ch]);
    }
    mvwaddch(stdscr, row, col, ch | l.attr | static_cast<chtype>(COLOR_PAIR(l.pair)));
    return;
  }
  wchar_t text[2] = {L' ', L'\0'};
  if (!l.blank) text[0] = static_cast<wchar_t>(cp437::kToUnicode[cell.ch]);
  cchar_t cc;
  setcchar(&cc, text, l.attr, l.pair, nullptr);
  mvwadd_wch(stdscr, row, col, &cc);
}

void NcursesTerminal::present(const Grid& grid, int cursor_row, int cursor_col, CursorShape shape) {
  if (restored_) return;
  last_ = grid;
  cursor_row_ = std::clamp(cursor_row, 0, kRows - 1);
  cursor_col_ = std::clamp(cursor_col, 0, kCols - 1);
  shape_ = shape;
  check_size();
  if (too_small_) return;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      size_t i = static_cast<size_t>(r * kCols + c);
      if (shadow_valid_ && grid[i] == shadow_[i]) continue;
      draw_cell(r, c, grid[i]);
      shadow_[i] = grid[i];
    }
  shadow_valid_ = true;
  place_cursor();
}

void NcursesTerminal::place_cursor() {
  int want = static_cast<int>(shape_);
  wmove(stdscr, cursor_row_, cursor_col_);
  if (want != shown_shape_) {
    // Every shape is shown with the normal show sequence (curs_set writes it
    // at once): the "very visible" one shows nothing on some terminals (tmux
    // and screen).  The shape is set apart, before the screen's changes, so
    // that it has arrived once they have.
    curs_set(want == 0 ? 0 : 1);
    std::string shape;
    if (want != 0 && scr_->decscusr) {
      shape = want == 1 ? "\x1b[3 q" : "\x1b[1 q";  // underline, or block for insert
      shape_sent_ = true;
    } else if (want == 2) {
      append_unpadded(shape, scr_->insert_shape);
      shape_sent_ = scr_->insert_shape != nullptr;
    } else if (want == 1 && shown_shape_ != 0) {  // back from the insert shape
      append_unpadded(shape, scr_->normal_shape);
      shape_sent_ = false;
    }
    write_raw(shape);
  }
  wrefresh(stdscr);
  shown_shape_ = want;
}

void NcursesTerminal::repaint_all() {
  clearok(curscr, TRUE);  // the terminal's content is not to be trusted after a resize
  werase(stdscr);
  shadow_valid_ = false;
  shown_shape_ = -1;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      size_t i = static_cast<size_t>(r * kCols + c);
      draw_cell(r, c, last_[i]);
      shadow_[i] = last_[i];
    }
  shadow_valid_ = true;
  place_cursor();
}

void NcursesTerminal::show_notice() {
  clearok(curscr, TRUE);
  werase(stdscr);
  for (int i = 0; i < static_cast<int>(std::size(kNotice)); ++i) {
    int len = static_cast<int>(std::strlen(kNotice[i]));
    mvwaddnstr(stdscr, lines_ / 2 + i, std::max(0, (cols_ - len) / 2), kNotice[i],
               std::min(len, cols_));
  }
  curs_set(0);
  shown_shape_ = 0;
  wrefresh(stdscr);
  shadow_valid_ = false;
}

void NcursesTerminal::check_size() {
  if (!g_winch) return;
  g_winch = 0;
  winsize ws{};
  int rows = LINES, cols = COLS;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    rows = ws.ws_row, cols = ws.ws_col;
  if (rows != LINES || cols != COLS) resizeterm(rows, cols);
  lines_ = rows;
  cols_ = cols;
  too_small_ = rows < kRows || cols < kCols;
  if (too_small_)
    show_notice();
  else
    repaint_all();
}

// ---- Input.

void NcursesTerminal::key(uint16_t word) {
  if (too_small_) {
    // Nothing of the program can be seen, so a key would act unseen: it is
    // dropped, all but the quit key that the notice names.
    uint8_t ch = word & 0xFF;
    if (ch == 'q' || ch == 'Q') quit_requested_ = true;
    return;
  }
  if (!backlog_.empty() || sink_ == nullptr || !sink_->key_stroke(word))
    backlog_.push(word);
  else
    delivered_ = true;
}

void NcursesTerminal::mouse(const MouseEvent& ev) {
  if (too_small_ || sink_ == nullptr) return;
  MouseEvent e = ev;
  if ((e.row >= kRows || e.col >= kCols) && e.action == MouseAction::Press)
    return;  // beside the screen
  e.row = std::min(e.row, kRows - 1);
  e.col = std::min(e.col, kCols - 1);
  sink_->mouse_event(e);
  delivered_ = true;
}

bool NcursesTerminal::read_input() {
  uint8_t buf[4096];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    // Keys typed after a resize must meet the new size: a resize before the
    // read has already been signalled by now.
    check_size();
    decoder_.feed_at({reinterpret_cast<const char*>(buf), static_cast<size_t>(n)}, now_ms());
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The terminal is gone (end of input, or EIO from a closed pseudo-terminal).
    if (g_signal == 0) g_signal = SIGHUP;
  }
  return false;
}

bool NcursesTerminal::wait_input(int timeout_ms, InputSink& sink) {
  if (restored_) return false;
  sink_ = &sink;
  delivered_ = false;
  const Clock::time_point start = Clock::now();
  for (;;) {
    char drain[64];
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
    if (g_signal != 0 || quit_requested_) return false;
    check_size();
    if (!too_small_ && backlog_.deliver(sink)) delivered_ = true;

    // Take what has already arrived.
    for (;;) {
      if (backlog_.size() >= kMaxBacklog) break;
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (poll(&in, 1, 0) <= 0 || !(in.revents & (POLLIN | POLLHUP | POLLERR))) break;
      if (!read_input()) break;
    }
    if (g_signal != 0 || quit_requested_) return false;
    if (delivered_ && !too_small_) return true;

    // Nothing more is waiting: bytes pending since the last read that have
    // waited their time mean what they mean alone.
    bool was_pending = decoder_.pending();
    int64_t due_in = decoder_.expire(now_ms());
    if (was_pending && due_in < 0) continue;
    Clock::time_point now = Clock::now();
    int wait = -1;
    if (!too_small_ && timeout_ms >= 0) {
      auto left =
          timeout_ms - std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    if (due_in >= 0) {
      int until = static_cast<int>(std::min<int64_t>(due_in + 1, INT_MAX));
      wait = wait < 0 ? until : std::min(wait, until);
    }
    pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t nfds = backlog_.size() >= kMaxBacklog ? 1 : 2;  // hold the sender back
    poll(fds, nfds, wait);
  }
}

}  // namespace kv::platform
