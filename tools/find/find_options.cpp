// The options of find, read and checked together (see find_options.h).
#include "find/find_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli/table_tool.h"
#include "find/format_writer.h"
#include "licences/licence_options.h"
#include "shared/cp437_text.h"
#include "table/field_text.h"
#include "value/text.h"

namespace kv::tools::find {

// Works byte by byte, so it also serves text already converted to CP437, where each character is
// one byte.
std::string upper_text(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

// Whether text is one decimal number, with or without a sign.
bool is_decimal(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // refuse a good number.
  errno = 0;
  double v = std::strtod(s, &end);
  // strtod must have used the whole text, which refuses "12abc". It would also take "1e3", "0x10",
  // "inf" or leading blanks, so the list of characters shuts those out.
  return !text.empty() && end == s + text.size() && errno == 0 && std::isfinite(v) &&
         text.find_first_not_of("+-0123456789.") == std::string::npos;
}

// The haversine formula, on radians. The longitude difference enters only through a squared sine,
// so points on either side of the date line need no special care. One degree of latitude comes to
// about 111.2 km.
double km_between(const Point& a, const Point& b) {
  double s1 = std::sin((b.lat - a.lat) / 2), s2 = std::sin((b.lon - a.lon) / 2);
  double h = s1 * s1 + std::cos(a.lat) * std::cos(b.lat) * s2 * s2;
  // Rounding can lift the root just above 1 for points at opposite ends of the earth, and asin
  // would then give NaN.
  return 2 * kEarthKm * std::asin(std::min(1.0, std::sqrt(h)));
}

// Without sign, a plus is refused as well as a minus, so "+5" fails like "-5". Callers rely on
// this when they use -1 to mean that no value was given.
double parse_decimal(const std::string& option, const std::string& text, bool sign) {
  if (!is_decimal(text) || (!sign && text.find_first_of("+-") != std::string::npos))
    throw UsageError(option + " needs a " + (sign ? "" : "non-negative ") + "number, not \"" +
                     text + "\"");
  return std::strtod(text.c_str(), nullptr);
}

// Converts first and raises the case after, so the result can be compared byte for byte with the
// table's text.
std::string cp437_arg(const std::string& option, const std::string& text) {
  std::string out, why;
  if (!utf8_to_cp437(text, out, &why)) throw UsageError(option + " \"" + text + "\": " + why);
  // An empty text would match every record, both as a needle in contains and as a class prefix.
  if (out.empty()) throw UsageError(option + " needs a text");
  return upper_text(out);
}

// Compares words exactly, case included, and gathers the names as it goes; the list is complete
// only when no word matched, which is the one time it is used.
template <class E, size_t N>
E one_of(const std::string& option, const std::string& word,
         const std::pair<const char*, E> (&words)[N]) {
  std::string names;
  for (size_t i = 0; i < N; ++i) {
    if (word == words[i].first) return words[i].second;
    // For three words the separators come out as in "exclude, include or only".
    names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(words[i].first);
  }
  throw UsageError(option + " takes " + names + ", not \"" + word + "\"");
}

// Does not return null: parse uses the format right after its loop without testing the pointer.
const FormatSpec* format_arg(const std::string& option, const std::string& word) {
  if (const FormatSpec* f = find_format_named(word)) return f;
  std::vector<std::string_view> names;
  for (const FormatSpec& f : find_formats()) names.push_back(f.name);
  throw UsageError(option + " takes " + or_list(names) + ", not \"" + word + "\"");
}

// Splits at the first dash, which is unambiguous because neither bound may have a sign: "144-148"
// gives 144 and 148, while "-5-10" leaves LOW empty and is refused.
Range band_arg(const std::string& option, const std::string& v) {
  size_t dash = v.find('-');
  if (dash == std::string::npos) throw UsageError("--band needs LOW-HIGH, not \"" + v + "\"");
  Range r{parse_decimal(option, v.substr(0, dash), false),
          parse_decimal(option, v.substr(dash + 1), false)};
  // Equal bounds are allowed and ask for a single frequency.
  if (r.low > r.high) throw UsageError("--band " + v + ": LOW is above HIGH");
  return r;
}

void add_modes(Filters& f, const std::string& v) {
  // b may equal the size, so that an empty list or a trailing comma still yields an empty word to
  // refuse: "FM," gives FM, then b is 3 and the word is empty.
  for (size_t b = 0; b <= v.size();) {
    size_t e = std::min(v.find(',', b), v.size());
    std::string w = upper_text(v.substr(b, e - b));
    // A slash separates modes inside a record, so a word containing one could never match there.
    if (w.empty() || w.find_first_of(" /") != std::string::npos)
      throw UsageError("--mode needs words separated by commas, not \"" + v + "\"");
    f.modes.push_back(w);
    b = e + 1;
  }
}

// Reads degrees but returns radians, the unit every Point is kept in. The limits themselves, 90
// and 180, are accepted.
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

void add_near(Filters& f, const std::string& option, const std::string& v) {
  size_t comma = v.find(',');
  // Two numbers are taken as coordinates even when out of range, so "95,10" is refused by near_arg
  // rather than sought as a place.
  if (comma != std::string::npos && is_decimal(v.substr(0, comma)) &&
      is_decimal(v.substr(comma + 1))) {
    f.near.push_back(near_arg(option, v));
    return;
  }
  NearPlace p;
  p.given = v;
  // Without a comma substr takes the whole text as the city and the county stays empty.
  std::string city = v.substr(0, comma), county;
  if (comma != std::string::npos) county = v.substr(comma + 1);
  // Trims after converting, so blanks around the comma do no harm. Errors quote the whole
  // argument, not just the half that failed.
  auto name = [&](const std::string& text) {
    std::string out, why;
    if (!utf8_to_cp437(text, out, &why)) throw UsageError(option + " \"" + v + "\": " + why);
    return upper_text(std::string(table::trim_blanks(out)));
  };
  p.city = name(city);
  p.county = name(county);
  // A comma promises a county, so a city followed by a bare comma is refused instead of being read
  // as the city alone.
  if (p.city.empty() || (comma != std::string::npos && p.county.empty()))
    throw UsageError(option + " needs LAT,LON, CITY or CITY,COUNTY, not \"" + v + "\"");
  f.near_places.push_back(std::move(p));
}

void add_states(Filters& f, const std::string& v) {
  // The licences command's reading of the list, so that both take and
  // refuse the same codes with the same words.
  licences::Options read;
  licences::add_states(read, v);
  // Repeated codes are dropped, within one list and across several --state options, and the first
  // order is kept.
  for (const std::string& st : read.states)
    if (std::find(f.states.begin(), f.states.end(), st) == f.states.end()) f.states.push_back(st);
}

// Repeated list options add up, --within and --radius may come once, and a later --deleted
// replaces an earlier one.
bool filter_option(const std::vector<std::string>& args, size_t& i, Filters& f, bool& within) {
  // The reference stays on the option's own text while option_value moves i on to the value, so
  // messages still name the option.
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
    add_near(f, a, option_value(args, i));
  } else if (a == "--class") {
    f.classes.push_back(cp437_arg(a, option_value(args, i)));
  } else if (a == "--state") {
    add_states(f, option_value(args, i));
  } else if (a == "--radius") {
    // The radius starts at -1 and parse_decimal refuses negatives, so 0 or more means it was
    // already given; a typed 0 counts too.
    if (f.radius_km >= 0) throw UsageError("--radius is given once");
    f.radius_km = parse_decimal(a, option_value(args, i), false);
  } else if (a == "--deleted") {
    f.deleted = one_of(a, option_value(args, i),
                       {std::pair{"exclude", Deleted::Exclude},
                        std::pair{"include", Deleted::Include}, std::pair{"only", Deleted::Only}});
  } else {
    // i has not moved here, so parse can try the same argument against its own options.
    return false;
  }
  return true;
}

// Gathers everything first and checks combinations after the loop, so options may come in any
// order: --radius can stand before its --near.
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
                        std::pair{"county", Order::County}, std::pair{"record", Order::Record},
                        std::pair{"distance", Order::Distance}});
    } else if (a == "--format") {
      o.format = format_arg(a, option_value(args, i));
    } else if (a == "--first") {
      o.first = parse_count(a, option_value(args, i), 999999);
    } else if (a == "--name-width") {
      o.name_width = parse_count(a, option_value(args, i), 64, 3);
    } else if (a == "--analog") {
      o.analog = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--raw-cells") {
      o.raw_cells = true;
    } else if (a == "--out") {
      o.out = option_value(args, i);
      // A dash leaves out empty, the same as not giving --out.
      if (o.out == "-") o.out.clear();
    } else if (a == "--force") {
      o.force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      table_argument(o.table, a);
    }
  }
  if (within && f.freqs.empty()) throw UsageError("--within goes with --freq");
  // Places count as well as points, since they only become points once the table is open.
  bool near = !f.near.empty() || !f.near_places.empty();
  if (!near && f.radius_km >= 0) throw UsageError("--radius goes with --near");
  if (!near && o.order == Order::Distance) throw UsageError("--order distance goes with --near");
  // The default is filled in after the check above, which reads a radius of 0 or more as one the
  // user typed. radius_defaulted keeps a default of 25 apart from a typed 25.
  if (near && f.radius_km < 0) {
    f.radius_km = kDefaultRadiusKm;
    f.radius_defaulted = true;
  }
  // format is never null here: it starts as the registry's first entry, and format_arg throws
  // rather than return null. An explicit --first 1 equals the default and passes with any format.
  if (o.format->name != "chirp" && (o.analog || o.first != 1))
    throw UsageError("--first and --analog go with --format chirp");
  size_t width = o.format->writer().default_name_width();
  // A default width of 0 marks a format that takes no name width. This must come before the
  // default is filled in, while 0 in name_width still means that none was asked for.
  if (width == 0 && o.name_width != 0) {
    std::vector<std::string_view> named;
    for (const FormatSpec& s : find_formats())
      if (s.writer().default_name_width() != 0) named.push_back(s.name);
    throw UsageError("--name-width goes with --format " + or_list(named));
  }
  if (o.name_width == 0) o.name_width = width;
  if (o.ascii && o.format->name != "lines") throw UsageError("--ascii goes with --format lines");
  if (o.raw_cells && o.format->name != "csv")
    throw UsageError("--raw-cells goes with --format csv");
  return o;
}

}  // namespace kv::tools::find
