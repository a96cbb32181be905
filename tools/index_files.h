// The program's three index files as the table tool's import commands make
// them: only for a table named frequenc.dbf (the program opens city.ntx,
// county.ntx and freq.ntx beside that name and no other), and never over
// index files already there unless the user said --force.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace kv::tools {

// Before any work: throws UsageError when --index is asked for a table not
// named frequenc.dbf (any case), and TableError when an index file exists
// and force is not given.  Does nothing without --index.
void check_index_request(platform::FileSystem& fs, const std::string& table_path, bool index,
                         bool force);

// Builds city.ntx, county.ntx and freq.ntx beside the table from one scan
// of it (each replaced atomically by its build); throws the first failure,
// in that order, once every build has ended.
void build_indexes(platform::FileSystem& fs, const std::string& table_path);

// Without --index: warns on standard error, as command, that index files
// beside a new frequenc.dbf were made for the table it replaced.
void warn_of_stale_indexes(platform::FileSystem& fs, const char* command,
                           const std::string& table_path);

}  // namespace kv::tools
