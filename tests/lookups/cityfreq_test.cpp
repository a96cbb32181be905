// The listings by city and by county, and the paged listing they share with
// LOOKUP: the form, the seek and the comparison, screen pages and printed
// pages, the missing-file and not-found screens, and printer failures.
#include "lookups/cityfreq.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "codepage/cp437.h"
#include "lookups/listing_support.h"
#include "lookups/lookup.h"

namespace kv {
namespace {

using test::FreqRow;
using test::ListingTest;
using test::Widths;

// Drives CITYFREQ, COUNFREQ and LOOKUP with scripted keys against small tables and checks what
// reaches the screen and the printer file. A test first writes its table, then queues keys and
// checkpoints with type, keys, answer and at; nothing is played until run calls the procedure, so
// a lambda given to at sees the screen as it stands at that point of the script. Besides the
// test's own checks, run fails on a wait for an unscripted key, an unreached checkpoint, an open
// table or printer echo left on. Expected lines come from place_line and who_line, which use the
// widths last handed to make_table.
const std::string kPressAnyKey = std::string(31, ' ') + "PRESS ANY KEY" + std::string(32, ' ');

// ERIE's records between ALTOONA's and ERIEVILLE's, so that the listing must
// start at the seek and stop where the city changes.
std::vector<FreqRow> erie_table(int n) {
  // ALTOONA sorts before ERIE and ERIEVILLE after it. ERIEVILLE also begins with the letters ERIE,
  // so a comparison by prefix alone would run on into it.
  std::vector<FreqRow> rows{{50.0, "BEFORE", "IB", "KB", "ALTOONA", "BLAIR"}};
  for (const FreqRow& r : ListingTest::place_rows(n, "ERIE", "ERIE COUNTY")) rows.push_back(r);
  rows.push_back({40.0, "AFTER", "IB", "KA", "ERIEVILLE", "ERIE COUNTY X"});
  return rows;
}

// ---------------------------------------------------------------- the forms

struct FormCase {
  // One row for each of the twin procedures. The columns are absolute screen columns, and width is
  // that of the place field: 12 for a city, 20 for a county.
  void (*procedure)(Runtime&);
  const char* title;
  int title_col;
  const char* place_prompt;
  const char* print_prompt;
  int prompt_col, field_col, width;
};

class FormTest : public ListingTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormTest, PaintsTheFormWithTheTableOpenAndEscReturnsAtOnce) {
  const FormCase& c = GetParam();
  make_table(erie_table(3));
  at([&] {
    EXPECT_EQ(row_text(0, 0, 2), "╔═"_cp);
    EXPECT_EQ(row_text(24, 78, 2), "═╝"_cp);
    EXPECT_EQ(row_text(2, c.title_col, static_cast<int>(std::string(c.title).size())), c.title);
    // The extra one is the blank between prompt and field. For the city, 6 letters and the blank
    // from column 30 put the field at 37; for the county, 7 and the blank from 25 put it at 33.
    int prompt_len = static_cast<int>(std::string(c.place_prompt).size()) + 1;
    EXPECT_EQ(row_text(8, c.prompt_col, prompt_len), std::string(c.place_prompt) + " ");
    EXPECT_EQ(row_text(8, c.field_col, c.width), std::string(static_cast<size_t>(c.width), ' '));
    EXPECT_EQ(row_text(10, c.prompt_col, prompt_len), std::string(c.print_prompt) + " ");
    EXPECT_EQ(row_text(10, c.field_col, 1), "N");
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_TRUE(USED(rt()));  // opened before the question
  });
  keys({kEsc});
  run(c.procedure);
}

INSTANTIATE_TEST_SUITE_P(Twins, FormTest,
                         ::testing::Values(FormCase{CITYFREQ, "ALL FREQUENCY DATA FOR ONE CITY", 24,
                                                    " CITY?", "PRINT?", 30, 37, 12},
                                           FormCase{COUNFREQ, "ALL FREQUENCY DATA FOR ONE COUNTY",
                                                    23, "COUNTY?", " PRINT?", 25, 33, 20}));

// Even with an empty place the form still asks the print question, so answer sends Enter twice.
// The prompt still standing on row 8 shows that the screen was not cleared for a listing.
TEST_F(ListingTest, EmptyPlaceReturnsWithoutListing) {
  make_table(erie_table(3));
  answer("");
  run(CITYFREQ);
  EXPECT_EQ(row_text(8, 30, 6), " CITY?");  // nothing drawn after the form
}

// The start-up settings have CONFIRM on, so a letter that fills the one-column field does not
// leave it; each try needs its own Enter. A refused answer keeps the cursor in the field, and the
// next letter typed replaces it.
TEST_F(ListingTest, PrintAnswerMustBeYOrN) {
  make_table(erie_table(2));
  type("erie");
  keys({kEnter});
  type("x");
  keys({kEnter});
  at([&] { EXPECT_EQ(row_text(10, 30, 8), "PRINT? X"); });  // still on the form
  type(" ");
  keys({kEnter});
  at([&] { EXPECT_EQ(row_text(10, 30, 8), "PRINT?  "); });  // a blank is refused too
  type("y");
  keys({kEnter});
  run(CITYFREQ);
  EXPECT_NE(test::read_file(printer_file()).find("FREQUENCY LIST FOR ERIE, PA."),
            std::string::npos);
}

// --------------------------------------------------------- missing files

struct MissingCase {
  // The procedure, the one file taken away, the notice expected and its first column. Losing
  // either the table or the index must give the same notice.
  void (*procedure)(Runtime&);
  const char* removed;
  const char* message;
  int message_col;
};

class MissingFileTest : public ListingTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFileTest, ShowsTheNoticeAndOpensNothing) {
  const MissingCase& c = GetParam();
  make_table(erie_table(3));
  // The table and all three indexes are built first, so that exactly one file is missing when the
  // procedure looks.
  std::remove(c.removed);
  // LOOKUP needs its frequency and print answers before it looks for the files, whereas the
  // listings by place look before they paint a form. The script has to differ to match.
  bool lookup = c.procedure == LOOKUP;
  if (lookup) {  // the question comes first
    at([&] { EXPECT_EQ(row_text(10, 2, 10), "FREQUENCY?"); });
    type("100");
    keys({kEnter, kEnter});
  }
  at([&] {
    EXPECT_EQ(row_text(10, 2, 76), PADC(c.message, 76));
    // Checks the centring by column as well as through PADC. The CITY.NTX notice has 39 letters,
    // so 37 blanks are left over, 18 of them in front; from column 2 that gives column 20. The
    // COUNTY.NTX notice has 41 and starts at 19.
    EXPECT_EQ(row_text(10, c.message_col, 12), std::string(c.message).substr(0, 12));
    // The constant is 31 blanks, 13 letters and 32 blanks, 76 columns in all, which fills the row
    // from column 2 to 77 inside the frame.
    EXPECT_EQ(row_text(23, 2, 76), kPressAnyKey);
    EXPECT_EQ(row_text(0, 0, 1), "╔"_cp);
    EXPECT_EQ(SETCURSOR(rt()), 0);
    EXPECT_FALSE(USED(rt()));
  });
  keys({'x'});
  run(c.procedure);
}

INSTANTIATE_TEST_SUITE_P(
    EachProcedure, MissingFileTest,
    ::testing::Values(
        MissingCase{CITYFREQ, "frequenc.dbf", "FREQUENC.DBF AND/OR CITY.NTX IS MISSING", 20},
        MissingCase{CITYFREQ, "city.ntx", "FREQUENC.DBF AND/OR CITY.NTX IS MISSING", 20},
        MissingCase{COUNFREQ, "frequenc.dbf", "FREQUENC.DBF AND/OR COUNTY.NTX IS MISSING", 19},
        MissingCase{COUNFREQ, "county.ntx", "FREQUENC.DBF AND/OR COUNTY.NTX IS MISSING", 19},
        MissingCase{LOOKUP, "frequenc.dbf", "FREQUENC.DBF AND/OR FREQ.NTX IS MISSING", 20},
        MissingCase{LOOKUP, "freq.ntx", "FREQUENC.DBF AND/OR FREQ.NTX IS MISSING", 20}));

// ------------------------------------------------------ seek and compare

TEST_F(ListingTest, LowerCaseArrivesAsCapitalsAndIsSoughtAtFullWidth) {
  // Only ERIEVILLE: a seek of "ERIE" over its own four letters would land
  // on it; at the full width of the field there is no such city.
  make_table({{40.0, "AFTER", "IB", "KA", "ERIEVILLE", "ERIE COUNTY"}});
  type("erie");
  at([&] { EXPECT_EQ(row_text(8, 37, 12), "ERIE        "); });
  // The first Enter leaves the place field, the second accepts the print answer N that the form
  // starts with.
  keys({kEnter, kEnter});
  at([&] {
    EXPECT_EQ(row_text(10, 2, 76), PADC("NO DATA FOUND FOR ERIE", 76));
    EXPECT_EQ(row_text(23, 2, 76), kPressAnyKey);
    EXPECT_EQ(row_text(24, 0, 1), "╚"_cp);
    EXPECT_EQ(SETCURSOR(rt()), 0);
  });
  keys({' '});
  run(CITYFREQ);
}

// PHILADELPHIA fills the 12 columns exactly, so the q has no room. Were it to spill over or
// replace the last letter, the seek would miss both records. The PITTSBURGH record between the two
// shows that the listing follows the index and not the record order.
TEST_F(ListingTest, ALetterTypedPastTheFullCityIsIgnored) {
  std::vector<FreqRow> rows{{155.0, "ONE", "IB", "K1", "PHILADELPHIA", "PHILADELPHIA"},
                            {156.0, "TWO", "PW", "K2", "PITTSBURGH", "ALLEGHENY"},
                            {157.0, "THREE", "PW", "K3", "PHILADELPHIA", "PHILADELPHIA"}};
  make_table(rows);
  type("philadelphiaq");
  at([&] {
    EXPECT_EQ(row_text(8, 37, 12), "PHILADELPHIA");
    EXPECT_EQ(row_text(8, 49, 1), " ");
  });
  keys({kEnter, kEnter});
  at([&] {
    EXPECT_EQ(rtrim(row_text(1)), place_line(rows[0], true));
    EXPECT_EQ(rtrim(row_text(2)), place_line(rows[2], true));
    EXPECT_EQ(rtrim(row_text(3)), "");
  });
  keys({' '});
  run(CITYFREQ);
  EXPECT_EQ(term().beeps(), 0);  // the bell setting is off, as start-up leaves it
}

// ERIE COUNTY EAST shares its first 11 letters with the place sought and must stay out, which
// needs the blanks up to 20 columns to count. The two records listed lie in different cities, and
// their lines end with the city instead of the county.
TEST_F(ListingTest, CountyIsSoughtAtTwentyAndListsItsCities) {
  std::vector<FreqRow> rows{{155.0, "ONE", "IB", "K1", "ERIE", "ERIE COUNTY"},
                            {156.0, "TWO", "PW", "K2", "CORRY", "ERIE COUNTY"},
                            {157.0, "THREE", "PW", "K3", "ERIE", "ERIE COUNTY EAST"}};
  make_table(rows);
  type("erie county");
  keys({kEnter, kEnter});
  at([&] {
    EXPECT_EQ(rtrim(row_text(1)), place_line(rows[0], false));
    EXPECT_EQ(rtrim(row_text(2)), place_line(rows[1], false));
    EXPECT_EQ(rtrim(row_text(3)), "");
    EXPECT_EQ(row_text(24, 2, 76), kPressAnyKey);
  });
  keys({' '});
  run(COUNFREQ);
}

// The index key is wider than the input: the seek of the 12 typed letters
// lands on NORTH EAST TOWNSHIP, which the exact comparison then rejects.
struct PrefixCase {
  // The EXACT setting for the run and the number of lines it should give. With EXACT off, a
  // comparison stops at the end of the shorter right-hand text, so NORTH EAST TOWNSHIP equals
  // NORTH EAST T.
  bool exact;
  int listed;
};

class PrefixTest : public ListingTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, SeekFindsALongerNameThatTheComparisonDecides) {
  // Overrides the EXACT ON that the fixture's constructor has set, so it must come before run.
  SET(rt(), kSetExact, GetParam().exact);
  Widths w;
  w.city = 20;
  std::vector<FreqRow> rows{{151.0, "ONE", "IB", "K1", "NORTH EAST TOWNSHIP", "ERIE"},
                            {152.0, "TWO", "IB", "K2", "NORTH EAST TOWNSHIP", "ERIE"},
                            {153.0, "THREE", "IB", "K3", "OIL CITY", "VENANGO"}};
  make_table(rows, w);
  // These are exactly 12 characters, so the input field adds no blanks and the seek key is a true
  // prefix of the 20-column city.
  answer("north east t");
  if (GetParam().listed > 0) {
    at([&] {
      EXPECT_EQ(rtrim(row_text(1)), place_line(rows[0], true));
      EXPECT_EQ(rtrim(row_text(2)), place_line(rows[1], true));
      EXPECT_EQ(rtrim(row_text(3)), "");
    });
    keys({' '});
  }
  run(CITYFREQ);
  // The seek did find a record, so the not-found branch is not taken, yet the first comparison
  // ends the loop. The script holds no key here, so a pause would fail in run.
  if (GetParam().listed == 0) {  // no not-found screen, no line, no pause
    for (int r = 0; r < 25; ++r) EXPECT_EQ(rtrim(row_text(r)), "") << r;
  }
}

INSTANTIATE_TEST_SUITE_P(ExactOnAndOff, PrefixTest,
                         ::testing::Values(PrefixCase{true, 0}, PrefixCase{false, 2}));

// With DELETED off, as at start-up, the deletion mark hides nothing. The marked record sits in the
// middle, so skipping it would shift the third line up.
TEST_F(ListingTest, DeletedRecordsAreListedLikeTheOthers) {
  std::vector<FreqRow> rows = place_rows(3, "ERIE", "ERIE COUNTY");
  rows[1].deleted = true;
  make_table(rows);
  answer("ERIE");
  at([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(rtrim(row_text(1 + i)), place_line(rows[static_cast<size_t>(i)], true));
  });
  keys({' '});
  run(CITYFREQ);
}

// ----------------------------------------------------------- screen pages

struct PagingCase {
  bool lookup;
  int records;
};

class PagingTest : public ListingTest, public ::testing::WithParamInterface<PagingCase> {};

// Covers both kinds of listing, since they share the paging. Each checkpoint stores its page while
// the procedure waits, and the pages are compared after the run.
TEST_P(PagingTest, TwentyThreeRecordsToAPageAndNoPauseAfterTheLast) {
  const PagingCase& c = GetParam();
  std::vector<FreqRow> listed = place_rows(c.records, "ERIE", "ERIE COUNTY");
  std::vector<FreqRow> table = erie_table(0);
  for (FreqRow& r : listed) {
    // Gives the records one common frequency for LOOKUP to find; the neighbours from erie_table
    // stay at 50 and 40.
    if (c.lookup) r.frequency = 155.745;
    table.push_back(r);
  }
  make_table(table);
  std::vector<std::vector<std::string>> pages;
  if (c.lookup)
    answer("155.745");
  else
    answer("erie");
  // Rounds up to whole pages: 23 records give 1 pause, 24 give 2, and 46 give 2, not 3. One pause
  // too many would find the script empty, and one too few would leave a checkpoint unreached.
  int pauses = (c.records + 22) / 23;
  for (int p = 0; p < pauses; ++p) {
    at([&] {
      pages.push_back(rows_1_to_24());
      EXPECT_EQ(rtrim(row_text(0)), "");
      EXPECT_EQ(SETCURSOR(rt()), 0);
    });
    keys({' '});
  }
  run(c.lookup ? LOOKUP : CITYFREQ);

  // Stops here if a page is missing, because the loop below indexes pages by number.
  ASSERT_EQ(pages.size(), static_cast<size_t>(pauses));
  for (int p = 0; p < pauses; ++p) {
    // Entry r holds screen row r + 1, as row 0 is left blank. Rows past the last record must be
    // empty, which also shows that nothing of the page before remains.
    for (int r = 0; r < 23; ++r) {
      size_t i = static_cast<size_t>(p * 23 + r);
      std::string want =
          i < listed.size() ? (c.lookup ? who_line(listed[i]) : place_line(listed[i], true)) : "";
      EXPECT_EQ(pages[static_cast<size_t>(p)][static_cast<size_t>(r)], want)
          << "page " << p << " row " << r + 1;
    }
    EXPECT_EQ(pages[static_cast<size_t>(p)][23], rtrim(std::string(2, ' ') + kPressAnyKey));
  }
  // After a full last page the key clears the screen; after a partial one
  // the page stays until the menu repaints.
  EXPECT_EQ(rtrim(row_text(1)).empty(), c.records % 23 == 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, PagingTest,
                         ::testing::Values(PagingCase{false, 23}, PagingCase{false, 46},
                                           PagingCase{false, 24}, PagingCase{false, 1},
                                           PagingCase{true, 23}, PagingCase{true, 24}));

// Of 30 records, 23 are shown and 7 are still to come when Esc is pressed. None of them may
// appear, so the screen must end blank, and no input field may be left behind in GETLIST.
TEST_F(ListingTest, EscAtThePauseEndsTheListingAtOnce) {
  make_table(erie_table(30));
  answer("erie");
  at([&] {
    EXPECT_EQ(rtrim(row_text(23)), place_line(place_rows(23, "ERIE", "ERIE COUNTY")[22], true));
  });
  keys({kEsc});
  run(CITYFREQ);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(rtrim(row_text(r)), "") << r;
  EXPECT_EQ(var_get(rt(), "GETLIST").arr()->size(), 0u);
}

// Pages are counted in records, not in screen rows, so lines wider than the screen push the top of
// their own page out of sight.
TEST_F(ListingTest, LongLinesWrapAndThePauseStillComesAfterTwentyThreeRecords) {
  Widths w;
  w.licensee = 60;
  std::vector<FreqRow> rows = place_rows(24, "ERIE", "ERIE COUNTY");
  make_table(rows, w);
  // 12 for the frequency, 60, 8 and 8 for the text fields, 11 for the trimmed county and four gaps
  // of 2 make 107. Each line thus takes two rows, 80 columns and 27.
  ASSERT_EQ(place_line(rows[0], true).size(), 107u);
  // The first page's 23 lines take 46 rows: the screen has scrolled and
  // shows the last 25 of them, the pause message over the bottom one.
  std::vector<std::string> wrapped;
  for (int i = 0; i < 23; ++i) {
    std::string l = place_line(rows[static_cast<size_t>(i)], true);
    wrapped.push_back(l.substr(0, 80));
    wrapped.push_back(l.substr(80));
  }
  answer("erie");
  at([&] {
    // Of the 46 wrapped rows, numbered from 0, the 25 on the screen are 21 to 45. Row 24 is
    // checked apart, because the message hides all but its edges.
    for (int r = 0; r < 24; ++r)
      EXPECT_EQ(rtrim(row_text(r)), rtrim(wrapped[static_cast<size_t>(21 + r)])) << r;
    EXPECT_EQ(row_text(24, 0, 2), wrapped[45].substr(0, 2));
    EXPECT_EQ(row_text(24, 2, 76), kPressAnyKey);
  });
  keys({' '});
  at([&] {
    std::string l = place_line(rows[23], true);
    EXPECT_EQ(row_text(1), l.substr(0, 80));
    EXPECT_EQ(rtrim(row_text(2)), l.substr(80));
  });
  keys({' '});
  run(CITYFREQ);
}

// ---------------------------------------------------------- printed pages

// The printer output of a listing by city, page by page.
std::string printed(const ListingTest& t, const std::vector<FreqRow>& rows,
                    const std::string& heading, bool who) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A heading opens each page, at records 0, 58 and so on. Every line begins with its line break
    // instead of ending with one, so the break after the heading and the one before the first
    // record leave an empty line between them.
    if (i % 58 == 0) out += "\r\n" + PADC(heading, 76) + "\r\n";
    out += "\r\n";
    out += who ? t.who_line(rows[i]) : t.place_line(rows[i], true);
    // The page ends after its 58th record or after the last one. When both fall together, as with
    // 58 records, there is still a single form feed.
    if (i % 58 == 57 || i + 1 == rows.size()) out += "\f\r";
  }
  return out;
}

// Spells the output out in full, without the helper above, so that an error shared by the helper
// and the listing would show. The heading has 28 letters, which leaves 24 blanks on each side of
// 76.
TEST_F(ListingTest, PrintedListingByteForByte) {
  make_table(erie_table(2));
  answer("erie", "Y");
  run(CITYFREQ);
  const std::string pad16(16, ' ');
  EXPECT_EQ(test::read_file(printer_file()),
            "\r\n" + std::string(24, ' ') + "FREQUENCY LIST FOR ERIE, PA." + std::string(24, ' ') +
                "\r\n"  // the empty line
                "\r\n    100.0000  LICENSEE 001" +
                pad16 +
                "  IB        K1000     ERIE COUNTY"
                "\r\n    100.0125  LICENSEE 002" +
                pad16 +
                "  IB        K1001     ERIE COUNTY"
                "\f\r");
}

class PrintedPagesTest : public ListingTest, public ::testing::WithParamInterface<int> {};

TEST_F(ListingTest, TheHeadingNamesTheStateHandedIn) {
  // The printer settings are changed before the run-time is made anew, in the same order as in the
  // fixture's constructor.
  printer_config.state = "OR";
  fresh_runtime();
  make_table(erie_table(1));
  answer("erie", "Y");
  run(CITYFREQ);
  EXPECT_EQ(test::read_file(printer_file()).substr(0, 2 + 76),
            "\r\n" + PADC("FREQUENCY LIST FOR ERIE, OR.", 76));
}

// Where KORVANTE_STATE is not set, the heading names the state every
// listed record with a STATE names (any case), and PA when they name none
// or two; set, it names its own.  The records around ERIE's name TX and
// count for nothing.  Every page is as a table without STATE prints it,
// whether the second state shows early, on the last record or never.
TEST_F(ListingTest, ThePrintedHeadingNamesTheStateOfTheListedRecords) {
  struct Case {
    int n;
    std::function<std::string(int)> state;  // of the i-th record of ERIE
    const char* given;                      // KORVANTE_STATE ("" for not set)
    const char* heading;
  };
  auto all = [](const char* st) { return [st](int) { return std::string(st); }; };
  const std::vector<Case> cases = {
      {3, all("OH"), "", "OH"},
      {59, all("OH"), "", "OH"},
      {3, [](int i) { return i == 1 ? "TX" : "OH"; }, "", "PA"},
      {59, [](int i) { return i == 1 ? "NY" : "OH"; }, "", "PA"},
      {59, [](int i) { return i == 58 ? "NY" : "OH"; }, "", "PA"},
      {3, [](int i) { return i == 0   ? ""
                             : i == 1 ? "oh"
                                      : "OH"; }, "", "OH"},
      {3, all(""), "", "PA"},
      {3, all("OH"), "OR", "OR"},
  };
  for (const Case& c : cases) {
    for (const char* f : {"frequenc.dbf", "city.ntx", "county.ntx", "freq.ntx"}) std::remove(f);
    std::remove(printer_file().c_str());
    printer_config.state = c.given;
    fresh_runtime();
    std::vector<std::string> states{"TX"};
    for (int i = 0; i < c.n; ++i) states.push_back(c.state(i));
    states.push_back("TX");
    make_table(erie_table(c.n), {}, states);
    answer("erie", "Y");
    run(CITYFREQ);
    std::string heading = std::string("FREQUENCY LIST FOR ERIE, ") + c.heading + ".";
    EXPECT_EQ(test::read_file(printer_file()),
              printed(*this, place_rows(c.n, "ERIE", "ERIE COUNTY"), heading, false))
        << c.n << " records, " << heading;
  }
}

TEST_P(PrintedPagesTest, FiftyEightRecordsToAPageAndNoEmptyPage) {
  int n = GetParam();
  std::vector<FreqRow> listed = place_rows(n, "ERIE", "ERIE COUNTY");
  make_table(erie_table(n));
  answer("erie", "y");
  run(CITYFREQ);  // no pause while printing: the script holds no further key
  std::string out = test::read_file(printer_file());
  EXPECT_EQ(out, printed(*this, listed, "FREQUENCY LIST FOR ERIE, PA.", false));
  // Rounds up as for the screen pages: 58 records give 1 form feed, 59 give 2 and 116 give 2, so a
  // full last page is not followed by an empty one.
  EXPECT_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\f')), (n + 57) / 58);
  // The same lines scrolled by on the screen.
  EXPECT_EQ(rtrim(row_text(24)), place_line(listed.back(), true));
}

INSTANTIATE_TEST_SUITE_P(Counts, PrintedPagesTest, ::testing::Values(58, 59, 116));

TEST_F(ListingTest, PrinterThatCannotBeWrittenOffersDefaultAndTheListingGoesOn) {
  // On Linux this device opens normally but refuses every write for lack of space, so the failure
  // comes from writing and not from opening.
  printer_config.destination = "/dev/full";
  fresh_runtime();
  make_table(erie_table(5));
  answer("erie", "Y");
  at([&] {
    bool alert = false;
    for (int r = 0; r < 25; ++r)
      alert = alert || row_text(r).find("Print error") != std::string::npos;
    EXPECT_TRUE(alert);
  });
  keys({'D'});  // Default: the rest of the print job is dropped, with no further alert
  run(CITYFREQ);
  // The heading is on row 1 and an empty line on row 2, so the fifth record stands on row 7. It
  // gets there only if the listing went on after the alert.
  EXPECT_EQ(rtrim(row_text(7)), place_line(place_rows(5, "ERIE", "ERIE COUNTY")[4], true));
}

TEST_F(ListingTest, RetryPrintsTheWholeListingOnceThePrinterIsThere) {
  // The folder does not exist yet, so the printer file cannot be created at first.
  std::string spool = dir_.file("spool");
  printer_config.destination = spool + "/printer.out";
  fresh_runtime();
  make_table(erie_table(3));
  answer("erie", "Y");
  // Runs while the alert waits for its answer and makes the folder, so that the R that follows can
  // succeed. The full comparison at the end shows that nothing sent before the retry was lost or
  // printed twice.
  at([&] { ASSERT_EQ(::mkdir(spool.c_str(), 0755), 0); });
  keys({'R'});
  run(CITYFREQ);
  EXPECT_EQ(
      test::read_file(spool + "/printer.out"),
      printed(*this, place_rows(3, "ERIE", "ERIE COUNTY"), "FREQUENCY LIST FOR ERIE, PA.", false));
}

}  // namespace
}  // namespace kv
