// WorkArea: one open table with its indexes and its record pointer.
//
// The positioning rules: past the last record EOF() is true, RECNO() is
// LASTREC()+1 and the fields read blank or zero; moving before the first
// record sets BOF() and leaves the first record current; an empty table
// stands on position 1 with both EOF and BOF true.  With a controlling index
// moves follow key order; otherwise record-number order.  With the deleted
// filter on, marked records are passed over by every move.  Every change is
// written through to the file and to every open index before the call
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf_file.h"
#include "table/ntx_index.h"
#include "value/value.h"

namespace kv::table {

class WorkArea {
 public:
  // path is the table file with ".dbf"; alias as given.  The table and its
  // indexes go through fs, which must outlive the area.
  static std::unique_ptr<WorkArea> open(platform::FileSystem& fs, const std::string& path,
                                        const std::string& alias, bool exclusive, bool readonly);
  ~WorkArea();

  const std::string& alias() const;
  DbfFile& table();

  void set_deleted_filter(bool on);  // setting 11, handed in before each move

  void go_top();
  void go_bottom();
  void go_to(uint32_t recno);
  void skip(long long n);  // 0 re-reads the current record
  // Seeks in the controlling index (a text compared over its length, a
  // number formatted to the index's key); soft seek off leaves the pointer
  // at the end when nothing matches.
  bool seek(const Value& key, bool soft = false);

  bool eof() const;
  bool bof() const;
  bool found() const;
  uint32_t recno() const;
  uint32_t lastrec() const;

  bool deleted() const;
  void delete_record();
  void recall();
  void append_blank();
  // Adds a record whose field pos holds v (the others blank) in one step of
  // the table: the record is in the file with its value before the table
  // counts it, so a failure leaves the table as before the append.  A value
  // the field cannot hold is refused before anything is written.
  void append_with(int pos, const Value& v);

  int fcount() const;
  std::string field_name(int pos) const;         // 1-based; "" outside
  int field_pos(const std::string& name) const;  // 1-based; 0 when absent
  Value get(int pos) const;                      // blank / zero at the end position
  // The bytes of character field pos in the current record: what get()
  // gives, without the copy; valid until the record pointer moves or the
  // record changes.  False for a field of another type, or no field.
  bool chars(int pos, std::string_view& out) const;
  // The same for a number field whose text is what STR of its value gives
  // (formats_as_itself): false for other fields and other texts.
  bool number_text(int pos, std::string_view& out) const;
  void put(int pos, const Value& v);

  // Writes path (".ntx" included) anew over every record, deleted ones too,
  // keyed by the key text (compiled by KeyExpr); when the text is outside the
  // allow-list, key_fn, evaluated on each record, gives the key instead.
  // The new index becomes the controlling order until close.
  void create_index(const std::string& path, const std::string& key_text,
                    const std::function<Value()>& key_fn, bool unique);
  // create_index for several indexes, built from one scan of the table
  // side by side (index_builds.h) when every key text compiles and the key
  // is not unique, else one after the other.  built(i) is called as the
  // i-th file is in place; the first failure, in the order given, is thrown
  // once every build has ended.  The area is left with no index open.
  struct NewIndex {
    std::string path;
    std::string key_text;
    std::function<Value()> key_fn;
  };
  void create_indexes(const std::vector<NewIndex>& want, bool unique,
                      const std::function<void(size_t)>& built);
  void set_index(const std::string& path);  // opens and makes controlling
  std::string index_key() const;            // key text of the controlling index, "" without one
  Value eval_key() const;                   // value of the controlling key for the current record

  void flush();

 private:
  WorkArea();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::table
