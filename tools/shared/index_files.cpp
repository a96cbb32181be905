// The new table and its index files (see index_files.h).
#include "shared/index_files.h"

#include <strings.h>

#include <cstdio>

#include "schema/freq_schema.h"
#include "shared/usage_error.h"
#include "table/dbf_file.h"
#include "table/index_builds.h"
#include "table/key_expr.h"
#include "table/table_error.h"

namespace kv::tools {

namespace {

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool is_program_table(const std::string& path) {
  return ::strcasecmp(base_name(path).c_str(), table::kFreqTableFile) == 0;
}

// The index files beside the table as they are named there.
std::vector<std::string> existing_indexes(platform::FileSystem& fs, const std::string& table_path) {
  std::vector<std::string> found;
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string p = find_any_case(fs, folder_of(table_path), ix.ntx_name);
    if (!p.empty()) found.push_back(p);
  }
  return found;
}

std::string name_list(const std::vector<std::string>& paths) {
  std::string s;
  for (const std::string& p : paths) s += (s.empty() ? "" : ", ") + base_name(p);
  return s;
}

bool refuse_index(const std::string& table_path, bool index, bool no_index) {
  if (index && no_index)
    throw UsageError("--index builds the index files, --no-index removes them: give one");
  if (index && !is_program_table(table_path))
    throw UsageError(
        "--index builds the index files of frequenc.dbf only: KORVANTE opens "
        "city.ntx, county.ntx and freq.ntx with the table of that name, so indexes "
        "made from " +
        base_name(table_path) + " would lead it astray");
  return index;
}

}  // namespace

NewTable::NewTable(platform::FileSystem& fs, const std::string& path, bool force, bool index,
                   bool no_index)
    : fs_(fs),
      path_(path),
      force_(force),
      index_(refuse_index(path, index, no_index)),
      program_table_(is_program_table(path)),
      table_(fs, place_output(fs, path, true).file, force) {
  // A table that replaces another, or is put beside index files, comes
  // with new ones: a Retry after a failure that left the old table without
  // its index files builds them too.
  platform::FileInfo fi;
  if (!index_ && !no_index && force_ && program_table_ &&
      (fs_.info(path_, fi) == 0 || !existing_indexes(fs_, path_).empty()))
    index_ = true;
  if (!index_) return;
  std::string folder = folder_of(path_);
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string p = find_any_case(fs_, folder, ix.ntx_name);
    if (!p.empty() && !force_)
      throw table::TableError(table::TableOp::Create, p,
                              base_name(p) + " exists (give --force to replace it)");
    indexes_.push_back(
        std::make_unique<NewFile>(fs_, p.empty() ? folder + "/" + ix.ntx_name : p, force_));
  }
}

NewTable::~NewTable() = default;

void NewTable::write(const std::function<void(const std::string& temp)>& work) {
  table_.write(work);
}

void NewTable::commit() {
  if (index_) {
    // Built from the new table where it is written; its handle (and its
    // lock) is gone before the files go in place.
    // The three are built side by side from one scan of it; a failure is
    // rethrown through its own file, so that it names the index file the
    // user knows.
    table_.write([&](const std::string& temp) {
      auto t = table::DbfFile::open(fs_, temp, true, true);
      std::vector<table::IndexJob> jobs;
      for (size_t i = 0; i < indexes_.size(); ++i)
        jobs.push_back({indexes_[i]->temp_path(),
                        table::KeyExpr::compile(table::kIndexes[i].key_text, *t), true});
      std::vector<std::exception_ptr> failed = table::build_indexes(fs_, *t, jobs);
      for (size_t i = 0; i < failed.size(); ++i)
        if (failed[i])
          indexes_[i]->write([&](const std::string&) { std::rethrow_exception(failed[i]); });
    });
  } else if (force_ && program_table_) {
    stale_ = existing_indexes(fs_, path_);
  }
  if (indexes_.empty() && stale_.empty())
    table_.commit();
  else
    put_in_place(fs_, table_, indexes_, stale_);
}

void NewTable::report(Console& console, const char* command) const {
  if (index_) {
    console.out(folder_of(path_) + ": " + base_name(indexes_[0]->target()) + ", " +
                base_name(indexes_[1]->target()) + " and " + base_name(indexes_[2]->target()) +
                " built\n");
    return;
  }
  std::string head = "korvante-table " + std::string(command) + ": ";
  if (!stale_.empty()) {
    console.err(head + name_list(stale_) +
                " removed (--no-index): made for the table replaced (KORVANTE builds new ones "
                "at start-up)\n");
    return;
  }
  if (!program_table_) return;
  std::vector<std::string> left = existing_indexes(fs_, path_);
  if (!left.empty())
    console.err(head + name_list(left) +
                " beside the table were not made for it; rebuild them with menu item E "
                "(RECREATE INDEXES), or give --index\n");
}

void build_indexes(platform::FileSystem& fs, const std::string& table_path) {
  auto t = table::DbfFile::open(fs, table_path, true, true);
  std::string folder = folder_of(table_path);
  std::vector<table::IndexJob> jobs;
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string path = find_any_case(fs, folder, ix.ntx_name);
    if (path.empty()) path = folder + "/" + ix.ntx_name;
    jobs.push_back({path, table::KeyExpr::compile(ix.key_text, *t)});
  }
  for (const std::exception_ptr& e : table::build_indexes(fs, *t, jobs))
    if (e) std::rethrow_exception(e);
}

}  // namespace kv::tools
