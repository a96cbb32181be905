// Several indexes of one table built from one scan of it.
//
// A start-up that finds no index files, and the rebuild of all three, would
// otherwise read the table once per index and sort and write one index
// after the other.  Here the table is read once, in large blocks, and every
// block is handed to one thread per index, which turns it into keys and
// runs that index's build (its chunk sorts, merge and page writes) beside
// the others; the memory budget is shared among them.  Each index file comes
// out byte for byte as build_index (key_expr.h) writes it alone.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "table/dbf_file.h"
#include "table/key_expr.h"

namespace kv::table {

struct IndexJob {
  std::string path;       // the index file, ".ntx" included
  KeyExpr key;            // the job's own: a KeyExpr is not for two threads at once
  bool in_place = false;  // path is the caller's empty new file (IndexBuilder::write_in_place)
};

// Builds every job's index over every record of the table (deleted ones
// included), within memory_budget bytes in all.  Answers, per job in order,
// nullptr when its new file is in place, else what stopped its build (the
// others go on: each file is replaced on its own, atomically).  built(i) is
// called on this thread for each job whose file is in place, in job order,
// as soon as it and the builds before it have ended.  When the table itself
// cannot be read every build stops, leaving its old file, and the table's
// error is thrown once every thread has ended.
std::vector<std::exception_ptr> build_indexes(platform::FileSystem& fs, const DbfFile& table,
                                              std::vector<IndexJob>& jobs,
                                              const std::function<void(size_t)>& built = {},
                                              size_t memory_budget = 64u << 20);

}  // namespace kv::table
