// The options of find: its filters, the order and the format asked for, read
// from the command line and checked together.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/registry.h"
#include "shared/place_name.h"
#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/table_error.h"

namespace kv::tools::find {

enum class Deleted { Exclude, Include, Only };
enum class Order { Freq, City, County, Record, Distance };

constexpr double kEarthKm = 6371.0088;  // the mean radius
constexpr double kPi = 3.14159265358979323846;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string upper_text(std::string s);

// A closed range of frequencies in MHz.
struct Range {
  double low, high;
};

struct Point {
  double lat, lon;  // radians
};

// The great-circle distance between two points in km.
double km_between(const Point& a, const Point& b);

// A --near's PLACE: a city, and its county when given (CP437, upper case),
// made a point from the table's coordinates once the table is open.
struct NearPlace {
  std::string city, county;
  std::string given;  // the argument as typed, for messages
};

// The radius --near takes when --radius is not given.
constexpr double kDefaultRadiusKm = 25;

struct Filters {
  std::vector<PlaceName> cities, counties;
  std::vector<double> freqs;
  double within_khz = -1;  // -1: the channel itself
  std::vector<Range> bands;
  std::vector<std::string> services;  // upper case
  std::vector<std::string> licensees, callsigns;
  std::vector<std::string> modes;
  std::vector<std::string> states;   // two capitals each
  std::vector<std::string> classes;  // prefixes of CLASS, upper case
  std::vector<Point> near;
  std::vector<NearPlace> near_places;
  double radius_km = -1;
  bool radius_defaulted = false;  // --near without --radius: kDefaultRadiusKm
  Deleted deleted = Deleted::Exclude;
};

struct Options {
  std::string table, out;
  bool force = false;
  Filters f;
  Order order = Order::Freq;
  const FormatSpec* format = &find_formats().front();
  uint64_t first = 1;
  size_t name_width = 0;  // 0 until parse gives the format's default
  bool analog = false, ascii = false, raw_cells = false;
};

double parse_decimal(const std::string& option, const std::string& text, bool sign);

std::string cp437_arg(const std::string& option, const std::string& text);

// The value an option of a few words takes, from its words and what each
// stands for; a usage error that names them all for any other.
template <class E, size_t N>
E one_of(const std::string& option, const std::string& word,
         const std::pair<const char*, E> (&words)[N]);

// A --format's format, one of the registry's.
const FormatSpec* format_arg(const std::string& option, const std::string& word);

// A --band's LOW-HIGH.
Range band_arg(const std::string& option, const std::string& v);

// Adds the words of a --mode list ("FM" or "FM,NFM").
void add_modes(Filters& f, const std::string& v);

// A --near's LAT,LON in decimal degrees, as radians.
Point near_arg(const std::string& option, const std::string& v);

// Adds a --near's value to f: a point when it is two numbers (LAT,LON),
// otherwise a place (CITY or CITY,COUNTY).
void add_near(Filters& f, const std::string& option, const std::string& v);

// Adds the states of a --state list ("PA" or "PA,OH"), refused as the
// licences command refuses them.
void add_states(Filters& f, const std::string& v);

// Reads args[i] into f when it is a filter (taking its value too); false
// when it is not one.  within: whether --within was given already.
bool filter_option(const std::vector<std::string>& args, size_t& i, Filters& f, bool& within);

Options parse(const std::vector<std::string>& raw);

}  // namespace kv::tools::find
