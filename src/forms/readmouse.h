// READMOUSE, the mouse-aware form reader, and its mouse support module.
//
// READMOUSE runs the same read as READMODAL over copies (ACLONE) of a field
// list and of a parallel region list ({top, left, bottom, right} per field,
// inclusive), so a key handler that changes the caller's lists does not
// change the read.  A left click, once the button is released, on the
// region of another field leaves the focused field towards it, as a leaving
// key does; a click on the focused field's region moves its cursor to the
// clicked column.  A click on a region with no field (a region list longer
// than the field list) is ignored.  Field operations caused by input are
// sent with the mouse cursor hidden, and a read ended by Esc or a kill
// request leaves its last field without the final redisplay.  Without a
// mouse driver it reads exactly as the keyboard reader does.
#pragma once

#include "services/runtime.h"
#include "value/value.h"

namespace kv {

bool READMOUSE(Runtime& rt, const Value& list, const Value& regions);
// The position (from 1) of the first region holding the mouse cursor; 0 for none.
int MOUSEPICK(Runtime& rt, const Value& regions);
// The procedure _MOUSE_: {ROW(), COL(), ROW(), COL() + NLEN(value)}.
Value MOUSE_(Runtime& rt, const Value& value);
// Display width: STR for numbers, DTOC for dates, 1 for logicals, LEN for
// texts and lists (elements), 0 for anything else.
int NLEN(Runtime& rt, const Value& value);
void CSROFF(Runtime& rt);  // text cursor hidden
// Text cursor in its normal shape; when no key is pending, an Enter is
// stuffed and taken back by one key wait, so the shape shows at once and
// LASTKEY() is 13.  A key typed ahead is left for the reader instead.
void CSRON(Runtime& rt);
void NSTUFF(Runtime& rt, int code);  // the key code into the keyboard buffer

}  // namespace kv
