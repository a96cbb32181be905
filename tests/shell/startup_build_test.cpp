// The index builds of start-up: only missing files are built, with a key
// for every record.
#include <gtest/gtest.h>

#include <fstream>

#include "codepage/cp437.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "shell/korvante.h"
#include "shell/program_test_base.h"
#include "support/fixture.h"
#include "support/index_files.h"

namespace kv {
namespace {

using test::sample_rows;
using test::walk;

class IndexBuildTest : public test::ProgramTest {
 protected:
  // At the menu: the working box was shown `boxes` times (it shows itself
  // before the build it announces; the menu's own wait shows the menu).
  void quit_at_menu(int boxes) {
    at([&, boxes] {
      EXPECT_EQ(row_text(8, 26, 28), " KORVANTE SCANNER MAIN MENU ");
      EXPECT_EQ(term().presents(), boxes + 1);
    });
    keys({'q'});
  }
};

TEST_F(IndexBuildTest, StartUpBuildsOnlyTheMissingIndexAndLeavesTheOthersUntouched) {
  test::write_freq_table("frequenc.dbf", sample_rows());
  std::ofstream("city.ntx") << "not looked at";
  std::ofstream("freq.ntx") << "trusted as it is";
  quit_at_menu(1);
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(test::read_file("city.ntx"), "not looked at");
  EXPECT_EQ(test::read_file("freq.ntx"), "trusted as it is");
  auto county = walk("county.ntx");
  ASSERT_EQ(county.size(), 6u);
  EXPECT_EQ(county[0], 4u);  // BEDFORD, records 4 and 5 in record order
  EXPECT_EQ(county[1], 5u);
}

TEST_F(IndexBuildTest, AllIndexesPresentShowNoWorkingBox) {
  test::write_freq_table("frequenc.dbf", sample_rows());
  for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) std::ofstream(n) << n;
  quit_at_menu(0);
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(test::read_file("city.ntx"), "city.ntx");
}

// The three are built side by side from one scan; the box is shown for each
// as before, the first before the builds and another as each file but the
// last is in place.
TEST_F(IndexBuildTest, StartUpBuildsAllThreeWithEveryRecord) {
  test::write_freq_table("frequenc.dbf", sample_rows());
  quit_at_menu(3);
  EXPECT_EQ(run_program(), 0);
  EXPECT_EQ(walk("county.ntx"), (std::vector<uint32_t>{4, 5, 2, 6, 1, 3}));

  // Deleted records and duplicate places all have keys; equal keys in record order.
  EXPECT_EQ(walk("city.ntx"), (std::vector<uint32_t>{2, 6, 4, 5, 1, 3}));
  EXPECT_EQ(walk("freq.ntx"),
            (std::vector<uint32_t>{4, 5, 2, 3, 6, 1}));  // -1.5, 33, then 155.745 x3
  DBUSEAREA(rt(), true, Value(), "frequenc", Value(), Value(), false);
  DBSETINDEX(rt(), "freq");
  EXPECT_TRUE(DBSEEK(rt(), Value(155.745)));
  EXPECT_EQ(RECNO(rt()), 2);
  EXPECT_EQ(INDEXKEY(rt(), 0), "frequency");
  close_all_tables(rt());
}

}  // namespace
}  // namespace kv
