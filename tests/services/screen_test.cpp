// Screen services: console output scrolling and wrapping, boxes, saved
// regions and the cursor shape.
#include "services/screen.h"

#include <gtest/gtest.h>

#include "codepage/cp437.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

// Checks the screen services by calling them on the fixture's runtime and reading the cells back
// with row_text. Screen contents, output position and cursor shape live in that runtime, so calls
// within a test build on one another.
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

// Many scrolls (the screen's rows move back to the start of their buffer
// every few hundred): every row, and what the terminal is sent, stays the
// last 25 lines written, and the other services see the same rows.
TEST_F(ScreenTest, ThousandsOfScrollsKeepTheLastRows) {
  CLS(rt());
  for (int i = 1; i <= 2000; ++i) QOUT(rt(), Value("LINE " + std::to_string(i)));
  QQOUT(rt(), Value(std::string(170, 'w')));  // wraps twice, scrolling as it goes
  for (int r = 0; r < 22; ++r)
    EXPECT_EQ(row_text(r, 0, 10), "LINE " + std::to_string(1978 + r) + " ") << r;
  EXPECT_EQ(row_text(22), "LINE 2000" + std::string(71, 'w'));
  EXPECT_EQ(row_text(23), std::string(80, 'w'));
  EXPECT_EQ(row_text(24, 0, 20), std::string(19, 'w') + " ");
  flush_screen(rt());
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      ASSERT_EQ(term().shown()[static_cast<size_t>(r * 80 + c)].ch,
                static_cast<uint8_t>(row_text(r, c, 1)[0]))
          << r << "," << c;
  std::string saved = SAVESCREEN(rt(), 0, 0, 24, 79);
  SCROLL(rt(), 0, 0, 24, 79, 1);
  EXPECT_EQ(row_text(0, 0, 9), "LINE 1979");
  RESTSCREEN(rt(), 0, 0, 24, 79, saved);
  EXPECT_EQ(row_text(0, 0, 9), "LINE 1978");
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
  // The eight characters run clockwise from the top left corner: 1, 3, 5 and 7 are corners, the
  // others sides. A ninth fills the inside.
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
  // Each call returns the shape in force before it.
  EXPECT_EQ(SETCURSOR(rt(), 0), 1);
  EXPECT_EQ(SETCURSOR(rt(), 2), 0);
  EXPECT_EQ(SETCURSOR(rt()), 2);
}

}  // namespace
}  // namespace kv
