// INDEXER: menu item E, the rebuild of the three index files after a
// confirmation.
#pragma once

#include "services/runtime.h"

namespace kv {

void INDEXER(Runtime& rt);

}  // namespace kv
