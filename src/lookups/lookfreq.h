// LOOKFREQ: the whole frequency table in the record browser (menu item C).
#pragma once

#include "services/runtime.h"

namespace kv {

// Clears the screen, opens "frequenc" in the current work area without an
// index, goes to the first record, browses rows 0 to 24 and columns 0 to
// 79, and closes all tables.  A table that cannot be opened goes to the
// standard error handling.
void LOOKFREQ(Runtime& rt);

}  // namespace kv
