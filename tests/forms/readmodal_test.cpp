// The form reader: where the focus goes for each leaving key and exit
// setting, what the editing keys do to a field, the settings the reader
// honours, key handlers, entry conditions, validations, date and range
// messages, nested reads, and the program's prompts as the user sees them.
#include "forms/readmodal.h"

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "forms/forms_fixture.h"
#include "services/keyboard.h"
#include "services/read_state.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {
namespace {

// Key scripts: texts (their characters) and key codes.
std::vector<int> K(std::initializer_list<std::variant<const char*, int>> parts) {
  std::vector<int> out;
  // Each part is either a code, pushed as it stands, or a text, pushed one character at a time:
  // K({"7", kEnter}) gives '7' followed by kEnter. The cast through unsigned char keeps bytes
  // above 127 positive, since negative ints such as -1 are key codes of their own.
  for (const auto& p : parts) {
    if (const int* code = std::get_if<int>(&p))
      out.push_back(*code);
    else
      for (const char* c = std::get<const char*>(p); *c; ++c)
        out.push_back(static_cast<unsigned char>(*c));
  }
  return out;
}

// A value as a test can compare it: texts as they are, numbers with their
// width and decimals, dates as year-month-day, logicals as T or F.
std::string describe(const Value& v) {
  int y = 0, m = 0, d = 0;
  switch (v.kind()) {
    case Kind::Character:
      return v.str();
    case Kind::Number:
      // STR pads on the left, so the blanks are trimmed and the width is shown in the brackets
      // instead. That way a test also notices an edit that changes the number's format: 42 in its
      // default form reads "42 (10,0)".
      return LTRIM(STR(v)) + " (" + std::to_string(v.number_info().width) + "," +
             std::to_string(v.number_info().decimals) + ")";
    case Kind::Date:
      // split_date answers false for a date with no day in it, and y, m and d are not used then.
      // Month and day are written without leading zeros, so expected texts look like "2000-2-29".
      if (!split_date(v.date(), y, m, d)) return "empty date";
      return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
    case Kind::Logical:
      return v.logical() ? "T" : "F";
    default:
      return "?";
  }
}

class ReadTest : public test::FormsTest {
 protected:
  // Takes raw key codes and converts them to keywords for the terminal's script, so codes outside
  // the reader's table can be fed as well. The keys must be queued before the read starts.
  void script(const std::vector<int>& ks) {
    for (int c : ks) term().key(code_to_keyword(c));
  }
  // Fields A, B and C of four blanks at rows 2 to 4, logging their arrivals.
  void three_fields(bool admit_b = true, bool admit_a = true) {
    // The conditions log capital letters when they are evaluated, not when the field is edited. A
    // field that refuses entry therefore still appears in visits, which is how the tests see the
    // path of the focus past it.
    field(2, 10, "a", "    ", "", {}, log_when("A", admit_a));
    field(3, 10, "b", "    ", "", {}, log_when("B", admit_b));
    field(4, 10, "c", "    ", "", {}, log_when("C"));
  }
  // Every read that ends is expected to leave the cursor at the start of the last row but one,
  // whichever field it was on.
  void expect_cursor_parked() {
    EXPECT_EQ(ROW(rt()), MAXROW(rt()) - 1);
    EXPECT_EQ(COL(rt()), 0);
  }
};

using Visits = std::vector<std::string>;

// One row of the table: visits lists each evaluation of an entry condition in order, so a field
// entered twice is listed twice, and last_key is the key that ended the read.
struct LeaveCase {
  const char* what;
  bool exit;
  std::vector<int> keys;
  Visits visits;
  int last_key;
};

TEST_F(ReadTest, LeavingKeysAgainstTheExitSetting) {
  // The rows with exit off that do not end by themselves close with a key that does. For example
  // Down, Down, Down, PgDn visits A, B, C and then C again, because the third Down has nowhere to
  // go, and PgDn ends the read.
  const std::vector<LeaveCase> cases = {
      {"Enter walks to the end", false, {kEnter, kEnter, kEnter}, {"A", "B", "C"}, kEnter},
      {"Enter on the last field ends whatever the exit setting",
       true,
       {kEnter, kEnter, kEnter},
       {"A", "B", "C"},
       kEnter},
      {"Up on the first field enters it again", false, {kUp, kPgDn}, {"A", "A"}, kPgDn},
      {"Up on the first field ends with exit on", true, {kUp}, {"A"}, kUp},
      {"Down on the last field enters it again",
       false,
       {kDown, kDown, kDown, kPgDn},
       {"A", "B", "C", "C"},
       kPgDn},
      {"Down on the last field ends with exit on",
       true,
       {kDown, kDown, kDown},
       {"A", "B", "C"},
       kDown},
      {"Up goes back one field", false, {kDown, kUp, kPgDn}, {"A", "B", "A"}, kPgDn},
      {"PgUp ends", false, {kDown, kPgUp}, {"A", "B"}, kPgUp},
      {"PgDn ends", false, {kPgDn}, {"A"}, kPgDn},
      {"Ctrl+End ends", false, {kDown, kCtrlEnd}, {"A", "B"}, kCtrlEnd},
      {"Ctrl+Home goes to the first field",
       false,
       {kDown, kDown, kCtrlHome, kPgDn},
       {"A", "B", "C", "A"},
       kPgDn},
      {"Esc ends", true, {kDown, kEsc}, {"A", "B"}, kEsc},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh run-time, or settings, fields and the last key would carry over. The
    // idle steps belong to the run-time that was replaced, so install_idle() has to follow, and
    // visits is the fixture's own and is cleared by hand.
    reset_runtime();
    install_idle();
    visits.clear();
    SET(rt(), kSetExit, c.exit);
    three_fields();
    script(c.keys);
    read();
    EXPECT_EQ(visits, c.visits);
    EXPECT_EQ(LASTKEY(rt()), c.last_key);
    // An empty script shows that the read did not end early: keys after a premature end would
    // still be queued although visits might look right.
    EXPECT_TRUE(term().script_empty());
    expect_cursor_parked();
  }
}

// The result is written as describe() gives it, so number cases check width and decimals as well
// as the value. An empty picture leaves the field to the default form of its initial value.
struct EditCase {
  const char* what;
  Value initial;
  const char* picture;
  std::vector<int> keys;
  std::string result;
};

// With confirm full field on, as the program runs, so a full field waits for Enter.
TEST_F(ReadTest, EditingKeysChangeTheFieldAsShown) {
  // The expected values follow from the cells. End on 12.50 stands on the final 0, so 9 makes
  // 12.59. For dates the two typed year digits take the variable's century, 19 when it is empty:
  // 24 becomes 1924, or 2024 when the variable held 2023. "0229" replaces month and day of
  // 01/01/00 and is valid because 2000 is a leap year, which 1900 is not.
  const std::vector<EditCase> cases = {
      {"the first digit replaces a number", 42, "", K({"7", kEnter}), "7 (10,0)"},
      {"155.745 in the frequency picture", 0, "9999999.9999", K({"155.745", kEnter}),
       "155.7450 (12,4)"},
      {"155.7450 gives the same", 0, "9999999.9999", K({"155.7450", kEnter}), "155.7450 (12,4)"},
      {"a comma moves to the decimals too", Value::number(0, 12, 4), "9999999.9999",
       K({"155,745", kEnter}), "155.7450 (12,4)"},
      {"decimals only", 0, "9999999.9999", K({".5", kEnter}), "0.5000 (12,4)"},
      {"a negative number", 0, "9999", K({"-3", kEnter}), "-3 (4,0)"},
      {"letters are refused in a number", 0, "9999", K({"1a2", kEnter}), "12 (4,0)"},
      {"a digit past the last decimal is ignored", 0, "9999999.9999", K({"155.74501", kEnter}),
       "155.7450 (12,4)"},
      {"a full stop ends the whole part of a number without decimals", 0, "9999",
       K({"12.3", kEnter}), "12 (4,0)"},
      {"a comma too", 0, "9999", K({"12", ",", "3", "4", kEnter}), "12 (4,0)"},
      {"a full stop after the digits of a number without decimals keeps it",
       Value::number(42, 10, 0), "", K({kEnd, ".", "7", kEnter}), "42 (10,0)"},
      {"BackSpace after the full stop takes back the last digit", 0, "9999",
       K({"12.", kBackspace, "5", kEnter}), "15 (4,0)"},
      {"BackSpace takes back the last digit of a full field", 0, "9999",
       K({"1234", kBackspace, "5", kEnter}), "1235 (4,0)"},
      {"End then typing edits a number in place", Value::number(12.5, 8, 2), "",
       K({kEnd, "9", kEnter}), "12.59 (8,2)"},
      {"@! turns letters into capitals", "    ", "@!", K({"ab", kEnter}), "AB  "},
      {"typing overwrites", "abcdef", "", K({kRight, "X", kEnter}), "aXcdef"},
      {"Ins makes typing insert", "abcdef", "", K({kIns, "X", kEnter}), "Xabcde"},
      {"End goes after the last non-blank", "ab    ", "", K({kEnd, "X", kEnter}), "abX   "},
      {"Home goes to the start", "abcd", "", K({kEnd, kHome, "Z", kEnter}), "Zbcd"},
      {"Left at the start stays", "abcd", "", K({kLeft, "Z", kEnter}), "Zbcd"},
      {"Left moves back", "abcd", "", K({kRight, kRight, kLeft, "Z", kEnter}), "aZcd"},
      {"Ctrl+Right goes to the next word", "ab cd   ", "", K({kCtrlRight, "X", kEnter}),
       "ab Xd   "},
      {"Ctrl+Left goes to the word start", "ab cd   ", "", K({kEnd, kCtrlLeft, "X", kEnter}),
       "ab Xd   "},
      {"BackSpace deletes on the left", "abcd", "", K({kRight, kRight, kBackspace, kEnter}),
       "acd "},
      {"Del deletes under the cursor", "abcd", "", K({kDel, kEnter}), "bcd "},
      {"Ctrl+T deletes the word on the right", "ab cd   ", "", K({"\x14", kEnter}), "cd      "},
      {"Ctrl+Y deletes to the end", "abcd", "", K({kRight, kCtrlY, kEnter}), "a   "},
      {"Ctrl+U undoes the edits", "abcd", "", K({"xy", kCtrlU, kEnter}), "abcd"},
      {"a digit template refuses letters", "    ", "9999", K({"a1b2", kEnter}), "12  "},
      {"@K clears the field on the first character", "abcd", "@K", K({"x", kEnter}), "x   "},
      {"@R skips template characters", "5551234", "@R 999-9999",
       K({kRight, kRight, kRight, "9", kEnter}), "5559234"},
      {"a typed date", Date{}, "", K({"123124", kEnter}), "1924-12-31"},
      {"a typed date keeps the variable's century", make_date(2023, 1, 1), "",
       K({"123124", kEnter}), "2024-12-31"},
      {"29 February in a leap century", make_date(2000, 1, 1), "", K({"0229", kEnter}),
       "2000-2-29"},
      {"a logical from Y", false, "", K({"y", kEnter}), "T"},
      {"a logical with the Y template", true, "Y", K({"n", kEnter}), "F"},
      {"a logical refuses other letters", false, "", K({"x", kEnter}), "F"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset_runtime();
    install_idle();
    SET(rt(), kSetConfirm, true);
    field(3, 5, "v", c.initial, c.picture);
    script(c.keys);
    read();
    EXPECT_EQ(describe(var("V")), c.result);
    EXPECT_TRUE(term().script_empty());
  }
}

// One setting, its state, and everything the read may show of it: the ending key, both field
// values, the number of beeps and the status text.
struct SettingCase {
  const char* what;
  int setting;
  bool on;
  std::vector<int> keys;
  int last_key;
  std::string first, second;
  int beeps;
  std::string status;  // row 0 from column 60 after the read
};

// A one-character "@!" field holding "N", then a field holding "ab  ".
TEST_F(ReadTest, SettingsTheReaderHonours) {
  // In the bell rows "y" fills the one-cell field, which is left by itself, so "x" overwrites the
  // "a" of the second field and gives "xb  ". With confirm on, the same "x" is dropped, the first
  // Enter moves on and the second ends the read with "ab  " untouched.
  const std::vector<SettingCase> cases = {
      {"bell on: a filled field beeps and moves on", kSetBell, true, K({"y", "x", kEnter}), kEnter,
       "Y", "xb  ", 1, "   "},
      {"bell off: no beep", kSetBell, false, K({"y", "x", kEnter}), kEnter, "Y", "xb  ", 0, "   "},
      {"confirm on: a filled field waits and takes no more", kSetConfirm, true,
       K({"y", "x", kEnter, kEnter}), kEnter, "Y", "ab  ", 0, "   "},
      {"confirm off: a filled field is left", kSetConfirm, false, K({"y", "x", kEnter}), kEnter,
       "Y", "xb  ", 0, "   "},
      {"escape on: Esc ends", kSetEscape, true, K({kEsc}), kEsc, "N", "ab  ", 0, "   "},
      {"escape off: Esc is ignored", kSetEscape, false, K({kEsc, kEnter, kEnter}), kEnter, "N",
       "ab  ", 0, "   "},
      {"insert on: typing inserts", kSetInsert, true, K({kEnter, "x", kEnter}), kEnter, "N", "xab ",
       0, "Ins"},
      {"insert off: typing overwrites", kSetInsert, false, K({kEnter, "x", kEnter}), kEnter, "N",
       "xb  ", 0, "   "},
      {"exit on: Up on the first field ends", kSetExit, true, K({kUp}), kUp, "N", "ab  ", 0, "   "},
      {"exit off: Up on the first field stays", kSetExit, false, K({kUp, kEnter, kEnter}), kEnter,
       "N", "ab  ", 0, "   "},
      {"status on: Ins shows and stays after the read", kSetScoreboard, true,
       K({kIns, kEnter, kEnter}), kEnter, "N", "ab  ", 0, "Ins"},
      {"status off: nothing on row 0", kSetScoreboard, false, K({kIns, kEnter, kEnter}), kEnter,
       "N", "ab  ", 0, "   "},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset_runtime();
    install_idle();
    // Just the setting under test is changed, and the others keep the defaults of a new run-time.
    // The bell rows rely on this: they need confirm to be off, or the field would wait for Enter
    // and not beep.
    SET(rt(), c.setting, c.on);
    field(2, 10, "f1", "N", "@!");
    field(3, 10, "f2", "ab  ");
    script(c.keys);
    read();
    EXPECT_EQ(LASTKEY(rt()), c.last_key);
    EXPECT_EQ(text("F1"), c.first);
    EXPECT_EQ(text("F2"), c.second);
    EXPECT_EQ(term().beeps(), c.beeps);
    EXPECT_EQ(row_text(0, 60, 3), c.status);
    EXPECT_TRUE(term().script_empty());
  }
}

// Confirm full field on: a character typed into a full field has no cell to
// go into; it is ignored without a sound, whatever the bell setting (the
// bell is for a field left by itself).
TEST_F(ReadTest, AFullFieldTakesNoMoreCharacters) {
  struct Case {
    const char* what;
    bool bell, insert;
  };
  const std::vector<Case> cases = {{"bell off", false, false},
                                   {"bell on", true, false},
                                   {"insert on", false, true},
                                   {"insert and bell on", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_runtime();
    install_idle();
    SET(rt(), kSetConfirm, true);
    SET(rt(), kSetBell, c.bell);
    SET(rt(), kSetInsert, c.insert);
    field(2, 10, "f", "    ", "@!");
    // The letters a to d fill the four cells, and e and f find none left. With insert on they must
    // not push earlier letters out either, so all four combinations end with the same text.
    script(K({"abcdef", kEnter}));
    read();
    EXPECT_EQ(text("F"), "ABCD");
    EXPECT_EQ(term().beeps(), 0);
    EXPECT_TRUE(term().script_empty());
  }
}

TEST_F(ReadTest, FillingTheLastFieldEndsTheReadWithThatCharacter) {
  field(2, 10, "ask", "N", "@!");
  // Confirm is off by default, so this one character fills the field and leaves it. As there is no
  // further field, the read ends without Enter, and the last key is the letter as typed, not its
  // capital.
  type("y");
  EXPECT_TRUE(read());
  EXPECT_EQ(LASTKEY(rt()), 'y');
  EXPECT_EQ(text("ASK"), "Y");
}

// Confirm full field off: the full stop that ends a whole number fills the
// field, which is left by itself, so what follows goes to the next field.
TEST_F(ReadTest, AFullStopEndingAWholeNumberLeavesTheField) {
  field(2, 10, "n", 0, "9999");
  field(3, 10, "t", "    ");
  // The full stop finishes N with 12 and moves the focus, so the "3" lands in the first cell of T.
  // With confirm on, the same keys leave "3" ignored, as the editing table shows.
  script(K({"12.3", kEnter}));
  read();
  EXPECT_EQ(describe(var("N")), "12 (4,0)");
  EXPECT_EQ(text("T"), "3   ");
  EXPECT_EQ(term().beeps(), 0);
}

TEST_F(ReadTest, KeysOutsideTheTableAreIgnoredAndDelIsTyped) {
  SET(rt(), kSetConfirm, true);
  field(2, 10, "f", "abcd");
  // Of these codes just 127 changes the field: it is typed like a character and overwrites the
  // "a". Enter then ends the read, which also shows that none of the ignored keys moved the focus
  // or ended it.
  script({kTab, kF1, -1, kCtrlPgUp, kCtrlPgDn, 200, 127, kEnter});
  read();
  // The literal is split because a hexadecimal escape takes every hex digit that follows it, and
  // b, c and d are hex digits.
  EXPECT_EQ(text("F"),
            "\x7f"
            "bcd");
  EXPECT_EQ(term().beeps(), 0);
}

TEST_F(ReadTest, KeyHandlerOnInsReplacesTheToggle) {
  // Two procedures are on the call stack during the read, so the arguments show which level the
  // handler is told about: MENU, the caller of the innermost FORM. Both objects have to stay alive
  // until the read is over.
  Procedure menu(rt(), "MENU");
  Procedure form(rt(), "FORM");
  Args seen;
  std::string value_then;
  // The block captures the locals by reference, so they must outlive the read. It records the
  // variable before overwriting it, which shows the order: "x" is assigned first, then the handler
  // runs, then the field takes up the handler's value.
  SETKEY(rt(), kIns, Value::block([&](const Args& a) {
           seen = a;
           value_then = text("F1");
           var_set(rt(), "F1", "zzzz");
           return Value();
         }));
  field(2, 10, "f1", "abcd");
  type("x");
  keys({kIns});
  at([&] { EXPECT_EQ(row_text(2, 10, 4), "zzzz"); });  // the buffer was reloaded
  keys({kEnter});
  EXPECT_FALSE(read());  // the handler's value is not a change of the field
  // This has to be an ASSERT, because the next lines index the arguments and must not run when
  // there are fewer.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].str(), "MENU");
  EXPECT_EQ(seen[1].num(), PROCLINE(rt(), 1));
  EXPECT_EQ(seen[2].str(), "F1");
  EXPECT_EQ(value_then, "xbcd");  // assigned before the handler ran
  EXPECT_FALSE(set_on(rt(), kSetInsert));
  EXPECT_EQ(row_text(0, 60, 3), "   ");
  EXPECT_EQ(text("F1"), "zzzz");
}

TEST_F(ReadTest, HandlerThatKillsTheReadEndsItWithoutValidation) {
  // The second colour pair is for the focused field and the fifth for the others. As screen
  // attributes W+/R is 0x4F (red 4, bright white F) and GR+/B is 0x1E (blue 1, yellow E), which is
  // what the attr() checks compare with.
  SETCOLOR(rt(), "W/N,W+/R,,,GR+/B");
  int validations = 0;
  Value valid = Value::block([&](const Args&) {
    ++validations;
    return Value(true);
  });
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           KILLREAD_(rt());
           return Value();
         }));
  field(2, 10, "f1", "abcd", "", valid);
  field(3, 10, "f2", "    ");
  type("x");
  keys({-1});
  // The answer is false although F1 did receive the typed "x", so a killed read must not be judged
  // by its result.
  EXPECT_FALSE(read());
  EXPECT_EQ(validations, 0);
  EXPECT_EQ(LASTKEY(rt()), -1);
  EXPECT_EQ(text("F1"), "xbcd");
  EXPECT_EQ(attr(2, 10), 0x1E);  // KillFocus showed it unselected
  EXPECT_TRUE(GETACTIVE(rt()).is_nil());
  // The request is used up by the read it ended. If it stayed set, it could end the next read as
  // well.
  EXPECT_FALSE(rt().module<ReadState>().kill);
  expect_cursor_parked();
}

TEST_F(ReadTest, EntryConditionsArePassedOverInBothDirections) {
  three_fields(/*admit_b=*/false);
  // Enter from A asks B, which refuses, and goes on to C. Up from C asks B again and goes on to A.
  // A refusal keeps the direction of travel.
  keys({kEnter, kUp, kPgDn});
  read();
  EXPECT_EQ(visits, (Visits{"A", "B", "C", "B", "A"}));
}

TEST_F(ReadTest, RefusingFirstFieldTurnsUpBackToTheSecond) {
  for (bool exit : {false, true}) {
    SCOPED_TRACE(exit);
    reset_runtime();
    install_idle();
    visits.clear();
    SET(rt(), kSetExit, exit);
    three_fields(true, /*admit_a=*/false);
    keys(exit ? std::initializer_list<int>{kUp} : std::initializer_list<int>{kUp, kPgDn});
    read();
    // A refuses, so the read starts on B, and Up asks A again. With exit on, that refusal at the
    // top ends the read. With exit off, A is asked once more as the first field, refuses, and the
    // focus turns forward to B, where PgDn ends.
    EXPECT_EQ(visits, (exit ? Visits{"A", "B", "A"} : Visits{"A", "B", "A", "A", "B"}));
    EXPECT_EQ(LASTKEY(rt()), exit ? kUp : kPgDn);
  }
}

// With nothing scripted, a read that waited for a key would fail the test.
TEST_F(ReadTest, EveryFieldRefusingEndsTheReadWithoutAKey) {
  for (bool exit : {false, true}) {
    SCOPED_TRACE(exit);
    reset_runtime();
    install_idle();
    visits.clear();
    SET(rt(), kSetExit, exit);
    field(2, 10, "a", "    ", "", {}, log_when("A", false));
    field(3, 10, "b", "    ", "", {}, log_when("B", false));
    EXPECT_FALSE(read());
    // With exit off the reader tries once in each direction: A, B, then B and A on the way back.
    // After that it gives up instead of circling between fields that all refuse.
    EXPECT_EQ(visits, (exit ? Visits{"A", "B"} : Visits{"A", "B", "B", "A"}));
    expect_cursor_parked();
  }
}

TEST_F(ReadTest, FieldWithNothingToEditWaitsForAKeyAfterAFailedValidation) {
  int validations = 0;
  Value never = Value::block([&](const Args&) {
    // A field of no width is validated on arrival, so a reader that did not wait after the refusal
    // would loop without end. The limit turns that into a failing test instead of one that hangs.
    if (++validations > 100) throw std::runtime_error("validated again and again without a key");
    return Value(false);
  });
  field(2, 10, "empty", "", "", never);
  field(3, 10, "f2", "ab  ");
  // Enter brings the second validation, which fails again. Esc then ends the read without a third,
  // hence the count of 2.
  keys({kEnter, kEsc});
  read();
  EXPECT_EQ(validations, 2);  // on arrival and after Enter
  EXPECT_EQ(LASTKEY(rt()), kEsc);
}

TEST_F(ReadTest, FailedValidationKeepsTheFocus) {
  SET(rt(), kSetConfirm, true);
  std::vector<std::string> checked;
  Value yn = Value::block([&](const Args& a) {
    checked.push_back(a[0].str() + (a[1].logical() ? "+" : "-"));
    // AT gives the position of the answer within "YN": 1 for Y, 2 for N and 0 for anything else,
    // so "X" is refused.
    return Value(AT(a[0].str(), "YN") > 0);
  });
  field(2, 10, "f1", "N", "@!", yn);
  field(3, 10, "f2", "    ");
  type("x");
  keys({kEnter});
  at([&] {
    EXPECT_EQ(text("F1"), "X");  // assigned before the validation refused it
    EXPECT_EQ(attr(2, 10), rt().colors.attr[kEnhanced]);
  });
  // PgDn ends a read, but it has to pass the validation first. The "X" is refused a second time
  // and the read goes on, and "y" then replaces it in the single cell. That makes three entries in
  // checked: X, X, Y.
  keys({kPgDn});
  type("y");
  keys({kEnter, kPgDn});
  EXPECT_TRUE(read());
  EXPECT_EQ(checked, (std::vector<std::string>{"X-", "X-", "Y-"}));
  EXPECT_EQ(text("F1"), "Y");
  EXPECT_EQ(LASTKEY(rt()), kPgDn);
}

TEST_F(ReadTest, EscAfterAFailedValidationEndsTheRead) {
  Value yn = Value::block([](const Args& a) { return Value(AT(a[0].str(), "YN") > 0); });
  field(2, 10, "f1", "N", "@!", yn);
  SET(rt(), kSetConfirm, true);
  type("x");
  // Enter assigns "X" and is refused. Esc then ends the read without validating and without
  // putting the old "N" back.
  keys({kEnter, kEsc});
  EXPECT_TRUE(read());  // the refused value was assigned
  EXPECT_EQ(text("F1"), "X");
  EXPECT_EQ(LASTKEY(rt()), kEsc);
}

TEST_F(ReadTest, EscAsTheFirstKeyKeepsTheValue) {
  SETCOLOR(rt(), "W/N,W+/R,,,GR+/B");
  field(2, 10, "f1", "abcd");
  keys({kEsc});
  EXPECT_FALSE(read());
  EXPECT_EQ(LASTKEY(rt()), kEsc);
  EXPECT_EQ(text("F1"), "abcd");
  EXPECT_EQ(attr(2, 10), 0x1E);

  // The first field is still in GETLIST, so this read covers both: "x" changes f1, Enter assigns
  // it and moves to f2, and Esc gives up f2 alone.
  field(3, 10, "f2", "    ");
  type("x");
  keys({kEnter, kEsc});
  EXPECT_TRUE(read());  // the first field's change was assigned before Esc
}

TEST_F(ReadTest, EmptyListRunsTheFormatBlockAndKeepsTheUpdatedFlag) {
  field(2, 10, "f1", "abcd");
  // A real change first, so that the updated flag is set before the empty reads. They answer false
  // themselves but must leave the flag as it was.
  type("x");
  keys({kEnter});
  ASSERT_TRUE(read());
  int formats = 0;
  SETFORMA_(rt(), Value::block([&](const Args&) {
              ++formats;
              return Value();
            }));
  // Moves the cursor away from where the first read parked it, so that the check below proves the
  // empty read parks it too.
  SETPOS(rt(), 5, 5);
  EXPECT_FALSE(READMODAL(rt(), Value::array()));
  expect_cursor_parked();
  EXPECT_FALSE(READMODAL(rt(), Value()));
  EXPECT_EQ(formats, 2);
  EXPECT_TRUE(UPDATED(rt()));
  SETFORMA_(rt(), 5);  // not a block: cleared
  READMODAL(rt(), Value::array());
  EXPECT_EQ(formats, 2);
}

TEST_F(ReadTest, InvalidDateIsShownUntilAKeyAndKeepsTheField) {
  SET(rt(), kSetConfirm, true);
  field(2, 10, "d", Date{});
  field(3, 10, "f2", "    ");
  // Month 13 and day 45 make the date invalid, but the year digits 24 stay in the field. The later
  // "1231" replaces month and day only, and with no century in the variable the result is
  // 1924-12-31.
  type("134524");
  keys({kEnter});
  std::string message;
  int col = -1;
  // The message wait polls, so at() would not be reached there. later() runs once the program has
  // settled, while the message is still on the screen.
  later([&] {
    message = row_text(0, 60, 12);
    col = COL(rt());
    type("1231");  // the key that removes the message is typed at the start
    keys({kEnter, kPgDn});
  });
  read();
  EXPECT_EQ(message, "Invalid Date");
  EXPECT_EQ(col, 10);  // Home before the message
  EXPECT_EQ(row_text(0, 60, 12), std::string(12, ' '));
  EXPECT_EQ(describe(var("D")), "1924-12-31");
}

TEST_F(ReadTest, InvalidDateWithStatusOffShowsNothingAndDoesNotWait) {
  SET(rt(), kSetConfirm, true);
  SET(rt(), kSetScoreboard, false);
  field(2, 10, "d", Date{});
  type("134524");
  keys({kEnter});
  // The checkpoint is reached in the field's own blocking wait, directly after Enter, which shows
  // that the reader did not stop for a key to clear a message.
  at([&] {
    EXPECT_EQ(row_text(0, 60, 12), std::string(12, ' '));
    EXPECT_EQ(COL(rt()), 10);
  });
  keys({kEsc});
  read();
  EXPECT_EQ(describe(var("D")), "empty date");
}

TEST_F(ReadTest, RangeCheck) {
  EXPECT_TRUE(RANGECHECK(rt(), 5, Value(), 1, 10));
  EXPECT_EQ(row_text(0, 60, 13), std::string(13, ' '));
  std::string message;
  // The step feeds the key that ends the message wait. It must be queued before the failing check,
  // as that call does not return until a key arrives.
  later([&] {
    message = row_text(0, 60, 13);
    keys({'q'});
  });
  EXPECT_FALSE(RANGECHECK(rt(), 11, Value(), 1, 10));
  EXPECT_EQ(message, "Range: 1 - 10");
  EXPECT_EQ(row_text(0, 60, 13), std::string(13, ' '));
  EXPECT_EQ(INKEY(rt()), 'q');  // the key was left pending
  // Dates are compared in the same way as numbers.
  EXPECT_TRUE(RANGECHECK(rt(), make_date(2023, 6, 1), Value(), make_date(2023, 1, 1),
                         make_date(2023, 12, 31)));
  SET(rt(), kSetScoreboard, false);
  // With the scoreboard off there is neither a key nor a step queued, so if the check waited, the
  // fixture would fail the test.
  EXPECT_FALSE(RANGECHECK(rt(), 0, Value(), 1, 10));  // no message, no wait
}

TEST_F(ReadTest, NestedReadPutsBackTheActiveFieldAndName) {
  Value outer_a;
  Value seen_active;
  std::string seen_name, name_after;
  var_set(rt(), "G", "    ");  // outlives the reads
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           // GET_ places its field at the current position, so the position is set just before the
           // inner list is built.
           DEVPOS(rt(), 10, 10);
           Value inner = Value::array({GET_(rt(), Value(), "g", "")});
           SETKEY(rt(), -2, Value::block([&](const Args&) {
                    seen_active = GETACTIVE(rt());
                    seen_name = READVAR(rt());
                    return Value();
                  }));
           EXPECT_TRUE(READMODAL(rt(), inner));
           EXPECT_TRUE(GETACTIVE(rt()).obj() == outer_a.obj());
           name_after = READVAR(rt());
           return Value();
         }));
  outer_a = field(2, 10, "f1", "abcd");
  field(3, 10, "f2", "    ");
  keys({-1, -2});
  type("q");
  // The first Enter ends the inner read on its single field. The other two belong to the outer
  // read and walk through f1 and f2.
  keys({kEnter, kEnter, kEnter});
  EXPECT_TRUE(READMODAL(rt(), var_get(rt(), "GETLIST")));  // the inner read's update shows
  EXPECT_EQ(seen_name, "G");
  ASSERT_TRUE(seen_active.as<Get>());
  // The field keeps its name as it was given, "g", while READVAR answers in capitals.
  EXPECT_EQ(seen_active.as<Get>()->Name(), "g");
  EXPECT_EQ(name_after, "F1");
  EXPECT_EQ(text("G"), "q   ");
  EXPECT_EQ(text("F1"), "abcd");
  EXPECT_EQ(READVAR(rt()), "");
}

// An exception out of a read (a block that raises, an error's Menu choice)
// still puts back the active field and the variable name of the read
// around it.
TEST_F(ReadTest, AReadLeftByAnExceptionPutsBackTheActiveFieldAndName) {
  struct Raised {};
  Value outer_a, active_after;
  std::string name_after;
  var_set(rt(), "G", "    ");
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           DEVPOS(rt(), 10, 10);
           Value raises = Value::block([](const Args&) -> Value { throw Raised{}; });
           Value inner = Value::array({GET_(rt(), Value(), "g", "", raises)});
           // The exception is caught inside the handler, so the outer read carries on, and the
           // state recorded next is the one it continues with.
           EXPECT_THROW(READMODAL(rt(), inner), Raised);
           active_after = GETACTIVE(rt());
           name_after = READVAR(rt());
           return Value();
         }));
  outer_a = field(2, 10, "f1", "abcd");
  keys({-1, kEnter, kEnter});  // the inner read's Enter meets the raising validation
  EXPECT_FALSE(READMODAL(rt(), var_get(rt(), "GETLIST")));
  EXPECT_TRUE(active_after.obj() == outer_a.obj());
  EXPECT_EQ(name_after, "F1");
  EXPECT_TRUE(GETACTIVE(rt()).is_nil());
  EXPECT_EQ(READVAR(rt()), "");
}

TEST_F(ReadTest, ValidationSetsTheFlagBackAfterANestedRead) {
  var_set(rt(), "G", "    ");
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           Value inner = Value::array({GETNEW(rt(), 10, 10, MEMVARBLOCK(rt(), "g"), "g")});
           READMODAL(rt(), inner);
           return Value();
         }));
  Value ok = Value::block([](const Args&) { return Value(true); });
  field(2, 10, "f1", "abcd", "", ok);
  keys({-1});
  type("q");
  keys({kEnter, kEnter});
  // The inner read changed G and raised the updated flag. When F1 is left, its validation sets the
  // flag back to F1's own state, which is unchanged, so the answer is false. In the nested read
  // above, whose fields have no validation, the same change shows through as true.
  EXPECT_FALSE(READMODAL(rt(), var_get(rt(), "GETLIST")));
  EXPECT_EQ(text("G"), "q   ");
}

TEST_F(ReadTest, KillRequestOutsideAReadHasNoEffect) {
  field(2, 10, "f1", "abcd");
  KILLREAD_(rt());
  // Empties GETLIST, so that the read below gets one field and not two for the same variable.
  CLEAR_GETS(rt());
  field(2, 10, "f1", "abcd");
  type("x");
  keys({kEnter});
  EXPECT_TRUE(read());
  EXPECT_EQ(text("F1"), "xbcd");
}

TEST_F(ReadTest, ExitSettingChangedDuringAReadActsOnLaterReads) {
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           READEXIT(rt(), true);
           return Value();
         }));
  field(2, 10, "f1", "abcd");
  // The handler turns exit on while the read is running. Up on the first field still does not end
  // it, so PgDn is needed, and the next read ends on Up.
  keys({-1, kUp, kPgDn});
  read();
  EXPECT_EQ(LASTKEY(rt()), kPgDn);
  keys({kUp});
  read();
  EXPECT_EQ(LASTKEY(rt()), kUp);
}

TEST_F(ReadTest, SettingProceduresAnswerTheValueBefore) {
  EXPECT_FALSE(READEXIT(rt(), true));
  // Each answer is the state left by the call before, so the order of these lines matters: the
  // first call turned exit on, this one reports that and turns it off again.
  EXPECT_TRUE(READEXIT(rt(), "off"));
  EXPECT_FALSE(READEXIT(rt(), " x"));
  EXPECT_FALSE(READEXIT(rt(), 1));  // not logical or text: unchanged
  EXPECT_FALSE(set_on(rt(), kSetExit));
  EXPECT_FALSE(READINSERT(rt(), "On"));
  EXPECT_TRUE(READINSERT(rt()));
  EXPECT_TRUE(set_on(rt(), kSetInsert));
  EXPECT_EQ(READVAR(rt(), "ABC"), "");
  // A number is not a name, so the stored "ABC" is answered and kept.
  EXPECT_EQ(READVAR(rt(), 7), "ABC");
  EXPECT_EQ(READVAR(rt()), "ABC");
}

// The program's prompts in its colours: "@!" for a place and for the print
// answer, "9999999.9999" for a frequency, and fields without a picture for
// a date and a logical.
TEST_F(ReadTest, PromptsAsTheUserSeesThem) {
  SETCOLOR(rt(), "w+/b, W+/R,,, w+/b");
  SET(rt(), kSetConfirm, true);
  SET(rt(), kSetScoreboard, false);
  constexpr uint8_t kBlue = 0x1F, kRed = 0x4F;
  Value yn = Value::block([](const Args& a) { return Value(AT(a[0].str(), "YN") > 0); });
  CLS(rt());
  DEVPOS(rt(), 8, 30);
  DEVOUT(rt(), " CITY?");
  var_set(rt(), "MCITY", SPACE(12));
  // The prompt of 6 characters from column 30 leaves the cursor at 36, so the field starts at 37.
  // Its 12 cells run to column 48, and 49 must keep the background colour.
  add_get(rt(), ROW(rt()), COL(rt()) + 1, "mcity", "@!");
  var_set(rt(), "ASK", Value::number(0, 12, 4));
  DEVPOS(rt(), 10, 2);
  DEVOUT(rt(), "FREQUENCY?");
  add_get(rt(), ROW(rt()), COL(rt()) + 1, "ask", "9999999.9999");
  var_set(rt(), "PRINT_DATA", "N");
  DEVPOS(rt(), 12, 2);
  DEVOUT(rt(), "    PRINT?");
  add_get(rt(), ROW(rt()), COL(rt()) + 1, "print_data", "@!", yn);
  field(14, 13, "when", make_date(2024, 3, 7));
  field(16, 13, "flag", true);

  at([&] {
    EXPECT_EQ(row_text(10, 2, 23), "FREQUENCY?       0.0000");
    EXPECT_EQ(row_text(12, 2, 12), "    PRINT? N");
    EXPECT_EQ(row_text(14, 13, 8), "03/07/24");
    EXPECT_EQ(row_text(16, 13, 1), "T");
    EXPECT_EQ(attr(8, 37), kRed);  // the focused field
    EXPECT_EQ(attr(8, 48), kRed);
    EXPECT_EQ(attr(8, 49), kBlue);
    EXPECT_EQ(attr(10, 13), kBlue);
    EXPECT_EQ(ROW(rt()), 8);
    EXPECT_EQ(COL(rt()), 37);
  });
  type("erie");
  at([&] {
    EXPECT_EQ(row_text(8, 30, 19), " CITY? ERIE        ");
    EXPECT_EQ(COL(rt()), 41);
  });
  keys({kEnter});
  at([&] {
    EXPECT_EQ(attr(8, 37), kBlue);
    EXPECT_EQ(attr(10, 13), kRed);
    EXPECT_EQ(attr(10, 24), kRed);
    EXPECT_EQ(COL(rt()), 13);
  });
  type("155.745");
  // The full stop moves the whole part against the decimals, which leaves the fourth decimal blank
  // while typing. Enter reformats the number and fills it with a 0.
  at([&] { EXPECT_EQ(row_text(10, 13, 12), "    155.745 "); });
  keys({kEnter});
  at([&] { EXPECT_EQ(row_text(10, 13, 12), "    155.7450"); });
  type("x");
  keys({kEnter});  // refused: still on the print answer
  at([&] {
    EXPECT_EQ(row_text(12, 13, 1), "X");
    EXPECT_EQ(attr(12, 13), kRed);
  });
  type("y");
  keys({kEnter});
  // Typed over 03/07/24, these four digits replace month and day. The 24 stays, and the variable's
  // century makes it 2024.
  type("1231");
  keys({kEnter});
  type("n");
  keys({kEnter});
  EXPECT_TRUE(read());
  EXPECT_EQ(text("MCITY"), "ERIE        ");
  EXPECT_EQ(describe(var("ASK")), "155.7450 (12,4)");
  EXPECT_EQ(var("ASK").num(), 155.745);
  EXPECT_EQ(text("PRINT_DATA"), "Y");
  EXPECT_EQ(describe(var("WHEN")), "2024-12-31");
  EXPECT_EQ(describe(var("FLAG")), "F");
  EXPECT_EQ(row_text(14, 13, 8), "12/31/24");
  EXPECT_EQ(attr(16, 13), kBlue);
  EXPECT_EQ(LASTKEY(rt()), kEnter);
  expect_cursor_parked();
}

}  // namespace
}  // namespace kv
