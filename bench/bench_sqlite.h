// The benchmarks' SQLite copy of a frequency table: the same rows, the
// frequency as a REAL and the five text fields as stored (full width, the
// table's own bytes), the record number as the rowid.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "table/dbf_file.h"

namespace kv::bench {

inline void sqlite_check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}

// Opens db_path, loading table freq from t unless it already holds as many
// rows as t has records.
inline sqlite3* load_sqlite(const std::string& db_path, const table::DbfFile& t) {
  sqlite3* db = nullptr;
  bool fresh = ::access(db_path.c_str(), F_OK) != 0;
  sqlite_check(sqlite3_open(db_path.c_str(), &db), db, "open");
  if (!fresh) {
    sqlite3_stmt* q;
    sqlite_check(sqlite3_prepare_v2(db, "SELECT count(*) FROM freq", -1, &q, nullptr), db, "count");
    bool ok = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) == t.record_count();
    sqlite3_finalize(q);
    if (ok) return db;
    sqlite3_close(db);
    ::unlink(db_path.c_str());
    sqlite_check(sqlite3_open(db_path.c_str(), &db), db, "open");
  }
  std::fprintf(stderr, "loading %u rows into %s\n", t.record_count(), db_path.c_str());
  sqlite_check(sqlite3_exec(db,
                            "CREATE TABLE freq(frequency REAL, licensee TEXT, service TEXT, "
                            "callsign TEXT, city TEXT, county TEXT); BEGIN",
                            nullptr, nullptr, nullptr),
               db, "create");
  sqlite3_stmt* ins;
  sqlite_check(sqlite3_prepare_v2(
                   db,
                   "INSERT INTO freq(rowid, frequency, licensee, service, callsign, city, county) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   -1, &ins, nullptr),
               db, "prepare");
  t.scan([&](uint32_t recno, const char* rec) {
    sqlite3_bind_int64(ins, 1, recno);
    std::string r(rec, static_cast<size_t>(t.record_length()));
    sqlite3_bind_double(ins, 2, t.get_field(r, 0).num());
    for (int f = 1; f < 6; ++f) {
      const table::FieldDesc& d = t.fields()[static_cast<size_t>(f)];
      sqlite3_bind_text(ins, f + 2, rec + d.offset, d.length, SQLITE_TRANSIENT);
    }
    sqlite_check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  return db;
}

}  // namespace kv::bench
