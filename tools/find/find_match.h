// The filters of find bound to a table's fields: whether a record matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "find/find_options.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/table_error.h"

namespace kv::tools::find {

using table::DbfFile;
using table::FieldDesc;

// The fields find reads, by offset into a record; a field the table lacks
// is refused only when something needs it.
class Layout {
 public:
  explicit Layout(const DbfFile& t) : t_(t) {}
  const FieldDesc& need(const table::FreqField& f, const char* why) const;
  const FieldDesc* maybe(const table::FreqField& f) const {
    int i = t_.field_index(f.name);
    return i < 0 ? nullptr : &t_.fields()[static_cast<size_t>(i)];
  }

 private:
  const DbfFile& t_;
};

std::string_view field_of(const char* rec, const FieldDesc& d);

bool contains(std::string_view hay, const std::string& upper_needle);

inline double radians(double deg) { return deg * kPi / 180; }

// A record's coordinates as a point; false when either is blank.
bool record_point(const char* rec, const FieldDesc& lat, const FieldDesc& lon, Point& p);

// The filters bound to the table's fields.
class Matcher {
 public:
  Matcher(const Filters& f, const DbfFile& t);

  // Whether rec passes; records passing everything but lacking coordinates
  // are counted in no_coordinates.
  bool operator()(const char* rec);

  // The --freq filter's ranges (the channel, or the tolerance around it).
  const std::vector<Range>& freq_ranges() const { return freq_ranges_; }

  uint64_t no_coordinates = 0;

 private:
  struct Box {
    double lat0, lat1, lon0, lon1;
  };

  static bool any_name(const std::vector<PlaceName>& names, std::string_view v) {
    for (const PlaceName& n : names)
      if (n.matches(v)) return true;
    return false;
  }
  static bool in(const std::vector<Range>& rs, double v) {
    for (const Range& r : rs)
      if (v >= r.low && v <= r.high) return true;
    return false;
  }
  bool any_service(std::string_view v) const {
    v = table::trim_blanks(v);
    for (const std::string& s : services_)
      if (table::iequal(v, s)) return true;
    return false;
  }
  static bool any_contains(const std::vector<std::string>& needles, std::string_view v) {
    for (const std::string& n : needles)
      if (contains(v, n)) return true;
    return false;
  }
  bool any_mode(std::string_view v) const;
  // A class code as a prefix: FB is FB, FB2, FB8 ...
  bool any_class(std::string_view v) const {
    v = table::trim_blanks(v);
    for (const std::string& c : f_.classes)
      if (c.size() <= v.size() && table::iequal(v.substr(0, c.size()), c)) return true;
    return false;
  }
  // A blank STATE is no state, so it matches none.
  bool any_state(std::string_view v) const {
    v = table::trim_blanks(v);
    for (const std::string& s : f_.states)
      if (table::iequal(v, s)) return true;
    return false;
  }
  bool near(double lat, double lon) const;

  const Filters& f_;
  const FieldDesc *city_ = nullptr, *county_ = nullptr, *freq_ = nullptr, *service_ = nullptr;
  const FieldDesc *licensee_ = nullptr, *callsign_ = nullptr, *mode_ = nullptr;
  const FieldDesc *lat_ = nullptr, *lon_ = nullptr, *state_ = nullptr, *class_ = nullptr;
  std::vector<Range> freq_ranges_, band_ranges_;
  std::vector<std::string> services_;
  std::vector<Box> boxes_;
};

}  // namespace kv::tools::find
