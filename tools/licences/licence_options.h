// The options of the licences command, read and checked together.
#pragma once

#include <string>
#include <vector>

#include "licences/licence_values.h"
#include "shared/place_reach.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::licences {

struct Options {
  std::vector<std::string> sources, states, counties;
  std::string out = table::kFreqTableFile, status = "A";
  bool force = false, index = false, ascii = false, control_points = true, six = false;
  bool update = false, daily = false, dry_run = false, layout_given = false;
  bool allow_removal = false, from_daily = false;
  bool no_index = false, out_given = false;
  int licensee = 24, service = 8, callsign = 8, city = kCityPrompt, county = kCountyPrompt;
  int freq_width = 11, freq_decimals = 4;
};

bool letters(const std::string& s);

// The codes the licence data gives its locations' states: the fifty states,
// the District of Columbia and the territories.
constexpr std::string_view kStateCodes[] = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP"};

// Adds the states of a --state list ("PA" or "PA,OH"), each once.
void add_states(Options& o, const std::string& value);

// Sets the width a --width option gives (FIELD=N, or FREQUENCY=W.D); a usage
// error for another field or a width the field cannot have.
void set_width(Options& o, const std::string& v);

// The checks of the options together, once all are read: a source given,
// no two that contradict each other, a frequency width written exactly.
void check_options(const Options& o);

Options parse_options(const std::vector<std::string>& raw);

}  // namespace kv::tools::licences
