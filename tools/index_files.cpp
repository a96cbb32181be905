// The import commands' index files (see index_files.h).
#include "index_files.h"

#include <strings.h>

#include <cstdio>

#include "new_file.h"
#include "table/dbf_file.h"
#include "table/freq_schema.h"
#include "table/index_builds.h"
#include "table/key_expr.h"
#include "table/table_error.h"
#include "table_tool.h"

namespace kv::tools {

namespace {

// Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
// returned; "data/x.dbf" gives "x.dbf".
std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool is_program_table(const std::string& path) {
  return ::strcasecmp(base_name(path).c_str(), table::kFreqTableFile) == 0;
}

}  // namespace

void check_index_request(platform::FileSystem& fs, const std::string& table_path, bool index,
                         bool force) {
  if (!index) return;
  if (!is_program_table(table_path))
    throw UsageError(
        "--index builds the index files of frequenc.dbf only: KORVANTE opens "
        "city.ntx, county.ntx and freq.ntx with the table of that name, so indexes "
        "made from " +
        base_name(table_path) + " would lead it astray");
  // Force waives only the check for existing files; the rule on the table's name above holds with
  // it too.
  if (force) return;
  std::string folder = folder_of(table_path);
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string path = find_any_case(fs, folder, ix.ntx_name);
    if (!path.empty())
      throw table::TableError(table::TableOp::Create, path,
                              base_name(path) + " exists (give --force to replace it)");
  }
}

void build_indexes(platform::FileSystem& fs, const std::string& table_path) {
  auto t = table::DbfFile::open(fs, table_path, true, true);
  std::string folder = folder_of(table_path);
  std::vector<table::IndexJob> jobs;
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string path = find_any_case(fs, folder, ix.ntx_name);
    // An index file already there keeps its own spelling: a CITY.NTX found is the one rebuilt,
    // where a fixed lower-case name could leave two on a case-sensitive file system.
    if (path.empty()) path = folder + "/" + ix.ntx_name;
    jobs.push_back({path, table::KeyExpr::compile(ix.key_text, *t)});
  }
  // One entry may be null, meaning that build succeeded; the first that is not null is thrown and
  // later failures go unreported.
  for (const std::exception_ptr& e : table::build_indexes(fs, *t, jobs))
    if (e) std::rethrow_exception(e);
}

// Goes by the presence of the files alone, comparing neither dates nor contents, so it fits only a
// table just replaced whose indexes were not rebuilt.
void warn_of_stale_indexes(platform::FileSystem& fs, const char* command,
                           const std::string& table_path) {
  if (!is_program_table(table_path)) return;
  std::string stale;
  for (const table::IndexDef& ix : table::kIndexes) {
    std::string p = find_any_case(fs, folder_of(table_path), ix.ntx_name);
    // With city.ntx and freq.ntx found but no county.ntx, stale becomes "city.ntx, freq.ntx".
    if (!p.empty()) stale += (stale.empty() ? "" : ", ") + base_name(p);
  }
  if (!stale.empty())
    std::fprintf(stderr,
                 "korvante-table %s: %s beside the table were not made for it; rebuild them with "
                 "menu item E (RECREATE INDEXES), or give --index\n",
                 command, stale.c_str());
}

}  // namespace kv::tools
