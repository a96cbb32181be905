// The run-time's "=" between values: the exact comparison setting on and
// off, texts against their trailing blanks, numbers of any width.
#include "value/value.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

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
