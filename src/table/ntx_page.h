// The index file's pages, shared by the B-tree (ntx_index.cpp) and the build
// (ntx_build.cpp) and private to them: the layout on disk, the sizes that
// follow from the key size, accessors over a page in memory, the byte
// helpers (see bytes.h) and the checks both sides make.
//
// The file is a B-tree of 1024-byte pages; every integer is little-endian and
// every page offset is a byte offset from the start of the file, a multiple
// of 1024.
//
// Page 0, the header:
//    0  2  signature 6
//    2  2  version, raised each time the file is changed
//    4  4  offset of the root page
//    8  4  offset of the first free page (0: none)
//   12  2  item size = key size + 8
//   14  2  key size
//   16  2  key decimals
//   18  2  max items per page = (1024 - 2) / (item size + 2) - 1
//   20  2  half page = max items / 2, the least a non-root page holds
//   22 256 key expression text, NUL-terminated
//  278  1  unique flag
//  279 745 zero
//
// A key page: n (2 bytes), then an offset table of max items + 1 entries
// giving the byte offset within the page of each item slot in key order,
// then the item slots.  An item is the child page to its left (0 on a leaf),
// the record number and the key.  Items 0 to n - 1 hold keys in ascending
// order; slot n holds only the right-most child.  Every key in an item's left
// child sorts at or below the item's key.  Inserting into and deleting from a
// page permute the offset table instead of moving item bytes.  A free page
// holds the offset of the next free page in its first 4 bytes.
//
// This is a B-tree, not a B+tree: an item of an inner page is an entry in
// its own right, visited between its left child and the next child.  Entries
// are ordered by (key, record number), so equal keys sit in record order and
// every entry has one place; seek() compares keys alone, over the sought
// key's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "table/bytes.h"
#include "table/ntx_index.h"
#include "table/table_error.h"

namespace kv::table::ntx {

constexpr uint32_t kPage = 1024;
constexpr uint16_t kSignature = 6;
constexpr size_t kExprBytes = 256;
constexpr int kMaxKeySize = 256;
// Far above the height of any tree the 32-bit offsets can hold (a tree of
// fan-out 2 and 4 million pages is 22 levels deep).
constexpr int kMaxDepth = 32;

const char* const kDamaged = "index file is damaged";

inline int max_items_for(int key_size) {
  return static_cast<int>((kPage - 2) / (key_size + 10)) - 1;
}

// The sizes that follow from the key size.
struct Geometry {
  int key_size = 0;
  int item_size = 0;
  int max_items = 0;
  int half = 0;
  int items_start = 0;  // byte offset of the first item slot
  explicit Geometry(int k = 1)
      : key_size(k),
        item_size(k + 8),
        max_items(max_items_for(k)),
        half(max_items / 2),
        items_start(2 + 2 * (max_items + 1)) {}
};

struct PageBuf {
  alignas(8) uint8_t b[kPage];
};

// Accessors over one page in memory.
class PageView {
 public:
  PageView(uint8_t* p, const Geometry& g) : p_(p), g_(&g) {}
  int n() const { return get16(p_); }
  int slot(int i) const { return get16(p_ + 2 + 2 * i); }
  uint8_t* item(int i) const { return p_ + slot(i); }
  uint32_t child(int i) const { return get32(item(i)); }
  uint32_t recno(int i) const { return get32(item(i) + 4); }
  const uint8_t* key(int i) const { return item(i) + 8; }
  bool leaf() const { return child(0) == 0; }
  void set_n(int n) { put16(p_, static_cast<uint32_t>(n)); }
  void set_child(int i, uint32_t c) { put32(item(i), c); }
  void set_entry(int i, uint32_t recno, const uint8_t* key) {
    put32(item(i) + 4, recno);
    std::memcpy(item(i) + 8, key, static_cast<size_t>(g_->key_size));
  }
  // An empty page with the slots in their natural order.
  void init() {
    std::memset(p_, 0, kPage);
    for (int i = 0; i <= g_->max_items; ++i)
      put16(p_ + 2 + 2 * i, static_cast<uint32_t>(g_->items_start + i * g_->item_size));
  }
  // Inserts before item i, taking a free slot: only the offset table moves.
  // The page must have room (n < max items).
  void insert_at(int i, uint32_t child, uint32_t recno, const uint8_t* key) {
    int n = this->n();
    uint16_t free_slot = static_cast<uint16_t>(slot(n + 1));
    std::memmove(p_ + 2 + 2 * (i + 1), p_ + 2 + 2 * i, static_cast<size_t>(2 * (n + 1 - i)));
    put16(p_ + 2 + 2 * i, free_slot);
    set_n(n + 1);
    set_child(i, child);
    set_entry(i, recno, key);
  }
  // Drops item i with its left child pointer; the child to its right takes
  // its place.  The slot goes back to the free end of the table.
  void erase_at(int i) {
    int n = this->n();
    uint16_t gone = static_cast<uint16_t>(slot(i));
    std::memmove(p_ + 2 + 2 * i, p_ + 2 + 2 * (i + 1), static_cast<size_t>(2 * (n - i)));
    put16(p_ + 2 + 2 * n, gone);
    set_n(n - 1);
  }
  // Copies items 0..n-1 (child, record number, key) into out, back to back.
  int gather(uint8_t* out) const {
    int n = this->n();
    for (int i = 0; i < n; ++i)
      std::memcpy(out + static_cast<size_t>(i) * g_->item_size, item(i),
                  static_cast<size_t>(g_->item_size));
    return n;
  }
  // Rewrites the page from n gathered items and the right-most child.
  void fill(const uint8_t* items, int n, uint32_t right_child) {
    init();
    for (int i = 0; i < n; ++i)
      std::memcpy(item(i), items + static_cast<size_t>(i) * g_->item_size,
                  static_cast<size_t>(g_->item_size));
    set_n(n);
    set_child(n, right_child);
  }

 private:
  uint8_t* p_;
  const Geometry* g_;
};

// True when the page's keys ascend (equal keys side by side), compared as
// the tree compares them.  Debug builds hold every page read to it and check
// every page a change writes against it (see ntx_index.cpp).
inline bool keys_in_order(const uint8_t* p, const Geometry& g) {
  int n = get16(p);
  auto key = [&](int i) { return p + get16(p + 2 + 2 * i) + 8; };
  for (int i = 1; i < n; ++i)
    if (std::memcmp(key(i - 1), key(i), static_cast<size_t>(g.key_size)) > 0) return false;
  return true;
}

// The index file's own fault: a rebuild writes it anew.
[[noreturn]] inline void damaged(const std::string& path, const char* reason = kDamaged) {
  TableError e(TableOp::Index, path, reason);
  e.rebuild_mends = true;
  throw e;
}

inline void check_spec(const std::string& path, const KeySpec& spec) {
  if (spec.key_size < 1 || spec.key_size > kMaxKeySize) damaged(path, "wrong key size");
  if (spec.decimals < 0 || (spec.decimals > 0 && spec.decimals + 2 > spec.key_size))
    damaged(path, "wrong key decimals");
  if (spec.expr.size() >= kExprBytes || spec.expr.find('\0') != std::string::npos)
    damaged(path, "key expression too long");
}

}  // namespace kv::table::ntx
