// The form reader: runs a screen of input fields (GET objects) modally.
//
// A screen places its fields, shows each one and collects them in the
// public list GETLIST; READMODAL then moves the input focus from field to
// field, hands each key to the focused field, runs entry conditions,
// validations and the key handlers of SETKEY, and keeps the status area
// (row 0 from column 60: "Ins" and short messages) up to date.  The module
// state (updated flag, format block, kill request, active field, READVAR's
// name) is the run-time's ReadState, shared with every read, nested or not,
// and with READMOUSE (forms/readmouse.h).
//
// For the screens:
//
//   DEVPOS(rt, 10, 2);
//   DEVOUT(rt, "FREQUENCY?");
//   add_get(rt, ROW(rt), COL(rt) + 1, "ask", "9999999.9999");
//   add_get(rt, 12, 13, "print_data", "@!", valid);  // valid: a block
//   READMODAL(rt, var_get(rt, "GETLIST"));
//   var_set(rt, "GETLIST", Value::array());
//   if (LASTKEY(rt) == kEsc) ...
//
//   add_get(rt, row, col, name, picture, valid = {}, when = {}) places a
//       field bound to the variable `name` (through MEMVARBLOCK) at row,
//       col with the picture, validation and entry condition given, shows
//       it in the unselected colour and appends it to GETLIST; returns the
//       GET object (a Value holding a kv::Get, services/get.h).
//   READMODAL(rt, list) reads the fields of list (an array of GET objects)
//       and returns whether a changed value was assigned to a variable.
//       Afterwards LASTKEY() is the key that ended the read (27 Esc, 13
//       Enter on the last field, 3 PgDn, 18 PgUp, 23 Ctrl+End/Ctrl+W, 5 or
//       24 Up/Down past an end with READEXIT on, or the character that
//       filled the last field) and the cursor is at row MAXROW() - 1, col 0.
//   A validation block is called with the field's value and its changed
//   indicator; an entry condition with no arguments.  Each must answer the
//   logical true to let the user out of or into the field: any other answer
//   keeps the user in the field, or passes the field over.
//   A key handler (SETKEY) is called with the name and line of the
//   procedure two levels above the reader and the field's variable name in
//   capitals; it takes the place of everything the reader would do with
//   that key.
//
// Two cases where the reading rules alone would never end: when every
// field refuses entry with the exit setting off (the skipping rule would
// bounce between the ends forever), the read ends once every field has been
// passed over in a row; and a field with nothing to edit, which is left
// without reading keys on arrival, waits for a key after its validation has
// failed, so that Esc or a leaving key decides.  A read also ends when it
// arrives at a position that holds no GET object (a list shortened by a key
// handler).
#pragma once

#include <string>
#include <string_view>

#include "services/runtime.h"
#include "value/value.h"

namespace kv {

bool READMODAL(Runtime& rt, const Value& list);
bool UPDATED(Runtime& rt);
// The exit (30) and insert (29) settings before the call; a logical or a
// text argument ("ON..." in any case means on) changes them.
bool READEXIT(Runtime& rt, const Value& value = {});
bool READINSERT(Runtime& rt, const Value& value = {});
Value GETACTIVE(Runtime& rt);  // the field the read in progress is at; nothing outside reads
void SETFORMA_(Runtime& rt,
               const Value& block = {});  // a block becomes the format block, else none
void KILLREAD_(Runtime& rt);              // the read in progress ends at its next check point
// The current variable name before the call; a text argument replaces it.
std::string READVAR(Runtime& rt, const Value& name = {});
// True when low <= value <= high; otherwise shows "Range: low - high" on row
// 0 (status display on), waits for a key to be pending, erases it and
// answers false.  The second argument is not read.
bool RANGECHECK(Runtime& rt, const Value& value, const Value& unused, const Value& low,
                const Value& high);

Value add_get(Runtime& rt, int row, int col, std::string_view name, std::string_view picture,
              const Value& valid = {}, const Value& when = {});

}  // namespace kv
