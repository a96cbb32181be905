// The who-is-on lookup: its form, the frequency as typed against the one in
// the table, the not-found screen, the printed heading, and the answers that
// end the lookup before anything is opened.  The paged listing it shares
// with the listings by place is tested with them.
#include "lookups/lookup.h"

#include "codepage/cp437.h"
#include "lookups/cityfreq.h"
#include "lookups/listing_support.h"

namespace kv {
namespace {

using test::FreqRow;
using test::ListingTest;

const std::string kPressAnyKey = std::string(31, ' ') + "PRESS ANY KEY" + std::string(32, ' ');

// Three assignments on 155.7450 (the middle one marked as deleted) between
// their neighbours in frequency.
std::vector<FreqRow> who_table() {
  return {{155.7400, "BELOW", "IB", "KBLW", "ERIE", "ERIE"},
          {155.7450, "ERIE POLICE", "PW", "KQA123", "ERIE", "ERIE COUNTY"},
          {155.7500, "ABOVE", "IB", "KABV", "ERIE", "ERIE"},
          {155.7450, "CORRY FIRE", "PF", "KQB456", "CORRY", "ERIE COUNTY", true},
          {155.7450, "MEADVILLE EMS", "PM", "WXY789", "MEADVILLE", "CRAWFORD"}};
}

TEST_F(ListingTest, LookupFormAndAFrequencyTypedShortFoundWithItsFourDecimals) {
  std::vector<FreqRow> rows = who_table();
  make_table(rows);
  at([&] {
    EXPECT_EQ(row_text(0, 0, 1), "╔"_cp);
    EXPECT_EQ(row_text(10, 2, 11), "FREQUENCY? ");
    EXPECT_EQ(row_text(10, 13, 12), "      0.0000");
    EXPECT_EQ(row_text(12, 2, 11), "    PRINT? ");
    EXPECT_EQ(row_text(12, 13, 1), "N");
    EXPECT_EQ(row_text(2, 1, 78), std::string(78, ' '));  // no title
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_FALSE(USED(rt()));  // nothing is opened before the answer
  });
  answer("155.745");
  at([&] {
    EXPECT_EQ(rtrim(row_text(1)), who_line(rows[1]));
    EXPECT_EQ(rtrim(row_text(2)), who_line(rows[3]));
    EXPECT_EQ(rtrim(row_text(3)), who_line(rows[4]));
    EXPECT_EQ(rtrim(row_text(4)), "");
    EXPECT_EQ(row_text(24, 2, 76), kPressAnyKey);
  });
  keys({' '});
  run(LOOKUP);
  EXPECT_EQ(who_line(rows[1]), "ERIE POLICE" + std::string(17, ' ') +
                                   "  PW        KQA123    ERIE          ERIE COUNTY");
}

TEST_F(ListingTest, LookupOfADigitTypedPastTheLastDecimalSeeksTheFrequencyShown) {
  std::vector<FreqRow> rows = who_table();
  rows.push_back({155.7451, "ONE UP", "IB", "KUP", "ERIE", "ERIE"});
  make_table(rows);
  type("155.74501");
  at([&] { EXPECT_EQ(row_text(10, 13, 12), "    155.7450"); });
  keys({kEnter, kEnter});
  at([&] {
    EXPECT_EQ(rtrim(row_text(1)), who_line(rows[1]));
    EXPECT_EQ(rtrim(row_text(2)), who_line(rows[3]));
    EXPECT_EQ(rtrim(row_text(3)), who_line(rows[4]));
    EXPECT_EQ(rtrim(row_text(4)), "");
  });
  keys({' '});
  run(LOOKUP);
}

TEST_F(ListingTest, LookupPrintedByteForByte) {
  std::vector<FreqRow> rows = who_table();
  make_table(rows);
  answer("155.745", "y");
  run(LOOKUP);
  EXPECT_EQ(test::read_file(printer_file()), "\r\n" + std::string(29, ' ') + "WHO'S ON 155.7450" +
                                                 std::string(30, ' ') + "\r\n\r\n" +
                                                 who_line(rows[1]) + "\r\n" + who_line(rows[3]) +
                                                 "\r\n" + who_line(rows[4]) + "\f\r");
  // The same lines on the screen, which was cleared first.
  EXPECT_EQ(row_text(1, 0, 76), PADC("WHO'S ON 155.7450", 76));
  EXPECT_EQ(rtrim(row_text(2)), "");
  EXPECT_EQ(rtrim(row_text(5)), who_line(rows[4]));
}

TEST_F(ListingTest, LookupOfAFrequencyNotPresentClosesTheTableBeforeTheWait) {
  make_table(who_table());
  answer("155.8");
  at([&] {
    EXPECT_EQ(row_text(10, 2, 76), PADC("NO MATCHING FREQUENCY", 76));
    EXPECT_EQ(row_text(10, 29, 21), "NO MATCHING FREQUENCY");
    EXPECT_EQ(row_text(23, 2, 76), kPressAnyKey);
    EXPECT_EQ(SETCURSOR(rt()), 0);
    EXPECT_FALSE(USED(rt()));
    EXPECT_TRUE(rt().areas.empty());
  });
  keys({' '});
  run(LOOKUP);
}

// Answers that end the procedure at once: no notice, no listing, no wait.
struct EarlyCase {
  void (*procedure)(Runtime&);
  const char* typed;
  std::vector<int> then;
  bool with_table;
};

class EarlyReturnTest : public ListingTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyReturnTest, ReturnsWithNothingMoreShown) {
  const EarlyCase& c = GetParam();
  if (c.with_table) make_table(who_table());
  type(c.typed);
  for (int k : c.then) keys({k});
  run(c.procedure);
  EXPECT_EQ(test::read_file(printer_file()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EarlyReturnTest,
    ::testing::Values(EarlyCase{CITYFREQ, "erie", {kEsc}, true},  // Esc with a place typed
                      EarlyCase{COUNFREQ, "", {kEnter, 'Y', kEnter}, true},  // empty county
                      EarlyCase{LOOKUP, "155.745", {kEsc}, true},            // Esc with a frequency
                      EarlyCase{LOOKUP, "", {kEnter, 'Y', kEnter}, true},    // zero, print answered
                      EarlyCase{LOOKUP, "0", {kEnter, kEnter}, false},       // zero: no file check
                      EarlyCase{LOOKUP, "", {kEnter, kEsc}, false}));  // Esc on the second field

}  // namespace
}  // namespace kv
