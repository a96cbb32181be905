// Generator of a nationwide-size licence database in the published layout:
// HD.dat, EN.dat, LO.dat, FR.dat, EM.dat and CP.dat, pipe-delimited, CR LF
// line ends, and the archive's `counts` file.
//
//   gen_licences --out DIR [--licences N] [--seed S] [--zip]
//
// N licences (1,000,000 by default) get about 1.5 N locations, 2.6 N entity
// records, 4 N frequency records, about 6 N emission records and 0.5 N control
// points, with the fields a join reads at their positions (HD 5 call sign,
// 6 status, 7 service; EN 6 entity type, 8 name, 9 first and 11 last name;
// LO 9 location number, 13 city, 14 county, 15 state, 20-27 coordinates,
// 49 status; FR 7 location number, 8 antenna number, 11 frequency, 12 upper
// band edge, 28 status; EM 6 location number, 7 antenna number,
// 8 frequency, 10 emission designator, 14 status; CP 7 number, 9 city,
// 10 state, 12 county, 13 status) and the rest of a real record's fields
// around them (51 fields in HD, 30 in EN, 51 in LO, 30 in FR, 16 in EM, 14
// in CP: file numbers, dates, addresses, powers, many of them empty), so
// that lines are about as long as real ones.
//
// What the data is like:
//  - states skewed as population is (the largest has about 8 % of the
//    locations), each with its own counties and cities, the cities drawn
//    with a Zipf-like skew; a few names carry Latin-1 letters and a few
//    cities and counties are in mixed case; some are longer than the
//    table's fields;
//  - licence statuses mostly A, with E, C, T and a few other letters; the
//    status of a location, frequency, emission or control point itself
//    mostly blank, now and then X (termination pending), rarely T;
//  - licensees that are organisations (name in field 8) or persons (first
//    and last name only), and contacts (CL, CE, CR) before or after the
//    licensee;
//  - about a quarter of the locations mobile or an area of operation,
//    without city, county and coordinates; some licences have only such
//    locations, and most of those name a control point (city, county and
//    state), the first of them now and then terminated or in another state;
//    a few fixed locations lack coordinates;
//  - one to eight frequencies a location, often on several antennas (the
//    same frequency on each), a few repeated records, a few bands (an upper
//    edge in FR 12); 6.25 kHz channels written with five decimals;
//  - one to three emissions a frequency (analog, digital or both, as the
//    designators of land mobile radio go, and a few no mode word names),
//    some frequencies without any, the frequency always with 8 decimals;
//  - now and then a line break inside a free-text field: after the fields a
//    join reads (EN attention line, LO site description), and as CR CR LF
//    inside a control point's address, before its city.
// Output is the same for the same N and seed.  --zip also writes
// DIR/l_LMpriv.zip with the `zip` command (deflate).
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gen_licences: %s\n", what.c_str());
  std::exit(2);
}

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (uint64_t& w : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// A table of cumulative weights to draw an index from.
class Weighted {
 public:
  Weighted() = default;
  explicit Weighted(const std::vector<double>& w) {
    double sum = 0;
    for (double x : w) cum_.push_back(sum += x);
    for (double& c : cum_) c /= sum;
  }
  size_t draw(Rng& r) const {
    const double u = r.unit();
    size_t lo = 0, hi = cum_.size() - 1;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (cum_[mid] < u)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  std::vector<double> cum_;
};

// Weights 1/(i+1)^s for n items.
Weighted zipf(size_t n, double s) {
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = 1.0 / std::pow(static_cast<double>(i + 1), s);
  return Weighted(w);
}

// Output file with a large buffer of its own.
class Out {
 public:
  explicit Out(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (!f_) die("cannot write " + path);
    buf_.reserve(kFlush + 4096);
  }
  ~Out() { close(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void s(std::string_view v) {
    buf_.append(v);
    if (buf_.size() >= kFlush) flush();
  }
  void c(char ch) { buf_.push_back(ch); }
  void bar() { buf_.push_back('|'); }
  // Field separators for n empty fields.
  void empties(int n) { buf_.append(static_cast<size_t>(n), '|'); }
  void u(uint64_t v) { u0(v, 1); }
  // v with at least width digits, zero-padded.
  void u0(uint64_t v, int width) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width) tmp[n++] = '0';
    while (n) buf_.push_back(tmp[--n]);
  }
  void end() {
    buf_.append("\r\n");
    ++lines_;
    if (buf_.size() >= kFlush) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      die("write failed: " + path_);
    bytes_ += buf_.size();
    buf_.clear();
  }
  void close() {
    if (!f_) return;
    flush();
    if (std::fclose(f_) != 0) die("write failed: " + path_);
    f_ = nullptr;
  }
  uint64_t lines() const { return lines_; }
  uint64_t bytes() const { return bytes_ + buf_.size(); }

 private:
  static constexpr size_t kFlush = 1 << 20;
  std::FILE* f_;
  std::string path_;
  std::string buf_;
  uint64_t lines_ = 0;
  uint64_t bytes_ = 0;
};

struct StateInfo {
  const char* code;
  double weight;  // share of locations, in percent
};

// Roughly population shares; CA the largest at about 8 %.
const StateInfo kStates[] = {
    {"CA", 8.0}, {"TX", 7.4}, {"FL", 5.6}, {"NY", 4.9}, {"PA", 3.8},  {"IL", 3.6},  {"OH", 3.4},
    {"GA", 3.1}, {"NC", 3.1}, {"MI", 2.9}, {"NJ", 2.5}, {"VA", 2.5},  {"WA", 2.3},  {"AZ", 2.2},
    {"MA", 2.0}, {"TN", 2.0}, {"IN", 2.0}, {"MO", 1.9}, {"MD", 1.8},  {"WI", 1.8},  {"CO", 1.8},
    {"MN", 1.7}, {"SC", 1.5}, {"AL", 1.5}, {"LA", 1.5}, {"KY", 1.4},  {"OR", 1.3},  {"OK", 1.3},
    {"CT", 1.0}, {"UT", 1.0}, {"IA", 1.0}, {"NV", 1.0}, {"AR", 0.9},  {"MS", 0.9},  {"KS", 0.9},
    {"NM", 0.7}, {"NE", 0.6}, {"ID", 0.6}, {"WV", 0.6}, {"HI", 0.5},  {"NH", 0.5},  {"ME", 0.5},
    {"MT", 0.5}, {"RI", 0.4}, {"DE", 0.4}, {"SD", 0.4}, {"ND", 0.4},  {"AK", 0.4},  {"DC", 0.3},
    {"VT", 0.3}, {"WY", 0.3}, {"PR", 0.6}, {"GU", 0.1}, {"VI", 0.05}, {"AS", 0.02}, {"MP", 0.02},
};
constexpr size_t kStateCount = sizeof kStates / sizeof kStates[0];

// Names with Latin-1 letters (as the files carry them), placed among the
// larger cities of these states.
struct Latin1Name {
  const char* state;
  const char* name;
};
const Latin1Name kLatin1Cities[] = {
    {"NM", "ESPA\xD1OLA"},
    {"NM",
     "PE\xD1"
     "ASCO"},
    {"CO", "CA\xD1ON CITY"},
    {"PR",
     "MAYAG\xDC"
     "EZ"},
    {"PR",
     "A\xD1"
     "ASCO"},
    {"CA",
     "LA CA\xD1"
     "ADA"},
    {"TX", "PE\xD1ITAS"},
    {"FL",
     "CA\xD1"
     "ADA VERDE"},
};

const char* const kSyllables[] = {
    "AL",  "AN",  "AR",  "BAR", "BEL", "BER",  "BRO", "CAL",  "CAR",  "CHE",  "CLA",  "COR", "DA",
    "DEL", "DON", "ED",  "EL",  "FAR", "FOR",  "GAR", "GLEN", "HAR",  "HAM",  "HOL",  "KEN", "KIN",
    "LA",  "LAN", "LE",  "LIN", "LO",  "MAR",  "MEL", "MIL",  "MON",  "MOR",  "NOR",  "OAK", "OR",
    "PAL", "PEN", "POR", "RAN", "RED", "RICH", "RO",  "SAL",  "SAN",  "SHER", "STAN", "TAL", "TER",
    "TON", "VAL", "VER", "WAL", "WAR", "WES",  "WIL", "WIN",  "WOOD", "YOR",
};
const char* const kCitySuffixes[] = {
    "",      "",       "",          "",        "VILLE",     "TON",      "BURG",     "FIELD",
    "FORD",  "WOOD",   "DALE",      "PORT",    " CITY",     " SPRINGS", " HEIGHTS", " FALLS",
    " PARK", " BEACH", " JUNCTION", " VALLEY", " CROSSING", " CENTER",  "MOUNT",    " HILLS",
};
const char* const kCityPrefixes[] = {"NORTH ", "SOUTH ", "EAST ",  "WEST ", "NEW ",
                                     "PORT ",  "FORT ",  "MOUNT ", "LAKE ", "SAINT "};

// A made-up place name of two or three syllables.
std::string place_name(Rng& r, bool city) {
  std::string n;
  if (r.chance(city ? 0.12 : 0.05))
    n = kCityPrefixes[r.below(sizeof kCityPrefixes / sizeof kCityPrefixes[0])];
  const int syl = 2 + (r.chance(0.3) ? 1 : 0);
  for (int i = 0; i < syl; ++i) n += kSyllables[r.below(sizeof kSyllables / sizeof kSyllables[0])];
  if (city) n += kCitySuffixes[r.below(sizeof kCitySuffixes / sizeof kCitySuffixes[0])];
  return n;
}

// A name as a few records carry it: "Walholwood Crossing".
void mixed_case(std::string& n) {
  for (size_t k = 1; k < n.size(); ++k)
    if (n[k - 1] != ' ' && n[k] >= 'A' && n[k] <= 'Z') n[k] = static_cast<char>(n[k] + 32);
}

struct County {
  std::string name;
};
struct City {
  std::string name;
  uint32_t county;
};
struct State {
  std::vector<County> counties;
  std::vector<City> cities;
  Weighted pick_city;
  std::vector<std::string> zips;
};

const char* const kOrgWords[] = {
    "ACME",    "ALLIED",       "AMERICAN", "ATLAS",   "BLUE RIDGE", "CAPITAL",  "CENTRAL",
    "COASTAL", "CONTINENTAL",  "EAGLE",    "EMPIRE",  "FIRST",      "FRONTIER", "GENERAL",
    "GOLDEN",  "GREAT PLAINS", "HERITAGE", "LIBERTY", "MIDWEST",    "NATIONAL", "NORTHERN",
    "PACIFIC", "PATRIOT",      "PIONEER",  "PREMIER", "REGIONAL",   "SOUTHERN", "STANDARD",
    "SUMMIT",  "TRI-STATE",    "UNITED",   "VALLEY",  "WESTERN",    "KEYSTONE", "LONE STAR",
};
const char* const kOrgTrades[] = {
    "TRUCKING",       "CONCRETE",       "ELECTRIC",      "PLUMBING",    "TOWING",
    "WASTE SERVICES", "SECURITY",       "TAXI",          "AMBULANCE",   "CONSTRUCTION",
    "RAILROAD",       "PIPELINE",       "GAS",           "WATER",       "POWER",
    "TRANSIT",        "LOGISTICS",      "HOSPITAL",      "FARMS",       "MINING",
    "PAVING",         "COMMUNICATIONS", "RADIO SERVICE", "COOPERATIVE", "SAND AND GRAVEL",
};
const char* const kOrgForms[] = {"INC",  "INC.", "LLC", "CO",  "CORPORATION", "COMPANY",
                                 "CORP", "LTD",  "LP",  "INC", "LLC",         ""};
const char* const kFirstNames[] = {
    "JOHN",     "MARY",    "ROBERT", "PATRICIA", "JAMES", "JENNIFER", "MICHAEL", "LINDA",  "DAVID",
    "SUSAN",    "WILLIAM", "KAREN",  "RICHARD",  "NANCY", "JOSEPH",   "LISA",    "THOMAS", "BETTY",
    "CHARLES",  "SANDRA",  "DANIEL", "DONNA",    "MARK",  "CAROL",    "JOS\xC9",
    "MAR\315A",  // MARÍA in Latin-1
    "PAUL",     "SHARON",  "KEVIN",  "ANGELA",   "GARY",
};
const char* const kLastNames[] = {
    "SMITH",    "JOHNSON",   "WILLIAMS",     "BROWN",     "JONES",   "GARCIA",   "MILLER",
    "DAVIS",    "RODRIGUEZ", "MARTINEZ",     "HERNANDEZ", "LOPEZ",   "GONZALEZ", "WILSON",
    "ANDERSON", "THOMAS",    "TAYLOR",       "MOORE",     "JACKSON", "MARTIN",   "LEE",
    "PEREZ",    "THOMPSON",  "WHITE",        "HARRIS",    "SANCHEZ", "CLARK",    "LEWIS",
    "O'BRIEN",  "MU\xD1OZ",  "VAN DER BERG", "WALKER",
};
const char* const kStreets[] = {"MAIN ST",   "OAK AVE",      "1ST ST",        "ELM ST",
                                "BROADWAY",  "PARK AVE",     "HIGHWAY 50",    "INDUSTRIAL BLVD",
                                "MARKET ST", "COUNTY RD 12", "WASHINGTON ST", "LAKE DR"};

template <size_t N>
const char* pick(Rng& r, const char* const (&a)[N]) {
  return a[r.below(N)];
}

struct ServiceInfo {
  const char* code;
  double weight;
};
const ServiceInfo kServices[] = {
    {"IG", 44}, {"PW", 24}, {"YG", 5}, {"YW", 2}, {"IK", 3}, {"GE", 2}, {"GF", 1},
    {"GP", 2},  {"GX", 2},  {"SG", 2}, {"YK", 1}, {"YP", 1}, {"GB", 1}, {"GO", 1},
    {"RR", 2},  {"IQ", 1},  {"PA", 1}, {"LP", 1}, {"YX", 1}, {"GI", 1}, {"GJ", 1},
};

struct Band {
  double lo_mhz, hi_mhz, step_khz, weight;
};
const Band kBands[] = {
    {30.00, 49.98, 20.0, 4}, {150.8, 173.4, 7.5, 22},  {150.8, 173.4, 2.5, 8},
    {150.8, 173.4, 6.25, 6}, {450.0, 470.0, 12.5, 18}, {450.0, 470.0, 6.25, 16},
    {806.0, 824.0, 12.5, 5}, {851.0, 869.0, 12.5, 11}, {896.0, 901.0, 12.5, 2},
    {935.0, 940.0, 12.5, 2}, {220.0, 222.0, 5.0, 1},   {72.0, 76.0, 20.0, 1},
    {929.0, 930.0, 25.0, 1},
};

// A frequency in units of 0.1 Hz (so 6.25 kHz steps are exact integers).
uint64_t draw_frequency(Rng& r, const Weighted& bands) {
  const Band& b = kBands[bands.draw(r)];
  const auto steps = static_cast<uint32_t>((b.hi_mhz - b.lo_mhz) * 1000.0 / b.step_khz);
  // Channels near the band's start are busier.
  const uint32_t ch = static_cast<uint32_t>(std::pow(r.unit(), 1.6) * steps);
  return static_cast<uint64_t>(std::llround(b.lo_mhz * 1e7)) +
         static_cast<uint64_t>(std::llround(ch * b.step_khz * 1e4));
}

// What the emissions of one frequency can be: designators as land mobile
// licences carry them, an analog and a digital one together being common.
// The last groups are designators no mode word names.
struct EmissionSet {
  const char* designators[3];
  double weight;
};
const EmissionSet kEmissionSets[] = {
    {{"11K2F3E"}, 26},
    {{"11K0F3E"}, 3},
    {{"12K5F3E"}, 2},
    {{"16K0F3E"}, 5},
    {{"20K0F3E"}, 4},
    {{"11K2F3E", "8K10F1E"}, 10},
    {{"11K2F3E", "8K10F1E", "8K10F1D"}, 3},
    {{"11K2F3E", "7K60FXE"}, 6},
    {{"20K0F3E", "11K2F3E"}, 4},
    {{"8K10F1E", "8K10F1D"}, 6},
    {{"8K10F1W"}, 1},
    {{"9K80D7W", "8K10F1E"}, 2},
    {{"7K60FXE", "7K60FXD"}, 4},
    {{"7K60F7W"}, 1},
    {{"4K00F1E", "4K00F1D"}, 5},
    {{"11K2F3E", "8K30F1E"}, 2},
    {{"11K2F2D"}, 2},
    {{"20K0F1D"}, 1},
    {{"12K5G7D"}, 1},
    {{"6K00A3E"}, 0.5},
    {{"2K80J3E"}, 0.3},
    {{"20K0F9W"}, 0.6},
    {{"11K2F3E", "100KW7W"}, 0.4},
};

// A record status of LO, FR, EM or CP: blank (active) mostly.
char record_status(Rng& r, double pending, double terminated) {
  const double u = r.unit();
  return u < terminated ? 'T' : (u < terminated + pending ? 'X' : 0);
}

// MHz with the decimals the files carry: mostly the shortest form, some
// written out to eight decimals.
void put_frequency(Out& o, uint64_t tenths_hz, bool padded) {
  o.u(tenths_hz / 10000000);
  o.c('.');
  uint64_t frac = tenths_hz % 10000000;  // seven digits
  char d[8];
  for (int i = 6; i >= 0; --i) {
    d[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int n = 7;
  if (padded) {
    o.s(std::string_view(d, 7));
    o.c('0');
    return;
  }
  while (n > 1 && d[n - 1] == '0') --n;
  o.s(std::string_view(d, static_cast<size_t>(n)));
}

void put_date(Out& o, Rng& r, int y0, int y1) {
  o.u0(1 + r.below(12), 2);
  o.c('/');
  o.u0(1 + r.below(28), 2);
  o.c('/');
  o.u(static_cast<uint64_t>(y0) + r.below(static_cast<uint32_t>(y1 - y0 + 1)));
}

// Degrees, minutes, seconds and direction: four fields and the bar after.
void put_coordinate(Out& o, Rng& r, uint32_t degrees_from, uint32_t degrees_span, char dir) {
  o.u(degrees_from + r.below(degrees_span));
  o.bar();
  o.u(r.below(60));
  o.bar();
  o.u(r.below(60));
  o.c('.');
  o.u(r.below(10));
  o.bar();
  o.c(dir);
  o.bar();
}

void put_phone(Out& o, Rng& r) {
  o.u(200 + r.below(800));
  o.u0(r.below(10000000), 7);
}

struct Args {
  std::string out;
  uint64_t licences = 1000000;
  uint64_t seed = 1;
  bool zip = false;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    auto val = [&]() -> std::string {
      if (i + 1 >= argc) die(k + " needs a value");
      return argv[++i];
    };
    if (k == "--out")
      a.out = val();
    else if (k == "--licences")
      a.licences = std::strtoull(val().c_str(), nullptr, 10);
    else if (k == "--seed")
      a.seed = std::strtoull(val().c_str(), nullptr, 10);
    else if (k == "--zip")
      a.zip = true;
    else
      die("unknown argument " + k +
          " (usage: gen_licences --out DIR [--licences N] [--seed S] [--zip])");
  }
  if (a.out.empty()) die("--out DIR is required");
  if (a.licences == 0) die("--licences must be a positive number");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  ::mkdir(args.out.c_str(), 0755);
  Rng r(args.seed);

  // States, their counties and cities.  The number of places follows the
  // state's size.
  std::vector<double> sw;
  for (const StateInfo& s : kStates) sw.push_back(s.weight);
  const Weighted pick_state(sw);
  std::vector<State> states(kStateCount);
  for (size_t si = 0; si < kStateCount; ++si) {
    State& st = states[si];
    const double w = kStates[si].weight;
    const auto counties = static_cast<uint32_t>(3 + w * 18 + r.below(10));
    const auto cities = static_cast<uint32_t>(20 + w * 140 + r.below(20));
    for (uint32_t i = 0; i < counties; ++i) {
      std::string n = place_name(r, false);
      if (r.chance(0.01)) mixed_case(n);
      st.counties.push_back({n});
    }
    for (uint32_t i = 0; i < cities; ++i) {
      std::string n = place_name(r, true);
      if (r.chance(0.01)) mixed_case(n);
      st.cities.push_back({n, r.below(counties)});
    }
    for (const Latin1Name& l : kLatin1Cities)
      if (std::strcmp(l.state, kStates[si].code) == 0)
        st.cities.insert(st.cities.begin() + 1 + r.below(10), City{l.name, r.below(counties)});
    st.pick_city = zipf(st.cities.size(), 0.9);
    for (int i = 0; i < 30; ++i) st.zips.push_back(std::to_string(10000 + r.below(89999)));
  }

  std::vector<double> svw;
  for (const ServiceInfo& s : kServices) svw.push_back(s.weight);
  const Weighted pick_service(svw);
  std::vector<double> bw;
  for (const Band& b : kBands) bw.push_back(b.weight);
  const Weighted pick_band(bw);
  const Weighted pick_status({62, 18, 12, 6, 1, 1});
  const char kStatus[] = {'A', 'E', 'C', 'T', 'L', 'X'};
  const Weighted pick_locations({72, 17, 6, 2.5, 1.2, 0.6, 0.4, 0.3});  // 1..8
  const Weighted pick_freqs({52, 24, 10, 6, 4, 2, 1, 1});               // 1..8
  const Weighted pick_antennas({72, 20, 6, 2});                         // 1..4
  const Weighted pick_contacts({8, 50, 30, 12});                        // 0..3
  std::vector<double> ew;
  for (const EmissionSet& e : kEmissionSets) ew.push_back(e.weight);
  const Weighted pick_emissions(ew);

  Out hd(args.out + "/HD.dat"), en(args.out + "/EN.dat"), lo(args.out + "/LO.dat"),
      fr(args.out + "/FR.dat"), em(args.out + "/EM.dat"), cp(args.out + "/CP.dat");
  uint64_t usi = 100000;
  uint64_t file_number = 1000000;
  uint64_t stray_breaks = 0, mobile = 0, mobile_only = 0, bands = 0;
  std::string callsign, name;
  std::vector<uint64_t> freqs;
  std::vector<const EmissionSet*> emissions;  // of each frequency; null: none

  for (uint64_t lic = 0; lic < args.licences; ++lic) {
    usi += 1 + r.below(4);
    ++file_number;
    const char status = kStatus[pick_status.draw(r)];
    const char* service = kServices[pick_service.draw(r)].code;
    callsign.clear();
    if (r.chance(0.7)) {  // classic land mobile call signs: WQAB123, KNGX456
      callsign += r.chance(0.6) ? 'W' : 'K';
      for (int i = 0; i < 3; ++i) callsign += static_cast<char>('A' + r.below(26));
      for (int i = 0; i < 3; ++i) callsign += static_cast<char>('0' + r.below(10));
    } else {
      callsign += r.chance(0.5) ? "WP" : "KA";
      for (int i = 0; i < 2; ++i) callsign += static_cast<char>('A' + r.below(26));
      for (int i = 0; i < 3; ++i) callsign += static_cast<char>('0' + r.below(10));
    }
    const size_t home = pick_state.draw(r);

    // HD: 51 fields.
    hd.s("HD|");
    hd.u(usi);
    hd.bar();
    hd.u0(file_number, 10);
    hd.bar();
    hd.bar();  // 4 EBF number
    hd.s(callsign);
    hd.bar();
    hd.c(status);
    hd.bar();
    hd.s(service);
    hd.bar();
    put_date(hd, r, 1995, 2024);  // 8 grant date
    hd.bar();
    put_date(hd, r, 2025, 2035);  // 9 expired date
    hd.bar();
    if (status == 'C' || status == 'T') put_date(hd, r, 2000, 2024);  // 10 cancellation
    hd.bar();
    hd.s(r.chance(0.5) ? "90.35" : "90.20");  // 11 eligibility rule
    hd.s("||N|N||N|N|||||N|N|");              // 12-23 flags and empties
    hd.s(r.chance(0.8) ? "N" : "Y");          // 24
    hd.s("|||");
    put_date(hd, r, 2010, 2024);  // 27 effective date
    hd.bar();
    put_date(hd, r, 2010, 2024);        // 28 last action date
    hd.s("|||||N||||||||||N||||||||");  // to field 50
    hd.s(r.chance(0.1) ? "Y" : "");     // 51
    hd.end();

    // EN: licensee and contacts, 30 fields.
    const bool person = r.chance(0.14);
    const uint32_t contacts = static_cast<uint32_t>(pick_contacts.draw(r));
    const uint32_t licensee_at = r.chance(0.3) ? r.below(contacts + 1) : 0;
    const uint64_t frn = 1000000 + r.below(30000000);
    if (person) {
      name.clear();
    } else {
      const uint32_t kind = r.below(10);
      const std::string town = states[home].cities[states[home].pick_city.draw(r)].name;
      if (kind == 0)
        name = "CITY OF " + town;
      else if (kind == 1)
        name = "COUNTY OF " + states[home].counties[r.below(states[home].counties.size())].name;
      else if (kind == 2)
        name = town + " FIRE PROTECTION DISTRICT";
      else if (kind == 3)
        name = town + " SCHOOL DISTRICT";
      else {
        name = pick(r, kOrgWords);
        name += ' ';
        name += pick(r, kOrgTrades);
        const char* form = pick(r, kOrgForms);
        if (*form) {
          name += r.chance(0.5) ? ", " : " ";
          name += form;
        }
      }
    }
    for (uint32_t e = 0; e <= contacts; ++e) {
      const bool is_licensee = e == licensee_at;
      en.s("EN|");
      en.u(usi);
      en.bar();
      en.u0(file_number, 10);
      en.s("||");
      en.s(callsign);
      en.bar();
      en.s(is_licensee ? "L" : (r.chance(0.6) ? "CL" : (r.chance(0.5) ? "CE" : "CR")));
      en.bar();
      if (r.chance(0.3)) {  // 7 licensee id
        en.c('L');
        en.u0(r.below(100000000), 8);
      }
      en.bar();
      const bool as_person = is_licensee ? person : r.chance(0.6);
      const char* first = pick(r, kFirstNames);
      const char* last = pick(r, kLastNames);
      if (is_licensee && !person)
        en.s(name);  // 8 entity name
      else if (!is_licensee && !as_person)
        en.s(r.chance(0.5) ? "RADIO SERVICE CONSULTANTS INC" : name);
      en.bar();
      if (as_person) en.s(first);  // 9 first name
      en.bar();
      if (as_person && r.chance(0.3)) en.c(static_cast<char>('A' + r.below(26)));  // 10 initial
      en.bar();
      if (as_person) en.s(last);  // 11 last name
      en.bar();
      if (as_person && r.chance(0.05)) en.s("JR");  // 12 suffix
      en.bar();
      put_phone(en, r);  // 13 phone
      en.bar();
      if (r.chance(0.3)) put_phone(en, r);  // 14 fax
      en.bar();
      if (r.chance(0.6)) {  // 15 email
        en.s(last);
        en.c('@');
        en.s(r.chance(0.5) ? "EXAMPLE.COM" : "MAIL.EXAMPLE.NET");
      }
      en.bar();
      en.u(1 + r.below(9999));  // 16 street
      en.c(' ');
      en.s(pick(r, kStreets));
      en.bar();
      const State& st = states[home];
      en.s(st.cities[st.pick_city.draw(r)].name);  // 17 city
      en.bar();
      en.s(kStates[home].code);  // 18 state
      en.bar();
      en.s(st.zips[r.below(st.zips.size())]);  // 19 zip
      en.bar();
      if (r.chance(0.05)) {  // 20 PO box
        en.s("PO BOX ");
        en.u(r.below(9999));
      }
      en.bar();
      if (r.chance(0.2)) {  // 21 attention line, now and then with a line break in it
        en.s("ATTN: ");
        en.s(first);
        en.c(' ');
        en.s(last);
        if (r.chance(0.002)) {
          en.s(r.chance(0.5) ? "\r\n" : "\n");
          en.s("RADIO SHOP");
          ++stray_breaks;
        }
      }
      en.bar();
      en.bar();        // 22 SGIN
      en.u0(frn, 10);  // 23 FRN
      en.bar();
      en.c(person ? 'I' : (r.chance(0.5) ? 'C' : 'G'));  // 24 applicant type
      en.s("||||||");                                    // 25-30
      en.end();
    }

    // LO, FR and EM.  Some licences have only mobile or area locations.
    const uint32_t locations = 1 + static_cast<uint32_t>(pick_locations.draw(r));
    const bool mobile_licence = r.chance(0.2);
    const bool only_mobile = r.chance(0.04);
    bool any_city = false;
    for (uint32_t l = 1; l <= locations; ++l) {
      const size_t si = r.chance(0.9) ? home : pick_state.draw(r);
      const State& st = states[si];
      const bool is_mobile = only_mobile || (mobile_licence && l == locations) || r.chance(0.1);
      mobile += is_mobile;
      any_city |= !is_mobile;
      lo.s("LO|");
      lo.u(usi);
      lo.bar();
      lo.u0(file_number, 10);
      lo.s("||");
      lo.s(callsign);
      lo.s("||");  // 6 action performed
      lo.s(is_mobile ? (r.chance(0.7) ? "M" : "A") : (r.chance(0.2) ? "P" : "F"));  // 7 type
      lo.bar();
      lo.bar();  // 8 class
      lo.u(l);   // 9 location number
      lo.bar();
      lo.bar();  // 10 site status
      lo.bar();  // 11 corresponding fixed location
      if (!is_mobile) {
        lo.u(1 + r.below(9999));  // 12 address
        lo.c(' ');
        lo.s(pick(r, kStreets));
      }
      lo.bar();
      if (!is_mobile) {
        const City& c = st.cities[st.pick_city.draw(r)];
        lo.s(c.name);  // 13 city
        lo.bar();
        lo.s(st.counties[c.county].name);  // 14 county
        lo.bar();
        lo.s(kStates[si].code);  // 15 state
      } else {
        lo.s("||");
        // A mobile area may name its state; those of the mobile-only licences mostly do.
        if (r.chance(only_mobile ? 0.85 : 0.5)) lo.s(kStates[si].code);
      }
      lo.bar();
      if (is_mobile) lo.u(10 + r.below(90));  // 16 radius
      lo.bar();
      if (is_mobile) lo.c(r.chance(0.5) ? 'R' : 'S');  // 17 area of operation
      lo.bar();
      lo.c('N');  // 18 clearance
      lo.bar();
      if (!is_mobile && r.chance(0.97)) {
        lo.u(r.below(800));  // 19 ground elevation
        lo.c('.');
        lo.u(r.below(10));
        lo.bar();
        put_coordinate(lo, r, 25, 24, 'N');  // 20-23 latitude
        put_coordinate(lo, r, 70, 55, 'W');  // 24-27 longitude
      } else {
        lo.s("|||||||||");
      }
      lo.s("||||||||");                    // 28-35
      if (!is_mobile) lo.u(r.below(100));  // 36 height of support structure
      lo.s("|||");
      if (r.chance(0.05)) {  // 39 site description, now and then broken over two lines
        lo.s("ON ROOF OF ");
        lo.s(pick(r, kOrgWords));
        lo.s(" BUILDING");
        if (r.chance(0.004)) {
          lo.s(r.chance(0.5) ? "\r\n" : "\n");
          lo.s("NORTH END");
          ++stray_breaks;
        }
      }
      lo.s("||||||||||");                                           // 40-48
      if (const char ls = record_status(r, 0.02, 0.007)) lo.c(ls);  // 49 location status
      lo.s("||");                                                   // 50-51
      lo.end();

      // The location's frequencies, on one or more antennas, and their
      // emissions; now and then a band instead of a channel.
      const uint32_t nf = 1 + static_cast<uint32_t>(pick_freqs.draw(r));
      const uint32_t na = 1 + static_cast<uint32_t>(pick_antennas.draw(r));
      freqs.clear();
      emissions.clear();
      for (uint32_t i = 0; i < nf; ++i) {
        freqs.push_back(draw_frequency(r, pick_band));
        emissions.push_back(r.chance(0.03) ? nullptr : &kEmissionSets[pick_emissions.draw(r)]);
      }
      const bool padded = r.chance(0.15);
      const bool band = r.chance(0.004);
      for (uint32_t a = 1; a <= na; ++a) {
        const bool all = a == 1 || r.chance(0.75);
        for (uint32_t i = 0; i < nf + (band && a == 1); ++i) {
          const bool is_band = i == nf;
          if (!is_band && !all && r.chance(0.5)) continue;
          const uint64_t f = is_band ? 4500000000 + 2500000 * r.below(40) : freqs[i];
          const char fs = record_status(r, 0.03, 0.005);
          const int copies = r.chance(0.003) ? 2 : 1;  // a record repeated now and then
          for (int k = 0; k < copies; ++k) {
            fr.s("FR|");
            fr.u(usi);
            fr.bar();
            fr.u0(file_number, 10);
            fr.s("||");
            fr.s(callsign);
            fr.s("||");  // 6 action performed
            fr.u(l);     // 7 location number
            fr.bar();
            fr.u(a);  // 8 antenna number
            fr.bar();
            fr.s(is_mobile ? "MO" : (r.chance(0.5) ? "FB2" : "FB"));  // 9 station class
            fr.bar();
            fr.bar();                      // 10
            put_frequency(fr, f, padded);  // 11 frequency assigned
            fr.bar();
            if (is_band) put_frequency(fr, f + 25000000, padded);  // 12 upper band edge
            fr.s("||||");                                          // 13-15
            fr.u(1 + r.below(100));                                // 16 power output
            fr.c('.');
            fr.u0(r.below(1000), 3);
            fr.bar();
            fr.u(1 + r.below(300));  // 17 ERP
            fr.c('.');
            fr.u0(r.below(1000), 3);
            fr.s("||||||||");
            if (is_mobile) fr.u(1 + r.below(200));  // 25 mobile units
            fr.s("||");
            fr.u(1 + i);  // 27 frequency sequence
            fr.bar();
            if (fs) fr.c(fs);  // 28 frequency status
            fr.s("||");
            fr.end();
          }
          bands += is_band;
          const EmissionSet* set = is_band ? &kEmissionSets[0] : emissions[i];
          if (!set) continue;
          for (uint32_t e = 0; e < 3 && set->designators[e]; ++e) {
            em.s("EM|");
            em.u(usi);
            em.bar();
            em.u0(file_number, 10);
            em.s("||");
            em.s(callsign);
            em.bar();
            em.u(l);  // 6 location number
            em.bar();
            em.u(a);  // 7 antenna number
            em.bar();
            put_frequency(em, f, true);  // 8 frequency, always with 8 decimals
            em.s("||");
            em.s(set->designators[e]);  // 10 emission designator
            em.s("|||");
            em.u(1 + i);  // 13 frequency number
            em.bar();
            if (const char es = record_status(r, 0.02, 0.005)) em.c(es);  // 14 emission status
            em.s("||");
            em.u(1 + e);  // 16 emission sequence
            em.end();
          }
        }
      }
    }

    // CP: most licences without a city name a control point, as do some
    // others.  The first one is now and then terminated or in another
    // state, so the next one is where the base is.
    mobile_only += !any_city;
    if (any_city ? r.chance(0.25) : r.chance(0.9)) {
      const uint32_t points = 1 + (r.chance(0.2) ? 1 : 0) + (r.chance(0.05) ? 1 : 0);
      for (uint32_t p = 1; p <= points; ++p) {
        const size_t si = p == 1 && r.chance(0.04) ? pick_state.draw(r) : home;
        const State& st = states[si];
        const City& c = st.cities[st.pick_city.draw(r)];
        cp.s("CP|");
        cp.u(usi);
        cp.bar();
        cp.u0(file_number, 10);
        cp.s("||");
        cp.s(callsign);
        cp.s("||");  // 6 action performed
        cp.u(p);     // 7 control point number
        cp.bar();
        cp.u(1 + r.below(9999));  // 8 address, now and then with a break in it
        cp.c(' ');
        cp.s(pick(r, kStreets));
        if (r.chance(0.003)) {
          cp.s("\r\r\n");
          cp.s("SUITE ");
          cp.u(1 + r.below(400));
          ++stray_breaks;
        }
        cp.bar();
        cp.s(c.name);  // 9 city
        cp.bar();
        cp.s(kStates[si].code);  // 10 state
        cp.bar();
        put_phone(cp, r);  // 11 phone
        cp.bar();
        cp.s(st.counties[c.county].name);  // 12 county
        cp.bar();
        if (const char cs = record_status(r, 0.02, p == 1 ? 0.04 : 0.01)) cp.c(cs);  // 13
        cp.bar();
        cp.end();
      }
    }
  }

  Out* const files[] = {&hd, &en, &lo, &fr, &em, &cp};
  const char* const names[] = {"HD.dat", "EN.dat", "LO.dat", "FR.dat", "EM.dat", "CP.dat"};
  uint64_t lines[6], bytes = 0;
  for (size_t i = 0; i < 6; ++i) {
    lines[i] = files[i]->lines();
    bytes += files[i]->bytes();
    files[i]->close();
  }
  {
    // As the published archives have it: the date the data stands at, then
    // the line count of each file with its path on the publisher's side.
    Out counts(args.out + "/counts");
    counts.s("File Creation Date: Sun Dec 20 08:01:41 EST 2026");
    counts.end();
    for (size_t i = 0; i < 6; ++i) {
      counts.s("   ");
      counts.u(lines[i]);
      counts.s(" /export/weekly/l_LMpriv/");
      counts.s(names[i]);
      counts.end();
    }
  }
  auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf(
      "HD %llu, EN %llu, LO %llu (%llu mobile or area), FR %llu (%llu bands), EM %llu, CP %llu "
      "records; %llu licences without a city; %llu line breaks in text; %.1f MB\n",
      ull(lines[0]), ull(lines[1]), ull(lines[2]), ull(mobile), ull(lines[3]), ull(bands),
      ull(lines[4]), ull(lines[5]), ull(mobile_only), ull(stray_breaks),
      static_cast<double>(bytes) / 1e6);

  if (args.zip) {
    const std::string zip = args.out + "/l_LMpriv.zip";
    std::remove(zip.c_str());
    const std::string cmd =
        "cd '" + args.out +
        "' && zip -q -X l_LMpriv.zip HD.dat EN.dat LO.dat FR.dat EM.dat CP.dat counts";
    if (std::system(cmd.c_str()) != 0) die("zip failed (is Debian's zip installed?)");
    struct stat sb {};
    if (::stat(zip.c_str(), &sb) == 0)
      std::printf("%s: %.1f MB\n", zip.c_str(), static_cast<double>(sb.st_size) / 1e6);
  }
  return 0;
}
