// Text functions: centring, padding, STR of numbers with and without their
// own width, dates, TRANSFORM of the pictures in use, ACLONE.
#include "value/text.h"

#include <gtest/gtest.h>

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

TEST(Equality, ExactComparisonRule) {
  EXPECT_TRUE(values_equal(Value("ERIE        "), Value("ERIE"), true));
  EXPECT_FALSE(values_equal(Value("ERIEVILLE"), Value("ERIE"), true));
  EXPECT_TRUE(values_equal(Value("ERIEVILLE"), Value("ERIE"), false));
  EXPECT_FALSE(values_equal(Value("ERIE"), Value("ERIEVILLE"), false));
  EXPECT_TRUE(values_equal(Value::number(155.745, 12, 4), Value(155.745), true));
  EXPECT_FALSE(values_equal(Value(0), Value(155.745), true));
}

}  // namespace
}  // namespace kv
