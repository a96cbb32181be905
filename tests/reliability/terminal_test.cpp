// Terminal abuse through the real program: random bytes and broken escape
// sequences on standard input at every screen, an enormous paste, and a
// stream of resizes (below 80 x 25 too) while each screen is shown.  No
// crash and no sanitizer report; the screen repainted whole after each
// resize; well-formed input, however it is split and whatever resizes (to a
// window large enough for the screen) come between its keys, arrives with no
// key lost or invented; the terminal put back at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rel_util.h"
#include "terminal/key_decoder.h"

namespace kv::test::rel {
namespace {

using namespace kv::test::keys;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_into(dir_.path(), 300);
    logs_ = std::make_unique<SanitizerLogs>(dir_.path() + "/.san");
    s_ = start(dir_.path(), *logs_);
    ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
  }
  void TearDown() override {
    if (s_->running()) {
      back_to_menu();
      s_->send("q");
    }
    ExitStatus st = s_->wait_exit(20000);
    EXPECT_TRUE(st.exited && st.signal == 0) << s_->dump();
    std::string why;
    EXPECT_TRUE(s_->terminal_restored(&why)) << why;
    EXPECT_EQ(logs_->reports(), "");
  }

  // Esc until the menu shows.  Random bytes may have opened a bracketed
  // paste that never ends, which takes every key as text until input has
  // rested for the paste timeout: after a few tries each Esc waits that long.
  bool back_to_menu() {
    for (int i = 0; i < 40; ++i) {
      s_->wait_quiet(40, 20000);
      if (!s_->running()) return false;
      if (menu_shown(*s_)) return true;
      if (i >= 4) s_->pump(platform::KeyDecoder::kPasteTimeoutMs + 200);
      s_->send(alert_shown(*s_) ? "d" : "");
      s_->send_lone_esc();
    }
    return false;
  }

  // The top-left 80 x 25 cells as text, whatever the terminal's size.
  std::string grid80() {
    std::string out;
    for (int r = 0; r < 25 && r < s_->rows(); ++r) {
      for (int c = 0; c < 80 && c < s_->cols(); ++c) out += s_->cell(r, c).text;
      out += "\n";
    }
    return out;
  }

  // The screens a user meets, each reached from the menu by these keys and
  // recognised by this text.
  struct Place {
    const char* keys;
    const char* shows;
  };
  static std::vector<Place> places() {
    return {{"", "Q - QUIT TO DOS"},
            {"a", " CITY?"},
            {"b", "COUNTY?"},
            {"c", "Record 1/300"},
            {"d", "FREQUENCY?"},
            {"e", "CONTINUE?"},
            {"bALLEGHENY\rn\r", "PRESS ANY KEY"}};
  }

  void random_bytes(long per_place);
  void resize_storm(int rounds);
  void paste(size_t size);

  TempDir dir_;
  std::unique_ptr<SanitizerLogs> logs_;
  std::unique_ptr<PtySession> s_;
};

// Random bytes, and escape sequences cut short or run long, at every screen.
void TerminalTest::random_bytes(long per_place) {
  std::mt19937 rng(5);
  const std::vector<std::string> broken = {
      "\x1b[",
      "\x1b[1;",
      "\x1b[99999999999999999999~",
      "\x1bO",
      "\x1b[<0;10;",
      "\x1b[M",
      "\x1b[M\xff",
      "\xc3",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\x1b[200~",
      "\x1b[201~",
      "\x1b]0;title",
      "\x1bP",
      "\x1b[?",
      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20A",
      std::string("\x1b[\0A", 4),
      "\x1b\x1b\x1b\x1b\x1b[",
      "\x9b\x41"};  // C1 CSI, then A
  long sent = 0;
  int restarts = 0;
  for (const Place& p : places()) {
    SCOPED_TRACE(p.shows);
    for (long done = 0; done < per_place;) {
      if (!s_->running() || !back_to_menu()) {
        ExitStatus st = s_->wait_exit(20000);
        ASSERT_TRUE(st.exited && st.signal == 0 && (st.code == 0 || st.code == 1))
            << s_->dump() << logs_->reports();
        s_ = start(dir_.path(), *logs_);
        ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
        ++restarts;
      }
      s_->send(p.keys);
      if (!s_->wait_for(p.shows, 20000)) {
        // The listing may be gone already; the garbage lands wherever the program is.
      }
      std::string chunk;
      int n = 50 + static_cast<int>(rng() % 200);
      for (int i = 0; i < n; ++i) {
        if (rng() % 8 == 0)
          chunk += broken[rng() % broken.size()];
        else
          chunk += static_cast<char>(rng() % 256);
      }
      s_->send(chunk);
      done += static_cast<long>(chunk.size());
      sent += static_cast<long>(chunk.size());
      ASSERT_TRUE(s_->wait_quiet(50, 30000)) << "output never rests\n" << s_->dump();
    }
  }
  std::printf("random and broken input: %ld bytes over %zu screens, %d restarts\n", sent,
              places().size(), restarts);
  // The last bytes may have chosen Quit: the program can still be running
  // then, its terminal already restored, while the leak check at exit runs.
  if (s_->running() && !back_to_menu()) {
    ASSERT_FALSE(s_->running()) << s_->dump();
    ExitStatus st = s_->wait_exit(20000);
    ASSERT_TRUE(st.exited && st.signal == 0 && (st.code == 0 || st.code == 1))
        << s_->dump() << logs_->reports();
  }
}

// A stream of resizes, below 80 x 25 among them, while each screen is shown:
// at 80 x 25 or larger the screen is the one before, whole, at the top left
// with blanks beside it; smaller, the notice.
void TerminalTest::resize_storm(int rounds) {
  std::mt19937 rng(9);
  const std::pair<int, int> sizes[] = {{24, 80}, {25, 79},  {10, 10}, {1, 1},   {30, 100},
                                       {25, 80}, {60, 200}, {20, 60}, {26, 81}, {25, 80}};
  int resizes = 0, checks = 0;
  for (const Place& p : places()) {
    SCOPED_TRACE(p.shows);
    ASSERT_TRUE(back_to_menu()) << s_->dump();
    s_->send(p.keys);
    ASSERT_TRUE(s_->wait_for(p.shows, 20000)) << s_->dump();
    ASSERT_TRUE(s_->wait_quiet(60));
    const std::string before = grid80();
    for (int round = 0; round < rounds; ++round) {
      // A burst of resizes without waiting, then one at a time with a look.
      for (int i = 0; i < 8; ++i) {
        auto [r, c] = sizes[rng() % std::size(sizes)];
        s_->resize(r, c);
        ++resizes;
      }
      for (auto [r, c] : sizes) {
        s_->resize(r, c);
        ++resizes;
        ASSERT_TRUE(s_->wait_quiet(60, 10000));
        if (r >= 25 && c >= 80) {
          s_->wait_for([&] { return grid80() == before; }, 10000);
          EXPECT_EQ(grid80(), before) << "after a resize to " << r << "x" << c << "\n"
                                      << s_->dump();
          for (int row = 0; row < r; ++row) {
            std::string beside;
            for (int col = 80; col < c; ++col) beside += s_->cell(row, col).text;
            if (row >= 25) {
              EXPECT_EQ(s_->row_trimmed(row), "") << "row " << row;
            }
            EXPECT_EQ(beside.find_first_not_of(' '), std::string::npos) << "row " << row;
          }
          ++checks;
        } else if (c >= 6) {
          s_->wait_for("Please", 10000);
          EXPECT_TRUE(s_->contains("Please")) << r << "x" << c << "\n" << s_->dump();
        }
      }
    }
    s_->resize(25, 80);
    ASSERT_TRUE(s_->wait_quiet(60));
    EXPECT_EQ(grid80(), before);
  }
  std::printf("resizes: %d, whole-screen checks: %d\n", resizes, checks);
}

// Well-formed keys sent one write at a time, multi-byte ones split between
// two writes, with resizes between them: every key arrives once.  The
// licensee typed in the browser is in the file.  (The sizes stay large
// enough for the screen: keys typed into a too small window are dropped.)
TEST_F(TerminalTest, SplitKeysBetweenResizesArriveExactlyOnce) {
  std::mt19937 rng(3);
  s_->send("c");
  ASSERT_TRUE(s_->wait_for("Record 1/300")) << s_->dump();
  ASSERT_TRUE(s_->wait_quiet(60));
  auto split_send = [&](std::string_view key) {
    size_t cut = key.size() > 1 ? 1 + rng() % (key.size() - 1) : key.size();
    s_->send(key.substr(0, cut));
    if (rng() % 2) s_->resize(rng() % 2 ? 30 : 25, rng() % 2 ? 100 : 80);
    s_->pump(2);
    s_->send(key.substr(cut));
  };
  const std::string typed = "KEYSTONE RADIO RELAY 0123456";  // 28: the field's width
  split_send(kRight);
  for (char c : typed) {
    s_->send(std::string(1, c));
    if (rng() % 3 == 0)
      s_->resize(25 + static_cast<int>(rng() % 30), 80 + static_cast<int>(rng() % 60));
  }
  split_send(kHome);
  s_->send("Z");
  split_send(kEnd);
  s_->resize(25, 80);
  s_->send("\r");
  ASSERT_TRUE(s_->wait_for("Z" + typed.substr(1), 20000)) << s_->dump();
  ASSERT_TRUE(s_->wait_quiet(80));
  std::vector<std::string> recs = raw_records(dir_.file("frequenc.dbf"));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].substr(13, 28), "Z" + typed.substr(1)) << s_->dump();
  std::string row = s_->row(4);
  EXPECT_NE(row.find("Z" + typed.substr(1)), std::string::npos) << s_->dump();
  s_->send_lone_esc();
}

// An enormous bracketed paste into the county field: the field takes what
// fits, the keys after the paste act as typed, and the listing printed is
// that of the county pasted.
void TerminalTest::paste(size_t size) {
  s_->send("b");
  ASSERT_TRUE(s_->wait_for("COUNTY?")) << s_->dump();
  ASSERT_TRUE(s_->wait_quiet(60));
  std::string paste = "\x1b[200~ALLEGHENY" + std::string(size, ' ') + "\x1b[201~";
  s_->send(paste);
  s_->send("\ry\r");
  ASSERT_TRUE(s_->wait_for([&] { return menu_shown(*s_); }, 240000)) << s_->dump();
  std::string printed = read_all(dir_.file("printer.out"));
  EXPECT_NE(printed.find("FREQUENCY LIST FOR ALLEGHENY, PA."), std::string::npos)
      << printed.substr(0, 300);
  std::printf("pasted %zu bytes\n", paste.size());
}

TEST_F(TerminalTest, RandomBytesAndBrokenSequencesAtEveryScreen) { random_bytes(500); }
TEST_F(TerminalTest, LongRandomBytesAndBrokenSequencesAtEveryScreen) { random_bytes(8000); }
TEST_F(TerminalTest, ResizeStormAtEveryScreenRepaintsWhole) { resize_storm(1); }
TEST_F(TerminalTest, LongResizeStormAtEveryScreenRepaintsWhole) { resize_storm(30); }
TEST_F(TerminalTest, EnormousPasteKeepsTheKeysAfterIt) { paste(256u << 10); }
TEST_F(TerminalTest, LongEnormousPasteKeepsTheKeysAfterIt) { paste(8u << 20); }

}  // namespace
}  // namespace kv::test::rel
