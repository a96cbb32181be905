// Tests of the pseudo-terminal harness itself, with the shell and stty as
// the programs under test.
#include "support/pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace kv::test {
namespace {

// Nearly all the tests run a /bin/sh script in a session, wait until its output or its end has
// been seen, and then check the screen, modes, counters or exit status. Output arrives
// asynchronously, so checking the screen before wait_for succeeds could catch it half drawn. Many
// scripts pause in "read x", which keeps the shell alive during the checks until a sent "\r"
// releases it. Only the key helper test needs no session.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(PtySession, ReadsTextColoursAndCursor) {
  PtySession s(sh(
      R"(printf '\033[2J\033[HHello \033[1;34;47mblue\033[0m \342\225\224\342\225\220\033[5;10HX\033[4;1H\033[5;41;93mY\033[0m'; read x)"));
  ASSERT_TRUE(s.wait_for("X")) << s.dump();
  EXPECT_EQ(s.row_trimmed(0), "Hello blue ╔═");
  // Escape sequences count rows and columns from 1, the accessors from 0: 5;10H is row 4, column
  // 9.
  EXPECT_EQ(s.row(4).substr(9, 1), "X");
  EXPECT_EQ(s.find("blue"), std::make_pair(0, 6));
  EXPECT_EQ(s.find("╔═"), std::make_pair(0, 11));
  ScreenCell b = s.cell(0, 6);
  EXPECT_EQ(b.text, "b");
  EXPECT_EQ(b.fg, 4);
  EXPECT_EQ(b.bg, 7);
  EXPECT_TRUE(b.bold);
  // Escape colours put blue at 4 and red at 1, the attribute byte the other way round. Blue
  // becomes 1, bold adds 8, and background 7 fills the high digit: 0x79.
  EXPECT_EQ(b.pc_attr(), 0x79);  // bright blue on light grey
  EXPECT_EQ(s.cell(0, 0).pc_attr(), 0x07);
  ScreenCell y = s.cell(3, 0);
  EXPECT_TRUE(y.blink);
  // Blink is 0x80, the red background 0x40 and bright yellow 0x0E, together 0xCE.
  EXPECT_EQ(y.pc_attr(), 0xCE);  // blinking yellow on red
  EXPECT_EQ(s.cursor_row(), 3);
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_TRUE(s.cursor_visible());
  s.send("\r");
  EXPECT_TRUE(s.wait_exit().exited);
}

TEST(PtySession, ExpandsRepeats) {
  // ESC [ n b repeats the last character n times, a line-drawing one and a
  // multi-byte one too; a repeat up to the last column leaves the next
  // character in that column (the emulator's own repeat wraps it).  Other
  // sequences ending in b are left be.
  PtySession s(sh(
      R"(printf '\033[Hab\033[3bc\033(0q\033[4b\033(B\342\225\220\033[2b\033[2;1Hx\033[?3bz\033[3;1Hl\033[78bk'; read x)"));
  ASSERT_TRUE(s.wait_for("k")) << s.dump();
  EXPECT_EQ(s.row_trimmed(0), "abbbbc─────═══");
  EXPECT_EQ(s.row_trimmed(1), "xz");
  // One l and 78 repeats fill columns 0 to 78, so k must land in column 79; the empty row below
  // shows that nothing wrapped.
  EXPECT_EQ(s.row_trimmed(2), std::string(79, 'l') + "k");
  EXPECT_EQ(s.row_trimmed(3), "");
  s.send("\r");
  EXPECT_TRUE(s.wait_exit().exited);
}

TEST(PtySession, InputEnvironmentAndFolder) {
  PtySession::Options opt;
  opt.cwd = "/tmp";
  opt.env = {{"KV_PROBE", "probe-value"}};
  PtySession s(sh("read line; echo \"[$line] $(pwd) $TERM $KV_PROBE\""), opt);
  s.send("typed text\r");
  // TERM is expected although opt.env names only KV_PROBE.
  ASSERT_TRUE(s.wait_for("[typed text] /tmp xterm-256color probe-value")) << s.dump();
  ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
}

TEST(PtySession, ExitCodesAndSignals) {
  PtySession a(sh("exit 3"));
  ExitStatus st = a.wait_exit();
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 3);
  EXPECT_EQ(st.signal, 0);

  PtySession b(sh("echo waiting; read x"));
  ASSERT_TRUE(b.wait_for("waiting"));
  EXPECT_TRUE(b.running());
  b.kill(SIGTERM);
  st = b.wait_exit();
  ASSERT_TRUE(st.exited);
  // Death by a signal also counts as exited, so the signal field tells it from a normal exit,
  // where it is 0.
  EXPECT_EQ(st.signal, SIGTERM);

  PtySession c(sh("read x"));
  EXPECT_FALSE(c.wait_for("never shown", 100));  // the watchdog ends the wait
  EXPECT_FALSE(c.wait_exit(100).exited);
  EXPECT_TRUE(c.running());
}

TEST(PtySession, ResizeReachesTheProgram) {
  // "ready" is printed after the trap is set, so a resize cannot arrive before its handler exists.
  // The loop starts read again after each signal.
  PtySession s(sh("trap 'stty size' WINCH; echo ready; while :; do read x; done"));
  ASSERT_TRUE(s.wait_for("ready"));
  s.resize(30, 100);
  ASSERT_TRUE(s.wait_for("30 100")) << s.dump();
  EXPECT_EQ(s.rows(), 30);
  EXPECT_EQ(s.cols(), 100);
  s.resize(20, 70);
  ASSERT_TRUE(s.wait_for("20 70")) << s.dump();
}

TEST(PtySession, CountsBytesAndWaitsForQuiet) {
  PtySession s(sh("read x; printf '0123456789abcdef'; read x"));
  // Anything printed at startup must arrive before the reset, or it would be counted below.
  ASSERT_TRUE(s.wait_quiet(50));
  s.reset_bytes();
  s.send("\r");
  ASSERT_TRUE(s.wait_for("abcdef"));
  ASSERT_TRUE(s.wait_quiet(50));
  EXPECT_EQ(s.bytes_received(), 2u + 16u);  // the echoed Enter (CR LF) and the text

  PtySession::Options opt;
  opt.max_output = 1000;
  PtySession big(sh("i=0; while [ $i -lt 300 ]; do printf 'line %03d\\n' $i; i=$((i+1)); done"),
                 opt);
  ASSERT_TRUE(big.wait_exit().exited);
  // Each line is 9 bytes with its newline, and the terminal adds a CR, giving 3000 in all. The
  // counter covers everything received, even what the capped log dropped.
  EXPECT_GE(big.bytes_received(), 300u * 10);
  EXPECT_LE(big.output().size(), 1000u);  // the log keeps only the latest output
  EXPECT_NE(big.output().find("line 299"), std::string::npos);
}

TEST(PtySession, SeesTerminalModesAndTheirRestoration) {
  const std::string set = R"(printf '\033[?1049h\033[?25l\033[?1000;1006h\033[?2004h'; echo set; )";
  const std::string unset = R"(printf '\033[?2004l\033[?1006;1000l\033[?25h\033[?1049l')";
  {
    PtySession s(sh(set + "read x; " + unset));
    ASSERT_TRUE(s.wait_for("set"));
    EXPECT_TRUE(s.alt_screen());
    EXPECT_FALSE(s.cursor_visible());
    EXPECT_NE(s.mouse_mode(), 0);
    EXPECT_EQ(s.mode(1006), true);
    EXPECT_EQ(s.mode(2004), true);
    std::string why;
    // One call must report all the modes still set, not just the first.
    EXPECT_FALSE(s.terminal_restored(&why));
    EXPECT_NE(why.find("alternate screen"), std::string::npos) << why;
    EXPECT_NE(why.find("cursor hidden"), std::string::npos) << why;
    EXPECT_NE(why.find("mouse"), std::string::npos) << why;
    EXPECT_NE(why.find("bracketed paste"), std::string::npos) << why;
    s.send("\r");
    ASSERT_TRUE(s.wait_exit().exited);
    EXPECT_TRUE(s.terminal_restored(&why)) << why;
  }
  {
    // These are line settings of the terminal, not escape sequences, and they outlast the shell
    // that changed them.
    PtySession s(sh("stty raw -echo -ixon; echo raw"));  // leaves the modes changed
    ASSERT_TRUE(s.wait_exit().exited);
    std::string why;
    EXPECT_FALSE(s.terminal_restored(&why));
    EXPECT_NE(why.find("canonical"), std::string::npos) << why;
    EXPECT_NE(why.find("flow control"), std::string::npos) << why;
  }
}

TEST(PtySession, KeyHelpers) {
  EXPECT_EQ(keys::fkey(1), "\x1bOP");
  // The modifier parameter is 1 plus shift 1, alt 2 or ctrl 4, hence 2, 3 and 5 here. A modifier
  // also turns the short F1 to F4 form into the longer one.
  EXPECT_EQ(keys::fkey(4, keys::kShift), "\x1b[1;2S");
  EXPECT_EQ(keys::fkey(5), "\x1b[15~");
  EXPECT_EQ(keys::fkey(10, keys::kCtrl), "\x1b[21;5~");
  EXPECT_EQ(keys::fkey(11, keys::kAlt), "\x1b[23;3~");
  EXPECT_EQ(keys::fkey(12), "\x1b[24~");
  EXPECT_EQ(keys::ctrl('c'), "\x03");
  EXPECT_EQ(keys::ctrl('Z'), "\x1a");
  EXPECT_EQ(keys::alt('x'), "\x1b[120;3u");
}

}  // namespace
}  // namespace kv::test
