// Colour pairs: the letters, bright and blink, and the text that reads back
// as the same attribute.
#include "services/colors.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ColorPair, LettersBrightAndBlink) {
  struct Case {
    const char* pair;
    uint8_t attr;
  } cases[] = {{"W+/N", 0x0F}, {"*+GR/N", 0x8E}, {"*GR/B", 0x96},   {"*+GR/R", 0xCE}, {"W/N", 0x07},
               {"n/w", 0x70},  {"BG/RB", 0x53},  {" g / r ", 0x42}, {"+W/B", 0x1F}};
  for (const Case& c : cases) {
    uint8_t a = 0;
    ASSERT_TRUE(parse_color_pair(c.pair, a)) << c.pair;
    EXPECT_EQ(a, c.attr) << c.pair;
    uint8_t back = 0;
    ASSERT_TRUE(parse_color_pair(color_pair_text(a), back));
    EXPECT_EQ(back, a) << c.pair;
  }
  uint8_t a = 0;
  EXPECT_FALSE(parse_color_pair("Q/N", a));
}

}  // namespace
}  // namespace kv
