// The browse object over a data source made of plain vectors, so that the
// grid's layout, movement, redisplay steps and hit flags can be checked
// without a table: the source counts its skips and its reads and the tests
// check where it stands after every step.
#include "services/tbrowse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codepage/cp437.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"
#include "value/text.h"

namespace kv {
namespace {

// Rows of values with a position; skip moves one row at a time and counts.
struct Source {
  std::vector<std::vector<Value>> rows;
  long long pos = 0;  // 0-based; rows.size() is never reached
  int reads = 0;      // column values read

  Value skip_block() {
    return Value::block([this](const Args& a) {
      long long n = a[0].integer(), moved = 0;
      auto last = static_cast<long long>(rows.size()) - 1;
      while (moved < n && pos < last) ++pos, ++moved;
      while (moved > n && pos > 0) --pos, --moved;
      return Value(moved);
    });
  }
  Value column(size_t j) {
    return Value::block([this, j](const Args& a) {
      if (rows.empty()) return Value(std::string(4, ' '));
      if (!a.empty()) rows[static_cast<size_t>(pos)][j] = a[0];
      ++reads;
      return rows[static_cast<size_t>(pos)][j];
    });
  }
};

class TBrowseTest : public test::RuntimeTest {
 protected:
  // Rows of ("NAMEnn", number nn, ...) as many as asked.
  void fill(int n) {
    for (int i = 1; i <= n; ++i)
      src.rows.push_back(
          {Value("NAME" + PADL(Value(std::to_string(i)), 2, '0')), Value::number(i, 5, 1)});
  }
  std::shared_ptr<TBrowse> make(int top, int left, int bottom, int right,
                                std::vector<std::string> heads) {
    auto b = std::make_shared<TBrowse>(rt(), top, left, bottom, right);
    b->HEADSEP(" ═"_cp);
    b->SKIPBLOCK(src.skip_block());
    b->GOTOPBLOCK(Value::block([this](const Args&) {
      src.pos = 0;
      return Value();
    }));
    b->GOBOTTOMBLOCK(Value::block([this](const Args&) {
      src.pos = static_cast<long long>(src.rows.size()) - 1;
      return Value();
    }));
    for (size_t j = 0; j < heads.size(); ++j) b->ADDCOLUMN(TBCOLUMNNEW(heads[j], src.column(j)));
    return b;
  }
  // Grid row k (1-based) when the browse starts at screen row 0: heading,
  // separator, then data.
  std::string data_row(int k, int left = 0, int len = 20) { return row_text(1 + k, left, len); }

  Source src;
};

TEST_F(TBrowseTest, LaysOutColumnsByTypeWithHeadingsSeparatorAndHighlight) {
  SET(rt(), kSetDateFormat, Value("mm/dd/yyyy"));
  src.rows.push_back({Value("AB  "), Value::number(7.5, 6, 2), Value(make_date(2024, 3, 9)),
                      Value(true), Value("long memo text")});
  src.rows.push_back(
      {Value("CD  "), Value::number(-1, 6, 2), Value(Date{}), Value(false), Value("x")});
  auto b = make(0, 0, 6, 59, {"C", "NUMBER", "WHEN", "LOGICAL", "NOTES"});
  b->GETCOLUMN(5).as<TBColumn>()->memo(true);
  b->FORCESTABLE();

  // C: width 4 (the value); NUMBER: 6, right-aligned values; WHEN: 10 for
  // the date format; LOGICAL: 7 for the heading; NOTES: 6 for "<Memo>".
  EXPECT_EQ(row_text(0, 0, 60), "C    NUMBER WHEN       LOGICAL NOTES " + std::string(23, ' '));
  EXPECT_EQ(row_text(1, 0, 60),
            "════ ══════ ══════════ ═══════ ══════"_cp + std::string(23, '\xCD'));
  EXPECT_EQ(row_text(2, 0, 37), "AB     7.50 03/09/2024 T       <Memo>");
  EXPECT_EQ(row_text(3, 0, 37), "CD    -1.00   /  /     F       <Memo>");
  EXPECT_EQ(row_text(4, 0, 60), std::string(60, ' '));

  uint8_t normal = rt().colors.attr[kStandard], high = rt().colors.attr[kEnhanced];
  EXPECT_EQ(attr(2, 0), high);
  EXPECT_EQ(attr(2, 3), high);
  EXPECT_EQ(attr(2, 4), normal);  // the column separator
  EXPECT_EQ(attr(2, 5), normal);
  EXPECT_EQ(attr(3, 0), normal);
  EXPECT_EQ(ROW(rt()), 2);
  EXPECT_EQ(COL(rt()), 0);

  b->RIGHT();
  b->FORCESTABLE();
  EXPECT_EQ(attr(2, 0), normal);
  EXPECT_EQ(attr(2, 5), high);
  EXPECT_EQ(attr(2, 10), high);
  EXPECT_EQ(COL(rt()), 5);
  EXPECT_EQ(b->COLPOS(), 2);
}

TEST_F(TBrowseTest, ColourSpecIsTheSettingWhenMadeAndColorRectPaintsUntilRefresh) {
  SETCOLOR(rt(), "W+/B,GR+/R,,,W/N");
  std::string when_made = SETCOLOR(rt());
  fill(3);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});
  SETCOLOR(rt(), "W/N,N/W");
  EXPECT_EQ(b->COLORSPEC(), when_made);
  b->FORCESTABLE();
  uint8_t one = 0x1F, two = 0x4E;
  EXPECT_EQ(attr(2, 0), two);
  EXPECT_EQ(attr(3, 0), one);

  b->DOWN();
  b->FORCESTABLE();
  b->COLORRECT({b->ROWPOS(), 1, b->ROWPOS(), b->COLCOUNT()}, {2, 2});
  b->FORCESTABLE();
  EXPECT_EQ(attr(3, 0), two);
  EXPECT_EQ(attr(3, 7), two);  // the second column too
  EXPECT_EQ(attr(3, 6), one);  // separators keep pair 1

  b->RIGHT();  // the paint stays while the highlight moves in the row
  b->FORCESTABLE();
  EXPECT_EQ(attr(3, 0), two);

  b->REFRESHCUR();
  b->COLORRECT({b->ROWPOS(), 1, b->ROWPOS(), b->COLCOUNT()}, {2, 2});  // after the refresh: kept
  b->FORCESTABLE();
  EXPECT_EQ(attr(3, 0), two);

  b->REFRESHCUR();
  b->FORCESTABLE();
  EXPECT_EQ(attr(3, 0), one);
  EXPECT_EQ(attr(3, 7), two);  // the current cell
}

TEST_F(TBrowseTest, StabilizeReadsTheCurrentRowThenEachSideAndKeepsTheSourceOnTheCurrentRow) {
  fill(30);
  src.pos = 14;                                  // the browse starts on row 15 of the data
  auto b = make(0, 0, 11, 19, {"NAME", "NUM"});  // ten data rows
  b->FORCESTABLE();
  EXPECT_EQ(data_row(1, 0, 12), "NAME15  15.0");  // the window filled below from there
  EXPECT_EQ(data_row(10, 0, 12), "NAME24  24.0");
  for (int i = 0; i < 4; ++i) b->DOWN();
  b->FORCESTABLE();
  ASSERT_EQ(b->ROWPOS(), 5);
  ASSERT_EQ(src.pos, 18);

  for (auto& r : src.rows) r[0] = Value("NEW" + r[0].str().substr(4));
  b->REFRESHALL();
  std::vector<std::string> shown;  // after each step, which rows show the new names
  for (bool done = false; !done;) {
    done = b->STABILIZE();
    EXPECT_EQ(src.pos, 18) << "after step " << shown.size() + 1;
    std::string rows;
    for (int k = 1; k <= 10; ++k) rows += data_row(k, 0, 3) == "NEW" ? 'x' : '.';
    shown.push_back(rows);
    ASSERT_LT(shown.size(), 10u) << testing::PrintToString(shown);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"....x.....", "....xxxxxx", "xxxxxxxxxx"}));
  EXPECT_EQ(b->ROWPOS(), 5);
  EXPECT_EQ(data_row(5, 0, 5), "NEW19");

  // A key between steps finds the source on the current record: move twice
  // while the display is incomplete.
  b->PAGEDOWN();
  EXPECT_FALSE(b->STABILIZE());
  EXPECT_EQ(src.pos, 28);
  b->DOWN();
  EXPECT_EQ(src.pos, 29);
  b->FORCESTABLE();
  EXPECT_EQ(data_row(b->ROWPOS(), 0, 5), "NEW30");
  EXPECT_EQ(src.pos, 29);
}

TEST_F(TBrowseTest, MovingInsideTheWindowAndScrollingReadOnlyTheRowsThatChanged) {
  fill(30);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});  // five data rows
  b->FORCESTABLE();
  int before = src.reads;
  b->DOWN();
  EXPECT_TRUE(b->STABILIZE());  // one step: read the new current row, redraw the old one
  EXPECT_EQ(src.reads - before, 2);
  for (int i = 0; i < 3; ++i) b->DOWN();
  b->FORCESTABLE();
  EXPECT_EQ(b->ROWPOS(), 5);

  before = src.reads;
  b->DOWN();  // scrolls: one row comes in
  b->FORCESTABLE();
  EXPECT_EQ(src.reads - before, 2);
  EXPECT_EQ(b->ROWPOS(), 5);
  EXPECT_EQ(data_row(1, 0, 6), "NAME02");
  EXPECT_EQ(data_row(5, 0, 6), "NAME06");

  b->GOTOP();
  b->UP();
  EXPECT_TRUE(b->HITTOP());
  b->FORCESTABLE();
  EXPECT_EQ(data_row(1, 0, 6), "NAME01");
  b->DOWN();
  b->UP();
  b->UP();
  EXPECT_TRUE(b->HITTOP());
  b->FORCESTABLE();
  EXPECT_EQ(b->ROWPOS(), 1);
}

TEST_F(TBrowseTest, HitFlagsTellAMoveThatFellShortAndEveryMovementClearsThem) {
  fill(8);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});  // five data rows
  b->FORCESTABLE();

  b->UP();
  EXPECT_TRUE(b->HITTOP());
  EXPECT_FALSE(b->HITBOTTOM());
  b->RIGHT();
  EXPECT_FALSE(b->HITTOP());

  b->PAGEDOWN();  // five rows asked, five moved
  EXPECT_FALSE(b->HITBOTTOM());
  EXPECT_EQ(src.pos, 5);
  b->PAGEDOWN();  // two of five
  EXPECT_TRUE(b->HITBOTTOM());
  EXPECT_EQ(src.pos, 7);
  b->FORCESTABLE();
  // The last page fills the window with the last record on the bottom row.
  EXPECT_EQ(b->ROWPOS(), 5);
  EXPECT_EQ(data_row(1, 0, 6), "NAME04");
  EXPECT_EQ(data_row(5, 0, 6), "NAME08");

  b->DOWN();
  EXPECT_TRUE(b->HITBOTTOM());
  b->LEFT();
  EXPECT_FALSE(b->HITBOTTOM());
  b->HITBOTTOM(true);
  EXPECT_TRUE(b->HITBOTTOM());
  b->REFRESHALL();
  EXPECT_FALSE(b->HITBOTTOM());

  b->PAGEUP();  // five of five
  EXPECT_FALSE(b->HITTOP());
  b->PAGEUP();  // two of five
  EXPECT_TRUE(b->HITTOP());
  EXPECT_EQ(src.pos, 0);
  b->FORCESTABLE();
  EXPECT_EQ(b->ROWPOS(), 1);

  b->GOBOTTOM();
  b->FORCESTABLE();
  EXPECT_FALSE(b->HITBOTTOM());
  EXPECT_EQ(b->ROWPOS(), 5);
  EXPECT_EQ(data_row(5, 0, 6), "NAME08");
}

TEST_F(TBrowseTest, ShortDataLeavesRowsBlankAndAnEmptySourceShowsOneRow) {
  fill(2);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});
  b->FORCESTABLE();
  EXPECT_EQ(data_row(2, 0, 6), "NAME02");
  EXPECT_EQ(data_row(3, 0, 20), std::string(20, ' '));
  b->DOWN();
  b->DOWN();
  EXPECT_TRUE(b->HITBOTTOM());
  EXPECT_EQ(b->ROWPOS(), 2);

  Source empty;
  auto e = std::make_shared<TBrowse>(rt(), 10, 0, 16, 19);
  e->SKIPBLOCK(empty.skip_block());
  e->ADDCOLUMN(TBCOLUMNNEW("NAME", empty.column(0)));
  e->FORCESTABLE();
  EXPECT_EQ(row_text(11, 0, 4), "    ");  // the current row is there, blank
  EXPECT_EQ(attr(11, 0), rt().colors.attr[kEnhanced]);
  e->DOWN();
  EXPECT_TRUE(e->HITBOTTOM());
  e->UP();
  EXPECT_TRUE(e->HITTOP());
}

// Columns of 8, 12, 8, 12 and 8 in a grid 25 wide: two fit at a time.
TEST_F(TBrowseTest, ColumnsThatDoNotFitScrollWithTheCursorAndThePanKeys) {
  src.rows.push_back({Value(PAD(Value("A1"), 8)), Value(PAD(Value("B1"), 12)),
                      Value(PAD(Value("C1"), 8)), Value(PAD(Value("D1"), 12)),
                      Value(PAD(Value("E1"), 8))});
  auto b = make(0, 0, 5, 24, {"A", "B", "C", "D", "E"});
  b->FORCESTABLE();
  auto shown = [&] {
    return std::to_string(b->LEFTVISIBLE()) + "-" + std::to_string(b->RIGHTVISIBLE()) + " at " +
           std::to_string(b->COLPOS());
  };
  EXPECT_EQ(shown(), "1-2 at 1");
  EXPECT_EQ(row_text(2, 0, 25), PAD(Value("A1"), 9) + PAD(Value("B1"), 16));

  b->END();
  EXPECT_EQ(shown(), "1-2 at 2");
  b->RIGHT();  // C comes in at the right edge
  b->FORCESTABLE();
  EXPECT_EQ(shown(), "2-3 at 3");
  EXPECT_EQ(row_text(0, 0, 25), PAD(Value("B"), 13) + PAD(Value("C"), 12));
  EXPECT_EQ(COL(rt()), 13);

  b->PANLEFT();  // A comes back, C drops out and the cursor goes with the view
  EXPECT_EQ(shown(), "1-2 at 2");
  b->PANLEFT();
  EXPECT_EQ(shown(), "1-2 at 2");
  b->PANRIGHT();  // the cursor stays on B while it is shown
  EXPECT_EQ(shown(), "2-3 at 2");
  b->PANRIGHT();
  EXPECT_EQ(shown(), "3-4 at 3");
  b->PANRIGHT();
  b->FORCESTABLE();
  EXPECT_EQ(shown(), "4-5 at 4");
  EXPECT_EQ(row_text(2, 0, 25), PAD(Value("D1"), 13) + PAD(Value("E1"), 12));
  EXPECT_EQ(row_text(1, 0, 25), "════════════ ════════════"_cp);
  b->PANRIGHT();
  EXPECT_EQ(shown(), "4-5 at 4");
  b->PANLEFT();
  EXPECT_EQ(shown(), "3-4 at 4");

  b->PANHOME();
  EXPECT_EQ(shown(), "1-2 at 1");
  b->PANEND();
  b->FORCESTABLE();
  EXPECT_EQ(shown(), "4-5 at 5");
  EXPECT_EQ(COL(rt()), 13);
  b->HOME();
  EXPECT_EQ(shown(), "4-5 at 4");
  b->LEFT();
  EXPECT_EQ(shown(), "3-4 at 3");

  int reads = src.reads;
  b->PANHOME();
  b->FORCESTABLE();
  EXPECT_EQ(src.reads, reads);  // panning redraws what was read
  EXPECT_EQ(row_text(2, 0, 25), PAD(Value("A1"), 9) + PAD(Value("B1"), 16));
}

TEST_F(TBrowseTest, TheColumnSeparatorAndTheHeadingSeparatorShapeTheGrid) {
  fill(9);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});
  EXPECT_EQ(b->ROWCOUNT(), 5);  // heading, separator, five rows
  b->COLSEP(" │ "_cp);
  b->HEADSEP("═╪═"_cp);
  b->FORCESTABLE();
  EXPECT_EQ(row_text(0, 0, 20), "NAME   │   NUM      "_cp);
  EXPECT_EQ(row_text(1, 0, 20), "═══════╪════════════"_cp);
  EXPECT_EQ(row_text(2, 0, 14), "NAME01 │   1.0"_cp);
  EXPECT_EQ(COL(rt()), 0);
  b->RIGHT();
  b->FORCESTABLE();
  EXPECT_EQ(COL(rt()), 9);

  b->HEADSEP("");  // no separator row: one more data row
  b->FORCESTABLE();
  EXPECT_EQ(b->ROWCOUNT(), 6);
  EXPECT_EQ(row_text(1, 0, 6), "NAME01");
  EXPECT_EQ(row_text(6, 0, 6), "NAME06");
}

TEST_F(TBrowseTest, AColumnBlockReadsAndStoresAndRefreshCurShowsTheNewValue) {
  fill(3);
  auto b = make(0, 0, 6, 19, {"NAME", "NUM"});
  b->FORCESTABLE();
  auto col = b->GETCOLUMN(1).as<TBColumn>();
  ASSERT_TRUE(col);
  EXPECT_EQ(col->BLOCK().call().str(), "NAME01");
  col->BLOCK().call({Value("CHANGE")});
  EXPECT_EQ(src.rows[0][0].str(), "CHANGE");
  EXPECT_EQ(data_row(1, 0, 6), "NAME01");
  b->REFRESHCUR();
  b->FORCESTABLE();
  EXPECT_EQ(data_row(1, 0, 6), "CHANGE");
  EXPECT_FALSE(b->GETCOLUMN(3).is_object());
}

}  // namespace
}  // namespace kv
