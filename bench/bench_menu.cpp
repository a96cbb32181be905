// The cost of the main menu on a real terminal: the real binary in a
// pseudo-terminal (xterm-256color through libvterm), started in a folder
// whose table and index files are present.  Reports the bytes sent for the
// first menu paint, the bytes sent for one move of the selection bar, and
// the time from start to a painted menu, over several runs.
//
//   cmake --build build-bench --target bench_menu && build-bench/bench_menu [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "schema/freq_schema.h"
#include "support/fixture.h"
#include "support/pty_session.h"

using kv::test::PtySession;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  kv::test::TempDir dir;
  std::string cmd = std::string(KV_TABLE_TOOL) + " sample --records 5000 --out " +
                    kv::table::kFreqTableFile + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) return 1;
  std::vector<double> start_ms;
  std::vector<size_t> paint_bytes, move_bytes;
  for (int i = 0; i <= runs; ++i) {  // run 0 builds the index files and is not counted
    PtySession::Options opt;
    opt.cwd = dir.path();
    auto t0 = std::chrono::steady_clock::now();
    PtySession s({KV_BINARY}, opt);
    if (!s.wait_for("Q - QUIT TO DOS", 30000)) return 1;
    auto t1 = std::chrono::steady_clock::now();
    s.wait_quiet(50);
    size_t paint = s.bytes_received();
    s.reset_bytes();
    s.send("\x1b[B");
    if (!s.wait_for([&] { return s.cell(12, 29).pc_attr() == 0x4F; })) return 1;
    s.wait_quiet(50);
    size_t move = s.bytes_received();
    s.send("q");
    s.wait_exit();
    if (i == 0) continue;
    start_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    paint_bytes.push_back(paint);
    move_bytes.push_back(move);
  }
  std::sort(start_ms.begin(), start_ms.end());
  std::printf("runs: %d\n", runs);
  std::printf("first menu paint: %zu bytes (min) / %zu (max)\n",
              *std::min_element(paint_bytes.begin(), paint_bytes.end()),
              *std::max_element(paint_bytes.begin(), paint_bytes.end()));
  std::printf("one move of the bar: %zu bytes (min) / %zu (max)\n",
              *std::min_element(move_bytes.begin(), move_bytes.end()),
              *std::max_element(move_bytes.begin(), move_bytes.end()));
  std::printf("start to painted menu: median %.1f ms, min %.1f ms, max %.1f ms\n",
              start_ms[start_ms.size() / 2], start_ms.front(), start_ms.back());
  return 0;
}
