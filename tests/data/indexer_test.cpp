// The rebuild INDEXER: every answer to the question, the files it builds
// and what they hold.
#include "data/indexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "codepage/cp437.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"
#include "support/index_files.h"

namespace kv {
namespace {

using test::RuntimeTest;
using test::sample_rows;
using test::walk;

// Puts index files with known stale text in the working folder, so a test can tell a rebuild from
// a refusal by their bytes alone. Each test queues its keys and screen checks first and calls
// INDEXER last, because they are used up while INDEXER waits for input.
class IndexerTest : public RuntimeTest {
 protected:
  // The settings start-up makes for the whole run.
  void startup_settings() {
    SET(rt(), kSetConfirm, "ON");
    SET(rt(), kSetExact, "ON");
    SET(rt(), kSetScoreboard, "OFF");
  }
  // Can be called again in the same folder: the old table is removed first, and opening the index
  // files for writing cuts them back to the stale text.
  void make_folder() {
    startup_settings();
    std::remove("frequenc.dbf");
    test::write_freq_table("frequenc.dbf", sample_rows());
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) std::ofstream(n) << "old " << n;
  }
  // One differing file is enough for false, so a false result does not show that all three were
  // rebuilt.
  bool unchanged() {
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"})
      if (test::read_file(n) != std::string("old ") + n) return false;
    return true;
  }
  void expect_question() {
    EXPECT_EQ(row_text(2, 16, 47), "ALL INDEXES WILL BE RECREATED, PREPARE TO WAIT!");
    EXPECT_EQ(row_text(10, 31, 15), "CONTINUE? [Y/N]");
    EXPECT_EQ(row_text(0, 0, 1), "╔"_cp);
    EXPECT_EQ(SETCURSOR(rt()), 1);
  }
};

TEST_F(IndexerTest, EnterOnTheDefaultRebuildsAllThree) {
  make_folder();
  at([&] {
    expect_question();
    // The prompt fills columns 31 to 45, so after one blank the answer field is at column 47.
    EXPECT_EQ(row_text(10, 47, 1), "Y");
  });
  keys({kEnter});
  INDEXER(rt());
  EXPECT_FALSE(unchanged());
  EXPECT_EQ(walk("city.ntx").size(), 6u);
  EXPECT_EQ(walk("county.ntx").size(), 6u);
  EXPECT_EQ(walk("freq.ntx").size(), 6u);
  EXPECT_EQ(row_text(12, 35, 8), "WORKING!");  // the box stays until the menu repaints
  EXPECT_EQ(SETCURSOR(rt()), 0);
  EXPECT_FALSE(USED(rt()));
}

TEST_F(IndexerTest, AnswersThatRebuildNothing) {
  struct Case {
    const char* name;
    std::vector<int> keys;
  } cases[] = {
      {"n then Enter", {'n', kEnter}},
      {"Esc", {kEsc}},
      {"x is refused, then Esc", {'x', kEnter, kEsc}},
      {"Y typed, then Esc", {'Y', kEsc}},
  };
  for (const Case& c : cases) {
    // The reset comes before make_folder, which puts the settings into the runtime then in force.
    reset_runtime();
    make_folder();
    for (int k : c.keys) term().key(code_to_keyword(k));
    INDEXER(rt());
    EXPECT_TRUE(unchanged()) << c.name;
    // No key may be left over: had the refused x ended the question, its Esc would still be
    // queued.
    EXPECT_TRUE(term().script_empty()) << c.name;
  }
}

TEST_F(IndexerTest, RefusedAnswerKeepsTheFieldWaiting) {
  make_folder();
  keys({'x', kEnter});
  at([&] {
    EXPECT_EQ(row_text(10, 47, 1), "X");  // shown in capitals, not accepted
    // A blank row 12 shows that the working box has not been drawn.
    EXPECT_EQ(row_text(12, 35, 8), std::string(8, ' '));
  });
  keys({kBackspace, 'n'});
  at([&] { EXPECT_EQ(row_text(10, 47, 1), "N"); });
  keys({kEnter});
  INDEXER(rt());
  EXPECT_TRUE(unchanged());
}

TEST_F(IndexerTest, MissingTableIsReportedAfterTheAnswer) {
  // make_folder would write the table, so only its other steps are repeated here.
  startup_settings();
  for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) std::ofstream(n) << "old " << n;
  at([&] { expect_question(); });
  keys({kEnter});
  at([&] {
    EXPECT_EQ(row_text(10, 28, 23), "FREQUENC.DBF IS MISSING");
    EXPECT_EQ(row_text(10, 27, 1), " ");
    EXPECT_EQ(row_text(23, 33, 13), "PRESS ANY KEY");
  });
  keys({'z'});
  INDEXER(rt());
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(term().script_empty());
}

}  // namespace
}  // namespace kv
