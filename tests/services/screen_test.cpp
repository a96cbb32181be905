// Screen and keyboard services: console output scrolling and wrapping,
// boxes, saved regions, key codes from keystroke words, KEYBOARD_.
#include "services/screen.h"

#include <gtest/gtest.h>

#include "codepage/cp437.h"
#include "services/keyboard.h"
#include "services/menu.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

class ScreenTest : public RuntimeTest {};

TEST_F(ScreenTest, QoutMovesDownScrollsAtTheBottomAndWrapsLongLines) {
  CLS(rt());
  for (int i = 1; i <= 24; ++i) QOUT(rt(), Value("LINE " + std::to_string(i)));
  EXPECT_EQ(row_text(1, 0, 6), "LINE 1");
  EXPECT_EQ(row_text(24, 0, 7), "LINE 24");
  QOUT(rt(), Value("LINE 25"));  // scrolls the screen up by one
  EXPECT_EQ(row_text(0, 0, 6), "LINE 1");
  EXPECT_EQ(row_text(24, 0, 7), "LINE 25");
  CLS(rt());
  QOUT(rt(), Value(std::string(85, 'x')));
  EXPECT_EQ(row_text(1), std::string(80, 'x'));
  EXPECT_EQ(row_text(2, 0, 6), "xxxxx ");
  QOUT(rt(), Value("next"));
  EXPECT_EQ(row_text(3, 0, 4), "next");
}

TEST_F(ScreenTest, DevoutNeverScrolls) {
  DEVPOS(rt(), 24, 75);
  DEVOUT(rt(), Value("ABCDEFGHIJ"));
  EXPECT_EQ(row_text(24, 75, 5), "ABCDE");
  EXPECT_EQ(row_text(0, 0, 5), "     ");
}

TEST_F(ScreenTest, DispboxFramesAndFill) {
  CLS(rt());
  DISPBOX(rt(), 0, 0, 24, 79, Value(2));
  EXPECT_EQ(row_text(0, 0, 3), "╔══"_cp);
  EXPECT_EQ(row_text(24, 78, 2), "═╝"_cp);
  EXPECT_EQ(row_text(10, 0, 2), "║ "_cp);
  DISPBOX(rt(), 2, 2, 4, 5, Value("12345678"));
  EXPECT_EQ(row_text(2, 2, 4), "1223");
  EXPECT_EQ(row_text(3, 2, 4), "8  4");
  EXPECT_EQ(row_text(4, 2, 4), "7665");
  DISPBOX(rt(), 2, 2, 4, 5, Value("abcdefghX"));
  EXPECT_EQ(row_text(3, 2, 4), "hXXd");
}

TEST_F(ScreenTest, SaveAndRestoreARegion) {
  DEVPOS(rt(), 5, 5);
  DEVOUT(rt(), Value("KEEP"));
  std::string saved = SAVESCREEN(rt(), 5, 5, 5, 8);
  CLS(rt());
  RESTSCREEN(rt(), 5, 5, 5, 8, saved);
  EXPECT_EQ(row_text(5, 5, 4), "KEEP");
  EXPECT_EQ(SETCURSOR(rt(), 0), 1);
  EXPECT_EQ(SETCURSOR(rt(), 2), 0);
  EXPECT_EQ(SETCURSOR(rt()), 2);
}

TEST(KeyCodes, KeystrokeWordsBecomeTheProgramsCodes) {
  struct Case {
    uint16_t word;
    int code;
  } cases[] = {{0x1C0D, 13}, {0x011B, 27},  {0x4800, 5},   {0x5000, 24},  {0x4B00, 19},
               {0x4D00, 4},  {0x4700, 1},   {0x4F00, 6},   {0x4900, 18},  {0x5100, 3},
               {0x5200, 22}, {0x5300, 7},   {0x7300, 26},  {0x7400, 2},   {0x7700, 29},
               {0x7500, 23}, {0x8400, 31},  {0x7600, 30},  {0x3B00, 28},  {0x3C00, -1},
               {0x4400, -9}, {0x5700, -13}, {0x8C00, -47}, {0x1E00, 286}, {0x2E00, 302},
               {0x1205, 5},  {0x0E08, 8},   {0x1E61, 'a'}, {0x8300, 387}, {0x48E0, 5}};
  for (const Case& c : cases) EXPECT_EQ(keyword_to_code(c.word), c.code) << std::hex << c.word;
  // And back: stuffed codes travel as the keys they stand for (the words
  // themselves are checked in console/key_buffer_test.cpp).
  for (const ScanPair& p : kScanTable) EXPECT_EQ(keyword_to_code(code_to_keyword(p.key)), p.key);
}

TEST_F(ScreenTest, InkeyReadsStuffedTextFirstThenTypedKeys) {
  keys({kDown, 'x'});
  KEYBOARD_(rt(), "a;");
  EXPECT_EQ(INKEY(rt(), 0), 'a');
  EXPECT_EQ(INKEY(rt(), 0), kEnter);
  EXPECT_EQ(NEXTKEY(rt()), kDown);
  EXPECT_EQ(INKEY(rt()), kDown);
  EXPECT_EQ(LASTKEY(rt()), kDown);
  EXPECT_EQ(INKEY(rt(), 0), 'x');
  EXPECT_EQ(INKEY(rt()), 0);
  EXPECT_EQ(LASTKEY(rt()), 'x');
  EXPECT_THROW(INKEY(rt(), 0), platform::InputExhausted);
}

TEST_F(ScreenTest, TypedKeysBeyondTheRingAreKept) {
  for (int i = 0; i < 40; ++i) keys({'a' + i % 26});
  for (int i = 0; i < 40; ++i) ASSERT_EQ(INKEY(rt(), 0), 'a' + i % 26) << i;
}

TEST_F(ScreenTest, SetkeyReturnsThePreviousHandler) {
  Value h = Value::block([](const Args&) { return Value(); });
  EXPECT_TRUE(SETKEY(rt(), kIns, h).is_nil());
  EXPECT_TRUE(SETKEY(rt(), kIns).is_block());
  EXPECT_TRUE(SETKEY(rt(), kIns, Value()).is_block());
  EXPECT_TRUE(SETKEY(rt(), kIns).is_nil());
}

class MenuTest : public RuntimeTest {
 protected:
  // Runs a three-item bar starting on `start` and returns the choice.
  int run(int start) {
    var_set(rt(), "CHOICE", start);
    ATPROMPT_(rt(), 11, 29, "A - FIRST ");
    ATPROMPT_(rt(), 12, 29, "B - SECOND");
    ATPROMPT_(rt(), 13, 29, " Q - QUIT ");
    Runtime* r = &rt();
    Value acc = Value::block([r](const Args& a) {
      if (!a.empty()) var_set(*r, "CHOICE", a[0]);
      return var_get(*r, "CHOICE");
    });
    return MENUTO_(rt(), acc, "choice");
  }
};

TEST_F(MenuTest, KeysOfTheBar) {
  struct Case {
    int start;
    std::vector<int> keys;
    int choice;
  } cases[] = {
      {1, {kEnter}, 1},        {1, {kDown, kEnter}, 2}, {1, {kUp, kEnter}, 1},
      {3, {kDown, kEnter}, 3}, {1, {kEnd, kPgUp}, 3},   {3, {kHome, kPgDn}, 1},
      {0, {kEnter}, 1},        {9, {kEnter}, 3},        {1, {'q'}, 3},
      {1, {'B'}, 2},           {1, {'z', kEsc}, 0},     {2, {kLeft, kRight, kRight, kEnter}, 3},
  };
  for (const Case& c : cases) {
    for (int k : c.keys) term().key(code_to_keyword(k));
    EXPECT_EQ(run(c.start), c.choice) << c.start << " " << c.keys.size();
    EXPECT_EQ(var_get(rt(), "CHOICE").integer(), c.choice);
  }
}

TEST_F(MenuTest, HighlightCursorAndWrapSetting) {
  rt().colors.apply("w+/b, W+/R,,, w+/b");
  SETCURSOR(rt(), 1);
  at([&] {
    EXPECT_EQ(attr(11, 29), 0x4F);
    EXPECT_NE(attr(11, 39), 0x4F);  // past the item
    EXPECT_EQ(attr(12, 29), 0x1F);
    EXPECT_EQ(SETCURSOR(rt()), 0);
  });
  keys({kDown});
  at([&] {
    EXPECT_EQ(attr(11, 29), 0x1F);
    EXPECT_EQ(attr(12, 38), 0x4F);
  });
  keys({kEnter});
  EXPECT_EQ(run(1), 2);
  EXPECT_EQ(attr(12, 29), 0x4F);  // the chosen item stays highlighted
  EXPECT_EQ(ROW(rt()), 23);
  EXPECT_EQ(COL(rt()), 0);
  EXPECT_EQ(SETCURSOR(rt()), 1);
  SET(rt(), kSetWrap, true);
  keys({kUp, kEnter});
  EXPECT_EQ(run(1), 3);
}

}  // namespace
}  // namespace kv
