// NewFile: write beside, then rename into place (see new_file.h).
//
// The clean-up on a signal runs in a signal handler, where only
// async-signal-safe calls may be made: the temporary files are registered
// in a fixed table of slots (folder and name prefix, filled before the slot
// is marked ready), and the handler lists each folder with getdents64 and
// unlinks the names of its prefix, then ends the process by the same
// signal with its default action.
#include "new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host.h"
#include "table/table_error.h"

namespace kv::tools {

using platform::Access;
using platform::FileInfo;
using platform::OpenOptions;
using table::TableError;
using table::TableOp;

namespace {

// ------------------------------------------------ clean-up on a signal

constexpr int kSlots = 16;
enum SlotState : int { kFree, kFilling, kReady };
struct Slot {
  std::atomic<int> state{kFree};
  char folder[4096];
  char prefix[256];  // the temporary file's name; names beginning so, then "." or "-", go too
};
Slot g_slots[kSlots];
// This process, as the handler compares a signal's sender with it.
pid_t g_own_pid = 0;

// The signals whose default action ends the process without a fault of its
// own.  (A crash leaves its files to the next run's sweep.)
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

bool of_prefix(const char* name, const char* prefix, size_t len) {
  return std::strncmp(name, prefix, len) == 0 &&
         (name[len] == '\0' || name[len] == '.' || name[len] == '-');
}

// Unlinks the slot's files; only async-signal-safe calls.
void remove_slot_files(const Slot& s) {
  int fd = ::open(s.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  size_t len = std::strlen(s.prefix);
  // Removing names while listing may hide others from the listing: list
  // again until a pass removes nothing.
  for (int pass = 0; pass < 4; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    alignas(struct dirent64) char buf[4096];
    for (;;) {
      ssize_t n = ::getdents64(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
        off += d->d_reclen;
        if (of_prefix(d->d_name, s.prefix, len) && ::unlinkat(fd, d->d_name, 0) == 0)
          removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(fd);
}

extern "C" void on_ending_signal(int sig, siginfo_t* info, void*) {
  // SIGPIPE for a write to a closed pipe comes from the kernel as if this
  // process had sent it: that write fails with EPIPE and the command
  // reports it.  Sent by another process, it ends the command as the other
  // signals do.
  if (sig == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == g_own_pid)
    return;
  int saved = errno;
  for (const Slot& s : g_slots)
    if (s.state.load(std::memory_order_acquire) == kReady) remove_slot_files(s);
  errno = saved;
  // Back to the default action, and SA_NODEFER lets the signal through at
  // once: the process ends as it would have.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_own_pid = static_cast<pid_t>(platform::posix_processes().own_pid());
    for (int sig : kEndingSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_sigaction = on_ending_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_SIGINFO | SA_NODEFER;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

void handle_ending_signals() { install_handlers(); }

namespace {

// A slot for the temporary files of folder/prefix, or -1 when the table is
// full (then only the next run's sweep removes them).
int register_temp(const std::string& folder, const std::string& prefix) {
  if (folder.size() >= sizeof(Slot::folder) || prefix.size() >= sizeof(Slot::prefix)) return -1;
  install_handlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].folder, folder.c_str(), folder.size() + 1);
    std::memcpy(g_slots[i].prefix, prefix.c_str(), prefix.size() + 1);
    g_slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_temp(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// ------------------------------------------------ leftovers of earlier runs

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Removes the temporary files of target that tool processes now gone left:
// names target.tmp<pid>, alone or followed by "." or "-" and more.
void remove_leftovers(platform::FileSystem& fs, const std::string& target) {
  std::string folder = folder_of(target), prefix = base_name(target) + ".tmp";
  std::vector<std::string> names;
  if (fs.list(folder, names) != 0) return;
  for (const std::string& n : names) {
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = std::min(n.find_first_not_of("0123456789", prefix.size()), n.size());
    if (end == prefix.size() || end - prefix.size() > 9) continue;
    if (end < n.size() && n[end] != '.' && n[end] != '-') continue;
    long pid = std::strtol(n.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0) continue;
    if (pid == fs.processes().own_pid() || fs.processes().exists(pid)) continue;
    (void)fs.remove(folder + "/" + n);
  }
}

}  // namespace

std::string find_any_case(platform::FileSystem& fs, const std::string& folder,
                          const std::string& name) {
  std::string exact = folder + "/" + name;
  FileInfo fi;
  if (fs.info(exact, fi) == 0) return exact;
  std::vector<std::string> names;
  if (fs.list(folder, names) != 0) return "";
  for (const std::string& n : names)
    if (::strcasecmp(n.c_str(), name.c_str()) == 0) return folder + "/" + n;
  return "";
}

NewFile::NewFile(platform::FileSystem& fs, std::string target, bool replace)
    : fs_(fs), target_(std::move(target)), replace_(replace) {
  std::string folder = folder_of(target_);
  FileInfo fi;
  if (fs_.info(folder, fi) != 0 || !fi.folder)
    throw TableError(TableOp::Create, target_, "there is no folder " + folder);
  if (!replace_ && fs_.info(target_, fi) == 0)
    throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
  temp_ = target_ + ".tmp" + std::to_string(fs_.processes().own_pid());
  remove_leftovers(fs_, target_);
  signal_slot_ = register_temp(folder, base_name(temp_));
}

NewFile::~NewFile() {
  if (!done_) (void)fs_.remove(temp_);
  unregister_temp(signal_slot_);
}

std::unique_ptr<platform::File> NewFile::create_temp() {
  OpenOptions o;
  o.access = Access::CreateNew;
  std::unique_ptr<platform::File> f;
  if (int err = fs_.open(temp_, o, f)) table::throw_os_error(TableOp::Create, target_, err);
  return f;
}

void NewFile::write(const std::function<void(const std::string& temp)>& work) {
  try {
    work(temp_);
  } catch (const TableError& e) {
    if (e.file.compare(0, temp_.size(), temp_) != 0) throw;
    TableError named(e.op, target_, e.reason, e.os_error, e.can_retry, e.can_default);
    named.rebuild_mends = e.rebuild_mends;
    throw named;
  }
}

std::unique_ptr<platform::File> NewFile::lock_target() {
  if (!replace_) return nullptr;
  OpenOptions o;
  o.nonblock = true;
  std::unique_ptr<platform::File> old;
  if (fs_.open(target_, o, old) != 0) return nullptr;
  if (!lock_held_ && old->lock(platform::Lock::Exclusive) != 0)
    throw TableError(TableOp::Lock, target_, "in use by another program (close it, then try again)",
                     EWOULDBLOCK);
  // The new file keeps the permissions the old one had.
  FileInfo fi;
  std::unique_ptr<platform::File> temp;
  o.access = Access::ReadWrite;
  if (old->info(fi) == 0 && fs_.open(temp_, o, temp) == 0) (void)temp->set_mode(fi.mode);
  return old;
}

void NewFile::rename_into_place() {
  int err = replace_ ? fs_.rename(temp_, target_) : fs_.rename_new(temp_, target_);
  if (err == EEXIST)
    throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
  if (err != 0) table::throw_os_error(TableOp::Create, target_, err);
  done_ = true;
}

void NewFile::commit() {
  std::unique_ptr<platform::File> held = lock_target();
  rename_into_place();
  if (int e = fs_.sync_folder(folder_of(target_)))
    table::throw_os_error(TableOp::Write, target_, e);
}

void put_in_place(platform::FileSystem& fs, NewFile& table,
                  std::vector<std::unique_ptr<NewFile>>& indexes,
                  const std::vector<std::string>& stale) {
  std::string folder = folder_of(table.target());
  auto sync = [&](const std::string& named) {
    if (int e = fs.sync_folder(folder)) table::throw_os_error(TableOp::Write, named, e);
  };
  std::unique_ptr<platform::File> held_old = table.lock_target();
  // The new table is locked too before it takes the name, so that a
  // program opening it meanwhile waits until its index files are there.
  std::unique_ptr<platform::File> held_new;
  OpenOptions rw;
  rw.access = Access::ReadWrite;
  if (int err = fs.open(table.temp_path(), rw, held_new))
    table::throw_os_error(TableOp::Open, table.target(), err);
  if (held_new->lock(platform::Lock::Exclusive) != 0)
    throw TableError(TableOp::Lock, table.target(),
                     "in use by another program (close it, then try again)", EWOULDBLOCK);

  // 1. The old index files go: the old table is then left with fewer of
  //    its own, never with one of the new table's.
  std::vector<std::string> old_files = stale;
  FileInfo fi;
  for (const auto& ix : indexes)
    if (fs.info(ix->target(), fi) == 0) old_files.push_back(ix->target());
  for (const std::string& f : old_files)
    if (int e = fs.remove(f); e != 0 && e != ENOENT) table::throw_os_error(TableOp::Write, f, e);
  // The removals reach the disk before the new table's name: after a crash
  // the new table never finds an old index file come back.
  if (!old_files.empty()) sync(old_files.front());

  // 2. The new table, once the folder holds none of the old index files.
  table.rename_into_place();
  sync(table.target());

  // 3. Its index files; until each is there, KORVANTE would build it.
  for (auto& ix : indexes) ix->rename_into_place();
  if (!indexes.empty()) sync(indexes.front()->target());
}

}  // namespace kv::tools
