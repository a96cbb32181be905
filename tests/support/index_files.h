// Index-file helpers shared by the start-up and rebuild tests: a small table
// with deleted records, duplicate places and a negative frequency, and the
// record order an index file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "table/ntx_index.h"

namespace kv::test {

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
