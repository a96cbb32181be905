// The real binary on the terminals users run it in: the cursor of a cell
// edit seen inside tmux (which serves both the tmux and the screen terminal
// types), keys typed into a window too small for the screen, a terminal that
// cannot address the cursor, and Quit on a terminal without an alternate
// screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "table/dbf_file.h"

namespace kv::test {
namespace {

// The screen's text without its empty rows at the end.
std::string text_of(const PtySession& s) {
  std::string t = s.screen_text();
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

// The program on a sample table of 50 records, written into the folder,
// under the given terminal type.
std::unique_ptr<PtySession> start_on(const TempDir& dir, const char* term) {
  make_sample_table(50);
  PtySession::Options opt;
  opt.term = term;
  return start_korvante(dir.path(), opt);
}

// A tmux server of its own (its socket in the test's folder), holding one
// 80 x 25 window that runs the program.  The window's shell keeps the
// terminal's modes (stty -a) from before the program in stty.before and,
// once the program has ended, its exit code in exit.txt and the modes in
// stty.after; the program's process id is in korvante.pid.
class Tmux {
 public:
  Tmux(const std::string& dir, const std::string& term)
      : base_("tmux -u -f /dev/null -S " + dir + "/tmux.sock "), answer_(dir + "/tmux.out") {
    std::string program = "cd " + dir + " && stty -a > stty.before; TERM=" + term +
                          " KORVANTE_PRINTER=" + dir +
                          "/printer.out ASAN_OPTIONS=detect_leaks=0 sh -c \"echo \\$\\$ > "
                          "korvante.pid; exec " KV_BINARY
                          "\"; echo $? > exit.txt; "
                          "stty -a > stty.after; sleep 60";
    ok_ = std::system((base_ + "new-session -d -x 80 -y 25 '" + program + "'").c_str()) == 0;
  }
  ~Tmux() { ignore(std::system((base_ + "kill-server 2>/dev/null").c_str())); }
  bool ok() const { return ok_; }
  void keys(const std::string& k) { ignore(std::system((base_ + "send-keys " + k).c_str())); }
  std::string ask(const std::string& format) {
    return output("display-message -p '" + format + "'");
  }
  std::string screen() { return output("capture-pane -p"); }
  // Waits until the condition holds, reading tmux's state every 20 ms.
  template <class F>
  bool wait(F&& done, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

 private:
  static void ignore(int) {}
  // What a tmux command prints, without its last line break.
  std::string output(const std::string& command) {
    ignore(std::system((base_ + command + " > " + answer_).c_str()));
    std::string out = read_file(answer_);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string base_, answer_;
  bool ok_ = false;
};

TEST(TerminalE2E, CellEditBegunInInsertModeShowsTheCursorInTmuxAndScreen) {
  ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0)
      << "tmux is not installed (scripts/deps.sh test installs it)";
  for (const char* term : {"tmux-256color", "screen-256color"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    make_sample_table(50);
    Tmux t(dir.path(), term);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait([&] { return t.screen().find("Q - QUIT TO DOS") != std::string::npos; }))
        << t.screen();
    EXPECT_EQ(t.ask("#{cursor_flag}"), "0");  // the menu hides it
    t.keys("c");
    ASSERT_TRUE(t.wait([&] { return t.screen().find("Record 1/50") != std::string::npos; }));
    // A cell edit (normal shape), Ins turns insert on, Esc leaves the edit
    // (cursor hidden), and the next edit begins with the insert shape.
    t.keys("Enter");
    ASSERT_TRUE(t.wait([&] { return t.ask("#{cursor_flag}") == "1"; })) << t.screen();
    t.keys("IC");
    t.keys("Escape");
    ASSERT_TRUE(t.wait([&] { return t.ask("#{cursor_flag}") == "0"; })) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait([&] { return t.ask("#{cursor_flag}") == "1"; }, 3000))
        << "no cursor in a cell edit begun with insert on\n"
        << t.screen();
    EXPECT_EQ(t.ask("#{cursor_y} #{cursor_x}"), "4 1");
  }
}

// Signals whose default action would end the program leave the terminal
// raw unless caught: each ends it as SIGTERM does, with the tables closed
// and the window's modes as they were before it started.
TEST(TerminalE2E, SignalsThatEndItLeaveTheTerminalAsItWas) {
  ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0)
      << "tmux is not installed (scripts/deps.sh test installs it)";
  for (int sig : {SIGUSR1, SIGALRM, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    make_sample_table(50);
    Tmux t(dir.path(), "tmux-256color");
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait([&] { return t.screen().find("Q - QUIT TO DOS") != std::string::npos; }))
        << t.screen();
    t.keys("c");  // the browser: the table is open
    ASSERT_TRUE(t.wait([&] { return t.screen().find("Record 1/50") != std::string::npos; }));
    int pid = std::atoi(read_file(dir.file("korvante.pid")).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(t.wait([&] { return !read_file(dir.file("stty.after")).empty(); })) << t.screen();
    EXPECT_EQ(read_file(dir.file("exit.txt")), std::to_string(128 + sig) + "\n");
    EXPECT_EQ(read_file(dir.file("stty.after")), read_file(dir.file("stty.before")));
    EXPECT_EQ(t.ask("#{alternate_on}"), "0");  // back on the main screen
  }
}

// Keys typed ahead arrive together: Esc and b at a listing's pause are Esc,
// which ends the listing, and then b, which chooses item B at the menu (not
// Alt+B, which would show the next page).
TEST(TerminalE2E, EscAndALetterTypedTogetherAreTwoKeys) {
  ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0)
      << "tmux is not installed (scripts/deps.sh test installs it)";
  TempDir dir;
  make_sample_table(5000);
  Tmux t(dir.path(), "tmux-256color");
  ASSERT_TRUE(t.ok());
  auto shows = [&](const char* text) {
    return t.wait([&] { return t.screen().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("Q - QUIT TO DOS")) << t.screen();
  t.keys("a");
  ASSERT_TRUE(shows("ALL FREQUENCY DATA FOR ONE CITY")) << t.screen();
  t.keys("philadelphia Enter Enter");
  ASSERT_TRUE(shows("PRESS ANY KEY")) << t.screen();
  t.keys("Escape b");
  ASSERT_TRUE(shows("ALL FREQUENCY DATA FOR ONE COUNTY")) << t.screen();
  EXPECT_EQ(t.screen().find("PHILADELPHIA"), std::string::npos);
  t.keys("Escape");
  ASSERT_TRUE(shows("Q - QUIT TO DOS")) << t.screen();
  t.keys("q");
  ASSERT_TRUE(t.wait([&] { return !read_file(dir.file("exit.txt")).empty(); })) << t.screen();
  EXPECT_EQ(read_file(dir.file("exit.txt")), "0\n");
}

TEST(TerminalE2E, CellEditBegunInInsertModeShowsTheCursorInXtermAndTheConsole) {
  for (const char* term : {"xterm-256color", "linux"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    auto s = start_on(dir, term);
    ASSERT_TRUE(wait_menu(*s)) << s->dump();
    s->send("c");
    ASSERT_TRUE(s->wait_for("Record 1/50") && s->wait_quiet(50)) << s->dump();
    s->send(keys::kEnter);
    ASSERT_TRUE(s->wait_for([&] { return s->cursor_visible(); })) << s->dump();
    s->send(keys::kIns);
    s->send_lone_esc();
    ASSERT_TRUE(s->wait_for([&] { return !s->cursor_visible(); })) << s->dump();
    s->send(keys::kEnter);
    ASSERT_TRUE(s->wait_for([&] { return s->cursor_visible(); })) << s->dump();
    EXPECT_EQ(s->cursor_row(), 4);
    EXPECT_EQ(s->cursor_col(), 1);
    s->send_lone_esc();
    s->send_lone_esc();
    ASSERT_TRUE(wait_menu(*s)) << s->dump();
    s->send("q");
    EXPECT_EQ(s->wait_exit(10000).code, 0);
  }
}

TEST(TerminalE2E, SigquitRestoresTheTerminalLikeSigterm) {
  TempDir dir;
  make_sample_table(50);
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/50")) << s->dump();
  s->kill(SIGQUIT);
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.signal, 0);
  EXPECT_EQ(st.code, 128 + SIGQUIT);
  std::string why;
  EXPECT_TRUE(s->terminal_restored(&why)) << why;
}

TEST(TerminalE2E, KeysTypedIntoATooSmallWindowAreDroppedAndQQuits) {
  TempDir dir;
  make_sample_table(50);
  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/50")) << s->dump();
  ASSERT_TRUE(s->wait_quiet(50));
  const std::string before = s->screen_text();

  s->resize(20, 70);
  ASSERT_TRUE(s->wait_for("Please enlarge the terminal to 80 x 25")) << s->dump();
  EXPECT_TRUE(s->contains("or press Q to quit")) << s->dump();
  s->send(keys::kDel);  // would mark record 1 deleted
  s->send(keys::kDown);
  s->send(keys::kEnter);  // would begin an edit
  s->send("X");
  ASSERT_TRUE(s->wait_quiet(200));
  s->resize(25, 80);
  ASSERT_TRUE(s->wait_for("Record 1/50")) << s->dump();
  ASSERT_TRUE(s->wait_quiet(300));
  EXPECT_EQ(s->screen_text(), before);
  EXPECT_FALSE(s->contains("<Deleted>"));
  EXPECT_FALSE(s->cursor_visible());  // no edit began

  s->resize(24, 80);
  ASSERT_TRUE(s->wait_for("Please enlarge")) << s->dump();
  s->send("q");
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited) << s->dump();
  EXPECT_EQ(st.code, 0);
  std::string why;
  EXPECT_TRUE(s->terminal_restored(&why)) << why;
  // The table was closed: no record carries a mark the keys could have set,
  // and the file opens again.
  auto table = table::DbfFile::open(kv::platform::posix_file_system(), dir.file("frequenc.dbf"),
                                    false, true);
  std::string rec;
  table->read_record(1, rec);
  EXPECT_NE(rec[0], '*');
}

TEST(TerminalE2E, ALocaleThatIsNotUtf8GetsTheTerminalsLineDrawing) {
  TempDir dir;
  make_sample_table(50);
  // The menu and the browser, and every byte sent for them.
  auto screens = [&](const char* locale, std::string& bytes) {
    PtySession::Options opt;
    opt.env = {{"LC_ALL", locale}};
    auto s = start_korvante(dir.path(), opt);
    std::vector<std::string> shown;
    EXPECT_TRUE(wait_menu(*s)) << s->dump();
    shown.push_back(s->screen_text());
    s->send("c");
    EXPECT_TRUE(s->wait_for("Record 1/50") && s->wait_quiet(50)) << s->dump();
    shown.push_back(s->screen_text());
    bytes = s->output();
    s->send_lone_esc();
    EXPECT_TRUE(wait_menu(*s)) << s->dump();
    s->send("q");
    EXPECT_EQ(s->wait_exit(10000).code, 0);
    return shown;
  };
  std::string utf8_bytes, c_bytes;
  std::vector<std::string> utf8 = screens("C.UTF-8", utf8_bytes), c = screens("C", c_bytes);
  ASSERT_EQ(utf8.size(), c.size());
  // The UTF-8 screens with each double or mixed line drawn single.
  const std::pair<std::string_view, std::string_view> kSingle[] = {
      {"═", "─"}, {"║", "│"}, {"╔", "┌"}, {"╗", "┐"}, {"╚", "└"}, {"╝", "┘"}, {"╠", "├"},
      {"╣", "┤"}, {"╒", "┌"}, {"╕", "┐"}, {"╞", "├"}, {"╡", "┤"}, {"╘", "└"}, {"╛", "┘"}};
  for (size_t i = 0; i < utf8.size(); ++i) {
    std::string want = utf8[i];
    for (auto [from, to] : kSingle)
      for (size_t at = want.find(from); at != std::string::npos; at = want.find(from, at))
        want.replace(at, from.size(), to);
    EXPECT_NE(want, utf8[i]);  // there were double lines to draw
    EXPECT_EQ(c[i], want);
  }
  EXPECT_TRUE(std::none_of(c_bytes.begin(), c_bytes.end(), [](char ch) {
    return static_cast<unsigned char>(ch) >= 0x80;
  })) << "a byte outside ASCII reached a terminal that is not UTF-8";
}

TEST(TerminalE2E, ATerminalThatCannotMoveTheCursorIsRefused) {
  TempDir dir;
  auto s = start_on(dir, "dumb");
  ExitStatus st = s->wait_exit(10000);
  ASSERT_TRUE(st.exited) << s->dump();
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(*s), "korvante: terminal type \"dumb\" cannot move the cursor") << s->dump();
}

TEST(TerminalE2E, QuitLeavesTheScreenClearedWhereThereIsNoAlternateScreen) {
  for (const char* term : {"linux", "vt100"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    auto s = start_on(dir, term);
    ASSERT_TRUE(wait_menu(*s)) << s->dump();
    s->send("q");
    ExitStatus st = s->wait_exit(10000);
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(text_of(*s), "") << s->dump();
    for (int r = 0; r < 25; r += 8)
      for (int c = 0; c < 80; c += 13) EXPECT_EQ(s->cell(r, c).pc_attr(), 0x07) << r << "," << c;
    EXPECT_EQ(s->cursor_row(), 0);  // where the cleared screen left it
    EXPECT_EQ(s->cursor_col(), 0);
    std::string why;
    EXPECT_TRUE(s->terminal_restored(&why)) << why;
  }
}

}  // namespace
}  // namespace kv::test
