// PtySession: runs a program in a pseudo-terminal and reads its screen the
// way a user sees it, for end-to-end tests and benchmarks.
//
// The program (a binary, or a function run in a forked child) gets a
// pseudo-terminal of the given size as its controlling terminal, and
// LC_ALL=C.UTF-8 unless the options change it.  Everything
// it writes goes through a terminal emulator (libvterm), so a test reads
// text, colours, attributes and the cursor from the emulated screen, not
// from the byte stream.  The byte stream is also kept: its size (what a
// screen update costs) and the terminal modes it sets (alternate screen,
// cursor visibility, mouse reporting, bracketed paste) are tracked so a test
// can check that the program put the terminal back when it ended.
//
// Nothing here sleeps for a fixed time to let the program catch up:
// wait_for() reads output until a condition holds or its time runs out (the
// watchdog), and returns false then, so a test fails instead of hanging.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kv::test {

// What the terminal sends for the keys of a PC keyboard (xterm's forms).
namespace keys {
inline constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C",
                                  kLeft = "\x1b[D", kHome = "\x1b[H", kEnd = "\x1b[F",
                                  kPgUp = "\x1b[5~", kPgDn = "\x1b[6~", kIns = "\x1b[2~",
                                  kDel = "\x1b[3~", kEnter = "\r", kEsc = "\x1b", kTab = "\t",
                                  kBackTab = "\x1b[Z", kBackspace = "\x7f";
inline constexpr std::string_view kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C",
                                  kCtrlHome = "\x1b[1;5H", kCtrlEnd = "\x1b[1;5F",
                                  kCtrlPgUp = "\x1b[5;5~", kCtrlPgDn = "\x1b[6;5~";
// Modifier parameters of xterm's sequences.
inline constexpr int kShift = 2, kAlt = 3, kCtrl = 5;
// F1 to F12, with a modifier parameter (1 for none).
std::string fkey(int n, int modifier = 1);
std::string ctrl(char letter);  // Ctrl+letter: the control byte
std::string alt(char c);        // Alt+c in the CSI u form (ESC and c is Esc, then c)
}  // namespace keys

// One cell of the emulated screen.
struct ScreenCell {
  std::string text;      // the character as UTF-8 (a blank for an empty cell)
  int fg = -1, bg = -1;  // palette index, -1 for the terminal's default colour
  bool bold = false, underline = false, blink = false, reverse = false;
  // The PC attribute byte the cell shows, reading palette colours 0-15 as
  // the PC's colours (bold with 0-7 as bright) and the default colours as
  // light grey on black; -1 when a colour is outside the 16.
  int pc_attr() const;
};

struct ExitStatus {
  bool exited = false;  // false: still running when the wait ran out
  int code = -1;        // exit code, when it exited normally
  int signal = 0;       // the signal that ended it, 0 when none
};

class PtySession {
 public:
  struct Options {
    int rows = 25, cols = 80;
    std::string cwd;                                       // empty: the current folder
    std::string term = "xterm-256color";                   // empty: leave TERM unset
    std::vector<std::string> unset_env;                    // removed in the child
    std::vector<std::pair<std::string, std::string>> env;  // then set in the child
    size_t max_output = 16 << 20;  // output() keeps at most about this many of the last bytes
  };

  // Starts argv[0] (searched in PATH when it has no slash) with the rest as arguments.
  explicit PtySession(const std::vector<std::string>& argv);
  PtySession(const std::vector<std::string>& argv, const Options& opt);
  // Runs fn in a forked child on the terminal; its result is the exit code.
  explicit PtySession(const std::function<int()>& fn);
  PtySession(const std::function<int()>& fn, const Options& opt);
  ~PtySession();  // a child still running is killed
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // ---- Input.
  void send(std::string_view bytes);
  // An Esc that must not merge with what follows into Alt+key: sends it and
  // keeps reading the screen for longer than a terminal's Esc timeout.
  void send_lone_esc();

  // ---- The screen.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::string row(int r) const;  // the whole row as UTF-8
  std::string row_trimmed(int r) const;
  std::string screen_text() const;  // all rows, trimmed, joined by '\n'
  ScreenCell cell(int r, int c) const;
  // Where text (UTF-8) first appears: (row, column of its first cell).
  std::optional<std::pair<int, int>> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alt_screen() const { return alt_screen_; }
  // libvterm's view: 0 off, 1 click, 2 drag, 3 move (see mode() for the stream's).
  int mouse_mode() const { return mouse_mode_; }
  int bells() const { return bells_; }
  // The rows with their numbers and the cursor, for failure messages.
  std::string dump() const;

  // ---- Waiting.  Each returns false when timeout_ms passed first.
  bool wait_for(std::string_view text, int timeout_ms = 5000);
  bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000);
  // Waits until no output came for quiet_ms (the program is idle).
  bool wait_quiet(int quiet_ms = 100, int timeout_ms = 5000);
  // Reads whatever output arrives within ms.
  void pump(int ms);

  // ---- Size.
  void resize(int rows, int cols);

  // ---- The byte stream.
  size_t bytes_received() const { return bytes_; }
  void reset_bytes() { bytes_ = 0; }
  // The bytes received (the latest ones, when more than Options::max_output came).
  const std::string& output() const { return log_; }
  void clear_output() { log_.clear(); }
  // Private modes (ESC [ ? n h / l) as last set in the stream; absent: never set.
  std::optional<bool> mode(int n) const;
  // The last cursor style (ESC [ n SP q) in the stream, -1 when none.
  int cursor_style() const { return cursor_style_; }

  // ---- The end.
  pid_t pid() const { return pid_; }
  bool running();
  void kill(int sig);
  ExitStatus wait_exit(int timeout_ms = 5000);
  // After the program ended: the terminal as it found it, or what is not.
  // Checks the emulated screen and the stream (main screen, cursor shown,
  // mouse reporting and bracketed paste off) and the pseudo-terminal's modes
  // (canonical input, echo, signal keys, flow control, CR translation).
  bool terminal_restored(std::string* why = nullptr) const;

 private:
  void start(const std::function<void()>& exec_in_child, const Options& opt);
  bool read_some(int timeout_ms);  // false when nothing came (or the terminal closed)
  void feed(const char* data, size_t n);
  void track_modes(char c);
  std::string expand_repeats(const char* data, size_t n);
  std::vector<std::string> row_cells(int r) const;
  friend struct VTermHooks;

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  bool eof_ = false;
  int rows_ = 25, cols_ = 80;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  termios initial_tio_{};

  size_t bytes_ = 0;
  std::string log_;
  size_t max_log_ = 0;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int mouse_mode_ = 0;
  int bells_ = 0;

  // Stream mode tracker.
  int scan_state_ = 0;
  int scan_param_ = 0;
  std::vector<int> scan_params_;
  std::map<int, bool> modes_;
  int cursor_style_ = -1;

  // Repeats expanded for the emulator.
  int rep_state_ = 0;  // 0 text, 1 after ESC, 2 inside ESC [
  std::string rep_seq_;
  std::string last_glyph_;
};

}  // namespace kv::test
