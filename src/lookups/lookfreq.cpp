// LOOKFREQ: opens the frequency table in record-number order and hands it
// to the record browser over the whole screen.
#include "lookups/lookfreq.h"

#include "lookups/browse.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/screen.h"

namespace kv {

void LOOKFREQ(Runtime& rt) {
  Procedure proc(rt, "LOOKFREQ");
  CLEAR(rt);
  DBUSEAREA(rt, false, Value(), table::kFreqTable, Value(), Value(), false);
  DBGOTOP(rt);
  proc.line();
  BROWSE(rt, {0, 0, 24, 79});
  close_all_tables(rt);
}

}  // namespace kv
