// SET and SETCOLOR: defaults, the "ON" rule, colour strings that restore.
#include "services/settings.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

// Checks the run-time settings through SET, set_on and SETCOLOR. Both setters change state held in
// the runtime and return what was there before, so a later call in a test can confirm the effect
// of an earlier one.
class SettingsTest : public RuntimeTest {};

TEST_F(SettingsTest, Defaults) {
  struct Case {
    int n;
    Value expect;
  } cases[] = {{kSetExact, false},     {kSetDateFormat, "mm/dd/yy"},
               {kSetExclusive, true},  {kSetUnique, false},
               {kSetDeleted, false},   {kSetPrinter, false},
               {kSetBell, false},      {kSetConfirm, false},
               {kSetEscape, true},     {kSetInsert, false},
               {kSetExit, false},      {kSetIntensity, true},
               {kSetScoreboard, true}, {kSetWrap, false},
               {kSetMessage, 0}};
  for (const Case& c : cases) EXPECT_TRUE(values_equal(SET(rt(), c.n), c.expect, true)) << c.n;
}

// The first two letters decide, in either case: "One" turns the setting on, while a leading space
// or tab leaves it off. Logical values count as they are.
TEST_F(SettingsTest, TextCountsAsOnWhenItBeginsWithOn) {
  struct Case {
    Value v;
    bool on;
  } cases[] = {{"ON", true},    {"on", true}, {"One", true},  {"OFF", false}, {" ON", false},
               {"\tON", false}, {"", false},  {"yes", false}, {true, true},   {false, false}};
  for (const Case& c : cases) {
    SET(rt(), kSetConfirm, c.v);
    EXPECT_EQ(set_on(rt(), kSetConfirm), c.on) << c.v.str();
  }
}

TEST_F(SettingsTest, SetReturnsThePreviousValue) {
  EXPECT_FALSE(SET(rt(), kSetExit, true).logical());
  EXPECT_TRUE(SET(rt(), kSetExit, false).logical());
  EXPECT_FALSE(SET(rt(), kSetExit).logical());
  Value number_for_logical = SET(rt(), kSetExit, 5);  // not a logical: left as it was
  EXPECT_FALSE(number_for_logical.logical());
  EXPECT_FALSE(set_on(rt(), kSetExit));
}

TEST_F(SettingsTest, ColourStrings) {
  EXPECT_EQ(rt().colors.attr[kStandard], 0x07);
  EXPECT_EQ(rt().colors.attr[kEnhanced], 0x70);
  std::string start = SETCOLOR(rt());
  // An attribute is background times 16 plus foreground, and + adds 8 to the foreground: W+/B
  // gives 1 * 16 + 7 + 8 = 0x1F, W+/R gives 4 * 16 + 15 = 0x4F.
  SETCOLOR(rt(), "w+/b, W+/R,,, w+/b");
  EXPECT_EQ(rt().colors.attr[kStandard], 0x1F);
  EXPECT_EQ(rt().colors.attr[kEnhanced], 0x4F);
  EXPECT_EQ(rt().colors.attr[kBorder], 0x00);  // empty items keep their pair
  EXPECT_EQ(rt().colors.attr[kUnselected], 0x1F);
  // blue receives the text in force before this call; getting the same text back from the next
  // call shows that "x" changed nothing.
  const std::string blue = SETCOLOR(rt(), "x");  // not a colour: the setting stays as it was
  EXPECT_EQ(SETCOLOR(rt(), start), blue);        // and start's text brings its colours back
  ColorSetting again;
  again.apply(start);
  EXPECT_EQ(again.attr, rt().colors.attr);
}

}  // namespace
}  // namespace kv
