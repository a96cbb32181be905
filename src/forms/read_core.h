// The read loop that READMODAL and READMOUSE share, and the status-area
// messages of the form reader module.  Internal to forms/.
//
// Both readers walk the field list in the same way; ReadStyle holds what
// differs: how a key is waited for (the mouse reader polls the keyboard and
// the mouse, and may answer key 0 with the position of a clicked field),
// whether field operations caused by input are sent with the mouse cursor
// hidden, whether the buffer is reloaded after a key handler, and whether a
// read ended by a kill request spares its last field the final redisplay.
#pragma once

#include <functional>

#include "services/get.h"
#include "services/runtime.h"

namespace kv {

struct ReadStyle {
  // Waits for the next key while the field at position has the focus.  May
  // set next and answer 0 to leave the field towards next.
  std::function<int(Get& field, int position, int& next)> wait_key;
  bool hide_mouse = false;           // M_CSROFF/M_CSRON around focus changes and edits
  bool update_after_handler = true;  // UpdateBuffer after a key handler returns
  bool spare_killed_field = false;   // no UpdateBuffer/KillFocus once the kill request is set
  bool zero_key_leaves = false;      // key 0 leaves the field towards next
};

bool run_read(Runtime& rt, const Value& list, const ReadStyle& style);

// "Ins" or three blanks at row 0, column 60 (status display on).
void SHOWSCOREB(Runtime& rt);
// "Invalid Date" at row 0, column 60 until a key is pending (status display on).
void DATEMSG(Runtime& rt);

}  // namespace kv
