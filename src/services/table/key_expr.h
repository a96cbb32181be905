// KeyExpr: the key text of an index, evaluated without running code.
//
// An index stores its key as text ("city", "frequency", "UPPER(city)+county").
// The evaluator accepts an allow-list only: field names of the table, "+"
// between texts, and the functions UPPER, STR(n[,w[,d]]), DTOS, LEFT, SUBSTR
// and TRIM.  Anything else is refused with a TableError when the key is
// compiled, never executed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/table/dbf_file.h"
#include "services/table/ntx_index.h"

namespace kv::table {

class KeyExpr {
 public:
  // Throws TableError (op Index) for a key text outside the allow-list or
  // naming a field the table lacks.
  static KeyExpr compile(std::string_view text, const DbfFile& table);
  KeyExpr(KeyExpr&&) noexcept;
  KeyExpr& operator=(KeyExpr&&) noexcept;
  ~KeyExpr();

  KeySpec spec() const;                      // type, size and decimals of the key
  Value value(const std::string& rec) const;  // the key value for one record buffer
  std::string key(const std::string& rec) const;  // encode_key(value(rec), spec())
  std::string key(const char* rec) const;

 private:
  KeyExpr();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::table
