// korvante-table licences: frequenc.dbf from the public licence database.
//
// The four files join on the licence's unique system identifier (USI): LO
// gives each location of a licence its city and county, FR the frequencies
// at a location, HD the call sign, status and radio service, EN the
// licensee.  They are read one after the other, each streamed once, in the
// order that keeps memory to what the table needs: the locations first,
// keeping only those of the state asked for that have a city; then HD and EN
// only for the licences of kept locations; then FR, whose frequencies at kept
// locations of kept licences become the assignments.  Those are sorted by
// COUNTY, CITY and FREQUENCY (the listings by place follow record order, so
// each comes out in frequency order), the same frequency on several antennas
// of one location is made one record, and the table is written beside its
// target and put in place whole (new_file.h).
//
// What is kept per item is small and flat: a location is 16 bytes (its
// place, its licence, its line, whether it is kept), a place its two names
// once, a licence its call sign, service and licensee cut to their fields,
// an assignment 16 bytes; the keys live in open-addressing tables.  Where a
// file repeats a record for the same key the last one read stands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cp437_text.h"
#include "index_files.h"
#include "licence_source.h"
#include "new_file.h"
#include "place_reach.h"
#include "progress.h"
#include "table/dbf_file.h"
#include "table/field_text.h"
#include "table/freq_schema.h"
#include "table/table_error.h"
#include "table_tool.h"
#include "value/text.h"

namespace kv::tools {

using table::DbfWriter;
using table::FieldDesc;

// The defaults and least widths are spelled out here as plain text, apart from the values in
// Options and parse_options. A change to either has to be repeated here by hand.
const std::string_view kLicencesUsage =
    "usage: korvante-table licences [OPTIONS] SOURCE\n"
    "Makes frequenc.dbf from the licence database: SOURCE is the zip archive as published\n"
    "(read in place) or a folder holding HD.dat, EN.dat, LO.dat and FR.dat.  One record per\n"
    "licence, location and frequency: FREQUENCY from FR, LICENSEE (the licensee's name),\n"
    "CALLSIGN and SERVICE from HD, CITY and COUNTY of the location, in capitals.  Records\n"
    "are ordered by COUNTY, CITY and FREQUENCY, so listings come out in frequency order.\n"
    "  --state XX          only the locations in state XX (two letters)\n"
    "  --status LETTERS    licence statuses kept (default A, active; e.g. AE)\n"
    "  --out PATH          table to write (default ./frequenc.dbf)\n"
    "  --force             replace PATH (and, with --index, the index files) when there\n"
    "  --index             build city.ntx, county.ntx and freq.ntx beside the table (only\n"
    "                      for a table named frequenc.dbf)\n"
    "  --width FIELD=N     width of LICENSEE (24), SERVICE (8), CALLSIGN (8), CITY (12 or\n"
    "                      more) or COUNTY (20 or more); FREQUENCY=W.D (11.4; 13.5 keeps\n"
    "                      five decimals)\n"
    "  --ascii             store accented letters of CITY and COUNTY as plain capitals\n"
    "The defaults keep each listed line within 80 columns.  Values longer than their field\n"
    "are cut and counted; frequencies are rounded half away from zero to the decimals of\n"
    "FREQUENCY and counted.  Locations without a city are left out and counted.  Lines that\n"
    "are not records are skipped and counted.  A missing file, an unreadable archive or a\n"
    "failed write is an error and writes nothing.\n"
    "Exit status: 0 done, 1 a file error, 2 bad usage.\n";

namespace {

// uint64 -> uint32, open addressing with linear probing; keys are never 0
// (USIs and location keys are offset by one).
class FlatMap {
 public:
  // Doubles as the "not found" answer of find, so no stored value may equal it. The values kept
  // here are indexes into vectors.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t find(uint64_t key) const {
    // Before the first insertion there are no slots at all, and indexing with a mask of 0 would
    // read past the end of an empty vector.
    if (slots_.empty()) return kNone;
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      // An empty slot ends the search: entries are never removed, so a key that was stored would
      // have been met before the first gap in its run.
      if (slots_[i].key == 0) return kNone;
    }
  }
  // The value for key, made by make() when key is new.
  template <class Make>
  uint32_t find_or_add(uint64_t key, Make make) {
    // Keeps the table at most 70% full, so a probe always reaches an empty slot and ends. An empty
    // table takes this path too (10 > 0) and gets its first slots. With 1024 slots the limit is
    // 7168, so the 717th entry doubles the table first.
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == 0) {
        // make() runs only for a new key, which lets callers append to a vector inside it and
        // return the new index. It must not touch this same map: a grow in the middle would move
        // the slots.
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
  // Only the low bits of the result choose a slot, while a location key has its location number in
  // the low 20 bits and the licence above them. Without the mixing, location 1 of each licence
  // would start at the same slot in tables of up to 2^20 slots.
  static size_t hash(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<size_t>(k);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // The size starts at 1024 and only doubles, so it stays a power of two, which the mask in
    // place of a modulo depends on. Key 0 marks each new slot as empty.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0});
    mask_ = slots_.size() - 1;
    // Reset because the entries are put back through find_or_add, which counts them again. That
    // call cannot grow the table a second time, since the old entries fill well under 70% of the
    // doubled one.
    used_ = 0;
    for (const Slot& s : old)
      if (s.key) find_or_add(s.key, [&] { return s.value; });
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, used_ = 0;
};

// Field positions (0-based) in the four files.
constexpr size_t kUsi = 1;
// Keys fit one 64-bit word: USI + 1 above, the location number below.
constexpr uint64_t kMaxUsi = (uint64_t{1} << 43) - 1, kMaxLocation = (uint64_t{1} << 20) - 1;
// In these four lines each "Needed" count is the highest position used plus one: HD reads up to
// position 6 and so needs 7 fields. Reading a further field means raising the count as well,
// because the callbacks index the fields without a check of their own.
constexpr size_t kHdCallsign = 4, kHdStatus = 5, kHdService = 6, kHdNeeded = 7;
constexpr size_t kEnType = 5, kEnName = 7, kEnFirst = 8, kEnLast = 10, kEnNeeded = 11;
constexpr size_t kLoNumber = 8, kLoCity = 12, kLoCounty = 13, kLoState = 14, kLoNeeded = 15;
constexpr size_t kFrLocation = 6, kFrFrequency = 10, kFrNeeded = 11;

constexpr uint32_t kNoPlace = UINT32_MAX;  // a location without a city, or no longer kept

// Short words for the radio service codes of land mobile licences.
struct ServiceWord {
  const char* code;
  const char* word;
};
// No word is longer than 8 characters, the default width of SERVICE, so none is cut unless --width
// makes the field narrower. A code that is not listed is stored as it stands.
constexpr ServiceWord kServices[] = {
    {"IG", "BUSINESS"}, {"YG", "BUS TRNK"}, {"IK", "BUS COMM"}, {"YK", "COMMTRNK"},
    {"PW", "PUB SAFE"}, {"YW", "PS TRUNK"}, {"SG", "PS 700"},   {"SY", "PS700TRK"},
    {"PA", "PS 4.9G"},  {"GE", "SMR 800"},  {"GX", "SMR 900"},  {"GB", "BUS 800"},
    {"GJ", "IND 800"},  {"GM", "BUS 900"},  {"GO", "IND 900"},  {"GP", "PS 800"},
};

// Returns a view into the caller's text, which must outlive it. A carriage return is dropped at
// the end only, where a line ending in CR LF would leave one.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Accepts plain decimal digits between optional blanks, with no sign. v may hold a partial or too
// large value when the answer is false, so it counts only on true.
bool parse_id(std::string_view s, uint64_t& v, uint64_t max) {
  s = trim(s);
  // At most 18 digits stay below 10^18, which fits in 64 bits, so the sum cannot wrap round before
  // it is compared with max. Leading zeros count towards the 18.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= max;
}

// A frequency in units of 10^-decimals, rounded half away from zero.
enum class Freq { Ok, Rounded, Bad };
// Works on the digits alone, without floating point, so equal frequencies compare equal later.
// With 4 decimals "155.00625" becomes 1550062, the digit left over is 5, and the result is
// 1550063, Rounded; "155.5" is filled with zeros to 1555000, Ok. out is left untouched on Bad.
Freq parse_frequency(std::string_view s, int decimals, int64_t& out) {
  s = trim(s);
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Either side of the point may be empty (".5" and "155." both read), but not both. A sign, an
  // exponent or a second point fails the digit test.
  if ((whole.empty() && frac.empty()) || !digits(whole) || !digits(frac)) return Freq::Bad;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 12) return Freq::Bad;
  int64_t v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  for (int i = 0; i < decimals; ++i)
    v = v * 10 + (static_cast<size_t>(i) < frac.size() ? frac[static_cast<size_t>(i)] - '0' : 0);
  std::string_view beyond = frac.size() > static_cast<size_t>(decimals)
                                ? frac.substr(static_cast<size_t>(decimals))
                                : std::string_view();
  out = v;
  // Zeros beyond the kept decimals lose nothing, so "155.00620" at 4 decimals is Ok and not
  // counted as rounded.
  if (beyond.find_first_not_of('0') == std::string_view::npos) return Freq::Ok;
  // The first digit dropped decides alone. There is no sign to consider, so adding one is rounding
  // away from zero. Anything below 5 is cut off but still reported as Rounded, since the stored
  // value differs from the source.
  if (beyond[0] >= '5') ++out;
  return Freq::Rounded;
}

// The widths are those of the table's fields in characters. freq_width includes the point and the
// decimals, so 11 with 4 leaves 6 places for whole MHz.
struct Options {
  std::string source, out = table::kFreqTableFile, state, status = "A";
  bool force = false, index = false, ascii = false;
  int licensee = 24, service = 8, callsign = 8, city = kCityPrompt, county = kCountyPrompt;
  int freq_width = 11, freq_decimals = 4;
};

Options parse_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  bool have_source = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = option_value(args, i);
      if (o.out.empty()) throw UsageError("--out needs a file name");
    } else if (a == "--state") {
      o.state = UPPER(option_value(args, i));
      // Insisting on two capitals here lets read_locations compare a state by clearing one bit of
      // each letter. An empty state, the default, means every state.
      if (o.state.size() != 2 ||
          !std::all_of(o.state.begin(), o.state.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        throw UsageError("--state needs the two letters of a state, such as PA, not \"" + o.state +
                         "\"");
    } else if (a == "--status") {
      o.status = UPPER(option_value(args, i));
      if (o.status.empty() || !std::all_of(o.status.begin(), o.status.end(),
                                           [](char c) { return c >= 'A' && c <= 'Z'; }))
        throw UsageError("--status needs letters, such as A or AE, not \"" + o.status + "\"");
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--width") {
      std::string v = option_value(args, i);
      size_t eq = v.find('=');
      // Without an "=" the field name is left empty, matches nothing below, and ends in the usage
      // error that lists the forms allowed.
      std::string field = UPPER(v.substr(0, eq == std::string::npos ? 0 : eq));
      std::string n = eq == std::string::npos ? "" : v.substr(eq + 1);
      if (field == "FREQUENCY") {
        size_t point = n.find('.');
        if (point == std::string::npos)
          throw UsageError("--width FREQUENCY needs WIDTH.DECIMALS, such as 13.5");
        o.freq_width = static_cast<int>(parse_count("--width FREQUENCY", n.substr(0, point), 20));
        o.freq_decimals =
            static_cast<int>(parse_count("--width FREQUENCY", n.substr(point + 1), 8));
        // One place goes to the point: 11.4 leaves 11 - 4 - 1 = 6 and passes, 10.4 leaves 5 and is
        // refused. At least 4 decimals are kept whatever the width.
        if (o.freq_decimals < 4 || o.freq_width - o.freq_decimals - 1 < 6)
          throw UsageError(
              "--width FREQUENCY must keep 4 to 8 decimals and 6 places before the "
              "point (frequencies in MHz up to 999999), within 20 in all");
        continue;
      }
      struct Named {
        const char* name;
        int* width;
        int least;
      };
      // Pairs each field name with the option it sets and its least width, so that one check
      // serves all five. FREQUENCY is handled above because it takes two numbers.
      const Named named[] = {{"LICENSEE", &o.licensee, 1},
                             {"SERVICE", &o.service, 2},
                             {"CALLSIGN", &o.callsign, 1},
                             {"CITY", &o.city, kCityPrompt},
                             {"COUNTY", &o.county, kCountyPrompt}};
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
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not caught here and is taken as the SOURCE.
      throw UsageError("unknown option \"" + a + "\"");
    } else if (have_source) {
      throw UsageError("one SOURCE only (\"" + o.source + "\" and \"" + a + "\")");
    } else {
      o.source = a;
      have_source = true;
    }
  }
  if (!have_source) throw UsageError("which licence archive or folder?");
  return o;
}

// One entry for each different pair of full names; locations refer to it by index. The cut flags
// belong to the place, but write counts them once for each record that uses it.
struct Place {
  std::string city, county;  // CP437, cut to their fields, blank-padded
  bool city_cut = false, county_cut = false;
  uint32_t rank = 0;  // position in COUNTY, CITY order
};

// Entries are never removed once added, because loc_map_ and the assignments refer to them by
// index. A location that drops out is marked through place and kind instead.
struct Location {
  enum Kind : uint8_t { kKept, kNoCity, kElsewhere };  // as its last LO record says
  uint32_t place;                                      // kNoPlace unless kKept
  uint32_t licence;                                    // index into licences
  uint32_t line;                                       // of its LO record
  Kind kind;
};

// Made empty when the first location of its USI is met, then filled by the HD and EN passes. A
// licence with no licensee record in EN keeps an empty name and is written with a blank LICENSEE.
struct Licence {
  std::string callsign, service, name;  // CP437, cut to their fields
  bool callsign_cut = false, service_cut = false, name_cut = false;
  char status = 0;  // 0: no HD read
  bool written = false;
};

// Holds the place's rank rather than its index, so sorting needs no look at the places. The
// frequency is a whole number in units of the last decimal kept: 155.0063 is 1550063 at 4
// decimals.
struct Assignment {
  uint32_t rank;
  uint32_t location;  // top bit: the frequency was rounded
  int64_t frequency;
};
constexpr uint32_t kRounded = 0x80000000u;

// Text of a licence file as CP437, cut to width; *cut tells whether it was.
std::string text_field(std::string_view raw, size_t width, bool* cut, uint64_t& replaced) {
  std::string s;
  source_to_cp437(trim(raw), s, &replaced);
  *cut = s.size() > width;
  // Cutting may leave a blank at the new end, which the next line removes: "ACME CO" cut to 5
  // gives "ACME " and is stored as "ACME". The flag is taken before the cut, from the converted
  // text.
  if (*cut) s.resize(width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Holds the whole join in memory between passes. The read_ methods must run in the order they are
// declared: locations create the licences that headers and entities fill in, and frequencies test
// both. write then sets the counts that report prints, so report comes last.
class Join {
 public:
  // Keeps references only: the options and the source must outlive the join.
  Join(const Options& o, LicenceSource& src) : o_(o), src_(src) {}

  void read_locations() {
    std::unordered_map<std::string, uint32_t> place_of;
    std::string city, county, key;
    each_record("LO.dat", kLoNeeded, [&](const Fields& f, uint64_t usi, uint64_t line) {
      uint64_t number = 0;
      if (!parse_id(f[kLoNumber], number, kMaxLocation)) return false;
      // The shift makes room for the 20 bits of the location number, so the pair has one unique
      // key. The + 1 keeps the key from being 0, which FlatMap takes for an empty slot;
      // read_frequencies has to build it in the same way.
      uint64_t loc_key = ((usi + 1) << 20) | number;
      std::string_view state = trim(f[kLoState]);
      // Clearing bit 0x20 turns a small letter into its capital, so "pa" matches PA. Other
      // characters cannot land on a capital this way.
      bool in_state = o_.state.empty() || (state.size() == 2 && (state[0] & ~0x20) == o_.state[0] &&
                                           (state[1] & ~0x20) == o_.state[1]);
      if (!in_state) {
        uint32_t was = loc_map_.find(loc_key);
        // An earlier record had put this location in the state. Its entry stays, since others may
        // refer to its index, but without a place its frequencies are passed over. A location
        // never seen in the state is not added at all.
        if (was != FlatMap::kNone) {  // the last one stands
          locations_[was].place = kNoPlace;
          locations_[was].kind = Location::kElsewhere;
        }
        return true;
      }
      // The location and its licence are entered even before the city is known, so that report can
      // count locations without one, and so that a later record for the same key updates this
      // entry.
      uint32_t loc = loc_map_.find_or_add(loc_key, [&] {
        uint32_t lic = licence_map_.find_or_add(usi + 1, [&] {
          licences_.emplace_back();
          return static_cast<uint32_t>(licences_.size() - 1);
        });
        locations_.push_back({kNoPlace, lic, 0, Location::kNoCity});
        return static_cast<uint32_t>(locations_.size() - 1);
      });
      Location& l = locations_[loc];
      l.line = static_cast<uint32_t>(std::min<uint64_t>(line, UINT32_MAX));
      // Cleared before the city is looked at, so that a repeated record without a city also
      // replaces an earlier one that had it.
      l.place = kNoPlace;
      l.kind = Location::kNoCity;
      city = place_text(f[kLoCity]);
      if (city.empty()) return true;
      county = place_text(f[kLoCounty]);
      key = county;
      // The zero byte keeps the two names apart: without it county "AB" with city "C" and county
      // "A" with city "BC" would share a key.
      key += '\0';
      key += city;
      // The index offered is the one the new place will get, so the push_back below must follow
      // whenever a key is added. For a key already there the old index is returned and nothing
      // changes.
      auto [it, added] = place_of.try_emplace(key, static_cast<uint32_t>(places_.size()));
      if (added) {
        Place p;
        p.city_cut = city.size() > static_cast<size_t>(o_.city);
        p.county_cut = county.size() > static_cast<size_t>(o_.county);
        p.city = city.substr(0, static_cast<size_t>(o_.city));
        p.county = county.substr(0, static_cast<size_t>(o_.county));
        // Blank padding gives all names of a field the same length, so the comparison below sees
        // them just as the table stores them.
        p.city.resize(static_cast<size_t>(o_.city), ' ');
        p.county.resize(static_cast<size_t>(o_.county), ' ');
        places_.push_back(std::move(p));
      }
      l.place = it->second;
      l.kind = Location::kKept;
      return true;
    });
    // Ranks in the order of the table: COUNTY, then CITY, as stored.
    std::vector<uint32_t> order(places_.size());
    // Sorts indexes rather than the places themselves, because the locations already hold
    // positions in places_, which moving the entries would make wrong.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      int c = places_[a].county.compare(places_[b].county);
      return c != 0 ? c < 0 : places_[a].city.compare(places_[b].city) < 0;
    });
    for (uint32_t r = 0; r < order.size(); ++r) places_[order[r]].rank = r;
  }

  void read_headers() {
    each_record("HD.dat", kHdNeeded, [&](const Fields& f, uint64_t usi, uint64_t) {
      // Counted before the licence is looked up, so the total covers HD records for licences
      // outside the state too.
      ++licences_read_;
      uint32_t i = licence_map_.find(usi + 1);
      if (i == FlatMap::kNone) return true;
      Licence& l = licences_[i];
      std::string_view status = trim(f[kHdStatus]);
      // An empty status becomes "?", which --status cannot name, as it takes letters only; such a
      // licence is left out. It also stays distinct from 0, which means that no HD record was
      // read.
      l.status = status.empty() ? '?' : static_cast<char>(status[0] & ~0x20);
      l.callsign =
          text_field(f[kHdCallsign], static_cast<size_t>(o_.callsign), &l.callsign_cut, replaced_);
      std::string_view code = trim(f[kHdService]);
      std::string word(code);
      for (const ServiceWord& s : kServices)
        if (table::iequal(code, s.code)) word = s.word;
      l.service = text_field(word, static_cast<size_t>(o_.service), &l.service_cut, replaced_);
      return true;
    });
  }

  void read_entities() {
    std::string name;
    each_record("EN.dat", kEnNeeded, [&](const Fields& f, uint64_t usi, uint64_t) {
      uint32_t i = licence_map_.find(usi + 1);
      if (i == FlatMap::kNone) return true;
      std::string_view type = trim(f[kEnType]);
      if (type.size() != 1 || (type[0] & ~0x20) != 'L') return true;  // a contact
      std::string_view entity = trim(f[kEnName]);
      if (entity.empty()) {
        // Without an entity name the licensee is a person, written first name then last. The blank
        // goes in only when both parts are there.
        std::string_view first = trim(f[kEnFirst]), last = trim(f[kEnLast]);
        name.assign(first);
        if (!first.empty() && !last.empty()) name += ' ';
        name.append(last);
        entity = name;
      }
      Licence& l = licences_[i];
      l.name = text_field(entity, static_cast<size_t>(o_.licensee), &l.name_cut, replaced_);
      return true;
    });
  }

  // Turns FR records into assignments, then sorts and thins them. The statuses and places must be
  // final by now: each record is tested as it is read and is not looked at again.
  void read_frequencies() {
    int64_t limit = 1;
    // One character of the width is the point. For 11.4 this gives 10^10 units of 0.0001, so
    // 999999.9999 fits and 1000000 does not. The test is on the rounded value, which may have
    // gained a digit.
    for (int i = 0; i < o_.freq_width - 1; ++i) limit *= 10;  // the digits the field holds
    each_record("FR.dat", kFrNeeded, [&](const Fields& f, uint64_t usi, uint64_t) {
      uint64_t number = 0;
      int64_t freq = 0;
      Freq parsed = parse_frequency(f[kFrFrequency], o_.freq_decimals, freq);
      if (parsed == Freq::Bad || !parse_id(f[kFrLocation], number, kMaxLocation)) return false;
      uint32_t loc = loc_map_.find(((usi + 1) << 20) | number);
      // A location outside the state or unknown to LO is a normal case, so the answer is true and
      // the line is not counted as unreadable. The same holds for the tests that follow.
      if (loc == FlatMap::kNone) return true;
      const Location& l = locations_[loc];
      if (l.place == kNoPlace) return true;
      const Licence& lic = licences_[l.licence];
      if (lic.status == 0 || o_.status.find(lic.status) == std::string::npos) return true;
      if (freq >= limit) {
        ++too_large_;
        return true;
      }
      assignments_.push_back(
          {places_[l.place].rank, loc | (parsed == Freq::Rounded ? kRounded : 0), freq});
      return true;
    });
    std::sort(assignments_.begin(), assignments_.end(),
              [](const Assignment& a, const Assignment& b) {
                if (a.rank != b.rank) return a.rank < b.rank;
                if (a.frequency != b.frequency) return a.frequency < b.frequency;
                // The location comes last so that repeats of a frequency at one location end up
                // side by side, which std::unique needs. The rounding bit is masked off, or an
                // exact and a rounded value that came out equal could be parted.
                return (a.location & ~kRounded) < (b.location & ~kRounded);
              });
    // One record per location and frequency, whatever the antennas.
    auto same = [](const Assignment& a, const Assignment& b) {
      return a.frequency == b.frequency && (a.location & ~kRounded) == (b.location & ~kRounded);
    };
    assignments_.erase(std::unique(assignments_.begin(), assignments_.end(), same),
                       assignments_.end());
  }

  std::vector<FieldDesc> fields() const {
    // Must follow the order of the fields in freq_layout(), since they are matched by position
    // alone. write uses the same order, with FREQUENCY at 0 and COUNTY at 5.
    const int widths[] = {o_.freq_width, o_.licensee, o_.service, o_.callsign, o_.city, o_.county};
    std::vector<FieldDesc> out = table::freq_layout();
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].length = widths[i];
      out[i].decimals = out[i].type == 'N' ? o_.freq_decimals : 0;
    }
    return out;
  }

  void write(platform::FileSystem& fs, const std::string& path, PlaceReach& reach) {
    DbfWriter w(fs, path, fields());
    const std::vector<FieldDesc>& laid = w.fields();
    std::string rec = w.blank_record();
    Progress progress("writing", assignments_.size());
    char num[32];
    uint64_t done = 0;
    // Blanks the field before copying, because one record buffer serves all records and a shorter
    // value would leave the end of the previous one behind.
    auto put = [&](int field, const std::string& v) {
      const FieldDesc& d = laid[static_cast<size_t>(field)];
      char* out = rec.data() + d.offset;
      std::memset(out, ' ', static_cast<size_t>(d.length));
      std::memcpy(out, v.data(), std::min(v.size(), static_cast<size_t>(d.length)));
    };
    int64_t scale = 1;
    for (int i = 0; i < o_.freq_decimals; ++i) scale *= 10;
    for (const Assignment& a : assignments_) {
      const Location& l = locations_[a.location & ~kRounded];
      const Place& p = places_[l.place];
      Licence& lic = licences_[l.licence];
      // The fraction is padded with zeros and the whole part with blanks: 1550063 at 11.4 gives "
      // 155", a point and "0063", 11 characters in all. Without the zeros it would read 155.63.
      // read_frequencies has left out values too large for the width.
      int n = std::snprintf(num, sizeof num, "%*lld.%0*lld", o_.freq_width - o_.freq_decimals - 1,
                            static_cast<long long>(a.frequency / scale), o_.freq_decimals,
                            static_cast<long long>(a.frequency % scale));
      std::memcpy(rec.data() + laid[0].offset, num, static_cast<size_t>(n));
      put(1, lic.name);
      put(2, lic.service);
      put(3, lic.callsign);
      put(4, p.city);
      put(5, p.county);
      w.add(rec);
      lic.written = true;
      // These add up per record written, not per licence: a licensee's name that was cut counts
      // ten times if the licence gives ten records.
      cut_[0] += lic.name_cut;
      cut_[1] += lic.service_cut;
      cut_[2] += lic.callsign_cut;
      cut_[3] += p.city_cut;
      cut_[4] += p.county_cut;
      rounded_ += (a.location & kRounded) != 0;
      reach.note(l.line, p.city, p.county);
      ++done;
      progress.update(done, done);
    }
    progress.draw(assignments_.size(), done);
    w.finish();
  }

  // The summary on standard output.
  void report(const std::string& out, const std::vector<FieldDesc>& laid) const {
    std::string layout;
    for (const FieldDesc& d : laid)
      layout += (layout.empty() ? "" : ", ") + d.name + " " + d.type + " " +
                std::to_string(d.length) + (d.type == 'N' ? "." + std::to_string(d.decimals) : "");
    std::printf("%s: %s (%s)\n", out.c_str(), counted(assignments_.size(), "record").c_str(),
                layout.c_str());
    // Relies on the flag set by write, so a licence whose locations gave no record is not counted
    // as kept.
    uint64_t kept = static_cast<uint64_t>(std::count_if(
        licences_.begin(), licences_.end(), [](const Licence& l) { return l.written; }));
    std::string where = o_.state.empty() ? "" : " in " + o_.state;
    std::printf("licences: %s read, %s kept (status %s, with a location%s)\n",
                grouped(licences_read_).c_str(), grouped(kept).c_str(), o_.status.c_str(),
                where.c_str());
    auto of_kind = [&](Location::Kind k) {
      return static_cast<uint64_t>(std::count_if(locations_.begin(), locations_.end(),
                                                 [&](const Location& l) { return l.kind == k; }));
    };
    // Locations whose last record lies outside the state are taken off the total, those without a
    // city are not: 10 entries with 2 elsewhere and 3 without a city print as 8 and 3.
    std::printf("locations: %s%s, %s without a city (left out)\n",
                grouped(locations_.size() - of_kind(Location::kElsewhere)).c_str(), where.c_str(),
                grouped(of_kind(Location::kNoCity)).c_str());
    std::string cuts;
    for (size_t i = 0; i < 5; ++i)
      if (cut_[i])
        cuts += (cuts.empty() ? "" : ", ") + std::string(table::kFreqFields[i + 1].name) + " " +
                grouped(cut_[i]) + " (to " + std::to_string(laid[i + 1].length) + ")";
    std::printf("values cut to fit: %s\n", cuts.empty() ? "none" : cuts.c_str());
    std::printf("frequencies rounded to %d decimals: %s\n", o_.freq_decimals,
                grouped(rounded_).c_str());
    if (too_large_)
      std::printf("frequencies too large for FREQUENCY N %d.%d (left out): %s\n", o_.freq_width,
                  o_.freq_decimals, grouped(too_large_).c_str());
    if (replaced_)
      std::printf("characters code page 437 lacks (made plain letters or \"?\"): %s\n",
                  grouped(replaced_).c_str());
    if (unreadable_.count)
      std::printf("lines that could not be read: %s (%s)\n", grouped(unreadable_.count).c_str(),
                  unreadable_.shown().c_str());
    else
      std::printf("lines that could not be read: none\n");
  }

 private:
  using Fields = std::vector<std::string_view>;

  // Streams one file: fn(fields, usi, line) for each record whose USI reads;
  // a record fn answers false for (another key that does not read) is
  // counted as unreadable.
  template <class Fn>
  void each_record(const std::string& file, size_t needed, Fn fn) {
    // Each call opens its file anew and reads it to the end, with the first two letters of the
    // file's name handed on as the record type. Rejected lines from all four files gather in the
    // same unreadable_.
    auto in = src_.open(file);
    RecordReader r(*in, file, file.substr(0, 2), needed, unreadable_);
    Progress progress("reading " + file, in->size());
    Fields f;
    uint64_t line = 0;
    while (r.next(f, line)) {
      progress.update(r.bytes_read(), line);
      uint64_t usi = 0;
      // fn is called only once the USI has been read, so the callbacks can rely on it being in
      // range. They answer true for records they merely pass over, and false only for lines that
      // are at fault.
      if (!parse_id(f[kUsi], usi, kMaxUsi) || !fn(f, usi, line)) r.reject(line);
    }
    progress.draw(in->size(), line);
  }

  // A CITY or COUNTY from LO: CP437 capitals, accents folded with --ascii.
  std::string place_text(std::string_view raw) {
    std::string s;
    source_to_cp437(trim(raw), s, &replaced_);
    cp437_upper(s);
    if (o_.ascii) cp437_fold(s);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  const Options& o_;
  LicenceSource& src_;
  Unreadable unreadable_;
  FlatMap loc_map_, licence_map_;
  std::vector<Location> locations_;
  std::vector<Licence> licences_;
  std::vector<Place> places_;
  std::vector<Assignment> assignments_;
  uint64_t licences_read_ = 0, rounded_ = 0, too_large_ = 0, replaced_ = 0;
  // In field order from LICENSEE to COUNTY, so entry i belongs to field i + 1 of the table;
  // FREQUENCY has its own count in rounded_.
  uint64_t cut_[5] = {};
};

}  // namespace

int run_licences(const std::vector<std::string>& args) {
  return licences_table(platform::posix_file_system(), args);
}

// Does the whole import on the file system given. Usage errors leave by exception before any
// source is read, and 0 is returned only once the table is in place and the reports are out.
int licences_table(platform::FileSystem& fs, const std::vector<std::string>& args) {
  Options o = parse_options(args);
  NewTable target(fs, o.out, o.force, o.index);
  LicenceSource src(o.source);
  Join join(o, src);
  join.read_locations();
  join.read_headers();
  join.read_entities();
  join.read_frequencies();
  PlaceReach reach("LO.dat line");
  // Settled before anything is written, since report needs the final widths and decimals after
  // write has finished.
  std::vector<FieldDesc> laid = table::layout_fields(o.out, join.fields());
  target.write([&](const std::string& temp) { join.write(fs, temp, reach); });
  target.commit();
  join.report(o.out, laid);
  reach.report("licences");
  target.report("licences");
  return 0;
}

// Matches without regard to case and answers null for a code that has no word, which callers must
// test for. The text returned is a constant that is not to be freed.
const char* service_word(std::string_view code) {
  for (const ServiceWord& s : kServices)
    if (table::iequal(code, s.code)) return s.word;
  return nullptr;
}

}  // namespace kv::tools
