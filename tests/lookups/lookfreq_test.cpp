// LOOKFREQ: the whole table in the record browser, in record order, and
// the error alert when there is no table.
#include "lookups/lookfreq.h"

#include <gtest/gtest.h>

#include <string>

#include "codepage/cp437.h"
#include "lookups/browse_fixture.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"

namespace kv {
namespace {

using test::kLicCol;

// Runs LOOKFREQ on a scripted terminal, once with a table and once without. Checkpoints and keys
// are queued first and played when the procedure is called, so the checks in at see the browser or
// the alert while it waits for a key.
class LookfreqTest : public test::BrowseTest {};

// The names are deliberately out of alphabetical order, so a sorted view would show ALPHA first.
TEST_F(LookfreqTest, LookfreqBrowsesTheWholeTableInRecordOrderAndClosesIt) {
  test::write_freq_table(dir_.file("frequenc.dbf"), rows({"CHARLIE", "ALPHA", "BRAVO"}));
  // Leaves text where the menu would be, to show that the screen is cleared before the browser is
  // drawn.
  DEVPOS(rt(), 10, 10);
  DEVOUT(rt(), Value("MENU"));
  at([&] {
    EXPECT_EQ(row_text(0, 0, 1), "╒"_cp);
    EXPECT_EQ(row_text(10, 10, 4), "    ");  // cleared first
    EXPECT_EQ(record_field(), status_of("1/3"));
    EXPECT_EQ(row_text(grid(1), kLicCol, 7), "CHARLIE");
    EXPECT_EQ(row_text(grid(2), kLicCol, 5), "ALPHA");
  });
  press({kEsc});
  LOOKFREQ(rt());
  EXPECT_FALSE(USED(rt()));
  EXPECT_EQ(rt().area, 1);
  EXPECT_EQ(row_text(0), std::string(80, ' '));
}

TEST_F(LookfreqTest, LookfreqWithoutATableGoesToTheErrorAlert) {
  at([&] {
    bool shown = false;
    for (int r = 0; r < 25; ++r)
      shown = shown || row_text(r).find("Open error") != std::string::npos;
    EXPECT_TRUE(shown);
  });
  // Q picks Quit, which leaves by throwing ProgramExit, so a normal return counts as a failure.
  type("Q");
  try {
    LOOKFREQ(rt());
    ADD_FAILURE() << "Quit in the alert ends the program";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
  }
}

}  // namespace
}  // namespace kv
