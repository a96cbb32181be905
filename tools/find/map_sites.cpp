// The sites of find's map files and the text they share (see map_sites.h).
#include "find/map_sites.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "find/find_match.h"
#include "find/find_writers.h"
#include "shared/progress.h"

namespace kv::tools::find {

// Groups the records a search found into sites by their coordinates and drives the writing of one
// map file. MapWriter::write binds the fields, has map_sites build the sites and hands them to the
// format's write_sites, for which site_text, record_line and degrees supply the text. Coordinates
// stay whole numbers of 0.00001 degree from parsing to printing, so equal places compare equal as
// keys. Sites hold positions in found, not record data, so later calls need the same found.
MapFields map_fields(const DbfFile& t, const char* format) {
  Layout l(t);
  MapFields f{};
  f.freq = &l.need(table::kFrequencyField, format);
  f.licensee = &l.need(table::kLicenseeField, format);
  f.service = &l.need(table::kServiceField, format);
  f.callsign = &l.need(table::kCallsignField, format);
  f.city = &l.need(table::kCityField, format);
  f.county = &l.need(table::kCountyField, format);
  f.lat = &l.need(table::kLatitudeField, format);
  f.lon = &l.need(table::kLongitudeField, format);
  f.mode = l.maybe(table::kModeField);
  f.klass = l.maybe(table::kClassField);
  return f;
}

namespace {

enum class Coordinate { Blank, Bad, Good };

// A coordinate field's degrees, in units of 0.00001; Bad for what is no
// number or lies beyond limit.
Coordinate coordinate(std::string_view field, double limit, int64_t& units) {
  std::string_view s = table::trim_blanks(field);
  if (s.empty()) return Coordinate::Blank;
  // from_chars takes no leading plus sign. A lone "+" becomes empty here and then fails to parse,
  // so it is Bad, not Blank.
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check turns down trailing text such as "40.5N". NaN needs isfinite, since its
  // comparison with limit is false; exactly 90 or 180 passes.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || std::fabs(v) > limit)
    return Coordinate::Bad;
  // Rounded, not truncated: a product a hair under a whole unit would otherwise land in the
  // neighbouring unit and split a site.
  units = std::llround(v * 1e5);
  return Coordinate::Good;
}

std::string utf8_of(const char* rec, const FieldDesc* d) {
  std::string out;
  if (d) append_utf8(out, table::trim_right(field_of(rec, *d)));
  return out;
}

}  // namespace

MapSites map_sites(const Found& found, const std::vector<size_t>& order, const MapFields& f) {
  MapSites m;
  std::map<std::pair<int64_t, int64_t>, size_t> at;  // (lat, lon) -> its site
  for (size_t p : order) {
    const char* rec = found.rec(p);
    int64_t lat = 0, lon = 0;
    Coordinate a = coordinate(field_of(rec, *f.lat), 90, lat);
    Coordinate b = coordinate(field_of(rec, *f.lon), 180, lon);
    // Blank is tested first, so a record with one blank and one bad coordinate is counted once, as
    // no_coordinates.
    if (a == Coordinate::Blank || b == Coordinate::Blank) {
      ++m.no_coordinates;
      continue;
    }
    if (a == Coordinate::Bad || b == Coordinate::Bad) {
      ++m.off_earth;
      continue;
    }
    ++m.records;
    // Offers the index a new site would get; a known place keeps its old one. Indexes stay valid
    // while m.sites grows, as pointers would not.
    auto [it, added] = at.try_emplace({lat, lon}, m.sites.size());
    if (added) m.sites.push_back({lat, lon, {}});
    m.sites[it->second].recs.push_back(p);
  }
  return m;
}

std::string degrees(int64_t units) {
  // The sign is printed apart because -50000 units divide to 0 whole degrees and would lose it:
  // the result is "-0.50000".
  uint64_t a = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%05llu", units < 0 ? "-" : "",
                static_cast<unsigned long long>(a / 100000),
                static_cast<unsigned long long>(a % 100000));
  return text;
}

SiteText site_text(const Found& found, const Site& s, const MapFields& f) {
  SiteText t;
  // Never empty: map_sites adds a record to each site it makes.
  const char* first = found.rec(s.recs.front());
  t.city = utf8_of(first, f.city);
  t.county = utf8_of(first, f.county);
  for (size_t p : s.recs) {
    const char* rec = found.rec(p);
    std::string_view freq = table::trim_blanks(field_of(rec, *f.freq));
    t.records.push_back({std::string(freq), table::parse_number(freq), utf8_of(rec, f.licensee),
                         utf8_of(rec, f.callsign), utf8_of(rec, f.service), utf8_of(rec, f.mode),
                         utf8_of(rec, f.klass)});
  }
  const std::string& licensee = t.records.front().licensee;
  // With either part empty the sum is just the other, without a stray ": ".
  t.name = t.city.empty() || licensee.empty() ? t.city + licensee : t.city + ": " + licensee;
  return t;
}

std::string record_line(const SiteRecord& r) {
  std::string out = r.frequency + " MHz";
  // The first value present follows ": ", whichever field it is, and later ones "; ".
  const char* sep = ": ";
  for (const std::string* v : {&r.licensee, &r.callsign, &r.service, &r.mode, &r.klass}) {
    if (v->empty()) continue;
    out.append(sep).append(*v);
    sep = "; ";
  }
  return out;
}

std::string site_services(const SiteText& s) {
  std::vector<const std::string*> seen;
  std::string out;
  for (const SiteRecord& r : s.records) {
    // A blank service starts as known and so is skipped.
    bool known = r.service.empty();
    for (const std::string* k : seen) known = known || *k == r.service;
    if (known) continue;
    seen.push_back(&r.service);
    out.append(out.empty() ? "" : "/").append(r.service);
  }
  return out;
}

void MapWriter::check(const DbfFile& t, const Options&) const { map_fields(t, format_); }

Written MapWriter::write(Sink& sink, const Found& found, const std::vector<size_t>& order,
                         const DbfFile& t, const Options&) const {
  MapFields f = map_fields(t, format_);
  MapSites m = map_sites(found, order, f);
  Written w;
  // Noted before the empty check, so a refusal also tells what was left out.
  if (m.no_coordinates)
    w.notes.push_back(counted(m.no_coordinates, "record") + " without coordinates left out");
  if (m.off_earth)
    w.notes.push_back(counted(m.off_earth, "record") +
                      " with coordinates that are no place on earth left out");
  if (m.sites.empty()) {
    w.refused = std::string(found.size() == 0 ? "no record matches" : "no record to map") +
                ": no " + file_ + " written";
    return w;
  }
  write_sites(sink, found, m, f);
  warn(m, w);
  w.count = counted(m.sites.size(), "site") + " (" + counted(m.records, "record") + ")";
  return w;
}

}  // namespace kv::tools::find
