// Text functions: centring, padding, STR of numbers with and without their
// own width, dates, TRANSFORM of the pictures in use, ACLONE.
#include "value/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace kv {
namespace {

TEST(Padc, OddBlankGoesRightAndLongTextIsCut) {
  struct Case {
    std::string text;
    int width;
    std::string expect;
  } cases[] = {
      {"AB", 5, " AB  "}, {"ABC", 5, " ABC "}, {"", 3, "   "}, {"ABCDEFG", 4, "ABCD"}, {"X", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PADC(c.text, c.width), c.expect) << c.text;
  // The titles of the program start at the columns their screens give.
  EXPECT_EQ(PADC("FREQUENC.DBF NOT FOUND", 76).find('F'), 27u);  // column 2 + 27 = 29
  EXPECT_EQ(PADC("PRESS ANY KEY", 76).find('P'), 31u);           // column 33
  EXPECT_EQ(PADC(" KORVANTE SCANNER MAIN MENU ", 76).find('K'),
            25u);  // text starts at 26 with its blank
}

TEST(Pad, LeftAlignedExactWidth) {
  EXPECT_EQ(PAD("12/40", 16), "12/40           ");
  EXPECT_EQ(PAD("12345678901234567890", 16), "1234567890123456");
}

TEST(Str, FieldWidthDefaultAndOverflow) {
  EXPECT_EQ(STR(Value::number(155.745, 12, 4)), "    155.7450");
  EXPECT_EQ(STR(Value::number(-3.5, 12, 4)), "     -3.5000");
  EXPECT_EQ(STR(Value(42)), "        42");
  EXPECT_EQ(STR(Value(3.25)), "         3.25");  // ten integer places, then the decimals
  EXPECT_EQ(STR(Value(7), 3), "  7");
  EXPECT_EQ(STR(Value(12345), 3), "***");
  EXPECT_EQ(STR(Value(2.5), 6, 2), "  2.50");
  EXPECT_EQ(LTRIM(STR(Value::number(155.745, 12, 4))), "155.7450");
}

// The formatter against "%.*f" padded to the width, the way numbers were
// always written: halves that round either way in binary, negatives that
// round to zero, widths too small, many decimals and large magnitudes.
std::string printf_number(double v, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (width < 1) width = 1;
  if (!std::isfinite(v) || std::fabs(v) >= 1e300) return std::string(size_t(width), '*');
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
    s = s.substr(1);
  if (int(s.size()) > width) return std::string(size_t(width), '*');
  return std::string(size_t(width) - s.size(), ' ') + s;
}

TEST(Str, FormatsExactlyAsPrintfDoes) {
  std::vector<double> values = {0.0,      -0.0,      0.5,     1.5,   2.5,     -0.5,     -2.5,
                                0.125,    0.375,     1.005,   2.675, 155.745, 146.5200, -3.5,
                                -0.0004,  -0.00005,  0.00005, 1e15,  -1e15,   1e299,    9.99995,
                                999.9999, 123456789, 4.35,    0.045, 1e-320,  -1e-320,  0.1 + 0.2};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  for (int i = 0; i < 4000; ++i) {
    values.push_back(wide(rng));
    // Decimals typed at four places, and their halves at fewer.
    double typed = static_cast<double>(static_cast<long long>(wide(rng) * 1e4)) / 1e4;
    values.push_back(typed);
    values.push_back(typed + 0.00005);
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -int(rng() % 60)));
  }
  for (double v : values)
    for (int decimals : {-1, 0, 1, 2, 4, 8, 17, 40})
      for (int width : {0, 1, 3, 10, 12, 20, 60})
        ASSERT_EQ(format_number(v, width, decimals), printf_number(v, width, decimals))
            << v << " width " << width << " decimals " << decimals;
  // A text longer than any buffer is starred as before.
  EXPECT_EQ(format_number(1e299, 600, 400), printf_number(1e299, 600, 400));
  EXPECT_EQ(format_number(std::nan(""), 4, 1), "****");
}

TEST(Trim, AllForms) {
  EXPECT_EQ(LTRIM("  a b "), "a b ");
  EXPECT_EQ(RTRIM("  a b "), "  a b");
  EXPECT_EQ(ALLTRIM("  a b "), "a b");
  EXPECT_EQ(UPPER("aBc1é"), "ABC1é");
  EXPECT_EQ(SUBSTR("ABCDEF", 2, 3), "BCD");
  EXPECT_EQ(SUBSTR("ABCDEF", 5), "EF");
  EXPECT_EQ(SUBSTR("ABC", 9), "");
  EXPECT_EQ(AT("N", "YN"), 2);
  EXPECT_EQ(AT("X", "YN"), 0);
  EXPECT_EQ(AT("", "YN"), 0);
}

TEST(Dates, TextAndImpossibleDates) {
  EXPECT_EQ(DTOC(make_date(2026, 12, 21)), "12/21/26");
  EXPECT_EQ(DTOC(Date{}), "  /  /  ");
  bool ok = true;
  Date d = CTOD("02/29/24", "mm/dd/yy", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(DTOC(d, "mm/dd/yyyy"), "02/29/1924");
  CTOD("02/30/24", "mm/dd/yy", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(CTOD("  /  /  ", "mm/dd/yy", ok).jd, 0);
  EXPECT_TRUE(ok);
  int y, m, dd;
  ASSERT_TRUE(split_date(make_date(2000, 3, 1), y, m, dd));
  EXPECT_EQ(y * 10000 + m * 100 + dd, 20000301);
}

TEST(Transform, PicturesInUse) {
  EXPECT_EQ(TRANSFORM(Value("abc "), "@!"), "ABC ");
  EXPECT_EQ(TRANSFORM(Value(155.745), "9999999.9999"), "    155.7450");
  EXPECT_EQ(TRANSFORM(Value(10), ""), "        10");
  EXPECT_EQ(TRANSFORM(Value(true), ""), "T");
}

TEST(Aclone, NestedArraysCopiedOtherElementsShared) {
  Value inner = Value::array({Value(1), Value(2)});
  Value outer = Value::array({inner, Value("x")});
  Value copy = ACLONE(outer);
  ASSERT_TRUE(copy.is_array());
  EXPECT_NE(copy.arr(), outer.arr());
  EXPECT_NE((*copy.arr())[0].arr(), inner.arr());
  (*inner.arr())[0] = Value(9);
  EXPECT_EQ((*(*copy.arr())[0].arr())[0].num(), 1);
}

}  // namespace
}  // namespace kv
