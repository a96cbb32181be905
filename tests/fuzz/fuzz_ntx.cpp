// libFuzzer target for the index page reader.
//
// The input is written as an index file, opened the way the program opens
// one (exclusive), walked from the first entry to the last and back, and
// searched for a few keys, all with a bound on the steps.  A copy is then
// changed through insert() and remove() and walked again, so the split and
// merge paths meet damaged pages too.  Any TableError is a sound answer; a
// crash, a hang, walks that do not mirror each other, or a change to the file
// by the reading phase is a finding (abort).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "table/ntx_index.h"
#include "table/table_error.h"

using kv::table::NtxIndex;
using kv::table::TableError;

namespace {

constexpr int kMaxSteps = 20000;

const std::string& base() {
  static const std::string b = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_ntx_" + std::to_string(::getpid());
  }();
  return b;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_ntx: %s\n", what);
    std::abort();
  }
}

// Both walks, each bounded; when both reach their end they must be each
// other's reverse.
void walk_both_ways(NtxIndex& ix) {
  std::vector<uint32_t> fwd, back;
  uint32_t r = 0;
  bool fwd_done = false, back_done = false;
  for (bool ok = ix.first(r);; ok = ix.next(r)) {
    if (!ok) {
      fwd_done = true;
      break;
    }
    if (fwd.size() == kMaxSteps) break;
    fwd.push_back(r);
  }
  for (bool ok = ix.last(r);; ok = ix.prev(r)) {
    if (!ok) {
      back_done = true;
      break;
    }
    if (back.size() == kMaxSteps) break;
    back.push_back(r);
  }
  if (fwd_done && back_done) {
    std::reverse(back.begin(), back.end());
    check(fwd == back, "the walks forward and backward differ");
  }
}

void seek_some(NtxIndex& ix, const uint8_t* data, size_t size) {
  uint32_t r = 0;
  bool found = false;
  int key_size = ix.spec().key_size;
  std::vector<std::string> keys = {"", "A", std::string(static_cast<size_t>(key_size), ' '),
                                   std::string(static_cast<size_t>(key_size) + 3, '\xff')};
  // A key from the input's own bytes (likely one held in a page).
  if (size > 1100)
    keys.emplace_back(reinterpret_cast<const char*>(data) + 1032,
                      std::min<size_t>(key_size, size - 1032));
  for (const std::string& k : keys) {
    if (ix.seek(k, r, found)) {
      for (int i = 0; i < 5 && ix.next(r); ++i) {
      }
      for (int i = 0; i < 5 && ix.prev(r); ++i) {
      }
    }
  }
}

void change(NtxIndex& ix) {
  std::string k(static_cast<size_t>(ix.spec().key_size), 'M');
  for (uint32_t i = 0; i < 40; ++i) {
    k[0] = static_cast<char>('A' + i % 26);
    ix.insert(k, 1000000 + i);
  }
  for (uint32_t i = 0; i < 40; i += 2) {
    k[0] = static_cast<char>('A' + i % 26);
    ix.remove(k, 1000000 + i);
  }
  walk_both_ways(ix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = base() + ".ntx";
  write_file(path, data, size);
  const std::string original(reinterpret_cast<const char*>(data), size);
  try {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    walk_both_ways(*ix);
    seek_some(*ix, data, size);
  } catch (const TableError&) {
  }
  check(read_file(path) == original, "reading changed the index file");
  try {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    change(*ix);
  } catch (const TableError&) {
  }
  return 0;
}
