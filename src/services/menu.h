// Menu prompts: ATPROMPT_ registers the items of a selection bar and
// MENUTO_ runs it.
//
// The bar starts on the item the accessor gives (below 1: the first, above
// the count: the last) and is drawn in the enhanced colour over items in the
// standard colour.  Up and Left move back, Down and Right forward, stopping
// at the ends unless the wrap setting (35) is on; Home and End go to the
// first and last item; Enter, PgUp and PgDn choose; Esc leaves with 0; any
// other key chooses at once the first item whose first non-blank character
// matches it, regardless of case.  The cursor is hidden while the bar waits
// and put back afterwards, at row 23, column 0.
#pragma once

#include <string>
#include <vector>

#include "services/runtime.h"

namespace kv {

void ATPROMPT_(Runtime& rt, int row, int col, const std::string& text,
               const Value& message = Value());
int MENUTO_(Runtime& rt, const Value& accessor, const std::string& name);

}  // namespace kv
