// Helpers for the index tests: building from a list of keys, and a reader
// of the index file's bytes written apart from the engine's, so that layout
// checks do not rest on the code they check.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "table/bytes.h"
#include "table/ntx_index.h"

namespace kv::table::test {

using Entry = std::pair<std::string, uint32_t>;  // (key, record number)

inline void build_from(const std::string& path, const KeySpec& spec, const std::vector<Entry>& keys,
                       size_t budget = 64u << 20) {
  size_t at = 0;
  NtxIndex::build(
      kv::platform::posix_file_system(), path, spec,
      [&](std::string& k, uint32_t& r) {
        if (at == keys.size()) return false;
        k = keys[at].first;
        r = keys[at].second;
        ++at;
        return true;
      },
      budget);
}

inline KeySpec char_spec(int size, std::string expr = "key") {
  KeySpec s;
  s.expr = std::move(expr);
  s.key_size = size;
  return s;
}

using table::get16;
using table::get32;

// What the raw reader found: the entries in tree order and the first rule
// of the layout that the file breaks ("" when none).
struct RawTree {
  std::vector<Entry> entries;
  std::string problem;
  int height = 0;
  int pages = 0;
};

inline RawTree raw_walk(const std::string& b) {
  RawTree t;
  if (b.size() < 2048 || b.size() % 1024 != 0) {
    t.problem = "file size";
    return t;
  }
  uint32_t key_size = get16(b, 14), item = get16(b, 12), max = get16(b, 18), half = get16(b, 20);
  if (get16(b, 0) != 6) t.problem = "signature";
  if (item != key_size + 8) t.problem = "item size";
  if (max != (1022 / (item + 2)) - 1) t.problem = "max items";
  if (half != max / 2) t.problem = "half page";
  if (!t.problem.empty()) return t;
  int leaf_depth = -1;
  std::function<void(uint32_t, int, bool)> walk = [&](uint32_t off, int depth, bool is_root) {
    if (!t.problem.empty()) return;
    if (off == 0 || off % 1024 != 0 || off + 1024 > b.size() || depth > 40) {
      t.problem = "page offset";
      return;
    }
    ++t.pages;
    uint32_t n = get16(b, off);
    if (n > max) t.problem = "n above max items";
    if (!is_root && n < half) t.problem = "page below half";
    if (!t.problem.empty()) return;
    auto item_at = [&](uint32_t i) { return off + get16(b, off + 2 + 2 * i); };
    bool leaf = get32(b, item_at(0)) == 0;
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) t.problem = "leaves at different depths";
    }
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t it = item_at(i);
      uint32_t child = get32(b, it);
      if ((child == 0) != leaf) t.problem = "mixed leaf and inner children";
      if (!leaf) walk(child, depth + 1, false);
      if (i < n) t.entries.emplace_back(b.substr(it + 8, key_size), get32(b, it + 4));
    }
  };
  walk(get32(b, 4), 0, true);
  t.height = leaf_depth + 1;
  for (size_t i = 1; i < t.entries.size() && t.problem.empty(); ++i)
    if (t.entries[i] < t.entries[i - 1]) t.problem = "entries out of (key, record) order";
  return t;
}

}  // namespace kv::table::test
