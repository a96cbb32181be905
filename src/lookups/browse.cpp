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
#include "lookups/browse.h"

#include <memory>
#include <string>

#include "forms/readmodal.h"
#include "platform/cp437.h"
#include "services/database.h"
#include "services/get.h"
#include "services/keyboard.h"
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

// DOGET: edits the current cell in a one-field form; answers the key to
// handle next (0 for none).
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

  Value saved_scoreboard = SET(rt, kSetScoreboard, Value(false));
  Value saved_exit = SET(rt, kSetExit, Value(true));
  Value saved_ins = SETKEY(rt, kIns, INSERT_TOGGLE(rt));
  int saved_cursor = SETCURSOR(rt, insert_shape(rt));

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
  bool reorder = false;
  proc.line();
  if (READMODAL(rt, Value::array({field}))) {
    // On the new-record row the record and its value are one step of the
    // table (DBAPPEND, then the store), so that a failed write answered Quit
    // leaves no counted blank record the user never made.  The columns are
    // the fields in order.
    if (append_mode && at_new_record(rt))
      append_with_field(rt, FIELDNAME(rt, b.COLPOS()), *edit_value);
    else
      column->BLOCK().call({*edit_value});
    DBSKIP(rt, 1);
    if (EOF_(rt)) {
      DBGOTOP(rt);
      reorder = true;
    } else {
      DBSKIP(rt, -1);
      // Compared exactly, whatever the exact-comparison setting: a key that
      // only grew at its end has changed too.
      if (!key_expr.empty() && !append_mode &&
          !values_equal(old_key_value, eval_controlling_key(rt), true))
        reorder = true;
    }
  }

  int result = 0;
  if (reorder) {
    FRESHORDER(rt, b);
  } else {
    b.REFRESHCUR();
    result = EXITKEY(rt, append_mode);
  }
  if (append_mode) paint_current_row(b);

  SETCURSOR(rt, saved_cursor);
  SET(rt, kSetScoreboard, saved_scoreboard);
  SET(rt, kSetExit, saved_exit);
  SETKEY(rt, kIns, saved_ins);
  return result;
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

  std::string saved_screen = SAVESCREEN(rt, top, left, bottom, right);
  DISPBOX(rt, top, left, bottom, right, Value("╒═╕│╛═╘│"_cp));
  DEVPOS(rt, top + 3, left);
  DEVOUT(rt, Value("╞"_cp));
  DEVPOS(rt, top + 3, right);
  DEVOUT(rt, Value("╡"_cp));
  DEVPOS(rt, top + 1, left + 1);
  DEVOUT(rt, Value(SPACE(right - left - 1)));

  auto state = std::make_shared<BrowseState>();
  Value browse = TBROWSEDB(rt, top + 2, left + 1, bottom - 1, right - 1);
  TBrowse& b = *browse.as<TBrowse>();
  b.HEADSEP(" ═"_cp);
  Runtime* r = &rt;
  b.SKIPBLOCK(Value::block([r, state](const Args& a) {
    return Value(SKIPPED(*r, a.empty() ? 1 : a[0].integer(), state->append_mode));
  }));
  std::vector<bool> memo;
  const auto& fields = current_area(rt)->table().fields();
  for (int i = 1; i <= FCOUNT(rt); ++i) {
    std::string name = FIELDNAME(rt, i);
    Value column = TBCOLUMNNEW(name, FIELDBLOCK(rt, name));
    bool is_memo = fields[static_cast<size_t>(i - 1)].type == 'M';
    column.as<TBColumn>()->MEMO(is_memo);
    memo.push_back(is_memo);
    b.ADDCOLUMN(column);
  }

  if (EOF_(rt)) DBGOTOP(rt);
  state->append_mode = false;
  bool leave_append = false;
  int saved_cursor = SETCURSOR(rt, 0);
  force_stable(b);

  int key = 0;
  bool key_pending = false;
  if (LASTREC(rt) == 0) {
    key = kDown;
    key_pending = true;
  }
  bool more = true;
  while (more) {
    if (!key_pending) {
      while (!b.STABILIZE()) {
        if (int k = INKEY(rt)) {
          key = k;
          key_pending = true;
          break;
        }
      }
    }
    if (!key_pending) {
      if (b.HITBOTTOM() && (!state->append_mode || !at_new_record(rt))) {
        if (state->append_mode) {
          b.REFRESHCUR();
          force_stable(b);
          DBGOBOTTOM(rt);
        } else {
          state->append_mode = true;
          SETCURSOR(rt, insert_shape(rt));
        }
        b.DOWN();
        force_stable(b);
        paint_current_row(b);
      }
      STATLINE(rt, b, state->append_mode);
      force_stable(b);
      proc.line();
      key = INKEY(rt, 0);
      Value handler = SETKEY(rt, key);
      if (handler.is_block()) {
        handler.call({Value(PROCNAME(rt, 1)), Value(PROCLINE(rt, 1)), Value("")});
        continue;
      }
    } else {
      key_pending = false;
    }

    bool append = state->append_mode;
    switch (key) {
      case kDown:
        if (append)
          b.HITBOTTOM(true);
        else
          b.DOWN();
        break;
      case kUp:
        if (append)
          leave_append = true;
        else
          b.UP();
        break;
      case kPgDn:
        if (append)
          b.HITBOTTOM(true);
        else
          b.PAGEDOWN();
        break;
      case kPgUp:
        if (append)
          leave_append = true;
        else
          b.PAGEUP();
        break;
      case kCtrlPgUp:
        if (append)
          leave_append = true;
        else
          b.GOTOP();
        break;
      case kCtrlPgDn:
        if (append)
          leave_append = true;
        else
          b.GOBOTTOM();
        break;
      case kRight:
        b.RIGHT();
        break;
      case kLeft:
        b.LEFT();
        break;
      case kHome:
        b.HOME();
        break;
      case kEnd:
        b.END();
        break;
      case kCtrlLeft:
        b.PANLEFT();
        break;
      case kCtrlRight:
        b.PANRIGHT();
        break;
      case kCtrlHome:
        b.PANHOME();
        break;
      case kCtrlEnd:
        b.PANEND();
        break;
      case kIns:
        if (append) INSERT_TOGGLE(rt).call();
        break;
      case kDel:
        if (!at_new_record(rt)) {
          if (DELETED(rt))
            DBRECALL(rt);
          else
            DBDELETE(rt);
        }
        break;
      case kEnter:
        if (!append && at_new_record(rt)) {
          key = kDown;
          key_pending = true;
        } else {
          key = DOGET(rt, b, append, memo);
          key_pending = key != 0;
        }
        break;
      case kEsc:
        more = false;
        break;
      default:
        if (key >= 32 && key <= 255) KEYBOARD_(rt, CHR(kEnter) + CHR(key));
        break;
    }

    if (leave_append) {
      leave_append = false;
      state->append_mode = false;
      FRESHORDER(rt, b);
      SETCURSOR(rt, 0);
    }
  }

  SETCURSOR(rt, saved_cursor);
  RESTSCREEN(rt, top, left, bottom, right, saved_screen);
  return true;
}

}  // namespace kv
