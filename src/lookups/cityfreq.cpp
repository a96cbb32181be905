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
//
// The printed heading names a state: KORVANTE_STATE's when it is set;
// otherwise, where the table has STATE, the one every listed record with a
// STATE names, and PA when they name none or more than one.  The records'
// STATEs are read as their lines are, so the lines are held until a second
// state shows (the heading is then PA) or the records end; a table without
// STATE prints as it always did, line by line.
#include "lookups/cityfreq.h"

#include <vector>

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
constexpr std::string_view kDefaultState = "PA";

int counter(Runtime& rt) { return static_cast<int>(var_get(rt, kCounter).integer()); }
void set_counter(Runtime& rt, int n) { var_set(rt, kCounter, n); }

void press_any_key(Runtime& rt) {
  DEVPOS(rt, 24, 2);
  DEVOUT(rt, PADC("PRESS ANY KEY", 76));
}

// One listed line: the frequency in its field's own width and decimals, the
// licensee, service and call sign at full width, the other place trimmed.
// The texts are appended from the record as it stands, the frequency too
// where its text is what STR would make of it.
std::string place_line(const FreqFields& f, int other_place) {
  std::string line, keep;
  table::WorkArea* w = current_area(*f.rt);
  std::string_view number;
  if (w && w->number_text(f.frequency, number))
    line.assign(number);
  else
    line = STR(f.get(f.frequency));
  for (int pos : {f.licensee, f.service, f.callsign}) line.append("  ").append(f.view(pos, keep));
  std::string_view other = f.view(other_place, keep);
  while (!other.empty() && other.back() == ' ') other.remove_suffix(1);
  return line.append("  ").append(other);
}

// The state the listed records name in STATE, blank ones aside, in
// capitals: the one they all name, else PA.
class RecordsState {
 public:
  // Takes one record's STATE; true once two differ, when no later record
  // changes the answer.
  bool add(std::string_view state) {
    while (!state.empty() && state.front() == ' ') state.remove_prefix(1);
    while (!state.empty() && state.back() == ' ') state.remove_suffix(1);
    if (state.empty() || differ_) return differ_;
    std::string upper(state);
    for (char& c : upper) c = ascii_upper(c);
    if (seen_.empty())
      seen_ = upper;
    else
      differ_ = upper != seen_;
    return differ_;
  }
  std::string state() const {
    return differ_ || seen_.empty() ? std::string(kDefaultState) : seen_;
  }

 private:
  std::string seen_;
  bool differ_ = false;
};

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
    std::string given = rt.printer->state();
    bool from_data = given.empty() && f.state > 0;
    if (given.empty()) given = kDefaultState;
    RecordsState seen;
    std::function<bool()> heading_known;
    if (from_data)
      heading_known = [&] {
        std::string keep;
        return seen.add(f.view(f.state, keep));
      };
    page_listing(
        rt, var_get(rt, kPrintData).str() != "N",
        [&] {
          return "FREQUENCY LIST FOR " + ALLTRIM(place.str()) + ", " +
                 (from_data ? seen.state() : given) + ".";
        },
        [&] {
          std::string keep;
          return texts_equal(f.view(this_place, keep), place.str(), set_on(rt, kSetExact));
        },
        [&] { return place_line(f, other_place); }, heading_known);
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
  state = pos(table::kStateField.name);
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

bool page_listing(Runtime& rt, bool to_printer, const std::function<std::string()>& heading,
                  const std::function<bool()>& matches, const std::function<std::string()>& line,
                  const std::function<bool()>& heading_known) {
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
  auto print = [&](const std::string& text) {
    if (++n == 1) {
      QOUT(rt, PADC(heading(), 76));
      QOUT(rt);
    }
    qout_text(rt, text);
    if (n == kPrintedPage) {
      n = 0;
      EJECT_(rt);
    }
  };
  // The lines read while the heading is not known yet, in order.
  std::vector<std::string> held;
  bool known = !heading_known;
  while (matches()) {
    if (known) {
      print(line());
    } else {
      held.push_back(line());
      if (heading_known()) {
        known = true;
        for (const std::string& text : held) print(text);
        held.clear();
      }
    }
    DBSKIP(rt);
  }
  for (const std::string& text : held) print(text);
  set_counter(rt, n);
  if (n != 0) EJECT_(rt);
  SET(rt, kSetPrinter, "OFF");
  return true;
}

}  // namespace kv
