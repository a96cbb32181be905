// The host: the operating system as the program sees it, in three parts.
//
// Files (file_system.h), the clock and child processes are the whole of
// what the run-time, the table engine and the table tool ask of the system;
// nothing outside src/host calls it itself, so a test can set the date,
// fail any write and run the printer's command as it would run for a user.
//
// Every FileSystem answers its clock() and processes() beside its files, so
// the FileSystem& that the engine and the tool already take is the host:
// no signature changes to reach the date or a process.  Host is the one
// put together from parts (the files of one FileSystem, a Clock and
// Processes): main() and the tool's main() build the real one
// (posix_host()), and a test builds one over a FaultFileSystem or with a
// SetClock.  A wrapper of files (FaultFileSystem) answers its base's clock
// and processes.
//
// Errors follow the file interface's policy: an errno value, 0 for success;
// nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"

namespace kv::platform {

// A moment on the local calendar.
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month and day from 1
  int64_t ms_of_day = 0;                // since local midnight
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that only goes forward, from a start of its
  // own: timeouts and waits measure with it.
  virtual int64_t monotonic_ms() = 0;
  // The same clock read more cheaply, a few milliseconds behind at most:
  // for what is looked at on every line of output and needs no finer
  // grain.  Unless a clock has a cheaper read, it is monotonic_ms().
  virtual int64_t coarse_ms() { return monotonic_ms(); }
  // The local date and time of day: the dates the program shows and stamps.
  virtual LocalTime local_now() = 0;
  // Waits ms milliseconds; a signal may end the wait early.
  virtual void sleep_ms(int ms) = 0;
};

// How a child process ended.
struct ChildEnd {
  bool exited = false;  // by exit: code holds its status
  int code = 0;
  int signal = 0;  // killed by this signal (when not exited)
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `/bin/sh -c command` in a process group of its own, with the
  // default action for every signal and none blocked, whatever this
  // program ignores or blocks.  input is set to the write end of a pipe
  // that is the command's standard input, non-blocking (write_some and
  // wait_writable work on it; closing it gives the command end of file).
  virtual int spawn_shell(const std::string& command, int64_t& pid,
                          std::unique_ptr<File>& input) = 0;
  // Whether child pid has ended, without waiting; sets ended, and end when
  // it has (the child is then gone).  ECHILD when pid is no child of ours
  // or was reaped elsewhere.
  virtual int poll_child(int64_t pid, bool& ended, ChildEnd& end) = 0;
  // Stops the group of child pid: asks it to end (SIGTERM), kills it
  // (SIGKILL) when grace_ms pass first, and reaps the child.
  virtual void stop_child(int64_t pid, int grace_ms) = 0;
  // Whether process pid (of any owner) may still be running: false only
  // when the system knows no such process.
  virtual bool exists(int64_t pid) = 0;
  virtual int64_t own_pid() = 0;
};

// The host from parts; it holds references, so the parts must outlive it.
// Its file calls go to files, whose own clock and processes it hides.
class Host : public FileSystem {
 public:
  Host(FileSystem& files, Clock& clock, Processes& processes)
      : files_(files), clock_(clock), processes_(processes) {}

  FileSystem& files() { return files_; }
  Clock& clock() override { return clock_; }
  Processes& processes() override { return processes_; }

  int open(const std::string& path, const OpenOptions& options,
           std::unique_ptr<File>& file) override {
    return files_.open(path, options, file);
  }
  int info(const std::string& path, FileInfo& out) override { return files_.info(path, out); }
  int link_info(const std::string& path, FileInfo& out) override {
    return files_.link_info(path, out);
  }
  int read_link(const std::string& path, std::string& target) override {
    return files_.read_link(path, target);
  }
  int rename(const std::string& from, const std::string& to) override {
    return files_.rename(from, to);
  }
  int rename_new(const std::string& from, const std::string& to) override {
    return files_.rename_new(from, to);
  }
  int remove(const std::string& path) override { return files_.remove(path); }
  int sync_folder(const std::string& folder) override { return files_.sync_folder(folder); }
  int list(const std::string& folder, std::vector<std::string>& names) override {
    return files_.list(folder, names);
  }

 private:
  FileSystem& files_;
  Clock& clock_;
  Processes& processes_;
};

// The operating system's clock and processes (they hold no state of
// their own), and the host of them with posix_file_system().
Clock& system_clock();
Processes& posix_processes();
Host& posix_host();

// A clock for tests: the local date and time stay where they were set
// (set() moves them), so a test that reads the date cannot fail across
// midnight.  Its monotonic time is the system's, so waits still end.
class SetClock : public Clock {
 public:
  explicit SetClock(LocalTime at) : at_(at) {}
  void set(LocalTime at) { at_ = at; }
  int64_t monotonic_ms() override { return system_clock().monotonic_ms(); }
  int64_t coarse_ms() override { return system_clock().coarse_ms(); }
  LocalTime local_now() override { return at_; }
  void sleep_ms(int ms) override { system_clock().sleep_ms(ms); }

 private:
  LocalTime at_;
};

}  // namespace kv::platform
