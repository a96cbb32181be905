// A table made by the licences command brought up to date from newer
// licence data without losing the user's work (licences --update).
//
// Every record the command writes carries its source fields (freq_schema.h):
// the key of what it came from (licence, location, frequency as filed), the
// date the data stands at, and a check of the record's other bytes as
// written.  An update reads the table once and sorts its records into
//  - the user's own (LICENSE_ID blank): kept byte for byte, deletion marks
//    included;
//  - records of the data the user changed (the check no longer matches, or
//    the record is marked deleted): kept byte for byte, and reported with
//    what the new data says of them, or that their source is gone;
//  - records of the data as written: they follow the new data, taking its
//    new values, or going when their source is no longer in it.
// The new data's records that match no record of the table are added.  The
// result is in the order the licences command writes (COUNTY, CITY and
// FREQUENCY as stored), the kept records placed among the new ones by the
// same keys, after those of equal keys.
//
// A daily archive gives each licence it names anew: only the records of
// those licences are matched against it; every other record stays as it
// is, a record of the data taking the daily's date (its values are still
// the data's as of that day).  The table's date is the latest DATA_DATE of
// its records: kept in the records themselves, it travels with the table
// when the user copies frequenc.dbf alone, the program never writes it (a
// field the user has no reason to type into), and it needs no further file
// in the set that goes in place together.
//
// An update changes only what its new data covers: a record of the data
// goes or takes new values only when it lies inside the update's filters
// (its STATE among the states read, its COUNTY among the counties asked
// for); any other is kept as it is.  Without filters of its own the update
// takes the table's: the states and (state, county) places its records of
// the data lie in, the new data's records elsewhere left out.
//
// Among records of one source key (a record copied by another program),
// the first in record order whose check holds is the data's; the others
// are the user's.  The check covers every field but DATA_DATE and itself,
// the key and STATE included, so a LICENSE_ID typed over is a change of the
// user's.  A table written before STATE existed has checks over the fields
// other than the five source fields: its records are judged by that, and
// the update writes its layout with the fields the command now writes
// added (before the source fields), each record of the data as written
// given its STATE (from the new data's locations) and a check of the new
// form, the user's records keeping their bytes.  A table written before
// CLASS existed is judged by its checks as they are (every field it has)
// and gains CLASS the same way: the new data's records bring their class,
// the records of the data it does not give anew keep theirs blank under a
// check that now covers it, and the user's records keep their bytes with
// CLASS blank.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/file_system.h"
#include "shared/console.h"
#include "table/dbf_file.h"

namespace kv::tools {

// What a record of the licence data came from: the licence's unique system
// identifier, the location number, the frequency as filed in 10^-8 MHz.
struct SourceKey {
  uint64_t licence = 0;
  uint64_t location = 0;
  int64_t filed = 0;
  auto operator<=>(const SourceKey&) const = default;
};

// The key of a location in the new data's look-ups: the licence's identifier
// plus one above, the location number (below 2^20) below.
inline uint64_t location_key(uint64_t licence, uint64_t location) {
  return (licence + 1) << 20 | location;
}
constexpr uint64_t kMaxLocationNumber = (uint64_t{1} << 20) - 1;

// The source fields of one layout, read and written.
class SourceFields {
 public:
  explicit SourceFields(const std::vector<table::FieldDesc>& laid);
  // Whether all of them are there, with the types and widths they are written with.
  bool present() const { return present_; }
  // Whether the layout has STATE: a check of the new form (see above).
  bool has_state() const { return state_ >= 0; }
  // Writes key and date (YYYYMMDD, or "" for none) into rec, and last the
  // check of rec's other fields.
  void stamp(std::string& rec, const SourceKey& key, std::string_view date) const;
  // The check of rec written anew.
  void recheck(std::string& rec) const;
  // The key of a record of the data; false for one of the user's own.  A
  // LOCATION or FILED_MHZ that does not read is given as UINT64_MAX or -1.
  bool key_of(const char* rec, SourceKey& key) const;
  // Whether a record of the data is as the command wrote it: the check
  // matches its other fields, and it is not marked deleted.
  bool as_written(const char* rec) const;
  // Whether two records' values (all but the source fields) are the same.
  bool same_values(const char* a, const char* b) const;
  std::string date_of(const char* rec) const;  // YYYYMMDD, "" when blank
  void set_date(std::string& rec, std::string_view date) const;
  std::string state_of(const char* rec) const;  // two letters, "" when blank or none
  void set_state(std::string& rec, std::string_view state) const;
  bool is_source(size_t field) const;

 private:
  std::string check_of(const char* rec) const;
  bool in_check(size_t field) const;
  const table::FieldDesc& at(int i) const { return (*laid_)[static_cast<size_t>(i)]; }
  const std::vector<table::FieldDesc>* laid_;
  int id_ = -1, location_ = -1, filed_ = -1, date_ = -1, check_ = -1, state_ = -1;
  bool present_ = false;
};

// The order of the licences command's tables: COUNTY, CITY (bytes as
// stored) and FREQUENCY (as a number).
class RecordOrder {
 public:
  explicit RecordOrder(const std::vector<table::FieldDesc>& laid);
  struct Key {
    std::string place;  // COUNTY then CITY
    int64_t frequency;  // in units of FREQUENCY's last decimal
  };
  Key key_of(const char* rec) const;
  bool less(const Key& a, const Key& b) const;
  bool less(const char* a, const char* b) const { return less(key_of(a), key_of(b)); }

 private:
  const table::FieldDesc *city_, *county_, *frequency_;
};

// "File Creation Date:" text as YYYYMMDD: "12/14/2025", or the form
// "Sun Dec 14 12:03:21 EST 2025"; "" when it reads as neither.
std::string data_date_of(std::string_view text);
// YYYYMMDD as MM/DD/YYYY; "unknown" for "".
std::string shown_date(std::string_view yyyymmdd);

// Which records of the table an update may change, and which of the new
// data's it takes.
struct UpdateFilters {
  std::vector<std::string> states;    // two capitals each; empty: every state
  std::vector<std::string> counties;  // as COUNTY stores them, trimmed; empty: every county
  // The table's own: the new data's records are taken only in these places
  // (state, then county as stored, trimmed).
  bool own = false;
  std::set<std::string> places;
};

// What a first look at the table finds in its records of the data (the
// user's changes among them).
struct TableSurvey {
  std::vector<std::string> states;  // their STATEs, sorted, each once
  std::set<std::string> places;     // their states with their counties, as UpdateFilters
  uint64_t data_records = 0;        // records with a source key, changed or not
  // Those without a STATE, by location_key, to be given the state their
  // location has in the new data (0: not found there).
  std::unordered_map<uint64_t, uint16_t> unplaced;
};

// A state's two letters as a number from 1 (AA) up, and back; 0 for none.
uint16_t state_number(std::string_view letters);
std::string state_letters(uint16_t number);

// The next record of the new data, in the table's order (its key beside);
// false at the end.
using NextRecord = std::function<bool(std::string& rec, SourceKey& key)>;

class TableUpdate {
 public:
  // Opens the table at path for exclusive use, held until the update is
  // destroyed (TableError "in use" while another program has it), and
  // checks it: a table without the source fields, or with memo fields, is
  // refused with the reason and the way out.
  // Its progress is drawn on console, measured on fs's clock.
  TableUpdate(platform::FileSystem& fs, Console& console, const std::string& path);
  ~TableUpdate();
  TableUpdate(const TableUpdate&) = delete;
  TableUpdate& operator=(const TableUpdate&) = delete;

  // The layout written: the table's, with the fields the command writes
  // that it lacks added before the source fields.
  const std::vector<table::FieldDesc>& fields() const { return laid_; }
  // The fields added ("" when none), for the report.
  const std::string& fields_added() const { return added_fields_; }
  const SourceFields& source() const { return source_; }
  const RecordOrder& order() const { return order_; }
  // Reads the table, the first time, for what the filters and the checks need.
  TableSurvey& survey();
  void set_filters(UpdateFilters filters);
  // Reads the table's records.  touched: for dailies, whether they give a
  // licence anew (null for a weekly archive, which gives every licence);
  // in_new_data: whether the new data has a record of the key (a record of
  // the data outside the filters that it has lies inside them after all).
  void read(const std::function<bool(uint64_t licence)>* touched,
            const std::function<bool(const SourceKey&)>& in_new_data);
  // The latest DATA_DATE among the records of the data; "" when none has one.
  const std::string& data_date() const { return date_before_; }
  // The table's records and the new data's merged into out, in order; the
  // records kept from the data of licences not touched take date.  With
  // the table's own filters, the new data's records outside its places are
  // left out.
  void merge(const NextRecord& next, std::string_view date,
             const std::function<void(const std::string&)>& out);
  uint64_t records_written() const { return written_; }
  // After merge: records of the data it removes, of how many.
  uint64_t removed() const;
  uint64_t data_records() const { return survey_.data_records; }
  // The lines of the report: what was added, updated, removed and kept.
  std::string report() const;

 private:
  void meet(size_t first, size_t end, const std::string& rec,
            const std::function<void(const std::string&)>& put);
  std::string report_outside() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<table::FieldDesc> laid_;
  std::string added_fields_;
  SourceFields in_, source_;
  RecordOrder order_;
  TableSurvey survey_;
  std::string date_before_, date_after_;
  uint64_t written_ = 0;
};

}  // namespace kv::tools
