// Case-insensitive lookup of file names in a folder.
#include "host/files.h"

#include <strings.h>

#include <vector>

namespace kv::platform {

// Tries the exact name first, then takes the first listed entry that differs only in case; list
// has no set order, so several such entries make the choice arbitrary.
std::string resolve_name(FileSystem& fs, const std::string& name) {
  FileInfo info;
  if (fs.info(name, info) == 0) return name;
  std::string dir = ".", base = name;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
  }
  std::vector<std::string> names;
  if (fs.list(dir, names) != 0) return name;
  for (const std::string& n : names) {
    if (::strcasecmp(n.c_str(), base.c_str()) != 0) continue;
    // Only the last part is matched: "data/a.dbf" can become "data/A.DBF", with the folder as
    // given.
    return slash == std::string::npos ? n : name.substr(0, slash + 1) + n;
  }
  return name;
}

bool file_exists(FileSystem& fs, const std::string& name) {
  FileInfo info;
  // An unmatched name comes back unchanged, so this info fails and the answer is false.
  return fs.info(resolve_name(fs, name), info) == 0;
}

}  // namespace kv::platform
