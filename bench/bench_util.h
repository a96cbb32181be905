// What the benchmarks share for their figures: elapsed seconds, the median
// of a set of runs, the machine's load average printed beside them, and
// the run of a peer program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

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

struct RunOptions {
  const char* in_file = nullptr;   // standard input; nullptr: the benchmark's own
  const char* out_file = nullptr;  // standard output, made anew; nullptr: the benchmark's own
  bool c_locale = false;           // LC_ALL=C in place of the locale settings
};

// Runs args[0] (looked up in PATH) with args, waits, and answers the
// child's peak resident size in KiB; a program that cannot start or fails
// ends the benchmark with exit 2.
inline long run_program(const std::vector<std::string>& args, const RunOptions& o = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.in_file) posix_spawn_file_actions_addopen(&fa, 0, o.in_file, O_RDONLY, 0);
  if (o.out_file)
    posix_spawn_file_actions_addopen(&fa, 1, o.out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!o.c_locale || (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0))
      env.emplace_back(*e);
  if (o.c_locale) env.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(2);
  }
  return ru.ru_maxrss;
}

}  // namespace kv::bench
