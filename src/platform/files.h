// Files in the current folder, found the way a DOS user names them.
//
// Tables copied from a DOS machine often carry upper-case names
// ("FREQUENC.DBF"); the program asks for "frequenc.dbf".  resolve_name()
// gives the name as it exists in the folder, matched without regard to case
// when the exact name is absent, or the name unchanged when there is none.
#pragma once

#include <string>

namespace kv::platform {

std::string resolve_name(const std::string& name);
bool file_exists(const std::string& name);  // after resolve_name

}  // namespace kv::platform
