// find --format geojson: a GeoJSON FeatureCollection (RFC 7946: WGS 84
// degrees, longitude first, no crs member) of one Point feature per site,
// one a line, its properties the site's name, city and county and an array
// of its records.
#include <cmath>
#include <cstdio>

#include "find/map_sites.h"

namespace kv::tools::find {

namespace {

void append_member(std::string& b, const char* key, const std::string& value) {
  b.append(", \"").append(key).append("\": ");
  append_json(b, value);
}

// {"frequency": 155.46, "licensee": ..., "callsign": ..., "service": ...},
// with "mode" and "class" where the table has those fields.
void append_record(std::string& b, const SiteRecord& r, const MapFields& f) {
  // A number JSON cannot hold (a field of "inf") is null.
  char mhz[40] = "null";
  if (std::isfinite(r.mhz)) std::snprintf(mhz, sizeof mhz, "%.*f", f.freq->decimals, r.mhz);
  b.append("{\"frequency\": ").append(mhz);
  append_member(b, "licensee", r.licensee);
  append_member(b, "callsign", r.callsign);
  append_member(b, "service", r.service);
  if (f.mode) append_member(b, "mode", r.mode);
  if (f.klass) append_member(b, "class", r.klass);
  b += '}';
}

class GeoJsonWriter : public MapWriter {
 public:
  GeoJsonWriter() : MapWriter("--format geojson", "GeoJSON file") {}

 protected:
  void write_sites(Sink& sink, const Found& found, const MapSites& m,
                   const MapFields& f) const override {
    std::string& b = sink.buf();
    b.append("{\"type\": \"FeatureCollection\", \"features\": [\n");
    for (size_t i = 0; i < m.sites.size(); ++i) {
      const Site& s = m.sites[i];
      SiteText t = site_text(found, s, f);
      b.append("{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [")
          .append(degrees(s.lon))
          .append(", ")
          .append(degrees(s.lat))
          .append("]}, \"properties\": {\"name\": ");
      append_json(b, t.name);
      append_member(b, "city", t.city);
      append_member(b, "county", t.county);
      b.append(", \"records\": [");
      for (size_t k = 0; k < t.records.size(); ++k) {
        if (k) b.append(", ");
        append_record(b, t.records[k], f);
      }
      b.append(i + 1 < m.sites.size() ? "]}},\n" : "]}}\n");
      sink.maybe_flush();
    }
    b.append("]}\n");
  }
};

}  // namespace

const FormatWriter& geojson_writer() {
  static const GeoJsonWriter w;
  return w;
}

}  // namespace kv::tools::find
