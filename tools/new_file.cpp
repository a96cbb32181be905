// NewFile: write beside, then link or rename into place (see new_file.h).
#include "new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "table/table_error.h"

namespace kv::tools {

using table::TableError;
using table::TableOp;

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string find_any_case(const std::string& folder, const std::string& name) {
  std::string exact = folder + "/" + name;
  if (::access(exact.c_str(), F_OK) == 0) return exact;
  std::string found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (::strcasecmp(e->d_name, name.c_str()) == 0) {
        found = folder + "/" + e->d_name;
        break;
      }
    ::closedir(d);
  }
  return found;
}

NewFile::NewFile(std::string target, bool replace) : target_(std::move(target)), replace_(replace) {
  struct stat st {};
  std::string folder = folder_of(target_);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw TableError(TableOp::Create, target_, "there is no folder " + folder);
  if (!replace_ && ::access(target_.c_str(), F_OK) == 0)
    throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
  temp_ = target_ + ".tmp" + std::to_string(::getpid());
  ::unlink(temp_.c_str());
}

NewFile::~NewFile() {
  if (!done_) ::unlink(temp_.c_str());
}

void NewFile::commit() {
  int rc, err;
  if (replace_) {
    int old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (old >= 0) {
      if (::flock(old, LOCK_EX | LOCK_NB) != 0) {
        ::close(old);
        throw TableError(TableOp::Lock, target_,
                         "in use by another program (close it, then try again)", EWOULDBLOCK);
      }
      // The new file keeps the permissions the old one had.
      struct stat st {};
      if (::fstat(old, &st) == 0) ::chmod(temp_.c_str(), st.st_mode & 07777);
    }
    rc = ::rename(temp_.c_str(), target_.c_str());
    err = errno;
    if (old >= 0) ::close(old);
  } else {
    // A rename that refuses to replace; where the file system cannot do
    // that, a hard link; where it has no links either (FAT), a look first.
    rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    err = errno;
    if (rc != 0 && (err == EINVAL || err == ENOSYS)) {
      rc = ::link(temp_.c_str(), target_.c_str());
      err = errno;
      if (rc == 0) ::unlink(temp_.c_str());
    }
    if (rc != 0 && (err == EPERM || err == EOPNOTSUPP)) {
      if (::access(target_.c_str(), F_OK) == 0) {
        err = EEXIST;
      } else {
        rc = ::rename(temp_.c_str(), target_.c_str());
        err = errno;
      }
    }
  }
  if (rc != 0) {
    if (err == EEXIST)
      throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
    table::throw_os_error(TableOp::Create, target_, err);
  }
  done_ = true;
  int fd = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace kv::tools
