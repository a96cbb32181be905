// The options of the licences command (see licence_options.h).
#include "licences/licence_options.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/table_tool.h"
#include "shared/cp437_text.h"
#include "value/text.h"

namespace kv::tools::licences {

using table::TableError;
using table::TableOp;

// Turns the command line of the licences command into one Options value and refuses what cannot
// work. parse_options walks the arguments once, handing state lists to add_states and widths to
// set_width, which check each value as they store it. Rules that span several options wait for
// check_options, which runs after the last argument, so the order in which options are given does
// not matter to them. Bad input leaves by exception, so a caller gets a complete, checked Options
// or none.
bool letters(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void add_states(Options& o, const std::string& value) {
  std::string list = UPPER(value);
  // The bound is <= so that an empty last item is still looked at: "PA," has size 3, the second
  // pass starts at 3, finds an empty item and is refused. For "PA" the next start is 3, past size
  // 2, and the loop ends.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = std::min(list.find(',', at), list.size());
    std::string st(trim(std::string_view(list).substr(at, comma - at)));
    if (st.size() != 2 || !letters(st))
      throw UsageError("--state needs the two letters of a state, such as PA or PA,OH, not \"" +
                       st + "\"");
    if (std::find(std::begin(kStateCodes), std::end(kStateCodes), st) == std::end(kStateCodes))
      throw UsageError("--state " + st +
                       ": no state code (the 50 states, DC, and PR, VI, GU, AS, MP)");
    // The list grows across repeated --state options, so the search for duplicates covers earlier
    // options as well as this one.
    if (std::find(o.states.begin(), o.states.end(), st) == o.states.end()) o.states.push_back(st);
    at = comma + 1;
  }
}

void set_width(Options& o, const std::string& v) {
  // Without "=", both field and n stay empty, no field name matches and the value ends in the
  // usage error below.
  size_t eq = v.find('=');
  std::string field = UPPER(v.substr(0, eq == std::string::npos ? 0 : eq));
  std::string n = eq == std::string::npos ? "" : v.substr(eq + 1);
  if (field == table::kFrequencyField.name) {
    size_t point = n.find('.');
    if (point == std::string::npos)
      throw UsageError("--width FREQUENCY needs WIDTH.DECIMALS, such as 13.5");
    o.freq_width = static_cast<int>(parse_count("--width FREQUENCY", n.substr(0, point), 20));
    o.freq_decimals = static_cast<int>(parse_count("--width FREQUENCY", n.substr(point + 1), 8));
    // The width counts the point itself, hence the further 1 taken off: 13.5 leaves 13 - 5 - 1 = 7
    // places and passes, while 12.6 leaves 5 and is refused.
    if (o.freq_decimals < 4 || o.freq_width - o.freq_decimals - 1 < 6)
      throw UsageError(
          "--width FREQUENCY must keep 4 to 8 decimals and 6 places before the "
          "point (frequencies in MHz up to 999999), within 20 in all");
    return;
  }
  // Pairs a field's name with the member of o that holds its width, so one parse and one check
  // against least serve all five text fields.
  struct Named {
    const char* name;
    int* width;
    int least;
  };
  const Named named[] = {{table::kLicenseeField.name, &o.licensee, 1},
                         {table::kServiceField.name, &o.service, 2},
                         {table::kCallsignField.name, &o.callsign, 1},
                         {table::kCityField.name, &o.city, kCityPrompt},
                         {table::kCountyField.name, &o.county, kCountyPrompt}};
  const Named* f = nullptr;
  for (const Named& x : named)
    if (field == x.name) f = &x;
  if (!f)
    throw UsageError(
        "--width needs FIELD=N for LICENSEE, SERVICE, CALLSIGN, CITY, COUNTY "
        "or FREQUENCY=W.D, not \"" +
        v + "\"");
  *f->width = static_cast<int>(parse_count("--width " + field, n, 254));
  if (*f->width < f->least)
    throw UsageError("--width " + field + " must be at least " + std::to_string(f->least) +
                     (f->least > 2 ? " (the program's prompt for it takes that many)" : ""));
}

// Each check throws at the first conflict found. The last one takes 1 from the frequency width for
// the point, so 13.5 counts as 12 digits, and it reports a TableError where the others report a
// UsageError.
void check_options(const Options& o) {
  if (o.sources.empty()) throw UsageError("which licence archive or folder?");
  if ((o.daily || o.allow_removal) && !o.update)
    throw UsageError(std::string(o.daily ? "--daily" : "--allow-removal") + " goes with --update");
  if (o.from_daily && o.update)
    throw UsageError("--from-daily is for a first import: an update from dailies takes --daily");
  if (o.update && o.force)
    throw UsageError(
        "--update keeps your records and --force makes the table anew without them: give one");
  // layout_given records that --width or --fields was typed, not that it changed something:
  // --fields all names the default and is still refused here.
  if (o.update && o.layout_given)
    throw UsageError(
        "--update keeps the table's fields and widths: --width and --fields are "
        "for a new table");
  // The numbers are written from 64-bit integers: a width of more digits
  // than those hold exactly would write wrong frequencies.
  if (o.freq_width - 1 > kMaxFreqDigits)
    throw TableError(TableOp::Create, o.out,
                     "FREQUENCY N " + std::to_string(o.freq_width) + "." +
                         std::to_string(o.freq_decimals) + " has " +
                         std::to_string(o.freq_width - 1) + " digits, more than the " +
                         std::to_string(kMaxFreqDigits) +
                         " the command writes exactly (give a width of at most " +
                         std::to_string(kMaxFreqDigits + 1) + ")");
}

Options parse_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = out_value(args, i);
      // Tells a name typed by the user from the default one, even when both are the same.
      o.out_given = true;
    } else if (a == "--state") {
      add_states(o, option_value(args, i));
    } else if (a == "--county") {
      std::string name;
      uint64_t replaced = 0;
      source_to_cp437(trim(option_value(args, i)), name, &replaced);
      // Upper-casing follows the conversion because it works on code page 437 bytes, not on the
      // text as typed.
      cp437_upper(name);
      if (name.empty()) throw UsageError("--county needs the name of a county");
      o.counties.push_back(name);
    } else if (a == "--status") {
      // A repeated --status replaces the earlier one, whereas states and counties add up.
      o.status = UPPER(option_value(args, i));
      if (!letters(o.status))
        throw UsageError("--status needs letters, such as A or AE, not \"" + o.status + "\"");
    } else if (a == "--fields") {
      std::string v = option_value(args, i);
      // Compared as typed, unlike states and status, which are upper-cased first: "ALL" is
      // refused.
      if (v != "six" && v != "all")
        throw UsageError("--fields takes six (the six fields only) or all, not \"" + v + "\"");
      o.six = v == "six";
      o.layout_given = true;
    } else if (a == "--update") {
      o.update = true;
    } else if (a == "--daily") {
      o.daily = true;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--allow-removal") {
      o.allow_removal = true;
    } else if (a == "--from-daily") {
      o.from_daily = true;
    } else if (a == "--no-control-points") {
      o.control_points = false;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--no-index") {
      o.no_index = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--width") {
      o.layout_given = true;
      set_width(o, option_value(args, i));
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" has size 1, so it does not come here but is taken as a source.
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      o.sources.push_back(a);
    }
  }
  check_options(o);
  return o;
}

}  // namespace kv::tools::licences
