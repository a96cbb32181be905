// The file interface: everything the table engine, the index builder and
// the printer's file and device destinations ask of the operating system.
//
// Storage goes through this seam as the screen goes through Terminal, so a
// test can wrap the real files and fail, or "crash" at, any single call
// that changes state (fault_file_system.h).  posix_file_system() is the one
// the program and the tool use.
//
// Errors follow one policy: a call that can fail returns an error number
// (an errno value, 0 for success) and leaves behind what its comment says.
// Nothing here throws; callers turn error numbers into TableError or
// PrinterError.
//
// A FileSystem is also the way to the rest of the host (host.h): it answers
// the clock that dates its changes and the processes beside it, so that
// whatever holds one reaches all of the host.  A File is an owning handle: destroying it closes
// the file (and so releases its lock).  No bare descriptor leaves this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {

class Clock;
class Processes;

enum class Access {
  Read,       // an existing file, for reading
  ReadWrite,  // an existing file, for reading and writing
  CreateNew,  // a new file for reading and writing; EEXIST when the name is taken
  Append,     // created when absent; every write goes to its end (printer files)
  Write,      // an existing file for writing from its start, not cut: a FIFO, device or
              // socket written as a stream (write_some)
};

struct OpenOptions {
  Access access = Access::Read;
  unsigned mode = 0644;    // permissions of a file this open creates
  bool no_atime = false;   // reads do not stamp the access time (where allowed; else ignored)
  bool direct = false;     // bypass the page cache (O_DIRECT); see File::set_direct
  bool nonblock = false;   // devices and FIFOs: open and write without blocking
  bool no_follow = false;  // a symbolic link as the last part of path is refused (ELOOP)
};

enum class Lock { Shared, Exclusive };

// A read-only mapping of a file's first bytes (File::map), which sees every
// write made to the file through any handle.  Reading it costs no call and
// no copy beyond the caller's own, so a walk that picks single records out
// of a large table reads only those records.  A page that another program
// cuts off the file while it is mapped reads as zeros from then on, and
// cut() turns true: a reader checks cut() after each copy it makes and
// then reads that part with File::read_at, which tells the file's real end.
class MappedView {
 public:
  virtual ~MappedView() = default;  // unmaps (the system's views, from a thread of their own)
  virtual const char* data() const = 0;
  virtual uint64_t size() const = 0;
  virtual bool cut() const = 0;
  // The n spans of len bytes at offsets[i] will be read soon, in that
  // order: those of their pages that are not in memory are read ahead
  // without waiting, so that the copies find them there rather than each
  // waiting for a read of its own.  Pages already in memory cost a look.
  // Answers how many pages were asked for (0: all in memory, or left to
  // the faults' own read-around).
  virtual size_t will_need(const uint64_t* /*offsets*/, size_t /*n*/, size_t /*len*/) const {
    return 0;
  }

 protected:
  MappedView() = default;
};

// What fstat/stat tell that the engine uses.  It holds no times: on Linux a
// look at a file's times costs the writes after it (posix_file_system.cpp),
// and a table looks at its path before each write.
struct FileInfo {
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;  // the file's identity
  bool regular = false;            // a plain file (not a device, FIFO or folder)
  bool folder = false;
  bool stream = false;  // a FIFO, character device or socket: written in order, never replaced
  bool link = false;    // a symbolic link (link_info only: info follows links)
  unsigned mode = 0;    // the permission bits
};

class File {
 public:
  virtual ~File() = default;  // closes; a lock held goes with it
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to n bytes at off into buf, looping over short reads and
  // interruptions.  Sets got to the bytes read: fewer than n only at the end
  // of the file.  On error got holds what was read before it.
  virtual int read_at(void* buf, size_t n, uint64_t off, size_t& got) = 0;
  // Writes all n bytes at off, or fails (ENOSPC when the system makes no
  // progress).  On failure any part of the range may have been written.
  virtual int write_at(const void* buf, size_t n, uint64_t off) = 0;
  // Writes what it can of n bytes at the file's current end (Append) or
  // position (devices), without waiting when opened nonblock; sets put to
  // the bytes taken.  EAGAIN when nothing could be taken now.
  virtual int write_some(const void* buf, size_t n, size_t& put) = 0;
  // Waits up to timeout_ms for the file (a device or FIFO) to take more
  // bytes; sets ready.  EINTR when a signal came first (ready false).
  virtual int wait_writable(int timeout_ms, bool& ready) = 0;

  virtual int info(FileInfo& out) = 0;
  // Cuts or extends the file to size bytes.
  virtual int truncate(uint64_t size) = 0;
  // Makes every byte written so far durable (fsync).  Until then a crash
  // may lose writes made since the last sync.
  virtual int sync() = 0;
  // Takes the advisory lock without waiting; EWOULDBLOCK when another open
  // file holds a conflicting one.  unlock() gives it up.
  virtual int lock(Lock kind) = 0;
  virtual void unlock() = 0;
  // Takes a lock of another kind, apart from lock()'s (an open file
  // description's record lock on the whole file), without waiting;
  // EWOULDBLOCK when another open file holds a conflicting one.  It lasts
  // while this handle lives and tells other processes, in any PID namespace
  // and through a folder shared with a container, that the file's maker is
  // still at work on it (temp_file.h).  Exclusive needs a file opened for
  // writing, Shared one opened for reading.
  virtual int claim(Lock kind) = 0;
  // Turns direct I/O off (or on) for later writes: a file system that
  // refuses direct writes (EINVAL) falls back to the page cache.
  virtual int set_direct(bool on) = 0;
  // Sets the permission bits (a replacement keeps those of the file it
  // replaces).
  virtual int set_mode(unsigned mode) = 0;
  // Maps the file's first size bytes for reading (see MappedView), or
  // answers nullptr: where the file cannot be mapped, and in a file system
  // that maps nothing (the fault-injecting one, whose reads of the files it
  // wraps must pass through read_at).  The caller then reads with read_at.
  virtual std::unique_ptr<MappedView> map(uint64_t /*size*/) { return nullptr; }

 protected:
  File() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens path as options say; file is set only on success.  Errors are
  // those of open(2): ENOENT, EACCES, EEXIST (CreateNew), ...
  virtual int open(const std::string& path, const OpenOptions& options,
                   std::unique_ptr<File>& file) = 0;
  virtual int info(const std::string& path, FileInfo& out) = 0;
  // As info, but of a symbolic link itself (lstat): link is set for one.
  virtual int link_info(const std::string& path, FileInfo& out) = 0;
  // The text of the symbolic link at path (readlink); EINVAL for another file.
  virtual int read_link(const std::string& path, std::string& target) = 0;
  // Renames from over to atomically; to is replaced whole or not at all.
  // The new name survives a crash only once the folder is synced.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Renames from to to only when to does not exist: EEXIST otherwise, and
  // nothing changed.
  virtual int rename_new(const std::string& from, const std::string& to) = 0;
  // Removes the name; an open File of it stays usable until closed.
  virtual int remove(const std::string& path) = 0;
  // Makes the folder's names (creates, renames, removes) durable.
  virtual int sync_folder(const std::string& folder) = 0;
  // The names in folder, without "." and "..", in no set order.
  virtual int list(const std::string& folder, std::vector<std::string>& names) = 0;

  // The rest of the host: the clock (a table's last-update date comes from
  // it) and child processes.  Unless a file system says otherwise they are
  // the operating system's (system_clock(), posix_processes()).
  virtual Clock& clock();
  virtual Processes& processes();
};

// The folder of a path ("." for a bare name, "/" for one at the root).
inline std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes a file its owner created unless keep() is called first, so that
// every way out of a writer that fails leaves no half-made file behind.
class RemoveUnlessKept {
 public:
  RemoveUnlessKept(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!kept_) fs_.remove(path_);
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  void keep() { kept_ = true; }

 private:
  FileSystem& fs_;
  std::string path_;
  bool kept_ = false;
};

// The operating system's files.  It holds no state of its own.
FileSystem& posix_file_system();

}  // namespace kv::platform
