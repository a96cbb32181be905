// A file system for tests that wraps another and fails, or "crashes" at,
// one chosen call that changes state.
//
// Calls that change state are counted: every write_at, write_some,
// truncate, sync, lock, set_mode, rename, rename_new, remove, sync_folder,
// and an open that creates a file or opens one for writing.  Reads, info,
// link_info, read_link, list, claim and unlock are not counted and never fail before a crash; after
// one they fail with EIO like every other call (a file opened for reading only is handed out
// unwrapped and goes on reading).
//
// fail_at(k, err): the k-th counted call from now fails with err (EIO,
// ENOSPC ...) having done nothing; the calls after it go through again, so
// Retry after the fault succeeds.  A sync failed so may also drop the
// writes it was to make durable (FailedSync::DropsWrites): the file's
// changes since its last sync are undone at once, as on Linux, which may
// drop dirty pages after a write-back error and report the next fsync as a
// success.  A caller that only syncs again then "succeeds" without them.
//
// crash_at(k, loss): the k-th counted call and every call after it fail
// with EIO, as if the machine had stopped there.  settle() then leaves in
// the wrapped files only what a real crash would have kept: writes and
// truncations made since a file's last sync are undone (Loss::Unsynced), or
// only the later part of them is (Loss::PartOfUnsynced: the first half of
// the unsynced changes of each file, in call order, is kept); a rename,
// create or remove not yet followed by a sync_folder of its folder is undone
// too.  After settle() the test reopens the folder with the wrapped file
// system, as a fresh start would.
#pragma once

#include <cstdint>
#include <memory>

#include "host/file_system.h"

namespace kv::platform {

class FaultFileSystem : public FileSystem {
 public:
  enum class Loss { Unsynced, PartOfUnsynced };
  enum class FailedSync { KeepsWrites, DropsWrites };

  explicit FaultFileSystem(FileSystem& base);
  ~FaultFileSystem() override;

  // Counted calls since construction or the last reset_count().
  uint64_t state_changes() const;
  void reset_count();

  void fail_at(uint64_t k, int err, FailedSync sync = FailedSync::KeepsWrites);
  // Whether counted call k (since construction or the last reset_count())
  // was a file's sync.
  bool was_sync(uint64_t k) const;
  void crash_at(uint64_t k, Loss loss);
  bool crashed() const;
  // Applies a crash to the wrapped files (see above); files opened through
  // this file system must be closed first.
  void settle();
  // Disarms any fault not yet met and forgets a crash already settled.
  void clear();

  int open(const std::string& path, const OpenOptions& options,
           std::unique_ptr<File>& file) override;
  int info(const std::string& path, FileInfo& out) override;
  int link_info(const std::string& path, FileInfo& out) override;
  int read_link(const std::string& path, std::string& target) override;
  int rename(const std::string& from, const std::string& to) override;
  int rename_new(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_folder(const std::string& folder) override;
  int list(const std::string& folder, std::vector<std::string>& names) override;
  // The base's: faults are in the files only.
  Clock& clock() override;
  Processes& processes() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::platform
