// Benchmark of the record browser: the work of one keystroke on tables of
// different sizes.
//
//   bench_browse [--records N,N,...] [--reps R]
//
// For each size (default 10,000 and 1,000,000 records) a frequency table is
// written to a temporary folder and BROWSE runs over the whole screen of a
// headless terminal, driven by a script of keys with a checkpoint before
// every measured key.  A checkpoint runs when the browser waits for its next
// key, that is after the previous key was handled, the grid redrawn, the
// status line written and the screen presented; the time between two
// checkpoints is the whole work of one keystroke.  Measured:
//   Down        R presses from the first record (in the window, then scrolling)
//   PgDn        R presses
//   Ctrl+PgDn   to the last record, alternating with
//   Ctrl+PgUp   back to the first
//   cell edit   Enter on a licensee, one character, Enter: the value is
//               written to the file and the row redrawn (each edit then
//               goes back one column with an unmeasured Left)
// Reported per key: the median and the 90th percentile in microseconds, and
// for the largest table its median over the smallest table's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "lookups/browse.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "table/dbf_file.h"
#include "terminal/headless_terminal.h"
#include "value/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using kv::Value;

void write_table(const std::string& path, long n) {
  kv::table::DbfWriter w(kv::platform::posix_file_system(), path, kv::table::freq_layout());
  std::string rec = w.blank_record();
  for (long i = 1; i <= n; ++i) {
    w.put_field(rec, 0, Value::number(30.0 + static_cast<double>(i % 9000) * 0.0125, 12, 4));
    w.put_field(rec, 1, Value("LICENSEE " + std::to_string(i)));
    w.put_field(rec, 2, Value("IB"));
    w.put_field(rec, 3, Value("KA" + std::to_string(i % 100000)));
    w.put_field(rec, 4, Value("CITY " + std::to_string(i % 261)));
    w.put_field(rec, 5, Value("COUNTY " + std::to_string(i % 67)));
    w.add(rec);
  }
  w.finish();
}

struct Timings {
  std::map<std::string, std::vector<double>> us;  // per measured key
};

// Scripts the keys with checkpoints; the checkpoint before a measured key
// starts its clock and the next one stops it.
class Script {
 public:
  Script(kv::platform::HeadlessTerminal& term, Timings& t) : term_(term), t_(t) {}
  void measured(const std::string& label, std::initializer_list<int> codes) {
    term_.checkpoint([this, label] {
      stop();
      label_ = label;
      start_ = Clock::now();
    });
    for (int c : codes) term_.key(kv::code_to_keyword(c));
  }
  void unmeasured(int code) {
    term_.checkpoint([this] { stop(); });
    term_.key(kv::code_to_keyword(code));
  }
  void end() {
    term_.checkpoint([this] { stop(); });
    term_.key(kv::code_to_keyword(kv::kEsc));
  }

 private:
  void stop() {
    if (label_.empty()) return;
    t_.us[label_].push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start_).count());
    label_.clear();
  }
  kv::platform::HeadlessTerminal& term_;
  Timings& t_;
  std::string label_;
  Clock::time_point start_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1))))];
}

Timings run(long records, int reps) {
  char tmpl[] = "/tmp/bench-browse-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string dir = tmpl;
  write_table(dir + "/" + kv::table::kFreqTableFile, records);
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  Timings t;
  {
    auto term = std::make_unique<kv::platform::HeadlessTerminal>(true);
    kv::platform::HeadlessTerminal& h = *term;
    kv::Runtime rt(std::move(term), kv::PrinterConfig{}, kv::platform::posix_host());
    kv::DBUSEAREA(rt, false, Value(), kv::table::kFreqTable, Value(), Value(), false);
    kv::DBGOTOP(rt);

    Script s(h, t);
    for (int i = 0; i < reps; ++i) s.measured("Down", {kv::kDown});
    for (int i = 0; i < reps; ++i) s.measured("PgDn", {kv::kPgDn});
    for (int i = 0; i < reps; ++i) {
      s.measured("Ctrl+PgDn", {kv::kCtrlPgDn});
      s.measured("Ctrl+PgUp", {kv::kCtrlPgUp});
    }
    s.unmeasured(kv::kRight);  // onto LICENSEE
    for (int i = 0; i < reps; ++i) {
      s.unmeasured(kv::kDown);
      s.measured("cell edit", {kv::kEnter, 'X', kv::kEnter});
      s.unmeasured(kv::kLeft);
    }
    s.end();
    kv::BROWSE(rt, {0, 0, 24, 79});
    if (kv::LASTREC(rt) != records) {
      std::fprintf(stderr, "bench_browse: the table changed size\n");
      std::exit(1);
    }
    kv::close_all_tables(rt);
  }
  // The edits reached the file: the edited licensees start with "X".
  {
    auto f = kv::table::DbfFile::open(kv::platform::posix_file_system(),
                                      dir + "/" + kv::table::kFreqTableFile, true, true);
    std::string rec;
    int edited = 0;
    for (uint32_t n = 1; n <= f->record_count() && n <= 200; ++n) {
      f->read_record(n, rec);
      if (rec[13] == 'X') ++edited;
    }
    if (edited != reps) {
      std::fprintf(stderr, "bench_browse: %d edits found in the file, %d made\n", edited, reps);
      std::exit(1);
    }
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes{10000, 1000000};
  int reps = 100;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--records") && i + 1 < argc) {
      sizes.clear();
      for (char* p = argv[++i]; *p;) {
        sizes.push_back(std::strtol(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_browse [--records N,N,...] [--reps R]\n");
      return 2;
    }
  }
  // PgDn presses must stay clear of the last record, and the edits are
  // looked for among the first 200 records.
  reps = std::clamp(reps, 1, 150);
  for (long n : sizes)
    if (n < 20L * reps + 40) {
      std::fprintf(stderr, "bench_browse: %ld records are too few for %d presses of PgDn\n", n,
                   reps);
      return 2;
    }

  std::vector<Timings> all;
  for (long n : sizes) all.push_back(run(n, reps));

  const char* keys[] = {"Down", "PgDn", "Ctrl+PgDn", "Ctrl+PgUp", "cell edit"};
  std::printf("| key |");
  for (long n : sizes) std::printf(" %ld records: median / p90 (us) |", n);
  if (sizes.size() > 1) std::printf(" ratio of medians |");
  std::printf("\n|---|");
  for (size_t i = 0; i < sizes.size(); ++i) std::printf("---|");
  if (sizes.size() > 1) std::printf("---|");
  std::printf("\n");
  for (const char* k : keys) {
    std::printf("| %s |", k);
    for (const Timings& t : all)
      std::printf(" %.1f / %.1f |", percentile(t.us.at(k), 0.5), percentile(t.us.at(k), 0.9));
    if (sizes.size() > 1)
      std::printf(" %.2f |",
                  percentile(all.back().us.at(k), 0.5) / percentile(all.front().us.at(k), 0.5));
    std::printf("\n");
  }
  return 0;
}
