// korvante-table licences: frequenc.dbf from the public licence database.
//
// The files join on the licence's unique system identifier (USI): LO gives
// each location of a licence its city, county and coordinates, CP the
// places its control points stand in, FR the frequencies at a location, EM
// the emissions of each frequency, HD the call sign, status and radio
// service, EN the licensee.  Each file is streamed once, from every source
// in turn, so that memory holds only what the table needs: the locations
// first, keeping only those of the states asked for; then, side by side on
// threads of their own, the control points of the licences that have no
// city there, HD and EN only for the licences of kept locations, EM (modes
// per location, antenna and frequency) and FR, both only at locations that
// may be kept; last, the frequencies at kept locations of kept licences
// become the assignments.  A location,
// frequency, emission or control point whose own status is T (terminated)
// is left out, a frequency given as a band too.  The assignments are sorted
// by COUNTY, CITY and FREQUENCY (the listings by place follow record order,
// so each comes out in frequency order), one licence's frequency at several
// locations or antennas of one place is made one record, and the table is
// written beside its target and put in place whole (new_file.h), after the
// report has reached standard output.  Each record carries its source
// fields; with --update the join's records are merged with those of the
// table they bring up to date (licence_update.h), dailies each joined alone
// and merged in date order.
//
// What is kept per item is small and flat: a location is 28 bytes (its
// place, its licence, its number, its line, its coordinates), a place its
// two names once, a licence its identifier, call sign, service and licensee
// cut to their fields, an emission 24 bytes, an assignment 32; the keys live in
// open-addressing tables.  Where a file repeats a record for the same key
// the last one read stands.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/table_tool.h"
#include "licences/licence_source.h"
#include "licences/licence_update.h"
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/index_files.h"
#include "shared/new_file.h"
#include "shared/place_reach.h"
#include "shared/progress.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::tools {

using table::DbfWriter;
using table::FieldDesc;
using table::TableError;
using table::TableOp;

const std::string_view kLicencesUsage =
    "usage: korvante-table licences [OPTIONS] SOURCE...\n"
    "Makes frequenc.dbf from the licence database: each SOURCE is a zip archive as published\n"
    "(read in place) or a folder holding HD.dat, EN.dat, LO.dat and FR.dat, with EM.dat and\n"
    "CP.dat where there; several (the private and the commercial land mobile archives) are\n"
    "read as one.  One record per licence, place and frequency: FREQUENCY from FR, LICENSEE\n"
    "(the licensee's name), CALLSIGN and SERVICE (a word for the radio service) from HD,\n"
    "CITY and COUNTY of the location in capitals, MODE the emissions of the frequency as\n"
    "words (NFM, FM, P25, DMR, NXDN, AM, SSB, DATA; \"NFM/P25\"), LATITUDE and LONGITUDE of\n"
    "the location in decimal degrees; then where each record came from, for --update:\n"
    "LICENSE_ID, LOCATION, FILED_MHZ, DATA_DATE and DATA_CHECK (leave these as they are).\n"
    "Records are ordered by COUNTY, CITY and FREQUENCY, so listings come out in frequency\n"
    "order.\n"
    "  --state XX[,YY...]  only the locations in these states (two letters each)\n"
    "  --county NAME       only this county (as stored, any case; may be given again)\n"
    "  --status LETTERS    licence statuses kept (default A, active; e.g. AE)\n"
    "  --out PATH          table to write (default ./frequenc.dbf)\n"
    "  --force             replace PATH (and, with --index, the index files) when there\n"
    "  --index             build city.ntx, county.ntx and freq.ntx beside the table (only\n"
    "                      for a table named frequenc.dbf; a table replaced beside index\n"
    "                      files gets new ones without it)\n"
    "  --no-index          remove the index files beside a table replaced instead\n"
    "  --width FIELD=N     width of LICENSEE (24), SERVICE (8), CALLSIGN (8), CITY (12 or\n"
    "                      more) or COUNTY (20 or more); FREQUENCY=W.D (11.4; 13.5 keeps\n"
    "                      five decimals, which the FREQUENCY? prompt cannot type)\n"
    "  --fields six        write only the six fields FREQUENCY to COUNTY (such a table\n"
    "                      cannot be updated)\n"
    "  --no-control-points\n"
    "                      leave out the mobile units of a licence without a city in the\n"
    "                      state instead of placing them at its control point\n"
    "  --ascii             store accented letters of CITY and COUNTY as plain capitals\n"
    "  --update            bring the table at PATH up to date from newer data: records of\n"
    "                      the data inside the filters (without --state and --county, the\n"
    "                      table's own states and counties) take its new values or go with\n"
    "                      their source; records outside them, and records you changed,\n"
    "                      marked deleted or added, are kept as they are and reported; new\n"
    "                      assignments are added; an archive older than the table's data\n"
    "                      is refused\n"
    "  --daily             with --update: the SOURCEs are daily archives (as their counts\n"
    "                      files say), applied in date order\n"
    "  --allow-removal     with --update: go ahead when more than half of the table's\n"
    "                      records of the data would go\n"
    "  --from-daily        make the table from a daily archive (a day's changed licences)\n"
    "  --dry-run           print the report, write nothing\n"
    "The defaults keep each listed line within 80 columns.  Values longer than their field\n"
    "are cut and counted; frequencies with more decimals than FREQUENCY keeps are cut to\n"
    "them (never rounded: the FREQUENCY? prompt finds 151.80625 as 151.8062) and counted.\n"
    "Terminated locations, frequencies, emissions and control points, frequency bands and\n"
    "locations without a city are left out and counted; so are records with more fields\n"
    "than their file's (a \"|\" inside a name) and lines that are not records.  A missing or\n"
    "doubtful file, a result of no records, a width the numbers cannot hold and a failed\n"
    "write (the report's included) are errors and write nothing.\n"
    "Exit status: 0 done, 1 a file error or a refused source, 2 bad usage.\n";

namespace {

// uint64 -> uint32, open addressing with linear probing; keys are never 0
// (USIs and location keys are offset by one).
class FlatMap {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t find(uint64_t key) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == 0) return kNone;
    }
  }
  // The value for key, made by make() when key is new.
  template <class Make>
  uint32_t find_or_add(uint64_t key, Make make) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == 0) {
        slots_[i] = {key, make()};
        ++used_;
        return slots_[i].value;
      }
    }
  }

 private:
  struct Slot {
    uint64_t key;
    uint32_t value;
  };
  static size_t hash(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<size_t>(k);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old)
      if (s.key) find_or_add(s.key, [&] { return s.value; });
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, used_ = 0;
};

// Distinct identifiers counted: a bitmap for those up to kBitmapIds (the
// authority's run to a few million), a FlatMap for any beyond.
class DistinctIds {
 public:
  void add(uint64_t id) {
    if (id >= kBitmapIds) {
      large_.find_or_add(id + 1, [&] { return ++count_, 0u; });
      return;
    }
    size_t word = static_cast<size_t>(id >> 6);
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
    uint64_t bit = uint64_t{1} << (id & 63);
    count_ += (bits_[word] & bit) == 0;
    bits_[word] |= bit;
  }
  uint64_t size() const { return count_; }
  bool has(uint64_t id) const {
    if (id >= kBitmapIds) return large_.find(id + 1) != FlatMap::kNone;
    size_t word = static_cast<size_t>(id >> 6);
    return word < bits_.size() && (bits_[word] >> (id & 63) & 1) != 0;
  }

 private:
  static constexpr uint64_t kBitmapIds = uint64_t{1} << 28;
  std::vector<uint64_t> bits_;
  FlatMap large_;
  uint64_t count_ = 0;
};

// Field positions (0-based) in the files.
constexpr size_t kUsi = 1;
// Keys fit one 64-bit word: USI + 1 above, the location number below.
constexpr uint64_t kMaxUsi = (uint64_t{1} << 43) - 1, kMaxLocation = (uint64_t{1} << 20) - 1;
constexpr size_t kHdCallsign = 4, kHdStatus = 5, kHdService = 6, kHdNeeded = 7;
constexpr size_t kEnType = 5, kEnName = 7, kEnFirst = 8, kEnLast = 10, kEnNeeded = 11;
constexpr size_t kLoNumber = 8, kLoCity = 12, kLoCounty = 13, kLoState = 14, kLoLatitude = 19,
                 kLoLongitude = 23, kLoStatus = 48, kLoNeeded = 49;
constexpr size_t kFrLocation = 6, kFrAntenna = 7, kFrFrequency = 10, kFrUpper = 11, kFrStatus = 27,
                 kFrNeeded = 28;
constexpr size_t kEmLocation = 5, kEmAntenna = 6, kEmFrequency = 7, kEmDesignator = 9,
                 kEmStatus = 13, kEmNeeded = 14;
constexpr size_t kCpCity = 8, kCpState = 9, kCpCounty = 11, kCpStatus = 12, kCpNeeded = 13;

constexpr uint32_t kNoPlace = UINT32_MAX;  // a location without a city, or no longer kept
constexpr uint16_t kNoState = 26 * 26;     // a location whose state is blank or not two letters
constexpr int32_t kNoCoordinate = INT32_MIN;
// Frequencies are joined exactly, in units of 10^-8 MHz (the files write
// 8 decimals); a whole part of more digits than this is no frequency.
constexpr int kExactDecimals = 8;
constexpr size_t kMaxWholeDigits = 10;
// FREQUENCY's digits are held in an int64 (18 decimal digits exactly).
constexpr int kMaxFreqDigits = 18;

// Words for the radio service codes of land mobile licences (at most 8
// characters: SERVICE's width), from the authority's list.
struct ServiceWord {
  const char* code;
  const char* word;
};
constexpr ServiceWord kServices[] = {
    {"IG", "BUSINESS"}, {"YG", "BUS TRNK"}, {"IK", "BUS COMM"}, {"YK", "COMMTRNK"},
    {"PW", "PUB SAFE"}, {"YW", "PS TRUNK"}, {"GE", "PS 800"},   {"YE", "PS800TRK"},
    {"GF", "NPSPAC"},   {"YF", "NPSPCTRK"}, {"GP", "PS 800"},   {"YP", "PS800TRK"},
    {"SG", "PS 700"},   {"SY", "PS700TRK"}, {"SL", "PS700 ST"}, {"SP", "PS700 BB"},
    {"PA", "PS 4.9G"},  {"PB", "PS4.9 BM"}, {"QM", "PS 220"},   {"GB", "BUS 800"},
    {"YB", "BUS800TK"}, {"GU", "BUS 900"},  {"YU", "BUS900TK"}, {"GJ", "BILT 800"},
    {"YJ", "BILT800T"}, {"GO", "IND 800"},  {"YO", "IND800TK"}, {"GI", "IND 900"},
    {"YI", "IND900TK"}, {"GX", "SMR 800"},  {"YX", "SMR800TK"}, {"GM", "SMR 800"},
    {"YM", "SMR800TK"}, {"GL", "SMR 900"},  {"YL", "SMR900TK"}, {"GR", "SMR 900"},
    {"YS", "SMR900TK"}, {"YC", "SMR800AU"}, {"YD", "SMR900AU"}, {"YH", "SMR800AU"},
    {"GS", "PAGING"},   {"RS", "RADIOLOC"}, {"IQ", "ITS PS"},   {"QQ", "ITS"},
    {"QA", "220 AUCT"}, {"QD", "220 DATA"}, {"QO", "220 MHZ"},  {"QT", "220 TRNK"},
    {"NC", "220 NATL"}, {"ZA", "GMRS"},
};

// The modes of MODE, in the order they are joined: analog first.
constexpr const char* kModeWords[] = {"NFM", "FM", "AM", "SSB", "P25", "DMR", "NXDN", "DATA"};
enum Mode : uint8_t {
  kNfm = 1,
  kFm = 2,
  kAm = 4,
  kSsb = 8,
  kP25 = 16,
  kDmr = 32,
  kNxdn = 64,
  kData = 128
};
constexpr size_t kModes = std::size(kModeWords);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool parse_id(std::string_view s, uint64_t& v, uint64_t max) {
  s = trim(s);
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= max;
}

// A frequency in MHz as the files write it, exactly, in units of 10^-8.
enum class Freq { Ok, Cut, TooLarge, Bad };
Freq parse_frequency(std::string_view s, int64_t& out) {
  s = trim(s);
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && frac.empty()) || !digits(whole) || !digits(frac)) return Freq::Bad;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > kMaxWholeDigits) return Freq::TooLarge;
  int64_t v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  for (size_t i = 0; i < kExactDecimals; ++i) v = v * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  out = v;
  std::string_view beyond = frac.size() > kExactDecimals ? frac.substr(kExactDecimals) : "";
  return beyond.find_first_not_of('0') == std::string_view::npos ? Freq::Ok : Freq::Cut;
}

int64_t power_of_ten(int n) {
  int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// A plain decimal number ("45", "28.5"; "" is 0) as v; false when it is
// none.  Read by hand: strtod costs more than the rest of a location.
bool plain_number(std::string_view t, double& v) {
  double whole = 0, frac = 0, scale = 1;
  bool point = false, digit = false;
  for (char c : t) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (point)
        frac = frac * 10 + (c - '0'), scale *= 10;
      else
        whole = whole * 10 + (c - '0');
    } else {
      return false;
    }
  }
  v = whole + frac / scale;
  return digit || t.empty();
}

// The mode an emission designator names, 0 when none does.  The first four
// characters are the bandwidth (the letter standing for the point and the
// unit: 11K2 is 11.2 kHz), the next three the class of emission.
uint8_t mode_of(std::string_view raw) {
  raw = trim(raw);
  if (raw.size() != 7 && raw.size() != 3) return 0;
  char up[7];
  for (size_t i = 0; i < raw.size(); ++i)
    up[i] = raw[i] >= 'a' && raw[i] <= 'z' ? static_cast<char>(raw[i] - 32) : raw[i];
  std::string_view d(up, raw.size());
  std::string_view bw = d.size() == 7 ? d.substr(0, 4) : "", cls = d.substr(d.size() - 3);
  if (cls == "A3E") return kAm;
  if (cls == "J3E" || cls == "R3E" || cls == "H3E") return kSsb;
  if (bw.empty()) return 0;
  // The one letter among the digits is the point and the unit.
  size_t unit = bw.find_first_of("HKMG");
  if (unit == std::string_view::npos ||
      bw.find_first_of("HKMG", unit + 1) != std::string_view::npos)
    return 0;
  char number[4];
  for (size_t i = 0; i < 4; ++i) number[i] = i == unit ? '.' : bw[i];
  double hz = 0;
  if (!plain_number(std::string_view(number, 4), hz)) return 0;
  hz *= std::pow(1000.0, static_cast<double>(std::string_view("HKMG").find(bw[unit])));
  auto in = [&](std::string_view c, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  if (cls == "F3E" || cls == "G3E") return hz <= 12500 ? kNfm : kFm;
  if (bw == "8K10" && in(cls, {"F1E", "F1D", "F1W"})) return kP25;
  if (bw == "9K80" && in(cls, {"D7W", "D7E"})) return kP25;
  if (bw == "7K60" && in(cls, {"FXE", "FXD", "F7W"})) return kDmr;
  if ((bw == "4K00" && in(cls, {"F1E", "F1W", "F1D"})) || (bw == "8K30" && cls == "F1E"))
    return kNxdn;
  if (cls[2] == 'D') return kData;
  return 0;
}

// The modes joined by "/" in their order, as many whole words as fit width.
std::string mode_text(uint8_t modes, size_t width, bool* cut) {
  std::string s;
  *cut = false;
  for (size_t i = 0; i < kModes; ++i) {
    if (!(modes & (1u << i))) continue;
    size_t add = (s.empty() ? 0 : 1) + std::strlen(kModeWords[i]);
    if (s.size() + add > width) {
      *cut = true;
      continue;
    }
    s += (s.empty() ? "" : "/") + std::string(kModeWords[i]);
  }
  return s;
}

// Degrees, minutes, seconds and direction as 10^-5 degrees, signed; ok
// false when they are there but do not read.
int32_t coordinate(const std::vector<std::string_view>& f, size_t at, char plus, char minus,
                   int max_degrees, bool& ok) {
  ok = true;
  std::string_view d = trim(f[at]), m = trim(f[at + 1]), s = trim(f[at + 2]), dir = trim(f[at + 3]);
  if (d.empty()) return kNoCoordinate;
  double deg = 0, min = 0, sec = 0;
  char way = dir.size() == 1 ? static_cast<char>(dir[0] & ~0x20) : '\0';
  if (!plain_number(d, deg) || !plain_number(m, min) || !plain_number(s, sec) ||
      deg > max_degrees || min >= 60 || sec >= 60 || (way != plus && way != minus)) {
    ok = false;
    return kNoCoordinate;
  }
  double v = std::round((deg + min / 60 + sec / 3600) * 1e5);
  if (v > max_degrees * 1e5) v = max_degrees * 1e5;
  return static_cast<int32_t>(way == minus ? -v : v);
}

// v in units of 10^-decimals as a number right-aligned in width (the
// caller has made sure it fits).
void put_fixed(char* out, int width, int64_t v, int decimals) {
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  for (int i = 0; i < decimals; ++i, a /= 10) *--p = static_cast<char>('0' + a % 10);
  if (decimals > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a > 0);
  if (v < 0) *--p = '-';
  size_t n = static_cast<size_t>(end - p), w = static_cast<size_t>(width);
  std::memset(out, ' ', w - std::min(n, w));
  std::memcpy(out + w - std::min(n, w), p, std::min(n, w));
}

// A coordinate field: blanks for kNoCoordinate.
void put_coordinate(char* out, int width, int32_t v) {
  if (v == kNoCoordinate)
    std::memset(out, ' ', static_cast<size_t>(width));
  else
    put_fixed(out, width, v, 5);
}

struct Options {
  std::vector<std::string> sources, states, counties;
  std::string out = table::kFreqTableFile, status = "A";
  bool force = false, index = false, ascii = false, control_points = true, six = false;
  bool update = false, daily = false, dry_run = false, layout_given = false;
  bool allow_removal = false, from_daily = false;
  bool no_index = false, out_given = false;
  int licensee = 24, service = 8, callsign = 8, city = kCityPrompt, county = kCountyPrompt;
  int freq_width = 11, freq_decimals = 4;
};

bool letters(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The codes the licence data gives its locations' states: the fifty states,
// the District of Columbia and the territories.
constexpr std::string_view kStateCodes[] = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP"};

// Adds the states of a --state list ("PA" or "PA,OH"), each once.
void add_states(Options& o, const std::string& value) {
  std::string list = UPPER(value);
  for (size_t at = 0; at <= list.size();) {
    size_t comma = std::min(list.find(',', at), list.size());
    std::string st(trim(std::string_view(list).substr(at, comma - at)));
    if (st.size() != 2 || !letters(st))
      throw UsageError("--state needs the two letters of a state, such as PA or PA,OH, not \"" +
                       st + "\"");
    if (std::find(std::begin(kStateCodes), std::end(kStateCodes), st) == std::end(kStateCodes))
      throw UsageError("--state " + st +
                       ": no state code (the 50 states, DC, and PR, VI, GU, AS, MP)");
    if (std::find(o.states.begin(), o.states.end(), st) == o.states.end()) o.states.push_back(st);
    at = comma + 1;
  }
}

// Sets the width a --width option gives (FIELD=N, or FREQUENCY=W.D); a usage
// error for another field or a width the field cannot have.
void set_width(Options& o, const std::string& v) {
  size_t eq = v.find('=');
  std::string field = UPPER(v.substr(0, eq == std::string::npos ? 0 : eq));
  std::string n = eq == std::string::npos ? "" : v.substr(eq + 1);
  if (field == table::kFrequencyField.name) {
    size_t point = n.find('.');
    if (point == std::string::npos)
      throw UsageError("--width FREQUENCY needs WIDTH.DECIMALS, such as 13.5");
    o.freq_width = static_cast<int>(parse_count("--width FREQUENCY", n.substr(0, point), 20));
    o.freq_decimals = static_cast<int>(parse_count("--width FREQUENCY", n.substr(point + 1), 8));
    if (o.freq_decimals < 4 || o.freq_width - o.freq_decimals - 1 < 6)
      throw UsageError(
          "--width FREQUENCY must keep 4 to 8 decimals and 6 places before the "
          "point (frequencies in MHz up to 999999), within 20 in all");
    return;
  }
  struct Named {
    const char* name;
    int* width;
    int least;
  };
  const Named named[] = {{table::kLicenseeField.name, &o.licensee, 1},
                         {table::kServiceField.name, &o.service, 2},
                         {table::kCallsignField.name, &o.callsign, 1},
                         {table::kCityField.name, &o.city, kCityPrompt},
                         {table::kCountyField.name, &o.county, kCountyPrompt}};
  const Named* f = nullptr;
  for (const Named& x : named)
    if (field == x.name) f = &x;
  if (!f)
    throw UsageError(
        "--width needs FIELD=N for LICENSEE, SERVICE, CALLSIGN, CITY, COUNTY "
        "or FREQUENCY=W.D, not \"" +
        v + "\"");
  *f->width = static_cast<int>(parse_count("--width " + field, n, 254));
  if (*f->width < f->least)
    throw UsageError("--width " + field + " must be at least " + std::to_string(f->least) +
                     (f->least > 2 ? " (the program's prompt for it takes that many)" : ""));
}

// The checks of the options together, once all are read: a source given,
// no two that contradict each other, a frequency width written exactly.
void check_options(const Options& o) {
  if (o.sources.empty()) throw UsageError("which licence archive or folder?");
  if ((o.daily || o.allow_removal) && !o.update)
    throw UsageError(std::string(o.daily ? "--daily" : "--allow-removal") + " goes with --update");
  if (o.from_daily && o.update)
    throw UsageError("--from-daily is for a first import: an update from dailies takes --daily");
  if (o.update && o.force)
    throw UsageError(
        "--update keeps your records and --force makes the table anew without them: give one");
  if (o.update && o.layout_given)
    throw UsageError(
        "--update keeps the table's fields and widths: --width and --fields are "
        "for a new table");
  // The numbers are written from 64-bit integers: a width of more digits
  // than those hold exactly would write wrong frequencies.
  if (o.freq_width - 1 > kMaxFreqDigits)
    throw TableError(TableOp::Create, o.out,
                     "FREQUENCY N " + std::to_string(o.freq_width) + "." +
                         std::to_string(o.freq_decimals) + " has " +
                         std::to_string(o.freq_width - 1) + " digits, more than the " +
                         std::to_string(kMaxFreqDigits) +
                         " the command writes exactly (give a width of at most " +
                         std::to_string(kMaxFreqDigits + 1) + ")");
}

Options parse_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = option_value(args, i);
      if (o.out.empty()) throw UsageError("--out needs a file name");
      o.out_given = true;
    } else if (a == "--state") {
      add_states(o, option_value(args, i));
    } else if (a == "--county") {
      std::string name;
      uint64_t replaced = 0;
      source_to_cp437(trim(option_value(args, i)), name, &replaced);
      cp437_upper(name);
      if (name.empty()) throw UsageError("--county needs the name of a county");
      o.counties.push_back(name);
    } else if (a == "--status") {
      o.status = UPPER(option_value(args, i));
      if (!letters(o.status))
        throw UsageError("--status needs letters, such as A or AE, not \"" + o.status + "\"");
    } else if (a == "--fields") {
      std::string v = option_value(args, i);
      if (v != "six" && v != "all")
        throw UsageError("--fields takes six (the six fields only) or all, not \"" + v + "\"");
      o.six = v == "six";
      o.layout_given = true;
    } else if (a == "--update") {
      o.update = true;
    } else if (a == "--daily") {
      o.daily = true;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--allow-removal") {
      o.allow_removal = true;
    } else if (a == "--from-daily") {
      o.from_daily = true;
    } else if (a == "--no-control-points") {
      o.control_points = false;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--no-index") {
      o.no_index = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--width") {
      o.layout_given = true;
      set_width(o, option_value(args, i));
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      o.sources.push_back(a);
    }
  }
  check_options(o);
  return o;
}

struct Place {
  std::string city, county;  // CP437, cut to their fields, blank-padded
  bool city_cut = false, county_cut = false, wanted = true;
  uint32_t rank = 0;  // position in COUNTY, CITY order; equal for equal stored names
};

struct Location {
  // As its last LO record says; kControlPoint: no city of its own, placed
  // at its licence's control point.
  enum Kind : uint8_t { kKept, kNoCity, kElsewhere, kTerminated, kControlPoint };
  uint32_t place;               // kNoPlace unless kKept or kControlPoint
  uint32_t licence;             // index into licences
  uint32_t number;              // the location number, as LO gives it
  uint32_t line;                // of its LO record
  int32_t latitude, longitude;  // 10^-5 degrees, or kNoCoordinate
  Kind kind;
  bool pending;    // status X, termination pending
  uint16_t state;  // kNoState, or the two letters as (first - 'A') * 26 + (second - 'A')
};

struct Licence {
  uint64_t usi = 0;
  std::string callsign, service, name;  // CP437, cut to their fields
  bool callsign_cut = false, service_cut = false, name_cut = false;
  char status = 0;  // 0: no HD read
  bool written = false;
};

// An emission's modes at one location, antenna and frequency.
struct Emission {
  uint32_t location, antenna;
  int64_t frequency;  // 10^-8 MHz
  uint8_t modes;
  bool operator<(const Emission& b) const {
    if (location != b.location) return location < b.location;
    if (antenna != b.antenna) return antenna < b.antenna;
    return frequency < b.frequency;
  }
};

struct Assignment {
  uint32_t rank;
  uint32_t location;
  uint32_t licence;
  uint8_t modes;
  bool cut;           // the frequency had more decimals than FREQUENCY keeps
  int64_t frequency;  // in units of FREQUENCY's last decimal
  int64_t filed;      // as the file writes it, in 10^-8 MHz
};

// Text of a licence file as CP437, cut to width; *cut tells whether it was.
std::string text_field(std::string_view raw, size_t width, bool* cut, uint64_t& replaced) {
  std::string s;
  source_to_cp437(trim(raw), s, &replaced);
  *cut = s.size() > width;
  if (*cut) s.resize(width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A status letter of a record's own status field: ' ' active, 'X', 'T' ...
char own_status(std::string_view s) {
  s = trim(s);
  return s.empty() ? ' ' : static_cast<char>(s[0] & ~0x20);
}

// A tally with the first few examples.
struct Examples {
  uint64_t count = 0;
  std::vector<std::string> first;
  void add(std::string_view what) {
    ++count;
    if (first.size() < 3 && std::find(first.begin(), first.end(), what) == first.end())
      first.emplace_back(what);
  }
};

// What one pass over a file tallies on its own, so that passes can run
// side by side; order is the pass's place among them.
struct Pass {
  Unreadable unreadable, shifted;
  uint64_t replaced = 0;
  size_t order = 0;
};

struct ControlPointPass : Pass {
  struct Choice {
    uint64_t base;  // licence and state
    std::string city, county;
  };
  std::vector<Choice> chosen;  // in the order read
  uint64_t terminated = 0;     // of bases not chosen yet when read
};

struct EmissionPass : Pass {
  std::vector<Emission> emissions;
  std::vector<uint32_t> terminated, pending;              // by location
  std::vector<std::pair<uint32_t, std::string>> unnamed;  // location, designator, in order
};

// A frequency record at a location that may be kept, with what decides
// whether it becomes an assignment.
struct ReadFrequency {
  uint32_t location, antenna;
  int64_t exact;  // 10^-8 MHz
  char status;
  bool band, too_large, cut, antenna_ok;
};

struct FrequencyPass : Pass {
  std::vector<ReadFrequency> read;
};

// The licensee of every licence EN names, by USI (the last one read).
struct EntityPass : Pass {
  struct Licensee {
    uint64_t usi;
    uint64_t at;        // in names
    uint32_t replaced;  // characters code page 437 lacks, in every name read for it
    uint16_t size;
    bool cut;
  };
  FlatMap by_usi;  // USI + 1 -> index in licensees
  std::vector<Licensee> licensees;
  std::string names;  // CP437, cut to LICENSEE, one after another
};

// One file's pass, to run beside the others; after_locations: once LO is read.
struct Task {
  std::string file;
  bool after_locations;
  std::function<void()> run;
};

}  // namespace

namespace {

class Join {
 public:
  Join(const Options& o, std::vector<LicenceSource*> sources)
      : o_(o), sources_(std::move(sources)) {
    for (const std::string& st : o_.states) where_ += (where_.empty() ? " in " : ", ") + st;
  }

  void read_locations(Pass& pass) {
    std::string city, county;
    each_record("LO.dat", kLoNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t line) {
      uint64_t number = 0;
      if (!parse_id(f[kLoNumber], number, kMaxLocation)) return false;
      uint64_t loc_key = location_key(usi, number);
      std::string_view state = trim(f[kLoState]);
      char st[2] = {0, 0};
      if (state.size() == 2) {
        st[0] = static_cast<char>(state[0] & ~0x20), st[1] = static_cast<char>(state[1] & ~0x20);
        if (st[0] >= 'A' && st[0] <= 'Z' && st[1] >= 'A' && st[1] <= 'Z')
          ++state_locations_[static_cast<size_t>((st[0] - 'A') * 26 + (st[1] - 'A'))];
      }
      if (located_ && state_code(st) != kNoState) {
        auto at = located_->find(loc_key);
        if (at != located_->end()) at->second = static_cast<uint16_t>(state_code(st) + 1);
      }
      if (!in_states(st)) {
        uint32_t was = loc_map_.find(loc_key);
        if (was != FlatMap::kNone) {  // the last one stands
          locations_[was].place = kNoPlace;
          locations_[was].kind = Location::kElsewhere;
        }
        return true;
      }
      uint32_t loc = loc_map_.find_or_add(loc_key, [&] {
        uint32_t lic = licence_map_.find_or_add(usi + 1, [&] {
          licences_.emplace_back();
          licences_.back().usi = usi;
          return static_cast<uint32_t>(licences_.size() - 1);
        });
        locations_.push_back({kNoPlace, lic, static_cast<uint32_t>(number), 0, kNoCoordinate,
                              kNoCoordinate, Location::kNoCity, false, kNoState});
        return static_cast<uint32_t>(locations_.size() - 1);
      });
      Location& l = locations_[loc];
      l.state = state_code(st);
      l.line = static_cast<uint32_t>(std::min<uint64_t>(line, UINT32_MAX));
      l.place = kNoPlace;
      l.kind = Location::kNoCity;
      char status = own_status(f[kLoStatus]);
      l.pending = status == 'X';
      bool ok_lat = true, ok_lon = true;
      l.latitude = coordinate(f, kLoLatitude, 'N', 'S', 90, ok_lat);
      l.longitude = coordinate(f, kLoLongitude, 'E', 'W', 180, ok_lon);
      if (!ok_lat || !ok_lon || (l.latitude == kNoCoordinate) != (l.longitude == kNoCoordinate)) {
        l.latitude = l.longitude = kNoCoordinate;
        ++bad_coordinates_;
      }
      if (status == 'T') {
        l.kind = Location::kTerminated;
        return true;
      }
      city = place_text(f[kLoCity], pass.replaced);
      if (city.empty()) return true;
      county = place_text(f[kLoCounty], pass.replaced);
      l.place = place_of(city, county);
      l.kind = Location::kKept;
      return true;
    });
    // The licences and states whose locations there have no city at all:
    // those locations may take a control point's place in that state.
    for (const Location& l : locations_)
      if (l.kind == Location::kNoCity) bases_.emplace(base_key(l.licence, l.state), kNoPlace);
    for (const Location& l : locations_)
      if (l.kind == Location::kKept) bases_.erase(base_key(l.licence, l.state));
  }

  // The files on threads of their own, side by side.  EN needs nothing of
  // the others and is read from the start; CP, HD, EM and FR need what LO
  // gave (read only while they run) and start once it is read.  Each pass
  // keeps what it finds apart (the licensees of every licence, the control
  // points chosen, the emissions and frequencies of every location that may
  // be kept, with their statuses); the decisions that need several files
  // (which locations a control point places, which licences are kept) are
  // made afterwards, here, in the order of the one-thread join (LO, CP, HD,
  // EN, EM, FR), so the table and every tally of the report are the same as
  // reading the files one after another gives.  HD writes fields of the
  // licences that nothing else running touches.
  void read_files() {
    Pass lo, hd;
    ControlPointPass cp;
    EntityPass en;
    EmissionPass em;
    FrequencyPass fr;
    std::vector<Task> tasks;
    auto add = [&](const std::string& file, Pass& pass, bool after_locations,
                   std::function<void()> run) {
      pass.order = tasks.size();
      tasks.push_back({file, after_locations, std::move(run)});
    };
    add("LO.dat", lo, false, [&] { read_locations(lo); });
    if (o_.control_points) add("CP.dat", cp, true, [&] { read_control_points(cp); });
    add("HD.dat", hd, true, [&] { read_headers(hd); });
    add("EN.dat", en, false, [&] { read_entities(en); });
    if (!o_.six) add("EM.dat", em, true, [&] { read_emissions(em); });
    add("FR.dat", fr, true, [&] { read_frequencies(fr); });
    side_by_side(tasks);
    for (Pass* p : {&lo, static_cast<Pass*>(&cp), &hd, static_cast<Pass*>(&en),
                    static_cast<Pass*>(&em), static_cast<Pass*>(&fr)})
      merge(*p);
    name_licensees(en);
    place_at_control_points(cp);
    rank_places();
    keep_emissions(em);
    keep_frequencies(fr);
  }

  // A licence with no city of its own in a state takes, for its locations
  // there, the place of its first active control point in that state.  The
  // rule is per state, so that importing several states (or all) places
  // each location as importing its state alone does.
  void read_control_points(ControlPointPass& pass) {
    std::unordered_set<uint64_t> chosen;
    each_record("CP.dat", kCpNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
      uint32_t i = licence_map_.find(usi + 1);
      if (i == FlatMap::kNone) return true;
      std::string_view state = trim(f[kCpState]);
      char st[2] = {state.size() == 2 ? static_cast<char>(state[0] & ~0x20) : '\0',
                    state.size() == 2 ? static_cast<char>(state[1] & ~0x20) : '\0'};
      if (!in_states(st)) return true;
      uint64_t key = base_key(i, state_code(st));
      if (!bases_.count(key) || chosen.count(key)) return true;
      if (own_status(f[kCpStatus]) == 'T') {
        ++pass.terminated;
        return true;
      }
      std::string city = place_text(f[kCpCity], pass.replaced);
      if (city.empty()) return true;
      chosen.insert(key);
      pass.chosen.push_back({key, std::move(city), place_text(f[kCpCounty], pass.replaced)});
      return true;
    });
  }

  void place_at_control_points(const ControlPointPass& pass) {
    cp_terminated_ += pass.terminated;
    for (const ControlPointPass::Choice& c : pass.chosen)
      bases_[c.base] = place_of(c.city, c.county);
    for (Location& l : locations_) {
      if (l.kind != Location::kNoCity) continue;
      auto base = bases_.find(base_key(l.licence, l.state));
      if (base == bases_.end() || base->second == kNoPlace) continue;
      uint32_t cp = base->second;
      l.place = cp;
      l.kind = Location::kControlPoint;
    }
  }

  // Ranks in the order of the table: COUNTY, then CITY, as stored; the
  // counties asked for.
  void rank_places() {
    std::vector<uint32_t> order(places_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](uint32_t a, uint32_t b) {
      int c = places_[a].county.compare(places_[b].county);
      return c != 0 ? c < 0 : places_[a].city.compare(places_[b].city) < 0;
    };
    std::sort(order.begin(), order.end(), less);
    for (uint32_t r = 0; r < order.size(); ++r)
      places_[order[r]].rank =
          r > 0 && !less(order[r - 1], order[r]) ? places_[order[r - 1]].rank : r;
    if (o_.counties.empty()) return;
    std::vector<bool> found(o_.counties.size(), false);
    std::vector<std::string> asked = o_.counties;
    if (o_.ascii)
      for (std::string& c : asked) cp437_fold(c);
    for (Place& p : places_) {
      std::string_view stored = trim(p.county);
      p.wanted = false;
      for (size_t c = 0; c < asked.size(); ++c)
        if (table::iequal(stored, county_as_stored(asked[c]))) p.wanted = found[c] = true;
    }
    for (size_t c = 0; c < o_.counties.size(); ++c)
      if (!found[c]) counties_missing_.push_back(o_.counties[c]);
  }

  void read_headers(Pass& pass) {
    each_record("HD.dat", kHdNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
      licences_read_.add(usi);
      uint32_t i = licence_map_.find(usi + 1);
      if (i == FlatMap::kNone) return true;
      Licence& l = licences_[i];
      std::string_view status = trim(f[kHdStatus]);
      l.status = status.empty() ? '?' : static_cast<char>(status[0] & ~0x20);
      l.callsign = text_field(f[kHdCallsign], static_cast<size_t>(o_.callsign), &l.callsign_cut,
                              pass.replaced);
      std::string_view code = trim(f[kHdService]);
      std::string word(code);
      for (const ServiceWord& s : kServices)
        if (table::iequal(code, s.code)) word = s.word;
      l.service = text_field(word, static_cast<size_t>(o_.service), &l.service_cut, pass.replaced);
      return true;
    });
  }

  // The licensee of every licence, as the licences wanted are not known
  // yet.
  void read_entities(EntityPass& pass) {
    std::string name;
    each_record("EN.dat", kEnNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
      std::string_view type = trim(f[kEnType]);
      if (type.size() != 1 || (type[0] & ~0x20) != 'L') return true;  // a contact
      std::string_view entity = trim(f[kEnName]);
      if (entity.empty()) {
        std::string_view first = trim(f[kEnFirst]), last = trim(f[kEnLast]);
        name.assign(first);
        if (!first.empty() && !last.empty()) name += ' ';
        name.append(last);
        entity = name;
      }
      uint32_t i = pass.by_usi.find_or_add(usi + 1, [&] {
        pass.licensees.push_back({usi, 0, 0, 0, false});
        return static_cast<uint32_t>(pass.licensees.size() - 1);
      });
      EntityPass::Licensee& l = pass.licensees[i];
      uint64_t replaced = 0;
      std::string text = text_field(entity, static_cast<size_t>(o_.licensee), &l.cut, replaced);
      l.replaced += replaced;
      l.at = pass.names.size();
      l.size = static_cast<uint16_t>(text.size());
      pass.names += text;
      return true;
    });
  }

  void name_licensees(const EntityPass& pass) {
    for (const EntityPass::Licensee& n : pass.licensees) {
      uint32_t i = licence_map_.find(n.usi + 1);
      if (i == FlatMap::kNone) continue;
      Licence& l = licences_[i];
      l.name = pass.names.substr(n.at, n.size);
      l.name_cut = n.cut;
      replaced_ += n.replaced;
    }
  }

  // Whether a location can still be kept once the control points are
  // placed: LO alone says so, while the other files are read.
  bool may_keep(uint32_t loc) const {
    Location::Kind k = locations_[loc].kind;
    return k == Location::kKept || (k == Location::kNoCity && o_.control_points);
  }

  // The modes of the emissions at every location that may be kept, one
  // entry per location, antenna and frequency; the statuses and the
  // designators without a mode per location, for the tallies of the kept
  // ones.
  void read_emissions(EmissionPass& pass) {
    pass.terminated.assign(locations_.size(), 0);
    pass.pending.assign(locations_.size(), 0);
    each_record("EM.dat", kEmNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
      uint64_t number = 0, antenna = 0;
      int64_t freq = 0;
      if (!parse_id(f[kEmLocation], number, kMaxLocation) ||
          !parse_id(f[kEmAntenna], antenna, UINT32_MAX) ||
          parse_frequency(f[kEmFrequency], freq) >= Freq::TooLarge)
        return false;
      uint32_t loc = loc_map_.find(((usi + 1) << 20) | number);
      if (loc == FlatMap::kNone || !may_keep(loc)) return true;
      char status = own_status(f[kEmStatus]);
      if (status == 'T') {
        ++pass.terminated[loc];
        return true;
      }
      pass.pending[loc] += status == 'X';
      std::string_view designator = trim(f[kEmDesignator]);
      uint8_t mode = mode_of(designator);
      if (!mode && !designator.empty()) pass.unnamed.emplace_back(loc, designator);
      if (!mode) return true;
      Emission e{loc, static_cast<uint32_t>(antenna), freq, mode};
      // Rows of one frequency come together: one entry for them.
      std::vector<Emission>& v = pass.emissions;
      if (!v.empty() && !(v.back() < e) && !(e < v.back()))
        v.back().modes |= mode;
      else
        v.push_back(e);
      return true;
    });
  }

  // The emissions of the locations kept, sorted for the frequencies' look-up.
  void keep_emissions(EmissionPass& pass) {
    for (uint32_t loc = 0; loc < pass.terminated.size(); ++loc)
      if (kept(loc)) em_terminated_ += pass.terminated[loc], em_pending_ += pass.pending[loc];
    for (const auto& [loc, designator] : pass.unnamed)
      if (kept(loc)) unnamed_.add(designator);
    std::vector<Emission>& v = pass.emissions;
    v.erase(
        std::remove_if(v.begin(), v.end(), [&](const Emission& e) { return !kept(e.location); }),
        v.end());
    std::sort(v.begin(), v.end());
    size_t out = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (out > 0 && !(v[out - 1] < v[i]))
        v[out - 1].modes |= v[i].modes;
      else
        v[out++] = v[i];
    }
    v.resize(out);
    emissions_ = std::move(v);
  }

  // The frequencies at every location that may be kept, as read.
  void read_frequencies(FrequencyPass& pass) {
    const int64_t limit = power_of_ten(o_.freq_width - 1);  // the digits the field holds
    const int64_t unit = power_of_ten(kExactDecimals - o_.freq_decimals);
    each_record("FR.dat", kFrNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
      uint64_t number = 0, antenna = 0;
      int64_t exact = 0;
      Freq parsed = parse_frequency(f[kFrFrequency], exact);
      if (parsed == Freq::Bad || !parse_id(f[kFrLocation], number, kMaxLocation)) return false;
      uint32_t loc = loc_map_.find(((usi + 1) << 20) | number);
      if (loc == FlatMap::kNone || !may_keep(loc)) return true;
      int64_t upper = 0;
      bool antenna_ok = parse_id(f[kFrAntenna], antenna, UINT32_MAX);
      pass.read.push_back(
          {loc, static_cast<uint32_t>(antenna_ok ? antenna : 0), exact, own_status(f[kFrStatus]),
           parse_frequency(f[kFrUpper], upper) != Freq::Bad && upper != 0 && upper != exact,
           parsed == Freq::TooLarge || exact / unit >= limit,
           parsed == Freq::Cut || exact % unit != 0, antenna_ok});
      return true;
    });
  }

  // The frequencies at kept locations of kept licences become the
  // assignments, in the order of the table.
  void keep_frequencies(FrequencyPass& pass) {
    const int64_t unit = power_of_ten(kExactDecimals - o_.freq_decimals);
    for (const ReadFrequency& r : pass.read) {
      if (!kept(r.location)) continue;
      if (r.status == 'T') {
        ++fr_terminated_;
        continue;
      }
      if (r.band) {
        ++bands_;
        continue;
      }
      if (r.too_large) {
        ++too_large_;
        continue;
      }
      fr_pending_ += r.status == 'X';
      uint8_t modes = 0;
      if (!emissions_.empty() && r.antenna_ok) {
        Emission key{r.location, r.antenna, r.exact, 0};
        auto it = std::lower_bound(emissions_.begin(), emissions_.end(), key);
        if (it != emissions_.end() && !(key < *it)) modes = it->modes;
      }
      const Location& l = locations_[r.location];
      assignments_.push_back(
          {places_[l.place].rank, r.location, l.licence, modes, r.cut, r.exact / unit, r.exact});
    }
    pass.read = std::vector<ReadFrequency>();
    emissions_ = std::vector<Emission>();
    std::sort(assignments_.begin(), assignments_.end(),
              [](const Assignment& a, const Assignment& b) {
                if (a.rank != b.rank) return a.rank < b.rank;
                if (a.frequency != b.frequency) return a.frequency < b.frequency;
                if (a.licence != b.licence) return a.licence < b.licence;
                return a.location < b.location;
              });
    // One record per licence, place and frequency, whatever the locations
    // and antennas: the first location's, with the modes of all.
    size_t out = 0;
    for (size_t i = 0; i < assignments_.size(); ++i) {
      Assignment& a = assignments_[i];
      if (out > 0) {
        Assignment& kept = assignments_[out - 1];
        if (kept.rank == a.rank && kept.frequency == a.frequency && kept.licence == a.licence) {
          kept.modes |= a.modes;
          kept.cut = kept.cut || a.cut;
          continue;
        }
      }
      assignments_[out++] = a;
    }
    assignments_.resize(out);
  }

  uint64_t records() const { return assignments_.size(); }

  std::vector<FieldDesc> fields() const {
    const int widths[] = {o_.freq_width, o_.licensee, o_.service, o_.callsign, o_.city, o_.county};
    std::vector<FieldDesc> out = table::freq_layout();
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].length = widths[i];
      out[i].decimals = out[i].type == 'N' ? o_.freq_decimals : 0;
    }
    if (!o_.six) {
      for (const table::FreqField& f : table::kLicenceFields)
        out.push_back({f.name, f.type, f.length, f.decimals, 0});
      const table::FreqField& st = table::kStateField;
      out.push_back({st.name, st.type, st.length, st.decimals, 0});
      for (const table::FreqField& f : table::kSourceFields)
        out.push_back({f.name, f.type, f.length, f.decimals, 0});
    }
    return out;
  }

  // What a result of no records says: what was asked, and what the
  // sources hold.
  std::string nothing_found() const {
    std::string held;
    for (size_t i = 0; i < state_locations_.size(); ++i)
      if (uint64_t n = state_locations_[i])
        held += std::string(held.empty() ? "" : ", ") + static_cast<char>('A' + i / 26) +
                static_cast<char>('A' + i % 26) + " " + grouped(n);
    std::string asked = o_.states.empty() ? "" : " in " + join(o_.states);
    if (!o_.counties.empty()) asked += " in the county of " + join(o_.counties);
    std::string why = "no records: no licence of status " + o_.status + " has a frequency at a " +
                      "location with a city" + asked;
    if (!counties_missing_.empty()) why += " (no county " + join(counties_missing_) + " there)";
    if (held.empty()) return why + "; the source holds no locations";
    return why + "; the locations of the source" + (sources_.size() > 1 ? "s" : "") +
           " by state: " + held;
  }

  // The table's layout and where each value goes in it (a field it lacks
  // gets none); with source fields, each record is stamped with its source
  // and date (YYYYMMDD, "" for none).
  void set_layout(const std::vector<FieldDesc>& laid, const SourceFields* source,
                  std::string date) {
    laid_ = &laid;
    source_ = source;
    date_ = std::move(date);
    const char* names[] = {table::kFrequencyField.name, table::kLicenseeField.name,
                           table::kServiceField.name,   table::kCallsignField.name,
                           table::kCityField.name,      table::kCountyField.name,
                           table::kModeField.name,      table::kLatitudeField.name,
                           table::kLongitudeField.name, table::kStateField.name};
    for (size_t i = 0; i < std::size(names); ++i) {
      slot_[i] = nullptr;
      for (const FieldDesc& d : laid)
        if (d.name == names[i]) slot_[i] = &d;
    }
    if (o_.six) slot_[6] = slot_[7] = slot_[8] = slot_[9] = nullptr;
    beyond_prompt_unit_ = power_of_ten(o_.freq_decimals - table::kFreqPromptDecimals);
  }

  // Writes the table at path, records of laid's layout in order.
  void write(platform::FileSystem& fs, const std::string& path, PlaceReach& reach) {
    DbfWriter w(fs, path, *laid_);
    std::string rec = w.blank_record();
    Progress progress("writing", assignments_.size());
    uint64_t done = 0;
    SourceKey key;
    for (const Assignment& a : assignments_) {
      fill(a, rec, key, reach);
      w.add(rec);
      ++done;
      progress.update(done, done);
    }
    progress.draw(assignments_.size(), done);
    w.finish();
  }

  // The next record in the table's order, for an update (rec of laid's
  // layout, blank at first); skip leaves out the assignments of licences
  // given anew by a later daily.  False at the end.
  bool next(std::string& rec, SourceKey& key, PlaceReach& reach,
            const std::function<bool(uint64_t usi)>& skip) {
    while (cursor_ < assignments_.size()) {
      const Assignment& a = assignments_[cursor_++];
      if (skip && skip(licences_[a.licence].usi)) continue;
      fill(a, rec, key, reach);
      return true;
    }
    return false;
  }

  // Whether the sources' HD files name the licence: a daily gives those anew.
  bool names_licence(uint64_t usi) const { return licences_read_.has(usi); }

  // The keys of the records next() gives, skip as there.
  void each_key(const std::function<void(const SourceKey&)>& fn,
                const std::function<bool(uint64_t usi)>& skip) const {
    for (const Assignment& a : assignments_) {
      uint64_t usi = licences_[a.licence].usi;
      if (!skip || !skip(usi)) fn({usi, locations_[a.location].number, a.filed});
    }
  }

  // While the locations are read, each key of located found among them is
  // given its state (state_number); the map must outlive the reading.
  void locate(std::unordered_map<uint64_t, uint16_t>* located) { located_ = located; }

  // The earliest of the sources' dates as YYYYMMDD ("" when none reads):
  // the data is at least as new as that.
  std::string data_date() const {
    std::string earliest;
    for (const std::string& d : dates_) {
      std::string ymd = data_date_of(d);
      if (!ymd.empty() && (earliest.empty() || ymd < earliest)) earliest = ymd;
    }
    return earliest;
  }

  // One record of a, in the layout given; its tallies counted.
  void fill(const Assignment& a, std::string& rec, SourceKey& key, PlaceReach& reach) {
    const Location& l = locations_[a.location];
    const Place& p = places_[l.place];
    Licence& lic = licences_[l.licence];
    auto put = [&](const FieldDesc* d, const std::string& v) {
      if (!d) return;
      char* out = rec.data() + d->offset;
      std::memset(out, ' ', static_cast<size_t>(d->length));
      std::memcpy(out, v.data(), std::min(v.size(), static_cast<size_t>(d->length)));
    };
    put_fixed(rec.data() + slot_[0]->offset, slot_[0]->length, a.frequency, o_.freq_decimals);
    put(slot_[1], lic.name);
    put(slot_[2], lic.service);
    put(slot_[3], lic.callsign);
    put(slot_[4], p.city);
    put(slot_[5], p.county);
    if (slot_[6]) {
      bool cut = false;
      mode_ = mode_text(a.modes, static_cast<size_t>(slot_[6]->length), &cut);
      put(slot_[6], mode_);
      modes_cut_ += cut;
    }
    if (slot_[7]) put_coordinate(rec.data() + slot_[7]->offset, slot_[7]->length, l.latitude);
    if (slot_[8]) put_coordinate(rec.data() + slot_[8]->offset, slot_[8]->length, l.longitude);
    put(slot_[9], state_letters(static_cast<uint16_t>(l.state + 1)));
    key = {lic.usi, l.number, a.filed};
    if (source_) source_->stamp(rec, key, date_);
    lic.written = true;
    cut_[0] += lic.name_cut;
    cut_[1] += lic.service_cut;
    cut_[2] += lic.callsign_cut;
    cut_[3] += p.city_cut;
    cut_[4] += p.county_cut;
    freq_cut_ += a.cut;
    beyond_prompt_ += a.frequency % beyond_prompt_unit_ != 0;
    for (size_t m = 0; m < kModes; ++m) per_mode_[m] += (a.modes >> m) & 1;
    no_mode_ += a.modes == 0;
    from_control_point_ += l.kind == Location::kControlPoint;
    reach.note(l.line, p.city, p.county);
  }

  // Frequencies with more decimals than the FREQUENCY? prompt types.
  uint64_t beyond_prompt() const { return beyond_prompt_; }

  // The summary, for standard output; records: how many the table holds.
  std::string report(const std::string& out, const std::vector<FieldDesc>& laid,
                     uint64_t records) const {
    return report_table(out, laid, records) + report_left_out() + report_values();
  }

  // Counties asked for that no kept location has.
  const std::vector<std::string>& counties_missing() const { return counties_missing_; }

  void read_dates() {
    for (LicenceSource* s : sources_) dates_.push_back(s->data_date());
  }

 private:
  using Fields = std::vector<std::string_view>;

  // The summary's first lines: the table written, the data's dates, the
  // licences read and kept.
  std::string report_table(const std::string& out, const std::vector<FieldDesc>& laid,
                           uint64_t records) const {
    std::string r;
    auto line = [&](const std::string& s) { r += s + "\n"; };
    std::string layout;
    for (const FieldDesc& d : laid)
      layout += (layout.empty() ? "" : ", ") + d.name + " " + d.type + " " +
                std::to_string(d.length) +
                (d.type == 'N' && d.decimals > 0 ? "." + std::to_string(d.decimals) : "");
    line(out + ": " + counted(records, "record") + " (" + layout + ")");
    std::string dates;
    for (size_t i = 0; i < sources_.size(); ++i)
      if (!dates_[i].empty())
        dates += (dates.empty() ? "" : ", ") + dates_[i] +
                 (sources_.size() > 1 ? " (" + sources_[i]->path() + ")" : "");
    if (!dates.empty()) line("data as of " + dates);
    uint64_t kept = static_cast<uint64_t>(std::count_if(
        licences_.begin(), licences_.end(), [](const Licence& l) { return l.written; }));
    std::string place = where_;
    if (!o_.counties.empty()) place += " (county " + join(o_.counties) + ")";
    line("licences: " + grouped(licences_read_.size()) + " read, " + grouped(kept) +
         " kept (status " + o_.status + ", with a location" + place + ")");
    // A real state a daily does not name (a small state on a quiet day).
    if (o_.daily)
      for (const std::string& st : o_.states)
        if (state_locations_[state_code(st.c_str())] == 0)
          line("0 licences of " + st + " in this daily");
    return r;
  }

  // The summary's counts of what was left out or placed elsewhere:
  // locations, frequencies, emissions and modes, control points.
  std::string report_left_out() const {
    std::string r;
    auto line = [&](const std::string& s) { r += s + "\n"; };
    auto of_kind = [&](Location::Kind k) {
      return static_cast<uint64_t>(std::count_if(locations_.begin(), locations_.end(),
                                                 [&](const Location& l) { return l.kind == k; }));
    };
    uint64_t pending = static_cast<uint64_t>(
        std::count_if(locations_.begin(), locations_.end(), [](const Location& l) {
          return l.pending && (l.kind == Location::kKept || l.kind == Location::kControlPoint);
        }));
    std::string locs = "locations: " + grouped(locations_.size() - of_kind(Location::kElsewhere)) +
                       where_ + ", " + grouped(of_kind(Location::kNoCity)) +
                       " without a city (left out)";
    if (o_.control_points)
      locs += ", " + grouped(of_kind(Location::kControlPoint)) +
              " placed at their licence's control point";
    line(locs + ", " + grouped(of_kind(Location::kTerminated)) + " terminated (left out), " +
         grouped(pending) + " termination pending (kept)");
    line("frequencies: " + grouped(fr_terminated_) + " terminated (left out), " +
         grouped(fr_pending_) + " termination pending (kept), " + counted(bands_, "band") +
         " (left out)");
    if (!o_.six) {
      line("emissions: " + grouped(em_terminated_) + " terminated (left out), " +
           grouped(em_pending_) + " termination pending (kept)");
      std::string modes;
      for (size_t m = 0; m < kModes; ++m)
        if (per_mode_[m])
          modes +=
              std::string(modes.empty() ? "" : ", ") + kModeWords[m] + " " + grouped(per_mode_[m]);
      line("records by mode: " + modes + (modes.empty() ? "" : ", ") + "none " + grouped(no_mode_));
      std::string unnamed = grouped(unnamed_.count);
      if (unnamed_.count) {
        unnamed += " (";
        for (size_t i = 0; i < unnamed_.first.size(); ++i)
          unnamed += (i ? ", " : "") + unnamed_.first[i];
        unnamed += unnamed_.count > unnamed_.first.size() ? ", ...)" : ")";
      }
      line("emission designators without a mode: " + unnamed);
      if (bad_coordinates_)
        line("locations whose coordinates do not read (left blank): " + grouped(bad_coordinates_));
    }
    if (o_.control_points)
      line("control points: " + counted(from_control_point_, "record") + " placed at one, " +
           grouped(cp_terminated_) + " terminated (left out)");
    return r;
  }

  // The summary's last lines: files not there, and the values cut, changed
  // or left out as they were read.
  std::string report_values() const {
    std::string r;
    auto line = [&](const std::string& s) { r += s + "\n"; };
    std::string lacking;
    for (size_t i = 0; i < sources_.size(); ++i)
      for (const char* f : {"EM.dat", "CP.dat"})
        if (!sources_[i]->has(f) && (std::string(f) == "CP.dat" ? o_.control_points : !o_.six))
          lacking += (lacking.empty() ? "" : ", ") + sources_[i]->path() + " has no " + f;
    if (!lacking.empty()) line("files not there: " + lacking);
    std::string cuts;
    for (size_t i = 0; i < 5; ++i)
      if (cut_[i])
        cuts += (cuts.empty() ? "" : ", ") + std::string(table::kFreqFields[i + 1].name) + " " +
                grouped(cut_[i]) + " (to " + std::to_string(slot_[i + 1]->length) + ")";
    if (modes_cut_)
      cuts += (cuts.empty() ? "" : ", ") + std::string(table::kModeField.name) + " " +
              grouped(modes_cut_) + " (to " + std::to_string(slot_[6]->length) + ")";
    line("values cut to fit: " + (cuts.empty() ? std::string("none") : cuts));
    line("frequencies cut to " + std::to_string(o_.freq_decimals) +
         " decimals: " + grouped(freq_cut_));
    if (too_large_)
      line("frequencies too large for FREQUENCY N " + std::to_string(o_.freq_width) + "." +
           std::to_string(o_.freq_decimals) + " (left out): " + grouped(too_large_));
    if (replaced_)
      line("characters code page 437 lacks (made plain letters or \"?\"): " + grouped(replaced_));
    line("records with more fields than their file's (a \"|\" inside a text; left out): " +
         (shifted_.count ? grouped(shifted_.count) + " (" + shifted_.shown() + ")"
                         : std::string("none")));
    line("lines that could not be read: " +
         (unreadable_.count ? grouped(unreadable_.count) + " (" + unreadable_.shown() + ")"
                            : std::string("none")));
    return r;
  }

  static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  }

  static uint16_t state_code(const char st[2]) {
    if (st[0] < 'A' || st[0] > 'Z' || st[1] < 'A' || st[1] > 'Z') return kNoState;
    return static_cast<uint16_t>((st[0] - 'A') * 26 + (st[1] - 'A'));
  }
  static uint64_t base_key(uint32_t licence, uint16_t state) {
    return static_cast<uint64_t>(licence) << 16 | state;
  }

  bool in_states(const char st[2]) const {
    if (o_.states.empty()) return true;
    for (const std::string& s : o_.states)
      if (s[0] == st[0] && s[1] == st[1]) return true;
    return false;
  }

  // A county as the table stores it: cut to COUNTY.
  std::string_view county_as_stored(const std::string& name) const {
    return trim(std::string_view(name).substr(0, static_cast<size_t>(o_.county)));
  }

  // Whether a location is kept: it has a place, in a county asked for, and
  // its licence a status asked for.
  bool kept(uint32_t loc) const {
    const Location& l = locations_[loc];
    if (l.place == kNoPlace || !places_[l.place].wanted) return false;
    const Licence& lic = licences_[l.licence];
    return lic.status != 0 && o_.status.find(lic.status) != std::string::npos;
  }

  uint32_t place_of(const std::string& city, const std::string& county) {
    std::string key = county;
    key += '\0';
    key += city;
    auto [it, added] = place_index_.try_emplace(key, static_cast<uint32_t>(places_.size()));
    if (added) {
      Place p;
      p.city_cut = city.size() > static_cast<size_t>(o_.city);
      p.county_cut = county.size() > static_cast<size_t>(o_.county);
      p.city = city.substr(0, static_cast<size_t>(o_.city));
      p.county = county.substr(0, static_cast<size_t>(o_.county));
      p.city.resize(static_cast<size_t>(o_.city), ' ');
      p.county.resize(static_cast<size_t>(o_.county), ' ');
      places_.push_back(std::move(p));
    }
    return it->second;
  }

  // Streams one file from every source that has it: fn(fields, usi, line)
  // for each record whose USI reads; a record fn answers false for (another
  // key that does not read) is counted as unreadable.  The bytes go to the
  // one bar of all the passes, and the pass gives up as soon as a pass
  // before it has failed (that error is the one reported).
  template <class Fn>
  void each_record(const std::string& file, size_t needed, Pass& pass, Fn fn) {
    for (LicenceSource* src : sources_) {
      if (!src->has(file)) continue;
      auto in = src->open(file);
      std::string name = sources_.size() > 1 ? src->path() + ":" + file : file;
      RecordReader r(*in, name, file.substr(0, 2), needed, pass.unreadable, pass.shifted);
      Fields f;
      uint64_t line = 0, told_bytes = 0, told_lines = 0;
      auto tell = [&] {
        read_bytes_.fetch_add(r.bytes_read() - told_bytes, std::memory_order_relaxed);
        read_lines_.fetch_add(line - told_lines, std::memory_order_relaxed);
        told_bytes = r.bytes_read(), told_lines = line;
      };
      while (r.next(f, line)) {
        if (r.bytes_read() - told_bytes >= kToldBytes) {
          if (failed_.load(std::memory_order_relaxed) < pass.order) return;
          tell();
        }
        uint64_t usi = 0;
        if (!parse_id(f[kUsi], usi, kMaxUsi) || !fn(f, usi, line)) r.reject(line);
      }
      tell();
    }
  }

  // Runs the tasks one thread each and waits for them all, drawing one bar
  // for them; those after_locations wait until the first task (LO) has
  // ended.  The error of the first task (in their order) that failed is
  // thrown: reading the files one after another would have stopped there.
  // Tasks after a failed one stop early, their work being thrown away.
  void side_by_side(std::vector<Task>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    std::mutex m;
    std::condition_variable changed;
    size_t done = 0;
    bool located = false;
    auto run = [&](size_t i) {
      if (tasks[i].after_locations) {
        std::unique_lock<std::mutex> hold(m);
        changed.wait(hold, [&] { return located; });
      }
      try {
        if (failed_.load() > i) tasks[i].run();
      } catch (...) {
        errors[i] = std::current_exception();
        size_t was = failed_.load();
        while (i < was && !failed_.compare_exchange_weak(was, i)) {
        }
      }
      std::lock_guard<std::mutex> hold(m);
      ++done;
      located = located || i == 0;
      changed.notify_all();
    };
    uint64_t total = 0;
    std::string names;
    for (const Task& t : tasks)
      for (LicenceSource* src : sources_)
        if (src->has(t.file)) {
          total += src->size(t.file);
          if (names.find(t.file) == std::string::npos)
            names += (names.empty() ? "" : ", ") + t.file;
        }
    Progress progress("reading " + names, total);
    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    size_t started = 0;
    try {
      for (; started < tasks.size(); ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No thread to be had: the rest run here, one after another.
    }
    for (size_t i = started; i < tasks.size(); ++i) run(i);
    {
      std::unique_lock<std::mutex> hold(m);
      while (!changed.wait_for(hold, std::chrono::milliseconds(100),
                               [&] { return done == tasks.size(); })) {
        hold.unlock();
        progress.draw(read_bytes_.load(), read_lines_.load());
        hold.lock();
      }
    }
    for (std::thread& t : threads) t.join();
    progress.draw(total, read_lines_.load());
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  }

  // A pass's tallies into the report's, as reading it alone would have
  // added them.
  void merge(const Pass& pass) {
    for (auto [from, to] :
         {std::pair{&pass.unreadable, &unreadable_}, {&pass.shifted, &shifted_}}) {
      for (const auto& [file, line] : from->first) to->add(file, line);
      to->count += from->count - from->first.size();
    }
    replaced_ += pass.replaced;
  }

  // A CITY or COUNTY: CP437 capitals, accents folded with --ascii.
  std::string place_text(std::string_view raw, uint64_t& replaced) const {
    std::string s;
    source_to_cp437(trim(raw), s, &replaced);
    cp437_upper(s);
    if (o_.ascii) cp437_fold(s);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  const Options& o_;
  std::vector<LicenceSource*> sources_;
  std::vector<std::string> dates_;
  std::string where_;  // " in PA, OH", or nothing for every state
  Unreadable unreadable_, shifted_;
  // The passes side by side: the bytes and lines they have read, the first
  // one that failed.
  static constexpr uint64_t kToldBytes = uint64_t{1} << 20;
  std::atomic<uint64_t> read_bytes_{0}, read_lines_{0};
  std::atomic<size_t> failed_{SIZE_MAX};
  FlatMap loc_map_, licence_map_;
  DistinctIds licences_read_;
  std::unordered_map<std::string, uint32_t> place_index_;
  std::array<uint64_t, 26 * 26> state_locations_{};  // locations by two-letter state
  std::vector<Location> locations_;
  // (licence, state) of locations with no city anywhere in that state ->
  // the place of the licence's first active control point there, or kNoPlace.
  std::unordered_map<uint64_t, uint32_t> bases_;
  std::vector<Licence> licences_;
  std::vector<Place> places_;
  std::vector<Emission> emissions_;
  std::vector<Assignment> assignments_;
  std::unordered_map<uint64_t, uint16_t>* located_ = nullptr;
  std::vector<std::string> counties_missing_;
  Examples unnamed_;
  uint64_t too_large_ = 0, replaced_ = 0, freq_cut_ = 0, beyond_prompt_ = 0, modes_cut_ = 0;
  uint64_t fr_terminated_ = 0, fr_pending_ = 0, bands_ = 0, em_terminated_ = 0, em_pending_ = 0;
  uint64_t cp_terminated_ = 0, from_control_point_ = 0, no_mode_ = 0, bad_coordinates_ = 0;
  uint64_t per_mode_[kModes] = {};
  uint64_t cut_[5] = {};
  // The layout written, the field of each value (FREQUENCY to STATE).
  const std::vector<FieldDesc>* laid_ = nullptr;
  const FieldDesc* slot_[10] = {};
  const SourceFields* source_ = nullptr;
  std::string date_, mode_;
  int64_t beyond_prompt_unit_ = 1;
  size_t cursor_ = 0;
};

}  // namespace

int run_licences(const std::vector<std::string>& args) {
  return licences_table(platform::posix_file_system(), args);
}

namespace {

// located: keys of locations whose state the join is to find (null: none).
std::unique_ptr<Join> read_join(const Options& o, const std::vector<LicenceSource*>& sources,
                                std::unordered_map<uint64_t, uint16_t>* located = nullptr) {
  auto join = std::make_unique<Join>(o, sources);
  join->locate(located);
  join->read_dates();
  join->read_files();
  return join;
}

const FieldDesc& frequency_field(const std::vector<FieldDesc>& laid) {
  for (const FieldDesc& d : laid)
    if (d.name == table::kFrequencyField.name) return d;
  return laid.front();
}

// The warnings after the table is in place.
void warn(const std::vector<FieldDesc>& laid, const std::vector<std::unique_ptr<Join>>& joins,
          PlaceReach& reach) {
  reach.report("licences");
  uint64_t beyond = 0;
  for (const auto& j : joins) beyond += j->beyond_prompt();
  warn_of_unreachable_frequencies("licences", frequency_field(laid), beyond);
  for (const auto& j : joins)
    for (const std::string& c : j->counties_missing())
      std::fprintf(stderr, "korvante-table licences: no county %s among the places kept\n",
                   c.c_str());
}

// The widths of the new data's values are the table's own.
void adopt_layout(Options& o, const std::vector<FieldDesc>& laid) {
  int* widths[] = {&o.freq_width, &o.licensee, &o.service, &o.callsign, &o.city, &o.county};
  for (size_t i = 0; i < table::kFreqFields.size(); ++i)
    for (const FieldDesc& d : laid)
      if (d.name == table::kFreqFields[i].name) {
        *widths[i] = d.length;
        if (i == 0) o.freq_decimals = std::min(d.decimals, kExactDecimals);
      }
  o.six = std::none_of(laid.begin(), laid.end(),
                       [](const FieldDesc& d) { return d.name == table::kModeField.name; });
}

// Puts the dailies in date order, equal dates as given; their dates, in the
// same order.  A daily whose counts file gives no date cannot be placed
// among the others and is refused.
std::vector<std::string> sort_dailies(std::vector<LicenceSource*>& order) {
  std::vector<std::string> dates;
  for (LicenceSource* s : order) {
    std::string d = data_date_of(s->data_date());
    if (d.empty())
      throw TableError(TableOp::Open, s->path(),
                       "its counts file gives no date (\"File Creation Date: ...\"), so its "
                       "place among the dailies cannot be told");
    dates.push_back(d);
  }
  std::vector<size_t> idx(order.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return dates[a] < dates[b]; });
  std::vector<LicenceSource*> sorted;
  std::vector<std::string> sorted_dates;
  for (size_t i : idx) sorted.push_back(order[i]), sorted_dates.push_back(dates[i]);
  order = sorted;
  return sorted_dates;
}

// Refuses dailies when the table holds no date to compare them with, or
// when one is older than the data the table holds.
void check_daily_dates(const TableUpdate& update, const std::string& out,
                       const std::vector<LicenceSource*>& order,
                       const std::vector<std::string>& dates) {
  if (update.data_date().empty())
    throw TableError(TableOp::Open, out,
                     "no record of the licence data in it holds a date (DATA_DATE), so it cannot "
                     "be told whether the dailies are newer: bring it up to date from a weekly "
                     "archive first");
  for (size_t i = 0; i < order.size(); ++i)
    if (dates[i] < update.data_date())
      throw TableError(TableOp::Open, order[i]->path(),
                       "the daily archive of " + shown_date(dates[i]) +
                           " is older than the data the table holds (" +
                           shown_date(update.data_date()) +
                           "): it would bring back what later "
                           "archives changed");
}

// The records of the joins (one for a weekly archive, one a daily) merged
// in the table's order.  Each join's next record waits at its head; an
// assignment of a licence that a later daily gives anew is left out.
class MergedJoins {
 public:
  MergedJoins(const std::vector<std::unique_ptr<Join>>& joins, const RecordOrder& order,
              size_t reclen, PlaceReach& reach)
      : joins_(joins), order_(order), reach_(reach), heads_(joins.size()) {
    for (size_t i = 0; i < heads_.size(); ++i) {
      heads_[i].rec.assign(reclen, ' ');
      advance(i);
    }
  }

  // The next record of all joins; false at the end.
  bool next(std::string& rec, SourceKey& key) {
    size_t best = heads_.size();
    for (size_t i = 0; i < heads_.size(); ++i)
      if (heads_[i].live &&
          (best == heads_.size() || order_.less(heads_[i].rec.data(), heads_[best].rec.data())))
        best = i;
    if (best == heads_.size()) return false;
    rec = heads_[best].rec;
    key = heads_[best].key;
    advance(best);
    return true;
  }

 private:
  struct Head {
    std::string rec;
    SourceKey key;
    bool live;
  };

  void advance(size_t i) {
    heads_[i].live = joins_[i]->next(heads_[i].rec, heads_[i].key, reach_, [&, i](uint64_t usi) {
      for (size_t j = i + 1; j < joins_.size(); ++j)
        if (joins_[j]->names_licence(usi)) return true;
      return false;
    });
  }

  const std::vector<std::unique_ptr<Join>>& joins_;
  const RecordOrder& order_;
  PlaceReach& reach_;
  std::vector<Head> heads_;
};

// The update's summary: the first join's report whole, the others' without
// their first line (the table's, said once), then what the update did.
std::string update_report(const std::vector<std::unique_ptr<Join>>& joins, const std::string& out,
                          const std::vector<FieldDesc>& laid, const TableUpdate& update) {
  std::string report;
  for (size_t i = 0; i < joins.size(); ++i) {
    std::string r = joins[i]->report(out, laid, update.records_written());
    report += i == 0 ? r : r.substr(r.find('\n') + 1);
  }
  return report + update.report();
}

void warning(const std::string& text) {
  std::fprintf(stderr, "korvante-table licences: %s\n", text.c_str());
}

// The kind of each source against what the options say of it: a daily
// given without --daily, a weekly given with it, and a first import from a
// daily without --from-daily are refused; a source without a counts file is
// taken as a weekly, with a warning.
void check_kinds(const Options& o, const std::vector<LicenceSource*>& sources) {
  for (LicenceSource* s : sources) {
    LicenceSource::Kind kind = s->kind();
    std::string said = s->kind_line();
    if (kind == LicenceSource::Kind::Unknown)
      warning(s->path() +
              " has no counts file, which tells a daily archive from a weekly one: taken as a "
              "weekly archive");
    if (kind == LicenceSource::Kind::Daily && !o.daily && !o.from_daily)
      throw TableError(
          TableOp::Open, s->path(),
          "a daily archive (its counts file names the daily build's folder: \"" + said +
              "\"), which holds only the licences changed that day: " +
              (o.update ? "give --update --daily to apply it"
                        : "make the table from a weekly archive and apply dailies with --update "
                          "--daily (--from-daily makes it from the daily all the same)"));
    if (kind != LicenceSource::Kind::Daily && o.daily)
      throw TableError(TableOp::Open, s->path(),
                       std::string(kind == LicenceSource::Kind::Unknown
                                       ? "no counts file says it is a daily archive"
                                       : "a weekly archive (its counts file names no daily "
                                         "build's folder" +
                                             (said.empty() ? "" : ": \"" + said + "\"") + ")") +
                           ": give it to --update without --daily");
  }
}

// A weekly archive older than the data the table holds would bring back
// what later archives changed; where either date is unknown the check is
// skipped, with a warning.
void check_weekly_dates(const TableUpdate& update, const std::string& out,
                        const std::vector<LicenceSource*>& sources) {
  for (LicenceSource* s : sources) {
    std::string date = data_date_of(s->data_date());
    if (date.empty() || update.data_date().empty()) {
      warning("the date of " + (date.empty() ? s->path() : out) +
              " is unknown: whether the archive is older than the table's data was not checked");
      continue;
    }
    if (date < update.data_date())
      throw TableError(TableOp::Open, s->path(),
                       "the archive of " + shown_date(date) +
                           " is older than the data the table holds (" +
                           shown_date(update.data_date()) +
                           "): it would bring back what later archives changed");
  }
}

// The update's filters: those given, or the table's own states and places.
// A table whose records of the data hold no STATE cannot tell its states.
UpdateFilters update_filters(Options& o, TableUpdate& update) {
  TableSurvey& survey = update.survey();
  UpdateFilters f;
  if (o.states.empty()) {
    if (survey.states.empty())
      throw TableError(TableOp::Open, o.out,
                       "no record of the licence data in it holds a STATE (a table written "
                       "before the command wrote that field), so the update cannot tell which "
                       "states it covers: give --state with the table's states");
    o.states = survey.states;
    f.own = o.counties.empty();
    if (f.own) f.places = survey.places;
  }
  f.states = o.states;
  int width = table::kCountyField.length;
  for (const FieldDesc& d : update.fields())
    if (d.name == table::kCountyField.name) width = d.length;
  for (std::string c : o.counties) {
    if (o.ascii) cp437_fold(c);
    f.counties.emplace_back(trim(std::string_view(c).substr(0, static_cast<size_t>(width))));
  }
  return f;
}

// The keys of the new data's records, sorted, as the merge will meet them.
std::vector<SourceKey> new_keys(const std::vector<std::unique_ptr<Join>>& joins) {
  std::vector<SourceKey> keys;
  for (size_t i = 0; i < joins.size(); ++i)
    joins[i]->each_key([&](const SourceKey& k) { keys.push_back(k); },
                       [&](uint64_t usi) {
                         for (size_t j = i + 1; j < joins.size(); ++j)
                           if (joins[j]->names_licence(usi)) return true;
                         return false;
                       });
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The new data read: one join for weekly archives, one a daily in date
// order (a licence a daily names is given whole by the last daily that
// names it); dates: the dailies' dates in that order.
std::vector<std::unique_ptr<Join>> read_new_data(const Options& o, TableUpdate& update,
                                                 std::vector<LicenceSource*>& order,
                                                 std::vector<std::string>& dates) {
  std::unordered_map<uint64_t, uint16_t>* located = &update.survey().unplaced;
  std::vector<std::unique_ptr<Join>> joins;
  if (o.daily) {
    dates = sort_dailies(order);
    for (LicenceSource* s : order) joins.push_back(read_join(o, {s}, located));
  } else {
    joins.push_back(read_join(o, order, located));
  }
  return joins;
}

// The refusal of an update that would remove more than half of the
// table's records of the data (a wrong archive or filter), after its report.
void check_removal(const Options& o, const TableUpdate& update, const std::string& report) {
  if (o.allow_removal || update.removed() * 2 <= update.data_records()) return;
  print_all("(refused: nothing written)\n" + report);
  throw TableError(TableOp::Create, o.out,
                   "the update would remove " + grouped(update.removed()) + " of the table's " +
                       counted(update.data_records(), "record") +
                       " of the licence data, more than half (the report above says what it "
                       "would do): is it the archive and the states meant?  --allow-removal "
                       "goes ahead");
}

// licences --update: the table's records merged with the new data's.
int update_table(platform::FileSystem& fs, Options& o, const std::vector<LicenceSource*>& sources) {
  // The table is locked before any work: while KORVANTE has it open the
  // update is refused at once, and nothing can change it meanwhile.
  TableUpdate update(fs, o.out);
  const std::vector<FieldDesc>& laid = update.fields();
  adopt_layout(o, laid);
  update.set_filters(update_filters(o, update));
  std::unique_ptr<NewTable> target;
  if (!o.dry_run) {
    target = std::make_unique<NewTable>(fs, o.out, true, o.index, o.no_index);
    target->lock_held();
  }
  std::vector<LicenceSource*> order = sources;
  std::vector<std::string> dates;
  std::vector<std::unique_ptr<Join>> joins = read_new_data(o, update, order, dates);
  // A weekly archive of no records for the filters is a mistyped county or
  // the wrong archive: nothing to bring the table up to date with.
  if (!o.daily && joins[0]->records() == 0)
    throw TableError(TableOp::Create, o.out, joins[0]->nothing_found());

  std::function<bool(uint64_t)> named = [&](uint64_t usi) {
    for (const auto& j : joins)
      if (j->names_licence(usi)) return true;
    return false;
  };
  std::vector<SourceKey> keys = new_keys(joins);
  update.read(o.daily ? &named : nullptr,
              [&](const SourceKey& k) { return std::binary_search(keys.begin(), keys.end(), k); });
  if (o.daily)
    check_daily_dates(update, o.out, order, dates);
  else
    check_weekly_dates(update, o.out, order);
  // Dailies applied one at a time leave every record of the data they
  // cover at the last one's date: all at once does the same.
  std::string date = o.daily ? dates.back() : joins[0]->data_date();

  PlaceReach reach("LO.dat line");
  for (const auto& j : joins) j->set_layout(laid, &update.source(), date);
  size_t reclen = laid.empty() ? 1 : static_cast<size_t>(laid.back().offset + laid.back().length);
  MergedJoins merged(joins, update.order(), reclen, reach);
  NextRecord next = [&](std::string& rec, SourceKey& key) { return merged.next(rec, key); };

  if (o.dry_run) {
    update.merge(next, date, [](const std::string&) {});
    std::string report = update_report(joins, o.out, laid, update);
    if (!o.allow_removal && update.removed() * 2 > update.data_records())
      report +=
          "(the update would be refused: it removes more than half of the table's records "
          "of the licence data; --allow-removal goes ahead)\n";
    print_all("(a dry run: nothing written)\n" + report);
    return 0;
  }
  target->write([&](const std::string& temp) {
    DbfWriter w(fs, temp, laid);
    update.merge(next, date, [&](const std::string& rec) { w.add(rec); });
    w.finish();
  });
  std::string report = update_report(joins, o.out, laid, update);
  check_removal(o, update, report);
  // As for a new table: the report is out before anything is in place.
  print_all(report);
  target->commit();
  warn(laid, joins, reach);
  target->report("licences");
  return 0;
}

}  // namespace

int licences_table(platform::FileSystem& fs, const std::vector<std::string>& args) {
  Options o = parse_options(args);
  o.out = table_to_write(fs, o.out, o.out_given);
  std::unique_ptr<NewTable> target;
  if (!o.update && !o.dry_run)
    target = std::make_unique<NewTable>(fs, o.out, o.force, o.index, o.no_index);
  std::vector<std::unique_ptr<LicenceSource>> sources;
  std::vector<LicenceSource*> given;
  for (const std::string& s : o.sources) {
    sources.push_back(std::make_unique<LicenceSource>(fs, s, o.daily || o.from_daily));
    given.push_back(sources.back().get());
  }
  check_kinds(o, given);
  if (o.update) return update_table(fs, o, given);
  std::vector<std::unique_ptr<Join>> joins;
  joins.push_back(read_join(o, given));
  Join& join = *joins[0];
  if (join.records() == 0) throw TableError(TableOp::Create, o.out, join.nothing_found());
  PlaceReach reach("LO.dat line");
  std::vector<FieldDesc> laid = table::layout_fields(o.out, join.fields());
  SourceFields source(laid);
  join.set_layout(laid, o.six ? nullptr : &source, join.data_date());
  if (o.dry_run) {
    // The records are made as for the table, so that the report's counts
    // are the same; none is written.
    for (std::string rec(static_cast<size_t>(laid.back().offset + laid.back().length), ' ');;) {
      SourceKey key;
      if (!join.next(rec, key, reach, nullptr)) break;
    }
    print_all("(a dry run: nothing written)\n" + join.report(o.out, laid, join.records()));
    return 0;
  }
  target->write([&](const std::string& temp) { join.write(fs, temp, reach); });
  // The report reaches standard output before the table is put in place:
  // a report that cannot be written leaves nothing behind.
  print_all(join.report(o.out, laid, join.records()));
  target->commit();
  warn(laid, joins, reach);
  target->report("licences");
  return 0;
}

const char* service_word(std::string_view code) {
  for (const ServiceWord& s : kServices)
    if (table::iequal(code, s.code)) return s.word;
  return nullptr;
}

}  // namespace kv::tools
