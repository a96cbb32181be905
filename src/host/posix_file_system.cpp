// The operating system's files behind the file interface (file_system.h).
//
// Every descriptor is opened close-on-exec, so a print command the program
// starts never inherits a table or index.  Reads and writes loop over
// interruptions and short transfers.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/file_system.h"
#include "host/mapped_view.h"
#include "host/posix_file.h"

namespace kv::platform {

namespace {

void fill(const struct stat& st, FileInfo& out) {
  out.size = static_cast<uint64_t>(st.st_size);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.regular = S_ISREG(st.st_mode);
  out.folder = S_ISDIR(st.st_mode);
  out.stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.mode = st.st_mode & 07777;
}

// What FileInfo holds, and no times.  A look at a file's modification or
// change time makes the system stamp the next write to it with a
// fine-grained time (multigrain timestamps), which dirties the inode at
// every write, so that each sync after one writes the inode as well: a
// table looked at before each of its writes would pay that at every edit.
constexpr unsigned kInfoMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE;

// statx of path (relative to dir, or the descriptor itself with
// AT_EMPTY_PATH) into out; where the system has no statx, or does not
// answer every field asked for, a plain stat of the same file.
int stat_into(int dir, const char* path, int flags, FileInfo& out) {
  struct statx sx {};
  if (::statx(dir, path, flags, kInfoMask, &sx) == 0) {
    if ((sx.stx_mask & kInfoMask) == kInfoMask) {
      out.size = sx.stx_size;
      out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
      out.inode = sx.stx_ino;
      out.regular = S_ISREG(sx.stx_mode);
      out.folder = S_ISDIR(sx.stx_mode);
      out.stream = S_ISFIFO(sx.stx_mode) || S_ISCHR(sx.stx_mode) || S_ISSOCK(sx.stx_mode);
      out.link = S_ISLNK(sx.stx_mode);
      out.mode = sx.stx_mode & 07777;
      return 0;
    }
  } else if (errno != ENOSYS && errno != EPERM) {  // EPERM: a sandbox that filters statx
    return errno;
  }
  struct stat st {};
  if (::fstatat(dir, path, &st, flags) != 0) return errno;
  fill(st, out);
  return 0;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, bool direct) : fd_(fd), direct_(direct) {}
  // The locks go explicitly: a mapping of the file still being unmapped
  // (mapped_view.cpp) holds the open file, and with it its locks, past
  // the close.
  ~PosixFile() override {
    if (locked_) ::flock(fd_, LOCK_UN);
    if (claimed_) {
      struct flock fl {};
      fl.l_type = F_UNLCK;
      fl.l_whence = SEEK_SET;
      (void)::fcntl(fd_, F_OFD_SETLK, &fl);
    }
    ::close(fd_);
  }

  // Success with got below n means the file ended: 100 bytes asked at offset 950 of a 1000-byte
  // file give 50, then 0, so got is 50. After an error got still counts what arrived before it.
  int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
    got = 0;
    while (got < n) {
      ssize_t r =
          ::pread(fd_, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(off + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return 0;
  }

  // Success means all n bytes were taken. After an error an unreported leading part may already be
  // in the file.
  int write_at(const void* buf, size_t n, uint64_t off) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                           static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A zero result sets no errno and would keep the loop going forever, so it is reported as a
      // full disk.
      if (r == 0) return ENOSPC;
      done += static_cast<size_t>(r);
    }
    return 0;
  }

  // Unlike write_at, this writes at the descriptor's own position and stops after one transfer, so
  // put may be less than n. EAGAIN means nothing was taken; wait_writable can then wait for room.
  int write_some(const void* buf, size_t n, size_t& put) override {
    put = 0;
    for (;;) {
      ssize_t r = ::write(fd_, buf, n);
      if (r >= 0) {
        put = static_cast<size_t>(r);
        return n > 0 && r == 0 ? EAGAIN : 0;
      }
      if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
  }

  // A timeout is no error: it returns 0 with ready false. ready also turns true when the other end
  // of a pipe has closed, and the next write then reports that.
  int wait_writable(int timeout_ms, bool& ready) override {
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, timeout_ms);
    ready = r > 0;
    return r < 0 ? errno : 0;
  }

  int info(FileInfo& out) override { return stat_into(fd_, "", AT_EMPTY_PATH, out); }

  int truncate(uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }

  int sync() override {
    while (::fsync(fd_) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }

  int lock(Lock kind) override {
    int op = (kind == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd_, op) != 0)
      if (errno != EINTR) return errno;
    locked_ = true;
    return 0;
  }

  void unlock() override {
    ::flock(fd_, LOCK_UN);
    locked_ = false;
  }

  int claim(Lock kind) override {
    struct flock fl {};
    fl.l_type = kind == Lock::Exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
    }
    claimed_ = true;
    return 0;
  }

  int set_direct(bool on) override {
    if (on == direct_) return 0;
    // F_SETFL replaces the whole set of status flags, so the present ones are read first;
    // otherwise O_APPEND or O_NONBLOCK would be lost.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return errno;
    if (::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) return errno;
    direct_ = on;
    return 0;
  }

  int set_mode(unsigned mode) override {
    return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }

  // The mapping does not need the descriptor afterwards, so the view may outlive this File.
  std::unique_ptr<MappedView> map(uint64_t size) override { return map_descriptor(fd_, size); }

 private:
  int fd_;
  bool direct_;
  bool locked_ = false, claimed_ = false;  // a flock, an OFD lock taken
};

// A Unix stream socket at path, connected to for writing; ENXIO when path
// is no socket (a device without its driver).
int connect_socket(const std::string& path, std::unique_ptr<File>& file) {
  struct stat st {};
  sockaddr_un addr{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      path.size() >= sizeof addr.sun_path)
    return ENXIO;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return err;
  }
  ::shutdown(fd, SHUT_RD);
  file = std::make_unique<PosixFile>(fd, false);
  return 0;
}

class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, const OpenOptions& o, std::unique_ptr<File>& file) override {
    int flags = O_CLOEXEC;
    switch (o.access) {
      case Access::Read:
        flags |= O_RDONLY;
        break;
      case Access::ReadWrite:
        flags |= O_RDWR;
        break;
      case Access::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
      case Access::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
      case Access::Write:
        flags |= O_WRONLY;
        break;
    }
    if (o.nonblock) flags |= O_NONBLOCK;
    if (o.no_follow) flags |= O_NOFOLLOW;
    bool direct = o.direct;
    int fd;
    for (;;) {
      fd = ::open(path.c_str(), flags | (direct ? O_DIRECT : 0), o.mode);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      // A socket cannot be opened, only connected to.
      if (errno == ENXIO && o.access == Access::Write) return connect_socket(path, file);
      // A file system without direct I/O refuses the flag at open.
      if (errno == EINVAL && direct) {
        direct = false;
        continue;
      }
      return errno;
    }
    if (o.no_atime) {
      // Only the file's owner (or a privileged user) may ask for this; the
      // others read as usual.
      int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl | O_NOATIME);
    }
    file = std::make_unique<PosixFile>(fd, direct);
    return 0;
  }

  int info(const std::string& path, FileInfo& out) override {
    return stat_into(AT_FDCWD, path.c_str(), 0, out);
  }

  int link_info(const std::string& path, FileInfo& out) override {
    return stat_into(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, out);
  }

  int read_link(const std::string& path, std::string& target) override {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return errno;
      if (static_cast<size_t>(n) < buf.size()) {
        target.assign(buf.data(), static_cast<size_t>(n));
        return 0;
      }
      buf.resize(buf.size() * 2);
    }
  }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int rename_new(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Where the file system cannot refuse in the rename itself, a hard link
    // does; where it has no links either (FAT), a look first.
    if (err == EINVAL || err == ENOSYS) {
      if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
      }
      // The link's own error decides from here: EEXIST falls through to the final return, while
      // EPERM leads to the last fallback.
      err = errno;
    }
    if (err == EPERM || err == EOPNOTSUPP) {
      if (::access(to.c_str(), F_OK) == 0) return EEXIST;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return err;
  }

  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  // Makes names created, renamed or removed in the folder durable, which syncing the file alone
  // need not do. An empty name means the current folder.
  int sync_folder(const std::string& folder) override {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      // Some file systems cannot sync a folder; their names are as durable
      // as they will get.
      if (errno != EINVAL) err = errno;
      break;
    }
    ::close(fd);
    return err;
  }

  // Gives bare names, subfolders included, in whatever order the system returns them.
  int list(const std::string& folder, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return errno;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    return 0;
  }
};

}  // namespace

std::unique_ptr<File> adopt_descriptor(int fd) { return std::make_unique<PosixFile>(fd, false); }

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace kv::platform
