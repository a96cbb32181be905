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
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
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

// The source fields of one layout, read and written.
class SourceFields {
 public:
  explicit SourceFields(const std::vector<table::FieldDesc>& laid);
  // Whether all of them are there, with the types and widths they are written with.
  bool present() const { return present_; }
  // Writes key and date (YYYYMMDD, or "" for none) into rec, and last the
  // check of rec's other fields.
  void stamp(std::string& rec, const SourceKey& key, std::string_view date) const;
  // The key of a record of the data; false for one of the user's own.  A
  // LOCATION or FILED_MHZ that does not read is given as UINT64_MAX or -1.
  bool key_of(const char* rec, SourceKey& key) const;
  // Whether a record of the data is as the command wrote it: the check
  // matches its other fields, and it is not marked deleted.
  bool as_written(const char* rec) const;
  // Whether two records' other fields are the same.
  bool same_values(const char* a, const char* b) const;
  std::string date_of(const char* rec) const;  // YYYYMMDD, "" when blank
  void set_date(std::string& rec, std::string_view date) const;
  bool is_source(size_t field) const;

 private:
  std::string check_of(const char* rec) const;
  const std::vector<table::FieldDesc>& laid_;
  int id_ = -1, location_ = -1, filed_ = -1, date_ = -1, check_ = -1;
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

// The next record of the new data, in the table's order (its key beside);
// false at the end.
using NextRecord = std::function<bool(std::string& rec, SourceKey& key)>;

class TableUpdate {
 public:
  // Opens the table at path for exclusive use, held until the update is
  // destroyed (TableError "in use" while another program has it), and
  // checks it: a table without the source fields, or with memo fields, is
  // refused with the reason and the way out.
  TableUpdate(platform::FileSystem& fs, const std::string& path);
  ~TableUpdate();
  TableUpdate(const TableUpdate&) = delete;
  TableUpdate& operator=(const TableUpdate&) = delete;

  const std::vector<table::FieldDesc>& fields() const;
  const SourceFields& source() const { return source_; }
  const RecordOrder& order() const { return order_; }
  // Reads the table's records.  touched: for dailies, whether they give a
  // licence anew (null for a weekly archive, which gives every licence).
  void read(const std::function<bool(uint64_t licence)>* touched);
  // The latest DATA_DATE among the records of the data; "" when none has one.
  const std::string& data_date() const { return date_before_; }
  // The table's records and the new data's merged into out, in order; the
  // records kept from the data of licences not touched take date.
  void merge(const NextRecord& next, std::string_view date,
             const std::function<void(const std::string&)>& out);
  uint64_t records_written() const { return written_; }
  // The lines of the report: what was added, updated, removed and kept.
  std::string report(std::string_view date_after) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  SourceFields source_;
  RecordOrder order_;
  std::string date_before_;
  uint64_t written_ = 0;
};

}  // namespace kv::tools
