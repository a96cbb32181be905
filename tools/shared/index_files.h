// A new table as the table tool's commands put it in place, and the
// program's three index files beside it: city.ntx, county.ntx and freq.ntx
// are made only for a table named frequenc.dbf (the program opens them
// beside that name and no other), and never over index files already there
// unless the user said --force.
//
// With --index the index files are built from the new table while it is
// still beside its target, and the table and its index files go in place
// together (put_in_place in new_file.h).  A table replaced in a folder that
// has index files gets new ones the same way without --index, so that the
// program, which may sit at its menu meanwhile, never finds them missing.
// With --no-index, index files beside a frequenc.dbf that is replaced were
// made for the old table: they go in the same step, and KORVANTE builds new
// ones at start-up, so that no listing ever reads the new table through an
// old index.
//
// A table named through a symbolic link is written where the link points,
// and its index files stay beside the link, where the program looks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "shared/console.h"
#include "shared/new_file.h"

namespace kv::tools {

class NewTable {
 public:
  // Before any work: throws UsageError when --index is asked for a table not
  // named frequenc.dbf (any case) or together with --no-index, and
  // TableError when path is no place for a table (place_output), when the
  // table exists and force is not given, or with --index when an index file
  // exists and force is not given.
  NewTable(platform::FileSystem& fs, const std::string& path, bool force, bool index,
           bool no_index = false);
  ~NewTable();
  NewTable(const NewTable&) = delete;
  NewTable& operator=(const NewTable&) = delete;

  // The table's temporary path: files named after it and "." go with it.
  const std::string& temp_path() const { return table_.temp_path(); }
  // Runs work, which writes the table at the temporary path it is given;
  // its errors name the table.
  void write(const std::function<void(const std::string& temp)>& work);
  // Builds the index files beside (with --index), then puts the table and
  // the index files in place.
  void commit();
  // The caller holds the table's exclusive lock until commit() has ended.
  void lock_held() { table_.lock_held(); }
  // After commit(): tells, as command, what became of the index files
  // (built; removed as made for the table replaced; or left beside a new
  // table they were not made for).
  void report(Console& console, const char* command) const;

 private:
  platform::FileSystem& fs_;
  std::string path_;
  bool force_, index_, program_table_;
  NewFile table_;
  std::vector<std::unique_ptr<NewFile>> indexes_;
  std::vector<std::string> stale_;
};

// Builds city.ntx, county.ntx and freq.ntx of the table in place, beside it,
// from one scan (each replaced atomically by its build); throws the first
// failure, in that order, once every build has ended.  For a table no
// command is replacing (the tests' fixtures).
void build_indexes(platform::FileSystem& fs, const std::string& table_path);

}  // namespace kv::tools
