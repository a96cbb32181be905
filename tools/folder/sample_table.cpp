// korvante-table sample: a deterministic, realistic frequenc.dbf.
//
// The table has the six fields the program relies on, in the order and
// widths the listings were laid out for (FREQUENCY N 12.4, LICENSEE C 28,
// SERVICE C 8, CALLSIGN C 8, CITY C 12, COUNTY C 20), then, unless
// "--fields six" asks for those alone, the channel's modes (MODE C 7), the
// transmitter's coordinates (LATITUDE N 9.5, LONGITUDE N 10.5), its state
// (STATE C 2: PA, where every place lies) and its station class (CLASS C 4)
// as the licence data has them.  Each record is one
// assignment: a licensee in a Pennsylvania town on a land-mobile channel of
// its service (VHF high band 150-174 MHz in 7.5 kHz steps from each band's
// first channel, UHF 450-470 MHz in 12.5 kHz steps).  Statewide licensees
// (state police, the highway department, power companies ...) hold many
// frequencies across many counties; local ones a few in their own town.  A licensee keeps one call
// sign per county.  About one record in a hundred carries the deletion mark.
//
// Everything follows from the seed through one small generator of our own
// (splitmix64), so the same seed and count give the same records on every
// machine and compiler.  MODE and the coordinates come from a second stream
// of the same seed, and CLASS from a hash of the licensee's channel, so the
// six fields are the same with them or without; only the header's
// last-update date is the day the table was written.  The table is written beside the target and
// renamed into place, so a reader never sees half a table.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "cli/table_tool.h"
#include "folder/sample_places.h"
#include "schema/freq_schema.h"
#include "shared/index_files.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools {

using table::DbfWriter;

namespace {

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }

 private:
  uint64_t s_;
};

uint64_t hash(std::string_view s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A channel band: lowest channel and count, in units of 100 Hz (the fourth
// decimal of a frequency in MHz).
struct Band {
  uint32_t low;
  uint32_t step;
  uint32_t channels;
};
constexpr uint32_t kVhf = 75, kUhf = 125;  // 7.5 and 12.5 kHz

struct Service {
  std::string_view name;
  uint32_t weight;
  uint32_t statewide_pct;  // share of the service's records held by statewide licensees
  std::array<Band, 3> bands;
  std::array<std::string_view, 5> statewide;  // licensees across the state
};

// Weights and band plans as land-mobile licensing sorts them: public safety
// mostly in 153-159 and 453-460 MHz, business and schools around 151-152 and
// 461-465 MHz.
constexpr std::array<Service, 9> kServices = {{
    {"POLICE",
     20,
     30,
     {{{1546500, kVhf, 212}, {4530125, kUhf, 79}, {4600125, kUhf, 51}}},
     {"PENNSYLVANIA STATE POLICE", "PA GAME COMMISSION"}},
    {"FIRE",
     18,
     4,
     {{{1537400, kVhf, 95}, {1541000, kVhf, 46}, {4538125, kUhf, 14}}},
     {"PA BUREAU OF FORESTRY"}},
    {"EMS",
     12,
     8,
     {{{1551600, kVhf, 33}, {4630000, kUhf, 15}, {4680000, kUhf, 15}}},
     {"PA DEPT OF HEALTH", "STAT MEDEVAC"}},
    {"HIGHWAY",
     10,
     45,
     {{{1559250, kVhf, 43}, {1587300, kVhf, 65}, {4532000, kUhf, 20}}},
     {"PA DEPT OF TRANSPORTATION", "PA TURNPIKE COMMISSION"}},
    {"SCHOOL",
     8,
     10,
     {{{1515050, kVhf, 66}, {4610375, kUhf, 130}, {4645000, kUhf, 38}}},
     {"KEYSTONE SCHOOL BUS CO"}},
    {"BUSINESS",
     20,
     15,
     {{{1515050, kVhf, 66}, {1544900, kVhf, 20}, {4610375, kUhf, 130}}},
     {"KEYSTONE READY MIX INC", "ALLEGHENY LUMBER CO", "COMMONWEALTH SECURITY INC",
      "PENN TOWING AND RECOVERY", "SUSQUEHANNA TRUCKING CO"}},
    {"UTILITY",
     6,
     70,
     {{{1534100, kVhf, 42}, {1581300, kVhf, 18}, {4510125, kUhf, 79}}},
     {"PENN POWER AND LIGHT CO", "WEST PENN POWER CO", "PENNSYLVANIA ELECTRIC CO",
      "COLUMBIA GAS OF PA", "BELL TELEPHONE CO OF PA"}},
    {"TRANSIT",
     3,
     40,
     {{{4520125, kUhf, 79}, {4570125, kUhf, 79}, {1612000, kVhf, 60}}},
     {"GREYHOUND LINES INC", "AMTRAK"}},
    {"HOSPITAL",
     3,
     20,
     {{{1553400, kVhf, 10}, {4630000, kUhf, 15}, {4675000, kUhf, 15}}},
     {"GEISINGER MEDICAL CENTER"}},
}};

// The modes heard on each service's channels, in percent: analog FM mostly,
// P25 where public safety has moved to it, DMR and NXDN for business.  The
// rest of each hundred is a blank MODE (a licence without emissions).
struct ModeShare {
  std::string_view mode;
  uint32_t pct;
};
struct ServiceModes {
  std::string_view service;
  std::array<ModeShare, 4> shares;
};
constexpr std::array<ServiceModes, 9> kModes = {{
    {"POLICE", {{{"NFM", 50}, {"P25", 30}, {"NFM/P25", 16}}}},
    {"FIRE", {{{"NFM", 82}, {"NFM/P25", 10}, {"P25", 4}}}},
    {"EMS", {{{"NFM", 86}, {"P25", 10}}}},
    {"HIGHWAY", {{{"NFM", 56}, {"P25", 24}, {"DMR", 16}}}},
    {"SCHOOL", {{{"NFM", 76}, {"DMR", 20}}}},
    {"BUSINESS", {{{"NFM", 52}, {"DMR", 28}, {"NXDN", 16}}}},
    {"UTILITY", {{{"NFM", 38}, {"DMR", 28}, {"NXDN", 20}, {"DATA", 10}}}},
    {"TRANSIT", {{{"NFM", 48}, {"P25", 30}, {"DATA", 18}}}},
    {"HOSPITAL", {{{"NFM", 78}, {"DATA", 18}}}},
}};

// The mode of a licensee's channel: the same for every record of it.
std::string_view mode_of(std::string_view service, uint64_t h) {
  uint32_t r = static_cast<uint32_t>(h % 100);
  for (const ServiceModes& m : kModes) {
    if (m.service != service) continue;
    for (const ModeShare& s : m.shares) {
      if (r < s.pct) return s.mode;
      r -= s.pct;
    }
  }
  return "";
}

// The station classes of the channels, in percent: repeater outputs and
// bases mostly, their mobiles, the control stations talking into the
// repeaters, a few trunked sites, shared repeaters and fixed links.
constexpr std::array<ModeShare, 7> kClasses = {
    {{"FB2", 34}, {"FB", 30}, {"MO", 20}, {"FX1", 9}, {"FB8", 4}, {"FB4", 2}, {"FX2", 1}}};

// The class of a licensee's channel: the same for every record of it.
std::string_view class_of(uint64_t h) {
  uint32_t r = static_cast<uint32_t>(h % 100);
  for (const ModeShare& c : kClasses) {
    if (r < c.pct) return c.mode;
    r -= c.pct;
  }
  return kClasses[0].mode;
}

constexpr std::array<std::string_view, 12> kBusinesses = {
    "READY MIX",    "TOWING",   "TAXI CO",   "LUMBER CO", "DAIRY",      "FUEL OIL CO",
    "CONSTRUCTION", "PLUMBING", "BUS LINES", "QUARRY",    "SEPTIC SVC", "TREE SERVICE"};

// The local licensee of a service in a town: the first form that fits the
// 28-character field.
std::string local_licensee(std::string_view service, std::string_view town, std::string_view county,
                           uint64_t pick) {
  std::string t(town), c(county);
  std::array<std::string, 2> forms;
  if (service == "POLICE") {
    forms = {pick % 3 ? t + " POLICE DEPT" : c + " CO SHERIFF", t + " POLICE"};
  } else if (service == "FIRE") {
    forms = {pick % 2 ? t + " VOL FIRE CO" : t + " FIRE DEPT", t + " FIRE"};
  } else if (service == "EMS") {
    forms = {pick % 2 ? t + " AMBULANCE ASSN" : c + " CO EMERGENCY SVCS", c + " CO EMS"};
  } else if (service == "HIGHWAY") {
    forms = {pick % 2 ? t + " STREET DEPT" : c + " CO ROAD DEPT", t + " ROADS"};
  } else if (service == "SCHOOL") {
    forms = {t + " AREA SCH DIST", t + " SCHOOLS"};
  } else if (service == "UTILITY") {
    forms = {t + " MUNICIPAL AUTH", t + " WATER CO"};
  } else if (service == "TRANSIT") {
    forms = {c + " TRANSIT AUTHORITY", c + " TRANSIT"};
  } else if (service == "HOSPITAL") {
    forms = {t + " HOSPITAL", t + " MED CTR"};
  } else {
    forms = {t + " " + std::string(kBusinesses[pick % kBusinesses.size()]), t + " CO"};
  }
  return forms[0].size() <= 28 ? forms[0] : forms[1];
}

// Call signs of the usual land-mobile forms: KQB123, WPAB456, KA1234.
std::string call_sign(uint64_t h) {
  auto letter = [&] {
    char c = static_cast<char>('A' + h % 26);
    h /= 26;
    return c;
  };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i, h /= 10) d += static_cast<char>('0' + h % 10);
    return d;
  };
  int form = static_cast<int>(h % 20);
  h /= 20;
  std::string s;
  if (form < 9) {
    s += (h & 1) ? 'K' : 'W';
    h >>= 1;
    s += letter();
    s += letter();
    return s + digits(3);
  }
  if (form < 16) {
    static constexpr std::string_view kPrefixes[] = {"WP", "WQ", "WN"};
    s = std::string(kPrefixes[h % 3]);
    h /= 3;
    s += letter();
    s += letter();
    return s + digits(3);
  }
  s = "K";
  s += static_cast<char>('A' + h % 4);
  h /= 4;
  return s + digits(4);
}

struct Place {
  std::string_view town, county;
  uint32_t weight;
  double lat, lon;
};

// A number from -1 to 1 from a hash.
double spread(uint64_t h) { return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0; }

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed), extra_(seed ^ 0x6D6F6465636F6F72ull) {
    for (const County& c : kCounties)
      for (std::string_view t : c.towns) {
        if (t.empty()) continue;
        // The large cities hold more assignments than a small town.
        uint32_t w = t == "PHILADELPHIA" ? 12 : t == "PITTSBURGH" ? 8 : t == c.name ? 3 : 1;
        // Towns within some 15 km of their county's middle.
        uint64_t h = hash(t, hash(c.name));
        double lat = c.lat + 0.13 * spread(h), lon = c.lon + 0.17 * spread(hash("lon", h));
        places_.push_back({t, c.name, w, lat, lon});
        place_total_ += w;
      }
    for (const Service& s : kServices) service_total_ += s.weight;
  }

  struct Assignment {
    uint32_t freq_units;
    std::string licensee;
    std::string_view service, town, county;
    std::string callsign;
    bool deleted;
    std::string_view mode, station_class;
    bool located;     // the coordinates are known
    double lat, lon;  // degrees, rounded to the fifth decimal
  };

  Assignment next() {
    Assignment a;
    const Place& p = pick_place();
    const Service& s = pick_service();
    a.service = s.name;
    a.town = p.town;
    a.county = p.county;
    uint32_t statewide = 0;
    while (statewide < s.statewide.size() && !s.statewide[statewide].empty()) ++statewide;
    uint64_t spread;  // how many frequencies the licensee holds
    if (rng_.below(100) < s.statewide_pct) {
      a.licensee = std::string(s.statewide[rng_.below(statewide)]);
      spread = 48;
    } else {
      a.licensee = local_licensee(s.name, p.town, p.county, hash(s.name, hash(p.town)));
      spread = 3;
    }
    uint64_t h = hash(a.licensee);
    a.callsign = call_sign(hash(p.county, h));
    // The licensee's own channels: a handful picked by its name.
    uint64_t ch = hash(std::string_view(reinterpret_cast<const char*>(&h), sizeof h),
                       rng_.below(static_cast<uint32_t>(spread)) + 1);
    const Band& b = s.bands[ch % s.bands.size()];
    a.freq_units = b.low + static_cast<uint32_t>((ch >> 8) % b.channels) * b.step;
    a.deleted = rng_.below(100) == 0;
    // The second stream: whatever it draws, the fields above stay the same.
    a.mode = extra_.below(25) == 0 ? std::string_view() : mode_of(s.name, hash(a.licensee, ch));
    a.station_class = class_of(hash("class", hash(a.licensee, ch)));
    a.located = extra_.below(50) != 0;
    a.lat = std::round((p.lat + 0.02 * (extra_.below(2001) / 1000.0 - 1)) * 1e5) / 1e5;
    a.lon = std::round((p.lon + 0.025 * (extra_.below(2001) / 1000.0 - 1)) * 1e5) / 1e5;
    return a;
  }

 private:
  const Place& pick_place() {
    uint32_t r = rng_.below(place_total_);
    for (const Place& p : places_) {
      if (r < p.weight) return p;
      r -= p.weight;
    }
    return places_.back();
  }
  const Service& pick_service() {
    uint32_t r = rng_.below(service_total_);
    for (const Service& s : kServices) {
      if (r < s.weight) return s;
      r -= s.weight;
    }
    return kServices.back();
  }

  Rng rng_, extra_;
  std::vector<Place> places_;
  uint32_t place_total_ = 0;
  uint32_t service_total_ = 0;
};

// The layout: the six, then MODE, LATITUDE, LONGITUDE, STATE and CLASS.
std::vector<table::FieldDesc> sample_layout() {
  std::vector<table::FieldDesc> out = table::freq_layout_with_extras();
  for (const table::FreqField& f : {table::kStateField, table::kClassField})
    out.push_back({f.name, f.type, f.length, f.decimals, 0});
  return out;
}

// Writes n records to path (which must not exist), with the fields after
// the six unless six_only.
void write_sample(platform::FileSystem& fs, const std::string& path, uint64_t n, uint64_t seed,
                  bool six_only) {
  DbfWriter w(fs, path, six_only ? table::freq_layout() : sample_layout());
  Generator g(seed);
  std::string rec = w.blank_record();
  for (uint64_t i = 0; i < n; ++i) {
    Generator::Assignment a = g.next();
    rec[0] = a.deleted ? '*' : ' ';
    w.put_field(rec, 0, Value::number(a.freq_units / 10000.0, 12, 4));
    w.put_field(rec, 1, Value(std::move(a.licensee)));
    w.put_field(rec, 2, Value(a.service));
    w.put_field(rec, 3, Value(std::move(a.callsign)));
    w.put_field(rec, 4, Value(a.town));
    w.put_field(rec, 5, Value(a.county));
    if (!six_only) {
      w.put_field(rec, 6, Value(a.mode));
      // A record without coordinates keeps the blank record's blanks.
      const table::FreqField& la = table::kLatitudeField;
      const table::FreqField& lo = table::kLongitudeField;
      w.put_field(rec, 7, a.located ? Value::number(a.lat, la.length, la.decimals) : Value());
      w.put_field(rec, 8, a.located ? Value::number(a.lon, lo.length, lo.decimals) : Value());
      w.put_field(rec, 9, Value("PA"));
      w.put_field(rec, 10, Value(a.station_class));
    }
    w.add(rec);
  }
  w.finish();
}

}  // namespace

int run_sample(Context& cx, const std::vector<std::string>& args) {
  platform::FileSystem& fs = cx.host;
  uint64_t records = 5000, seed = 1;
  std::string out = table::kFreqTableFile;
  bool force = false, six_only = false, index = false, no_index = false, out_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--fields") {
      std::string v = option_value(args, i);
      if (v != "six") throw UsageError("--fields takes six, not \"" + v + "\"");
      six_only = true;
    } else if (a == "--records") {
      records = parse_count(a, option_value(args, i), UINT32_MAX);
    } else if (a == "--seed") {
      seed = parse_count(a, option_value(args, i), UINT64_MAX);
    } else if (a == "--out") {
      out = out_value(args, i);
      out_given = true;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--index") {
      index = true;
    } else if (a == "--no-index") {
      no_index = true;
    } else {
      throw UsageError("unknown argument \"" + a + "\"");
    }
  }
  // Written beside, then put in place; with --force only once the table's
  // lock is ours, so a table a running program holds is never swapped, and
  // together with the removal of the old table's index files.
  out = table_to_write(fs, out, out_given);
  NewTable target(fs, out, force, index, no_index);
  target.write([&](const std::string& temp) { write_sample(fs, temp, records, seed, six_only); });
  target.commit();
  cx.console.out(out + ": " + std::to_string(records) + " records\n");
  target.report(cx.console, "sample");
  return 0;
}

}  // namespace kv::tools
