// Tests of the ncurses terminal on a real pseudo-terminal: what the screen
// shows (glyphs, colours, monochrome, cursor), what the keyboard delivers in
// raw mode, resizes, the byte cost of a change, and the terminal put back on
// every way out.  The terminal runs in a forked child (a small program that
// shows a fixed screen and echoes the keys it gets); the test reads the
// child's screen through the harness.
#include "terminal/ncurses_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace kv::platform {
namespace {

using test::PtySession;

// The simulated PC's side: a ring that may take only so many keys per wait.
struct RingSink : InputSink {
  size_t room_per_wait = SIZE_MAX;
  size_t taken = 0;
  std::vector<uint16_t> keys;
  std::vector<MouseEvent> mice;
  bool key_stroke(uint16_t w) override {
    if (taken >= room_per_wait) return false;
    ++taken;
    keys.push_back(w);
    return true;
  }
  void mouse_event(const MouseEvent& e) override { mice.push_back(e); }
};

void put(Grid& g, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < kCols; ++i)
    g[static_cast<size_t>(row * kCols + col) + i] = Cell{static_cast<uint8_t>(text[i]), attr};
}

constexpr int kBarCol = 30, kBarWidth = 21;

void paint_bar(Grid& g, int selected) {
  for (int i = 0; i < 3; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "  Menu item %d       ", i + 1);
    put(g, 5 + i, kBarCol, std::string_view(item, kBarWidth), i == selected ? 0x4F : 0x1F);
  }
}

struct ChildOptions {
  bool mouse = false;
  size_t ring = SIZE_MAX;
};

// FNV-1a over keystroke words: shows a long run of keys, and their order, in one line.
uint32_t key_sum(const std::vector<uint16_t>& keys) {
  uint32_t h = 2166136261u;
  for (uint16_t k : keys) h = (h ^ k) * 16777619u;
  return h;
}

// The write calls this process has made (syscw of /proc/self/io).
long long write_calls() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return -1;
  char key[32];
  long long value = -1, calls = -1;
  while (std::fscanf(f, "%31s %lld", key, &value) == 2)
    if (std::strcmp(key, "syscw:") == 0) calls = value;
  std::fclose(f);
  return calls;
}

// The program under test.  Keys: q quits, x exits without restoring, a
// aborts, s raises SIGSEGV, r restores twice and quits, w writes into a
// pipe without a reader (row 23 says how it went), i / h / n set the
// cursor shape, m moves the menu bar, Ctrl+F presents a frame of changes
// spread over rows 10 to 20 and shows on row 23 how many write calls it
// took; every other key is shown in hex on
// rows 10 to 20, their count, key_sum() and the largest backlog seen on
// row 21, and mouse events on row 22.  The quit key of the too-small
// notice ends it with code 10.
int terminal_child(ChildOptions opt) {
  std::string error;
  auto term = open_ncurses_terminal(error);
  if (!term) {
    std::printf("open failed: %s\r\n", error.c_str());
    return 2;
  }
  Grid g;
  char title[64];
  std::snprintf(title, sizeof title, "READY colors=%d mouse=%d", term->has_colors(),
                term->has_mouse());
  put(g, 0, 0, title, 0x07);
  const uint8_t glyphs[] = {0xC9, 0xCD, 0xBB, 0x01, 0x7F, 0x82, 0xB0, 0x00, 0xDB, 'U', 'Z'};
  const uint8_t attrs[] = {0x1F, 0x1F, 0x1F, 0x4E, 0x07, 0x70, 0x8F, 0x07, 0x02, 0x01, 0x00};
  for (size_t i = 0; i < sizeof glyphs; ++i) g[kCols + i] = Cell{glyphs[i], attrs[i]};
  int bar = 0;
  paint_bar(g, bar);
  put(g, 24, 0, "BOTTOM", 0x07);
  put(g, 24, 79, "E", 0x07);
  CursorShape shape = CursorShape::Normal;
  if (opt.mouse) term->set_mouse_reporting(true);
  term->present(g, 3, 5, shape);

  RingSink sink;
  sink.room_per_wait = opt.ring;
  size_t shown_keys = 0, shown_mice = 0, max_backlog = 0;
  for (;;) {
    sink.taken = 0;
    term->wait_input(-1, sink);
    if (term->quit_requested()) {
      term->restore();
      return 10;
    }
    if (term->signalled() != 0) {
      int sig = term->signalled();
      term->restore();
      return 128 + sig;
    }
    for (; shown_keys < sink.keys.size(); ++shown_keys) {
      uint16_t w = sink.keys[shown_keys];
      switch (w & 0xFF) {
        case 'q':
          term->restore();
          return 0;
        case 'x':
          std::exit(0);
        case 'a':
          std::abort();
        case 's':
          raise(SIGSEGV);
          break;
        case 'r':
          term->restore();
          term->restore();
          return 0;
        case 'w': {  // a write into a pipe whose reader is gone
          int p[2];
          if (pipe(p) != 0) return 3;
          close(p[0]);
          bool epipe = write(p[1], "x", 1) < 0 && errno == EPIPE;
          close(p[1]);
          put(g, 23, 0, epipe ? "EPIPE" : "no EPIPE", 0x07);
          continue;
        }
        case 'i':
          shape = CursorShape::Insert;
          continue;
        case 'h':
          shape = CursorShape::Hidden;
          continue;
        case 'n':
          shape = CursorShape::Normal;
          continue;
        case 'm':
          paint_bar(g, ++bar % 3);
          continue;
        case 0x06: {  // Ctrl+F
          for (int r = 10; r <= 20; ++r)
            for (int c = r % 7; c < kCols; c += 9) put(g, r, c, "#+", 0x1E);
          long long before = write_calls();
          term->present(g, 3, 5, shape);
          char line[40];
          std::snprintf(line, sizeof line, "frame writes=%lld", write_calls() - before);
          put(g, 23, 0, line, 0x07);
          continue;
        }
        default:
          break;
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X ", w);
      size_t n = shown_keys;
      if (n < 11 * 16)
        put(g, 10 + static_cast<int>(n / 16), static_cast<int>(n % 16) * 5, hex, 0x07);
    }
    max_backlog = std::max(max_backlog, static_cast<NcursesTerminal&>(*term).backlog_size());
    char count[80];
    std::snprintf(count, sizeof count, "keys=%zu sum=%08X most waiting=%zu", sink.keys.size(),
                  key_sum(sink.keys), max_backlog);
    put(g, 21, 0, count, 0x07);
    for (; shown_mice < sink.mice.size(); ++shown_mice) {
      const MouseEvent& e = sink.mice[shown_mice];
      const char kind = e.action == MouseAction::Press     ? 'P'
                        : e.action == MouseAction::Release ? 'R'
                                                           : 'M';
      char text[64];
      std::snprintf(text, sizeof text, "%c b%d r%d c%d h%d #%zu   ", kind, e.button, e.row, e.col,
                    e.buttons, shown_mice + 1);
      put(g, 22, 0, text, 0x07);
    }
    term->present(g, 3, 5, shape);
  }
}

PtySession::Options with_env(std::vector<std::pair<std::string, std::string>> env,
                             std::string term = "xterm-256color") {
  PtySession::Options o;
  o.unset_env = {"NO_COLOR"};  // unless the case sets it
  o.env = std::move(env);
  o.term = std::move(term);
  return o;
}

// Waits for the child's first screen to be complete.
bool ready(PtySession& s, std::string_view title = "READY") {
  return s.wait_for(title) && s.wait_quiet(30);
}

// Quits the child with q and checks the ending.
void quit_and_check(PtySession& s) {
  s.send("q");
  test::ExitStatus st = s.wait_exit();
  ASSERT_TRUE(st.exited) << s.dump();
  EXPECT_EQ(st.code, 0);
  std::string why;
  EXPECT_TRUE(s.terminal_restored(&why)) << why;
}

TEST(NcursesTerminal, ShowsGlyphsColoursAndCursor) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY colors=1 mouse=1")) << s.dump();
  EXPECT_TRUE(s.alt_screen());
  EXPECT_EQ(s.row(1).substr(0, std::strlen("╔═╗☺⌂é░ █UZ")), "╔═╗☺⌂é░ █UZ");
  struct {
    int col, attr;
  } want[] = {{0, 0x1F}, {2, 0x1F}, {3, 0x4E}, {4, 0x07},
              {5, 0x70}, {6, 0x8F}, {8, 0x02}, {9, 0x01}};
  for (auto w : want) EXPECT_EQ(s.cell(1, w.col).pc_attr(), w.attr) << "column " << w.col;
  EXPECT_EQ(s.cell(5, kBarCol).pc_attr(), 0x4F);
  EXPECT_EQ(s.cell(6, kBarCol).pc_attr(), 0x1F);
  EXPECT_EQ(s.row_trimmed(24), std::string("BOTTOM") + std::string(73, ' ') + "E");
  EXPECT_EQ(s.cursor_row(), 3);
  EXPECT_EQ(s.cursor_col(), 5);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_style(), 3);  // underline, the PC's normal cursor
  s.send("i1");
  ASSERT_TRUE(s.wait_for("0231")) << s.dump();  // the next key shows the shape has been sent
  EXPECT_EQ(s.cursor_style(), 1);
  EXPECT_TRUE(s.cursor_visible());
  s.send("h2");
  ASSERT_TRUE(s.wait_for("0332")) << s.dump();
  EXPECT_FALSE(s.cursor_visible());
  quit_and_check(s);
  EXPECT_EQ(s.cursor_style(), 0);  // the user's own cursor shape back
}

TEST(NcursesTerminal, SameScreenOnEveryKindOfTerminal) {
  // 8-colour terminals brighten with bold; the Linux console has no
  // alternate screen; tmux and screen have their own terminfo entries.
  for (const char* term :
       {"xterm", "screen-256color", "tmux-256color", "rxvt-unicode-256color", "linux"}) {
    SCOPED_TRACE(term);
    PtySession s([] { return terminal_child({}); }, with_env({}, term));
    ASSERT_TRUE(ready(s, "READY colors=1 mouse=1")) << s.dump();
    EXPECT_EQ(s.row(1).substr(0, std::strlen("╔═╗☺⌂é░ █UZ")), "╔═╗☺⌂é░ █UZ");
    for (int col : {0, 3, 5, 6, 8}) {
      static const int kAttrs[] = {0x1F, 0x1F, 0x1F, 0x4E, 0x07, 0x70, 0x8F, 0x07, 0x02};
      EXPECT_EQ(s.cell(1, col).pc_attr(), kAttrs[col]) << "column " << col;
    }
    EXPECT_EQ(s.cell(5, kBarCol + 2).pc_attr(), 0x4F);
    EXPECT_EQ(s.cell(24, 79).text, "E");
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_EQ(s.cursor_col(), 5);
    EXPECT_TRUE(s.cursor_visible());
    quit_and_check(s);
  }
}

TEST(NcursesTerminal, CursorSeenInEveryShapeOnEveryTerminal) {
  // tmux and screen give the "very visible" cursor no show sequence, so
  // each shape is set apart from showing the cursor: DECSCUSR where the
  // terminal has it, the console's own shape sequences on the Linux console.
  struct Case {
    const char* term;
    const char* insert;  // what sets the insert shape
    const char* normal;  // the normal one
    const char* reset;   // and the user's own at the end
  } cases[] = {{"tmux-256color", "\x1b[1 q", "\x1b[3 q", "\x1b[0 q"},
               {"screen-256color", "\x1b[34l", "\x1b[34h", "\x1b[34h"},
               {"xterm-256color", "\x1b[1 q", "\x1b[3 q", "\x1b[0 q"},
               {"linux", "\x1b[?8c", "\x1b[?0c", "\x1b[?0c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    PtySession s([] { return terminal_child({}); }, with_env({}, c.term));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    // Each step: a shape key and a digit, whose hex form shows that the step
    // has been drawn.
    struct Step {
      const char* keys;
      const char* seen;
      bool visible;
      const char* sent;
    } steps[] = {{"h1", "0231", false, "\x1b[?25l"}, {"i2", "0332", true, c.insert},
                 {"n3", "0433", true, c.normal},     {"h4", "0534", false, "\x1b[?25l"},
                 {"n5", "0635", true, c.normal},     {"i6", "0736", true, c.insert}};
    bool hidden = false;
    for (const Step& st : steps) {
      SCOPED_TRACE(st.keys);
      s.clear_output();
      s.send(st.keys);
      ASSERT_TRUE(s.wait_for(st.seen)) << s.dump();
      EXPECT_EQ(s.cursor_visible(), st.visible);
      EXPECT_NE(s.output().find(st.sent), std::string::npos);
      if (hidden && st.visible) {
        EXPECT_NE(s.output().find("\x1b[?25h"), std::string::npos);
      }
      hidden = !st.visible;
    }
    s.clear_output();
    quit_and_check(s);
    EXPECT_NE(s.output().find(c.reset), std::string::npos);
  }
}

TEST(NcursesTerminal, CharacterSetFollowsTheLocaleUnlessChosen) {
  // The UTF-8 glyphs; the terminal's line drawing (its double lines drawn
  // single) with ASCII stand-ins; ASCII alone.  (The block after them is
  // left out: the emulator knows no line-drawing block.)
  const std::string utf8 = "╔═╗☺⌂é░ ", acs = "┌─┐o^e▒ ", ascii = "+=+o^e# ";
  struct Case {
    const char* locale;
    const char* charset;  // KORVANTE_CHARSET, null for none
    const char* term;
    const std::string& row1;
  } cases[] = {{"C.UTF-8", nullptr, "xterm-256color", utf8},
               {"C", nullptr, "xterm-256color", acs},
               {"C", nullptr, "vt100", acs},
               {"C", nullptr, "tmux-256color", acs},
               {"C", "utf8", "xterm-256color", utf8},
               {"C.UTF-8", "ascii", "xterm-256color", ascii},
               {"C", "ascii", "linux", ascii},
               {"C.UTF-8", "acs", "xterm-256color", acs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + (c.charset ? c.charset : "-") + " " + c.term);
    std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", c.locale}};
    if (c.charset != nullptr) env.emplace_back("KORVANTE_CHARSET", c.charset);
    PtySession s([] { return terminal_child({}); }, with_env(env, c.term));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    EXPECT_EQ(s.row(1).substr(0, c.row1.size()), c.row1);
    EXPECT_EQ(s.cell(1, 9).text, "U");
    if (std::string_view(c.term) != "vt100") {
      EXPECT_EQ(s.cell(1, 0).pc_attr(), 0x1F);
    }
    if (std::string_view(c.locale) == "C" && &c.row1 != &utf8) {
      bool high = std::any_of(s.output().begin(), s.output().end(),
                              [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
      EXPECT_FALSE(high) << "a byte outside ASCII reached a terminal that is not UTF-8";
    }
    quit_and_check(s);
  }
}

TEST(NcursesTerminal, MonochromeWithoutColoursOrWithNoColor) {
  const PtySession::Options cases[] = {with_env({{"NO_COLOR", "1"}}), with_env({}, "vt100")};
  for (const PtySession::Options& opt : cases) {
    SCOPED_TRACE(opt.term);
    PtySession s([] { return terminal_child({}); }, opt);
    ASSERT_TRUE(ready(s, "READY colors=0")) << s.dump();
    EXPECT_EQ(s.cell(1, 0).fg, -1);  // no colour is ever sent
    EXPECT_TRUE(s.cell(1, 0).bold);  // bright white on blue: bold
    EXPECT_FALSE(s.cell(1, 0).reverse);
    EXPECT_TRUE(s.cell(1, 5).reverse);  // black on light grey: reverse video
    EXPECT_TRUE(s.cell(5, kBarCol + 2).bold);
    EXPECT_TRUE(s.cell(1, 9).underline);  // blue on black: underlined
    EXPECT_FALSE(s.cell(1, 4).bold || s.cell(1, 4).reverse || s.cell(1, 4).underline);
    EXPECT_EQ(s.cell(1, 10).text, " ");  // black on black cannot be seen
    quit_and_check(s);
  }
}

TEST(NcursesTerminal, KeysArriveRawAndDecoded) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY")) << s.dump();
  // Ctrl+C, Ctrl+S, Ctrl+Q, Ctrl+Z and Ctrl+\ are keys, not signals or flow control.
  s.send("\x03\x13\x11\x1a\x1c");
  s.send("\x1b[A\xc3\xa9\x1b[1;5D\x1bOP\r\x7f");
  ASSERT_TRUE(s.wait_for("2E03 1F13 1011 2C1A 2B1C 4800 0082 7300 3B00 1C0D 0E08")) << s.dump();
  s.send_lone_esc();
  s.send(
      "\x1b"
      "b");  // typed ahead: Esc, then b
  ASSERT_TRUE(s.wait_for("0E08 011B 011B 3062")) << s.dump();
  quit_and_check(s);
}

// An escape sequence split by a slow link is one key within ESCDELAY
// milliseconds; past the delay (by default a short one) the Esc stands alone.
TEST(NcursesTerminal, EscDelayFromTheEnvironment) {
  struct Case {
    const char* escdelay;  // null: unset
    const char* keys;
  } cases[] = {{nullptr, "keys=3 "}, {"600", "keys=1 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escdelay ? c.escdelay : "unset");
    PtySession::Options opt = with_env({});
    if (c.escdelay)
      opt.env.emplace_back("ESCDELAY", c.escdelay);
    else
      opt.unset_env.emplace_back("ESCDELAY");
    PtySession s([] { return terminal_child({}); }, opt);
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    s.send("\x1b");
    s.pump(250);
    s.send("[A");
    ASSERT_TRUE(s.wait_for(c.keys)) << s.dump();
    EXPECT_EQ(s.row(10).substr(0, 15), c.escdelay ? "4800           " : "011B 1A5B 1E41 ");
    quit_and_check(s);
  }
}

TEST(NcursesTerminal, KeepsKeysTheRingCannotTake) {
  ChildOptions opt;
  opt.ring = 2;  // a nearly full ring: two keys per wait
  PtySession s([opt] { return terminal_child(opt); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY")) << s.dump();
  s.send("bcdefgjklopt");
  ASSERT_TRUE(s.wait_for("3062 2E63 2064 1265 2166 2267 246A 256B 266C 186F 1970 1474"))
      << s.dump();
  quit_and_check(s);
}

TEST(NcursesTerminal, ResizeRepaintsAndSmallTerminalWaits) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY")) << s.dump();
  s.resize(20, 70);
  ASSERT_TRUE(s.wait_for("Please enlarge the terminal to 80 x 25")) << s.dump();
  EXPECT_EQ(s.find("Please enlarge"), std::make_pair(10, 16));
  EXPECT_FALSE(s.contains("READY"));
  EXPECT_EQ(s.find("or press Q to quit"), std::make_pair(11, 26));
  s.send("bc\x1b[3~\r");  // typed while too small: dropped, never delivered later
  ASSERT_TRUE(s.wait_quiet(100));
  EXPECT_TRUE(s.contains("Please enlarge")) << s.dump();
  s.resize(25, 80);
  ASSERT_TRUE(s.wait_for("READY")) << s.dump();
  s.send("d");
  ASSERT_TRUE(s.wait_for("keys=1 ")) << s.dump();
  EXPECT_EQ(s.row_trimmed(10), "2064");
  EXPECT_EQ(s.row_trimmed(0).substr(0, 5), "READY");
  EXPECT_EQ(s.row(1).substr(0, std::strlen("╔═╗")), "╔═╗");
  EXPECT_EQ(s.cell(24, 79).text, "E");
  EXPECT_EQ(s.cell(1, 3).pc_attr(), 0x4E);
  EXPECT_FALSE(s.contains("Please enlarge"));
  // Larger: the screen stands at the top left, the rest is empty.
  s.resize(30, 100);
  ASSERT_TRUE(s.wait_for([&] { return s.row_trimmed(24).substr(0, 6) == "BOTTOM"; })) << s.dump();
  ASSERT_TRUE(s.wait_quiet(50));
  EXPECT_EQ(s.find("READY"), std::make_pair(0, 0));
  EXPECT_EQ(s.cell(24, 79).text, "E");
  for (int r = 25; r < 30; ++r) EXPECT_EQ(s.row_trimmed(r), "") << r;
  EXPECT_EQ(s.row_trimmed(0).size(), std::strlen("READY colors=1 mouse=1"));
  quit_and_check(s);
}

TEST(NcursesTerminal, QuitKeyOfTheTooSmallNoticeEndsTheProgram) {
  for (const char* key : {"q", "Q"}) {
    SCOPED_TRACE(key);
    PtySession s([] { return terminal_child({}); }, with_env({}));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    s.resize(24, 80);
    ASSERT_TRUE(s.wait_for("or press Q to quit")) << s.dump();
    s.send(key);
    test::ExitStatus st = s.wait_exit();
    ASSERT_TRUE(st.exited) << s.dump();
    EXPECT_EQ(st.code, 10);  // quit_requested(), not the key: the child never saw it
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
  }
}

std::string keys_line(const std::vector<uint16_t>& keys) {
  char line[48];
  std::snprintf(line, sizeof line, "keys=%zu sum=%08X", keys.size(), key_sum(keys));
  return line;
}

TEST(NcursesTerminal, HugePasteThroughANearlyFullRingLosesNothing) {
  ChildOptions opt;
  opt.ring = 15;  // what the PC's ring takes at most
  PtySession s([opt] { return terminal_child(opt); }, with_env({}));
  ASSERT_TRUE(ready(s)) << s.dump();
  // Far more than the backlog keeps: the terminal stops reading and the
  // sender waits, so nothing is dropped.  No letter here is a command of
  // the child.
  static const char kText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-=[];',./ ";
  std::string paste = "\x1b[200~";
  std::vector<uint16_t> want;
  for (int i = 0; i < 60000; ++i) {
    if (i % 70 == 69) {
      paste += "\r\n";  // one Enter
      want.push_back(0x1C0D);
      continue;
    }
    char c = kText[i % (sizeof kText - 1)];
    paste += c;
    want.push_back(ascii_keystroke(static_cast<uint8_t>(c)));
  }
  paste += "\x1b[201~b";
  want.push_back(0x3062);
  ASSERT_GT(want.size(), NcursesTerminal::kMaxBacklog * 10);
  s.send(paste);
  ASSERT_TRUE(s.wait_for(keys_line(want), 60000)) << s.row(21);
  size_t most = std::stoul(s.row(21).substr(s.row(21).find("most waiting=") + 13));
  EXPECT_GE(most, NcursesTerminal::kMaxBacklog);         // the backlog filled up ...
  EXPECT_LE(most, NcursesTerminal::kMaxBacklog + 4096);  // ... and stopped at one read more
  quit_and_check(s);
}

TEST(NcursesTerminal, GarbageAndResizeStormThenKeysStillArrive) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s)) << s.dump();
  const std::string garbage[] = {
      "\x1b[99~",      "\x1b[?1;2c",        "\x1b[12;40R",
      "\x1b[I",        "\x80\xbf\xff",      "\xe2\x98\xba",
      "\x1b[<0;0;0M",  "\x1b[1;2;3;4;5;6A", "\x1b[" + std::string(100, '7') + "A",
      "\x1b[>0;276;0c"};
  const std::pair<int, int> sizes[] = {{20, 70}, {30, 100}, {25, 79},
                                       {24, 80}, {25, 80},  {40, 132}};
  unsigned seed = 7;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.send(garbage[(seed >> 8) % std::size(garbage)]);
    const auto& [rows, cols] = sizes[(seed >> 16) % std::size(sizes)];
    s.resize(rows, cols);
  }
  s.resize(25, 80);
  s.send("bc");
  ASSERT_TRUE(s.wait_for(keys_line({0x3062, 0x2E63}))) << s.dump();
  ASSERT_TRUE(s.wait_quiet(50));
  EXPECT_EQ(s.row_trimmed(10), "3062 2E63");
  EXPECT_EQ(s.row_trimmed(0), "READY colors=1 mouse=1");
  EXPECT_EQ(s.row(1).substr(0, std::strlen("╔═╗☺")), "╔═╗☺");
  EXPECT_EQ(s.cell(24, 79).text, "E");
  EXPECT_FALSE(s.contains("Please enlarge"));
  quit_and_check(s);
}

TEST(NcursesTerminal, MenuBarMoveSendsLittle) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY")) << s.dump();
  ASSERT_TRUE(s.wait_quiet(50));
  s.reset_bytes();
  s.send("m");  // 21 cells lose the highlight, 21 gain it
  ASSERT_TRUE(s.wait_for([&] { return s.cell(6, kBarCol + 20).pc_attr() == 0x4F; })) << s.dump();
  ASSERT_TRUE(s.wait_quiet(50));
  EXPECT_EQ(s.cell(5, kBarCol).pc_attr(), 0x1F);
  EXPECT_LE(s.bytes_received(), 200u);
  quit_and_check(s);
}

// A frame goes out in one write however its changes lie (ncurses left
// alone flushes at every cursor move of an update), and draws the same on
// every kind of terminal and character set.
TEST(NcursesTerminal, FrameLeavesInOneWrite) {
  const struct {
    const char* term;
    const char* lc_all;
  } kCases[] = {{"xterm-256color", "C.UTF-8"},
                {"tmux-256color", "C.UTF-8"},
                {"linux", "C.UTF-8"},
                {"vt100", "C"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.term);
    PtySession s([] { return terminal_child({}); }, with_env({{"LC_ALL", c.lc_all}}, c.term));
    ASSERT_TRUE(ready(s)) << s.dump();
    s.send("\x06");
    ASSERT_TRUE(s.wait_for("frame writes=")) << s.dump();
    ASSERT_TRUE(s.wait_quiet(30));
    EXPECT_EQ(s.row_trimmed(23), "frame writes=1");
    EXPECT_EQ(s.row(15).substr(1, 2), "#+");
    EXPECT_EQ(s.row(20).substr(78, 2), "#+");
    quit_and_check(s);
  }
}

TEST(NcursesTerminal, MouseReportingOnAndOff) {
  ChildOptions opt;
  opt.mouse = true;
  PtySession s([opt] { return terminal_child(opt); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY colors=1 mouse=1")) << s.dump();
  EXPECT_EQ(s.mode(1000), true);
  EXPECT_EQ(s.mode(1002), true);
  EXPECT_EQ(s.mode(1006), true);
  s.send("\x1b[<0;10;5M");
  ASSERT_TRUE(s.wait_for("P b0 r4 c9 h1 #1")) << s.dump();
  s.send("\x1b[<0;10;5m");
  ASSERT_TRUE(s.wait_for("R b0 r4 c9 h0 #2")) << s.dump();
  quit_and_check(s);
  EXPECT_EQ(s.mode(1000), false);
  EXPECT_EQ(s.mode(1006), false);
}

// Every signal whose default action ends the process (but the crash
// signals) ends the wait as SIGTERM does.
TEST(NcursesTerminal, TerminationSignalsEndTheWaitAndRestore) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                  SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    PtySession s([] { return terminal_child({}); }, with_env({}));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    s.kill(sig);
    test::ExitStatus st = s.wait_exit();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 128 + sig);  // wait_input returned and signalled() told which
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
  }
}

// The SIGPIPE of the program's own write into a dead pipe (a print command
// that died) is no request to end: the write fails with EPIPE and the
// program goes on.
TEST(NcursesTerminal, SigpipeOfItsOwnWriteDoesNotEndIt) {
  PtySession s([] { return terminal_child({}); }, with_env({}));
  ASSERT_TRUE(ready(s, "READY")) << s.dump();
  s.send("w");
  ASSERT_TRUE(s.wait_for("EPIPE")) << s.dump();
  s.send("b");
  ASSERT_TRUE(s.wait_for("3062")) << s.dump();
  EXPECT_FALSE(s.contains("no EPIPE"));
  quit_and_check(s);
}

TEST(NcursesTerminal, CrashRestoresTheTerminal) {
  for (const char* key : {"a", "s"}) {
    SCOPED_TRACE(key);
    PtySession s([] { return terminal_child({}); }, with_env({}));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    ASSERT_FALSE(s.terminal_restored());
    s.send(key);
    test::ExitStatus st = s.wait_exit();
    ASSERT_TRUE(st.exited);
    // The signal takes its course: the process dies of it, or the
    // sanitizer that had it before reports and exits with an error.
    EXPECT_TRUE(st.signal != 0 || st.code != 0);
    if (key[0] == 'a') {
      EXPECT_EQ(st.signal, SIGABRT);
    }
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
  }
}

TEST(NcursesTerminal, RestoreAtExitAndOnlyOnce) {
  {
    PtySession s([] { return terminal_child({}); }, with_env({}));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    s.send("x");  // exit() without restore(): the atexit hook does it
    test::ExitStatus st = s.wait_exit();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
  }
  {
    PtySession s([] { return terminal_child({}); }, with_env({}));
    ASSERT_TRUE(ready(s, "READY")) << s.dump();
    s.send("r");
    ASSERT_TRUE(s.wait_exit().exited);
    std::string why;
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
    const std::string& out = s.output();
    size_t leaves = 0;
    for (size_t at = out.find("\x1b[?1049l"); at != std::string::npos;
         at = out.find("\x1b[?1049l", at + 1))
      ++leaves;
    EXPECT_EQ(leaves, 1u);
  }
}

TEST(NcursesTerminal, RefusesWhatIsNotATerminal) {
  PtySession a(
      [] {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        return terminal_child({});
      },
      with_env({}));
  EXPECT_EQ(a.wait_exit().code, 2);
  EXPECT_TRUE(a.contains("open failed: standard input and output must be a terminal")) << a.dump();

  PtySession b([] { return terminal_child({}); }, with_env({}, "no-such-terminal-kv"));
  EXPECT_EQ(b.wait_exit().code, 2);
  EXPECT_TRUE(b.contains("open failed: unknown terminal type \"no-such-terminal-kv\"")) << b.dump();

  PtySession c([] { return terminal_child({}); }, with_env({}, ""));
  EXPECT_EQ(c.wait_exit().code, 2);
  EXPECT_TRUE(c.contains("open failed: TERM is not set")) << c.dump();

  PtySession d([] { return terminal_child({}); }, with_env({}, "dumb"));
  EXPECT_EQ(d.wait_exit().code, 2);
  EXPECT_TRUE(d.contains("open failed: terminal type \"dumb\" cannot move the cursor")) << d.dump();

  PtySession e([] { return terminal_child({}); }, with_env({{"KORVANTE_CHARSET", "latin1"}}));
  EXPECT_EQ(e.wait_exit().code, 2);
  EXPECT_TRUE(
      e.contains("open failed: KORVANTE_CHARSET must be utf8, acs or ascii, not \"latin1\""))
      << e.dump();
}

}  // namespace
}  // namespace kv::platform
