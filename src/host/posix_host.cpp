// The operating system's clock and child processes behind the host
// interface (host.h), and the host made of them and the POSIX files.
//
// A command is started with posix_spawn rather than popen so that its
// process id is known: its end can be awaited without blocking, and a
// command that is given up on can be stopped with everything its shell
// started (it leads a process group of its own).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "host/host.h"
#include "host/posix_file.h"

extern char** environ;

namespace kv::platform {

namespace {

constexpr int kReapSliceMs = 10;  // between looks at a child being stopped

class SystemClock : public Clock {
 public:
  int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // The kernel's time of its last tick, without reading the hardware clock.
  int64_t coarse_ms() override {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return monotonic_ms();
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  LocalTime local_now() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.ms_of_day = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000LL;
    return out;
  }

  void sleep_ms(int ms) override { ::poll(nullptr, 0, ms); }
};

ChildEnd child_end(int status) {
  ChildEnd end;
  end.exited = WIFEXITED(status);
  if (end.exited) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

class PosixProcesses : public Processes {
 public:
  int spawn_shell(const std::string& command, int64_t& pid_out,
                  std::unique_ptr<File>& input) override {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A command that writes to a closed pipe dies of SIGPIPE, as it would
    // from a shell, even though this program ignores it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string text = command;
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[0]);
    if (err != 0) {
      ::close(p[1]);
      return err;
    }
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    pid_out = pid;
    input = adopt_descriptor(p[1]);
    return 0;
  }

  int poll_child(int64_t pid, bool& ended, ChildEnd& end) override {
    ended = false;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG)) < 0)
      if (errno != EINTR) return errno;
    if (r == 0) return 0;
    ended = true;
    end = child_end(status);
    return 0;
  }

  void stop_child(int64_t pid64, int grace_ms) override {
    pid_t pid = static_cast<pid_t>(pid64);
    ::kill(-pid, SIGTERM);
    int64_t until = system_clock().monotonic_ms() + grace_ms;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (system_clock().monotonic_ms() >= until) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
      }
      system_clock().sleep_ms(kReapSliceMs);
    }
  }

  bool exists(int64_t pid) override {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }

  int64_t own_pid() override { return ::getpid(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Processes& posix_processes() {
  static PosixProcesses processes;
  return processes;
}

Clock& FileSystem::clock() { return system_clock(); }

Processes& FileSystem::processes() { return posix_processes(); }

Host& posix_host() {
  static Host host(posix_file_system(), system_clock(), posix_processes());
  return host;
}

}  // namespace kv::platform
