// NewFile: write beside, then rename into place (see new_file.h).
//
// The clean-up on a signal runs in a signal handler, where only
// async-signal-safe calls may be made: the temporary files are registered
// in a fixed table of slots (folder and name prefix, filled before the slot
// is marked ready), and the handler lists each folder with getdents64 and
// unlinks the names of its prefix, then ends the process by the same
// signal with its default action.
#include "shared/new_file.h"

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
#include "host/temp_files.h"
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

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Whether name is target.tmp<digits>, alone or followed by "." or "-" and
// more, or an index build's name.tmp-<digits>-<digits>: what earlier
// versions called their temporaries.
bool old_temporary_name(const std::string& name) {
  for (size_t p = name.find(".tmp", 1); p != std::string::npos; p = name.find(".tmp", p + 1)) {
    size_t q = p + 4;
    if (q < name.size() && name[q] == '-') ++q;
    size_t end = std::min(name.find_first_not_of("0123456789", q), name.size());
    if (end > q && (end == name.size() || name[end] == '.' || name[end] == '-')) return true;
  }
  return false;
}

// After the files are in place, only the folder's sync failed: the files
// are there for every reader, but a crash of the machine may undo it.
[[noreturn]] void throw_unsynced(const std::string& file, const std::string& done, int err) {
  throw TableError(TableOp::Write, file,
                   done + ", but the folder could not be synced (" + std::strerror(err) +
                       "): a crash of the machine now could bring the old files back",
                   err);
}

std::string kind_of(const FileInfo& fi) {
  if (fi.folder) return "a folder";
  if (fi.stream) return "a FIFO, device or socket";
  return "not a plain file (a block device?)";
}

// The file path names once symbolic links are followed, each relative to
// its own folder; "" when a link names nothing.
std::string follow_links(platform::FileSystem& fs, std::string path) {
  FileInfo fi;
  for (int hop = 0; hop < 40; ++hop) {
    if (fs.link_info(path, fi) != 0) return "";
    if (!fi.link) return path;
    std::string to;
    if (fs.read_link(path, to) != 0 || to.empty()) return "";
    path = to[0] == '/' ? to : folder_of(path) + "/" + to;
  }
  return "";
}

}  // namespace

OutputPlace place_output(platform::FileSystem& fs, const std::string& path, bool table) {
  FileInfo fi;
  if (fs.link_info(path, fi) != 0) return {path, false};
  OutputPlace place{path, false};
  if (fi.link) {
    place.file = follow_links(fs, path);
    if (place.file.empty() || fs.info(place.file, fi) != 0)
      throw TableError(TableOp::Create, path,
                       "a symbolic link to a file that does not exist (nothing written)");
  }
  if (fi.regular) return place;
  if (fi.stream && !table) {
    place.stream = true;
    return place;
  }
  if (fi.stream)
    throw TableError(TableOp::Create, path,
                     kind_of(fi) +
                         ": a table is written whole beside its name and then put in place "
                         "with its index files, which a stream cannot take (give a file)");
  throw TableError(TableOp::Create, path, kind_of(fi) + ", not a file to write (nothing written)");
}

std::string table_to_write(platform::FileSystem& fs, const std::string& path, bool given) {
  std::string folder = folder_of(path), name = base_name(path);
  std::vector<std::string> names, same;
  if (fs.list(folder, names) != 0) return path;
  bool exact = false;
  for (const std::string& n : names) {
    if (n == name)
      exact = true;
    else if (::strcasecmp(n.c_str(), name.c_str()) == 0)
      same.push_back(n);
  }
  if (same.empty()) return path;
  std::sort(same.begin(), same.end());
  std::string others;
  for (const std::string& n : same) others += (others.empty() ? "" : " and ") + n;
  if (exact || same.size() > 1)
    throw TableError(TableOp::Create, path,
                     (exact ? name + " and " : "") + others +
                         " are both there, their names differing only in case: KORVANTE opens "
                         "one of them; remove or rename the other first");
  if (given)
    throw TableError(TableOp::Create, path,
                     same[0] + " is there, its name differing only in case: give --out " + same[0] +
                         " to replace it (KORVANTE would open only one of the two)");
  return path.substr(0, path.size() - name.size()) + same[0];
}

std::vector<std::string> old_temporaries(platform::FileSystem& fs, const std::string& folder) {
  std::vector<std::string> names, found;
  if (fs.list(folder, names) != 0) return found;
  for (const std::string& n : names)
    if (old_temporary_name(n)) found.push_back(n);
  std::sort(found.begin(), found.end());
  return found;
}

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
  platform::sweep_temps(fs_, target_);
  // An ending signal between the create and the slot's registration would
  // leave the temporary behind: the signals wait until the slot is filled,
  // and one that came meanwhile is handled, with the slot, at the unblock.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  int err = platform::make_temp(fs_, target_, 0666, temp_, claim_);
  if (err == 0) signal_slot_ = register_temp(folder, base_name(temp_));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (err) table::throw_os_error(TableOp::Create, target_, err);
}

NewFile::~NewFile() {
  if (!done_) (void)fs_.remove(temp_);
  unregister_temp(signal_slot_);
}

std::unique_ptr<platform::File> NewFile::open_temp() {
  OpenOptions o;
  o.access = Access::ReadWrite;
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
  if (old->info(fi) == 0) (void)claim_->set_mode(fi.mode);
  return old;
}

void NewFile::rename_into_place() {
  int err = replace_ ? fs_.rename(temp_, target_) : fs_.rename_new(temp_, target_);
  if (err == EEXIST)
    throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
  if (err != 0) table::throw_os_error(TableOp::Create, target_, err);
  done_ = true;
  claim_.reset();
}

void NewFile::commit() {
  std::unique_ptr<platform::File> held = lock_target();
  rename_into_place();
  if (int e = fs_.sync_folder(folder_of(target_)))
    throw_unsynced(target_, base_name(target_) + " is in place", e);
}

void put_in_place(platform::FileSystem& fs, NewFile& table,
                  std::vector<std::unique_ptr<NewFile>>& indexes,
                  const std::vector<std::string>& stale) {
  std::string table_folder = folder_of(table.target());
  std::string index_folder = indexes.empty() ? stale.empty() ? table_folder : folder_of(stale[0])
                                             : folder_of(indexes[0]->target());
  auto sync = [&](const std::string& folder, const std::string& named) {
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
  if (!old_files.empty()) sync(index_folder, old_files.front());

  // 2. The new table, once the folder holds none of the old index files.
  table.rename_into_place();
  if (indexes.empty()) {
    if (int e = fs.sync_folder(table_folder))
      throw_unsynced(table.target(), "the new table is in place and the old index files are gone",
                     e);
    return;
  }
  sync(table_folder, table.target());

  // 3. Its index files; until each is there, KORVANTE would build it.
  for (auto& ix : indexes) ix->rename_into_place();
  if (int e = fs.sync_folder(index_folder))
    throw_unsynced(indexes.front()->target(), "the new table and its index files are in place", e);
}

}  // namespace kv::tools
