// Benchmark of index builds against SQLite, GNU sort and a plain read.
//
//   bench_index_build compare --dir DIR [--records N] [--runs R]
//   bench_index_build rss --dir DIR --records N
//   bench_index_build build-all TABLE DIR
//
// compare: makes DIR/frequenc.dbf with N records (1,000,000 by default;
// kept when it already has N) with `korvante-table sample` (FREQUENCY N
// 12.4, LICENSEE C 28, SERVICE C 8, CALLSIGN C 8, CITY C 12, COUNTY C 20)
// and times, best of R runs with the table warm in the page cache:
//  - each of the city, county and frequency index builds, each in a fresh
//    process of this binary (build_index: one scan, the sort, the pages
//    written, fsync and rename included, and the process start);
//  - `cat frequenc.dbf > /dev/null`;
//  - `LC_ALL=C sort --parallel=1 -o /dev/null KEYS` on a file holding that
//    index's keys, one a line, as the index stores them;
//  - SQLite creating the same three indexes (CREATE INDEX through the C API,
//    default settings) on a table holding the same rows, loaded beforehand
//    and not timed.
// It prints each figure and its ratio to the goals.
//
// scale: at the sizes (1M, 4M and 8M records by default; tables DIR/1m,
// DIR/4m ... made once and kept), R rounds (3 by default), each through
// every size in turn, of a warm `cat` of the table and the three builds,
// each in a fresh process: each build's median time, its ratio to the
// n log n prediction from its time at the first size, its peak RSS, and the
// three builds against the cat; the load average before each round.
//
// build-all: the three indexes of TABLE built from one scan into DIR (the
// program's start-up and rebuild), for profiling.
//
// rss: makes a table of N records and runs each build in a fresh process of
// this binary (so nothing of the table generation counts), reporting the
// peak resident size the kernel gives for it (getrusage of the child).
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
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
#include <functional>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_util.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "table/index_builds.h"
#include "table/key_expr.h"
#include "table/ntx_index.h"

extern char** environ;

namespace {

using namespace kv::table;
using kv::bench::load_sqlite;
constexpr auto check = kv::bench::sqlite_check;
using Clock = std::chrono::steady_clock;
using kv::bench::load_average;
using kv::bench::median;
using kv::bench::seconds_since;

double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Runs argv, waits, and answers the child's peak RSS in KiB.
long run(const std::vector<std::string>& args, const char* out_file = nullptr,
         bool c_locale = false) {
  return kv::bench::run_program(args, {nullptr, out_file, c_locale});
}

// --- the table -------------------------------------------------------------

// The sample table of korvante-table (built beside the program), made once
// per size and kept.
void make_table(const std::string& path, uint32_t n) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (DbfFile::open(kv::platform::posix_file_system(), path, false, true)->record_count() == n)
      return;
    ::unlink(path.c_str());
  }
  std::string tool = (std::filesystem::path(KV_BINARY).parent_path() / "korvante-table").string();
  std::fprintf(stderr, "making %s with %u records\n", path.c_str(), n);
  run({tool, "sample", "--fields", "six", "--records", std::to_string(n), "--out", path},
      "/dev/null");
}

void build_one(const std::string& table_path, const std::string& out, const char* expr) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), table_path, false, true);
  build_index(kv::platform::posix_file_system(), out, *t, KeyExpr::compile(expr, *t));
}

// The three indexes of the program from one scan, into dir.
void build_all(const std::string& table_path, const std::string& dir) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), table_path, false, true);
  std::vector<IndexJob> jobs;
  for (const IndexDef& ix : kIndexes)
    jobs.push_back({dir + "/" + ix.ntx_name, KeyExpr::compile(ix.key_text, *t)});
  for (const std::exception_ptr& e : build_indexes(kv::platform::posix_file_system(), *t, jobs))
    if (e) std::rethrow_exception(e);
}

// --- the keys for GNU sort -------------------------------------------------

void write_key_file(const std::string& path, const DbfFile& t, const char* expr) {
  KeyExpr k = KeyExpr::compile(expr, t);
  size_t K = static_cast<size_t>(k.spec().key_size);
  FILE* f = std::fopen(path.c_str(), "w");
  std::vector<char> line(K + 1, '\n');
  t.scan([&](uint32_t, const char* rec) {
    k.key_into(rec, line.data());
    std::fwrite(line.data(), 1, K + 1, f);
  });
  std::fclose(f);
}

int compare(const std::string& self, const std::string& dir, uint32_t n, int runs) {
  std::string table = dir + "/" + kv::table::kFreqTableFile;
  make_table(table, n);
  auto t = DbfFile::open(kv::platform::posix_file_system(), table, false, true);
  sqlite3* db = load_sqlite(dir + "/frequenc.sqlite", *t);

  double cat = best_of(runs + 2, [&] { run({"cat", table}, "/dev/null"); });
  struct stat st;
  ::stat(table.c_str(), &st);
  std::printf("records %u, table %.1f MB\n", n, st.st_size / 1e6);
  std::printf("cat table > /dev/null (warm)          %8.3f s\n", cat);

  double ours_total = 0, sqlite_total = 0;
  bool all_met = true;
  for (const IndexDef& ix : kIndexes) {
    std::string out = dir + "/" + ix.ntx_name;
    // Each build runs in a fresh process of this binary, as sort and cat do:
    // process start, opening the table and the first touch of memory count.
    double ours = best_of(runs, [&] { run({self, "build", table, out, ix.key_text}); });
    std::string keys = dir + "/" + ix.ntx_name + ".keys";
    write_key_file(keys, *t, ix.key_text);
    double sort = best_of(runs, [&] {
      run({"sort", "--parallel=1", "-o", "/dev/null", keys}, nullptr, true);
    });
    ::unlink(keys.c_str());
    std::string drop = std::string("DROP INDEX IF EXISTS ix_") + ix.key_text;
    std::string create =
        std::string("CREATE INDEX ix_") + ix.key_text + " ON freq(" + ix.key_text + ")";
    // The creation alone is timed; the drop before it is not.
    double lite = 1e30;
    for (int i = 0; i < runs; ++i) {
      check(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), db, "drop");
      auto t0 = Clock::now();
      check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db, "create index");
      lite = std::min(lite, seconds_since(t0));
    }
    ours_total += ours;
    sqlite_total += lite;
    bool met = ours <= 0.5 * sort && ours <= 8 * cat;
    all_met = all_met && met;
    std::printf(
        "%-7s build %8.3f s | sort --parallel=1 %8.3f s (ratio %.2f, goal <= 0.5) | cat x %.2f "
        "(goal <= 8) | sqlite CREATE INDEX %8.3f s\n",
        ix.key_text, ours, sort, ours / sort, ours / cat, lite);
  }
  std::printf("three builds %8.3f s | sqlite three indexes %8.3f s (ratio %.3f, goal <= 0.25)\n",
              ours_total, sqlite_total, ours_total / sqlite_total);
  all_met = all_met && ours_total <= 0.25 * sqlite_total;
  std::printf("%s\n", all_met ? "all goals met" : "a goal is missed");
  sqlite3_close(db);
  return 0;
}

int rss(const std::string& self, const std::string& dir, uint32_t n) {
  std::string table = dir + "/" + kv::table::kFreqTableFile;
  make_table(table, n);
  run({"cat", table}, "/dev/null");
  for (const IndexDef& ix : kIndexes) {
    auto t0 = Clock::now();
    long kib = run({self, "build", table, dir + "/" + ix.ntx_name, ix.key_text});
    std::printf("%u records, %-9s build: %.2f s, peak RSS %.1f MiB\n", n, ix.key_text,
                seconds_since(t0), kib / 1024.0);
  }
  return 0;
}

// --- builds at several sizes -------------------------------------------------

double n_log_n(double n) { return n * std::log2(n); }

// R rounds, each going through the sizes in turn (so that the machine's
// load weighs on every size alike): a warm cat of the table, then the three
// builds, each in a fresh process.  Then for each size the median of each,
// the peak RSS of each build (the largest of its runs), each build's ratio
// to t_ref * (n log n) / (n_ref log n_ref) from its own time at the first
// size, and the three builds' total against the cat; the load average
// before each round.
int scale(const std::string& self, const std::string& dir, const std::vector<uint32_t>& sizes,
          int runs) {
  struct Size {
    uint32_t n;
    std::string sub, table;
    double mb;
    std::vector<double> cat;
    std::vector<std::vector<double>> built{3};
    std::vector<long> peak = std::vector<long>(3, 0);
  };
  std::vector<Size> all;
  for (uint32_t n : sizes) {
    Size z;
    z.n = n;
    z.sub = dir + "/" + (n % 1000000 == 0 ? std::to_string(n / 1000000) + "m" : std::to_string(n));
    ::mkdir(z.sub.c_str(), 0755);
    z.table = z.sub + "/" + kv::table::kFreqTableFile;
    make_table(z.table, n);
    struct stat st;
    ::stat(z.table.c_str(), &st);
    z.mb = st.st_size / 1e6;
    run({"cat", z.table}, "/dev/null");  // warm-up
    all.push_back(std::move(z));
  }
  for (int r = 0; r < runs; ++r) {
    std::printf("round %d: load before %s\n", r + 1, load_average().c_str());
    for (Size& z : all) {
      auto t0 = Clock::now();
      run({"cat", z.table}, "/dev/null");
      z.cat.push_back(seconds_since(t0));
      for (size_t i = 0; i < 3; ++i) {
        t0 = Clock::now();
        long kib =
            run({self, "build", z.table, z.sub + "/" + kIndexes[i].ntx_name, kIndexes[i].key_text});
        z.built[i].push_back(seconds_since(t0));
        z.peak[i] = std::max(z.peak[i], kib);
      }
    }
  }
  std::printf("load after %s; medians of %d rounds\n", load_average().c_str(), runs);
  std::vector<double> ref(3, 0);
  for (const Size& z : all) {
    double cat = median(z.cat), total = 0;
    std::printf("== %u records, table %.1f MB\n", z.n, z.mb);
    std::printf("cat table > /dev/null (warm)  %8.3f s\n", cat);
    for (size_t i = 0; i < 3; ++i) {
      double t = median(z.built[i]);
      if (&z == &all.front()) ref[i] = t;
      double predicted = ref[i] * n_log_n(z.n) / n_log_n(all.front().n);
      total += t;
      std::printf(
          "%-9s build %8.3f s | n log n prediction %8.3f s, ratio %.2f (goal <= 1.15) | peak RSS "
          "%6.1f MiB\n",
          kIndexes[i].key_text, t, predicted, t / predicted, z.peak[i] / 1024.0);
    }
    std::printf("three builds %8.3f s = %.1f x the warm cat (goal <= 20 at 4M and 8M)\n", total,
                total / cat);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "build") == 0 && argc == 5) {
    build_one(argv[2], argv[3], argv[4]);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "build-all") == 0 && argc == 4) {
    build_all(argv[2], argv[3]);
    return 0;
  }
  std::string mode = argc >= 2 ? argv[1] : "";
  std::string dir;
  uint32_t n = 1000000;
  int runs = 3;
  std::vector<uint32_t> sizes = {1000000, 4000000, 8000000};
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--records") == 0)
      n = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      for (char* p = argv[i + 1]; *p;) {
        sizes.push_back(static_cast<uint32_t>(std::strtoul(p, &p, 10)));
        if (*p == ',') ++p;
      }
    }
  }
  if ((mode != "compare" && mode != "rss" && mode != "scale") || dir.empty() || sizes.empty()) {
    std::fprintf(stderr,
                 "usage: %s compare|rss --dir DIR [--records N] [--runs R]\n"
                 "       %s scale --dir DIR [--sizes N1,N2,...] [--runs R]\n",
                 argv[0], argv[0]);
    return 2;
  }
  ::mkdir(dir.c_str(), 0755);
  try {
    if (mode == "compare") return compare("/proc/self/exe", dir, n, runs);
    if (mode == "scale") return scale("/proc/self/exe", dir, sizes, runs);
    return rss("/proc/self/exe", dir, n);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
