// NcursesTerminal: the real terminal, drawn through ncursesw and read
// directly from standard input.
//
// Output: each cell's CP437 byte goes out as its Unicode glyph and each
// attribute as colours (16 foreground colours, 8 backgrounds, blink), or as
// normal, reverse, bold and underline on a terminal without colours or when
// NO_COLOR is set.  present() compares the grid with what the terminal shows
// and hands ncurses only the cells that changed; the frame reaches the
// terminal in one write (two when a full repaint outgrows ncurses' buffer
// of about 2.3 KB, and one or two more when the cursor's look changes).
// The 80 x 25 screen stands at the top left of a larger terminal; a smaller
// one shows a notice asking for more room, and wait_input() keeps waiting
// until the terminal is large enough, then repaints the whole screen.  Keys
// typed meanwhile are dropped, since they would act on a screen nobody
// sees, except Q (in either case), which the notice names: it makes
// wait_input() return with quit_requested(), and the program ends as at
// its Quit.
//
// Glyphs: UTF-8 in a UTF-8 locale, otherwise the terminal's line-drawing
// set with ASCII stand-ins for the other glyphs; KORVANTE_CHARSET=utf8, acs
// or ascii chooses one.  The cursor is shown with the normal show sequence
// in either shape, the shape set apart (DECSCUSR, or the terminal's "very
// visible" sequence after showing it).
//
// Input: the terminal is put in raw mode, so Ctrl+C, Ctrl+Z, Ctrl+S and
// Ctrl+Q arrive as keys; standard input is read with poll() and decoded by
// KeyDecoder.  Keys the type-ahead ring cannot take wait in a KeyBacklog;
// when that backlog is large the terminal is not read, so the sender is held
// back rather than anything being dropped.
//
// Ways out: restore() puts the terminal back (idempotent, and also run at
// exit).  SIGTERM and every other signal whose default action ends the
// process (SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE sent by another
// process, the real-time signals ...) make wait_input() return so that the
// program can unwind; a crash signal writes a precomputed reset string and
// the saved terminal modes with async-signal-safe calls before the signal
// takes its course.  Only one NcursesTerminal can be open at a time.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "terminal/key_decoder.h"
#include "terminal/terminal.h"

namespace kv::platform {

class NcursesTerminal final : public Terminal, private KeyDecoder::Output {
 public:
  ~NcursesTerminal() override;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  void present(const Grid& grid, int cursor_row, int cursor_col, CursorShape shape) override;
  bool wait_input(int timeout_ms, InputSink& sink) override;
  bool has_colors() const override { return colors_; }
  bool has_mouse() const override { return mouse_capable_; }
  void set_mouse_reporting(bool on) override;
  int signalled() const override;
  bool quit_requested() const override { return quit_requested_; }
  void beep() override;
  void restore() override;

  // Keys decoded but not yet taken by the ring.
  size_t backlog_size() const { return backlog_.size(); }

  // Above this many waiting keys the terminal is not read until they drain.
  static constexpr size_t kMaxBacklog = 4096;

 private:
  friend std::unique_ptr<Terminal> open_ncurses_terminal(std::string& error);
  struct Screen;  // ncurses' SCREEN and our colour pairs, kept out of this header
  NcursesTerminal() = default;
  bool open(std::string& error);
  // Starts ncurses on standard input and output and makes the wake-up pipe;
  // false, with the reason and nothing left started, when it cannot.
  bool start_screen(const char* term, std::string& error);
  // Reads what the terminal can do: colours, mouse, cursor shapes, the
  // alternate screen, bracketed paste.
  void learn_capabilities(const char* term);

  void key(uint16_t word) override;
  void mouse(const MouseEvent& ev) override;

  void check_size();
  void repaint_all();
  void draw_cell(int row, int col, Cell cell);
  void place_cursor();
  void show_notice();
  bool read_input();
  void write_raw(std::string_view s);

  std::unique_ptr<Screen> scr_;
  // ESCDELAY sets the Esc delay, as for programs that read keys through ncurses.
  KeyDecoder decoder_{*this, esc_delay_ms_from(std::getenv("ESCDELAY"))};
  KeyBacklog backlog_;
  InputSink* sink_ = nullptr;
  bool delivered_ = false;

  Grid last_{};    // what the run-time presented last
  Grid shadow_{};  // what the terminal shows
  bool shadow_valid_ = false;
  int cursor_row_ = 0, cursor_col_ = 0;
  CursorShape shape_ = CursorShape::Normal;
  int shown_shape_ = -1;     // the shape the terminal has, -1 unknown
  bool shape_sent_ = false;  // the cursor's look was changed, so it is reset at the end

  int lines_ = 0, cols_ = 0;
  bool too_small_ = false;
  bool quit_requested_ = false;
  bool colors_ = false;
  bool mouse_capable_ = false;
  bool mouse_on_ = false;
  bool restored_ = false;
};

// Opens the terminal on standard input and output.  Null, with a one-line
// reason in error, when they are not a terminal or the terminal is unknown.
std::unique_ptr<Terminal> open_ncurses_terminal(std::string& error);

}  // namespace kv::platform
