// korvante-table find: the records that match a set of filters, as the
// program's listing lines, as CSV or as a CHIRP channel list.
//
// Filters combine with AND; one given twice is OR within itself.  Where a
// filter names a frequency, a city or a county, the candidates come from
// freq.ntx, city.ntx or county.ntx (in that preference) with the keys the
// program's own lookups use, and only those records are read; otherwise the
// table is read once from end to end.  Every candidate is then tested
// against every filter on the record itself, so an index that is behind the
// table (edits in the browser before a rebuild) never yields a wrong record,
// though it may miss a new one.
//
// Names are compared without regard to ASCII case.  A character index is
// ordered by bytes, where the capitals come before the small letters, so the
// walk for "Erie" seeks the lowest spelling ("ERIE") and, at each key that
// does not match, jumps to the next spelling that could (skipping the keys
// between), rather than reading every key from there on.
//
// The output is ordered by frequency (equal frequencies in record order, as
// freq.ntx has them) unless --order says otherwise.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/table_tool.h"
#include "csv/csv.h"
#include "find/chirp_channel.h"
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/new_file.h"
#include "shared/output_sink.h"
#include "shared/place_name.h"
#include "shared/progress.h"
#include "shared/whole_table.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/key_expr.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::tools {

using table::DbfFile;
using table::FieldDesc;
using table::TableError;

const std::string_view kFindUsage =
    "usage: korvante-table find [FOLDER|TABLE] [FILTERS] [--format F] [--out PATH]\n"
    "Lists the records of TABLE (default ./frequenc.dbf; a folder means its frequenc.dbf)\n"
    "that match every filter; a filter given twice matches either value.\n"
    "  --city NAME         CITY as stored, any case; NAME* for a prefix\n"
    "  --county NAME       COUNTY likewise\n"
    "  --freq MHZ          the channel (FREQUENCY equal to MHZ at the field's decimals)\n"
    "  --within KHZ        with --freq: any frequency within KHZ of it\n"
    "  --band LOW-HIGH     FREQUENCY from LOW to HIGH MHz, both included\n"
    "  --service WORD      SERVICE equal to WORD, any case, or to the word of a radio\n"
    "                      service code (PW is PUB SAFE)\n"
    "  --licensee TEXT     LICENSEE contains TEXT, any case\n"
    "  --callsign TEXT     CALLSIGN contains TEXT, any case\n"
    "  --mode M[,M...]     MODE holds one of the words (NFM, FM, AM, SSB, P25, DMR, NXDN,\n"
    "                      DATA)\n"
    "  --near LAT,LON      with --radius: LATITUDE and LONGITUDE within KM of the point\n"
    "  --radius KM         (great-circle distance; records without coordinates left out)\n"
    "  --deleted MODE      records marked as deleted: exclude (default), include, only\n"
    "  --order KEY         freq (default), city, county or record\n"
    "  --format F          lines (default): the frequency and the listing line;\n"
    "                      csv: as export writes it; chirp: a CHIRP channel list\n"
    "  --ascii             lines: plain ASCII, each character beyond it (and each control\n"
    "                      byte) as the stand-in the program's ASCII screen shows\n"
    "  --raw-cells         csv: text as it is, without the \"'\" export puts before a text\n"
    "                      beginning with =, +, -, @, a tab, a CR or '\n"
    "  --first N           chirp: the first channel's Location (default 1)\n"
    "  --name-width N      chirp: the longest Name (default 8)\n"
    "  --analog            chirp: leave out channels with digital modes only\n"
    "  --out PATH          write PATH (beside it, then renamed into place) instead of\n"
    "                      standard output\n"
    "  --force             replace PATH when it exists\n"
    "Frequencies of 0 or below are left out of a CHIRP list and counted.\n"
    "Exit status: 0 done, 1 a file error, a table cut short (or a CHIRP list with no\n"
    "channel), 2 bad usage.\n";

namespace {

enum class Deleted { Exclude, Include, Only };
enum class Order { Freq, City, County, Record };
enum class Format { Lines, Csv, Chirp };

constexpr double kEarthKm = 6371.0088;  // the mean radius
constexpr double kPi = 3.14159265358979323846;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string upper_text(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

// A closed range of frequencies in MHz.
struct Range {
  double low, high;
};

struct Point {
  double lat, lon;  // radians
};

struct Filters {
  std::vector<PlaceName> cities, counties;
  std::vector<double> freqs;
  double within_khz = -1;  // -1: the channel itself
  std::vector<Range> bands;
  std::vector<std::string> services;  // upper case
  std::vector<std::string> licensees, callsigns;
  std::vector<std::string> modes;
  std::vector<Point> near;
  double radius_km = -1;
  Deleted deleted = Deleted::Exclude;
};

struct Options {
  std::string table, out;
  bool force = false;
  Filters f;
  Order order = Order::Freq;
  Format format = Format::Lines;
  uint64_t first = 1;
  size_t name_width = 8;
  bool analog = false, ascii = false, raw_cells = false;
};

double parse_decimal(const std::string& option, const std::string& text, bool sign) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  bool ok = !text.empty() && end == s + text.size() && errno == 0 && std::isfinite(v) &&
            text.find_first_not_of(sign ? "+-0123456789." : "0123456789.") == std::string::npos;
  if (!ok || (!sign && v < 0))
    throw UsageError(option + " needs a " + (sign ? "" : "non-negative ") + "number, not \"" +
                     text + "\"");
  return v;
}

std::string cp437_arg(const std::string& option, const std::string& text) {
  std::string out, why;
  if (!utf8_to_cp437(text, out, &why)) throw UsageError(option + " \"" + text + "\": " + why);
  if (out.empty()) throw UsageError(option + " needs a text");
  return upper_text(out);
}

// The value an option of a few words takes, from its words and what each
// stands for; a usage error that names them all for any other.
template <class E, size_t N>
E one_of(const std::string& option, const std::string& word,
         const std::pair<const char*, E> (&words)[N]) {
  std::string names;
  for (size_t i = 0; i < N; ++i) {
    if (word == words[i].first) return words[i].second;
    names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(words[i].first);
  }
  throw UsageError(option + " takes " + names + ", not \"" + word + "\"");
}

// A --band's LOW-HIGH.
Range band_arg(const std::string& option, const std::string& v) {
  size_t dash = v.find('-');
  if (dash == std::string::npos) throw UsageError("--band needs LOW-HIGH, not \"" + v + "\"");
  Range r{parse_decimal(option, v.substr(0, dash), false),
          parse_decimal(option, v.substr(dash + 1), false)};
  if (r.low > r.high) throw UsageError("--band " + v + ": LOW is above HIGH");
  return r;
}

// Adds the words of a --mode list ("FM" or "FM,NFM").
void add_modes(Filters& f, const std::string& v) {
  for (size_t b = 0; b <= v.size();) {
    size_t e = std::min(v.find(',', b), v.size());
    std::string w = upper_text(v.substr(b, e - b));
    if (w.empty() || w.find_first_of(" /") != std::string::npos)
      throw UsageError("--mode needs words separated by commas, not \"" + v + "\"");
    f.modes.push_back(w);
    b = e + 1;
  }
}

// A --near's LAT,LON in decimal degrees, as radians.
Point near_arg(const std::string& option, const std::string& v) {
  size_t comma = v.find(',');
  if (comma == std::string::npos)
    throw UsageError("--near needs LAT,LON in decimal degrees, not \"" + v + "\"");
  double lat = parse_decimal(option, v.substr(0, comma), true);
  double lon = parse_decimal(option, v.substr(comma + 1), true);
  if (std::fabs(lat) > 90 || std::fabs(lon) > 180)
    throw UsageError("--near " + v + ": latitude is from -90 to 90, longitude -180 to 180");
  return {lat * kPi / 180, lon * kPi / 180};
}

// Reads args[i] into f when it is a filter (taking its value too); false
// when it is not one.  within: whether --within was given already.
bool filter_option(const std::vector<std::string>& args, size_t& i, Filters& f, bool& within) {
  const std::string& a = args[i];
  if (a == "--city") {
    f.cities.push_back(PlaceName::parse(a, option_value(args, i)));
  } else if (a == "--county") {
    f.counties.push_back(PlaceName::parse(a, option_value(args, i)));
  } else if (a == "--freq") {
    double v = parse_decimal(a, option_value(args, i), false);
    if (v <= 0) throw UsageError("--freq needs a frequency above 0");
    f.freqs.push_back(v);
  } else if (a == "--within") {
    if (within) throw UsageError("--within is given once");
    within = true;
    f.within_khz = parse_decimal(a, option_value(args, i), false);
  } else if (a == "--band") {
    f.bands.push_back(band_arg(a, option_value(args, i)));
  } else if (a == "--service") {
    f.services.push_back(cp437_arg(a, option_value(args, i)));
  } else if (a == "--licensee") {
    f.licensees.push_back(cp437_arg(a, option_value(args, i)));
  } else if (a == "--callsign") {
    f.callsigns.push_back(cp437_arg(a, option_value(args, i)));
  } else if (a == "--mode") {
    add_modes(f, option_value(args, i));
  } else if (a == "--near") {
    f.near.push_back(near_arg(a, option_value(args, i)));
  } else if (a == "--radius") {
    if (f.radius_km >= 0) throw UsageError("--radius is given once");
    f.radius_km = parse_decimal(a, option_value(args, i), false);
  } else if (a == "--deleted") {
    f.deleted = one_of(a, option_value(args, i),
                       {std::pair{"exclude", Deleted::Exclude},
                        std::pair{"include", Deleted::Include}, std::pair{"only", Deleted::Only}});
  } else {
    return false;
  }
  return true;
}

Options parse(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  Filters& f = o.f;
  bool within = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (filter_option(args, i, f, within)) continue;
    if (a == "--order") {
      o.order = one_of(a, option_value(args, i),
                       {std::pair{"freq", Order::Freq}, std::pair{"city", Order::City},
                        std::pair{"county", Order::County}, std::pair{"record", Order::Record}});
    } else if (a == "--format") {
      o.format = one_of(a, option_value(args, i),
                        {std::pair{"lines", Format::Lines}, std::pair{"csv", Format::Csv},
                         std::pair{"chirp", Format::Chirp}});
    } else if (a == "--first") {
      o.first = parse_count(a, option_value(args, i), 999999);
    } else if (a == "--name-width") {
      o.name_width = parse_count(a, option_value(args, i), 64, 1);
    } else if (a == "--analog") {
      o.analog = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--raw-cells") {
      o.raw_cells = true;
    } else if (a == "--out") {
      o.out = option_value(args, i);
      if (o.out == "-") o.out.clear();
    } else if (a == "--force") {
      o.force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else if (!o.table.empty()) {
      throw UsageError("one table only (\"" + o.table + "\" and \"" + a + "\")");
    } else {
      o.table = a;
    }
  }
  if (within && f.freqs.empty()) throw UsageError("--within goes with --freq");
  if (f.near.empty() != (f.radius_km < 0)) throw UsageError("--near and --radius go together");
  if (o.format != Format::Chirp && (o.analog || o.first != 1 || o.name_width != 8))
    throw UsageError("--first, --name-width and --analog go with --format chirp");
  if (o.ascii && o.format != Format::Lines) throw UsageError("--ascii goes with --format lines");
  if (o.raw_cells && o.format != Format::Csv)
    throw UsageError("--raw-cells goes with --format csv");
  return o;
}

// The fields find reads, by offset into a record; a field the table lacks
// is refused only when something needs it.
class Layout {
 public:
  explicit Layout(const DbfFile& t) : t_(t) {}
  const FieldDesc& need(const table::FreqField& f, const char* why) const {
    int i = t_.field_index(f.name);
    if (i < 0)
      throw UsageError(std::string(why) + " needs the field " + f.name + ", which " + t_.path() +
                       " does not have");
    const FieldDesc& d = t_.fields()[static_cast<size_t>(i)];
    if (std::strchr(f.types, d.type) == nullptr)
      throw UsageError(std::string(why) + " needs " + f.name + " to be " + f.kind + ", not " +
                       std::string(1, d.type));
    return d;
  }
  const FieldDesc* maybe(const table::FreqField& f) const {
    int i = t_.field_index(f.name);
    return i < 0 ? nullptr : &t_.fields()[static_cast<size_t>(i)];
  }

 private:
  const DbfFile& t_;
};

std::string_view field_of(const char* rec, const FieldDesc& d) {
  return {rec + d.offset, static_cast<size_t>(d.length)};
}

bool contains(std::string_view hay, const std::string& upper_needle) {
  if (upper_needle.size() > hay.size()) return false;
  for (size_t i = 0; i + upper_needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < upper_needle.size() && ascii_upper(hay[i + k]) == upper_needle[k]) ++k;
    if (k == upper_needle.size()) return true;
  }
  return false;
}

double radians(double deg) { return deg * kPi / 180; }

// The filters bound to the table's fields.
class Matcher {
 public:
  Matcher(const Filters& f, const DbfFile& t) : f_(f) {
    Layout l(t);
    if (!f.cities.empty()) city_ = &l.need(table::kCityField, "--city");
    if (!f.counties.empty()) county_ = &l.need(table::kCountyField, "--county");
    if (!f.freqs.empty() || !f.bands.empty()) {
      freq_ = &l.need(table::kFrequencyField, f.freqs.empty() ? "--band" : "--freq");
      // The channel: equal at the field's decimals, as the lookup's prompt
      // compares it.
      double half = 0.5 * std::pow(10.0, -freq_->decimals);
      for (double v : f.freqs) {
        double d = f.within_khz >= 0 ? f.within_khz / 1000.0 + 1e-9 : half;
        freq_ranges_.push_back({v - d, v + d});
      }
      for (const Range& b : f.bands) band_ranges_.push_back({b.low - 1e-9, b.high + 1e-9});
    }
    if (!f.services.empty()) {
      service_ = &l.need(table::kServiceField, "--service");
      for (const std::string& s : f.services) {
        services_.push_back(s);
        if (const char* w = service_word(s)) services_.push_back(w);
      }
    }
    if (!f.licensees.empty()) licensee_ = &l.need(table::kLicenseeField, "--licensee");
    if (!f.callsigns.empty()) callsign_ = &l.need(table::kCallsignField, "--callsign");
    if (!f.modes.empty()) mode_ = &l.need(table::kModeField, "--mode");
    if (!f.near.empty()) {
      lat_ = &l.need(table::kLatitudeField, "--near");
      lon_ = &l.need(table::kLongitudeField, "--near");
      // A box around each point that holds the circle, tested before the
      // distance itself.
      double dlat = f.radius_km / kEarthKm;
      for (const Point& p : f.near) {
        double c = std::cos(p.lat);
        double dlon = c > 1e-9 ? std::min(kPi, dlat / c) : kPi;
        boxes_.push_back({p.lat - dlat, p.lat + dlat, p.lon - dlon, p.lon + dlon});
      }
    }
  }

  // Whether rec passes; records passing everything but lacking coordinates
  // are counted in no_coordinates.
  bool operator()(const char* rec) {
    bool deleted = rec[0] == '*';
    if (f_.deleted == Deleted::Exclude ? deleted : f_.deleted == Deleted::Only && !deleted)
      return false;
    if (city_ && !any_name(f_.cities, field_of(rec, *city_))) return false;
    if (county_ && !any_name(f_.counties, field_of(rec, *county_))) return false;
    if (freq_) {
      double v = table::parse_number(field_of(rec, *freq_));
      if (!freq_ranges_.empty() && !in(freq_ranges_, v)) return false;
      if (!band_ranges_.empty() && !in(band_ranges_, v)) return false;
    }
    if (service_ && !any_service(field_of(rec, *service_))) return false;
    if (licensee_ && !any_contains(f_.licensees, field_of(rec, *licensee_))) return false;
    if (callsign_ && !any_contains(f_.callsigns, field_of(rec, *callsign_))) return false;
    if (mode_ && !any_mode(field_of(rec, *mode_))) return false;
    if (lat_) {
      std::string_view la = table::trim_blanks(field_of(rec, *lat_));
      std::string_view lo = table::trim_blanks(field_of(rec, *lon_));
      if (la.empty() || lo.empty()) {
        ++no_coordinates;
        return false;
      }
      if (!near(radians(table::parse_number(la)), radians(table::parse_number(lo)))) return false;
    }
    return true;
  }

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
  bool any_mode(std::string_view v) const {
    for (std::string_view rest = v; !rest.empty();) {
      size_t slash = rest.find('/');
      std::string_view w = table::trim_blanks(rest.substr(0, slash));
      for (const std::string& m : f_.modes)
        if (table::iequal(w, m)) return true;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return false;
  }
  bool near(double lat, double lon) const {
    for (size_t i = 0; i < f_.near.size(); ++i) {
      const Box& b = boxes_[i];
      if (lat < b.lat0 || lat > b.lat1) continue;
      // The box's longitudes may wrap round the date line.
      double dl = std::remainder(lon - f_.near[i].lon, 2 * kPi);
      if (std::fabs(dl) > b.lon1 - f_.near[i].lon) continue;
      const Point& p = f_.near[i];
      double s1 = std::sin((lat - p.lat) / 2), s2 = std::sin(dl / 2);
      double h = s1 * s1 + std::cos(lat) * std::cos(p.lat) * s2 * s2;
      double km = 2 * kEarthKm * std::asin(std::min(1.0, std::sqrt(h)));
      if (km <= f_.radius_km) return true;
    }
    return false;
  }

  const Filters& f_;
  const FieldDesc *city_ = nullptr, *county_ = nullptr, *freq_ = nullptr, *service_ = nullptr;
  const FieldDesc *licensee_ = nullptr, *callsign_ = nullptr, *mode_ = nullptr;
  const FieldDesc *lat_ = nullptr, *lon_ = nullptr;
  std::vector<Range> freq_ranges_, band_ranges_;
  std::vector<std::string> services_;
  std::vector<Box> boxes_;
};

// The smallest spelling of name's first n bytes, in any case, that is
// greater than key's first n bytes; false when there is none.  Each byte
// may be its letter in either case, any other byte only itself.
bool next_spelling(const std::string& name, std::string_view key, std::string& out) {
  size_t n = name.size();
  auto low = [&](size_t i) { return static_cast<unsigned char>(ascii_upper(name[i])); };
  auto high = [&](size_t i) { return static_cast<unsigned char>(lower(name[i])); };
  auto allowed = [&](size_t i, unsigned char c) { return c == low(i) || c == high(i); };
  size_t j = 0;
  while (j < n && allowed(j, static_cast<unsigned char>(key[j]))) ++j;
  // key's first j bytes are a spelling; a greater one raises some byte at or
  // before j to the next allowed byte above the key's and lowers all after.
  for (size_t i = std::min(j, n - 1) + 1; i-- > 0;) {
    unsigned char k = static_cast<unsigned char>(key[i]);
    unsigned char up = 0;
    if (low(i) > k)
      up = low(i);
    else if (high(i) > k)
      up = high(i);
    if (up == 0) continue;
    out.assign(key.substr(0, i));
    out.push_back(static_cast<char>(up));
    for (size_t r = i + 1; r < n; ++r) out.push_back(static_cast<char>(low(r)));
    return true;
  }
  return false;
}

bool spelled(const std::string& name, std::string_view key) {
  for (size_t i = 0; i < name.size(); ++i)
    if (ascii_upper(key[i]) != ascii_upper(name[i])) return false;
  return true;
}

// The candidates' record numbers from one index, or false when the index
// cannot be used (it is missing or damaged; the reason goes to stderr).
class IndexSeek {
 public:
  IndexSeek(platform::FileSystem& fs, const DbfFile& t, const table::IndexDef& def) {
    std::string path = find_any_case(fs, folder_of(t.path()), def.ntx_name);
    if (path.empty()) {
      why_ = std::string("no ") + def.ntx_name + " beside the table";
      return;
    }
    try {
      table::OpenIndex oi = table::open_index(fs, path, t, false);
      index_ = std::move(oi.index);
    } catch (const TableError& e) {
      why_ = e.what();
    }
  }
  bool usable() const { return index_ != nullptr; }
  const std::string& why() const { return why_; }

  // Records whose key begins with name in any case (the whole key, blanks
  // after the name, unless it is a prefix).
  void names(const PlaceName& nm, std::vector<uint32_t>& out) {
    size_t size = static_cast<size_t>(index_->spec().key_size);
    if (nm.text.size() > size) return;  // longer than the field: no record has it
    std::string name = nm.text;
    if (!nm.prefix) name.resize(size, ' ');
    if (name.empty()) {
      all(out);
      return;
    }
    std::string sought;
    for (char c : name) sought.push_back(ascii_upper(c));
    uint32_t recno = 0;
    bool found = false;
    bool on = index_->seek(sought, recno, found);
    while (on) {
      std::string_view k(index_->key());
      if (spelled(name, k)) {
        out.push_back(recno);
        on = index_->next(recno);
      } else if (next_spelling(name, k, sought)) {
        on = index_->seek(sought, recno, found);
      } else {
        on = false;
      }
    }
  }

  // Records whose key lies in [low, high] MHz.
  void range(const Range& r, std::vector<uint32_t>& out) {
    const table::KeySpec& spec = index_->spec();
    // Widened by half the key's last decimal, so rounding to the key never
    // drops a record at an edge; the record's own value decides.
    double half = 0.5 * std::pow(10.0, -spec.decimals);
    std::string lo = index_->seek_key(Value::number(std::max(0.0, r.low - half), 20, 10));
    std::string hi = index_->seek_key(Value::number(r.high + half, 20, 10));
    uint32_t recno = 0;
    bool found = false;
    for (bool on = index_->seek(lo, recno, found); on && index_->key().compare(hi) <= 0;
         on = index_->next(recno))
      out.push_back(recno);
  }

 private:
  void all(std::vector<uint32_t>& out) {
    uint32_t recno = 0;
    for (bool on = index_->first(recno); on; on = index_->next(recno)) out.push_back(recno);
  }
  std::unique_ptr<table::NtxIndex> index_;
  std::string why_;
};

// The matching records, kept whole: copies of their bytes in chunks that
// never move once written (each is filled only up to the room it was made
// with), so the readers' results are joined without copying them again.
struct Found {
  size_t rec_len = 0;
  std::vector<std::string> chunks;
  std::vector<const char*> recs;
  std::vector<uint32_t> recnos;

  const char* rec(size_t i) const { return recs[i]; }
  size_t size() const { return recs.size(); }
  // Room for n more records without allocating.
  void reserve(size_t n) {
    chunks.emplace_back().reserve(std::max<size_t>(n * rec_len, 4096));
    recs.reserve(recs.size() + n);
    recnos.reserve(recnos.size() + n);
  }
  void add(uint32_t recno, const char* rec) {
    if (chunks.empty() || chunks.back().size() + rec_len > chunks.back().capacity())
      chunks.emplace_back().reserve(std::max<size_t>(rec_len, size_t{1} << 20));
    std::string& c = chunks.back();
    recs.push_back(c.data() + c.size());
    c.append(rec, rec_len);
    recnos.push_back(recno);
  }
  void take(Found&& o) {
    for (std::string& c : o.chunks) chunks.push_back(std::move(c));
    recs.insert(recs.end(), o.recs.begin(), o.recs.end());
    recnos.insert(recnos.end(), o.recnos.begin(), o.recnos.end());
  }
};

// Reads the candidates of an index in record order, adjacent records in
// one read, and keeps those that match.  The reads of a long list are
// shared among a few threads: scattered records cost one read each, and
// that cost, not the bytes, is what a county's listing spends its time on.
void read_candidates(const DbfFile& t, std::vector<uint32_t>& recnos, Matcher& m, Found& out) {
  std::sort(recnos.begin(), recnos.end());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  // An index older than a shorter table may name records past its end.
  uint32_t count = t.record_count();
  while (!recnos.empty() && recnos.back() > count) recnos.pop_back();
  struct Run {
    uint32_t first, n;
  };
  std::vector<Run> runs;
  for (uint32_t r : recnos) {
    if (r < 1) continue;
    if (!runs.empty() && runs.back().first + runs.back().n == r && runs.back().n < 4096)
      ++runs.back().n;
    else
      runs.push_back({r, 1});
  }
  constexpr size_t kReaders = 8, kRunsPerReader = 128;
  size_t parts = std::clamp<size_t>(runs.size() / kRunsPerReader, 1, kReaders);
  // Each reader's memory is taken here, before it starts: a thread's first
  // allocation would make it a heap of its own, which costs more than the
  // reads of a short list.
  std::vector<Found> got(parts);
  std::vector<std::string> bufs(parts);
  for (size_t p = 0; p < parts; ++p) {
    size_t records = 0, widest = 0;
    for (size_t i = runs.size() * p / parts; i < runs.size() * (p + 1) / parts; ++i) {
      records += runs[i].n;
      widest = std::max<size_t>(widest, runs[i].n);
    }
    got[p].rec_len = out.rec_len;
    got[p].reserve(records);
    bufs[p].reserve(widest * out.rec_len);
  }
  std::vector<Matcher> matchers(parts, m);
  std::vector<std::exception_ptr> errors(parts);
  auto work = [&](size_t p) {
    try {
      std::string& buf = bufs[p];
      for (size_t i = runs.size() * p / parts; i < runs.size() * (p + 1) / parts; ++i) {
        uint32_t n = t.read_records(runs[i].first, runs[i].n, buf);
        for (uint32_t k = 0; k < n; ++k) {
          const char* rec = buf.data() + static_cast<size_t>(k) * out.rec_len;
          if (matchers[p](rec)) got[p].add(runs[i].first + k, rec);
        }
      }
    } catch (...) {
      errors[p] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t p = 1; p < parts; ++p) threads.emplace_back(work, p);
  work(0);
  for (std::thread& th : threads) th.join();
  for (std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  for (size_t p = 0; p < parts; ++p) {
    out.take(std::move(got[p]));
    m.no_coordinates += matchers[p].no_coordinates;
  }
}

Found find_records(platform::FileSystem& fs, const DbfFile& t, const Filters& f, Matcher& m) {
  Found found;
  found.rec_len = static_cast<size_t>(t.record_length());
  // The index of the first filter that names one, frequency first: a
  // channel is the narrowest question, a county the widest.
  const table::IndexDef* def = nullptr;
  const std::pair<bool, const table::IndexDef*> in_order[] = {
      {!f.freqs.empty(), &table::kFreqIndex},
      {!f.cities.empty(), &table::kCityIndex},
      {!f.counties.empty(), &table::kCountyIndex},
      {!f.bands.empty(), &table::kFreqIndex}};
  for (const auto& [named, index] : in_order)
    if (named && def == nullptr) def = index;
  if (def) {
    IndexSeek ix(fs, t, *def);
    if (ix.usable()) {
      std::vector<uint32_t> recnos;
      if (def == &table::kFreqIndex && !f.freqs.empty()) {
        for (const Range& r : m.freq_ranges()) ix.range(r, recnos);
      } else if (def == &table::kFreqIndex) {
        for (const Range& r : f.bands) ix.range(r, recnos);
      } else {
        for (const PlaceName& n : def == &table::kCityIndex ? f.cities : f.counties)
          ix.names(n, recnos);
      }
      read_candidates(t, recnos, m, found);
      return found;
    }
    std::fprintf(stderr, "korvante-table find: %s; reading the whole table\n", ix.why().c_str());
  }
  Progress progress("finding", t.record_count());
  t.scan([&](uint32_t recno, const char* rec) {
    progress.update(recno, found.size());
    if (m(rec)) found.add(recno, rec);
  });
  return found;
}

// The positions of found in the order asked for.
std::vector<size_t> ordered(const Found& found, const DbfFile& t, Order order) {
  std::vector<size_t> pos(found.size());
  std::iota(pos.begin(), pos.end(), size_t{0});
  if (order == Order::Record) return pos;
  Layout l(t);
  if (order == Order::Freq) {
    const FieldDesc& d = l.need(table::kFrequencyField, "--order freq");
    std::vector<double> v(found.size());
    for (size_t i = 0; i < found.size(); ++i) v[i] = table::parse_number(field_of(found.rec(i), d));
    std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    return pos;
  }
  const FieldDesc& d = order == Order::City ? l.need(table::kCityField, "--order city")
                                            : l.need(table::kCountyField, "--order county");
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
    return field_of(found.rec(a), d) < field_of(found.rec(b), d);
  });
  return pos;
}

int64_t hz_of(std::string_view field) { return std::llround(table::parse_number(field) * 1e6); }

void append_utf8(std::string& b, std::string_view cp437) { cp437_to_utf8(cp437, b); }

// One CHIRP row: the fields of CHIRP's own CSV header.
constexpr const char* kChirpHeader =
    "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
    "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE";

struct ChirpCounts {
  uint64_t channels = 0, records = 0, guessed = 0, digital_left_out = 0, no_step = 0;
  uint64_t not_above_zero = 0;  // records of a frequency of 0 or below, left out
};

// One channel of a CHIRP file: a frequency, in the order of its first
// record; the rest of that frequency's licensees are named in its comment.
struct ChirpRow {
  int64_t hz;
  size_t first;
  std::vector<size_t> others;
  ChirpMode mode;
};

// The channels of the records found, in order, each frequency once; with
// analog, digital channels are left out, and so always are frequencies of
// 0 or below, which no radio tunes.  Counts records and those left out in c.
std::vector<ChirpRow> chirp_rows(const Found& found, const std::vector<size_t>& order,
                                 const FieldDesc& freq, const FieldDesc& licensee,
                                 const FieldDesc* mode, bool analog, ChirpCounts& c) {
  std::vector<ChirpRow> rows;
  std::vector<std::pair<int64_t, size_t>> by_hz;  // frequency -> row, sorted
  for (size_t p : order) {
    const char* rec = found.rec(p);
    int64_t hz = channel_hz(hz_of(field_of(rec, freq)), freq.decimals);
    if (hz <= 0) {
      ++c.not_above_zero;
      continue;
    }
    ChirpMode cm = chirp_mode(mode ? field_of(rec, *mode) : std::string_view(), hz);
    if (analog && !cm.analog) {
      ++c.digital_left_out;
      continue;
    }
    ++c.records;
    auto at = std::lower_bound(by_hz.begin(), by_hz.end(), std::make_pair(hz, size_t{0}));
    if (at != by_hz.end() && at->first == hz) {
      // Each other licensee once, and not the one the row is named after.
      ChirpRow& row = rows[at->second];
      std::string_view name = table::trim_right(field_of(rec, licensee));
      bool known = name == table::trim_right(field_of(found.rec(row.first), licensee));
      for (size_t q : row.others)
        known = known || name == table::trim_right(field_of(found.rec(q), licensee));
      if (!known) row.others.push_back(p);
      continue;
    }
    by_hz.insert(at, {hz, rows.size()});
    rows.push_back({hz, p, {}, cm});
  }
  return rows;
}

ChirpCounts write_chirp(Sink& sink, const Found& found, const std::vector<size_t>& order,
                        const DbfFile& t, const Options& o) {
  Layout l(t);
  const FieldDesc& freq = l.need(table::kFrequencyField, "--format chirp");
  const FieldDesc& licensee = l.need(table::kLicenseeField, "--format chirp");
  const FieldDesc& service = l.need(table::kServiceField, "--format chirp");
  const FieldDesc& callsign = l.need(table::kCallsignField, "--format chirp");
  const FieldDesc& city = l.need(table::kCityField, "--format chirp");
  const FieldDesc* mode = l.maybe(table::kModeField);
  ChirpCounts c;
  std::vector<ChirpRow> rows = chirp_rows(found, order, freq, licensee, mode, o.analog, c);

  std::string& b = sink.buf();
  b.append(kChirpHeader).append("\r\n");
  std::string text;
  uint64_t location = o.first;
  for (const ChirpRow& r : rows) {
    const char* rec = found.rec(r.first);
    double step = tuning_step_khz(r.hz);
    if (step == 0) {
      ++c.no_step;
      step = 5;
    }
    if (r.mode.guessed) ++c.guessed;
    char step_text[16];
    std::snprintf(step_text, sizeof step_text, "%.2f", step);
    b.append(std::to_string(location++)).append(",");
    append_csv_field(b, chirp_name(field_of(rec, licensee), o.name_width), ',');
    // Receive only (Duplex off): these are other people's channels.  No tone;
    // the tone columns carry CHIRP's own defaults, which it needs to parse.
    b.append(",")
        .append(chirp_frequency(r.hz))
        .append(",off,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,");
    b.append(r.mode.mode).append(",").append(step_text).append(",,50W,");
    text.clear();
    append_utf8(text, table::trim_right(field_of(rec, callsign)));
    text.append(" ");
    append_utf8(text, table::trim_right(field_of(rec, service)));
    text.append(" ");
    append_utf8(text, table::trim_right(field_of(rec, city)));
    for (size_t i = 0; i < r.others.size(); ++i) {
      text.append(i == 0 ? "; also " : ", ");
      append_utf8(text, table::trim_right(field_of(found.rec(r.others[i]), licensee)));
    }
    append_csv_field(b, text, ',');
    b.append(",,,,\r\n");
    sink.maybe_flush();
  }
  c.channels = rows.size();
  return c;
}

void write_lines(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                 bool ascii) {
  Layout l(t);
  const FieldDesc* f[6];
  for (size_t i = 0; i < 6; ++i) f[i] = &l.need(table::kFreqFields[i], "--format lines");
  std::string& b = sink.buf();
  for (size_t p : order) {
    const char* rec = found.rec(p);
    // The frequency as its field holds it, then the who-is-on line: licensee,
    // service, call sign and city at their widths, the county trimmed; each
    // byte as the screen shows it, so a line break in a value stays a glyph.
    cp437_to_shown(field_of(rec, *f[0]), ascii, b);
    for (const FieldDesc* d : {f[1], f[2], f[3], f[4]}) {
      b.append("  ");
      cp437_to_shown(field_of(rec, *d), ascii, b);
    }
    b.append("  ");
    cp437_to_shown(table::trim_right(field_of(rec, *f[5])), ascii, b);
    b.append("\n");
    sink.maybe_flush();
  }
}

void write_csv(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
               bool flag_deleted, bool guard) {
  const std::vector<FieldDesc>& fields = t.fields();
  std::string& b = sink.buf();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) b += ',';
    append_csv_field(b, fields[i].name, ',');
  }
  if (flag_deleted) b.append(",DELETED");
  b += "\r\n";
  std::string text, scratch;
  for (size_t p : order) {
    const char* rec = found.rec(p);
    append_csv_record(t, rec, ',', guard, scratch, text, b);
    if (flag_deleted) b.append(rec[0] == '*' ? ",Y" : ",N");
    b += "\r\n";
    sink.maybe_flush();
  }
}

// Tells what a CHIRP list left out of the records found.
void report_chirp_left_out(const ChirpCounts& c) {
  if (c.not_above_zero)
    std::fprintf(stderr, "korvante-table find: %s of a frequency of 0 or below left out\n",
                 counted(c.not_above_zero, "record").c_str());
  if (c.digital_left_out)
    std::fprintf(stderr, "korvante-table find: %s of digital modes only left out (--analog)\n",
                 counted(c.digital_left_out, "record").c_str());
}

}  // namespace

int run_find(const std::vector<std::string>& args) {
  Options o = parse(args);
  platform::FileSystem& fs = platform::posix_file_system();
  std::string path = table_path_of(fs, o.table);
  auto t = open_whole_table(fs, path);
  bool flag_deleted = o.format == Format::Csv && o.f.deleted != Deleted::Exclude;
  if (flag_deleted && t->field_index("DELETED") >= 0)
    throw UsageError("the table has a field named DELETED already; use --format lines");
  Matcher m(o.f, *t);
  Found found = find_records(fs, *t, o.f, m);
  std::vector<size_t> order = ordered(found, *t, o.order);

  Output out(fs, o.out, o.force);
  Sink& sink = out.sink();
  ChirpCounts chirp;
  if (o.format == Format::Chirp) {
    chirp = write_chirp(sink, found, order, *t, o);
    if (chirp.channels == 0) {
      report_chirp_left_out(chirp);
      std::fprintf(stderr, "korvante-table find: %s: no CHIRP list written\n",
                   found.size() == 0 ? "no record matches" : "no channel to list");
      return 1;
    }
  } else if (o.format == Format::Csv) {
    write_csv(sink, found, order, *t, flag_deleted, !o.raw_cells);
  } else {
    write_lines(sink, found, order, *t, o.ascii);
  }
  out.finish();
  report_chirp_left_out(chirp);
  if (m.no_coordinates)
    std::fprintf(stderr, "korvante-table find: %s without coordinates left out\n",
                 counted(m.no_coordinates, "record").c_str());
  if (chirp.guessed)
    std::fprintf(stderr,
                 "korvante-table find: %s of a mode CHIRP has no name for (NXDN, DATA, SSB) "
                 "written as Auto\n",
                 counted(chirp.guessed, "channel").c_str());
  if (chirp.no_step)
    std::fprintf(stderr, "korvante-table find: %s on no step of 1 kHz or more: TStep 5.00\n",
                 counted(chirp.no_step, "channel").c_str());
  if (found.size() == 0) std::fprintf(stderr, "korvante-table find: no record matches\n");
  if (!out.to_standard_output()) {
    if (o.format == Format::Chirp)
      std::printf("%s: %s (%s)\n", o.out.c_str(), counted(chirp.channels, "channel").c_str(),
                  counted(chirp.records, "record").c_str());
    else
      std::printf("%s: %s\n", o.out.c_str(), counted(found.size(), "record").c_str());
  }
  return 0;
}

}  // namespace kv::tools
