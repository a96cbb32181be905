// Files in the current folder, found the way a DOS user names them.
//
// Tables copied from a DOS machine often carry upper-case names
// ("FREQUENC.DBF"); the program asks for "frequenc.dbf".  resolve_name()
// gives the name as it exists in the folder, matched without regard to case
// when the exact name is absent, or the name unchanged when there is none.
// Both look through the file system's info and list, so a file system that
// fails them (a crashed one in the tests) finds nothing.
#pragma once

#include <string>

#include "host/file_system.h"

namespace kv::platform {

std::string resolve_name(FileSystem& fs, const std::string& name);
bool file_exists(FileSystem& fs, const std::string& name);  // after resolve_name

}  // namespace kv::platform
