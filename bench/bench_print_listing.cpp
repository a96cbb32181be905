// The real program from outside, in a pseudo-terminal: a printed listing by
// county end to end against the sqlite3 shell, and the idle program's memory.
//
//   bench_print_listing listing --dir DIR [--records N] [--rounds R] [--county NAME]
//                               [--cold-first yes]
//   bench_print_listing idle --dir DIR [--records N] [--rounds R]
//   bench_print_listing reads --dir DIR [--records N] [--rounds R] [--county NAME]
//   bench_print_listing screens --dir DIR [--records N] [--rounds R] [--county NAME]
//
// Every mode takes --binary KORVANTE to measure another build of the
// program instead of this one's.  listing and reads take --other KORVANTE:
// a second build (the one before a change) runs in turns with the first in
// every round, and the two must print the same bytes.
//
// Both use DIR/frequenc.dbf: without --records the table there as it stands;
// with N, or when there is none (then 1,000,000 records), one made with
// `korvante-table sample` unless the table there already has N records.
//
// listing: the program's three indexes are made first (by the program's own
// start-up, not timed), and the county whose record count is closest to
// 40,000 is chosen (or NAME).  SQLite gets the same rows in DIR/listing.sqlite
// with an index on county, loaded once and not timed.  Then R rounds (5 by
// default), each with the load average read before each side:
//  - the program, started once at its menu with KORVANTE_PRINTER set to a
//    file: the time from typing B (the county item) through the county name,
//    Enter, Y and Enter until the main menu stands on the screen again, the
//    listing printed (it also scrolls by on the screen, as it does for users);
//  - the sqlite3 shell (the Debian package's /usr/bin/sqlite3) started on the
//    database with a script that opens the output file with `.output` and
//    runs the indexed query of that county, writing the same bytes as the
//    printed pages: each page "\r\n" heading "\r\n", then "\r\n" and a line
//    per record (at most 58), then a form feed and "\r"; the time from the
//    start of the process to its exit;
//  - the sqlite3 shell writing the record lines alone (its own list mode:
//    no page headings or form feeds, "\n" line ends), the same query: a
//    second, lighter peer.
// The two sides alternate; it prints the medians and their ratio, and checks
// that the two files hold the same record lines (count and set of lines, so
// the same frequencies and call signs) and whether they are the same bytes.
// Before the rounds the files both sides read are dropped from the page
// cache and read once, so that every run starts from the cache a read
// leaves (a cold listing through the mapping leaves it otherwise, and
// slower for every later walk).  With --cold-first yes the table and the
// county index are then dropped again and brought back by one untimed
// listing of the first build: the rounds run in the state that leaves.
//
// reads: what the printed listing of listing mode reads, from the
// program's /proc/PID/io (rchar: bytes through read calls, syscr: read
// calls, read_bytes: bytes the disk delivered), warm and then cold (every
// file the side reads dropped from the page cache with
// posix_fadvise(DONTNEED) first), against the sqlite3 shell writing the
// same pages (its read_bytes from the kernel's block-input count of a
// waited child).  R rounds (3 by default), each printing the ratios: rchar
// to twice the records' bytes plus the county index's bytes that can hold
// the county's entries, and the program's read_bytes to sqlite3's, with
// the program's major faults; then the cold medians of each build against
// sqlite3's, whose script writes the same county's pages.  Then the
// county's records alone from a cold cache (records_cold: plainly from a
// mapping, and with all their pages asked for at once, for several joins
// of nearby pages), the floor of a cold listing, against sqlite3's cold
// median; and the same county's records read straight from the table in
// R rounds, once with one pread per record, once in 1 MiB blocks over
// their span and once each copied out of a new mapping of the table (as
// the program reads them), the times and their ratios: what reading only
// the records costs on this machine.
//
// screens: the write calls and bytes the program sends per screen, from
// its /proc/PID/io syscw and the bytes the pseudo-terminal got: R rounds
// (3 by default) of 8 moves of the menu bar, 10 pages of the on-screen
// county listing (the key that shows each next page) and 10 PgDn in the
// record browser, each step waited for until output rests; medians per
// screen and their ratio to the one write a screen should cost.
//
// idle: R rounds (1 by default) of, side by side, the program started on a
// folder holding only the table (start-up builds the three indexes) and the
// program started on the same table with its indexes present; once each
// shows its menu (painted whole and at rest), VmRSS and VmHWM from
// /proc/PID/status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_util.h"
#include "host/file_system.h"
#include "schema/freq_schema.h"
#include "support/pty_session.h"
#include "table/dbf_file.h"

extern char** environ;

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;
using kv::bench::load_average;
using kv::bench::median;
using kv::bench::seconds_since;
namespace fs = std::filesystem;

// Runs argv with standard input from in_file and output to /dev/null, waits.
void run(const std::vector<std::string>& args, const char* in_file = nullptr) {
  kv::bench::run_program(args, {in_file, "/dev/null"});
}

// n == 0: the table as it stands, or 1,000,000 records when there is none.
void make_table(const std::string& path, uint32_t n) {
  if (fs::exists(path)) {
    uint32_t has =
        table::DbfFile::open(platform::posix_file_system(), path, false, true)->record_count();
    if (n == 0 || has == n) return;
    fs::remove(path);
  }
  if (n == 0) n = 1000000;
  std::fprintf(stderr, "making %s with %u records\n", path.c_str(), n);
  run({KV_TABLE_TOOL, "sample", "--fields", "six", "--records", std::to_string(n), "--out", path});
}

const char* const kIndexFiles[] = {"city.ntx", "county.ntx", "freq.ntx"};

// The program measured: this build's, or another one named with --binary
// (the build before a change, for figures side by side).
std::string g_binary = KV_BINARY;
// With --other, a second build that takes turns with the first in listing
// and reads modes ("" when none).
std::string g_other;
// With --cold-first, listing mode leaves the table and the county index in
// the page cache as a cold listing through the program's mapping leaves
// them (page by page), not as a read does.
bool g_cold_first = false;

std::unique_ptr<test::PtySession> start(const std::string& cwd, const std::string& printer,
                                        const std::string& binary = g_binary) {
  test::PtySession::Options opt;
  opt.cwd = cwd;
  opt.env.emplace_back("KORVANTE_PRINTER", printer);
  return std::make_unique<test::PtySession>(std::vector<std::string>{binary}, opt);
}

constexpr const char* kMenuLast = "Q - QUIT TO DOS";

void wait_menu(test::PtySession& s) {
  if (!s.wait_for(kMenuLast, 600000) || !s.wait_quiet(100, 60000)) {
    std::fprintf(stderr, "the menu did not come:\n%s\n", s.dump().c_str());
    std::exit(2);
  }
}

void quit(test::PtySession& s) {
  s.send("q");
  s.wait_exit(10000);
}

// Types the keys of a printed county listing at the menu and waits for the
// menu to come back.
void print_county(test::PtySession& s, const std::string& county) {
  s.send("b");
  if (!s.wait_for([&] { return s.contains("COUNTY?") && !s.contains(kMenuLast); }, 20000)) {
    std::fprintf(stderr, "no county form:\n%s\n", s.dump().c_str());
    std::exit(2);
  }
  s.send(county + "\ry\r");
  if (!s.wait_for(kMenuLast, 600000)) {
    std::fprintf(stderr, "the menu did not come back:\n%s\n", s.dump().c_str());
    std::exit(2);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The record lines of a printed listing (the headings and blank lines left
// out), sorted.
std::vector<std::string> record_lines(const std::string& printed, const std::string& heading) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < printed.size()) {
    size_t j = printed.find_first_of("\r\n\f", i);
    if (j == std::string::npos) j = printed.size();
    std::string line = printed.substr(i, j - i);
    if (!line.empty() && line != heading) out.push_back(line);
    i = j + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// SQL text literal.
std::string sql_text(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The county of listing mode: the one named, or the one nearest 40,000
// records; its padded name and record numbers (ascending, as the index
// holds equal keys).
struct County {
  std::string name, padded;
  std::vector<uint32_t> recnos;
};

County pick_county(const table::DbfFile& t, std::string name) {
  const table::FieldDesc& cf =
      t.fields()[static_cast<size_t>(t.field_index(table::kCountyField.name))];
  std::map<std::string, std::vector<uint32_t>> per;
  t.scan([&](uint32_t r, const char* rec) {
    per[rtrim(std::string(rec + cf.offset, static_cast<size_t>(cf.length)))].push_back(r);
  });
  if (name.empty()) {
    long best = -1;
    for (const auto& [n, v] : per) {
      long c = static_cast<long>(v.size());
      if (best < 0 || std::labs(c - 40000) < std::labs(best - 40000)) best = c, name = n;
    }
  }
  County c;
  c.name = name;
  c.padded =
      name +
      std::string(static_cast<size_t>(cf.length) - std::min<size_t>(cf.length, name.size()), ' ');
  c.recnos = per[name];
  return c;
}

// Drops a file's pages from the page cache (they are clean: nothing is lost).
void drop_cached(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The heading of a county's printed pages, as the listing centres it in 76
// columns.
std::string heading_of(const std::string& county) {
  std::string title = "FREQUENCY LIST FOR " + county + ", PA.";
  size_t pad = 76 - std::min<size_t>(76, title.size());
  return std::string(pad / 2, ' ') + title + std::string(pad - pad / 2, ' ');
}

// The SQL of one listed line, as place_line in src/lookups/cityfreq.cpp
// writes it: the frequency in its field's width and decimals (the table's),
// the licensee, service and call sign as stored, the city trimmed.
std::string line_sql(const table::DbfFile& t) {
  const table::FieldDesc& f =
      t.fields()[static_cast<size_t>(t.field_index(table::kFrequencyField.name))];
  return "printf('%" + std::to_string(f.length) + "." + std::to_string(f.decimals) +
         "f  %s  %s  %s  %s', frequency, licensee, service, callsign, rtrim(city))";
}

// The sqlite3 shell's script that writes a county's printed pages byte for
// byte to out.  Each row is one record's line with what goes before it (the
// page's heading when it starts a page) and after it (the form feed when it
// ends one); the last page's form feed comes from the count.
void write_pages_script(const std::string& script, const std::string& out,
                        const std::string& county, const std::string& line) {
  std::string padded = county + std::string(20 - std::min<size_t>(20, county.size()), ' ');
  std::ofstream sql(script);
  sql << ".mode list\n.headers off\n.separator '' ''\n.output " << out << "\n"
      << "SELECT CASE WHEN n % 58 = 1 THEN char(13, 10) || " << sql_text(heading_of(county))
      << " || char(13, 10) ELSE '' END || char(13, 10) || " << line
      << " || CASE WHEN n % 58 = 0 THEN char(12, 13) ELSE '' END\n"
      << "FROM (SELECT row_number() OVER () AS n, * FROM freq WHERE county = " << sql_text(padded)
      << ");\n"
      << "SELECT char(12, 13) FROM (SELECT count(*) AS n FROM freq WHERE county = "
      << sql_text(padded) << ") WHERE n % 58 <> 0;\n.output stdout\n";
}

// What listing mode prepares: the table and its indexes, the county, the
// SQLite copy and the two scripts of the peer.
struct ListingSetup {
  std::string dir, table_path, db_path, county, heading;
  std::string ours_out, lite_out, script, lines_out, lines_script;
  long expected = 0;  // the county's records
};

ListingSetup prepare_listing(const std::string& dir, uint32_t n, const std::string& county) {
  ListingSetup L;
  L.dir = dir;
  L.table_path = dir + "/" + kv::table::kFreqTableFile;
  make_table(L.table_path, n);
  n = table::DbfFile::open(platform::posix_file_system(), L.table_path, false, true)
          ->record_count();
  bool have_indexes = true;
  for (const char* f : kIndexFiles) have_indexes = have_indexes && fs::exists(dir + "/" + f);
  if (!have_indexes) {
    std::fprintf(stderr, "building the indexes through the program's start-up\n");
    auto s = start(dir, dir + "/printer.out");
    wait_menu(*s);
    quit(*s);
  }

  auto t = table::DbfFile::open(platform::posix_file_system(), L.table_path, false, true);
  County c = pick_county(*t, county);
  L.county = c.name;
  L.expected = static_cast<long>(c.recnos.size());
  std::printf("records %u, county %s: %ld records\n", n, L.county.c_str(), L.expected);

  L.db_path = dir + "/listing.sqlite";
  sqlite3* db = bench::load_sqlite(L.db_path, *t);
  bench::sqlite_check(sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS ix_county ON freq(county)",
                                   nullptr, nullptr, nullptr),
                      db, "create index");
  sqlite3_close(db);
  std::string line = line_sql(*t);
  t.reset();

  L.heading = heading_of(L.county);
  L.ours_out = dir + "/printer.out";
  L.lite_out = dir + "/sqlite.out";
  L.script = dir + "/listing.sql";
  write_pages_script(L.script, L.lite_out, L.county, line);
  L.lines_out = dir + "/sqlite-lines.out";
  L.lines_script = dir + "/listing-lines.sql";
  std::ofstream sql(L.lines_script);
  sql << ".mode list\n.headers off\n.output " << L.lines_out << "\n"
      << "SELECT " << line << " FROM freq WHERE county = " << sql_text(c.padded)
      << ";\n.output stdout\n";
  return L;
}

// Runs the program and sqlite3 once; in, the times of each build (one
// session each) and of the two scripts.
void listing_round(const ListingSetup& L, int r,
                   std::vector<std::unique_ptr<test::PtySession>>& sessions,
                   const std::vector<std::string>& outs, std::vector<std::vector<double>>& ours,
                   std::vector<double>& lite, std::vector<double>& lines) {
  std::string report;
  for (size_t k = 0; k < sessions.size(); ++k) {
    test::PtySession& s = *sessions[k];
    fs::remove(outs[k]);  // the printer appends each job to its file
    s.clear_output();
    s.reset_bytes();
    std::string load = load_average();
    auto t0 = Clock::now();
    print_county(s, L.county);
    double a = seconds_since(t0);
    ours[k].push_back(a);
    size_t screen_bytes = s.bytes_received();
    s.wait_quiet(100, 10000);
    char part[200];
    std::snprintf(part, sizeof part, "%s %.3f s (load %s, %zu bytes to the terminal) | ",
                  k == 0 ? "korvante" : "other", a, load.c_str(), screen_bytes);
    report += part;
  }
  std::string load2 = load_average();
  fs::remove(L.lite_out);
  auto t0 = Clock::now();
  run({"/usr/bin/sqlite3", L.db_path}, L.script.c_str());
  double b = seconds_since(t0);
  lite.push_back(b);
  std::string load3 = load_average();
  fs::remove(L.lines_out);
  t0 = Clock::now();
  run({"/usr/bin/sqlite3", L.db_path}, L.lines_script.c_str());
  double c = seconds_since(t0);
  lines.push_back(c);
  std::printf("round %d: %ssqlite3 %.3f s (load %s) | sqlite3 lines only %.3f s (load %s)", r + 1,
              report.c_str(), b, load2.c_str(), c, load3.c_str());
  for (size_t k = 0; k < sessions.size(); ++k)
    std::printf(" | %s ratio %.3f, lines only %.3f", k == 0 ? "korvante" : "other",
                ours[k].back() / b, ours[k].back() / c);
  std::printf("\n");
  std::fflush(stdout);
}

int listing(const std::string& dir, uint32_t n, int rounds, const std::string& county) {
  ListingSetup L = prepare_listing(dir, n, county);
  // Warm the files both sides read, as a read of each file leaves them in
  // the page cache: pages that a cold listing faulted in through the
  // program's mapping are held one by one, not in the large runs a read
  // makes, and every later walk through a mapping then pays for that (a
  // third of the warm listing's time, measured); they are dropped first.
  for (const std::string& f : {L.db_path, L.table_path, dir + "/county.ntx"}) {
    drop_cached(f);
    run({"cat", f});
  }
  // One session per build measured; the builds print to files of their own.
  std::vector<std::string> builds{g_binary};
  if (!g_other.empty()) builds.push_back(g_other);
  std::vector<std::unique_ptr<test::PtySession>> sessions;
  std::vector<std::string> outs;
  for (size_t k = 0; k < builds.size(); ++k) {
    outs.push_back(k == 0 ? L.ours_out : dir + "/printer-other.out");
    sessions.push_back(start(dir, outs[k], builds[k]));
    wait_menu(*sessions[k]);
  }
  if (g_cold_first) {
    drop_cached(L.table_path);
    drop_cached(dir + "/county.ntx");
    print_county(*sessions[0], L.county);
    sessions[0]->wait_quiet(100, 10000);
  }
  std::vector<std::vector<double>> ours(builds.size());
  std::vector<double> lite, lines;
  for (int r = 0; r < rounds; ++r) listing_round(L, r, sessions, outs, ours, lite, lines);
  for (auto& s : sessions) quit(*s);

  double ml = median(lite), mc = median(lines);
  for (size_t k = 0; k < builds.size(); ++k) {
    double mo = median(ours[k]);
    std::printf(
        "medians of %d rounds: %s %.3f s, sqlite3 %.3f s, ratio %.3f | sqlite3 lines only %.3f s, "
        "ratio %.3f (goal <= 0.45)\n",
        rounds, builds[k].c_str(), mo, ml, mo / ml, mc, mo / mc);
  }

  std::string a = read_file(L.ours_out), b = read_file(L.lite_out);
  std::vector<std::string> la = record_lines(a, L.heading), lb = record_lines(b, L.heading);
  std::printf(
      "printed %zu bytes, %zu record lines | sqlite3 %zu bytes, %zu record lines | same lines: "
      "%s | same bytes: %s\n",
      a.size(), la.size(), b.size(), lb.size(), la == lb ? "yes" : "NO", a == b ? "yes" : "no");
  bool same_builds = true;
  if (builds.size() > 1) {
    same_builds = read_file(outs[1]) == a;
    std::printf("the two builds printed the same bytes: %s\n", same_builds ? "yes" : "NO");
  }
  std::vector<std::string> lc = record_lines(read_file(L.lines_out), L.heading);
  std::printf("sqlite3 lines only: %zu record lines, the same: %s\n", lc.size(),
              lc == la ? "yes" : "NO");
  return la == lb && lc == la && same_builds && static_cast<long>(la.size()) == L.expected ? 0 : 1;
}

// Counters of /proc/PID/io.
struct ProcIo {
  long long rchar = 0, syscr = 0, syscw = 0, read_bytes = 0;
  ProcIo operator-(const ProcIo& o) const {
    return {rchar - o.rchar, syscr - o.syscr, syscw - o.syscw, read_bytes - o.read_bytes};
  }
};

ProcIo io_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/io");
  ProcIo io;
  std::string key;
  long long value;
  while (f >> key >> value) {
    if (key == "rchar:") io.rchar = value;
    if (key == "syscr:") io.syscr = value;
    if (key == "syscw:") io.syscw = value;
    if (key == "read_bytes:") io.read_bytes = value;
  }
  return io;
}

// Major page faults of a process so far (/proc/PID/stat, field 12).
long major_faults(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 12 && rest >> field; ++i) {
  }
  return std::atol(field.c_str());
}

// Bytes the disk delivered to the waited children so far.
long long children_read_bytes() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<long long>(ru.ru_inblock) * 512;
}

// The files of reads mode: the table, the county index, the printer's file.
struct ReadsFiles {
  std::string table, ntx, out;
};

struct Printed {
  double secs;
  long long read_bytes;
  std::string bytes;  // the printed file
};

// One printed listing of the county by one build, with its line of figures
// (bound: the bytes rchar is held to); when cold, the table and the county
// index are dropped from the page cache first.
Printed print_measured(test::PtySession& s, const ReadsFiles& f, const std::string& county,
                       bool cold, const char* label, double bound) {
  fs::remove(f.out);
  if (cold) {
    drop_cached(f.table);
    drop_cached(f.ntx);
  }
  std::string load = load_average();
  ProcIo before = io_of(s.pid());
  long faults = major_faults(s.pid());
  auto t0 = Clock::now();
  print_county(s, county);
  double secs = seconds_since(t0);
  s.wait_quiet(100, 60000);
  ProcIo d = io_of(s.pid()) - before;
  faults = major_faults(s.pid()) - faults;
  std::printf(
      "%s (load %s): %.3f s, rchar %lld (%.2f x (2 x records + index pages), goal <= 1), %lld "
      "read calls, read_bytes %lld, %ld major faults\n",
      label, load.c_str(), secs, d.rchar, static_cast<double>(d.rchar) / bound, d.syscr,
      d.read_bytes, faults);
  return {secs, d.read_bytes, read_file(f.out)};
}

// The county's records straight from the table, the page cache warm: one
// pread per record, 1 MiB blocks over their span, and each copied out of a
// new mapping of the table (as the program reads them).
int records_alone(const std::string& table_path, const County& c, size_t len, uint64_t first,
                  uint32_t records, int rounds) {
  int fd = ::open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(size_t{1} << 20);
  std::vector<double> each, blocks, mapped;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (uint32_t rec : c.recnos)
      if (::pread(fd, buf.data(), len, static_cast<off_t>(first + (rec - 1ull) * len)) < 0)
        return 2;
    each.push_back(seconds_since(t0));
    t0 = Clock::now();
    uint64_t lo = first + (c.recnos.front() - 1ull) * len, hi = first + c.recnos.back() * len;
    for (uint64_t o = lo; o < hi; o += buf.size())
      if (::pread(fd, buf.data(), buf.size(), static_cast<off_t>(o)) < 0) return 2;
    blocks.push_back(seconds_since(t0));
    // A new mapping each round, as the program maps the table at its open.
    t0 = Clock::now();
    uint64_t size = first + static_cast<uint64_t>(records) * len;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 2;
    for (uint32_t rec : c.recnos)
      std::memcpy(buf.data(), static_cast<const char*>(map) + first + (rec - 1ull) * len, len);
    ::munmap(map, size);
    mapped.push_back(seconds_since(t0));
  }
  ::close(fd);
  double me = median(each), mb = median(blocks), mm = median(mapped);
  std::printf(
      "the records alone, warm, medians of %d: one pread per record %.1f ms, 1 MiB blocks over "
      "their span %.1f ms, ratio %.2f; each copied from a mapping of the table %.1f ms, ratio to "
      "the blocks %.2f\n",
      rounds, me * 1000, mb * 1000, me / mb, mm * 1000, mm / mb);
  return 0;
}

// The same records from a cold cache, each round after the table is
// dropped: copied out of a new mapping once plainly (each fault waits for
// its read-around) and once for each join after the pages they lie in were
// asked for at once, one posix_fadvise(WILLNEED) per run of pages, runs
// with at most `gap` pages between them made one, so that the disk has
// them all in flight: the floor of a listing that reads them through the
// page cache (the unmapping is left out, as the program unmaps aside).
// The variants take turns; lite: sqlite3's cold median, for the ratios.
void records_cold(const std::string& table_path, const County& c, size_t len, uint64_t first,
                  uint32_t records, int rounds, double lite) {
  uint64_t size = first + static_cast<uint64_t>(records) * len;
  std::vector<uint64_t> pages;  // ascending, as the index holds equal keys
  for (uint32_t rec : c.recnos)
    for (uint64_t p = (first + (rec - 1ull) * len) / 4096; p <= (first + rec * len - 1) / 4096; ++p)
      if (pages.empty() || pages.back() < p) pages.push_back(p);
  const int gaps[] = {-1, 0, 2, 4, 8};  // -1: nothing asked
  std::vector<std::vector<double>> secs(std::size(gaps));
  std::vector<char> buf(len);
  for (int r = 0; r < rounds; ++r)
    for (size_t v = 0; v < std::size(gaps); ++v) {
      drop_cached(table_path);
      int fd = ::open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
      auto t0 = Clock::now();
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) std::exit(2);
      for (size_t i = 0; gaps[v] >= 0 && i < pages.size();) {
        size_t j = i + 1;
        while (j < pages.size() && pages[j] - pages[j - 1] <= static_cast<uint64_t>(gaps[v]) + 1)
          ++j;
        ::posix_fadvise(fd, static_cast<off_t>(pages[i] * 4096),
                        static_cast<off_t>((pages[j - 1] + 1 - pages[i]) * 4096),
                        POSIX_FADV_WILLNEED);
        i = j;
      }
      for (uint32_t rec : c.recnos)
        std::memcpy(buf.data(), static_cast<const char*>(map) + first + (rec - 1ull) * len, len);
      secs[v].push_back(seconds_since(t0));
      ::munmap(map, size);
      ::close(fd);
    }
  std::printf("the records alone, cold (load %s), medians of %d, %zu pages: from a mapping %.1f ms",
              load_average().c_str(), rounds, pages.size(), median(secs[0]) * 1000);
  for (size_t v = 1; v < std::size(gaps); ++v)
    std::printf(" | asked at once, gaps of up to %d pages joined, %.1f ms (%.2f x sqlite3)",
                gaps[v], median(secs[v]) * 1000, median(secs[v]) / lite);
  std::printf("\n");
}

int reads(const std::string& dir, uint32_t n, int rounds, const std::string& county_name) {
  std::string table_path = dir + "/" + kv::table::kFreqTableFile, ntx = dir + "/county.ntx";
  std::string db_path = dir + "/listing.sqlite";
  make_table(table_path, n);
  if (!fs::exists(ntx) || !fs::exists(db_path)) {
    std::fprintf(stderr, "run listing mode on %s first (indexes, the SQLite copy)\n", dir.c_str());
    return 2;
  }
  auto t = table::DbfFile::open(platform::posix_file_system(), table_path, false, true);
  County c = pick_county(*t, county_name);
  size_t len = static_cast<size_t>(t->record_length());
  uint64_t first = static_cast<uint64_t>(t->header_length());
  uint32_t records = t->record_count();
  std::string line = line_sql(*t);
  t.reset();  // the program opens the table for exclusive use
  long long rec_bytes = static_cast<long long>(c.recnos.size() * len);
  // The leaves holding the county's entries are at least half full, and the
  // walk reads at most one path from the root besides them.
  int key = static_cast<int>(c.padded.size());
  long long per_leaf = ((1024 - 2) / (key + 10) - 1) / 2;
  long long ntx_bytes = (static_cast<long long>(c.recnos.size()) / per_leaf + 8) * 1024;
  std::printf("county %s: %zu records, %lld bytes of records, index pages up to %lld bytes\n",
              c.name.c_str(), c.recnos.size(), rec_bytes, ntx_bytes);
  // sqlite3 writes this county's pages (the script of listing mode may be
  // another county's).
  std::string script = dir + "/reads.sql", out = dir + "/printer.out";
  write_pages_script(script, dir + "/sqlite.out", c.name, line);
  ReadsFiles files{table_path, ntx, out};

  std::vector<std::string> builds{g_binary};
  if (!g_other.empty()) builds.push_back(g_other);
  std::vector<std::unique_ptr<test::PtySession>> sessions;
  for (const std::string& b : builds) {
    sessions.push_back(start(dir, out, b));
    wait_menu(*sessions.back());
  }
  // Per build and for sqlite3, the times of the cold rounds, for medians.
  std::vector<std::vector<double>> cold_ours(builds.size());
  std::vector<double> cold_lite;
  Printed this_round{};  // this build's figures in the round
  std::vector<std::string> printed(builds.size());
  bool same = true;  // every build's printed file is sqlite3's pages, every round
  for (bool cold : {false, true}) {
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < builds.size(); ++k) {
        std::string label = std::string(cold ? "cold" : "warm") + " round " +
                            std::to_string(r + 1) + (k == 0 ? ", korvante" : ", other");
        Printed got = print_measured(*sessions[k], files, c.name, cold, label.c_str(),
                                     static_cast<double>(2 * rec_bytes + ntx_bytes));
        if (cold) cold_ours[k].push_back(got.secs);
        if (k == 0) this_round = got;
        printed[k] = std::move(got.bytes);
      }
      if (cold) drop_cached(db_path);
      std::string load = load_average();
      long long lite0 = children_read_bytes();
      auto t1 = Clock::now();
      fs::remove(dir + "/sqlite.out");
      run({"/usr/bin/sqlite3", db_path}, script.c_str());
      double lite_secs = seconds_since(t1);
      long long lite = children_read_bytes() - lite0;
      if (cold) cold_lite.push_back(lite_secs);
      std::string pages = read_file(dir + "/sqlite.out");
      for (const std::string& p : printed) same = same && p == pages;
      std::printf(
          "%s round %d, sqlite3 (load %s): %.3f s, read_bytes %lld | korvante's read_bytes ratio "
          "%.2f, time ratio %.3f\n",
          cold ? "cold" : "warm", r + 1, load.c_str(), lite_secs, lite,
          lite > 0 ? static_cast<double>(this_round.read_bytes) / static_cast<double>(lite) : 0.0,
          this_round.secs / lite_secs);
      std::fflush(stdout);
    }
  }
  for (auto& s : sessions) quit(*s);
  double ml = median(cold_lite);
  for (size_t k = 0; k < builds.size(); ++k)
    std::printf("cold, medians of %d: %s %.3f s, sqlite3 %.3f s, ratio %.3f (goal <= 0.7)\n",
                rounds, builds[k].c_str(), median(cold_ours[k]), ml, median(cold_ours[k]) / ml);
  std::printf("printed files the same bytes as sqlite3's pages in every round: %s\n",
              same ? "yes" : "NO");
  records_cold(table_path, c, len, first, records, rounds, ml);
  return records_alone(table_path, c, len, first, records, rounds);
}

double median_ll(std::vector<long long> v) {
  std::vector<double> d(v.begin(), v.end());
  return median(d);
}

// Sends a key and counts what the program writes until its output rests.
struct Step {
  long long writes, bytes;
};

Step step(test::PtySession& s, std::string_view key) {
  ProcIo before = io_of(s.pid());
  s.reset_bytes();
  s.send(key);
  s.wait_quiet(80, 20000);
  return {(io_of(s.pid()) - before).syscw, static_cast<long long>(s.bytes_received())};
}

int screens(const std::string& dir, uint32_t n, int rounds, const std::string& county_name) {
  std::string table_path = dir + "/" + kv::table::kFreqTableFile;
  make_table(table_path, n);
  std::string county;
  {
    auto t = table::DbfFile::open(platform::posix_file_system(), table_path, false, true);
    county = pick_county(*t, county_name).name;
  }
  auto s = start(dir, dir + "/printer.out");
  wait_menu(*s);
  std::map<std::string, std::vector<long long>> writes, bytes;
  auto add = [&](const char* what, Step st) {
    writes[what].push_back(st.writes);
    bytes[what].push_back(st.bytes);
  };
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 8; ++i)
      add("menu move", step(*s, i < 4 ? test::keys::kDown : test::keys::kUp));
    s->send("b");
    s->wait_for("COUNTY?", 20000);
    s->send(county + "\r");
    s->wait_quiet(80, 20000);
    s->send("\r");  // PRINT? N: on the screen only
    if (!s->wait_for("PRESS ANY KEY", 20000) || !s->wait_quiet(80, 20000)) {
      std::fprintf(stderr, "no listing page:\n%s\n", s->dump().c_str());
      return 2;
    }
    for (int i = 0; i < 10; ++i) add("listing page", step(*s, " "));
    s->send_lone_esc();
    wait_menu(*s);
    s->send("c");
    s->wait_quiet(200, 20000);
    for (int i = 0; i < 10; ++i) add("browser page", step(*s, test::keys::kPgDn));
    s->send_lone_esc();
    wait_menu(*s);
  }
  quit(*s);
  for (const char* what : {"menu move", "listing page", "browser page"}) {
    double w = median_ll(writes[what]);
    std::printf(
        "%s: median %.1f write calls (max %lld), %.0f bytes, over %zu screens | ratio to one write "
        "a screen: %.1f (goal <= 2)\n",
        what, w, *std::max_element(writes[what].begin(), writes[what].end()),
        median_ll(bytes[what]), writes[what].size(), w);
  }
  return 0;
}

struct Memory {
  long rss_kib = 0, hwm_kib = 0;
};

Memory memory_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string key;
  long value;
  while (f >> key) {
    if (key == "VmRSS:" && f >> value) m.rss_kib = value;
    if (key == "VmHWM:" && f >> value) m.hwm_kib = value;
  }
  return m;
}

Memory idle_at_menu(const std::string& cwd) {
  auto s = start(cwd, cwd + "/printer.out");
  wait_menu(*s);
  Memory m = memory_of(s->pid());
  quit(*s);
  return m;
}

int idle(const std::string& dir, uint32_t n, int rounds) {
  std::string table_path = dir + "/" + kv::table::kFreqTableFile;
  make_table(table_path, n);
  n = table::DbfFile::open(platform::posix_file_system(), table_path, false, true)->record_count();
  // The same table in a folder of its own, linked, so that start-up finds
  // no index there.
  std::string bare = dir + "/idle";
  fs::create_directories(bare);
  fs::remove(bare + "/" + kv::table::kFreqTableFile);
  fs::create_hard_link(table_path, bare + "/" + kv::table::kFreqTableFile);
  run({"cat", table_path});
  for (int r = 0; r < rounds; ++r) {
    for (const char* f : kIndexFiles) fs::remove(bare + "/" + f);
    std::string load = load_average();
    auto t0 = Clock::now();
    Memory built = idle_at_menu(bare);
    double secs = seconds_since(t0);
    std::string load2 = load_average();
    // The indexes start-up just wrote are now present.
    Memory present = idle_at_menu(bare);
    std::printf(
        "%u records, round %d: indexes built at start-up (%.1f s, load %s): VmRSS %.1f MiB "
        "(peak %.1f) | indexes present (load %s): VmRSS %.1f MiB (peak %.1f) | difference %.1f "
        "MiB (goal <= 1)\n",
        n, r + 1, secs, load.c_str(), built.rss_kib / 1024.0, built.hwm_kib / 1024.0, load2.c_str(),
        present.rss_kib / 1024.0, present.hwm_kib / 1024.0,
        (built.rss_kib - present.rss_kib) / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "";
  std::string dir, county;
  uint32_t n = 0;
  int rounds = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--records") == 0)
      n = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--county") == 0) county = argv[i + 1];
    if (std::strcmp(argv[i], "--binary") == 0) g_binary = argv[i + 1];
    if (std::strcmp(argv[i], "--other") == 0) g_other = argv[i + 1];
    if (std::strcmp(argv[i], "--cold-first") == 0)
      g_cold_first = std::strcmp(argv[i + 1], "no") != 0;
  }
  if ((mode != "listing" && mode != "idle" && mode != "reads" && mode != "screens") ||
      dir.empty()) {
    std::fprintf(stderr,
                 "usage: %s listing|reads|screens --dir DIR [--records N] [--rounds R] [--county "
                 "NAME] [--binary KORVANTE] [--other KORVANTE] [--cold-first yes]\n"
                 "       %s idle --dir DIR [--records N] [--rounds R]\n",
                 argv[0], argv[0]);
    return 2;
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir).string();
  try {
    if (mode == "listing") return listing(dir, n, rounds < 0 ? 5 : rounds, county);
    if (mode == "reads") return reads(dir, n, rounds < 0 ? 3 : rounds, county);
    if (mode == "screens") return screens(dir, n, rounds < 0 ? 3 : rounds, county);
    return idle(dir, n, rounds < 0 ? 1 : rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
