// Variables by name: a procedure's privates hide outer variables and go at
// its return; reading a name nobody made is caught in debug builds.
#include "services/runtime.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

class VariablesTest : public RuntimeTest {};

TEST_F(VariablesTest, PrivatesHideOuterNamesUntilTheirProcedureReturns) {
  PUBLIC(rt(), "COLOUR", "W/N");
  {
    Procedure proc(rt(), "INNER");
    proc.private_("colour", "W+/B");  // names are case-insensitive
    var_set(rt(), "FRESH", 7);        // a new name becomes the procedure's private
    EXPECT_EQ(var_get(rt(), "Colour").str(), "W+/B");
    EXPECT_EQ(var_get(rt(), "FRESH").integer(), 7);
  }
  EXPECT_EQ(var_get(rt(), "COLOUR").str(), "W/N");
  EXPECT_FALSE(var_exists(rt(), "FRESH"));
}

// A misspelt name would read as nothing and the program would go on with
// it; the debug and sanitizer builds stop at the read instead.
TEST_F(VariablesTest, ReadingANameNoProcedureMadeIsCaughtInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Procedure proc(rt(), "READER");
  proc.private_("PRINT_DATA", "N");
  EXPECT_DEBUG_DEATH(var_get(rt(), "PRINT_DTA"), "no procedure has made this variable");
}

}  // namespace
}  // namespace kv
