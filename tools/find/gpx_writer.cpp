// find --format gpx: GPX 1.1 waypoints, one per site, named "CITY: first
// licensee", its records one a line in desc and its services as type.
#include "find/map_sites.h"

namespace kv::tools::find {

namespace {

class GpxWriter : public MapWriter {
 public:
  GpxWriter() : MapWriter("--format gpx", "GPX file") {}

 protected:
  void write_sites(Sink& sink, const Found& found, const MapSites& m,
                   const MapFields& f) const override {
    std::string& b = sink.buf();
    b.append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"korvante-table\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\">\n");
    for (const Site& s : m.sites) {
      SiteText t = site_text(found, s, f);
      b.append("  <wpt lat=\"")
          .append(degrees(s.lat))
          .append("\" lon=\"")
          .append(degrees(s.lon))
          .append("\">\n    <name>");
      append_xml(b, t.name);
      b.append("</name>\n    <desc>");
      for (size_t i = 0; i < t.records.size(); ++i) {
        if (i) b += '\n';
        append_xml(b, record_line(t.records[i]));
      }
      b.append("</desc>\n    <type>");
      append_xml(b, site_services(t));
      b.append("</type>\n  </wpt>\n");
      sink.maybe_flush();
    }
    b.append("</gpx>\n");
  }
};

}  // namespace

const FormatWriter& gpx_writer() {
  static const GpxWriter w;
  return w;
}

}  // namespace kv::tools::find
