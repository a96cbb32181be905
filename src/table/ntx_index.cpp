// NtxIndex: the one-key index file, its B-tree and its cursor (the page
// layout is in ntx_page.h, the build in ntx_build.cpp).
//
// Nothing read from the file is trusted: a page is checked when it enters the
// page cache (offset table inside the page, a permutation of the slots; n at
// most max items; children all zero or all valid page offsets inside the
// file), and every descent checks that leaves sit at the height the leftmost
// path gave at open, which also stops a page loop.
//
// Debug and sanitizer builds (and the fuzz targets) also hold every page read
// to key order, and, before a change writes anything, each page it may
// write to the bounds its parent's entries set; then they check each page a
// split or a rebalance writes: sound as a read would find it, its keys in
// order, and holding the count that step meant it to hold.  Since what the
// change read was held to those rules first, a failed check is the tree's
// own fault, never the file's: an assertion.
#include "table/ntx_index.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "table/file_io.h"
#include "table/ntx_page.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::table {

using namespace ntx;  // the page layout, private to the index files

namespace {

constexpr size_t kCachePages = 64;

#ifdef NDEBUG
constexpr bool kCheckInvariants = false;
#else
constexpr bool kCheckInvariants = true;
#endif
constexpr char kNegativeLead = ',';  // sorts below '0'

bool valid_page_offset(uint32_t off, uint64_t file_size) {
  return off >= kPage && off % kPage == 0 && static_cast<uint64_t>(off) + kPage <= file_size;
}

// Checks a key page as read from the file; false when it cannot be used.
bool page_sound(const uint8_t* p, const Geometry& g, uint64_t file_size) {
  int n = get16(p);
  if (n > g.max_items) return false;
  bool seen[kPage / 10] = {};
  for (int i = 0; i <= g.max_items; ++i) {
    int off = get16(p + 2 + 2 * i);
    if (off < g.items_start || off + g.item_size > static_cast<int>(kPage)) return false;
    int s = (off - g.items_start) / g.item_size;
    if ((off - g.items_start) % g.item_size != 0 || s > g.max_items || seen[s]) return false;
    seen[s] = true;
  }
  bool leaf = get32(p + get16(p + 2)) == 0;
  for (int i = 0; i <= n; ++i) {
    uint32_t c = get32(p + get16(p + 2 + 2 * i));
    if (leaf ? c != 0 : !valid_page_offset(c, file_size)) return false;
  }
  return true;
}

std::string pad_key(std::string_view key, int size) {
  std::string k(key.substr(0, static_cast<size_t>(size)));
  k.resize(static_cast<size_t>(size), ' ');
  return k;
}

std::string numeric_key(double v, int key_size, int decimals) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = v > 0 ? 1e300 : -1e300;
  std::string s = format_number(v, key_size, decimals);
  std::string k(s.size(), '0');
  if (s[0] == '*') {
    // Too large for the key: the highest or the lowest key the size holds,
    // so that order is kept (such values tie with the extreme).
    std::fill(k.begin(), k.end(), v > 0 ? '9' : '0');
    int dot = key_size - decimals - 1;
    if (decimals > 0 && dot >= 0) k[static_cast<size_t>(dot)] = '.';
    if (v < 0) k[0] = kNegativeLead;
    return k;
  }
  encode_numeric_text(s, k.data());
  return k;
}

std::string dtos(Date d) {
  int y = 0, m = 0, dd = 0;
  if (!split_date(d, y, m, dd)) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
  return buf;
}

std::string text_of(const Value& v) {
  if (v.is_string()) return v.str();
  if (v.is_number()) return STR(v);
  if (v.is_date()) return dtos(v.date());
  if (v.is_logical()) return v.logical() ? "T" : "F";
  return {};
}

}  // namespace

// Non-negative numbers keep their digits, the leading blanks as "0".  A
// negative one keeps its magnitude in the places after a leading character
// below "0", each digit complemented (9 - d): the larger the magnitude, the
// lower the key.  A "-" before digits that are all zero is a zero.
void encode_numeric_text(std::string_view s, char* out) {
  size_t size = s.size();
  bool negative = false, nonzero = false;
  for (char c : s) {
    if (c == '-') negative = true;
    if (c >= '1' && c <= '9') nonzero = true;
  }
  for (size_t i = 0; i < size; ++i) out[i] = s[i] == ' ' || s[i] == '-' ? '0' : s[i];
  if (!negative || !nonzero) return;
  for (size_t i = 1; i < size; ++i)
    if (out[i] >= '0' && out[i] <= '9') out[i] = static_cast<char>('9' - (out[i] - '0'));
  out[0] = kNegativeLead;
}

std::string encode_key(const Value& v, const KeySpec& spec) {
  switch (spec.type) {
    case KeyType::Numeric:
      return numeric_key(v.num(), spec.key_size, spec.decimals);
    case KeyType::Date:
      return pad_key(v.is_date() ? dtos(v.date()) : text_of(v), spec.key_size);
    case KeyType::Character:
      break;
  }
  return pad_key(text_of(v), spec.key_size);
}

// ---------------------------------------------------------------------------
// The open index.

struct NtxIndex::Impl {
  std::string path;
  std::unique_ptr<platform::File> file;
  bool writable = false;
  KeySpec spec;
  Geometry g;
  uint16_t version = 0;
  uint32_t root = 0;
  uint32_t free_head = 0;
  uint64_t file_size = 0;
  int height = 1;  // levels from the root to the leaves, leaves included
  bool synced = true;

  // The page cache: pages as read and checked, evicted least recently used.
  // Pointers it hands out hold until the next page() call.
  struct Frame {
    uint32_t off = 0;
    uint64_t used = 0;
    PageBuf buf;
  };
  std::vector<Frame> frames;
  std::unordered_map<uint32_t, size_t> where;
  size_t last_frame = SIZE_MAX;   // the frame page() answered last
  size_t other_frame = SIZE_MAX;  // and the one before that
  uint64_t tick = 0;

  // The cursor: the path from the root, each level's page and position (the
  // item index on the last level, the child index taken above it), and the
  // entry it stands on.  A change to the tree raises gen; a path built under
  // an older gen is found again from the entry before it is used.
  struct Level {
    uint32_t page;
    int idx;
  };
  Level stack[kMaxDepth];
  int depth = 0;
  bool positioned = false;
  uint64_t gen = 0;
  uint64_t stack_gen = 0;
  std::string cur_key;
  uint32_t cur_recno = 0;

  uint8_t* page(uint32_t off) {
    // A walk asks for the same leaf again and again, and a look ahead of
    // it for the next one and the leaf it stands on in turns: the two
    // frames answered last are looked at before the map.
    if (off != 0) {
      if (last_frame < frames.size() && frames[last_frame].off == off) {
        frames[last_frame].used = ++tick;
        return frames[last_frame].buf.b;
      }
      if (other_frame < frames.size() && frames[other_frame].off == off) {
        std::swap(last_frame, other_frame);
        frames[last_frame].used = ++tick;
        return frames[last_frame].buf.b;
      }
    }
    uint8_t* b = find_page(off);
    other_frame = last_frame;
    last_frame = where[off];
    return b;
  }

  uint8_t* find_page(uint32_t off) {
    auto it = where.find(off);
    if (it != where.end()) {
      frames[it->second].used = ++tick;
      return frames[it->second].buf.b;
    }
    if (!valid_page_offset(off, file_size)) damaged(path);
    size_t f;
    if (frames.size() < kCachePages) {
      frames.emplace_back();
      f = frames.size() - 1;
    } else {
      f = 0;
      for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].used < frames[f].used) f = i;
      where.erase(frames[f].off);
    }
    Frame& fr = frames[f];
    size_t r = read_at(*file, fr.buf.b, kPage, off, TableOp::Read, path);
    if (r != kPage || !page_sound(fr.buf.b, g, file_size) ||
        (kCheckInvariants && !keys_in_order(fr.buf.b, g))) {
      // Leave the frame unused so that the bad bytes are never served.
      fr.off = 0;
      fr.used = 0;
      damaged(path);
    }
    fr.off = off;
    fr.used = ++tick;
    where[off] = f;
    return fr.buf.b;
  }

  PageView view(uint32_t off) { return PageView(page(off), g); }

  // Checks that a page at a depth of the tree is of the kind that depth needs.
  void check_level(const PageView& v, int level) {
    if (level >= height || v.leaf() != (level == height - 1)) damaged(path);
  }

  void load_header() {
    file_size = table::file_size(*file, TableOp::Open, path);
    uint8_t h[kPage];
    size_t r = read_at(*file, h, kPage, 0, TableOp::Read, path);
    if (r != kPage || file_size < 2 * kPage) damaged(path);
    if (get16(h) != kSignature) damaged(path, "not an index file");
    int item_size = get16(h + 12), key_size = get16(h + 14);
    if (key_size < 1 || key_size > kMaxKeySize || item_size != key_size + 8)
      damaged(path, "wrong key size");
    g = Geometry(key_size);
    if (get16(h + 18) != g.max_items || get16(h + 20) != g.half) damaged(path);
    spec.key_size = key_size;
    spec.decimals = get16(h + 16);
    if (spec.decimals > 0 && spec.decimals + 2 > key_size) damaged(path);
    const char* expr = reinterpret_cast<const char*>(h + 22);
    size_t len = strnlen(expr, kExprBytes);
    if (len == kExprBytes) damaged(path);
    spec.expr.assign(expr, len);
    if (h[278] > 1) damaged(path);
    spec.unique = h[278] == 1;
    version = get16(h + 2);
    root = get32(h + 4);
    free_head = get32(h + 8);
    if (!valid_page_offset(root, file_size)) damaged(path);
    if (free_head != 0 && !valid_page_offset(free_head, file_size)) damaged(path);
    // The height is that of the leftmost path; every later descent is held
    // to it.
    height = kMaxDepth;
    uint32_t p = root;
    for (int level = 0;; ++level) {
      if (level >= kMaxDepth) damaged(path);
      PageView v = view(p);
      if (v.leaf()) {
        height = level + 1;
        break;
      }
      p = v.child(0);
    }
  }

  // --- cursor -------------------------------------------------------------

  void capture() {
    const Level& top = stack[depth - 1];
    PageView v = view(top.page);
    cur_key.assign(reinterpret_cast<const char*>(v.key(top.idx)), static_cast<size_t>(g.key_size));
    cur_recno = v.recno(top.idx);
    positioned = true;
    stack_gen = gen;
  }

  // Climbs while the top position is past its page's last item; the level
  // it stops on stands on an item.
  bool settle_forward() {
    while (depth > 0) {
      const Level& top = stack[depth - 1];
      if (top.idx < view(top.page).n()) return true;
      --depth;
    }
    return false;
  }

  // Climbs while the top position is before its page's first item; coming
  // up from child j, the entry before it is item j - 1.
  bool settle_backward() {
    while (depth > 0 && stack[depth - 1].idx < 0) {
      --depth;
      if (depth > 0) stack[depth - 1].idx -= 1;
    }
    return depth > 0;
  }

  void push(uint32_t page, int idx) {
    if (depth >= kMaxDepth) damaged(path);
    stack[depth++] = {page, idx};
  }

  // Descends from the page at the top of the stack (whose idx names the
  // child to take) to a leaf, always first (leftmost) or always last.
  void descend_edge(bool leftmost) {
    for (;;) {
      Level& top = stack[depth - 1];
      PageView v = view(top.page);
      check_level(v, depth - 1);
      if (v.leaf()) {
        if (!leftmost) top.idx = v.n() - 1;
        return;
      }
      uint32_t c = v.child(top.idx);
      PageView cv = view(c);
      push(c, leftmost ? 0 : cv.n());
    }
  }

  bool edge(bool leftmost, uint32_t& recno) {
    depth = 0;
    PageView v = view(root);
    push(root, leftmost ? 0 : v.n());
    descend_edge(leftmost);
    bool on = leftmost ? settle_forward() : settle_backward();
    if (!on) {
      positioned = false;
      return false;
    }
    capture();
    recno = cur_recno;
    return true;
  }

  // Builds the path to the first entry e for which ge(page, i) holds (e is
  // at or after the target); leaves the raw path, the top possibly past its
  // page's end.  Answers whether an item equal to the target was met, via eq.
  template <class Ge, class Eq>
  bool descend_to(Ge ge, Eq eq, int* found_level) {
    depth = 0;
    uint32_t p = root;
    bool exact = false;
    for (;;) {
      PageView v = view(p);
      check_level(v, depth);
      int lo = 0, hi = v.n();
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (ge(v, mid))
          hi = mid;
        else
          lo = mid + 1;
      }
      push(p, lo);
      if (!exact && lo < v.n() && eq(v, lo)) {
        exact = true;
        if (found_level) {
          *found_level = depth - 1;
          return true;
        }
      }
      if (v.leaf()) return exact;
      p = v.child(lo);
    }
  }

  int cmp_entry(const PageView& v, int i, const uint8_t* key, uint32_t recno) const {
    int c = std::memcmp(v.key(i), key, static_cast<size_t>(g.key_size));
    if (c != 0) return c;
    uint32_t r = v.recno(i);
    return r < recno ? -1 : (r > recno ? 1 : 0);
  }

  // Path to the entry (key, recno) or where it would be.  With found_level,
  // stops at the level where the entry itself was met.
  bool descend_entry(const uint8_t* key, uint32_t recno, int* found_level = nullptr) {
    return descend_to([&](const PageView& v, int i) { return cmp_entry(v, i, key, recno) >= 0; },
                      [&](const PageView& v, int i) { return cmp_entry(v, i, key, recno) == 0; },
                      found_level);
  }

  // Puts the cursor back on its entry after the tree changed.  Answers
  // whether the path stands on an entry; exact when it is the same entry.
  bool relocate(bool& exact) {
    exact = descend_entry(reinterpret_cast<const uint8_t*>(cur_key.data()), cur_recno);
    bool on = settle_forward();
    if (on) {
      stack_gen = gen;
      if (!exact) capture();
    }
    return on;
  }

  bool step_forward() {
    Level& top = stack[depth - 1];
    PageView v = view(top.page);
    top.idx += 1;
    if (!v.leaf()) {
      uint32_t c = v.child(top.idx);
      push(c, 0);
      descend_edge(true);
    }
    return settle_forward();
  }

  bool step_backward() {
    Level& top = stack[depth - 1];
    PageView v = view(top.page);
    if (v.leaf()) {
      top.idx -= 1;
    } else {
      uint32_t c = v.child(top.idx);
      PageView cv = view(c);
      push(c, cv.n());
      descend_edge(false);
    }
    return settle_backward();
  }

  bool move(bool forward, uint32_t& recno) {
    if (!positioned) return false;
    if (stack_gen != gen) {
      bool exact = false;
      bool on = relocate(exact);
      if (forward) {
        if (!on) return false;
        if (!exact) {
          recno = cur_recno;
          return true;
        }
      } else if (!on) {
        // Every entry sorts below the remembered one: the last is the one
        // before it.
        return edge(false, recno);
      }
    }
    Level saved[kMaxDepth];
    int saved_depth = depth;
    std::copy(stack, stack + depth, saved);
    bool ok = forward ? step_forward() : step_backward();
    if (!ok) {
      std::copy(saved, saved + saved_depth, stack);
      depth = saved_depth;
      return false;
    }
    capture();
    recno = cur_recno;
    return true;
  }

  // --- changes ------------------------------------------------------------

  void need_writable() {
    if (!writable) throw TableError(TableOp::Write, path, "index is open read-only");
  }

  void store(uint32_t off, const PageBuf& pg) {
    write_at(*file, pg.b, kPage, off, path);
    if (off + static_cast<uint64_t>(kPage) > file_size)
      file_size = off + static_cast<uint64_t>(kPage);
    auto it = where.find(off);
    if (it != where.end()) {
      frames[it->second].buf = pg;
    }
    synced = false;
  }

  // Debug builds: a page a split or a rebalance has just written.  count is
  // what the step meant the page to hold; min the least a page of that step
  // may hold (the half-page minimum where the step guarantees it).
  void check_made(const PageBuf& pg, int count, int min = 0) {
    if constexpr (kCheckInvariants) {
      PageView v(const_cast<uint8_t*>(pg.b), g);
      assert(page_sound(pg.b, g, file_size) && "B-tree: a page written unsound");
      assert(keys_in_order(pg.b, g) && "B-tree: a page written with its keys out of order");
      assert(v.n() == count && v.n() >= min && "B-tree: a page written with a wrong count");
      (void)v;
    } else {
      (void)pg, (void)count, (void)min;
    }
  }

  PageBuf copy(uint32_t off) {
    PageBuf pg;
    std::memcpy(pg.b, page(off), kPage);
    return pg;
  }

  uint32_t alloc_page() {
    if (free_head == 0) {
      uint64_t end = (file_size + kPage - 1) / kPage * kPage;
      if (end > 0xFFFFFFFFull - kPage) throw TableError(TableOp::Write, path, "index too large");
      return static_cast<uint32_t>(end);
    }
    uint32_t off = free_head;
    uint8_t next[4];
    if (!valid_page_offset(off, file_size) || off == root) damaged(path);
    if (read_at(*file, next, 4, off, TableOp::Read, path) != 4) damaged(path);
    uint32_t nx = get32(next);
    if (nx == off || (nx != 0 && !valid_page_offset(nx, file_size))) damaged(path);
    free_head = nx;
    return off;
  }

  // Checks the first count links of the free list, so that a change finds
  // any damage there before it writes anything.
  void check_free_list(int count) {
    uint32_t off = free_head;
    for (int i = 0; i < count && off != 0; ++i) {
      uint8_t next[4];
      if (!valid_page_offset(off, file_size) || off == root) damaged(path);
      if (read_at(*file, next, 4, off, TableOp::Read, path) != 4) damaged(path);
      uint32_t nx = get32(next);
      if (nx == off || (nx != 0 && !valid_page_offset(nx, file_size))) damaged(path);
      off = nx;
    }
  }

  // Reads (and so checks) every page a removal may rebalance with: the
  // siblings beside the path at each level.
  void check_siblings() {
    for (int level = 1; level < depth; ++level) {
      PageView q = view(stack[level - 1].page);
      int j = stack[level - 1].idx, n = q.n();
      if (n == 0) damaged(path);  // an inner page without entries
      uint32_t left = j > 0 ? q.child(j - 1) : 0, right = j < n ? q.child(j + 1) : 0;
      if (left) view(left);
      if (right) view(right);
    }
    check_bounds(true);
  }

  // Debug builds, before a change writes: every page on the path (and, for
  // a removal, the siblings beside it) holds keys between the parent's
  // entries on either side of it.  A page outside them is damage in the
  // file, which a split or a merge would carry into its parent.
  void check_bounds(bool siblings) {
    if constexpr (kCheckInvariants) {
      for (int level = 1; level < depth; ++level) {
        PageBuf q = copy(stack[level - 1].page);
        PageView qv(q.b, g);
        int j = stack[level - 1].idx;
        if (!child_within(qv, j)) damaged(path);
        if (siblings && j > 0 && !child_within(qv, j - 1)) damaged(path);
        if (siblings && j < qv.n() && !child_within(qv, j + 1)) damaged(path);
      }
    } else {
      (void)siblings;
    }
  }

  // Whether child j of the inner page q holds keys from q's item j - 1 to
  // its item j.
  bool child_within(const PageView& q, int j) {
    if (j < 0 || j > q.n()) return false;
    PageView c = view(q.child(j));
    int n = c.n();
    if (n == 0) return true;
    size_t k = static_cast<size_t>(g.key_size);
    return (j == 0 || std::memcmp(q.key(j - 1), c.key(0), k) <= 0) &&
           (j == q.n() || std::memcmp(c.key(n - 1), q.key(j), k) <= 0);
  }

  void free_page(uint32_t off) {
    PageBuf pg;
    std::memset(pg.b, 0, kPage);
    put32(pg.b, free_head);
    auto it = where.find(off);
    if (it != where.end()) {
      frames[it->second].off = 0;
      frames[it->second].used = 0;
      where.erase(it);
    }
    write_at(*file, pg.b, kPage, off, path);
    free_head = off;
  }

  void write_header() {
    ++version;
    uint8_t h[10];
    put16(h, version);
    put32(h + 2, root);
    put32(h + 6, free_head);
    write_at(*file, h, sizeof h, 2, path);
    synced = false;
  }

  // Both use the cursor's path for their own descent: raising gen first
  // makes the cursor find its entry again before its next move.
  void insert(const uint8_t* key, uint32_t recno) {
    ++gen;
    if (spec.unique) {
      auto ge = [&](const PageView& v, int i) {
        return std::memcmp(v.key(i), key, static_cast<size_t>(g.key_size)) >= 0;
      };
      descend_to(
          ge, [](const PageView&, int) { return false; }, nullptr);
      if (settle_forward()) {
        PageView v = view(stack[depth - 1].page);
        if (std::memcmp(v.key(stack[depth - 1].idx), key, static_cast<size_t>(g.key_size)) == 0)
          return;
      }
    }
    if (descend_entry(key, recno)) return;  // already there
    // The pages the splits will take come off the free list: one for each
    // full page from the leaf up, and one more when the root splits.
    int full = 0;
    while (full < depth && view(stack[depth - 1 - full].page).n() == g.max_items) ++full;
    check_free_list(full + (full == depth ? 1 : 0));
    check_bounds(false);
    // The entry goes into the leaf at the end of the path.  While the page it
    // goes into is full, split it: the max items + 1 items, the new one among
    // them, are cut around the middle one; the lower half moves to a new
    // page, the upper half stays on the old page (so the parent's pointer to
    // it stays right), and the middle item goes up into the parent with the
    // new page as its left child.  For max items 2h the halves hold h and h,
    // for 2h + 1 they hold h + 1 and h: never below the half-page minimum.  A
    // split of the root makes a new root over the two halves.
    std::vector<uint8_t> carry(static_cast<size_t>(g.item_size));
    put32(carry.data(), 0);
    put32(carry.data() + 4, recno);
    std::memcpy(carry.data() + 8, key, static_cast<size_t>(g.key_size));
    std::vector<uint8_t> all(static_cast<size_t>(g.item_size) * (g.max_items + 1));
    for (int level = depth - 1;; --level) {
      uint32_t off = stack[level].page;
      int at = stack[level].idx;
      PageBuf pg = copy(off);
      PageView v(pg.b, g);
      if (v.n() < g.max_items) {
        v.insert_at(at, get32(carry.data()), get32(carry.data() + 4), carry.data() + 8);
        store(off, pg);
        check_made(pg, v.n());
        break;
      }
      int n = v.gather(all.data());
      uint32_t right_child = v.child(n);
      size_t is = static_cast<size_t>(g.item_size);
      std::memmove(all.data() + (at + 1) * is, all.data() + at * is, (n - at) * is);
      std::memcpy(all.data() + at * is, carry.data(), is);
      int total = n + 1;
      int m = total / 2;
      uint32_t left_off = alloc_page();
      PageBuf left;
      PageView lv(left.b, g);
      lv.fill(all.data(), m, get32(all.data() + m * is));
      v.fill(all.data() + (m + 1) * is, total - m - 1, right_child);
      store(left_off, left);
      store(off, pg);
      check_made(left, m, g.half);
      check_made(pg, total - m - 1, g.half);
      std::memcpy(carry.data(), all.data() + m * is, is);
      put32(carry.data(), left_off);
      if (level == 0) {
        uint32_t new_root = alloc_page();
        PageBuf r;
        PageView rv(r.b, g);
        rv.init();
        rv.insert_at(0, left_off, get32(carry.data() + 4), carry.data() + 8);
        rv.set_child(1, off);
        store(new_root, r);
        check_made(r, 1);
        root = new_root;
        ++height;
        break;
      }
    }
    write_header();
  }

  void remove(const uint8_t* key, uint32_t recno) {
    ++gen;
    int found = -1;
    if (!descend_entry(key, recno, &found)) return;
    PageBuf pg = copy(stack[found].page);
    PageView v(pg.b, g);
    int i = stack[found].idx;
    if (!v.leaf()) {
      // An inner entry gives way to its predecessor, the last entry of its
      // left subtree, which is then taken out of its leaf instead.
      uint32_t c = v.child(i);
      push(c, view(c).n());
      descend_edge(false);
      const Level& leaf = stack[depth - 1];
      PageView lv = view(leaf.page);
      if (leaf.idx < 0) damaged(path);  // an empty leaf under an inner page
      v.set_entry(i, lv.recno(leaf.idx), lv.key(leaf.idx));
      check_siblings();
      store(stack[found].page, pg);
    } else {
      check_siblings();
    }
    {
      Level& leaf = stack[depth - 1];
      PageBuf lp = copy(leaf.page);
      PageView lv(lp.b, g);
      lv.erase_at(leaf.idx);
      store(leaf.page, lp);
    }
    rebalance();
    write_header();
  }

  // A page below the half-page minimum (pg at off, child j of the parent qp
  // at qoff) takes one entry through the parent from a sibling that can spare
  // one, the left first.  False when neither can.
  bool borrow(PageBuf& pg, uint32_t off, PageBuf& qp, uint32_t qoff, int j) {
    PageView v(pg.b, g), q(qp.b, g);
    int vn = v.n();
    if (j > 0) {
      uint32_t loff = q.child(j - 1);
      PageBuf lp = copy(loff);
      PageView l(lp.b, g);
      int ln = l.n();
      if (ln > g.half) {
        v.insert_at(0, l.child(ln), q.recno(j - 1), q.key(j - 1));
        q.set_entry(j - 1, l.recno(ln - 1), l.key(ln - 1));
        l.set_child(ln, l.child(ln - 1));
        l.erase_at(ln - 1);
        store(loff, lp);
        store(off, pg);
        store(qoff, qp);
        check_made(lp, ln - 1, g.half);
        check_made(pg, vn + 1);
        check_made(qp, q.n());
        return true;
      }
    }
    if (j < q.n()) {
      uint32_t roff = q.child(j + 1);
      PageBuf rp = copy(roff);
      PageView r(rp.b, g);
      int rn = r.n();
      if (rn > g.half) {
        v.insert_at(vn, v.child(vn), q.recno(j), q.key(j));
        v.set_child(vn + 1, r.child(0));
        q.set_entry(j, r.recno(0), r.key(0));
        r.erase_at(0);
        store(roff, rp);
        store(off, pg);
        store(qoff, qp);
        check_made(rp, rn - 1, g.half);
        check_made(pg, vn + 1);
        check_made(qp, q.n());
        return true;
      }
    }
    return false;
  }

  // Restores the half-page minimum from the leaf at the end of the path
  // upward.  A page below it borrows one entry through the parent from a
  // sibling that can spare one; otherwise it merges with a sibling and the
  // separating parent entry between them (h - 1 + h + 1 <= max items, so the
  // merge fits), which takes an entry from the parent and may carry the
  // shortage one level up.  A root left without entries hands the root over
  // to its only child.
  void rebalance() {
    size_t is = static_cast<size_t>(g.item_size);
    std::vector<uint8_t> all(is * (2 * g.max_items + 2));
    for (int level = depth - 1; level > 0; --level) {
      uint32_t off = stack[level].page;
      PageBuf pg = copy(off);
      PageView v(pg.b, g);
      if (v.n() >= g.half) return;
      uint32_t qoff = stack[level - 1].page;
      PageBuf qp = copy(qoff);
      PageView q(qp.b, g);
      int j = stack[level - 1].idx;
      if (borrow(pg, off, qp, qoff, j)) return;
      // Merge the pair (child s, child s + 1) around separator s into the
      // page of child s + 1, whose parent pointer survives the erase of s.
      int s = j > 0 ? j - 1 : j;
      if (s >= q.n()) damaged(path);  // an inner page without entries
      uint32_t aoff = q.child(s), boff = q.child(s + 1);
      PageBuf ap = aoff == off ? pg : copy(aoff);
      PageBuf bp = boff == off ? pg : copy(boff);
      PageView a(ap.b, g), b(bp.b, g);
      int an = a.gather(all.data());
      if (an + 1 + b.n() > g.max_items) damaged(path);
      uint8_t* sep = all.data() + an * is;
      put32(sep, a.child(an));
      put32(sep + 4, q.recno(s));
      std::memcpy(sep + 8, q.key(s), static_cast<size_t>(g.key_size));
      int bn = b.gather(sep + is), qn = q.n();
      b.fill(all.data(), an + 1 + bn, b.child(b.n()));
      q.erase_at(s);
      store(boff, bp);
      free_page(aoff);
      store(qoff, qp);
      check_made(bp, an + 1 + bn);
      check_made(qp, qn - 1);
    }
    PageView r = view(root);
    if (r.n() == 0 && !r.leaf()) {
      uint32_t old = root;
      root = r.child(0);
      --height;
      free_page(old);
    }
  }
};

NtxIndex::NtxIndex() : impl_(std::make_unique<Impl>()) {}
NtxIndex::~NtxIndex() = default;

std::unique_ptr<NtxIndex> NtxIndex::open(platform::FileSystem& fs, const std::string& path,
                                         bool exclusive) {
  std::unique_ptr<NtxIndex> ix(new NtxIndex());
  Impl& m = *ix->impl_;
  m.path = path;
  platform::OpenOptions o;
  o.access = platform::Access::ReadWrite;
  int err = fs.open(path, o, m.file);
  m.writable = err == 0;
  if (err == EACCES || err == EROFS) {
    o.access = platform::Access::Read;
    err = fs.open(path, o, m.file);
  }
  if (err) throw_os_error(TableOp::Open, path, err);
  if (int e = m.file->lock(exclusive ? platform::Lock::Exclusive : platform::Lock::Shared))
    throw_os_error(TableOp::Open, path, e);
  m.frames.reserve(kCachePages);
  m.load_header();
  return ix;
}

const KeySpec& NtxIndex::spec() const { return impl_->spec; }
const std::string& NtxIndex::path() const { return impl_->path; }
void NtxIndex::set_key_type(KeyType type) { impl_->spec.type = type; }

std::string NtxIndex::seek_key(const Value& v) const {
  const KeySpec& s = impl_->spec;
  bool fits = s.type == KeyType::Character
                  ? (v.is_string() || v.is_number() || v.is_date() || v.is_logical())
              : s.type == KeyType::Numeric ? v.is_number()
                                           : (v.is_date() || v.is_string());
  if (!fits)
    throw TableError(TableOp::Index, impl_->path, "seek value does not match the key type");
  if (s.type == KeyType::Numeric) return encode_key(v, s);
  std::string t = s.type == KeyType::Date && v.is_date() ? dtos(v.date()) : text_of(v);
  if (t.size() > static_cast<size_t>(s.key_size)) t.resize(static_cast<size_t>(s.key_size));
  return t;
}

bool NtxIndex::seek(std::string_view key, uint32_t& recno, bool& found) {
  Impl& m = *impl_;
  size_t len = std::min(key.size(), static_cast<size_t>(m.g.key_size));
  const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
  auto ge = [&](const PageView& v, int i) { return std::memcmp(v.key(i), k, len) >= 0; };
  m.descend_to(
      ge, [](const PageView&, int) { return false; }, nullptr);
  found = false;
  if (!m.settle_forward()) {
    m.positioned = false;
    return false;
  }
  m.capture();
  recno = m.cur_recno;
  found = std::memcmp(m.cur_key.data(), k, len) == 0;
  return true;
}

bool NtxIndex::first(uint32_t& recno) { return impl_->edge(true, recno); }
bool NtxIndex::last(uint32_t& recno) { return impl_->edge(false, recno); }
bool NtxIndex::next(uint32_t& recno) { return impl_->move(true, recno); }
bool NtxIndex::prev(uint32_t& recno) { return impl_->move(false, recno); }
const std::string& NtxIndex::key() const { return impl_->cur_key; }

int NtxIndex::ahead(uint32_t* recnos, int max) {
  Impl& m = *impl_;
  if (!m.positioned || m.stack_gen != m.gen || m.depth == 0 || max <= 0) return 0;
  // The rest of the leaf the cursor stands on, straight from its page; past
  // it, the cursor's steps on a copy of its path.
  int n = 0;
  Impl::Level& top = m.stack[m.depth - 1];
  PageView v = m.view(top.page);
  if (v.leaf())
    for (int i = top.idx + 1; i < v.n() && n < max; ++i) recnos[n++] = v.recno(i);
  if (n == max) return n;
  Impl::Level saved[kMaxDepth];
  int saved_depth = m.depth;
  std::copy(m.stack, m.stack + m.depth, saved);
  if (v.leaf()) top.idx = std::max(top.idx, v.n() - 1);
  try {
    while (n < max && m.step_forward()) {
      const Impl::Level& at = m.stack[m.depth - 1];
      recnos[n++] = m.view(at.page).recno(at.idx);
    }
  } catch (const TableError&) {
    // A damaged page ahead: the walk meets it in its turn.
  }
  std::copy(saved, saved + saved_depth, m.stack);
  m.depth = saved_depth;
  return n;
}

bool NtxIndex::locate(std::string_view key, uint32_t recno) {
  Impl& m = *impl_;
  std::string k = pad_key(key, m.g.key_size);
  int found = -1;
  if (!m.descend_entry(reinterpret_cast<const uint8_t*>(k.data()), recno, &found)) return false;
  m.depth = found + 1;
  m.capture();
  return true;
}

void NtxIndex::insert(std::string_view key, uint32_t recno) {
  Impl& m = *impl_;
  m.need_writable();
  std::string k = pad_key(key, m.g.key_size);
  m.insert(reinterpret_cast<const uint8_t*>(k.data()), recno);
}

void NtxIndex::remove(std::string_view key, uint32_t recno) {
  Impl& m = *impl_;
  m.need_writable();
  std::string k = pad_key(key, m.g.key_size);
  m.remove(reinterpret_cast<const uint8_t*>(k.data()), recno);
}

void NtxIndex::flush() {
  Impl& m = *impl_;
  if (m.synced || !m.writable) return;
  sync(*m.file, m.path);
  m.synced = true;
}

}  // namespace kv::table
