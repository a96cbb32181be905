// INDEXER: menu item E, the rebuild of the three index files after a
// confirmation.
#pragma once

#include <functional>
#include <vector>

#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/runtime.h"

namespace kv {

void INDEXER(Runtime& rt);

// The requests for the frequency table's indexes of defs, in that order.
std::vector<IndexRequest> freq_index_requests(Runtime& rt,
                                              const std::vector<table::IndexDef>& defs);
// Builds the pending indexes of the frequency table from one scan of it,
// the table opened for them and closed after; built() as create_indexes
// calls it.  Returns with pending empty; the Menu choice of an index alert
// leaves through it with the failed request still first in pending.
void build_freq_indexes(Runtime& rt, std::vector<IndexRequest>& pending,
                        const std::function<void()>& built = {});

}  // namespace kv
