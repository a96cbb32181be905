// Start-up with no index files, from outside: the real program in a
// pseudo-terminal until its menu is drawn, against a warm read of the table,
// sqlite3's three CREATE INDEX and GNU sort of the same keys.
//
//   bench_startup --dir DIR [--sizes 1000000,4000000,8000000] [--rounds R]
//                 [--other PATH] [--peers no]
//
// For each size, DIR/<n> holds a sample table made once with `korvante-table
// sample` (kept for later runs), a folder start/ with a hard link to it (so
// that start-up finds no index there), the three indexes' keys one a line
// as the index stores them, and an SQLite copy of the rows (the table freq
// of bench_sqlite.h), loaded once and not timed.  R rounds (3 by default),
// each through every size in turn so that the machine's load weighs on all
// alike, time:
//  - `cat frequenc.dbf > /dev/null`, after a first cat that warms it;
//  - the program (this build's korvante, and the binary PATH beside it with
//    --other, the two taking turns) started in start/ with the index files
//    removed: from the spawn until the menu's last item is on the screen
//    (the table opened, the three indexes built, synced and renamed, the
//    screen painted);
//  - the sqlite3 shell (/usr/bin/sqlite3) running CREATE INDEX on city,
//    county and frequency, from the process's start to its exit (the
//    indexes dropped beforehand, untimed);
//  - `LC_ALL=C sort -o /dev/null KEYS` for each index's keys, one after the
//    other (sort's own threads as it chooses them).
//  - the disk's own floor for the index files: dd writing as many bytes as
//    the three files hold, with direct I/O and a sync (oflag=direct
//    conv=fsync, 1 MiB blocks), since start-up puts them on the disk
//    before the menu comes.
// It prints each round (with each program's peak resident size, VmHWM at
// its menu), then the medians, each program's time ÷ the cat
// (goal <= 8 at 4M and 8M), its growth from the first size to the last
// against n log n (goal <= 1.15), and the ratios to sqlite3 and sort; and
// whether the index files written by the two programs are the same bytes.
// `--peers no` leaves sqlite3 and sort out (neither prepared nor run), for
// runs that compare the program with the warm read alone, such as one pinned
// to two cores with taskset.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "table/key_expr.h"

extern char** environ;

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;
using kv::bench::load_average;
using kv::bench::median;
using kv::bench::seconds_since;
namespace fs = std::filesystem;

// Runs argv (standard input from in_file, output to /dev/null) and waits;
// c_locale puts LC_ALL=C in place of the locale settings.
void run(const std::vector<std::string>& args, const char* in_file = nullptr,
         bool c_locale = false) {
  kv::bench::run_program(args, {in_file, "/dev/null", c_locale});
}

double timed(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return seconds_since(t0);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

struct Size {
  uint32_t records = 0;
  std::string dir, table, start, db, create_sql, drop_sql;
  std::vector<std::string> keys;  // one file per index
  std::vector<double> cat, sqlite, sort, disk;
  std::vector<std::vector<double>> program;  // per binary
  std::vector<long> peak_kib;                // per binary, the largest seen
};

bool g_peers = true;  // --peers no: sqlite3 and sort are left out

void prepare(Size& s) {
  fs::create_directories(s.start);
  s.table = s.dir + "/" + kv::table::kFreqTableFile;
  bool have = false;
  if (fs::exists(s.table))
    have =
        table::DbfFile::open(platform::posix_file_system(), s.table, false, true)->record_count() ==
        s.records;
  if (!have) {
    fs::remove(s.table);
    std::fprintf(stderr, "making %s with %u records\n", s.table.c_str(), s.records);
    run({KV_TABLE_TOOL, "sample", "--records", std::to_string(s.records), "--out", s.table});
  }
  fs::remove(s.start + "/" + kv::table::kFreqTableFile);
  fs::create_hard_link(s.table, s.start + "/" + kv::table::kFreqTableFile);
  if (!g_peers) return;
  auto t = table::DbfFile::open(platform::posix_file_system(), s.table, false, true);
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string path = s.dir + "/" + ix.ntx_name + ".keys";
    s.keys.push_back(path);
    if (fs::exists(path)) continue;
    table::KeyExpr k = table::KeyExpr::compile(ix.key_text, *t);
    size_t K = static_cast<size_t>(k.spec().key_size);
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::vector<char> line(K + 1, '\n');
    t->scan([&](uint32_t, const char* rec) {
      k.key_into(rec, line.data());
      std::fwrite(line.data(), 1, K + 1, f);
    });
    std::fclose(f);
  }
  s.db = s.dir + "/startup.sqlite";
  sqlite3_close(bench::load_sqlite(s.db, *t));
  s.create_sql = s.dir + "/create.sql";
  s.drop_sql = s.dir + "/drop.sql";
  std::ofstream create(s.create_sql), drop(s.drop_sql);
  for (const table::IndexDef& ix : table::kIndexes) {
    create << "CREATE INDEX ix_" << ix.key_text << " ON freq(" << ix.key_text << ");\n";
    drop << "DROP INDEX IF EXISTS ix_" << ix.key_text << ";\n";
  }
}

long peak_kib_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (f >> key)
    if (key == "VmHWM:" && f >> value) return value;
  return 0;
}

// From the spawn to the menu's last item drawn, in a folder without index
// files; the program is quit afterwards.  peak: its VmHWM at the menu.
double start_up(const std::string& binary, const std::string& cwd, long& peak) {
  for (const table::IndexDef& ix : table::kIndexes) fs::remove(cwd + "/" + ix.ntx_name);
  test::PtySession::Options opt;
  opt.cwd = cwd;
  opt.env.emplace_back("KORVANTE_PRINTER", cwd + "/printer.out");
  auto t0 = Clock::now();
  test::PtySession s(std::vector<std::string>{binary}, opt);
  if (!s.wait_for("Q - QUIT TO DOS", 600000)) {
    std::fprintf(stderr, "%s: the menu did not come:\n%s\n", binary.c_str(), s.dump().c_str());
    std::exit(2);
  }
  double secs = seconds_since(t0);
  s.wait_quiet(100, 10000);
  peak = peak_kib_of(s.pid());
  s.send("q");
  s.wait_exit(10000);
  return secs;
}

// One round at one size: the warm cat, each program's start-up (the index
// files each wrote compared with the first binary's of round 1), the disk
// floor and, unless --peers no, sqlite3 and sort.
void one_round(Size& s, const std::vector<std::string>& binaries, int r,
               std::map<std::string, std::string>& written, bool& same) {
  std::string load = load_average(1);
  run({"cat", s.table});
  s.cat.push_back(timed([&] { run({"cat", s.table}); }));
  std::printf("round %d, %u records (load %s): cat %.3f s", r + 1, s.records, load.c_str(),
              s.cat.back());
  for (size_t b = 0; b < binaries.size(); ++b) {
    long peak = 0;
    s.program[b].push_back(start_up(binaries[b], s.start, peak));
    s.peak_kib[b] = std::max(s.peak_kib[b], peak);
    std::printf(" | %s %.3f s (peak %.1f MiB)", b == 0 ? "korvante" : "other", s.program[b].back(),
                peak / 1024.0);
    uintmax_t index_bytes = 0;
    for (const table::IndexDef& ix : table::kIndexes) {
      std::string bytes = read_file(s.start + "/" + ix.ntx_name);
      index_bytes += bytes.size();
      std::string key = std::to_string(s.records) + ix.ntx_name;
      // Removed before each start, every file has version 1.
      if (b == 0 && r == 0) written[key] = bytes;
      same = same && bytes == written[key];
    }
    if (b + 1 == binaries.size()) {
      std::string floor = s.dir + "/floor.bin";
      std::string count = "count=" + std::to_string((index_bytes + (1u << 20) - 1) >> 20);
      s.disk.push_back(timed([&] {
        run({"dd", "if=/dev/zero", "of=" + floor, "bs=1M", count, "oflag=direct", "conv=fsync",
             "status=none"});
      }));
      fs::remove(floor);
    }
  }
  if (g_peers) {
    run({"/usr/bin/sqlite3", s.db}, s.drop_sql.c_str());
    s.sqlite.push_back(timed([&] { run({"/usr/bin/sqlite3", s.db}, s.create_sql.c_str()); }));
    s.sort.push_back(timed([&] {
      for (const std::string& k : s.keys) run({"sort", "-o", "/dev/null", k}, nullptr, true);
    }));
  } else {
    s.sqlite.push_back(0);
    s.sort.push_back(0);
  }
  std::printf(" | disk floor %.3f s | sqlite3 %.3f s | sort %.3f s (load after %s)\n",
              s.disk.back(), s.sqlite.back(), s.sort.back(), load_average(1).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, sizes = "1000000,4000000,8000000";
  int rounds = 3;
  std::vector<std::string> binaries{KV_BINARY};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = argv[i + 1];
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--other") == 0) binaries.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--peers") == 0) g_peers = std::strcmp(argv[i + 1], "no") != 0;
  }
  if (dir.empty() || rounds < 1) {
    std::fprintf(stderr,
                 "usage: %s --dir DIR [--sizes N,N,...] [--rounds R] [--other KORVANTE] "
                 "[--peers no]\n",
                 argv[0]);
    return 2;
  }
  dir = fs::absolute(dir).string();
  std::vector<Size> all;
  for (std::stringstream ss(sizes); ss.good();) {
    std::string n;
    std::getline(ss, n, ',');
    Size s;
    s.records = static_cast<uint32_t>(std::strtoul(n.c_str(), nullptr, 10));
    s.dir = dir + "/" + n;
    s.start = s.dir + "/start";
    s.program.resize(binaries.size());
    s.peak_kib.resize(binaries.size());
    prepare(s);
    all.push_back(std::move(s));
  }

  std::map<std::string, std::string> written;  // the index files of the first binary
  bool same = true;
  for (int r = 0; r < rounds; ++r) {
    for (Size& s : all) {
      one_round(s, binaries, r, written, same);
    }
  }

  std::printf("\nmedians of %d rounds (seconds)\n", rounds);
  for (const Size& s : all) {
    double cat = median(s.cat), lite = median(s.sqlite), sort = median(s.sort);
    double disk = median(s.disk);
    std::printf(
        "%u records: cat %.3f | disk floor %.3f (x cat %.1f) | sqlite3 three CREATE INDEX %.3f | "
        "sort %.3f\n",
        s.records, cat, disk, disk / cat, lite, sort);
    for (size_t b = 0; b < binaries.size(); ++b) {
      double p = median(s.program[b]);
      std::printf(
          "  %-8s start-up %.3f s: x cat %.1f (goal <= 8) | x disk floor %.2f | x sqlite3 %.3f | "
          "x sort %.3f | peak %.1f MiB\n",
          b == 0 ? "korvante" : "other", p, p / cat, p / disk, p / lite, p / sort,
          s.peak_kib[b] / 1024.0);
    }
  }
  if (all.size() > 1) {
    const Size &a = all.front(), &z = all.back();
    double na = a.records, nz = z.records;
    double predicted = (nz * std::log(nz)) / (na * std::log(na));
    for (size_t b = 0; b < binaries.size(); ++b) {
      double growth = median(z.program[b]) / median(a.program[b]);
      std::printf(
          "%-8s growth from %u to %u records: %.2f x, n log n predicts %.2f: ratio %.2f "
          "(goal <= 1.15)\n",
          b == 0 ? "korvante" : "other", a.records, z.records, growth, predicted,
          growth / predicted);
    }
  }
  if (binaries.size() > 1)
    std::printf("index files of the two programs the same bytes: %s\n", same ? "yes" : "NO");
  return binaries.size() > 1 && !same ? 1 : 0;
}
