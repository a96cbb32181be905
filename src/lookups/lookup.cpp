// LOOKUP: the who-is-on listing.
//
// Unlike the listings by place it asks its question first and only then
// looks for the table and the frequency index, which it opens in a new work
// area.  ASK carries four decimals from its input field, so the printed
// heading shows 155.745 as "155.7450"; the seek formats it to the index's
// own key and the loop compares numbers by value.
#include "lookups/lookup.h"

#include "forms/readmodal.h"
#include "lookups/cityfreq.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

// LOOKUP's variables: the frequency asked for, the print answer, the lines shown.
constexpr std::string_view kAsk = "ASK";
constexpr std::string_view kPrintData = "PRINT_DATA";
constexpr std::string_view kCounter = "COUNTER";

// One listed line: licensee, service, call sign and city at full width,
// the county trimmed.  The frequency is the one asked for and is not repeated.
std::string who_line(const FreqFields& f) {
  std::string line = f.text(f.licensee);
  for (int pos : {f.service, f.callsign, f.city}) line.append("  ").append(f.text(pos));
  return line.append("  ").append(RTRIM(f.text(f.county)));
}

}  // namespace

void LOOKUP(Runtime& rt) {
  Procedure proc(rt, "LOOKUP");
  proc.private_(kAsk);
  proc.private_(kPrintData);
  proc.private_(kCounter);

  SETCURSOR(rt, 1);
  CLS(rt);
  DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
  var_set(rt, kAsk, Value::number(0, table::kFreqPromptWidth, table::kFreqPromptDecimals));
  var_set(rt, kPrintData, "N");
  var_set(rt, kCounter, 0);

  DEVPOS(rt, 10, 2);
  DEVOUT(rt, "FREQUENCY?");
  add_get(rt, ROW(rt), COL(rt) + 1, kAsk, table::kFreqPicture);
  DEVPOS(rt, 12, 2);
  DEVOUT(rt, "    PRINT?");
  print_answer_field(rt);
  READMODAL(rt, var_get(rt, kGetList));
  var_set(rt, kGetList, Value::array());

  Value ask = var_get(rt, kAsk);
  if (values_equal(ask, 0, true) || LASTKEY(rt) == kEsc) {
    close_all_tables(rt);
    return;
  }

  SETCURSOR(rt, 0);
  CLS(rt);
  if (!FILE(rt, table::kFreqTableFile) || !FILE(rt, table::kFreqIndex.ntx_name)) {
    notice_screen(rt, "FREQUENC.DBF AND/OR FREQ.NTX IS MISSING");
    close_all_tables(rt);
    return;
  }
  DBUSEAREA(rt, true, Value(), table::kFreqTable, Value(), Value(), false);
  DBSETINDEX(rt, table::kFreqIndex.file);
  DBGOTOP(rt);

  if (!DBSEEK(rt, ask)) {
    // The table is closed before the wait for the key.
    close_all_tables(rt);
    notice_screen(rt, "NO MATCHING FREQUENCY");
    return;
  }
  FreqFields f(rt);
  page_listing(
      rt, var_get(rt, kPrintData).str() != "N", [&] { return "WHO'S ON " + ALLTRIM(STR(ask)); },
      [&] { return values_equal(f.get(f.frequency), ask, set_on(rt, kSetExact)); },
      [&] { return who_line(f); });
  close_all_tables(rt);
}

}  // namespace kv
