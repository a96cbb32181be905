// Whether a record passes the filters of find (see find_match.h).
#include "find/find_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/table_tool.h"
#include "value/text.h"

namespace kv::tools::find {

// Looks the field up by name and checks its type before handing it out, so later code can read it
// by offset without testing again. The text in why opens both error messages, which is why callers
// pass the option the user typed. The reference leads into the table's own field list, so it
// outlives this Layout but not the table.
const FieldDesc& Layout::need(const table::FreqField& f, const char* why) const {
  int i = t_.field_index(f.name);
  if (i < 0)
    throw UsageError(std::string(why) + " needs the field " + f.name + ", which " + t_.path() +
                     " does not have");
  const FieldDesc& d = t_.fields()[static_cast<size_t>(i)];
  // f.types is a string of the type letters the field may have; one match is enough.
  if (std::strchr(f.types, d.type) == nullptr)
    throw UsageError(std::string(why) + " needs " + f.name + " to be " + f.kind + ", not " +
                     std::string(1, d.type));
  return d;
}

// The view points into rec and copies nothing, so it is good only while that record's buffer is
// unchanged. It spans the full width of the field, padding blanks included; callers trim it where
// blanks matter.
std::string_view field_of(const char* rec, const FieldDesc& d) {
  return {rec + d.offset, static_cast<size_t>(d.length)};
}

// Only hay is raised to upper case here, so the needle must come in upper case already, as
// cp437_arg leaves it; a lower-case letter in it would never match.
bool contains(std::string_view hay, const std::string& upper_needle) {
  if (upper_needle.size() > hay.size()) return false;
  for (size_t i = 0; i + upper_needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < upper_needle.size() && ascii_upper(hay[i + k]) == upper_needle[k]) ++k;
    // An empty needle gets here at once with k at 0 and so matches any text, even an empty one.
    if (k == upper_needle.size()) return true;
  }
  return false;
}

bool record_point(const char* rec, const FieldDesc& lat, const FieldDesc& lon, Point& p) {
  std::string_view la = table::trim_blanks(field_of(rec, lat));
  std::string_view lo = table::trim_blanks(field_of(rec, lon));
  // One blank half is enough to refuse the record; p is then left as the caller had it.
  if (la.empty() || lo.empty()) return false;
  p = {radians(table::parse_number(la)), radians(table::parse_number(lo))};
  return true;
}

// Binds each filter given to its field; a pointer left null means the filter was not asked for,
// and operator() skips it. The Matcher keeps a reference to f and pointers into t's fields, so
// both must outlive it.
Matcher::Matcher(const Filters& f, const DbfFile& t) : f_(f) {
  Layout l(t);
  if (!f.cities.empty()) city_ = &l.need(table::kCityField, "--city");
  if (!f.counties.empty()) county_ = &l.need(table::kCountyField, "--county");
  if (!f.freqs.empty() || !f.bands.empty()) {
    // Both filters read the same field; when both are given, an error names --freq.
    freq_ = &l.need(table::kFrequencyField, f.freqs.empty() ? "--band" : "--freq");
    // The channel: equal at the field's decimals, as the lookup's prompt
    // compares it.
    double half = 0.5 * std::pow(10.0, -freq_->decimals);
    for (double v : f.freqs) {
      // A tolerance of 0 counts as given, since only -1 means none. With --within 5, 146.52 gives
      // 146.515 to 146.525 MHz; without it, a field of 4 decimals gives 0.00005 to either side.
      double d = f.within_khz >= 0 ? f.within_khz / 1000.0 + 1e-9 : half;
      freq_ranges_.push_back({v - d, v + d});
    }
    // The bounds are closed, and the small margin keeps a value equal to LOW or HIGH from falling
    // out through binary rounding.
    for (const Range& b : f.bands) band_ranges_.push_back({b.low - 1e-9, b.high + 1e-9});
  }
  if (!f.services.empty()) {
    service_ = &l.need(table::kServiceField, "--service");
    for (const std::string& s : f.services) {
      services_.push_back(s);
      // A service that has a word of its own is sought under both spellings, so a record holding
      // either one passes.
      if (const char* w = service_word(s)) services_.push_back(w);
    }
  }
  if (!f.licensees.empty()) licensee_ = &l.need(table::kLicenseeField, "--licensee");
  if (!f.callsigns.empty()) callsign_ = &l.need(table::kCallsignField, "--callsign");
  if (!f.modes.empty()) mode_ = &l.need(table::kModeField, "--mode");
  if (!f.states.empty()) state_ = &l.need(table::kStateField, "--state");
  if (!f.classes.empty()) class_ = &l.need(table::kClassField, "--class");
  if (!f.near.empty()) {
    lat_ = &l.need(table::kLatitudeField, "--near");
    lon_ = &l.need(table::kLongitudeField, "--near");
    // A box around each point that holds the circle, tested before the
    // distance itself.
    double dlat = f.radius_km / kEarthKm;
    // boxes_ runs parallel to f.near, and near() uses one index for both, so f.near must be
    // complete before the Matcher is built and must not change after. Places still waiting in
    // near_places are not seen here.
    for (const Point& p : f.near) {
      double c = std::cos(p.lat);
      double dlon = c > 1e-9 ? std::min(kPi, dlat / c) : kPi;
      boxes_.push_back({p.lat - dlat, p.lat + dlat, p.lon - dlon, p.lon + dlon});
    }
  }
}

// Different filters must all pass, while within one filter a single matching value is enough. It
// is not const because it counts; read_candidates therefore gives each thread its own copy and
// adds the counts up afterwards.
bool Matcher::operator()(const char* rec) {
  bool deleted = rec[0] == '*';
  // Exclude drops the marked records, Only drops the unmarked ones, and Include drops neither.
  if (f_.deleted == Deleted::Exclude ? deleted : f_.deleted == Deleted::Only && !deleted)
    return false;
  if (city_ && !any_name(f_.cities, field_of(rec, *city_))) return false;
  if (county_ && !any_name(f_.counties, field_of(rec, *county_))) return false;
  if (freq_) {
    double v = table::parse_number(field_of(rec, *freq_));
    // With both --freq and --band the value must lie in a range of each, so the two lists are kept
    // apart rather than merged.
    if (!freq_ranges_.empty() && !in(freq_ranges_, v)) return false;
    if (!band_ranges_.empty() && !in(band_ranges_, v)) return false;
  }
  if (service_ && !any_service(field_of(rec, *service_))) return false;
  if (licensee_ && !any_contains(f_.licensees, field_of(rec, *licensee_))) return false;
  if (callsign_ && !any_contains(f_.callsigns, field_of(rec, *callsign_))) return false;
  if (mode_ && !any_mode(field_of(rec, *mode_))) return false;
  if (state_ && !any_state(field_of(rec, *state_))) return false;
  if (class_ && !any_class(field_of(rec, *class_))) return false;
  // This test stays last: no_coordinates is meant to count only records that passed every other
  // filter.
  if (lat_) {
    Point p{};
    if (!record_point(rec, *lat_, *lon_, p)) {
      ++no_coordinates;
      return false;
    }
    if (!near(p.lat, p.lon)) return false;
  }
  return true;
}

// A record may hold several modes, as in "FM/NFM"; each part is trimmed and compared whole, so
// asking for FM does not match a record that has NFM alone.
bool Matcher::any_mode(std::string_view v) const {
  for (std::string_view rest = v; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view w = table::trim_blanks(rest.substr(0, slash));
    for (const std::string& m : f_.modes)
      if (table::iequal(w, m)) return true;
    // Without another slash the rest becomes empty and ends the loop; a trailing slash ends it the
    // same way.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return false;
}

bool Matcher::near(double lat, double lon) const {
  for (size_t i = 0; i < f_.near.size(); ++i) {
    const Box& b = boxes_[i];
    // Latitude needs no wrapping, so two comparisons drop most distant records before any
    // trigonometry. For 25 km the box reaches about 0.22 degrees north and south.
    if (lat < b.lat0 || lat > b.lat1) continue;
    // The box's longitudes may wrap round the date line.
    double dl = std::remainder(lon - f_.near[i].lon, 2 * kPi);
    // lon1 less the point's own longitude gives back the half-width of the box, which is compared
    // with the wrapped difference instead of with lon0 and lon1 directly.
    if (std::fabs(dl) > b.lon1 - f_.near[i].lon) continue;
    if (km_between(f_.near[i], {lat, lon}) <= f_.radius_km) return true;
  }
  return false;
}

}  // namespace kv::tools::find
