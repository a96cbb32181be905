// The record browser: BROWSE and its companions SKIPPED, STATLINE, DOGET,
// FRESHORDER and EXITKEY, with the module-wide INSERT_TOGGLE.
//
// BROWSE owns the key loop and the two states of the window: normal, and
// append, in which a new-record row is offered below the last record (the
// position past the end of the table, RECNO() = LASTREC() + 1).  The grid is
// a browse object (services/tbrowse.h) whose skip rule is SKIPPED; that rule
// lets a forward move step onto the new-record position only in the append
// state.  A cell is edited by DOGET through a one-field form of the form
// reader, on a copy of the value; only a changed value is written back, and
// on the new-record row the record is added with it, as one step of the
// table (a failure there leaves no blank record behind).  The table engine writes
// every change through to the file before the call returns, so a change is
// on disk before the browser reads its next key.
//
// Redisplay is incremental: between two steps of the browse object the loop
// looks for a key without waiting and, when one is there, stops redrawing
// and handles it at once.  The browse object keeps the table on the current
// record between its steps, so such a key acts on the right record.
//
// The loop is a few named stages over one Browser value, and what a key
// does is a table with a column for each state.  What the browser and a
// cell edit change for their own time (the screen under the window, the
// cursor shape, the status display and exit settings, the Ins handler) is
// held by scoped guards, so an error's Menu choice or the program's end
// passing through puts it back.
#include "lookups/browse.h"

#include <memory>
#include <string>

#include "codepage/cp437.h"
#include "forms/readmodal.h"
#include "services/database.h"
#include "services/get.h"
#include "services/keyboard.h"
#include "services/scoped.h"
#include "services/screen.h"
#include "services/settings.h"
#include "services/tbrowse.h"
#include "value/text.h"

namespace kv {

namespace {

// The module's own state: INSERT_TOGGLE, built on first use.
struct BrowseModule {
  Value insert_toggle;
};

// The state of one run of BROWSE that its companions share.
struct BrowseState {
  bool append_mode = false;
};

bool at_new_record(Runtime& rt) { return RECNO(rt) == LASTREC(rt) + 1; }

int insert_shape(Runtime& rt) { return set_on(rt, kSetInsert) ? 2 : 1; }

// INSERT_TOGGLE: flips the insert setting and shows it in the cursor shape.
const Value& INSERT_TOGGLE(Runtime& rt) {
  Value& toggle = rt.module<BrowseModule>().insert_toggle;
  if (toggle.is_nil()) {
    Runtime* r = &rt;
    toggle = Value::block([r](const Args&) {
      bool before = READINSERT(*r, Value(!READINSERT(*r)));
      SETCURSOR(*r, before ? 1 : 2);
      return Value();
    });
  }
  return toggle;
}

void force_stable(TBrowse& b) {
  while (!b.STABILIZE()) {
  }
}

void paint_current_row(TBrowse& b) {
  b.COLORRECT({b.ROWPOS(), 1, b.ROWPOS(), b.COLCOUNT()}, {2, 2});
}

// SKIPPED: the skip rule of the grid.  Only in the append state does a move
// forward go past the last record, and then by one position, onto the
// new-record row.
long long SKIPPED(Runtime& rt, long long n, bool append_mode) {
  Procedure proc(rt, "SKIPPED");
  long long moved = 0;
  if (LASTREC(rt) == 0) return 0;
  if (n == 0) {
    DBSKIP(rt, 0);
    return 0;
  }
  if (n > 0) {
    if (at_new_record(rt)) return 0;
    while (moved < n) {
      DBSKIP(rt, 1);
      if (EOF_(rt)) {
        if (append_mode)
          ++moved;
        else
          DBSKIP(rt, -1);
        break;
      }
      ++moved;
    }
    return moved;
  }
  while (moved > n) {
    DBSKIP(rt, -1);
    if (BOF(rt)) break;
    --moved;
  }
  return moved;
}

// STATLINE: "<Deleted>", "Record " and the record field on the row above
// the grid, at fixed distances from its right edge.
void STATLINE(Runtime& rt, TBrowse& b, bool append_mode) {
  Procedure proc(rt, "STATLINE");
  int row = b.NTOP() - 1, right = b.NRIGHT();
  DEVPOS(rt, row, right - 27);
  DEVOUT(rt, Value("Record "));
  if (LASTREC(rt) == 0 && !append_mode) {
    DEVPOS(rt, row, right - 20);
    DEVOUT(rt, Value("<none>" + SPACE(15)));
  } else if (at_new_record(rt)) {
    DEVPOS(rt, row, right - 40);
    DEVOUT(rt, Value(SPACE(9)));
    DEVPOS(rt, row, right - 20);
    DEVOUT(rt, Value(SPACE(16) + "<new>"));
  } else {
    DEVPOS(rt, row, right - 40);
    DEVOUT(rt, Value(DELETED(rt) ? std::string("<Deleted>") : SPACE(9)));
    DEVPOS(rt, row, right - 20);
    std::string numbers = LTRIM(STR(Value(RECNO(rt)))) + "/" + LTRIM(STR(Value(LASTREC(rt))));
    DEVOUT(rt, Value(PAD(Value(numbers), 16) + (b.HITTOP() ? std::string("<bof>") : SPACE(5))));
  }
}

// FRESHORDER: rebuilds the grid and finds the current record again.
void FRESHORDER(Runtime& rt, TBrowse& b) {
  Procedure proc(rt, "FRESHORDER");
  long long rec = RECNO(rt);
  bool was_new = at_new_record(rt);
  b.REFRESHALL();
  force_stable(b);
  if (was_new) return;
  // HITTOP guards the loop as BOF does: an UP that moved nothing ends it.
  while (RECNO(rt) != rec && !BOF(rt)) {
    b.UP();
    force_stable(b);
    if (b.HITTOP()) break;
  }
}

// EXITKEY: the movement that follows a cell edit, from the key that ended it.
int EXITKEY(Runtime& rt, bool append_mode) {
  Procedure proc(rt, "EXITKEY");
  int key = LASTKEY(rt);
  switch (key) {
    case kPgDn:
      return append_mode ? 0 : kDown;
    case kPgUp:
      return append_mode ? 0 : kUp;
    case kUp:
      return kUp;
    case kDown:
      return kDown;
    default:
      return key == kEnter || (key >= 32 && key <= 255) ? kRight : 0;
  }
}

// The cell's value after an edit that changed it: on the new-record row the
// record and its value are one step of the table (DBAPPEND, then the
// store), so that a failed write answered Quit leaves no counted blank
// record the user never made.  Answers whether the whole grid must be
// rebuilt: the step forward from the record reached the end of the table,
// or the record's key in the controlling index changed.
bool store_edit(Runtime& rt, TBrowse& b, TBColumn& column, const Value& value, bool append_mode,
                const std::string& key_expr, const Value& old_key_value) {
  // The columns are the fields in order.
  if (append_mode && at_new_record(rt))
    append_with_field(rt, FIELDNAME(rt, b.COLPOS()), value);
  else
    column.BLOCK().call({value});
  DBSKIP(rt, 1);
  if (EOF_(rt)) {
    DBGOTOP(rt);
    return true;
  }
  DBSKIP(rt, -1);
  // Compared exactly, whatever the exact-comparison setting: a key that
  // only grew at its end has changed too.
  return !key_expr.empty() && !append_mode &&
         !values_equal(old_key_value, eval_controlling_key(rt), true);
}

// DOGET: edits the current cell in a one-field form; answers the key to
// handle next (0 for none).  The form runs with the status display off, the
// exit setting on (Up and Down end it), INSERT_TOGGLE on the Ins key and the
// cursor showing the insert setting; all four are back as they were when
// DOGET returns, also when an error's Menu choice or the program's end
// passes through the edit.
int DOGET(Runtime& rt, TBrowse& b, bool append_mode, const std::vector<bool>& memo) {
  Procedure proc(rt, "DOGET");
  b.HITTOP(false);
  STATLINE(rt, b, append_mode);
  force_stable(b);
  // A memo is shown in the grid but not edited in a one-line cell; a
  // character stuffed to start the edit is dropped with it, or it would
  // start the same edit again.
  if (memo[static_cast<size_t>(b.COLPOS() - 1)]) {
    KEYBOARD_(rt, "");
    return 0;
  }

  const ScopedSetting scoreboard(rt, kSetScoreboard, Value(false));
  const ScopedSetting exit(rt, kSetExit, Value(true));
  const ScopedKeyHandler ins(rt, kIns, INSERT_TOGGLE(rt));
  const ScopedCursor cursor(rt, insert_shape(rt));

  std::string key_expr = INDEXKEY(rt, 0);
  Value old_key_value;
  if (!key_expr.empty()) old_key_value = eval_controlling_key(rt);

  auto column = b.GETCOLUMN(b.COLPOS()).as<TBColumn>();
  auto edit_value = std::make_shared<Value>(column->BLOCK().call());
  Value access = Value::block([edit_value](const Args& a) {
    if (!a.empty()) *edit_value = a[0];
    return *edit_value;
  });
  // A text wider than the cell's room in the window scrolls within that room,
  // never over the frame or the next row.
  std::string picture;
  if (const int room = b.NRIGHT() - COL(rt) + 1;
      edit_value->is_string() && static_cast<int>(edit_value->str().size()) > room)
    picture = "@S" + std::to_string(room);
  Value field = GETNEW(rt, ROW(rt), COL(rt), access, "mGetVar", picture, b.COLORSPEC());
  proc.line();
  const bool reorder =
      READMODAL(rt, Value::array({field})) &&
      store_edit(rt, b, *column, *edit_value, append_mode, key_expr, old_key_value);

  int result = 0;
  if (reorder) {
    FRESHORDER(rt, b);
  } else {
    b.REFRESHCUR();
    result = EXITKEY(rt, append_mode);
  }
  if (append_mode) paint_current_row(b);
  return result;
}

// The window of one run of BROWSE and the state of its key loop.
struct Browser {
  Runtime& rt;
  Procedure& proc;  // BROWSE's frame, whose line a key handler is told
  TBrowse& b;
  BrowseState& state;
  std::vector<bool> memo;  // by column: a memo field, shown but not edited
  int key = 0;
  bool key_pending = false;  // key holds a key to handle without waiting
  bool leave_append = false;
  bool more = true;
};

// The frame, the joins of the heading separator and the blank status line.
void draw_window(Runtime& rt, int top, int left, int bottom, int right) {
  DISPBOX(rt, top, left, bottom, right, Value("╒═╕│╛═╘│"_cp));
  DEVPOS(rt, top + 3, left);
  DEVOUT(rt, Value("╞"_cp));
  DEVPOS(rt, top + 3, right);
  DEVOUT(rt, Value("╡"_cp));
  DEVPOS(rt, top + 1, left + 1);
  DEVOUT(rt, Value(SPACE(right - left - 1)));
}

// One column per field, in field order; answers which of them are memos.
std::vector<bool> add_columns(Runtime& rt, TBrowse& b) {
  std::vector<bool> memo;
  const auto& fields = current_area(rt)->table().fields();
  for (int i = 1; i <= FCOUNT(rt); ++i) {
    std::string name = FIELDNAME(rt, i);
    Value column = TBCOLUMNNEW(name, FIELDBLOCK(rt, name));
    bool is_memo = fields[static_cast<size_t>(i - 1)].type == 'M';
    column.as<TBColumn>()->memo(is_memo);
    memo.push_back(is_memo);
    b.ADDCOLUMN(column);
  }
  return memo;
}

// Redraws step by step while no key is typed; a key that arrives stops the
// redisplay and becomes the pending key.  Answers whether the display is
// complete.
bool stabilize_until_key(Browser& w) {
  while (!w.b.STABILIZE()) {
    if (int k = INKEY(w.rt)) {
      w.key = k;
      w.key_pending = true;
      return false;
    }
  }
  return true;
}

// A downward move that stopped at the last record offers the new-record
// row: entering the append state, or, in it, coming back to the row after
// an edit moved the grid away from it.
void offer_new_record_row(Browser& w) {
  TBrowse& b = w.b;
  if (!b.HITBOTTOM() || (w.state.append_mode && at_new_record(w.rt))) return;
  if (w.state.append_mode) {
    b.REFRESHCUR();
    force_stable(b);
    DBGOBOTTOM(w.rt);
  } else {
    w.state.append_mode = true;
    SETCURSOR(w.rt, insert_shape(w.rt));
  }
  b.DOWN();
  force_stable(b);
  paint_current_row(b);
}

// Shows the status line and waits for a key.  A key with a handler goes to
// it and is not handled here: answers false then.
bool wait_for_key(Browser& w) {
  STATLINE(w.rt, w.b, w.state.append_mode);
  force_stable(w.b);
  w.proc.line();
  w.key = INKEY(w.rt, 0);
  Value handler = SETKEY(w.rt, w.key);
  if (!handler.is_block()) return true;
  handler.call({Value(PROCNAME(w.rt, 1)), Value(PROCLINE(w.rt, 1)), Value("")});
  return false;
}

// The actions of the key table.
template <void (TBrowse::*Move)()>
void move(Browser& w) {
  (w.b.*Move)();
}
void no_action(Browser&) {}
void ask_new_record_row(Browser& w) { w.b.HITBOTTOM(true); }
void leave_append_state(Browser& w) { w.leave_append = true; }
void toggle_insert(Browser& w) { INSERT_TOGGLE(w.rt).call(); }
void toggle_deleted(Browser& w) {
  if (at_new_record(w.rt)) return;
  if (DELETED(w.rt))
    DBRECALL(w.rt);
  else
    DBDELETE(w.rt);
}
void edit_cell(Browser& w) {
  w.key = DOGET(w.rt, w.b, w.state.append_mode, w.memo);
  w.key_pending = w.key != 0;
}
// Outside the append state Enter on the new-record position (an empty
// table after Up) acts as Down.
void edit_cell_or_down(Browser& w) {
  if (!at_new_record(w.rt)) return edit_cell(w);
  w.key = kDown;
  w.key_pending = true;
}
void end_browse(Browser& w) { w.more = false; }

struct BrowseKey {
  int key;
  void (*normal)(Browser&);  // APPEND_MODE false
  void (*append)(Browser&);  // APPEND_MODE true
};

// What each key does in the two states.  In the append state the keys that
// would move down ask for the new-record row, and those that would move up
// or away leave the state (the move itself is not made).
constexpr BrowseKey kBrowseKeys[] = {
    {kDown, move<&TBrowse::DOWN>, ask_new_record_row},
    {kUp, move<&TBrowse::UP>, leave_append_state},
    {kPgDn, move<&TBrowse::PAGEDOWN>, ask_new_record_row},
    {kPgUp, move<&TBrowse::PAGEUP>, leave_append_state},
    {kCtrlPgUp, move<&TBrowse::GOTOP>, leave_append_state},
    {kCtrlPgDn, move<&TBrowse::GOBOTTOM>, leave_append_state},
    {kRight, move<&TBrowse::RIGHT>, move<&TBrowse::RIGHT>},
    {kLeft, move<&TBrowse::LEFT>, move<&TBrowse::LEFT>},
    {kHome, move<&TBrowse::HOME>, move<&TBrowse::HOME>},
    {kEnd, move<&TBrowse::END>, move<&TBrowse::END>},
    {kCtrlLeft, move<&TBrowse::PANLEFT>, move<&TBrowse::PANLEFT>},
    {kCtrlRight, move<&TBrowse::PANRIGHT>, move<&TBrowse::PANRIGHT>},
    {kCtrlHome, move<&TBrowse::PANHOME>, move<&TBrowse::PANHOME>},
    {kCtrlEnd, move<&TBrowse::PANEND>, move<&TBrowse::PANEND>},
    {kIns, no_action, toggle_insert},
    {kDel, toggle_deleted, toggle_deleted},
    {kEnter, edit_cell_or_down, edit_cell},
    {kEsc, end_browse, end_browse},
};

// Acts on w.key by the key table; any other character starts an edit of
// the current cell that begins with it (the next pass reads the Enter and
// the form reader the character), other keys are ignored.
void handle_key(Browser& w) {
  for (const BrowseKey& k : kBrowseKeys)
    if (k.key == w.key) return (w.state.append_mode ? k.append : k.normal)(w);
  if (w.key >= 32 && w.key <= 255) KEYBOARD_(w.rt, CHR(kEnter) + CHR(w.key));
}

// Leaving the append state takes the new-record row away: the grid is
// rebuilt around the current record and the cursor hidden again.
void end_append_state(Browser& w) {
  w.leave_append = false;
  w.state.append_mode = false;
  FRESHORDER(w.rt, w.b);
  SETCURSOR(w.rt, 0);
}

// The key loop: redisplay, and once it is complete the new-record row and
// the wait for a key; then the key, unless its handler took it.  A key
// that arrived during redisplay, or that an edit answered, is handled
// without a wait and is never looked up among the key handlers.
void run_keys(Browser& w) {
  while (w.more) {
    if (!w.key_pending && stabilize_until_key(w)) {
      offer_new_record_row(w);
      if (!wait_for_key(w)) continue;
    } else {
      w.key_pending = false;
    }
    handle_key(w);
    if (w.leave_append) end_append_state(w);
  }
}

}  // namespace

bool BROWSE(Runtime& rt, const Args& args) {
  Procedure proc(rt, "BROWSE");
  if (!USED(rt)) return false;
  int top = 1, left = 0, bottom = MAXROW(rt), right = MAXCOL(rt);
  if (args.size() >= 4) {
    top = static_cast<int>(args[0].integer());
    left = static_cast<int>(args[1].integer());
    bottom = static_cast<int>(args[2].integer());
    right = static_cast<int>(args[3].integer());
  }

  // Made first, so that it is put back last: the window goes, and the
  // cursor shape found on entry comes back, by every way out.
  const ScopedRegion covered(rt, top, left, bottom, right);
  draw_window(rt, top, left, bottom, right);

  auto state = std::make_shared<BrowseState>();
  Value browse = TBROWSEDB(rt, top + 2, left + 1, bottom - 1, right - 1);
  TBrowse& b = *browse.as<TBrowse>();
  b.HEADSEP(" ═"_cp);
  Runtime* r = &rt;
  b.SKIPBLOCK(Value::block([r, state](const Args& a) {
    return Value(SKIPPED(*r, a.empty() ? 1 : a[0].integer(), state->append_mode));
  }));
  Browser w{rt, proc, b, *state, add_columns(rt, b)};

  if (EOF_(rt)) DBGOTOP(rt);
  const ScopedCursor cursor(rt, 0);
  force_stable(b);
  // An empty table starts with a Down, which leads at once into the append state.
  if (LASTREC(rt) == 0) {
    w.key = kDown;
    w.key_pending = true;
  }
  run_keys(w);
  return true;
}

}  // namespace kv
