// What find's map files (KML, GeoJSON, GPX) share: the records found
// grouped into sites, one point per place, and the text of each site in
// UTF-8 for the writer of its format to escape and lay out.
//
// A site is every record whose LATITUDE and LONGITUDE agree to the five
// decimals the table stores, so a tower's many frequencies make one point
// (online map makers take about 2,000 points a file, far fewer than a
// county's records).  Sites come in the order of their first record as
// find orders the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "find/find_records.h"
#include "find/format_writer.h"
#include "find/markup_text.h"
#include "shared/output_sink.h"
#include "table/dbf_file.h"

namespace kv::tools::find {

// The fields a map reads, bound to the table; MODE and CLASS only where
// the table has them.
struct MapFields {
  const FieldDesc *freq, *licensee, *service, *callsign, *city, *county, *lat, *lon;
  const FieldDesc *mode, *klass;
};

// Refuses, with a UsageError naming format ("--format kml"), a table
// without one of the fields a map needs.
MapFields map_fields(const DbfFile& t, const char* format);

struct Site {
  int64_t lat, lon;          // in units of 0.00001 degrees
  std::vector<size_t> recs;  // positions in found, in find's order
};

struct MapSites {
  std::vector<Site> sites;
  uint64_t records = 0;         // the records on the map
  uint64_t no_coordinates = 0;  // LATITUDE or LONGITUDE blank: left out
  uint64_t off_earth = 0;       // not a number, or beyond ±90 and ±180: left out
};

MapSites map_sites(const Found& found, const std::vector<size_t>& order, const MapFields& f);

// "-76.88000": a coordinate in degrees with its five decimals.
std::string degrees(int64_t units);

// One record of a site, each value trimmed and in UTF-8; mode and klass
// empty where the table lacks the field.
struct SiteRecord {
  std::string frequency;  // as stored: "155.4600"
  double mhz;
  std::string licensee, callsign, service, mode, klass;
};

struct SiteText {
  std::string name;  // "CITY: first licensee"
  std::string city, county;
  std::vector<SiteRecord> records;
};

SiteText site_text(const Found& found, const Site& s, const MapFields& f);

// One line of a site's description: "155.4600 MHz: LICENSEE; CALLSIGN;
// SERVICE; MODE; CLASS", blank values left out.
std::string record_line(const SiteRecord& r);

// The site's services, each once in the order of its records: "POLICE/FIRE".
std::string site_services(const SiteText& s);

// A map format: the sites of the records found, written by write_sites;
// the records left out and an empty map are told here, for every format.
class MapWriter : public FormatWriter {
 public:
  // format: "--format kml", for messages; file: "KML file", for the refusal.
  MapWriter(const char* format, const char* file) : format_(format), file_(file) {}
  void check(const DbfFile& t, const Options& o) const override;
  Written write(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                const Options& o) const final;

 protected:
  virtual void write_sites(Sink& sink, const Found& found, const MapSites& m,
                           const MapFields& f) const = 0;
  // What else there is to tell of a map written, as later notes.
  virtual void warn(const MapSites&, Written&) const {}

 private:
  const char *format_, *file_;
};

}  // namespace kv::tools::find
