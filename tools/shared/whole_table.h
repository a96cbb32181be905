// A table as the tool's commands read it: whole, or refused.
//
// A table whose file ends before the records its header counts (a copy or
// a download cut short, a disk that filled) reads as far as it goes, and
// every answer taken from it would be an answer about part of the table
// given as one about the whole.  So each command that reads a table opens
// it here: a table cut short is refused with the words check uses for it,
// unless the command was asked to take what is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"

namespace kv::table {
class DbfFile;
}

namespace kv::tools {

// What check says of a table whose file (of file_size bytes) holds fewer
// records than its header counts, beginning "truncated: "; "" when the file
// holds them all.
std::string truncation_fault(const table::DbfFile& t, uint64_t file_size);

// Throws TableError (op Read, the table's path) with truncation_fault's
// words, and hint after them when it is not empty, when the table is cut
// short.
void refuse_truncated(platform::FileSystem& fs, const table::DbfFile& t,
                      const std::string& hint = "");

// Opens path for shared, read-only use; a table cut short is refused
// (refuse_truncated) unless salvage is set.
std::unique_ptr<table::DbfFile> open_whole_table(platform::FileSystem& fs, const std::string& path,
                                                 bool salvage = false,
                                                 const std::string& hint = "");

}  // namespace kv::tools
