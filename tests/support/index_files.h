// Index-file helpers shared by the start-up and rebuild tests: a small table
// with deleted records, duplicate places and a negative frequency, the
// record order an index file holds, and file modification times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "table/ntx_index.h"

namespace kv::test {

inline long long mtime_ns(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

inline std::vector<FreqRow> sample_rows() {
  return {
      {460.1250, "ERIE POLICE", "POLICE", "KA1", "ERIE", "ERIE"},
      {155.7450, "ALTOONA FIRE", "FIRE", "KB2", "ALTOONA", "BLAIR", true},
      {155.7450, "ERIE FIRE", "FIRE", "KC3", "ERIE", "ERIE"},
      {-1.5, "TEST", "BUSINESS", "KD4", "BEDFORD", "BEDFORD"},
      {33.0, "BEDFORD EMS", "EMS", "KE5", "BEDFORD", "BEDFORD", true},
      {155.7450, "ALTOONA EMS", "EMS", "KF6", "ALTOONA", "BLAIR"},
  };
}

// The record numbers of an index file, in key order.
inline std::vector<uint32_t> walk(const std::string& path) {
  auto ix = table::NtxIndex::open(kv::platform::posix_file_system(), path, false);
  std::vector<uint32_t> out;
  uint32_t rec = 0;
  for (bool ok = ix->first(rec); ok; ok = ix->next(rec)) out.push_back(rec);
  return out;
}

}  // namespace kv::test
