// The menu bar of ATPROMPT_ and MENUTO_: its keys, the highlight, the
// cursor and the wrap setting.
#include "services/menu.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

// Draws a bar of three ten-character items in columns 29 to 38 of rows 11 to 13 and lets MENUTO_
// read a scripted run of keys. The script is queued before run(), because the bar takes its input
// inside that call. The choice is checked both as the return value and in the variable CHOICE.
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

// A start of 0 or 9 is brought to the nearest item, which also needs the items of earlier runs to
// be gone. A letter chooses at once, in either case and past a leading blank: 'q' picks " Q - QUIT
// ". An unmatched 'z' is ignored.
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
  // These checks are queued between the keys and run inside run(), while the bar waits for input.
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
  // Up on the first item stayed there in the test above; with wrapping on it goes to the third.
  SET(rt(), kSetWrap, true);
  keys({kUp, kEnter});
  EXPECT_EQ(run(1), 3);
}

}  // namespace
}  // namespace kv
