// Temporary files and their clean-up (see temp_files.h).
#include "host/temp_files.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace kv::platform {

namespace {

constexpr char kMark[] = ".kvtmp-";
constexpr size_t kMarkLen = sizeof kMark - 1;
constexpr size_t kRandomDigits = 16;
// New names tried when the one drawn is taken or was swept from under the
// maker before its claim held.
constexpr int kTries = 8;

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string random_part() {
  static thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }()};
  char buf[kRandomDigits + 1];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Removes path when it is a regular file no one claims.  The removal is
// made while this claim holds, so a maker that claims its new file only
// now either fails to (and draws another name) or finds the name gone.
void remove_unclaimed(FileSystem& fs, const std::string& path) {
  FileInfo named;
  if (fs.link_info(path, named) != 0 || !named.regular) return;
  OpenOptions o;
  o.nonblock = true;
  o.no_follow = true;
  std::unique_ptr<File> f;
  if (fs.open(path, o, f) != 0) return;
  FileInfo opened;
  if (f->info(opened) != 0 || !opened.regular || !same_file(named, opened)) return;
  if (f->claim(Lock::Shared) == 0) (void)fs.remove(path);
}

}  // namespace

bool is_temp_name(const std::string& name) {
  if (name.size() <= kMarkLen + kRandomDigits) return false;
  size_t mark = name.size() - kRandomDigits - kMarkLen;
  if (name.compare(mark, kMarkLen, kMark) != 0) return false;
  for (size_t i = mark + kMarkLen; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

int make_temp(FileSystem& fs, const std::string& target, unsigned mode, std::string& path,
              std::unique_ptr<File>& file) {
  int err = EEXIST;
  for (int i = 0; i < kTries; ++i) {
    std::string p = target + kMark + random_part();
    OpenOptions o;
    o.access = Access::CreateNew;
    o.mode = mode;
    std::unique_ptr<File> f;
    err = fs.open(p, o, f);
    if (err == EEXIST) continue;
    if (err != 0) return err;
    // Between the create and the claim a sweep may have taken the file for
    // a dead maker's: then the name is claimed or gone, and another is
    // drawn.  A file system without such locks claims nothing, and its
    // sweeps remove nothing either.
    int claimed = f->claim(Lock::Exclusive);
    FileInfo opened, named;
    if (claimed != EWOULDBLOCK && f->info(opened) == 0 && fs.link_info(p, named) == 0 &&
        same_file(opened, named)) {
      path = std::move(p);
      file = std::move(f);
      return 0;
    }
    err = EEXIST;
  }
  return err;
}

void sweep_temps(FileSystem& fs, const std::string& target) {
  std::string folder = folder_of(target), prefix = base_name(target) + kMark;
  std::vector<std::string> names;
  if (fs.list(folder, names) != 0) return;
  for (const std::string& n : names)
    if (n.size() == prefix.size() + kRandomDigits && n.compare(0, prefix.size(), prefix) == 0 &&
        is_temp_name(n))
      remove_unclaimed(fs, folder + "/" + n);
}

}  // namespace kv::platform
