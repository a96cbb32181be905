// The mouse form reader and its support module: the same read as the
// keyboard reader without a mouse, clicks that move the focus or the
// cursor, region picking, copies of the caller's lists, and the display
// widths and cursor procedures.
#include "forms/readmouse.h"

#include <string>
#include <vector>

#include "console/mouse.h"
#include "forms/forms_fixture.h"
#include "forms/readmodal.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {
namespace {

using Visits = std::vector<std::string>;

Value region(int top, int left, int bottom, int right) {
  return Value::array({top, left, bottom, right});
}

class MouseReadTest : public test::FormsTest {
 protected:
  void script(const std::vector<int>& ks) {
    for (int c : ks) term().key(code_to_keyword(c));
  }
  void with_mouse() { rt().pc.install_mouse_driver(); }
  // Fields A, B and C of four characters at rows 2 to 4, column 10, each
  // with the region _MOUSE_ gives it; arrivals are logged.
  void three_fields(const Value& valid_a = {}, bool admit_c = true) {
    regions = Value::array();
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      std::string n = names[i];
      std::string up = UPPER(n);
      field(2 + i, 10, n, "abcd", "", i == 0 ? valid_a : Value(), log_when(up, i != 2 || admit_c));
      SETPOS(rt(), 2 + i, 10);
      regions.arr()->push_back(MOUSE_(rt(), var(up)));
    }
  }
  bool read_mouse() { return READMOUSE(rt(), var_get(rt(), "GETLIST"), regions); }
  Value regions;
};

struct Outcome {
  bool result;
  int last_key;
  platform::Grid screen;
  std::string values;
};

// The screens and answers of both readers over the same form and keys,
// with no mouse driver loaded.
TEST_F(MouseReadTest, WithoutAMouseItReadsAsTheKeyboardReader) {
  const std::vector<std::vector<int>> scripts = {
      {'e', 'r', 'i', 'e', kEnter, '1', '5', '5', '.', '7', '4', '5', kEnter, 'x', kEnter, 'y',
       kEnter, kPgDn},
      {kDown, kDown, kDown, kUp, kPgDn},
      {kIns, 'a', 'b', kEnter, kCtrlHome, kDel, kEnd, kBackspace, kPgDn},
      {kDown, kDown, kDown, '1', '3', '4', '5', '2', '4', kEnter, '1', '2', '3', '1', kEnter},
      {'x', kCtrlU, kEnter, kEnter, kEnter, kCtrlY, kCtrlEnd},
  };
  for (const auto& keys_used : scripts) {
    SCOPED_TRACE(::testing::PrintToString(keys_used));
    auto run = [&](bool mouse) {
      reset_runtime();
      install_idle();
      SETCOLOR(rt(), "W/N,W+/R,,,GR+/B");
      SET(rt(), kSetConfirm, true);
      Value yn = Value::block([](const Args& a) { return Value(AT(a[0].str(), "YN") > 0); });
      field(2, 10, "mcity", SPACE(12), "@!");
      field(3, 10, "ask", Value::number(0, 12, 4), "9999999.9999");
      field(4, 10, "print_data", "N", "@!", yn);
      field(5, 10, "when", Date{});
      script(keys_used);
      Outcome o;
      o.result = mouse ? READMOUSE(rt(), var_get(rt(), "GETLIST"), Value::array()) : read();
      o.last_key = LASTKEY(rt());
      o.screen = rt().screen.cells.grid();
      o.values = text("MCITY") + "|" + STR(var("ASK")) + "|" + text("PRINT_DATA") + "|" +
                 DTOC(var("WHEN").date());
      EXPECT_TRUE(term().script_empty());
      return o;
    };
    Outcome keyboard = run(false), mouse = run(true);
    EXPECT_EQ(mouse.result, keyboard.result);
    EXPECT_EQ(mouse.last_key, keyboard.last_key);
    EXPECT_EQ(mouse.values, keyboard.values);
    EXPECT_TRUE(mouse.screen == keyboard.screen);
  }
}

TEST_F(MouseReadTest, EscEndsTheReadWithoutKillFocus) {
  SETCOLOR(rt(), "W/N,W+/R,,,GR+/B");
  three_fields();
  keys({kEsc});
  EXPECT_FALSE(read_mouse());
  EXPECT_EQ(LASTKEY(rt()), kEsc);
  EXPECT_EQ(attr(2, 10), 0x4F);  // still shown as focused
  keys({kEsc});
  read();
  EXPECT_EQ(attr(2, 10), 0x1E);  // the keyboard reader sends KillFocus
}

TEST_F(MouseReadTest, ClickOnTheThirdFieldFromTheFirst) {
  with_mouse();
  int validations = 0;
  three_fields(Value::block([&](const Args&) {
    ++validations;
    return Value(true);
  }));
  SETCOLOR(rt(), "W/N,W+/R,,,GR+/B");
  later_click(4, 12);
  later_type("z");
  later_keys({kEnter});
  EXPECT_TRUE(read_mouse());
  EXPECT_EQ(visits, (Visits{"A", "C"}));  // B's entry condition is not evaluated
  EXPECT_EQ(validations, 1);
  EXPECT_EQ(text("C"), "zbcd");
  EXPECT_EQ(LASTKEY(rt()), kEnter);
}

TEST_F(MouseReadTest, ClickedFieldThatRefusesEntryIsPassedOverInTheCurrentDirection) {
  with_mouse();
  three_fields({}, /*admit_c=*/false);
  later_click(4, 10);
  later_keys({kPgDn});
  read_mouse();
  EXPECT_EQ(visits, (Visits{"A", "C", "C", "B"}));
}

TEST_F(MouseReadTest, ClickIsNotActedOnWhenTheFieldFailsItsValidation) {
  with_mouse();
  int validations = 0;
  three_fields(Value::block([&](const Args&) { return Value(++validations > 1); }));
  later_click(4, 10);  // refused: A keeps the focus
  later_click(3, 10);
  later_keys({kPgDn});
  read_mouse();
  EXPECT_EQ(visits, (Visits{"A", "B"}));
  EXPECT_EQ(validations, 2);
}

TEST_F(MouseReadTest, ClickInsideTheFocusedFieldMovesTheCursor) {
  with_mouse();
  field(2, 10, "f", "abcdef");
  regions = Value::array({region(2, 5, 2, 16)});
  SETCURSOR(rt(), 2);
  int last_after_click = 0, shape_after_click = -1, col_after_click = -1;
  later_click(2, 13);  // the fourth column of the field
  later([&] {
    last_after_click = LASTKEY(rt());
    shape_after_click = SETCURSOR(rt());
    col_after_click = COL(rt());
  });
  later_type("X");
  later_click(2, 7);  // left of the field: its start
  later_type("Y");
  later_keys({kEnter});
  read_mouse();
  EXPECT_EQ(last_after_click, kEnter);
  EXPECT_EQ(shape_after_click, 1);
  EXPECT_EQ(col_after_click, 13);
  EXPECT_EQ(text("F"), "YbcXef");
  EXPECT_TRUE(NEXTKEY(rt()) == 0);  // no Enter left behind
}

TEST_F(MouseReadTest, EarlierRegionWinsWhereRegionsOverlap) {
  with_mouse();
  three_fields();
  regions = Value::array({region(2, 10, 2, 14), region(2, 10, 4, 14), region(4, 10, 4, 14)});
  later_click(4, 11);
  later_keys({kPgDn});
  read_mouse();
  EXPECT_EQ(visits, (Visits{"A", "B"}));

  rt().pc.mouse_event({platform::MouseAction::Motion, 0, 4, 12, 0});
  EXPECT_EQ(MOUSEPICK(rt(), regions), 2);
  EXPECT_EQ(MOUSEPICK(rt(), Value::array({region(0, 0, 1, 1), 5})),
            0);  // outside, and not a region
}

TEST_F(MouseReadTest, ClicksThatPickNoFieldDoNothing) {
  with_mouse();
  three_fields();
  regions.arr()->push_back(region(10, 0, 10, 79));  // a region with no field
  later_click(10, 40);
  later_click(20, 40);               // outside every region
  later_click(4, 10, /*button=*/1);  // the right button
  later_keys({kEnter, kPgDn});
  read_mouse();
  EXPECT_EQ(visits, (Visits{"A", "B"}));
}

TEST_F(MouseReadTest, KeyHandlerChangingTheCallersListsDoesNotChangeTheRead) {
  SETKEY(rt(), -1, Value::block([&](const Args&) {
           Value list = var_get(rt(), "GETLIST");
           list.arr()->clear();
           list.arr()->push_back(GETNEW(rt(), 9, 9, MEMVARBLOCK(rt(), "x"), "x"));
           if (regions.is_array()) regions.arr()->clear();
           return Value();
         }));
  three_fields();
  keys({-1, kEnter, kEnter, kEnter});
  read_mouse();
  EXPECT_EQ(visits, (Visits{"A", "B", "C"}));
  EXPECT_EQ(LASTKEY(rt()), kEnter);

  // The keyboard reader reads the list it was given: shortened, Enter ends.
  visits.clear();
  CLEAR_GETS(rt());
  three_fields();
  keys({-1, kEnter});
  read();
  EXPECT_EQ(visits, (Visits{"A"}));
}

struct WidthCase {
  const char* what;
  Value value;
  int width;
};

TEST_F(MouseReadTest, DisplayWidthAndFieldRegion) {
  const std::vector<WidthCase> cases = {
      {"logical", true, 1},
      {"text", "abc", 3},
      {"nothing", Value(), 0},
      {"list", Value::array({1, 2}), 2},
      {"number in its default form", 5, 10},
      {"number in its own width", Value::number(1.5, 6, 2), 6},
      {"date", make_date(2024, 3, 7), 8},
      {"block", Value::block([](const Args&) { return Value(); }), 0},
  };
  for (const WidthCase& c : cases) EXPECT_EQ(NLEN(rt(), c.value), c.width) << c.what;
  SETPOS(rt(), 5, 10);
  Value r = MOUSE_(rt(), "abcde");
  ASSERT_EQ(r.arr()->size(), 4u);
  EXPECT_EQ((*r.arr())[0].num(), 5);
  EXPECT_EQ((*r.arr())[1].num(), 10);
  EXPECT_EQ((*r.arr())[2].num(), 5);
  EXPECT_EQ((*r.arr())[3].num(), 15);
}

TEST_F(MouseReadTest, CursorProcedures) {
  CSROFF(rt());
  EXPECT_EQ(SETCURSOR(rt()), 0);
  CSRON(rt());
  EXPECT_EQ(SETCURSOR(rt()), 1);
  EXPECT_EQ(LASTKEY(rt()), kEnter);
  EXPECT_EQ(NEXTKEY(rt()), 0);

  // A key typed ahead stays for the reader; no Enter is added behind it.
  stuff_keys(rt(), {'q'});
  CSRON(rt());
  EXPECT_EQ(INKEY(rt()), 'q');
  EXPECT_EQ(INKEY(rt()), 0);

  NSTUFF(rt(), kF1);
  EXPECT_EQ(INKEY(rt()), kF1);
}

}  // namespace
}  // namespace kv
