// PtySession: forkpty() for the program, libvterm for the screen, poll()
// for every wait.
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codepage/cp437.h"

namespace kv::test {

namespace keys {
// Runs a program on a pseudo-terminal and keeps the screen it draws, so a test can send keys, wait
// for output and check cells, modes and the exit status. Output is taken in only while a call such
// as pump() or wait_for() reads it: read_some() passes it to feed(), which logs it, tracks modes
// and hands it to libvterm. The screen queries read that state without fetching more, so a test
// has to wait before it looks. The key helpers build byte strings for send().
std::string fkey(int n, int modifier) {
  static const char* const kTilde[] = {"15", "17", "18", "19", "20", "21", "", "23", "24"};
  if (n < 1 || n > 12) throw std::invalid_argument("function key number out of range");
  if (n <= 4) {
    // F1 to F4 end in P to S: F3 is ESC O R, and with modifier 5 it is ESC [1;5R.
    char final_byte = static_cast<char>('P' + n - 1);
    if (modifier <= 1) return std::string("\x1bO") + final_byte;
    return "\x1b[1;" + std::to_string(modifier) + final_byte;
  }
  // The table starts at F5 and has an empty slot after F10, so F10 takes index 5 ("21") and F11
  // index 7 ("23").
  std::string code = kTilde[n <= 10 ? n - 5 : n - 4];
  if (modifier <= 1) return "\x1b[" + code + "~";
  return "\x1b[" + code + ";" + std::to_string(modifier) + "~";
}
// Keeps the low five bits, so 'c' and 'C' both give byte 3.
std::string ctrl(char letter) { return std::string(1, static_cast<char>(letter & 0x1F)); }
std::string alt(char c) {
  return "\x1b[" + std::to_string(static_cast<unsigned char>(c)) + ";" + std::to_string(kAlt) + "u";
}
}  // namespace keys

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() would take a negative time as "wait for ever". A last fraction of
// a millisecond counts as no time left.
int ms_left(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

int color_index(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;  // a direct RGB colour
}

}  // namespace

// start() registers these with the session as user; libvterm then calls them while feed() hands it
// output.
struct VTermHooks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* s = static_cast<PtySession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        s->cursor_visible_ = val->boolean;
        break;
      case VTERM_PROP_ALTSCREEN:
        s->alt_screen_ = val->boolean;
        break;
      case VTERM_PROP_MOUSE:
        s->mouse_mode_ = val->number;
        break;
      default:
        break;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // Answers to the program's queries go back to it, as from a real terminal.
  static void output(const char* s, size_t len, void* user) {
    auto* p = static_cast<PtySession*>(user);
    while (len > 0 && p->master_ >= 0) {
      ssize_t w = write(p->master_, s, len);
      if (w < 0) {
        if (errno == EINTR) continue;
        return;
      }
      s += w;
      len -= static_cast<size_t>(w);
    }
  }
};

// Builds a PC text attribute: blink in bit 7, background in bits 4 to 6, bright in bit 3,
// foreground below. Bold ANSI red (1) on blue (4) becomes 12 on 1, that is 0x1C. A colour with no
// PC equivalent gives -1.
int ScreenCell::pc_attr() const {
  // ANSI and the PC swap red with blue and yellow with cyan: 1 becomes 4 and 3 becomes 6, while 0,
  // 2, 5 and 7 stay.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int f = fg, b = bg;
  if (reverse) std::swap(f, b);
  // bright_ok is false for a background, whose three bits have no room for 8 to 15; such a colour
  // makes the whole attribute -1.
  auto pc = [](int idx, int dflt, bool bright_ok) -> int {
    if (idx == -1) return dflt;
    if (idx >= 0 && idx < 8) return kAnsiToPc[idx];
    if (bright_ok && idx >= 8 && idx < 16) return kAnsiToPc[idx - 8] + 8;
    return -1;
  };
  // The default colours trade places under reverse too, so a plain reversed cell is 0 on 7, or
  // 0x70.
  int pf = pc(f, reverse ? 0 : 7, true), pb = pc(b, reverse ? 7 : 0, false);
  if (pf < 0 || pb < 0) return -1;
  if (bold) pf |= 8;
  return (blink ? 0x80 : 0) | pb << 4 | pf;
}

PtySession::PtySession(const std::vector<std::string>& argv) : PtySession(argv, Options{}) {}
PtySession::PtySession(const std::function<int()>& fn) : PtySession(fn, Options{}) {}

PtySession::PtySession(const std::vector<std::string>& argv, const Options& opt) {
  if (argv.empty()) throw std::invalid_argument("PtySession: no program given");
  // Runs only in the child, inside start(), while argv is still alive. execvp() returns only on
  // failure; the message then goes to the pseudo-terminal and shows on the emulated screen, and
  // 127 is the shell's code for a command not found.
  start(
      [&argv] {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\r\n", args[0], std::strerror(errno));
        _exit(127);
      },
      opt);
}

PtySession::PtySession(const std::function<int()>& fn, const Options& opt) {
  start(
      [&fn] {
        int rc = fn();
        // _exit() skips the stdio flush, so text fn left in a buffer is written out here. It also
        // skips the exit handlers the child copied from the test process.
        std::fflush(nullptr);
        _exit(rc);
      },
      opt);
}

// Forks the child onto a new terminal of the asked size and sets up the emulator in the parent.
// The child never returns from here: it ends in exec_in_child or in _exit().
void PtySession::start(const std::function<void()>& exec_in_child, const Options& opt) {
  rows_ = opt.rows;
  cols_ = opt.cols;
  max_log_ = opt.max_output;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  std::fflush(nullptr);  // nothing buffered may be written twice
  // The child waits until the parent has read the terminal's first modes, so
  // a child quick to switch to raw mode cannot make raw look like the start.
  int go[2];
  if (::pipe(go) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) {
    // Saved because the close() calls may change errno.
    int err = errno;
    ::close(go[0]);
    ::close(go[1]);
    throw std::runtime_error(std::string("forkpty: ") + std::strerror(err));
  }
  if (pid_ == 0) {
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
      std::fprintf(stderr, "cannot enter %s: %s\r\n", opt.cwd.c_str(), std::strerror(errno));
      _exit(127);
    }
    if (opt.term.empty())
      unsetenv("TERM");
    else
      setenv("TERM", opt.term.c_str(), 1);
    // ncurses prefers these two to the size the terminal reports, so inherited values would
    // override opt.rows, opt.cols and a later resize().
    unsetenv("LINES");
    unsetenv("COLUMNS");
    // The emulator reads UTF-8, and the program follows the locale: a
    // UTF-8 one unless the test names another.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The test's own settings come after the ones above and can replace them, TERM and LC_ALL
    // included. A name in both lists ends up set.
    for (const std::string& name : opt.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : opt.env) setenv(name.c_str(), value.c_str(), 1);
    // An ignored signal stays ignored across exec, so the program must not inherit such a setting
    // from the test process.
    signal(SIGPIPE, SIG_DFL);
    ::close(go[1]);
    char c;
    // The child has closed its own write end, so if the parent dies this read meets end of file
    // instead of hanging.
    while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(go[0]);
    exec_in_child();
    _exit(127);
  }
  // The baseline that terminal_restored() compares with.
  tcgetattr(master_, &initial_tio_);
  ::close(go[0]);
  while (::write(go[1], "g", 1) < 0 && errno == EINTR) {
  }
  ::close(go[1]);
  // From here on the master answers EAGAIN instead of blocking. read_some() drains until it sees
  // that, and send() takes it as the sign to read.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Programs the test process starts later must not hold a copy of the master, or closing it here
  // would not hang up this terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VTermHooks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy of the table.
  static const VTermScreenCallbacks kCallbacks = {
      nullptr,           nullptr, nullptr, &VTermHooks::settermprop,
      &VTermHooks::bell, nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  // Without this libvterm has no alternate buffer to switch to when the program asks for one.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  // A child still alive is killed and waited for, so neither a process nor a zombie outlives the
  // session.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = write(master_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The program is not reading: keep its output flowing while we wait.
        read_some(10);
        continue;
      }
      throw std::runtime_error(std::string("writing to the terminal: ") + std::strerror(errno));
    }
    // The terminal may take only part of the bytes; the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

void PtySession::send_lone_esc() {
  send("\x1b");
  // The pause lets a program that waits for the rest of an escape sequence give up and take ESC as
  // a key, before the next key can be joined to it.
  pump(80);
}

// ---- Output.

void PtySession::feed(const char* data, size_t n) {
  bytes_ += n;
  log_.append(data, n);
  // Cuts back to half the limit, so the costly erase at the front is not needed at every read.
  // With a limit of 1000 and 1200 bytes held, 700 go and the newest 500 stay.
  if (log_.size() > max_log_) log_.erase(0, log_.size() - max_log_ / 2);
  // The scanner keeps its state in members, so a sequence split between two reads is still
  // recognised.
  for (size_t i = 0; i < n; ++i) track_modes(data[i]);
  std::string shown = expand_repeats(data, n);
  vterm_input_write(vt_, shown.data(), shown.size());
  vterm_screen_flush_damage(screen_);
}

// REP (ESC [ n b: the last character printed, n more times), which ncurses
// sends where the terminal description has it, wraps one column early in the
// emulator: a repeat up to the last column sends the next character to the
// next row, and on the last row scrolls the screen.  Each one becomes the
// characters it stands for.
std::string PtySession::expand_repeats(const char* data, size_t n) {
  // rep_state_ is 0 in plain text, 1 after ESC and 2 inside ESC [. It lasts between calls: a
  // sequence cut off at the end of data is held back and comes out with a later call.
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (rep_state_ == 2) {  // inside ESC [ ..., up to its final byte
      rep_seq_ += static_cast<char>(c);
      if (c < 0x40 || c > 0x7E) continue;
      // Drops the leading ESC [ and the final byte: ESC [ 12 b leaves "12".
      std::string_view params(rep_seq_.data() + 2, rep_seq_.size() - 3);
      // Only a plain decimal count is expanded; any other sequence passes through unchanged.
      if (c == 'b' && !params.empty() &&
          params.find_first_not_of("0123456789") == std::string_view::npos) {
        // A dash followed by ESC [ 4 b comes out as five dashes, the first having been sent
        // already.
        for (int k = std::stoi(std::string(params)); k > 0; --k) out += last_glyph_;
      } else {
        out += rep_seq_;
      }
      rep_state_ = 0;
      continue;
    }
    if (rep_state_ == 1) {  // after ESC
      if (c == '[') {
        rep_seq_ = "\x1b[";
        rep_state_ = 2;
        continue;
      }
      // Not ESC [ after all: the held ESC goes out, and c falls through to the code below, where a
      // second ESC starts a new sequence.
      out += '\x1b';
      rep_state_ = 0;
    }
    if (c == 0x1B) {
      rep_state_ = 1;
      continue;
    }
    out += static_cast<char>(c);
    // A character, or the first byte of a UTF-8 sequence; then its other bytes.
    if ((c >= 0x20 && c < 0x7F) || c >= 0xC0)
      last_glyph_ = std::string(1, static_cast<char>(c));
    else if (c >= 0x80)
      last_glyph_ += static_cast<char>(c);
  }
  return out;
}

// Waits up to timeout_ms for output to begin, then drains what is ready. False means nothing was
// taken in, whether through timeout, a signal or the end; eof_ tells the end apart.
bool PtySession::read_some(int timeout_ms) {
  if (eof_) return false;
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char buf[8192];
  bool got = false;
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      feed(buf, static_cast<size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    eof_ = true;  // EIO: every holder of the terminal's other side has closed it
    break;
  }
  return got;
}

// Takes in output for the whole of ms, however much arrives, and returns early only when the
// terminal closes.
void PtySession::pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!eof_) {
    int left = ms_left(deadline);
    if (left == 0) break;
    read_some(left);
  }
  if (eof_) return;
  while (read_some(0)) {
  }
}

// Pending output is taken in first, so pred does not judge an outdated screen, and pred is tried
// again after each read. It also has the last word when time is up or the terminal has closed, so
// a timeout of 0 still tests the current screen.
bool PtySession::wait_for(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (read_some(0)) {
  }
  for (;;) {
    if (pred()) return true;
    int left = ms_left(deadline);
    if (left == 0 || eof_) return pred();
    read_some(left);
  }
}

bool PtySession::wait_for(std::string_view text, int timeout_ms) {
  std::string t(text);
  return wait_for([this, &t] { return contains(t); }, timeout_ms);
}

bool PtySession::wait_quiet(int quiet_ms, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = ms_left(deadline);
    if (left == 0) return false;
    // Any output starts the quiet period afresh. A wait cut short by the deadline does not count:
    // with quiet_ms 100 and 60 ms left, 60 ms of silence gives false unless the terminal has
    // closed.
    int wait = std::min(quiet_ms, left);
    if (read_some(wait)) continue;
    return eof_ || wait == quiet_ms;  // a whole quiet period passed, or nothing more can come
  }
}

// Scans one byte at a time for mode and cursor-style sequences. State 1 follows ESC, 2 follows ESC
// [, 3 reads private mode numbers, 5 a plain number, and 6 expects the q after a space. An ESC
// restarts the scan from any state.
void PtySession::track_modes(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c == 0x1B) {
    scan_state_ = 1;
    return;
  }
  switch (scan_state_) {
    case 1:
      scan_state_ = c == '[' ? 2 : 0;
      break;
    case 2:
      scan_params_.clear();
      scan_param_ = 0;
      if (c == '?') {
        scan_state_ = 3;
      } else if (c >= '0' && c <= '9') {
        scan_param_ = c - '0';
        scan_state_ = 5;
      } else if (c == ' ') {
        scan_state_ = 6;
      } else {
        scan_state_ = 0;
      }
      break;
    case 3:  // ESC [ ? params h/l
      if (c >= '0' && c <= '9') {
        scan_param_ = scan_param_ * 10 + (c - '0');
      } else if (c == ';') {
        scan_params_.push_back(scan_param_);
        scan_param_ = 0;
      } else {
        if (c == 'h' || c == 'l') {
          scan_params_.push_back(scan_param_);
          // One sequence may name several modes: ESC [ ? 1049 ; 25 l turns both off. The latest
          // setting of a mode replaces the earlier one.
          for (int p : scan_params_) modes_[p] = c == 'h';
        }
        scan_state_ = 0;
      }
      break;
    case 5:  // ESC [ n SP q
      if (c >= '0' && c <= '9')
        scan_param_ = scan_param_ * 10 + (c - '0');
      else
        scan_state_ = c == ' ' ? 6 : 0;
      break;
    case 6:
      // ESC [ 4 SP q stores 4; with no number it stores 0, since state 2 cleared the parameter.
      if (c == 'q') cursor_style_ = scan_param_;
      scan_state_ = 0;
      break;
    default:
      break;
  }
}

// No value means the stream never named the mode, which is not the same as off;
// terminal_restored() depends on the difference.
std::optional<bool> PtySession::mode(int n) const {
  auto it = modes_.find(n);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

// ---- The screen.

std::vector<std::string> PtySession::row_cells(int r) const {
  // One entry per character cell: a wide character covers two columns but adds one entry, so the
  // list can be shorter than cols_.
  std::vector<std::string> cells;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell vc;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc);
    std::string s;
    // 0 is a cell with nothing drawn in it and -1 the right half of a wide character; both read as
    // a space.
    if (vc.chars[0] == 0 || vc.chars[0] == static_cast<uint32_t>(-1)) {
      s = " ";
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i)
        cp437::append_utf8(s, vc.chars[i]);
    }
    cells.push_back(std::move(s));
    if (vc.width == 2) ++c;  // the right half of a wide character
  }
  return cells;
}

std::string PtySession::row(int r) const {
  std::string out;
  for (const std::string& s : row_cells(r)) out += s;
  return out;
}

std::string PtySession::row_trimmed(int r) const {
  std::string s = row(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string PtySession::screen_text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    if (r) out += '\n';
    out += row_trimmed(r);
  }
  return out;
}

// r and c count from 0 and must lie on the screen; no range is checked here.
ScreenCell PtySession::cell(int r, int c) const {
  VTermScreenCell vc;
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc);
  ScreenCell out;
  if (vc.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i)
      cp437::append_utf8(out.text, vc.chars[i]);
  }
  out.fg = color_index(vc.fg);
  out.bg = color_index(vc.bg);
  out.bold = vc.attrs.bold;
  out.underline = vc.attrs.underline != 0;
  out.blink = vc.attrs.blink;
  out.reverse = vc.attrs.reverse;
  return out;
}

std::optional<std::pair<int, int>> PtySession::find(std::string_view text) const {
  // Rows are searched one by one, so text that wraps onto the next row is not found.
  for (int r = 0; r < rows_; ++r) {
    std::vector<std::string> cells = row_cells(r);
    std::string joined;
    // Byte offset at which each cell starts, needed because a cell may take several UTF-8 bytes.
    // After two box-drawing characters of three bytes each, a match at byte 6 belongs to cell 2.
    std::vector<size_t> starts;
    for (const std::string& s : cells) {
      starts.push_back(joined.size());
      joined += s;
    }
    size_t at = joined.find(text);
    if (at == std::string::npos) continue;
    size_t col = 0;
    while (col + 1 < starts.size() && starts[col + 1] <= at) ++col;
    return std::make_pair(r, static_cast<int>(col));
  }
  return std::nullopt;
}

int PtySession::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int PtySession::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

std::string PtySession::dump() const {
  std::string out = "screen " + std::to_string(rows_) + "x" + std::to_string(cols_) + ", cursor " +
                    std::to_string(cursor_row()) + "," + std::to_string(cursor_col()) +
                    (cursor_visible_ ? " shown" : " hidden") + "\n";
  for (int r = 0; r < rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out += num + row_trimmed(r) + "\n";
  }
  return out;
}

// ---- Size.

void PtySession::resize(int rows, int cols) {
  // The emulator gets the new size before the kernel does, so what the program redraws on the
  // signal lands on a screen that already fits.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel tells the program with SIGWINCH
}

// ---- The end.

bool PtySession::running() {
  // The status can be collected only once, so later calls stop here. wait_status_ holds the
  // child's end only when reaped_ is true.
  if (reaped_) return false;
  if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void PtySession::kill(int sig) {
  // Once the child is reaped, its pid may belong to another process.
  if (!reaped_) ::kill(pid_, sig);
}

// On timeout the result is an ExitStatus as constructed and the child is left running. Otherwise
// exited is true, with either code or signal filled in from the wait status.
ExitStatus PtySession::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (ms_left(deadline) == 0) return ExitStatus{};
    // Keep reading, or a program blocked on a full terminal never ends.
    if (eof_)
      usleep(1000);  // the terminal is closed; the child is about to be reaped
    else
      read_some(std::min(ms_left(deadline), 10));
  }
  while (read_some(0)) {  // what it wrote last
  }
  ExitStatus st;
  st.exited = true;
  if (WIFEXITED(wait_status_)) st.code = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) st.signal = WTERMSIG(wait_status_);
  return st;
}

// Collects all problems instead of stopping at the first. why, unless null, is overwritten either
// way, with an empty string on success.
bool PtySession::terminal_restored(std::string* why) const {
  std::string problems;
  // The modes as the stream set them decide; libvterm's view counts only
  // for a mode the stream never named, since libvterm 0.1 applies just the
  // first mode of a combined "ESC [ ? a ; b l".
  bool alt = false, alt_named = false;
  // Three modes that each switch to the alternate screen; one of them still on is enough to
  // report.
  for (int m : {1049, 1047, 47}) {
    if (!mode(m)) continue;
    alt_named = true;
    alt = alt || *mode(m);
  }
  if (alt_named ? alt : alt_screen_) problems += "alternate screen still on; ";
  if (!mode(25).value_or(cursor_visible_)) problems += "cursor hidden; ";
  for (int m : {1000, 1002, 1003, 1006})
    if (mode(m).value_or(false)) problems += "mouse mode " + std::to_string(m) + " on; ";
  if (mode(2004).value_or(false)) problems += "bracketed paste on; ";
  termios now{};
  if (tcgetattr(master_, &now) == 0) {
    constexpr tcflag_t kLocal = ICANON | ECHO | ISIG | IEXTEN;
    constexpr tcflag_t kInput = IXON | ICRNL;
    // Only the flags in the two masks are compared, so a change to any other flag goes unreported.
    if ((now.c_lflag & kLocal) != (initial_tio_.c_lflag & kLocal))
      problems += "line discipline modes (canonical, echo, signals) not restored; ";
    if ((now.c_iflag & kInput) != (initial_tio_.c_iflag & kInput))
      problems += "input modes (flow control, CR translation) not restored; ";
  } else {
    problems += std::string("cannot read the terminal modes: ") + std::strerror(errno) + "; ";
  }
  if (why != nullptr) *why = problems;
  return problems.empty();
}

}  // namespace kv::test
