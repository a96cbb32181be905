// The join: the licence files read, side by side, into assignments (see licence_join.h).
#include "licences/licence_join.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "shared/cp437_text.h"
#include "table/field_text.h"

namespace kv::tools::licences {

// Reads the LO, CP, HD, EN, EM and FR files of the licence sources and joins them by licence and
// location number into sorted assignments. LO comes first, as its pass fills the maps through
// which the others find their licences and locations; the others run beside each other on threads,
// each gathering into its own pass object. Once they are joined, read_files settles places and
// names, then filters and merges emissions and frequencies on one thread. The kept test needs HD's
// statuses and the ranked places, so it is left to that last stage.
std::string text_field(std::string_view raw, size_t width, bool* cut, uint64_t& replaced) {
  std::string s;
  source_to_cp437(trim(raw), s, &replaced);
  *cut = s.size() > width;
  // The cut can leave a space at the end, which the loop below drops: "AB CD" at width 3 becomes
  // "AB " and then "AB", still told as cut.
  if (*cut) s.resize(width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Packs the class into an integer with its first character in the lowest byte, so the loop runs
// from the last character back: "FB2" gives 0x324246, and a blank field gives 0. Short printable
// ASCII skips the conversion; anything else goes through text_field, whose result must outlive the
// view taken of it.
ClassCode class_field(std::string_view raw, bool* cut, uint64_t& replaced) {
  raw = trim(raw);
  bool plain = raw.size() <= kClassWidth &&
               std::all_of(raw.begin(), raw.end(), [](char c) { return c > ' ' && c < 0x7F; });
  std::string text;
  if (!plain) {
    text = text_field(raw, kClassWidth, cut, replaced);
    raw = text;
  } else {
    *cut = false;
  }
  ClassCode code = 0;
  for (size_t i = raw.size(); i-- > 0;) {
    char c = raw[i];
    code = code << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  }
  return code;
}

// Clearing bit 0x20 turns a small letter into its capital, so 'x' and 'X' are one status. A blank
// gives a space, which the callers take as neither terminated nor pending.
char own_status(std::string_view s) {
  s = trim(s);
  return s.empty() ? ' ' : static_cast<char>(s[0] & ~0x20);
}

Join::Join(const Options& o, std::vector<LicenceSource*> sources)
    : o_(o), sources_(std::move(sources)) {
  for (const std::string& st : o_.states) where_ += (where_.empty() ? " in " : ", ") + st;
}

// Of several lines for one location the last stands, so each line sets the fields anew. A callback
// that returns false has its line rejected; true means the line was understood, even where nothing
// is kept of it.
void Join::read_locations(Pass& pass) {
  std::string city, county;
  each_record("LO.dat", kLoNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t line) {
    uint64_t number = 0;
    if (!parse_id(f[kLoNumber], number, kMaxLocation)) return false;
    uint64_t loc_key = location_key(usi, number);
    std::string_view state = trim(f[kLoState]);
    char st[2] = {0, 0};
    if (state.size() == 2) {
      st[0] = static_cast<char>(state[0] & ~0x20), st[1] = static_cast<char>(state[1] & ~0x20);
      // Counted for each line with a two-letter state, before the states asked for are looked at.
      // NY, for instance, is slot 13 * 26 + 24 = 362.
      if (st[0] >= 'A' && st[0] <= 'Z' && st[1] >= 'A' && st[1] <= 'Z')
        ++state_locations_[static_cast<size_t>((st[0] - 'A') * 26 + (st[1] - 'A'))];
    }
    if (located_ && state_code(st) != kNoState) {
      auto at = located_->find(loc_key);
      // The code is stored plus one, so that AA, whose code is 0, still leaves a value other than
      // 0.
      if (at != located_->end()) at->second = static_cast<uint16_t>(state_code(st) + 1);
    }
    if (!in_states(st)) {
      // An earlier line may have put this location in a state asked for. Its entry stays in the
      // map but loses its place, and a later line back in such a state fills it again.
      uint32_t was = loc_map_.find(loc_key);
      if (was != FlatMap::kNone) {  // the last one stands
        locations_[was].place = kNoPlace;
        locations_[was].kind = Location::kElsewhere;
      }
      return true;
    }
    uint32_t loc = loc_map_.find_or_add(loc_key, [&] {
      // A licence is entered with its first location in the states asked for, so licence_map_ is
      // also the filter for the other files. It is keyed by usi + 1, and each lookup must add the
      // same 1.
      uint32_t lic = licence_map_.find_or_add(usi + 1, [&] {
        Licence fresh;
        fresh.usi = usi;
        licences_.push_back(fresh);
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
    // A latitude without its longitude is of no use, so one that does not read or is missing drops
    // both, counted once for the location. This comes before the test for termination, so
    // terminated locations are counted too.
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
  // This needs the complete list, as a later line can change a location's kind. One location with
  // a city is enough to drop the pair: a licence with two NY locations without a city and one in
  // Albany takes no control point for the two.
  for (const Location& l : locations_)
    if (l.kind == Location::kKept) bases_.erase(base_key(l.licence, l.state));
}

void Join::read_files(Console& console, platform::Clock& clock) {
  Pass lo;
  HeaderPass hd;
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
  // LO must be the first task added: side_by_side takes task 0 as the one that the after_locations
  // tasks wait for.
  add("LO.dat", lo, false, [&] { read_locations(lo); });
  // Of all states, LO's pass takes longer over each record than splitting
  // it: pieces would cost their copy and gain nothing.
  lo.in_pieces = !o_.states.empty();
  if (o_.control_points) add("CP.dat", cp, true, [&] { read_control_points(cp); });
  add("HD.dat", hd, true, [&] { read_headers(hd); });
  // EN names every licence.  With states asked for, most of them are of
  // licences LO does not keep: EN then waits for LO and keeps only the
  // licences located.  From a folder that costs no time, as EM and FR after
  // LO take as long to read; from an archive EN is the slowest entry to
  // inflate, and is read beside LO from the start.
  bool narrowed = !o_.states.empty();
  bool inflated = std::any_of(sources_.begin(), sources_.end(),
                              [](const LicenceSource* s) { return s->archive(); });
  add("EN.dat", en, narrowed && !inflated, [&] { read_entities(en); });
  if (!o_.six) add("EM.dat", em, true, [&] { read_emissions(em); });
  add("FR.dat", fr, true, [&] { read_frequencies(fr); });
  side_by_side(tasks, console, clock);
  for (Pass* p : {&lo, static_cast<Pass*>(&cp), static_cast<Pass*>(&hd), static_cast<Pass*>(&en),
                  static_cast<Pass*>(&em), static_cast<Pass*>(&fr)})
    merge(*p);
  // From here on one thread is left, and the order matters. Names need licence_map_ before it is
  // emptied; control points add places before these are ranked; ranking also marks the wanted
  // counties that kept asks for; and emissions must be sorted before keep_frequencies searches
  // them.
  texts_ = std::move(hd.texts);
  name_licensees(en);
  // What the passes looked up by key is not needed again.
  loc_map_ = FlatMap();
  licence_map_ = FlatMap();
  place_at_control_points(cp);
  rank_places();
  keep_emissions(em);
  keep_frequencies(fr);
}

// Takes the first control point with a city that is not terminated, for each licence and state in
// bases_. Just the texts are gathered here; place_at_control_points turns them into places when
// the threads are done. Terminated points are counted until a choice is made for their licence and
// state.
void Join::read_control_points(ControlPointPass& pass) {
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

// The choices fill bases_ first, then each location without a city looks up its licence and state.
// Where no control point was chosen the entry is still kNoPlace and the location stays without a
// place, which kept refuses.
void Join::place_at_control_points(const ControlPointPass& pass) {
  cp_terminated_ += pass.terminated;
  for (const ControlPointPass::Choice& c : pass.chosen) bases_[c.base] = place_of(c.city, c.county);
  for (Location& l : locations_) {
    if (l.kind != Location::kNoCity) continue;
    auto base = bases_.find(base_key(l.licence, l.state));
    if (base == bases_.end() || base->second == kNoPlace) continue;
    uint32_t cp = base->second;
    l.place = cp;
    l.kind = Location::kControlPoint;
  }
}

void Join::rank_places() {
  std::vector<uint32_t> order(places_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto less = [&](uint32_t a, uint32_t b) {
    int c = places_[a].county.compare(places_[b].county);
    return c != 0 ? c < 0 : places_[a].city.compare(places_[b].city) < 0;
  };
  std::sort(order.begin(), order.end(), less);
  // Places whose stored names are equal share the rank of the first of them, so four places A, B,
  // B, C get 0, 1, 1, 3. Such twins arise when longer names are cut to the same text, and
  // keep_frequencies relies on the shared rank to merge their records.
  for (uint32_t r = 0; r < order.size(); ++r)
    places_[order[r]].rank =
        r > 0 && !less(order[r - 1], order[r]) ? places_[order[r - 1]].rank : r;
  if (o_.counties.empty()) return;
  std::vector<bool> found(o_.counties.size(), false);
  std::vector<std::string> asked = o_.counties;
  // Stored counties were folded by place_text, so the names asked for must be folded the same way
  // to match. Those not found are listed from o_.counties, as the user spelled them.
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

void Join::read_headers(HeaderPass& pass) {
  each_record("HD.dat", kHdNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
    licences_read_.add(usi);
    uint32_t i = licence_map_.find(usi + 1);
    if (i == FlatMap::kNone) return true;
    Licence& l = licences_[i];
    std::string_view status = trim(f[kHdStatus]);
    // A blank status becomes '?', which the statuses asked for can name; 0 is what kept refuses
    // outright.
    l.status = status.empty() ? '?' : static_cast<char>(status[0] & ~0x20);
    std::string callsign = text_field(f[kHdCallsign], static_cast<size_t>(o_.callsign),
                                      &l.callsign_cut, pass.replaced);
    std::string_view code = trim(f[kHdService]);
    std::string_view word = code;
    for (const ServiceWord& s : kServices)
      if (table::iequal(code, s.code)) word = s.word;
    std::string service =
        text_field(word, static_cast<size_t>(o_.service), &l.service_cut, pass.replaced);
    // The callsign and the service word lie one after the other in pass.texts, the service
    // starting at texts_at + callsign_size. A second HD line for the licence moves the offset to
    // its own texts. The sizes are bytes, so neither width may exceed 255.
    l.texts_at = static_cast<uint32_t>(pass.texts.size());
    l.callsign_size = static_cast<uint8_t>(callsign.size());
    l.service_size = static_cast<uint8_t>(service.size());
    pass.texts += callsign;
    pass.texts += service;
    return true;
  });
}

void Join::read_entities(EntityPass& pass) {
  std::string name;
  bool pruned = false;
  each_record("EN.dat", kEnNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
    std::string_view type = trim(f[kEnType]);
    if (type.size() != 1 || (type[0] & ~0x20) != 'L') return true;  // a contact
    // This pass can run while LO still writes licence_map_, so the map may not be touched before
    // the flag is seen. Until then each licensee is kept; at the first licensee line after it the
    // list is pruned once, and later lines are filtered as they come.
    if (!pruned && locations_read_.load(std::memory_order_acquire)) {
      keep_licensees_located(pass);
      pruned = true;
    }
    if (pruned && licence_map_.find(usi + 1) == FlatMap::kNone) return true;
    std::string_view entity = trim(f[kEnName]);
    if (entity.empty()) {
      std::string_view first = trim(f[kEnFirst]), last = trim(f[kEnLast]);
      name.assign(first);
      if (!first.empty() && !last.empty()) name += ' ';
      name.append(last);
      entity = name;
    }
    // Replaced characters are counted with the licensee and not in the pass, so that
    // name_licensees adds those of located licences alone.
    uint64_t replaced = 0;
    bool cut = false;
    std::string text = text_field(entity, static_cast<size_t>(o_.licensee), &cut, replaced);
    pass.licensees.push_back({usi, static_cast<uint32_t>(pass.names.size()),
                              static_cast<uint16_t>(replaced), static_cast<uint8_t>(text.size()),
                              cut});
    pass.names += text;
    return true;
  });
}

void Join::keep_licensees_located(EntityPass& pass) {
  std::string names;
  size_t out = 0;
  for (const EntityPass::Licensee& n : pass.licensees) {
    if (licence_map_.find(n.usi + 1) == FlatMap::kNone) continue;
    EntityPass::Licensee& kept = pass.licensees[out++];
    kept = n;
    // Until an entry is dropped, kept and n are the same element, and setting at first does no
    // harm: the names were appended in order, so names.size() equals the old n.at. After a drop
    // they differ: with names of 5, 7 and 4 bytes and the second dropped, the third moves from 12
    // to 5.
    kept.at = static_cast<uint32_t>(names.size());
    names.append(pass.names, n.at, n.size);
  }
  pass.licensees.truncate(out);
  pass.licensees.shrink();
  pass.names = std::move(names);
}

// Of several licensee lines for one licence the last gives the name. Licensees without a located
// licence are passed over here, which also covers an EN pass that ended before it could prune. The
// offsets stay good because pass.names is moved whole into names_.
void Join::name_licensees(EntityPass& pass) {
  for (const EntityPass::Licensee& n : pass.licensees) {
    uint32_t i = licence_map_.find(n.usi + 1);
    if (i == FlatMap::kNone) continue;
    Licence& l = licences_[i];
    l.name_at = n.at;
    l.name_size = n.size;
    l.name_cut = n.cut;
    replaced_ += n.replaced;
  }
  pass.licensees.release();
  names_ = std::move(pass.names);
}

// A first sieve for EM and FR, which run beside HD and CP and so cannot know the status or the
// control point's place yet. A location without a city passes if it may still get one; kept
// decides afterwards.
bool Join::may_keep(uint32_t loc) const {
  Location::Kind k = locations_[loc].kind;
  return k == Location::kKept || (k == Location::kNoCity && o_.control_points);
}

void Join::read_emissions(EmissionPass& pass) {
  each_record("EM.dat", kEmNeeded, pass, [&](const Fields& f, uint64_t usi, uint64_t) {
    uint64_t number = 0, antenna = 0;
    int64_t freq = 0;
    if (!parse_id(f[kEmLocation], number, kMaxLocation) ||
        !parse_id(f[kEmAntenna], antenna, UINT32_MAX) ||
        parse_frequency(f[kEmFrequency], freq) >= Freq::TooLarge)
      return false;
    // The location number takes the low 20 bits and usi + 1 the bits above. The key must come out
    // as location_key made it in read_locations, or nothing is found.
    uint32_t loc = loc_map_.find(((usi + 1) << 20) | number);
    if (loc == FlatMap::kNone || !may_keep(loc)) return true;
    char status = own_status(f[kEmStatus]);
    if (status == 'T') {
      pass.terminated.push_back(loc);
      return true;
    }
    if (status == 'X') pass.pending.push_back(loc);
    std::string_view designator = trim(f[kEmDesignator]);
    uint8_t mode = mode_of(designator);
    if (!mode && !designator.empty()) pass.unnamed.emplace_back(loc, designator);
    if (!mode) return true;
    Emission e{loc, static_cast<uint32_t>(antenna), freq, mode};
    // Rows of one frequency come together: one entry for them.
    FlatArray<Emission>& v = pass.emissions;
    // Emission's order must leave the modes out, so that neither being less means the same
    // location, antenna and frequency. Modes 1 and 4 then give one entry with 5.
    if (!v.empty() && !(v.back() < e) && !(e < v.back()))
      v.back().modes |= mode;
    else
      v.push_back(e);
    return true;
  });
}

void Join::keep_emissions(EmissionPass& pass) {
  for (uint32_t loc : pass.terminated) em_terminated_ += kept(loc);
  for (uint32_t loc : pass.pending) em_pending_ += kept(loc);
  for (const auto& [loc, designator] : pass.unnamed)
    if (kept(loc)) unnamed_.add(designator);
  FlatArray<Emission>& v = pass.emissions;
  v.truncate(static_cast<size_t>(
      std::remove_if(v.begin(), v.end(), [&](const Emission& e) { return !kept(e.location); }) -
      v.begin()));
  // Equal entries can still lie apart in the file or come from several sources. Sorting brings
  // them together, and the loop leaves one of each with the modes of all, which the binary search
  // in look_up_modes relies on.
  std::sort(v.begin(), v.end());
  size_t out = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (out > 0 && !(v[out - 1] < v[i]))
      v[out - 1].modes |= v[i].modes;
    else
      v[out++] = v[i];
  }
  v.truncate(out);
  v.shrink();
  emissions_ = std::move(v);
}

void Join::read_frequencies(FrequencyPass& pass) {
  // One character of the width goes to the decimal point. With 8 exact decimals and a field of 10
  // characters and 5 decimals, unit is 1000 and limit 10^9: 9999.99999 fits, while 10000 gives
  // 10^9 and is too large.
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
    bool antenna_ok = parse_id(f[kFrAntenna], antenna, UINT32_MAX), class_cut = false;
    ClassCode station_class = class_field(f[kFrClass], &class_cut, pass.replaced);
    // An upper frequency that is neither zero nor equal to the lower makes the line a band. An
    // antenna that does not read does not reject the line: it is stored as 0 with antenna_ok
    // false, so no modes are looked up for it.
    pass.read.push_back(
        {loc, static_cast<uint32_t>(antenna_ok ? antenna : 0), exact, station_class,
         own_status(f[kFrStatus]), 0,
         parse_frequency(f[kFrUpper], upper) != Freq::Bad && upper != 0 && upper != exact,
         parsed == Freq::TooLarge || exact / unit >= limit,
         parsed == Freq::Cut || exact % unit != 0, antenna_ok, class_cut, false});
    return true;
  });
}

// Decides which of the read lines become assignments and returns their number for the reserve.
// Each line left out is tallied under the first reason that applies, so a terminated band counts
// as terminated; a pending one is counted and still assigned. Lines without a matching emission
// keep modes 0.
size_t Join::look_up_modes(FrequencyPass& pass) {
  size_t kept_reads = 0;
  for (ReadFrequency& r : pass.read) {
    r.assigned = false;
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
    r.assigned = true;
    ++kept_reads;
    if (!emissions_.empty() && r.antenna_ok) {
      Emission key{r.location, r.antenna, r.exact, 0};
      auto it = std::lower_bound(emissions_.begin(), emissions_.end(), key);
      if (it != emissions_.end() && !(key < *it)) r.modes = it->modes;
    }
  }
  emissions_.release();
  return kept_reads;
}

void Join::keep_frequencies(FrequencyPass& pass) {
  const int64_t unit = power_of_ten(kExactDecimals - o_.freq_decimals);
  assignments_.reserve(look_up_modes(pass));
  for (size_t i = 0; i < pass.read.size(); ++i) {
    const ReadFrequency& r = pass.read[i];
    if (!r.assigned) continue;
    const Location& l = locations_[r.location];
    // The frequency is cut to the field's decimals while exact keeps the whole value. With 5
    // decimals, 155.123451 and 155.123459 both become 15512345 and are merged below if place and
    // licence agree. The index i records the filing order.
    assignments_.push_back({places_[l.place].rank, r.location, l.licence, static_cast<uint32_t>(i),
                            r.exact / unit, r.exact, r.station_class, r.modes, r.cut, r.class_cut});
  }
  pass.read.release();
  std::sort(assignments_.begin(), assignments_.end(), [](const Assignment& a, const Assignment& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.frequency != b.frequency) return a.frequency < b.frequency;
    if (a.licence != b.licence) return a.licence < b.licence;
    return a.location < b.location;
  });
  // One record per licence, place and frequency, whatever the locations
  // and antennas: the first location's, with the modes of all and the
  // class heard first (of equal ones, the first filed).
  size_t out = 0;
  for (size_t i = 0; i < assignments_.size(); ++i) {
    Assignment& a = assignments_[i];
    if (out > 0) {
      Assignment& kept = assignments_[out - 1];
      if (kept.rank == a.rank && kept.frequency == a.frequency && kept.licence == a.licence) {
        kept.modes |= a.modes;
        kept.cut = kept.cut || a.cut;
        // The lower pair wins: rank 1 filed ninth beats rank 2 filed seventh, and of two with rank
        // 2 the one filed earlier stands. class_cut goes along with the class it describes, while
        // the modes and cut gather from all.
        if (std::pair(class_rank(a.station_class), a.filed_at) <
            std::pair(class_rank(kept.station_class), kept.filed_at)) {
          kept.station_class = a.station_class;
          kept.filed_at = a.filed_at;
          kept.class_cut = a.class_cut;
        }
        continue;
      }
    }
    assignments_[out++] = a;
  }
  assignments_.truncate(out);
  assignments_.shrink();
}

void Join::read_dates() {
  for (LicenceSource* s : sources_) dates_.push_back(s->data_date());
}

// Codes run from 0 for AA to 675 for ZZ. Small letters give kNoState, so callers raise them first.
uint16_t Join::state_code(const char st[2]) {
  if (st[0] < 'A' || st[0] > 'Z' || st[1] < 'A' || st[1] > 'Z') return kNoState;
  return static_cast<uint16_t>((st[0] - 'A') * 26 + (st[1] - 'A'));
}

// The state fills the low 16 bits, so licence and state cannot run into each other: licence 3 in
// NY (362) is 196970.
uint64_t Join::base_key(uint32_t licence, uint16_t state) {
  return static_cast<uint64_t>(licence) << 16 | state;
}

bool Join::in_states(const char st[2]) const {
  if (o_.states.empty()) return true;
  for (const std::string& s : o_.states)
    if (s[0] == st[0] && s[1] == st[1]) return true;
  return false;
}

// Cuts the name to the county field's width, so that a longer name asked for still matches its cut
// form in the table. The result is a view into name, which must outlive it.
std::string_view Join::county_as_stored(const std::string& name) const {
  return trim(std::string_view(name).substr(0, static_cast<size_t>(o_.county)));
}

// The final test, meaningful once HD is read and rank_places has marked the places. The place is
// checked first because kNoPlace is no index into places_.
bool Join::kept(uint32_t loc) const {
  const Location& l = locations_[loc];
  if (l.place == kNoPlace || !places_[l.place].wanted) return false;
  const Licence& lic = licences_[l.licence];
  return lic.status != 0 && o_.status.find(lic.status) != std::string::npos;
}

uint32_t Join::place_of(const std::string& city, const std::string& county) {
  // The key holds the full names, with a zero byte between them so that "AB" + "C" and "A" + "BC"
  // stay apart. Names that differ beyond the field width therefore get places of their own, each
  // with its right cut flags.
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

template <class Fn>
void Join::each_record(const std::string& file, size_t needed, Pass& pass, Fn fn) {
  for (LicenceSource* src : sources_) {
    if (!src->has(file)) continue;
    auto in = src->open(file);
    std::string name = sources_.size() > 1 ? src->path() + ":" + file : file;
    std::unique_ptr<Records> records;
    // With two processors or fewer, splitting beside the pass saves less
    // time than copying the fields of each piece for it costs.
    if (pass.in_pieces && in->random_access() && in->size() >= 2 * PieceRecords::kPiece &&
        split_threads_ > 2)
      records =
          std::make_unique<PieceRecords>(*in, name, file.substr(0, 2), needed, pass.unreadable,
                                         pass.shifted, pieces_, split_threads_);
    else
      records = std::make_unique<WholeRecords>(*in, name, file.substr(0, 2), needed,
                                               pass.unreadable, pass.shifted);
    Records& r = *records;
    Fields f;
    uint64_t line = 0, told_bytes = 0, told_lines = 0;
    auto tell = [&] {
      read_bytes_.fetch_add(r.bytes_read() - told_bytes, std::memory_order_relaxed);
      read_lines_.fetch_add(line - told_lines, std::memory_order_relaxed);
      told_bytes = r.bytes_read(), told_lines = line;
    };
    while (r.next(f, line)) {
      if (r.bytes_read() - told_bytes >= kToldBytes) {
        // A pass gives up when a task before it in the list has failed, as that error is the one
        // to be thrown. A failure in a later task does not stop it, since its own error would
        // still take precedence.
        if (failed_.load(std::memory_order_relaxed) < pass.order) return;
        tell();
      }
      uint64_t usi = 0;
      if (!parse_id(f[kUsi], usi, kMaxUsi) || !fn(f, usi, line)) r.reject(line);
    }
    tell();
  }
}

// Runs the tasks on a thread each, draws the progress meanwhile, and throws the error of the
// earliest failed task in the list, whichever failed first in time. The throw waits for the joins
// because the tasks work on locals of the callers.
void Join::side_by_side(std::vector<Task>& tasks, Console& console, platform::Clock& clock) {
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
      // Keeps the lowest failed index: with 5 stored, task 2 replaces it and task 7 leaves it. A
      // failed exchange reloads was, so the loop tests again against the newer value.
      while (i < was && !failed_.compare_exchange_weak(was, i)) {
      }
    }
    std::lock_guard<std::mutex> hold(m);
    ++done;
    if (i == 0) locations_read_.store(true, std::memory_order_release);
    // Set even when LO failed, or the waiting tasks would never wake. They then find failed_ at 0
    // and skip their work.
    located = located || i == 0;
    changed.notify_all();
  };
  uint64_t total = 0;
  std::string names;
  for (const Task& t : tasks)
    for (LicenceSource* src : sources_)
      if (src->has(t.file)) {
        total += src->size(t.file);
        if (names.find(t.file) == std::string::npos) names += (names.empty() ? "" : ", ") + t.file;
      }
  Progress progress(console, clock, "reading " + names, total);
  std::vector<std::thread> threads;
  // Growing the vector could throw while threads run, and destroying a std::thread that is not
  // joined ends the program.
  threads.reserve(tasks.size());
  size_t started = 0;
  try {
    for (; started < tasks.size(); ++started) threads.emplace_back(run, started);
  } catch (const std::system_error&) {
    // No thread to be had: the rest run here, one after another.
  }
  // Going in list order keeps this from blocking for good: LO either has a thread already or is
  // the first to run here.
  for (size_t i = started; i < tasks.size(); ++i) run(i);
  {
    std::unique_lock<std::mutex> hold(m);
    while (!changed.wait_for(hold, std::chrono::milliseconds(100),
                             [&] { return done == tasks.size(); })) {
      // The lock is let go while drawing, so a finishing task need not wait for the console to
      // report itself done.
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

void Join::merge(const Pass& pass) {
  for (auto [from, to] : {std::pair{&pass.unreadable, &unreadable_}, {&pass.shifted, &shifted_}}) {
    for (const auto& [file, line] : from->first) to->add(file, line);
    // The listed lines go through add, and the rest are added as a bare number: 12 counted with 5
    // listed makes 5 calls and 7 more.
    to->count += from->count - from->first.size();
  }
  replaced_ += pass.replaced;
}

// Returns the name uncut, as place_of needs the full length to tell whether it is cut. Trailing
// spaces are dropped after the conversion, so a name that comes out blank is empty, which callers
// take as no city.
std::string Join::place_text(std::string_view raw, uint64_t& replaced) const {
  std::string s;
  source_to_cp437(trim(raw), s, &replaced);
  cp437_upper(s);
  if (o_.ascii) cp437_fold(s);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace kv::tools::licences
