// The field editor: how each kind of value and each picture in use is
// shown and in which colours, where the cursor stands, and the answers the
// form reader relies on (Changed, BadDate, TypeOut).  Editing by keys is
// tested through the reader in readmodal_test.cpp.
#include "services/get.h"

#include <string>
#include <vector>

#include "services/runtime.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"
#include "value/text.h"

namespace kv {
namespace {

// Builds fields straight over a variable and calls the editor's methods directly, with no key loop
// between. In most tests a block reads and writes the variable, the field gets its buffer when it
// takes the focus, typing alters only that buffer, and Assign carries it back through the block.
// Results are read from three places: the buffer, the screen cells with their attributes, and the
// variable. Calls for typing come after SetFocus, since that is what places the cursor in the
// field.
constexpr uint8_t kStd = 0x1F, kEnh = 0x4F, kUnsel = 0x1E;  // the colour setting below

// The block made here captures this and works on value_, so fields made in one test share a single
// variable. A second make() replaces the value under the first field, which is why tests finish
// with one field before making the next.
class GetTest : public test::RuntimeTest {
 protected:
  // Positions in the setting matter: the first pair is the standard colour, the second the focused
  // field, the fifth the unfocused one. GR+/B gives 0x1E, which differs from the standard 0x1F, so
  // a mix-up of the two shows.
  GetTest() { SETCOLOR(rt(), "W+/B,W+/R,,,GR+/B"); }
  // A field at row 5, column 10 over value_.
  std::shared_ptr<Get> make(Value initial, const std::string& picture = "") {
    value_ = std::move(initial);
    Value block = Value::block([this](const Args& a) {
      if (!a.empty()) value_ = a[0];
      return value_;
    });
    return GETNEW(rt(), 5, 10, block, "mvar", picture).as<Get>();
  }
  // A point is never typed as a character here. "155.7" types 1, 5, 5, jumps to the decimals and
  // types 7.
  void enter(Get& g, const std::string& s) {
    for (char c : s) {
      if (c == '.')
        g.ToDecPos();
      else
        g.Overstrike(c);
    }
  }
  Value value_;
};

// The length of text is also the expected width of the field, so leading and trailing blanks
// count. The cursor column is counted from 0, while Get::Pos() counts from 1.
struct Shown {
  const char* what;
  Value value;
  const char* picture;
  const char* text;
  int cursor;  // column of the cursor in the focused field, from the field's start
};

// In ".99" the first cell is the literal point, so the cursor starts one column in. With @R the
// hyphen is added between the value's characters, so seven digits fill eight cells; without it the
// hyphen takes the place of a character of the value.
TEST_F(GetTest, EachKindAndPictureShowsInItsColours) {
  const std::vector<Shown> cases = {
      {"text as it is", "abc", "", "abc", 0},
      {"@! in capitals", "Abc1", "@!", "ABC1", 0},
      {"zero in the frequency picture", 0, "9999999.9999", "      0.0000", 0},
      {"decimals filled out", 155.745, "9999999.9999", "    155.7450", 0},
      {"a number in its own width", Value::number(12.5, 8, 2), "", "   12.50", 0},
      {"an integer in the default form", 42, "", "        42", 0},
      {"negative", -5, "9999", "  -5", 0},
      {"too wide for the template", 123456, "999", "***", 0},
      {"thousands separators", 1234567, "9,999,999", "1,234,567", 0},
      {"separators only between digits", 1234, "9,999,999", "    1,234", 0},
      {"no integer places", 0.5, ".99", ".50", 1},
      {"date in the date format", make_date(2024, 3, 7), "", "03/07/24", 0},
      {"empty date", Date{}, "", "  /  /  ", 0},
      {"logical", true, "", "T", 0},
      {"logical with Y", false, "Y", "N", 0},
      {"@R leaves template characters out of the value", "5551234", "@R 999-9999", "555-1234", 0},
      {"template characters in the value", "ab", "XX-X", "ab- ", 0},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case drew; a longer field before this one would otherwise leave its
    // colours in the cell checked just past the end.
    SCROLL(rt());
    auto g = make(c.value, c.picture);
    const int n = static_cast<int>(std::string(c.text).size());
    g->Display();
    EXPECT_EQ(row_text(5, 10, n), c.text);
    for (int i = 0; i < n; ++i) EXPECT_EQ(attr(5, 10 + i), kUnsel) << i;
    // The cell just after the field keeps the screen's colour, so the field paints its own width
    // and no more.
    EXPECT_EQ(attr(5, 10 + n), kStd);
    g->SetFocus();
    EXPECT_EQ(g->Buffer(), c.text);
    EXPECT_EQ(attr(5, 10), kEnh);
    EXPECT_EQ(attr(5, 9 + n), kEnh);
    EXPECT_EQ(ROW(rt()), 5);
    EXPECT_EQ(COL(rt()), 10 + c.cursor);
    g->KillFocus();
    EXPECT_EQ(row_text(5, 10, n), c.text);
    EXPECT_EQ(attr(5, 10), kUnsel);
  }
}

// With no block given, the field finds its variable by name, and "mcity" reaches the variable set
// as "MCITY". Name() still returns the spelling passed in.
TEST_F(GetTest, GetPlacesTheFieldAtTheCursorOverTheNamedVariable) {
  var_set(rt(), "MCITY", "ERIE");
  DEVPOS(rt(), 7, 20);
  auto g = GET_(rt(), Value(), "mcity", "@!").as<Get>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Row(), 7);
  EXPECT_EQ(g->Col(), 20);
  EXPECT_EQ(g->Name(), "mcity");
  EXPECT_EQ(g->VarGet().str(), "ERIE");
  EXPECT_EQ(g->Type(), 'C');
  g->SetFocus();
  // Four characters fill the four cells that "ERIE" gave the field; the last blank is part of the
  // value and must come back from Assign.
  enter(*g, "OIL ");
  g->Assign();
  EXPECT_EQ(var_get(rt(), "MCITY").str(), "OIL ");
}

TEST_F(GetTest, ColourSpecOfGetnewIsReadAsAColourSetting) {
  SETCOLOR(rt(), "W/N,N/W,N,N,N/W");
  Value holder = "x";
  // This parses as a.empty() ? holder : (holder = a[0]), so a call with no argument reads and a
  // call with one stores and returns the new value.
  Value block = Value::block([&](const Args& a) { return a.empty() ? holder : holder = a[0]; });
  auto g = GETNEW(rt(), 2, 3, block, "mGetVar", "", "w+/b, W+/R,,, w+/b").as<Get>();
  g->Display();
  EXPECT_EQ(attr(2, 3), 0x1F);
  g->SetFocus();
  EXPECT_EQ(attr(2, 3), 0x4F);
  // Without a colour spec of its own, the field falls back to the current setting, whose fifth
  // pair N/W is 0x70.
  auto plain = GETNEW(rt(), 4, 3, block, "mGetVar").as<Get>();
  plain->Display();
  EXPECT_EQ(attr(4, 3), 0x70);
}

TEST_F(GetTest, IntensityOffShowsBothStatesInTheStandardColour) {
  SET(rt(), kSetIntensity, false);
  auto g = make("abc");
  g->Display();
  EXPECT_EQ(attr(5, 10), kStd);
  g->SetFocus();
  EXPECT_EQ(attr(5, 10), kStd);
}

struct ChangedCase {
  const char* what;
  Value value;
  const char* picture;
  const char* typed;  // "." moves to the decimals
  bool changed;
};

// The comparison is by value, not by the look of the buffer. Typing 155.745 leaves the fourth
// decimal blank where the field showed 155.7450, yet the number is the same. An impossible date
// still counts as a change, although it can't be assigned.
TEST_F(GetTest, ChangedOnlyWhenTheBufferDiffersFromTheVariable) {
  const std::vector<ChangedCase> cases = {
      {"untouched", "abc", "", "", false},
      {"the same text typed again", "abc", "", "abc", false},
      {"another text", "abc", "", "abd", true},
      {"capitals shown for a small-letter value", "abc", "@!", "", false},
      {"the same number with fewer decimals typed", 155.745, "9999999.9999", "155.745", false},
      {"the same number in full", 155.745, "9999999.9999", "155.7450", false},
      {"another number", 155.745, "9999999.9999", "155.746", true},
      {"the same date typed again", make_date(2024, 3, 7), "", "030724", false},
      {"another date", make_date(2024, 3, 7), "", "030824", true},
      {"an impossible date", make_date(2024, 3, 7), "", "023024", true},
      {"the same logical", true, "", "y", false},
  };
  for (const ChangedCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = make(c.value, c.picture);
    EXPECT_FALSE(g->Changed());  // without the focus
    g->SetFocus();
    enter(*g, c.typed);
    EXPECT_EQ(g->Changed(), c.changed);
    g->Assign();
    // Reset reloads the buffer from the variable. That matters for the impossible date, which
    // Assign leaves out of the variable, so the typed text would otherwise still differ.
    g->Reset();
    EXPECT_FALSE(g->Changed());
  }
}

// assigned is compared only when bad is false; for a bad date the variable must still hold
// original.
struct DateCase {
  const char* what;
  Value original;
  const char* typed;
  bool bad;
  Date assigned;
};

// Two typed year digits take their century from the variable's date. "022900" over an empty date
// means 1900, no leap year, and is bad; over a date in 2001 it means 2000, which has a 29
// February.
TEST_F(GetTest, ImpossibleDatesAreBadAndNeverAssigned) {
  const std::vector<DateCase> cases = {
      {"30 February", Date{}, "023024", true, Date{}},
      {"blank is the empty date", make_date(2024, 3, 7), "", false, Date{}},
      {"part of a date", Date{}, "12", true, Date{}},
      {"the year left blank", Date{}, "0307", true, Date{}},
      {"29 February 1900", Date{}, "022900", true, Date{}},
      {"29 February 2000 for a date of that century", make_date(2001, 5, 5), "022900", false,
       make_date(2000, 2, 29)},
      {"the century of the variable's date is kept", make_date(2023, 1, 1), "123124", false,
       make_date(2024, 12, 31)},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = make(c.original);
    g->SetFocus();
    // Typing an empty string would leave the old date in place, so the blank case deletes from the
    // cursor, which is at the start, to the end.
    if (std::string(c.typed).empty())
      g->DelEnd();
    else
      enter(*g, c.typed);
    EXPECT_EQ(g->BadDate(), c.bad);
    g->Assign();
    EXPECT_EQ(value_.date().jd, c.bad ? c.original.date().jd : c.assigned.jd);
  }
}

TEST_F(GetTest, TypeOutPastTheLastEditableCell) {
  auto g = make("abc");
  g->SetFocus();
  g->Right();
  g->Right();
  EXPECT_FALSE(g->TypeOut());
  g->Right();
  EXPECT_TRUE(g->TypeOut());
  g->Home();
  EXPECT_FALSE(g->TypeOut());
  enter(*g, "xyz");
  EXPECT_TRUE(g->TypeOut());
  EXPECT_EQ(COL(rt()), 12);  // the cursor stays on the last cell
  g->Overstrike('q');        // a full field has no cell for more: both are ignored
  g->Insert('q');
  EXPECT_EQ(g->Buffer(), "xyz");
  EXPECT_TRUE(g->TypeOut());
  EXPECT_EQ(COL(rt()), 12);
  // While the field is typed out, the cursor already rests on the last filled cell, so it is that
  // cell that is cleared: "xyz" becomes "xy ", not "x z".
  g->BackSpace();  // takes back the last character typed
  EXPECT_FALSE(g->TypeOut());
  EXPECT_EQ(g->Buffer(), "xy ");

  // Neither field has a cell to edit, one being all literals and the other empty, so both are
  // typed out as soon as they get the focus.
  auto literal_only = make("ab", "@R --");
  literal_only->SetFocus();
  EXPECT_TRUE(literal_only->TypeOut());
  auto empty = make("");
  empty->SetFocus();
  EXPECT_TRUE(empty->TypeOut());
  empty->Overstrike('x');
  empty->Assign();
  EXPECT_EQ(value_.str(), "");
}

// "@S" shows a window of that many cells over a wider buffer; the window
// follows the cursor and nothing is drawn beyond it.
TEST_F(GetTest, ScrollingPictureKeepsTheCursorInItsWindow) {
  const std::string value = "abcdefghijklmnopqrst";  // 20 cells shown through 6
  auto g = make(value, "@S6");
  DEVPOS(rt(), 5, 16);
  DEVOUT(rt(), Value("|after"));
  g->Display();
  EXPECT_EQ(row_text(5, 10, 12), "abcdef|after");
  g->SetFocus();
  EXPECT_EQ(row_text(5, 10, 12), "abcdef|after");
  EXPECT_EQ(attr(5, 15), kEnh);
  EXPECT_EQ(attr(5, 16), kStd);
  EXPECT_EQ(COL(rt()), 10);
  g->End();  // after the last non-blank: the last cell, the window at the end
  EXPECT_EQ(g->Pos(), 20);
  EXPECT_EQ(row_text(5, 10, 12), "opqrst|after");
  EXPECT_EQ(COL(rt()), 15);
  g->Left();
  g->Left();
  EXPECT_EQ(COL(rt()), 13);  // moving within the window does not scroll it
  EXPECT_EQ(row_text(5, 10, 6), "opqrst");
  g->Home();
  EXPECT_EQ(row_text(5, 10, 6), "abcdef");
  EXPECT_EQ(COL(rt()), 10);
  // Eight characters leave the cursor on cell 9. The window moves just far enough to keep it
  // visible, showing cells 4 to 9, with the untouched i under the cursor in the last column.
  for (char c : std::string("ABCDEFGH")) g->Overstrike(c);
  EXPECT_EQ(row_text(5, 10, 12), "DEFGHi|after");
  EXPECT_EQ(COL(rt()), 15);
  g->Assign();
  // Assign stores all 20 cells, not just the six in view.
  EXPECT_EQ(value_.str(), "ABCDEFGHijklmnopqrst");
  g->KillFocus();
  EXPECT_EQ(row_text(5, 10, 12), "ABCDEF|after");

  // Three cells are drawn although the window allows six, so the D left on the screen by the
  // previous field stays in column 13.
  auto narrow = make("abc", "@S6");  // narrower than its window: shown as it is
  narrow->SetFocus();
  EXPECT_EQ(row_text(5, 10, 4), "abcD");
}

// The first accepted character at the start empties the number but keeps the point: "   12.50"
// becomes "7    .  ". Going to the decimals then moves the 7 up against the point and puts the
// cursor on cell 7, the first decimal.
TEST_F(GetTest, NumberFieldClearsOnTheFirstCharacterAtItsStartOnly) {
  auto g = make(Value::number(12.5, 8, 2));
  g->SetFocus();
  g->Overstrike('x');  // refused: nothing cleared
  EXPECT_EQ(g->Buffer(), "   12.50");
  g->Overstrike('7');
  EXPECT_EQ(g->Buffer(), "7    .  ");
  g->ToDecPos();
  EXPECT_EQ(g->Buffer(), "    7.  ");
  EXPECT_EQ(g->Pos(), 7);
  g->Overstrike('2');
  g->Assign();
  EXPECT_EQ(value_.num(), 7.2);
  EXPECT_EQ(value_.number_info().width, 8);
  EXPECT_EQ(value_.number_info().decimals, 2);

  // Once the cursor has moved off the start, typing overwrites a single cell: End reaches the
  // final 0, and 9 turns 12.50 into 12.59.
  auto moved = make(Value::number(12.5, 8, 2));
  moved->SetFocus();
  moved->End();
  moved->Overstrike('9');
  EXPECT_EQ(moved->Buffer(), "   12.59");
}

}  // namespace
}  // namespace kv
