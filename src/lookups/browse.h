// BROWSE: the record browser over the table of the current work area.
//
// A framed window with a status line, the field names as column headings
// and one row per record; the user moves with the cursor keys, edits one
// cell at a time in place (Enter, or by typing), toggles the deletion mark
// with Del, and adds records through the new-record row offered below the
// last record.  Esc leaves; the screen under the window, the cursor shape,
// the settings and the key handler the browser changed are put back.
#pragma once

#include "services/runtime.h"

namespace kv {

// BROWSE(top, left, bottom, right), the frame included.  With fewer than
// four arguments the window is rows 1 to MAXROW and columns 0 to MAXCOL.
// Returns false at once, drawing nothing, when no table is open in the
// current work area; true when the user leaves with Esc.
bool BROWSE(Runtime& rt, const Args& args = {});

}  // namespace kv
