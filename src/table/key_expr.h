// KeyExpr: the key text of an index, evaluated without running code.
//
// An index stores its key as text ("city", "frequency", "UPPER(city)+county").
// The evaluator accepts an allow-list only: field names of the table, "+"
// between texts, and the functions UPPER, STR(n[,w[,d]]), DTOS, LEFT, SUBSTR
// and TRIM.  Anything else is refused with a TableError when the key is
// compiled, never executed.  A compiled key holds the field layout it needs
// (not the table), and keeps a scratch buffer: one KeyExpr is not for use by
// two threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "table/dbf_file.h"
#include "table/ntx_index.h"

namespace kv::table {

class KeyExpr {
 public:
  // Throws TableError (op Index) for a key text outside the allow-list or
  // naming a field the table lacks.
  static KeyExpr compile(std::string_view text, const DbfFile& table);
  KeyExpr(KeyExpr&&) noexcept;
  KeyExpr& operator=(KeyExpr&&) noexcept;
  ~KeyExpr();

  KeySpec spec() const;                           // type, size and decimals of the key
  Value value(const std::string& rec) const;      // the key value for one record buffer
  std::string key(const std::string& rec) const;  // encode_key(value(rec), spec())
  std::string key(const char* rec) const;
  // Writes the key_size key bytes for one record buffer into out, without
  // allocating for a bare field: what a build calls once per record.
  void key_into(const char* rec, char* out) const;
  // key_into for count records lying rec_len bytes apart, the keys written
  // stride bytes apart.
  void keys_into(const char* recs, size_t rec_len, size_t count, char* out, size_t stride) const;

 private:
  KeyExpr();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An index opened against its table: the key text in the file compiled for
// the table's fields, the key's type handed to the index.  Throws TableError
// (op Index) "index does not belong to the table" when the key names fields
// the table lacks or the header's decimals differ from the key's, and "wrong
// key size" when the header's key size is not the size the key gives.
struct OpenIndex {
  std::unique_ptr<NtxIndex> index;
  KeyExpr key;
};
OpenIndex open_index(platform::FileSystem& fs, const std::string& path, const DbfFile& table,
                     bool exclusive);

// "frequenc.dbf has no field COUNTY" when the key text is a bare name that no
// field of the table has; "" otherwise.
std::string missing_key_field(std::string_view text, const DbfFile& table);

// Why a numeric field cannot key an index ("FREQUENCY is N 5.4, too narrow
// for an index: ..."), "" when it can.  A numeric key is the number as text
// in the field's width, so with decimals it needs room for a digit and the
// point before them.
std::string numeric_key_fault(const FieldDesc& field);

// Builds path over every record of the table (deleted ones included) in one
// sequential scan, within memory_budget bytes.
void build_index(platform::FileSystem& fs, const std::string& path, const DbfFile& table,
                 const KeyExpr& key, size_t memory_budget = 64u << 20);

}  // namespace kv::table
