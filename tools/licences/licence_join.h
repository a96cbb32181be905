// The join of the licence files into the records of frequenc.dbf.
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
// locations or antennas of one place is made one record (its station class
// the one a listener hears first, see class_rank), and the table is
// written beside its target and put in place whole (new_file.h), after the
// report has reached standard output.  Each record carries its source
// fields; with --update the join's records are merged with those of the
// table they bring up to date (licence_update.h), dailies each joined alone
// and merged in date order.
//
// What is kept per item is small and flat: a location is 28 bytes (its
// place, its licence, its number, its line, its coordinates), a place its
// two names once, a licence 24 (its identifier and statuses; its call sign,
// service and licensee cut to their fields lie in two blocks of text), a
// frequency read 24, an emission 24, an assignment 40; the keys live in
// open-addressing tables, the records in arrays grown in place (FlatArray).  Where a file repeats a
// record for the same key the last one read stands.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "licences/licence_options.h"
#include "licences/licence_pieces.h"
#include "licences/licence_source.h"
#include "licences/licence_update.h"
#include "licences/licence_values.h"
#include "shared/place_reach.h"
#include "shared/progress.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::licences {

using table::FieldDesc;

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

// The call sign, service and licensee (CP437, cut to their fields) live in
// the join's texts: the call sign and service one after the other from
// texts_at, the licensee's name in the names from name_at.
struct Licence {
  uint64_t usi = 0;
  uint32_t texts_at = 0, name_at = 0;
  uint8_t callsign_size = 0, service_size = 0, name_size = 0;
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
  uint32_t filed_at;  // its FR record's place among those read: of equal classes, the first stands
  int64_t frequency;  // in units of FREQUENCY's last decimal
  int64_t filed;      // as the file writes it, in 10^-8 MHz
  ClassCode station_class;
  uint8_t modes;
  bool cut;  // the frequency had more decimals than FREQUENCY keeps
  bool class_cut;
};

// Text of a licence file as CP437, cut to width; *cut tells whether it was.
std::string text_field(std::string_view raw, size_t width, bool* cut, uint64_t& replaced);

// A station class as CP437 capitals, cut to CLASS; *cut tells whether it was.
ClassCode class_field(std::string_view raw, bool* cut, uint64_t& replaced);

// A status letter of a record's own status field: ' ' active, 'X', 'T' ...
char own_status(std::string_view s);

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
  // Whether its file is split in pieces on several threads: LO of the
  // states asked for, which the passes after it wait for while it runs
  // alone (those passes keep the processors busy side by side already).
  bool in_pieces = false;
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
  FlatArray<Emission> emissions;
  FlatArray<uint32_t> terminated, pending;                // the location of each
  std::vector<std::pair<uint32_t, std::string>> unnamed;  // location, designator, in order
};

// A frequency record at a location that may be kept, with what decides
// whether it becomes an assignment.
struct ReadFrequency {
  uint32_t location, antenna;
  int64_t exact;  // 10^-8 MHz
  ClassCode station_class;
  char status;
  uint8_t modes;  // of its emissions, once they are looked up
  bool band : 1, too_large : 1, cut : 1, antenna_ok : 1, class_cut : 1;
  bool assigned : 1;  // made an assignment, once the files are all read
};

struct FrequencyPass : Pass {
  FlatArray<ReadFrequency> read;
};

// The licensee records EN gives, in the order read (of one licence's, the
// last stands).
struct EntityPass : Pass {
  struct Licensee {
    uint64_t usi;
    uint32_t at;        // in names
    uint16_t replaced;  // characters code page 437 lacks
    uint8_t size;
    bool cut;
  };
  FlatArray<Licensee> licensees;
  std::string names;  // CP437, cut to LICENSEE, one after another
};

// The call signs and services HD gives, one after another.
struct HeaderPass : Pass {
  std::string texts;
};

// One file's pass, to run beside the others; after_locations: once LO is read.
struct Task {
  std::string file;
  bool after_locations;
  std::function<void()> run;
};

class Join {
 public:
  Join(const Options& o, std::vector<LicenceSource*> sources);

  void read_locations(Pass& pass);

  // The files on threads of their own, side by side.  EN needs nothing of
  // the others and is read from the start (from a folder with states asked
  // for, once LO is read: see there); CP, HD, EM and FR need what LO gave
  // (read only while they run) and start once it is read.  Each pass
  // keeps what it finds apart (the licensees of every licence, the control
  // points chosen, the emissions and frequencies of every location that may
  // be kept, with their statuses); the decisions that need several files
  // (which locations a control point places, which licences are kept) are
  // made afterwards, here, in the order of the one-thread join (LO, CP, HD,
  // EN, EM, FR), so the table and every tally of the report are the same as
  // reading the files one after another gives.  HD writes fields of the
  // licences that nothing else running touches.
  void read_files(Console& console, platform::Clock& clock);

  // A licence with no city of its own in a state takes, for its locations
  // there, the place of its first active control point in that state.  The
  // rule is per state, so that importing several states (or all) places
  // each location as importing its state alone does.
  void read_control_points(ControlPointPass& pass);

  void place_at_control_points(const ControlPointPass& pass);

  // Ranks in the order of the table: COUNTY, then CITY, as stored; the
  // counties asked for.
  void rank_places();

  void read_headers(HeaderPass& pass);

  // The licensee of every licence while the licences wanted are not known
  // yet (EN is read beside LO); once LO is read, only those of licences
  // located.
  void read_entities(EntityPass& pass);

  // Drops the licensees read so far whose licence LO did not locate.
  void keep_licensees_located(EntityPass& pass);

  // The licensees of the licences kept; the pass's names become the join's,
  // its records are given back.
  void name_licensees(EntityPass& pass);

  // Whether a location can still be kept once the control points are
  // placed: LO alone says so, while the other files are read.
  bool may_keep(uint32_t loc) const;

  // The modes of the emissions at every location that may be kept, one
  // entry per location, antenna and frequency; the statuses and the
  // designators without a mode per location, for the tallies of the kept
  // ones.
  void read_emissions(EmissionPass& pass);

  // The emissions of the locations kept, sorted for the frequencies' look-up.
  void keep_emissions(EmissionPass& pass);

  // The frequencies at every location that may be kept, as read.
  void read_frequencies(FrequencyPass& pass);

  // The frequencies at kept locations of kept licences become the
  // assignments, in the order of the table: the modes of each looked up
  // first and the emissions given back, so that the emissions and the
  // assignments are never held at once.
  void keep_frequencies(FrequencyPass& pass);

  // The tallies of the frequencies read, and the modes of those that
  // become assignments (marked assigned); how many do.  The emissions are
  // given back.
  size_t look_up_modes(FrequencyPass& pass);

  uint64_t records() const { return assignments_.size(); }

  std::vector<FieldDesc> fields() const;

  // What a result of no records says: what was asked, and what the
  // sources hold.
  std::string nothing_found() const;

  // The table's layout and where each value goes in it (a field it lacks
  // gets none); with source fields, each record is stamped with its source
  // and date (YYYYMMDD, "" for none).
  void set_layout(const std::vector<FieldDesc>& laid, const SourceFields* source, std::string date);

  // Writes the table at path, records of laid's layout in order.
  void write(platform::FileSystem& fs, Console& console, const std::string& path,
             PlaceReach& reach);

  // The next record in the table's order, for an update (rec of laid's
  // layout, blank at first); skip leaves out the assignments of licences
  // given anew by a later daily.  False at the end.
  bool next(std::string& rec, SourceKey& key, PlaceReach& reach,
            const std::function<bool(uint64_t usi)>& skip);

  // Whether the sources' HD files name the licence: a daily gives those anew.
  bool names_licence(uint64_t usi) const { return licences_read_.has(usi); }

  // The keys of the records next() gives, skip as there.
  void each_key(const std::function<void(const SourceKey&)>& fn,
                const std::function<bool(uint64_t usi)>& skip) const;

  // While the locations are read, each key of located found among them is
  // given its state (state_number); the map must outlive the reading.
  void locate(std::unordered_map<uint64_t, uint16_t>* located) { located_ = located; }

  std::string_view callsign(const Licence& l) const {
    return std::string_view(texts_).substr(l.texts_at, l.callsign_size);
  }
  std::string_view service(const Licence& l) const {
    return std::string_view(texts_).substr(l.texts_at + l.callsign_size, l.service_size);
  }
  std::string_view name(const Licence& l) const {
    return std::string_view(names_).substr(l.name_at, l.name_size);
  }

  // The earliest of the sources' dates as YYYYMMDD ("" when none reads):
  // the data is at least as new as that.
  std::string data_date() const;

  // One record of a, in the layout given; its tallies counted.
  void fill(const Assignment& a, std::string& rec, SourceKey& key, PlaceReach& reach);

  // Frequencies with more decimals than the FREQUENCY? prompt types.
  uint64_t beyond_prompt() const { return beyond_prompt_; }

  // The summary, for standard output; records: how many the table holds.
  std::string report(const std::string& out, const std::vector<FieldDesc>& laid,
                     uint64_t records) const;

  // Counties asked for that no kept location has.
  const std::vector<std::string>& counties_missing() const { return counties_missing_; }

  void read_dates();

 private:
  using Fields = std::vector<std::string_view>;

  // The summary's first lines: the table written, the data's dates, the
  // licences read and kept.
  std::string report_table(const std::string& out, const std::vector<FieldDesc>& laid,
                           uint64_t records) const;

  // The summary's counts of what was left out or placed elsewhere:
  // locations, frequencies, emissions and modes, control points.
  std::string report_left_out() const;

  // The summary's last lines: files not there, and the values cut, changed
  // or left out as they were read.
  std::string report_values() const;

  static std::string join(const std::vector<std::string>& v);

  static uint16_t state_code(const char st[2]);
  static uint64_t base_key(uint32_t licence, uint16_t state);

  bool in_states(const char st[2]) const;

  // A county as the table stores it: cut to COUNTY.
  std::string_view county_as_stored(const std::string& name) const;

  // Whether a location is kept: it has a place, in a county asked for, and
  // its licence a status asked for.
  bool kept(uint32_t loc) const;

  uint32_t place_of(const std::string& city, const std::string& county);

  // Streams one file from every source that has it: fn(fields, usi, line)
  // for each record whose USI reads; a record fn answers false for (another
  // key that does not read) is counted as unreadable.  The bytes go to the
  // one bar of all the passes, and the pass gives up as soon as a pass
  // before it has failed (that error is the one reported).
  template <class Fn>
  void each_record(const std::string& file, size_t needed, Pass& pass, Fn fn);

  // Runs the tasks one thread each and waits for them all, drawing one bar
  // for them; those after_locations wait until the first task (LO) has
  // ended.  The error of the first task (in their order) that failed is
  // thrown: reading the files one after another would have stopped there.
  // Tasks after a failed one stop early, their work being thrown away.
  void side_by_side(std::vector<Task>& tasks, Console& console, platform::Clock& clock);

  // A pass's tallies into the report's, as reading it alone would have
  // added them.
  void merge(const Pass& pass);

  // A CITY or COUNTY: CP437 capitals, accents folded with --ascii.
  std::string place_text(std::string_view raw, uint64_t& replaced) const;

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
  std::atomic<bool> locations_read_{false};  // LO's pass has ended, its maps are whole
  // A large file of a folder read in pieces is split on this many threads,
  // at most a few pieces ahead of its pass.
  size_t split_threads_ = PieceRecords::threads();
  PieceBudget pieces_{split_threads_ + 2};
  FlatMap loc_map_, licence_map_;
  DistinctIds licences_read_;
  std::unordered_map<std::string, uint32_t> place_index_;
  std::array<uint64_t, 26 * 26> state_locations_{};  // locations by two-letter state
  FlatArray<Location> locations_;
  // (licence, state) of locations with no city anywhere in that state ->
  // the place of the licence's first active control point there, or kNoPlace.
  std::unordered_map<uint64_t, uint32_t> bases_;
  FlatArray<Licence> licences_;
  std::string texts_, names_;  // what the licences' texts are held in
  std::vector<Place> places_;
  FlatArray<Emission> emissions_;
  FlatArray<Assignment> assignments_;
  std::unordered_map<uint64_t, uint16_t>* located_ = nullptr;
  std::vector<std::string> counties_missing_;
  Examples unnamed_;
  uint64_t too_large_ = 0, replaced_ = 0, freq_cut_ = 0, beyond_prompt_ = 0, modes_cut_ = 0;
  uint64_t fr_terminated_ = 0, fr_pending_ = 0, bands_ = 0, em_terminated_ = 0, em_pending_ = 0;
  uint64_t cp_terminated_ = 0, from_control_point_ = 0, no_mode_ = 0, bad_coordinates_ = 0;
  uint64_t per_mode_[kModes] = {};
  uint64_t cut_[5] = {}, class_cut_ = 0;
  // The layout written, the field of each value (FREQUENCY to CLASS).
  const std::vector<FieldDesc>* laid_ = nullptr;
  const FieldDesc* slot_[11] = {};
  const SourceFields* source_ = nullptr;
  std::string date_, mode_;
  int64_t beyond_prompt_unit_ = 1;
  size_t cursor_ = 0;
};

}  // namespace kv::tools::licences
