// The points of --near PLACE from the table's own coordinates (see near_place.h).
#include "find/near_place.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "find/find_match.h"
#include "find/find_records.h"
#include "shared/progress.h"
#include "shared/usage_error.h"

namespace kv::tools::find {

namespace {

// The city as the table has it in one county and state.
struct Spot {
  // The pair is the key of a Spot; county is blank too where the table lacks COUNTY.
  std::string county, state;  // trimmed, upper case; state blank without STATE
  std::vector<std::pair<std::string, std::string>> locations;  // distinct, as stored
  // Divided by the number of locations, not of records, to give the mean.
  double lat_sum = 0, lon_sum = 0;                             // degrees, over locations
  // Both count records, repeats of a location included, and serve only the messages.
  uint64_t records = 0, with_coordinates = 0;
};

// A missing field reads as blank for every record, so the city is not split by a column the table
// lacks.
std::string upper_field(const char* rec, const FieldDesc* d) {
  return d ? upper_text(std::string(table::trim_blanks(field_of(rec, *d)))) : std::string();
}

std::string spot_name(const std::string& city, const Spot& s) {
  std::string n = city + "," + s.county;
  if (!s.state.empty()) n += " in " + s.state;
  return n;
}

std::string spot_names(const std::string& city, const std::vector<const Spot*>& spots) {
  std::string out;
  for (const Spot* s : spots) out.append(out.empty() ? "" : "; ").append(spot_name(city, *s));
  return out;
}

// The city's records, live ones only, in one Spot per county and state.
std::vector<Spot> spots_of(platform::FileSystem& fs, Console& console, const DbfFile& t,
                           const NearPlace& p) {
  Layout l(t);
  const FieldDesc& lat = l.need(table::kLatitudeField, "--near");
  const FieldDesc& lon = l.need(table::kLongitudeField, "--near");
  const FieldDesc* county = l.maybe(table::kCountyField);
  const FieldDesc* state = l.maybe(table::kStateField);
  Filters q;
  // Only the city is searched for. The caller's other filters do not narrow the records behind the
  // mean; --state comes in later, in one_spot.
  q.cities.push_back(PlaceName{p.city, false});
  Matcher m(q, t);
  Found found = find_records(fs, console, t, q, m);
  std::vector<Spot> spots;
  for (size_t i = 0; i < found.size(); ++i) {
    const char* rec = found.rec(i);
    std::string c = upper_field(rec, county), s = upper_field(rec, state);
    auto at = std::find_if(spots.begin(), spots.end(),
                           [&](const Spot& x) { return x.county == c && x.state == s; });
    // insert may move the vector's storage, so at is taken anew from its result.
    if (at == spots.end()) at = spots.insert(spots.end(), Spot{c, s, {}, 0, 0, 0, 0});
    ++at->records;
    std::pair<std::string, std::string> where{std::string(table::trim_blanks(field_of(rec, lat))),
                                              std::string(table::trim_blanks(field_of(rec, lon)))};
    // Comes after the record is counted, so that one_spot can say how many records a Spot without
    // coordinates has.
    if (where.first.empty() || where.second.empty()) continue;
    ++at->with_coordinates;
    // Pairs are compared as text. A repeat has already raised with_coordinates but must not reach
    // the sums, or a tower with ten frequencies would weigh ten times.
    if (std::find(at->locations.begin(), at->locations.end(), where) != at->locations.end())
      continue;
    at->lat_sum += table::parse_number(where.first);
    at->lon_sum += table::parse_number(where.second);
    at->locations.push_back(std::move(where));
  }
  return spots;
}

// The one Spot of p the county and --state leave, or a UsageError that
// names the choices.
const Spot& one_spot(const std::vector<Spot>& spots, const NearPlace& p, const Filters& f) {
  const std::string what = "--near " + p.given + ": ";
  if (spots.empty()) {
    // True when the first character is a sign, point or digit, as in "40.2", which looks like an
    // attempt at a point; the message then adds how to write one.
    bool numeric = p.given.find_first_of("+-.0123456789") == 0;
    throw UsageError(what + "no city " + p.city + " in the table" +
                     (numeric ? " (a point is LAT,LON in decimal degrees)" : ""));
  }
  // all is kept beside left so that a refusal can list every choice the table has, not just those
  // that passed.
  std::vector<const Spot*> all, left;
  for (const Spot& s : spots) {
    all.push_back(&s);
    bool state_ok =
        f.states.empty() || std::find(f.states.begin(), f.states.end(), s.state) != f.states.end();
    if (state_ok && (p.county.empty() || s.county == p.county)) left.push_back(&s);
  }
  // Reached only when a county or --state was given: with neither, every Spot passes, and spots is
  // not empty here.
  if (left.empty())
    throw UsageError(what + "no " + p.city + " in " +
                     (p.county.empty() ? "" : "the county " + p.county) +
                     (p.county.empty() || f.states.empty() ? "" : " and ") +
                     (f.states.empty() ? "" : "the states of --state") + "; the table has it in " +
                     spot_names(p.city, all));
  if (left.size() > 1)
    throw UsageError(what + "a city in more than one county or state (" + spot_names(p.city, left) +
                     "); name one as CITY,COUNTY or with --state");
  const Spot& s = *left.front();
  // Past this check there is at least one location, which place_points relies on when it divides
  // by their number.
  if (s.locations.empty())
    throw UsageError(what + "the table has no coordinates for " + spot_name(p.city, s) + " (" +
                     counted(s.records, "record") + ", none with LATITUDE and LONGITUDE)");
  // Refers into the caller's spots, which must outlive its use.
  return s;
}

}  // namespace

void place_points(platform::FileSystem& fs, Console& console, const DbfFile& t, Filters& f,
                  std::vector<std::string>& notes) {
  if (f.near_places.empty()) return;
  Layout l(t);
  // Asked for only once there is a place to look up, so a table without CITY is not refused
  // otherwise.
  l.need(table::kCityField, "--near CITY");
  for (const NearPlace& p : f.near_places) {
    // Checked before the search: without the field every Spot has a blank county, and one_spot
    // would blame the county given instead of the table.
    if (!p.county.empty()) l.need(table::kCountyField, "--near CITY,COUNTY");
    std::vector<Spot> spots = spots_of(fs, console, t, p);
    const Spot& s = one_spot(spots, p, f);
    double n = static_cast<double>(s.locations.size());
    // Locations at latitudes 40.20 and 40.30 give 40.25, however many records each has.
    double lat = s.lat_sum / n, lon = s.lon_sum / n;
    // Added after any points already in f.near, in radians; the note below shows the same point in
    // degrees.
    f.near.push_back({radians(lat), radians(lon)});
    char point[64];
    std::snprintf(point, sizeof point, "%.5f,%.5f", lat, lon);
    notes.push_back("--near " + p.given + ": " + point + ", the mean of " +
                    counted(s.locations.size(), "location") + " of " + spot_name(p.city, s) + " (" +
                    counted(s.with_coordinates, "record") + ")");
  }
}

}  // namespace kv::tools::find
