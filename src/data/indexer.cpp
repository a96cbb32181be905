// INDEXER: menu item E.  Asks for confirmation, then rebuilds city.ntx,
// county.ntx and freq.ntx behind one working box, and the builds of the
// frequency table's indexes that it and start-up share.
//
// The three are built from one scan of the table, side by side; each build
// is the engine's: bounded memory, the new file written beside the old one
// and renamed into place, so a rebuild that stops part-way leaves every
// index file whole (the ones already rebuilt new, the others old) and never
// changes the table.
#include "data/indexer.h"

#include "data/waitsec.h"
#include "forms/readmodal.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/get.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {
// INDEXER's answer to CONTINUE?.
constexpr std::string_view kAsk = "ASK";
}  // namespace

void INDEXER(Runtime& rt) {
  Procedure proc(rt, "INDEXER");
  SETCURSOR(rt, 1);
  CLEAR(rt);
  DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
  DEVPOS(rt, 2, 2);
  DEVOUT(rt, PADC("ALL INDEXES WILL BE RECREATED, PREPARE TO WAIT!", 76));
  proc.private_(kAsk, "Y");
  DEVPOS(rt, 10, 31);
  DEVOUT(rt, "CONTINUE? [Y/N]");
  Runtime* r = &rt;
  Value valid =
      Value::block([r](const Args&) { return Value(AT(var_get(*r, kAsk).str(), "YN") > 0); });
  add_get(rt, ROW(rt), COL(rt) + 1, kAsk, "@!", valid);
  READMODAL(rt, var_get(rt, kGetList));
  var_set(rt, kGetList, Value::array());
  if (LASTKEY(rt) == kEsc || values_equal(var_get(rt, kAsk), Value("N"), set_on(rt, kSetExact)))
    return;
  SETCURSOR(rt, 0);
  if (FILE(rt, table::kFreqTableFile)) {
    WAITSEC(rt);
    std::vector<IndexRequest> all = freq_index_requests(
        rt, std::vector<table::IndexDef>(table::kIndexes.begin(), table::kIndexes.end()));
    build_freq_indexes(rt, all);
    return;
  }
  CLEAR(rt);
  DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
  DEVPOS(rt, 10, 2);
  DEVOUT(rt, PADC("FREQUENC.DBF IS MISSING", 76));
  DEVPOS(rt, 23, 2);
  DEVOUT(rt, PADC("PRESS ANY KEY", 76));
  INKEY(rt, 0);
}

std::vector<IndexRequest> freq_index_requests(Runtime& rt,
                                              const std::vector<table::IndexDef>& defs) {
  std::vector<IndexRequest> out;
  out.reserve(defs.size());
  for (const table::IndexDef& ix : defs)
    out.push_back({ix.file, ix.key_text, FIELDBLOCK(rt, ix.field)});
  return out;
}

void build_freq_indexes(Runtime& rt, std::vector<IndexRequest>& pending,
                        const std::function<void()>& built) {
  while (!pending.empty()) {
    DBUSEAREA(rt, true, Value(), table::kFreqTable, Value(), Value(), false);
    // Default at the table's open skips one build, as it did when each
    // build opened the table for itself.
    if (!USED(rt)) {
      pending.erase(pending.begin());
      continue;
    }
    create_indexes(rt, pending, built);
    close_all_tables(rt);
  }
}

}  // namespace kv
