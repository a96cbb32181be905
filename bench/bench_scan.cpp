// Table scan and seek, beside SQLite on the same rows in the same binary.
//
// Makes a sample table with korvante-table (the one built beside it),
// loads the same rows into an SQLite database file in the same folder with an
// index on the city, and times, warm and as the median of several runs:
//   seek   for each of a set of cities, find it and read every field of each
//          of its records: a WorkArea seek on the city index and skips while
//          the city matches, against a prepared SELECT ... WHERE city = ?
//   scan   read every field of every record: a WorkArea walk in record order,
//          against SELECT of every column from the table.
// Both sides fold what they read into a checksum, and the record counts must
// agree, so neither can skip the work.
//
//   bench_scan [--records N] [--runs R] [--dir DIR]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "table/work_area.h"
#include "value/text.h"

namespace {

using kv::Value;
using kv::table::WorkArea;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_scan: %s\n", what.c_str());
  std::exit(1);
}

void sql(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK)
    die(std::string(text) + ": " + err);
}

struct Result {
  uint64_t records = 0;
  uint64_t sum = 0;
};

// Median wall time in milliseconds of runs of fn, after one warm-up run.
double median_ms(int runs, const std::function<Result()>& fn, Result& out) {
  out = fn();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    Result r = fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (r.records != out.records || r.sum != out.sum) die("runs disagree");
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

uint64_t fold(uint64_t h, std::string_view s) {
  for (unsigned char c : s) h = h * 31 + c;
  return h;
}
uint64_t fold(uint64_t h, const unsigned char* s) {
  if (s)
    while (*s) h = h * 31 + *s++;
  return h;
}

// Text fields fold without their trailing blanks, so both sides fold the
// same bytes; numbers fold as ten-thousandths.
uint64_t fold_field(uint64_t h, const Value& v) {
  if (v.is_number()) return h * 31 + static_cast<uint64_t>(std::llround(v.num() * 10000));
  std::string_view s = v.str();
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return fold(h, s);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t records = 1000000;
  int runs = 5;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--records" && i + 1 < argc)
      records = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else
      die("usage: bench_scan [--records N] [--runs R] [--dir DIR]");
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_scan-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    dir = tmpl;
  }
  std::string table = dir + "/" + kv::table::kFreqTableFile, index = dir + "/city.ntx",
              dbfile = dir + "/frequenc.sqlite";
#ifdef KV_TABLE_TOOL
  std::string tool = KV_TABLE_TOOL;
#else
  std::string tool = (std::filesystem::path(KV_BINARY).parent_path() / "korvante-table").string();
#endif
  if (!std::filesystem::exists(table)) {
    std::string cmd = tool + " sample --fields six --records " + std::to_string(records) +
                      " --out " + table + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) die("could not run " + tool);
  }

  auto area = WorkArea::open(kv::platform::posix_file_system(), table, "FREQUENC", true, false);
  const int f_city = area->field_pos(kv::table::kCityField.name);
  const int fcount = area->fcount();
  records = area->lastrec();

  // The same rows in SQLite, texts without their trailing blanks.
  sqlite3* db = nullptr;
  std::filesystem::remove(dbfile);
  if (sqlite3_open(dbfile.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
  sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  sql(db,
      "CREATE TABLE freq(frequency REAL, licensee TEXT, service TEXT, callsign TEXT, city TEXT, "
      "county TEXT)");
  sql(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO freq VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
  std::set<std::string> cities;
  for (area->go_top(); !area->eof(); area->skip(1)) {
    for (int f = 1; f <= fcount; ++f) {
      Value v = area->get(f);
      if (v.is_number()) {
        sqlite3_bind_double(ins, f, v.num());
      } else {
        std::string s = kv::RTRIM(v.str());
        sqlite3_bind_text(ins, f, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        if (f == f_city) cities.insert(s);
      }
    }
    if (sqlite3_step(ins) != SQLITE_DONE) die("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sql(db, "COMMIT");
  sql(db, "CREATE INDEX city_idx ON freq(city)");
  area->create_index(index, "city", nullptr, false);

  // Every 8th city in name order: small towns and the large cities alike.
  std::vector<std::string> sought;
  int k = 0;
  for (const std::string& c : cities)
    if (k++ % 8 == 0) sought.push_back(c);

  Result ours_seek, lite_seek, ours_scan, lite_scan;
  double t_ours_seek = median_ms(
      runs,
      [&] {
        Result r;
        for (const std::string& c : sought) {
          std::string key = kv::PAD(Value(c), 12);
          area->seek(Value(key));
          for (; !area->eof() && area->get(f_city).str() == key; area->skip(1)) {
            ++r.records;
            for (int f = 1; f <= fcount; ++f) r.sum = fold_field(r.sum, area->get(f));
          }
        }
        return r;
      },
      ours_seek);

  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT frequency, licensee, service, callsign, city, county FROM freq "
                     "WHERE city = ?",
                     -1, &q, nullptr);
  auto read_row = [](sqlite3_stmt* s, Result& r) {
    ++r.records;
    r.sum = r.sum * 31 + static_cast<uint64_t>(std::llround(sqlite3_column_double(s, 0) * 10000));
    for (int c = 1; c < 6; ++c) r.sum = fold(r.sum, sqlite3_column_text(s, c));
  };
  double t_lite_seek = median_ms(
      runs,
      [&] {
        Result r;
        for (const std::string& c : sought) {
          sqlite3_bind_text(q, 1, c.c_str(), static_cast<int>(c.size()), SQLITE_STATIC);
          while (sqlite3_step(q) == SQLITE_ROW) read_row(q, r);
          sqlite3_reset(q);
        }
        return r;
      },
      lite_seek);
  sqlite3_finalize(q);

  // The scan goes in record order: no controlling index.
  area.reset();
  area = WorkArea::open(kv::platform::posix_file_system(), table, "FREQUENC", true, false);
  double t_ours_scan = median_ms(
      runs,
      [&] {
        Result r;
        for (area->go_top(); !area->eof(); area->skip(1)) {
          ++r.records;
          for (int f = 1; f <= fcount; ++f) r.sum = fold_field(r.sum, area->get(f));
        }
        return r;
      },
      ours_scan);
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT frequency, licensee, service, callsign, city, county FROM freq",
                     -1, &all, nullptr);
  double t_lite_scan = median_ms(
      runs,
      [&] {
        Result r;
        while (sqlite3_step(all) == SQLITE_ROW) read_row(all, r);
        sqlite3_reset(all);
        return r;
      },
      lite_scan);
  sqlite3_finalize(all);
  sqlite3_close(db);

  if (ours_seek.records != lite_seek.records || ours_seek.sum != lite_seek.sum)
    die("the seeks read different records");
  if (ours_scan.records != lite_scan.records || ours_scan.sum != lite_scan.sum)
    die("the scans read different records");

  std::printf("table: %u records, %zu cities sought of %zu (%llu matching records)\n", records,
              sought.size(), cities.size(), static_cast<unsigned long long>(ours_seek.records));
  std::string head = "median of " + std::to_string(runs) + " warm runs";
  std::printf("%-36s %12s %12s %8s\n", head.c_str(), "korvante ms", "sqlite ms", "ratio");
  std::printf("%-36s %12.2f %12.2f %8.2f\n", "seek cities, read their records", t_ours_seek,
              t_lite_seek, t_ours_seek / t_lite_seek);
  std::printf("%-36s %12.2f %12.2f %8.2f\n", "full scan, every field", t_ours_scan, t_lite_scan,
              t_ours_scan / t_lite_scan);
  area.reset();
  if (own_dir) std::filesystem::remove_all(dir);
  return 0;
}
