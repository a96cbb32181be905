// Case-insensitive lookup of file names in a folder.
#include "platform/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace kv::platform {

// Finds a file whatever the case of its name: stat tries the exact name first, and only if that
// fails is the folder scanned for the first entry equal but for case. The folder part stays as
// typed, so "data/city.ntx" can become "data/CITY.NTX".
std::string resolve_name(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return name;
  std::string dir = ".", base = name;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // For a name such as "/x" the part before the slash is empty, so the root is named outright.
    dir = slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, base.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return name;
  return slash == std::string::npos ? found : name.substr(0, slash + 1) + found;
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(resolve_name(name).c_str(), &st) == 0;
}

}  // namespace kv::platform
