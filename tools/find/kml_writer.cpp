// find --format kml: a KML 2.2 document of one placemark per site, named
// "CITY: first licensee", its records one a line in the description, the
// point as KML has it (longitude first).
#include "find/map_sites.h"
#include "shared/progress.h"

namespace kv::tools::find {

namespace {

// Online map makers take a file of about this many placemarks; a longer
// one is still written, with a warning.
constexpr size_t kMapMakerPlacemarks = 2000;

class KmlWriter : public MapWriter {
 public:
  KmlWriter() : MapWriter("--format kml", "KML file") {}

 protected:
  void write_sites(Sink& sink, const Found& found, const MapSites& m,
                   const MapFields& f) const override {
    std::string& b = sink.buf();
    b.append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n");
    for (const Site& s : m.sites) {
      SiteText t = site_text(found, s, f);
      b.append("  <Placemark>\n    <name>");
      append_xml(b, t.name);
      b.append("</name>\n    <description>");
      for (size_t i = 0; i < t.records.size(); ++i) {
        if (i) b += '\n';
        append_xml(b, record_line(t.records[i]));
      }
      b.append("</description>\n    <Point><coordinates>")
          .append(degrees(s.lon))
          .append(",")
          .append(degrees(s.lat))
          .append("</coordinates></Point>\n  </Placemark>\n");
      sink.maybe_flush();
    }
    b.append("</Document>\n</kml>\n");
  }

  void warn(const MapSites& m, Written& w) const override {
    if (m.sites.size() > kMapMakerPlacemarks)
      w.later_notes.push_back(counted(m.sites.size(), "placemark") +
                              ": more than the 2,000 online map makers take in one file");
  }
};

}  // namespace

const FormatWriter& kml_writer() {
  static const KmlWriter w;
  return w;
}

}  // namespace kv::tools::find
