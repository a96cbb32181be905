// Benchmark of the listings against SQLite's C API on the same rows.
//
//   bench_listing [--dir FOLDER] [--records N] [--runs N] [--only page|print]
//
// FOLDER (default ./bench-listing) gets a sample table of N records (default
// 1,000,000) made with `korvante-table sample` when it holds none; the three
// index files are built there when missing, and an SQLite database with the
// same rows (rowid = record number, text without trailing blanks) and
// indexes on city and county is made beside them once.  None of this is
// timed.
//
// Two measurements, each the median of N runs, side by side:
//  - first page: from the Enter that ends the city form to the first screen
//    page painted on a headless terminal (CITYFREQ seeks the city, writes 23
//    lines and presents the screen at the pause); SQLite binds the city to
//    a prepared indexed query, steps 23 rows, formats the same lines into a
//    25 x 80 grid and copies the grid out.
//  - printed listing: from the Enter on the print answer to the printer file
//    closed, for the place whose listing is closest to 10,000 records;
//    SQLite runs the same indexed query and writes the same pages (heading,
//    empty line, up to 58 lines, form feed) to a file through stdio.
// The outputs of both sides are compared byte for byte before any figure is
// reported, so both do the same work.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codepage/cp437.h"
#include "host/host.h"
#include "lookups/cityfreq.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/screen.h"
#include "services/settings.h"
#include "table/dbf_file.h"
#include "terminal/headless_terminal.h"
#include "value/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using kv::Runtime;
using kv::Value;
using kv::platform::HeadlessTerminal;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_listing: %s\n", why.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
    std::fclose(in);
  }
  return out;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The table as the benchmark needs it: field layout and the size of each place.
struct TableFacts {
  uint32_t records = 0;
  kv::table::FieldDesc frequency, licensee, service, callsign, city, county;
  std::map<std::string, uint32_t> cities, counties;  // trimmed name -> records
};

TableFacts scan_table() {
  TableFacts f;
  auto t = kv::table::DbfFile::open(kv::platform::posix_file_system(), kv::table::kFreqTableFile,
                                    false, true);
  auto field = [&](const char* name) {
    int i = t->field_index(name);
    if (i < 0) fail(std::string(kv::table::kFreqTableFile) + " has no field " + name);
    return t->fields()[static_cast<size_t>(i)];
  };
  f.frequency = field(kv::table::kFrequencyField.name);
  f.licensee = field(kv::table::kLicenseeField.name);
  f.service = field(kv::table::kServiceField.name);
  f.callsign = field(kv::table::kCallsignField.name);
  f.city = field(kv::table::kCityField.name);
  f.county = field(kv::table::kCountyField.name);
  f.records = t->record_count();
  t->scan([&](uint32_t, const char* rec) {
    ++f.cities[rtrim(std::string(rec + f.city.offset, static_cast<size_t>(f.city.length)))];
    ++f.counties[rtrim(std::string(rec + f.county.offset, static_cast<size_t>(f.county.length)))];
  });
  return f;
}

std::unique_ptr<Runtime> make_runtime(HeadlessTerminal*& term,
                                      const kv::PrinterConfig& printer = {}) {
  auto t = std::make_unique<HeadlessTerminal>(true);
  term = t.get();
  auto rt = std::make_unique<Runtime>(std::move(t), printer, kv::platform::posix_host());
  kv::SET(*rt, kv::kSetScoreboard, "OFF");
  kv::SET(*rt, kv::kSetDeleted, "OFF");
  kv::SET(*rt, kv::kSetConfirm, "ON");
  kv::SET(*rt, kv::kSetExact, "ON");
  return rt;
}

void type(HeadlessTerminal& term, const std::string& text) {
  for (unsigned char c : text) term.key(kv::code_to_keyword(c));
}

void build_missing_indexes() {
  HeadlessTerminal* term = nullptr;
  auto rt = make_runtime(term);
  for (const kv::table::IndexDef& ix : kv::table::kIndexes) {
    if (kv::FILE(*rt, ix.ntx_name)) continue;
    auto t0 = Clock::now();
    kv::DBUSEAREA(*rt, true, Value(), kv::table::kFreqTable, Value(), Value(), false);
    kv::DBCREATEIN(*rt, ix.file, ix.key_text, kv::FIELDBLOCK(*rt, ix.field), Value());
    kv::close_all_tables(*rt);
    std::printf("built %s in %.0f ms\n", ix.ntx_name, ms_since(t0, Clock::now()));
  }
}

// ------------------------------------------------------------------ SQLite

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("cannot open " + path);
  }
  ~Sqlite() {
    for (auto* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK)
      fail(std::string("sqlite: ") + err);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      fail(sqlite3_errmsg(db_));
    stmts_.push_back(s);
    return s;
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// Loads every record of frequenc.dbf into table f, rowid = record number.
void load_sqlite(Sqlite& db, const TableFacts& f) {
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  db.exec("DROP TABLE IF EXISTS f;");
  db.exec(
      "CREATE TABLE f(frequency REAL, licensee TEXT, service TEXT, callsign TEXT, city TEXT, "
      "county TEXT);");
  db.exec("BEGIN;");
  sqlite3_stmt* ins = db.prepare(
      "INSERT INTO f(rowid, frequency, licensee, service, callsign, city, county) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7);");
  auto t = kv::table::DbfFile::open(kv::platform::posix_file_system(), kv::table::kFreqTableFile,
                                    false, true);
  auto text = [](const char* rec, const kv::table::FieldDesc& d) {
    return rtrim(std::string(rec + d.offset, static_cast<size_t>(d.length)));
  };
  t->scan([&](uint32_t recno, const char* rec) {
    sqlite3_bind_int64(ins, 1, recno);
    sqlite3_bind_double(ins, 2, std::atof(text(rec, f.frequency).c_str()));
    const kv::table::FieldDesc* texts[] = {&f.licensee, &f.service, &f.callsign, &f.city,
                                           &f.county};
    for (int i = 0; i < 5; ++i) {
      std::string v = text(rec, *texts[i]);
      sqlite3_bind_text(ins, 3 + i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(ins) != SQLITE_DONE) fail(sqlite3_errmsg(db.db()));
    sqlite3_reset(ins);
  });
  db.exec("COMMIT;");
  db.exec(
      "CREATE INDEX f_city ON f(city); CREATE INDEX f_county ON f(county); CREATE TABLE done(x);");
}

// One listing line from a row (frequency, licensee, service, callsign, last item).
std::string sqlite_line(sqlite3_stmt* s, const TableFacts& f) {
  char buf[512];
  auto col = [&](int i) { return reinterpret_cast<const char*>(sqlite3_column_text(s, i)); };
  int n = std::snprintf(buf, sizeof buf, "%*.*f  %-*s  %-*s  %-*s  %s", f.frequency.length,
                        f.frequency.decimals, sqlite3_column_double(s, 0), f.licensee.length,
                        col(1), f.service.length, col(2), f.callsign.length, col(3), col(4));
  return std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

// ------------------------------------------------------------------ runs

struct Figures {
  double ours = 0, sqlite = 0;
};

const char* const kDb = "bench.sqlite";

std::string query_for(bool by_city) {
  return by_city ? "SELECT frequency, licensee, service, callsign, county FROM f INDEXED BY f_city "
                   "WHERE city = ?1;"
                 : "SELECT frequency, licensee, service, callsign, city FROM f INDEXED BY f_county "
                   "WHERE county = ?1;";
}

// Each run opens what it reads afresh, as the listing opens the table and
// its index before the form: our side a new run-time, SQLite a new
// connection with the query prepared.  Neither opening is timed; the file
// contents are in the operating system's cache for both.  The two sides
// take turns, so that a change in the machine's load falls on both.
Figures first_page(const TableFacts& f, const std::string& city, int runs) {
  std::vector<double> ours, theirs;
  std::vector<std::string> our_rows, their_rows;
  for (int i = 0; i < runs; ++i) {
    HeadlessTerminal* term = nullptr;
    auto rt = make_runtime(term);
    Clock::time_point t0, t1;
    type(*term, city);
    term->key(kv::code_to_keyword(kv::kEnter));
    term->checkpoint([&] { t0 = Clock::now(); });
    term->key(kv::code_to_keyword(kv::kEnter));
    term->checkpoint([&] {
      t1 = Clock::now();
      our_rows.clear();
      for (int r = 1; r <= 23; ++r) our_rows.push_back(rtrim(kv::screen_text(*rt, r)));
    });
    term->key(kv::code_to_keyword(kv::kEsc));
    kv::CITYFREQ(*rt);
    ours.push_back(ms_since(t0, t1));

    Sqlite db(kDb);
    sqlite3_stmt* q = db.prepare(query_for(true));
    t0 = Clock::now();
    std::array<char, 25 * 80> grid;
    grid.fill(' ');
    sqlite3_bind_text(q, 1, city.c_str(), static_cast<int>(city.size()), SQLITE_STATIC);
    for (int row = 1; row <= 23 && sqlite3_step(q) == SQLITE_ROW; ++row) {
      std::string l = sqlite_line(q, f);
      std::memcpy(&grid[static_cast<size_t>(row) * 80], l.data(), std::min<size_t>(l.size(), 80));
    }
    std::string press = kv::PADC("PRESS ANY KEY", 76);
    std::memcpy(&grid[24 * 80 + 2], press.data(), press.size());
    static std::array<char, 25 * 80> shown;
    shown = grid;
    t1 = Clock::now();
    theirs.push_back(ms_since(t0, t1));
    their_rows.clear();
    for (int r = 1; r <= 23; ++r)
      their_rows.push_back(rtrim(std::string(&shown[static_cast<size_t>(r) * 80], 80)));
    if (our_rows != their_rows) fail("the first pages differ");
  }
  return {median(ours), median(theirs)};
}

Figures printed(const TableFacts& f, bool by_city, const std::string& place, int runs) {
  std::string ours_file = "bench_ours.prn", theirs_file = "bench_sqlite.prn";
  kv::PrinterConfig printer;
  printer.destination = ours_file;
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    std::remove(ours_file.c_str());
    HeadlessTerminal* term = nullptr;
    auto rt = make_runtime(term, printer);
    Clock::time_point t0;
    type(*term, place);
    term->key(kv::code_to_keyword(kv::kEnter));
    type(*term, "Y");
    term->checkpoint([&] { t0 = Clock::now(); });
    term->key(kv::code_to_keyword(kv::kEnter));
    if (by_city)
      kv::CITYFREQ(*rt);
    else
      kv::COUNFREQ(*rt);
    ours.push_back(ms_since(t0, Clock::now()));

    std::remove(theirs_file.c_str());
    Sqlite db(kDb);
    sqlite3_stmt* q = db.prepare(query_for(by_city));
    t0 = Clock::now();
    FILE* out = std::fopen(theirs_file.c_str(), "a");
    if (!out) fail("cannot write " + theirs_file);
    std::string heading = kv::PADC("FREQUENCY LIST FOR " + place + ", PA.", 76);
    sqlite3_bind_text(q, 1, place.c_str(), static_cast<int>(place.size()), SQLITE_STATIC);
    int counter = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      if (++counter == 1) std::fprintf(out, "\r\n%s\r\n", heading.c_str());
      std::fputs("\r\n", out);
      std::fputs(kv::cp437::to_utf8(sqlite_line(q, f)).c_str(), out);
      if (counter == 58) {
        counter = 0;
        std::fputs("\f\r", out);
      }
    }
    if (counter != 0) std::fputs("\f\r", out);
    std::fclose(out);
    theirs.push_back(ms_since(t0, Clock::now()));
    if (read_file(ours_file) != read_file(theirs_file)) fail("the printed listings differ");
  }
  return {median(ours), median(theirs)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "bench-listing";
  int runs = 21, records = 1000000;
  std::string only;  // "page" or "print": run just that one
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0)
      dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--records") == 0)
      records = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--only") == 0 &&
             (std::strcmp(argv[i + 1], "page") == 0 || std::strcmp(argv[i + 1], "print") == 0))
      only = argv[i + 1];
    else
      fail("usage: bench_listing [--dir FOLDER] [--records N] [--runs N] [--only page|print]");
  }
  ::mkdir(dir.c_str(), 0755);
  if (::chdir(dir.c_str()) != 0) fail("cannot enter " + dir);
  if (::access(kv::table::kFreqTableFile, F_OK) != 0) {
    std::string cmd = std::string(KV_TABLE_TOOL) + " sample --fields six --records " +
                      std::to_string(records) + " --out " + kv::table::kFreqTableFile;
    if (std::system(cmd.c_str()) != 0) fail("failed: " + cmd);
  }
  build_missing_indexes();
  TableFacts f = scan_table();

  auto db = std::make_unique<Sqlite>(kDb);
  sqlite3_stmt* done = db->prepare("SELECT count(*) FROM sqlite_master WHERE name = 'done';");
  bool loaded = sqlite3_step(done) == SQLITE_ROW && sqlite3_column_int(done, 0) == 1;
  if (!loaded) {
    auto t0 = Clock::now();
    load_sqlite(*db, f);
    std::printf("loaded bench.sqlite in %.0f ms\n", ms_since(t0, Clock::now()));
  }

  // The busiest city for the first page; the place closest to 10,000
  // records for the printed listing.
  auto busiest = std::max_element(f.cities.begin(), f.cities.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  bool print_by_city = true;
  std::string print_place;
  uint32_t best = 0;
  auto consider = [&](const std::map<std::string, uint32_t>& m, bool city) {
    for (const auto& [name, n] : m) {
      auto dist = [](uint32_t x) { return x > 10000 ? x - 10000 : 10000 - x; };
      if (print_place.empty() || dist(n) < dist(best)) {
        print_place = name;
        best = n;
        print_by_city = city;
      }
    }
  };
  consider(f.cities, true);
  consider(f.counties, false);

  std::printf("table: %u records, %zu cities, %zu counties\n", f.records, f.cities.size(),
              f.counties.size());
  db.reset();
  if (only != "print") {
    Figures page = first_page(f, busiest->first, runs);
    std::printf("first page  (city %s, %u records): ours %.3f ms, SQLite %.3f ms, ratio %.2f\n",
                busiest->first.c_str(), busiest->second, page.ours, page.sqlite,
                page.ours / page.sqlite);
  }
  if (only == "page") return 0;
  Figures print = printed(f, print_by_city, print_place, std::max(3, runs / 3));
  std::printf("printed     (%s %s, %u records): ours %.1f ms, SQLite %.1f ms, ratio %.2f\n",
              print_by_city ? "city" : "county", print_place.c_str(), best, print.ours,
              print.sqlite, print.ours / print.sqlite);
  return 0;
}
