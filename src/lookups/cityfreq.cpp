// CITYFREQ and COUNFREQ, and the paged listing they share with LOOKUP.
//
// Both procedures check for the table and their index before anything is
// opened, open the table in the current work area with that index, ask for
// the place and whether to print, seek the place at the full width of its
// input field, and list while the record's place field equals the place
// under the comparison rule in force (the exact rule, which start-up turns
// on).  The seek compares over the length of the sought text, so with a key
// wider than the input it can land on a longer name ("NORTH EAST T" finds
// "NORTH EAST TOWNSHIP"); the comparison then fails on the first record and
// nothing is listed.
#include "lookups/cityfreq.h"

#include "forms/readmodal.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

// The listing's variables; the place variable is named in PlaceListing.
constexpr std::string_view kPrintData = "PRINT_DATA";
constexpr std::string_view kCounter = "COUNTER";

// What the listing by city and the listing by county differ in.
struct PlaceListing {
  const char* procedure;
  const table::IndexDef* index;  // opened as index->file after index->ntx_name is found
  const char* missing;           // message of the missing-file screen
  const char* title;             // title of the input form, row 2
  const char* variable;          // the place variable, as its input field names it
  int width;                     // its width
  const char* place_prompt;      // row 8
  const char* print_prompt;      // row 10
  int prompt_col;                // both prompts; they end in the same column
  bool by_city;  // CITY is compared with the place, COUNTY ends each line; or the reverse
};

constexpr PlaceListing kByCity{.procedure = "CITYFREQ",
                               .index = &table::kCityIndex,
                               .missing = "FREQUENC.DBF AND/OR CITY.NTX IS MISSING",
                               .title = "ALL FREQUENCY DATA FOR ONE CITY",
                               .variable = "MCITY",
                               .width = table::kCityPrompt,
                               .place_prompt = " CITY?",
                               .print_prompt = "PRINT?",
                               .prompt_col = 30,
                               .by_city = true};

constexpr PlaceListing kByCounty{.procedure = "COUNFREQ",
                                 .index = &table::kCountyIndex,
                                 .missing = "FREQUENC.DBF AND/OR COUNTY.NTX IS MISSING",
                                 .title = "ALL FREQUENCY DATA FOR ONE COUNTY",
                                 .variable = "MCOUNTY",
                                 .width = table::kCountyPrompt,
                                 .place_prompt = "COUNTY?",
                                 .print_prompt = " PRINT?",
                                 .prompt_col = 25,
                                 .by_city = false};

constexpr int kScreenPage = 23;
constexpr int kPrintedPage = 58;

int counter(Runtime& rt) { return static_cast<int>(var_get(rt, kCounter).integer()); }
void set_counter(Runtime& rt, int n) { var_set(rt, kCounter, n); }

void press_any_key(Runtime& rt) {
  DEVPOS(rt, 24, 2);
  DEVOUT(rt, PADC("PRESS ANY KEY", 76));
}

// One listed line: the frequency in its field's own width and decimals, the
// licensee, service and call sign at full width, the other place trimmed.
// The texts are appended from the record as it stands.
std::string place_line(const FreqFields& f, int other_place) {
  std::string line = STR(f.get(f.frequency)), keep;
  for (int pos : {f.licensee, f.service, f.callsign}) line.append("  ").append(f.view(pos, keep));
  std::string_view other = f.view(other_place, keep);
  while (!other.empty() && other.back() == ' ') other.remove_suffix(1);
  return line.append("  ").append(other);
}

void place_listing(Runtime& rt, const PlaceListing& how) {
  Procedure proc(rt, how.procedure);
  proc.private_(how.variable);
  proc.private_(kPrintData);
  proc.private_(kCounter);

  SETCURSOR(rt, 1);
  CLS(rt);
  set_counter(rt, 0);
  var_set(rt, how.variable, SPACE(how.width));
  var_set(rt, kPrintData, "N");

  if (!FILE(rt, table::kFreqTableFile) || !FILE(rt, how.index->ntx_name)) {
    SETCURSOR(rt, 0);
    notice_screen(rt, how.missing);
    close_all_tables(rt);
    return;
  }
  DBUSEAREA(rt, false, Value(), table::kFreqTable, Value(), Value(), false);
  DBSETINDEX(rt, how.index->file);
  DBGOTOP(rt);

  CLS(rt);
  DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
  DEVPOS(rt, 2, 2);
  DEVOUT(rt, PADC(how.title, 76));
  DEVPOS(rt, 8, how.prompt_col);
  DEVOUT(rt, how.place_prompt);
  add_get(rt, ROW(rt), COL(rt) + 1, how.variable, "@!");
  DEVPOS(rt, 10, how.prompt_col);
  DEVOUT(rt, how.print_prompt);
  print_answer_field(rt);
  READMODAL(rt, var_get(rt, kGetList));
  var_set(rt, kGetList, Value::array());

  Value place = var_get(rt, how.variable);
  if (LASTKEY(rt) == kEsc || ALLTRIM(place.str()).empty()) {
    close_all_tables(rt);
    return;
  }

  SETCURSOR(rt, 0);
  CLS(rt);
  if (!DBSEEK(rt, place)) {
    notice_screen(rt, "NO DATA FOUND FOR " + ALLTRIM(place.str()));
  } else {
    FreqFields f(rt);
    int this_place = how.by_city ? f.city : f.county, other_place = how.by_city ? f.county : f.city;
    page_listing(
        rt, var_get(rt, kPrintData).str() != "N",
        "FREQUENCY LIST FOR " + ALLTRIM(place.str()) + ", " + rt.printer->state() + ".",
        [&] {
          std::string keep;
          return texts_equal(f.view(this_place, keep), place.str(), set_on(rt, kSetExact));
        },
        [&] { return place_line(f, other_place); });
  }
  close_all_tables(rt);
}

}  // namespace

void CITYFREQ(Runtime& rt) { place_listing(rt, kByCity); }
void COUNFREQ(Runtime& rt) { place_listing(rt, kByCounty); }

FreqFields::FreqFields(Runtime& rt) : rt(&rt) {
  table::WorkArea* w = current_area(rt);
  auto pos = [w](const char* name) { return w ? w->field_pos(name) : 0; };
  frequency = pos(table::kFrequencyField.name);
  licensee = pos(table::kLicenseeField.name);
  service = pos(table::kServiceField.name);
  callsign = pos(table::kCallsignField.name);
  city = pos(table::kCityField.name);
  county = pos(table::kCountyField.name);
}

Value FreqFields::get(int pos) const {
  table::WorkArea* w = current_area(*rt);
  return w ? w->get(pos) : Value();
}

std::string_view FreqFields::view(int pos, std::string& keep) const {
  table::WorkArea* w = current_area(*rt);
  std::string_view out;
  if (w && w->chars(pos, out)) return out;
  keep = text(pos);
  return keep;
}

void print_answer_field(Runtime& rt) {
  Runtime* r = &rt;
  Value valid =
      Value::block([r](const Args&) { return AT(var_get(*r, kPrintData).str(), "YN") > 0; });
  add_get(rt, ROW(rt), COL(rt) + 1, kPrintData, "@!", valid);
}

bool page_listing(Runtime& rt, bool to_printer, const std::string& heading,
                  const std::function<bool()>& matches, const std::function<std::string()>& line) {
  if (!to_printer) {
    while (matches()) {
      int n = counter(rt) + 1;
      set_counter(rt, n);
      QOUT(rt, line());
      if (n == kScreenPage) {
        set_counter(rt, 0);
        press_any_key(rt);
        if (INKEY(rt, 0) == kEsc) {
          CLEAR(rt);
          return false;
        }
        CLS(rt);
      }
      DBSKIP(rt);
    }
    if (counter(rt) != 0) {
      press_any_key(rt);
      INKEY(rt, 0);
    }
    return true;
  }

  // Nothing reads COUNTER while the pages print, so it is counted here and
  // set once they are done rather than looked up by name for every record.
  SET(rt, kSetPrinter, "ON");
  int n = counter(rt);
  while (matches()) {
    if (++n == 1) {
      QOUT(rt, PADC(heading, 76));
      QOUT(rt);
    }
    QOUT(rt, line());
    if (n == kPrintedPage) {
      n = 0;
      EJECT_(rt);
    }
    DBSKIP(rt);
  }
  set_counter(rt, n);
  if (n != 0) EJECT_(rt);
  SET(rt, kSetPrinter, "OFF");
  return true;
}

}  // namespace kv
