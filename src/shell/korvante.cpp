// KORVANTE, the start-up procedure.
//
// Start-up puts the screen in a known state, makes the four settings every
// later screen depends on, keeps the start-up colours in DOS_COLOR, chooses
// the colours from the display adapter, refuses a table whose FREQUENCY
// field no index can key, builds any missing index file behind the working
// box, and hands over to the main menu for good.
#include "shell/korvante.h"

#include "console/display.h"
#include "data/indexer.h"
#include "data/waitsec.h"
#include "host/files.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/error.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv {

namespace {

// What start-up showed, for main to tell once the terminal is back.
struct StartUpNotes {
  bool table_missing = false;
};

// A FREQUENCY field too narrow for freq.ntx would make every lookup fail on
// an index that cannot be built; the table is refused before anything else.
// A table that cannot be read here is left to the operation that meets it.
void refuse_narrow_frequency(Runtime& rt) {
  std::string fault;
  try {
    auto t = table::DbfFile::open(*rt.host, platform::resolve_name(*rt.host, table::kFreqTableFile),
                                  false, true);
    int i = t->field_index(table::kFrequencyField.name);
    if (i >= 0) fault = table::numeric_key_fault(t->fields()[static_cast<size_t>(i)]);
  } catch (const table::TableError&) {
    return;
  }
  if (!fault.empty())
    standard_error(rt, ErrorInfo{"Open error", table::kFreqTableFile,
                                 fault + "; KORVANTE cannot use it", false, false, false, ""});
}

}  // namespace

bool table_missing_shown(Runtime& rt) { return rt.module<StartUpNotes>().table_missing; }

void KORVANTE(Runtime& rt) {
  Procedure proc(rt, "KORVANTE");
  CLEAR(rt);
  SETCURSOR(rt, 0);
  SET(rt, kSetScoreboard, "OFF");
  SET(rt, kSetDeleted, "OFF");
  SET(rt, kSetConfirm, "ON");
  SET(rt, kSetExact, "ON");
  PUBLIC(rt, kDosColor);
  var_set(rt, kDosColor, SETCOLOR(rt));

  // MONTYPE detects afresh at each comparison.
  if (MONTYPE(rt) == 1 || MONTYPE(rt) == 7 || MONTYPE(rt) == 11)
    SETCOLOR(rt, var_get(rt, kDosColor).str());
  else
    SETCOLOR(rt, kBlueColors);

  if (FILE(rt, table::kFreqTableFile)) refuse_narrow_frequency(rt);
  std::vector<table::IndexDef> missing;
  for (const table::IndexDef& ix : table::kIndexes)
    if (!FILE(rt, ix.ntx_name)) missing.push_back(ix);
  if (!missing.empty() && FILE(rt, table::kFreqTableFile)) {
    // The missing files are built together; the working box is shown
    // afresh for each file still to come as one is in place.
    std::vector<IndexRequest> pending = freq_index_requests(rt, missing);
    size_t to_come = pending.size();
    auto next_box = [&] {
      if (--to_come > 0) WAITSEC(rt);
    };
    while (!pending.empty()) {
      WAITSEC(rt);
      // Menu at an index error leaves that build for the next ones.
      if (!abandonable(rt, [&] { build_freq_indexes(rt, pending, next_box); }))
        pending.erase(pending.begin());
      to_come = pending.size();
    }
  } else {
    for (size_t i = 0; i < missing.size(); ++i) {
      CLS(rt);
      DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
      DEVPOS(rt, 10, 2);
      DEVOUT(rt, PADC("FREQUENC.DBF NOT FOUND", 76));
      rt.module<StartUpNotes>().table_missing = true;
      DEVPOS(rt, 23, 2);
      DEVOUT(rt, PADC("PRESS ANY KEY", 76));
      INKEY(rt, 0);
    }
  }
  MAINMENU(rt);
}

}  // namespace kv
