// Whole reads and writes at an offset, for the table and index files.
//
// pread and pwrite may move fewer bytes than asked and may be interrupted;
// these loop until the whole range is done.  A read stops early only at the
// end of the file; a write that makes no progress reports ENOSPC rather
// than looping.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kv::table {

// The bytes read (fewer than n at the end of the file), or -1 with errno.
inline ssize_t pread_full(int fd, void* buf, size_t n, uint64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r =
        ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// True when all n bytes were written; false with errno otherwise.
inline bool pwrite_full(int fd, const void* buf, size_t n, uint64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done,
                         static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace kv::table
