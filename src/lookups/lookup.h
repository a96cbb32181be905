// LOOKUP: menu item D, who is on one frequency.
//
// The user types a frequency and answers whether to print; every assignment
// with exactly that frequency is listed in the order of the frequency index,
// on the screen or on the printer, with the paged listing of cityfreq.h.
#pragma once

#include "services/runtime.h"

namespace kv {

void LOOKUP(Runtime& rt);

}  // namespace kv
