// What the benchmarks share for their figures: elapsed seconds, the median
// of a set of runs, and the machine's load average printed beside them.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace kv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The middle value; of an even count, the mean of the two middle ones.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first `averages` of /proc/loadavg's load averages (1, 5 and 15
// minutes), separated by spaces.
inline std::string load_average(int averages = 3) {
  std::ifstream f("/proc/loadavg");
  std::string out, a;
  for (int i = 0; i < averages && f >> a; ++i) out += (i ? " " : "") + a;
  return out;
}

}  // namespace kv::bench
