// The build of an index file (the page layout is in ntx_page.h, the B-tree
// that reads and changes the file in ntx_index.cpp).
//
// Keys are held as fixed-size records: the key, zero padding to a multiple
// of 8 bytes, and the record number big-endian in the last 4 bytes, so that
// comparing a whole record compares (key, record number).  When the keys
// arrive in record order (as a table scan gives them) a stable sort on the
// key alone already leaves equal keys in record order, and the sort stops at
// the key; otherwise it goes on over the record number.
//
// The sort is a most-significant-byte radix sort that moves records between
// two buffers, stable at every level; a bucket whose records all share their
// next bytes skips those bytes at once, which is what keeps few-valued keys
// (places, counties) cheap.  It runs over chunks that fit in a core's cache
// with their scratch, and the sorted chunks are merged as the pages are
// written: the memory touched is the key buffer and one small scratch, which
// matters because touching fresh memory costs more than sorting it.
// Each full chunk is sorted on a thread of its own (ChunkSorter) while the
// scan fills the next.
// Beyond the memory budget, merged runs are kept encoded by groups of
// equal keys (see Run), in memory up to half the budget again and past that
// in unlinked temporary files beside the target (so a killed build leaves
// none behind), and are merged in turn.  The pages are written bottom-up
// in one sequential pass: with the number of entries known, each subtree's
// share is fixed before it is written (see TreeWriter).
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/temp_files.h"
#include "table/bytes.h"
#include "table/file_io.h"
#include "table/ntx_index.h"
#include "table/ntx_page.h"
#include "table/table_error.h"

namespace kv::table {

using namespace ntx;  // the page layout, private to the index files

using platform::File;
using platform::FileSystem;

namespace {

std::atomic<unsigned> g_build_seq{0};
constexpr size_t kChunkBytes = 8u << 20;

// Memory for the build's large buffers, mapped from the kernel and unmapped
// whole when freed.  From the allocator, freed buffers of these sizes stay
// with the process (the allocator raises its mapping threshold after the
// first free and keeps what it got from the heap), which would leave the
// program holding the memory of a build it has finished.  Not initialised
// beyond what the kernel does, so only the pages put to use are backed;
// page-aligned, as direct I/O wants.
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(size_t bytes) : size_(std::max<size_t>(bytes, 1)) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<uint8_t*>(p);
  }
  MappedBytes(MappedBytes&& o) noexcept : p_(o.p_), size_(o.size_) {
    o.p_ = nullptr;
    o.size_ = 0;
  }
  MappedBytes& operator=(MappedBytes&& o) noexcept {
    if (this != &o) {
      reset();
      std::swap(p_, o.p_);
      std::swap(size_, o.size_);
    }
    return *this;
  }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes() { reset(); }

  uint8_t* get() const { return p_; }
  uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) ::munmap(p_, size_);
    p_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* p_ = nullptr;
  size_t size_ = 0;
};

struct RecLayout {
  size_t key_size;
  size_t rec_size;
  size_t sort_len;  // bytes compared: the key, or the whole record
};

inline bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t n) {
  auto word = [](const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  if (n < 8) {
    for (; n > 0; ++a, ++b, --n)
      if (*a != *b) return false;
    return true;
  }
  // Whole words, then one word ending at n (overlapping the last one).
  for (size_t i = 0; i + 8 <= n; i += 8)
    if (word(a + i) != word(b + i)) return false;
  return word(a + n - 8) == word(b + n - 8);
}

// Stable insertion sort of a few records on bytes [d, len).
void insertion_sort(uint8_t* a, size_t n, size_t R, size_t d, size_t len, uint8_t* tmp) {
  for (size_t i = 1; i < n; ++i) {
    uint8_t* x = a + i * R;
    size_t j = i;
    while (j > 0 && std::memcmp(a + (j - 1) * R + d, x + d, len - d) > 0) --j;
    if (j == i) continue;
    std::memcpy(tmp, x, R);
    std::memmove(a + (j + 1) * R, a + j * R, (i - j) * R);
    std::memcpy(a + j * R, tmp, R);
  }
}

// Copies one record of W 8-byte words (W = 0: of R bytes).
template <size_t W>
inline void copy_rec(uint8_t* dst, const uint8_t* src, size_t R) {
  if constexpr (W == 0) {
    std::memcpy(dst, src, R);
  } else {
    uint64_t w[W];
    std::memcpy(w, src, W * 8);
    std::memcpy(dst, w, W * 8);
  }
}

// The counters of the two-byte passes, a set for each depth, kept from sort
// to sort, mapped so that neither the sort nor the thread running it leaves
// memory with the allocator.  Made with room for every depth, so a sort adds
// sets without allocating.
struct WideCounters {
  WideCounters() { sets.reserve(kMaxKeySize / 2 + 8); }
  std::vector<MappedBytes> sets;
};

template <size_t W>
class RadixSorter {
 public:
  RadixSorter(size_t R, size_t len, WideCounters& wide) : R_(R), len_(len), wide_(wide.sets) {}

  // Sorts n records of src on bytes [d, len); the result is left in other
  // when to_other, else in src.  other is scratch of the same size.
  void sort(uint8_t* src, uint8_t* other, size_t n, size_t d, bool to_other) {
    for (;;) {
      if (n <= 32 || d >= len_) {
        if (d < len_) insertion_sort(src, n, R_, d, len_, tmp_);
        if (to_other) std::memcpy(other, src, n * R_);
        return;
      }
      // Large buckets take two bytes at a pass: half the passes over data
      // that does not fit in the cache.
      bool moved = n >= kWideFrom && d + 1 < len_ ? wide_pass(src, other, n, d, to_other)
                   : n >= kFourWaysFrom           ? byte_pass(src, other, n, d, to_other)
                                                  : small_pass(src, other, n, d, to_other);
      if (moved) return;
      d = skip_common(src, n, d);
    }
  }

 private:
  static constexpr size_t kWideFrom = 1u << 16;
  static constexpr size_t kFourWaysFrom = 1u << 12;
  static constexpr size_t kWays = 4;

  // byte_pass for a small bucket, where the fixed cost of a pass matters:
  // one set of counters, and only the range of bytes that occur is walked.
  bool small_pass(uint8_t* src, uint8_t* other, size_t n, size_t d, bool to_other) {
    const size_t R = R_;
    uint32_t count[256];
    unsigned lo = 255, hi = 0;
    for (size_t i = 0; i < n; ++i) {
      unsigned b = src[i * R + d];
      lo = std::min(lo, b);
      hi = std::max(hi, b);
    }
    if (lo == hi) return false;
    std::fill(count + lo, count + hi + 1, 0);
    for (size_t i = 0; i < n; ++i) ++count[src[i * R + d]];
    size_t pos[256];
    size_t s = 0;
    for (unsigned b = lo; b <= hi; ++b) {
      pos[b] = s;
      s += count[b];
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = src + i * R;
      copy_rec<W>(other + pos[r[d]]++ * R, r, R);
    }
    size_t start = 0;
    for (unsigned b = lo; b <= hi; ++b) {
      size_t c = pos[b] - start;
      if (c > 0) sort(other + start * R, src + start * R, c, d + 1, !to_other);
      start = pos[b];
    }
    return true;
  }

  // One pass on the byte at d; false when it is the same in every record
  // (nothing moved).  The records are taken as four quarters, each counted
  // and placed with counters of its own (quarter q's share of bucket b right
  // after quarter q - 1's, so the pass stays stable): with few distinct
  // bytes, one set of counters would make every step wait on the last.
  bool byte_pass(uint8_t* src, uint8_t* other, size_t n, size_t d, bool to_other) {
    const size_t R = R_;
    size_t quarter = n / kWays;
    size_t lo[kWays];  // the last quarter also takes the n % 4 records at the end
    for (size_t q = 0; q < kWays; ++q) lo[q] = q * quarter;
    uint32_t count[kWays][256] = {};
    for (size_t i = 0; i < quarter; ++i)
      for (size_t q = 0; q < kWays; ++q) ++count[q][src[(lo[q] + i) * R + d]];
    for (size_t i = lo[kWays - 1] + quarter; i < n; ++i) ++count[kWays - 1][src[i * R + d]];
    uint8_t b0 = src[d];
    size_t total_b0 = 0;
    for (size_t q = 0; q < kWays; ++q) total_b0 += count[q][b0];
    if (total_b0 == n) return false;
    size_t pos[kWays][256];
    size_t end[256];
    size_t s = 0;
    for (int b = 0; b < 256; ++b)
      for (size_t q = 0; q < kWays; ++q) {
        pos[q][b] = s;
        s += count[q][b];
      }
    for (size_t i = 0; i < quarter; ++i)
      for (size_t q = 0; q < kWays; ++q) {
        const uint8_t* r = src + (lo[q] + i) * R;
        copy_rec<W>(other + pos[q][r[d]]++ * R, r, R);
      }
    for (size_t i = lo[kWays - 1] + quarter; i < n; ++i) {
      const uint8_t* r = src + i * R;
      copy_rec<W>(other + pos[kWays - 1][r[d]]++ * R, r, R);
    }
    for (int b = 0; b < 256; ++b) end[b] = pos[kWays - 1][b];
    size_t start = 0;
    for (int b = 0; b < 256; ++b) {
      size_t c = end[b] - start;
      if (c > 0) sort(other + start * R, src + start * R, c, d + 1, !to_other);
      start = end[b];
    }
    return true;
  }

  // Every record has the same byte at d: skips the run of bytes from d on
  // that they all share.
  size_t skip_common(const uint8_t* src, size_t n, size_t d) const {
    size_t common = len_ - d;
    const uint8_t* first = src;
    for (size_t i = 1; i < n && common > 1; ++i) {
      const uint8_t* r = src + i * R_;
      if (bytes_equal(first + d, r + d, common)) continue;
      size_t k = 1;
      while (k < common && first[d + k] == r[d + k]) ++k;
      common = k;
    }
    return d + common;
  }

  // One pass on the two bytes at d and d + 1; false when they are the same
  // in every record.  The counters are kept from call to call, one set for
  // each depth of such passes within each other.
  bool wide_pass(uint8_t* src, uint8_t* other, size_t n, size_t d, bool to_other) {
    const size_t R = R_;
    if (wide_.size() <= wide_depth_) wide_.emplace_back(65536 * sizeof(size_t));
    auto* pos = reinterpret_cast<size_t*>(wide_[wide_depth_].get());
    std::fill(pos, pos + 65536, 0);
    auto digit = [&](const uint8_t* r) { return static_cast<size_t>(r[d]) << 8 | r[d + 1]; };
    for (size_t i = 0; i < n; ++i) ++pos[digit(src + i * R)];
    if (pos[digit(src)] == n) return false;
    size_t s = 0;
    for (size_t b = 0; b < 65536; ++b) {
      size_t c = pos[b];
      pos[b] = s;
      s += c;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = src + i * R;
      copy_rec<W>(other + pos[digit(r)]++ * R, r, R);
    }
    // pos[b] is now the end of bucket b; the recursion below may use the
    // next depth's counters, never these.
    ++wide_depth_;
    size_t start = 0;
    for (size_t b = 0; b < 65536; ++b) {
      size_t c = pos[b] - start;
      if (c > 0) sort(other + start * R, src + start * R, c, d + 2, !to_other);
      start = pos[b];
    }
    --wide_depth_;
    return true;
  }

  size_t R_, len_;
  uint8_t tmp_[kMaxKeySize + 16];
  std::vector<MappedBytes>& wide_;
  size_t wide_depth_ = 0;
};

void sort_records(uint8_t* a, uint8_t* scratch, size_t n, const RecLayout& L, WideCounters& w) {
  switch (L.rec_size) {
    case 8:
      RadixSorter<1>(8, L.sort_len, w).sort(a, scratch, n, 0, false);
      break;
    case 16:
      RadixSorter<2>(16, L.sort_len, w).sort(a, scratch, n, 0, false);
      break;
    case 24:
      RadixSorter<3>(24, L.sort_len, w).sort(a, scratch, n, 0, false);
      break;
    case 32:
      RadixSorter<4>(32, L.sort_len, w).sort(a, scratch, n, 0, false);
      break;
    default:
      RadixSorter<0>(L.rec_size, L.sort_len, w).sort(a, scratch, n, 0, false);
      break;
  }
}

// A source of sorted records, read once.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual const uint8_t* next() = 0;  // nullptr at the end
};

// Compares n bytes as unsigned big-endian words (memcmp's order).
inline int compare_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n);
  auto word = [](const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return __builtin_bswap64(x);
  };
  // Whole words, then one word ending at n (overlapping the last one,
  // whose bytes are equal by then).
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t x = word(a + i), y = word(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  uint64_t x = word(a + n - 8), y = word(b + n - 8);
  return x == y ? 0 : x < y ? -1 : 1;
}

inline size_t put_varint(uint8_t* p, uint32_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<uint8_t>(v);
  return n;
}

inline uint32_t get_varint(const uint8_t*& p) {
  uint32_t v = *p & 0x7F;
  for (int shift = 7; *p++ & 0x80; shift += 7) v |= static_cast<uint32_t>(*p & 0x7F) << shift;
  return v;
}

constexpr size_t kMaxVarint = 5;

// A sorted run, in blocks.  A block holds groups of records with equal
// keys: the key, the number of records in the group (4 bytes) and their
// record numbers, each a variable-length number, the first whole and the
// later ones as the step from the one before (they rise within a group; a
// lower one starts a new group).  Few-valued keys, the common kind, so take
// a byte or two a record, and a merge passes a group without comparing.
// Blocks stay in memory within the build's allowance for them; the others
// go to an unlinked temporary file beside the target.
struct Run {
  struct Block {
    MappedBytes mem;  // empty: in the file, at at
    uint64_t at = 0;
    size_t used = 0;
  };
  explicit Run(size_t* held) : held(held) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    for (const Block& b : blocks)
      if (b.mem) *held -= b.mem.size();
  }

  size_t* held;                                      // the builder's count of run memory
  std::unique_ptr<platform::RemoveUnlessKept> name;  // while it still has one
  std::unique_ptr<File> file;                        // once a block goes there
  uint64_t file_size = 0;
  std::vector<Block> blocks;
  uint64_t count = 0;
};

// Reads a run's records in order, each made whole again (the key, zero
// padding, the record number big-endian in the last 4 bytes).
class RunCursor {
 public:
  RunCursor(const Run& run, const RecLayout& L, size_t block_bytes, const std::string& path)
      : run_(&run), K_(L.key_size), R_(L.rec_size), block_bytes_(block_bytes), path_(&path) {
    std::memset(rec_, 0, sizeof rec_);
  }

  const uint8_t* rec() const { return rec_; }
  // The next record is in the group of this one: its key is the same.
  bool in_group() const { return left_ > 0; }

  // Moves to the next record; false at the end.
  bool advance() {
    if (left_ > 0) {
      recno_ += get_varint(p_);
      --left_;
      put32_be(rec_ + R_ - 4, recno_);
      return true;
    }
    if (p_ == end_ && !load()) return false;
    std::memcpy(rec_, p_, K_);
    left_ = get32(p_ + K_) - 1;
    p_ += K_ + 4;
    recno_ = get_varint(p_);
    put32_be(rec_ + R_ - 4, recno_);
    return true;
  }

 private:
  bool load() {
    if (next_ == run_->blocks.size()) return false;
    const Run::Block& b = run_->blocks[next_++];
    if (b.mem) {
      p_ = b.mem.get();
    } else {
      if (!buf_) buf_ = MappedBytes(block_bytes_);
      if (read_at(*run_->file, buf_.get(), b.used, b.at, TableOp::Read, *path_) != b.used)
        throw TableError(TableOp::Read, *path_, "temporary file cut short");
      p_ = buf_.get();
    }
    end_ = p_ + b.used;
    return true;
  }

  const Run* run_;
  size_t K_, R_, block_bytes_;
  const std::string* path_;
  MappedBytes buf_;
  size_t next_ = 0;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t left_ = 0, recno_ = 0;
  uint8_t rec_[kMaxKeySize + 16];
};

// Merges runs; among equal records the earlier run comes first, which keeps
// record order for keys that arrived in record order.  When only the key is
// compared, the rest of a group follows the record just given at once: no
// earlier run can still hold its key (it would have come first), and later
// runs come after.
class MergeSource final : public RecordSource {
 public:
  MergeSource(const std::vector<Run*>& runs, const RecLayout& L, size_t block_bytes,
              const std::string& path)
      : L_(L), key_only_(L.sort_len == L.key_size) {
    cur_.reserve(runs.size());
    for (Run* r : runs) cur_.emplace_back(*r, L, block_bytes, path);
    for (size_t i = 0; i < cur_.size(); ++i)
      if (cur_[i].advance()) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Later{this});
  }

  const uint8_t* next() override {
    if (from_ != kNone) {
      RunCursor& c = cur_[from_];
      if (key_only_ && c.in_group()) {
        c.advance();
        return c.rec();
      }
      if (c.advance()) {
        heap_.push_back(from_);
        std::push_heap(heap_.begin(), heap_.end(), Later{this});
      }
      from_ = kNone;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Later{this});
    from_ = heap_.back();
    heap_.pop_back();
    return cur_[from_].rec();
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  struct Later {
    MergeSource* m;
    bool operator()(size_t a, size_t b) const {
      int c = compare_bytes(m->cur_[a].rec(), m->cur_[b].rec(), m->L_.sort_len);
      return c != 0 ? c > 0 : a > b;
    }
  };

  RecLayout L_;
  bool key_only_;
  std::vector<RunCursor> cur_;
  std::vector<size_t> heap_;
  size_t from_ = kNone;
};

// Passes on the first of each run of equal keys (unique indexes).
class UniqueSource final : public RecordSource {
 public:
  UniqueSource(RecordSource& in, size_t key_size) : in_(in), K_(key_size) {}
  const uint8_t* next() override {
    for (;;) {
      const uint8_t* r = in_.next();
      if (!r) return nullptr;
      if (have_ && std::memcmp(last_.data(), r, K_) == 0) continue;
      last_.assign(r, r + K_);
      have_ = true;
      return r;
    }
  }

 private:
  RecordSource& in_;
  size_t K_;
  std::vector<uint8_t> last_;
  bool have_ = false;
};

// Merges the sorted chunks of one buffer, the earlier chunk first among
// equal records.  A record equal to the one just given, from the same
// chunk, is the next one (no other chunk can hold an equal record that must
// come before it), so runs of equal keys pass without heap work.
class ChunkMerge final : public RecordSource {
 public:
  ChunkMerge(const uint8_t* a, size_t n, size_t chunk, const RecLayout& L)
      : R_(L.rec_size), len_(L.sort_len) {
    for (size_t s = 0; s < n; s += chunk)
      cur_.push_back({a + s * R_, a + std::min(n, s + chunk) * R_});
    for (size_t i = 0; i < cur_.size(); ++i) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Later{this});
  }

  const uint8_t* next() override {
    if (from_ != kNone) {
      Cur& c = cur_[from_];
      if (c.p != c.end && bytes_equal(c.p, last_, len_)) return take(from_);
      if (c.p != c.end) {
        heap_.push_back(from_);
        std::push_heap(heap_.begin(), heap_.end(), Later{this});
      }
      from_ = kNone;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Later{this});
    size_t i = heap_.back();
    heap_.pop_back();
    return take(i);
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  struct Cur {
    const uint8_t* p;
    const uint8_t* end;
  };
  struct Later {
    ChunkMerge* m;
    bool operator()(size_t a, size_t b) const {
      int c = compare_bytes(m->cur_[a].p, m->cur_[b].p, m->len_);
      return c != 0 ? c > 0 : a > b;
    }
  };
  const uint8_t* take(size_t i) {
    last_ = cur_[i].p;
    cur_[i].p += R_;
    __builtin_prefetch(last_ + 16 * R_);
    from_ = i;
    return last_;
  }

  size_t R_, len_;
  std::vector<Cur> cur_;
  std::vector<size_t> heap_;
  const uint8_t* last_ = nullptr;
  size_t from_ = kNone;
};

// The records of one sorted chunk, in order.
class ChunkRecords final : public RecordSource {
 public:
  ChunkRecords(const uint8_t* a, size_t n, size_t rec_size)
      : p_(a), end_(a + n * rec_size), R_(rec_size) {}
  const uint8_t* next() override {
    if (p_ == end_) return nullptr;
    const uint8_t* r = p_;
    p_ += R_;
    return r;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  size_t R_;
};

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeBytes>;
constexpr size_t kIoAlign = 4096;  // what direct I/O asks of offsets, sizes and buffers

// Writes the new index file front to back in large blocks.  Where the file
// system allows it the file is written with direct I/O, from the blocks to
// the disk without the page cache: on a machine where memory not touched
// before is dear (a virtual machine backs it on first use), filling the page
// cache with a file that is not read again soon costs more than the writing
// itself.  A writer thread puts one block on the disk while the next is
// filled.  Page 0, the header, is known last: the first block keeps a place
// for it and is written again at the end.
class PageSink {
 public:
  // memory: bytes (a multiple of kAlign, aligned to it) that the sink may
  // use for its blocks, or nullptr to have its own.
  PageSink(File& file, bool direct, const std::string& path, uint8_t* memory, size_t bytes)
      : file_(file), direct_(direct), path_(path) {
    if (!memory || bytes < kBlocks * kMinBlock) {
      bytes = kBlocks * kOwnBlock;
      own_ = MappedBytes(bytes);
      memory = own_.get();
    }
    block_bytes_ = std::min(bytes / kBlocks / kAlign * kAlign, kMaxBlock);
    for (size_t i = 0; i < kBlocks; ++i) blocks_[i] = memory + i * block_bytes_;
    head_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, kAlign)));
    if (!head_) throw std::bad_alloc();
    std::memset(head_.get(), 0, kAlign);
    writer_ = std::thread([this] { run(); });
    used_ = kPage;  // page 0, the header, comes at the end
    std::memset(blocks_[0], 0, kPage);
  }

  ~PageSink() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }

  // Room for the next page; its offset in the file is offset().
  uint8_t* page() {
    if (used_ + kPage > block_bytes_) hand_over(used_);
    return blocks_[cur_] + used_;
  }
  uint64_t offset() const { return file_off_ + used_; }
  void commit() { used_ += kPage; }

  // Writes the last block and the header, waits for the disk, and leaves the
  // file at its exact size, synced.
  void finish(const uint8_t* header) {
    uint64_t size = file_off_ + used_;
    if (used_ > 0) hand_over(used_);
    wait_idle();
    std::memcpy(head_.get(), header, kPage);
    if (int err = write_block(head_.get(), kAlign, 0)) throw_os_error(TableOp::Write, path_, err);
    if (int err = file_.truncate(size)) throw_os_error(TableOp::Write, path_, err);
    sync(file_, path_);
  }

 private:
  static constexpr size_t kAlign = kIoAlign;
  static constexpr size_t kBlocks = 4;
  static constexpr size_t kMinBlock = 64u << 10, kOwnBlock = 1u << 20, kMaxBlock = 2u << 20;

  // Gives the current block (bytes long) to the writer and moves to the
  // next, once the writer is done with that one.
  void hand_over(size_t bytes) {
    if (!head_taken_) {
      // The first 4 KiB, page 0 among them, are written again at the end.
      std::memcpy(head_.get(), blocks_[cur_], std::min(bytes, kAlign));
      head_taken_ = true;
    }
    // Direct I/O writes whole blocks of 4 KiB; the tail is cut off at the end.
    size_t padded = (bytes + kAlign - 1) / kAlign * kAlign;
    std::memset(blocks_[cur_] + bytes, 0, padded - bytes);
    {
      std::unique_lock<std::mutex> lock(mu_);
      queue_[tail_ % kBlocks] = Job{blocks_[cur_], padded, file_off_};
      ++tail_;
    }
    cv_.notify_all();
    file_off_ += bytes;
    cur_ = (cur_ + 1) % kBlocks;
    used_ = 0;
    std::unique_lock<std::mutex> lock(mu_);
    // The next block is free once fewer than kBlocks jobs are pending.
    cv_.wait(lock, [&] { return tail_ - head_done_ < kBlocks || error_ != 0; });
    if (error_ != 0) throw_os_error(TableOp::Write, path_, error_);
  }

  void wait_idle() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return head_done_ == tail_ || error_ != 0; });
    if (error_ != 0) throw_os_error(TableOp::Write, path_, error_);
  }

  // Answers 0 or the errno of the failure.
  int write_block(const uint8_t* p, size_t n, uint64_t off) {
    for (;;) {
      int err = file_.write_at(p, n, off);
      // The file system took direct I/O at open but not the write: go on
      // through the page cache.
      if (err == EINVAL && direct_ && file_.set_direct(false) == 0) {
        direct_ = false;
        continue;
      }
      return err;
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || head_done_ < tail_; });
      if (head_done_ == tail_) return;  // stopping, nothing pending
      Job job = queue_[head_done_ % kBlocks];
      lock.unlock();
      int err = error_ != 0 ? 0 : write_block(job.p, job.n, job.off);
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
      ++head_done_;
      cv_.notify_all();
    }
  }

  struct Job {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint64_t off = 0;
  };

  File& file_;
  bool direct_;
  const std::string& path_;
  MappedBytes own_;
  AlignedBytes head_;
  uint8_t* blocks_[kBlocks] = {};
  size_t block_bytes_ = 0;
  size_t cur_ = 0, used_ = 0;
  uint64_t file_off_ = 0;
  bool head_taken_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  Job queue_[kBlocks];
  uint64_t tail_ = 0, head_done_ = 0;
  int error_ = 0;
  bool stop_ = false;
  std::thread writer_;
};

// Writes the tree bottom-up from N sorted records.  The height is the least
// that holds N entries, and each subtree gets the fewest children that can
// hold its share, the share split evenly among them.  With c children for m
// entries, c - 1 children could not hold them, so each child gets at least
// (c - 1) / c, so at least half, of the most a subtree of its height holds;
// that keeps every leaf at or above the half-page minimum, and every inner
// page too (half of the most a subtree holds needs max items / 2 + 1
// children).  Pages are emitted when complete, so children precede their
// parents and the file is written front to back; the header goes last.
// Leaves, nearly all the pages, are built in the output buffer itself.
template <class Source>
class TreeWriter {
 public:
  TreeWriter(PageSink& sink, const std::string& path, const Geometry& g, const RecLayout& L)
      : sink_(sink), path_(path), g_(g), L_(L) {
    PageView(empty_.b, g_).init();
    cap_[0] = 0;
    for (int h = 1; h < kMaxDepth; ++h) {
      uint64_t c = (static_cast<uint64_t>(g.max_items) + 1) * (cap_[h - 1] + 1) - 1;
      cap_[h] = std::min<uint64_t>(c, 1ull << 40);
    }
  }

  uint32_t write(Source& src, uint64_t n) {
    src_ = &src;
    if (n == 0) return leaf(0);
    int h = 1;
    while (cap_[h] < n) ++h;
    return subtree(h, n);
  }

 private:
  // Puts the next record into a fresh page's slot i (slots in their natural
  // order there).
  void put_item(uint8_t* page, int i, uint32_t child) {
    put_at(page + g_.items_start + static_cast<size_t>(i) * g_.item_size, child);
  }

  void put_at(uint8_t* it, uint32_t child) {
    const uint8_t* r = src_->next();
    if (!r) throw TableError(TableOp::Index, path_, "fewer keys than counted");
    put32(it, child);
    put32(it + 4, get32_be(r + L_.rec_size - 4));
    copy_small(it + 8, r, L_.key_size);
  }

  // Each byte of a leaf is written once: the offset table of an empty
  // page, the items, then zero to the end (the unused slots and the tail).
  uint32_t leaf(uint64_t m) {
    uint8_t* page = sink_.page();
    std::memcpy(page, empty_.b, static_cast<size_t>(g_.items_start));
    uint8_t* it = page + g_.items_start;
    for (uint64_t i = 0; i < m; ++i, it += g_.item_size) put_at(it, 0);
    std::memset(it, 0, static_cast<size_t>(page + kPage - it));
    put16(page, static_cast<uint32_t>(m));
    return take_offset();
  }

  uint32_t subtree(int h, uint64_t m) {
    if (h == 1) return leaf(m);
    PageBuf pg = empty_;
    uint64_t below = cap_[h - 1];
    uint64_t c = (m + 1 + below) / (below + 1);  // fewest children that hold m
    uint64_t share = m - (c - 1);
    uint64_t q = share / c, extra = share % c;
    for (uint64_t i = 0; i < c; ++i) {
      uint32_t child = subtree(h - 1, q + (i < extra ? 1 : 0));
      if (i + 1 < c)
        put_item(pg.b, static_cast<int>(i), child);
      else
        put32(pg.b + g_.items_start + static_cast<size_t>(c - 1) * g_.item_size, child);
    }
    put16(pg.b, static_cast<uint32_t>(c - 1));
    std::memcpy(sink_.page(), pg.b, kPage);
    return take_offset();
  }

  // The offset of the page just made in the sink, which then takes it.
  uint32_t take_offset() {
    uint64_t off = sink_.offset();
    if (off > 0xFFFFFFFFull - kPage) throw TableError(TableOp::Index, path_, "index too large");
    sink_.commit();
    return static_cast<uint32_t>(off);
  }

  PageSink& sink_;
  const std::string& path_;
  Geometry g_;
  RecLayout L_;
  Source* src_ = nullptr;
  PageBuf empty_;
  uint64_t cap_[kMaxDepth];
};

}  // namespace

// Backs memory with pages ahead of its first use, from a thread of its own,
// so that the kernel's work for fresh pages (dear on a virtual machine)
// overlaps the table scan instead of following it.  MADV_POPULATE_WRITE
// leaves the contents alone, so the builder may write the same memory
// meanwhile.  Where the kernel lacks it, nothing is done.
class Prefaulter {
 public:
  Prefaulter() = default;
  void start(std::vector<std::pair<uint8_t*, size_t>> ranges) {
#ifdef MADV_POPULATE_WRITE
    thread_ = std::thread([this, ranges = std::move(ranges)] {
      constexpr size_t kStep = 1u << 20;
      for (auto [p, n] : ranges) {
        // madvise wants a page-aligned start.
        auto a = reinterpret_cast<uintptr_t>(p);
        uintptr_t begin = (a + 4095) & ~uintptr_t{4095}, end = a + n;
        for (uintptr_t at = begin; at < end && !stop_.load(std::memory_order_relaxed);
             at += kStep) {
          // NOLINTNEXTLINE(performance-no-int-to-ptr)
          if (::madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(kStep, end - at),
                        MADV_POPULATE_WRITE) != 0)
            return;
        }
      }
    });
#else
    (void)ranges;
#endif
  }
  ~Prefaulter() { stop(); }
  // Returns once the thread touches the memory no more.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sorts whole chunks of the key buffer on a thread of its own while the
// scan fills the next ones, each chunk with a scratch of its own.  A chunk
// is handed over once it is full, so its records never change meanwhile;
// what a job then does with its sorted chunk runs on the same thread, in
// the order the jobs were given.
class ChunkSorter {
 public:
  ChunkSorter() = default;
  ChunkSorter(const ChunkSorter&) = delete;
  ChunkSorter& operator=(const ChunkSorter&) = delete;
  ~ChunkSorter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(uint8_t* a, size_t n, const RecLayout& L,
           std::function<void(const uint8_t*, size_t)> then = nullptr) {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(Job{a, n, L, std::move(then)});
    }
    cv_.notify_all();
  }

  // Returns once fewer than k jobs are waiting or running.
  void wait_below(size_t k) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return jobs_.size() + (busy_ ? 1 : 0) < k; });
  }

  // Returns once every chunk handed over is sorted; throws what the sort
  // threw.
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  struct Job {
    uint8_t* a;
    size_t n;
    RecLayout L;
    std::function<void(const uint8_t*, size_t)> then;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, nothing pending
      Job job = jobs_.front();
      jobs_.erase(jobs_.begin());
      busy_ = true;
      lock.unlock();
      try {
        if (scratch_.size() < job.n * job.L.rec_size)
          scratch_ = MappedBytes(job.n * job.L.rec_size);
        sort_records(job.a, scratch_.get(), job.n, job.L, wide_);
        if (job.then) job.then(job.a, job.n);
      } catch (...) {
        lock.lock();
        if (!error_) error_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  bool busy_ = false, stop_ = false;
  std::exception_ptr error_;
  MappedBytes scratch_;
  WideCounters wide_;
  std::thread thread_;
};

struct IndexBuilder::Impl {
  FileSystem* fs = nullptr;
  std::string path;
  KeySpec spec;
  Geometry g;
  RecLayout L{};
  size_t budget = 0;
  size_t cap = 0;            // records per in-memory run
  size_t chunk = 0;          // records sorted at a time, in the cache
  size_t block_bytes = 0;    // of a run
  size_t run_allowance = 0;  // bytes of run blocks held in memory at most
  size_t run_memory = 0;     // held now
  MappedBytes buf;
  MappedBytes scratch;  // one chunk, later the output blocks
  WideCounters wide;    // of the sorts on this thread
  size_t scratch_bytes = 0;
  size_t n = 0;
  uint64_t total = 0;
  bool in_order = true;
  bool started = false;
  uint32_t last_recno = 0;
  std::vector<std::unique_ptr<Run>> runs;
  std::string tmp_path;
  bool in_place = false;                                 // path is the caller's new file
  std::unique_ptr<platform::RemoveUnlessKept> tmp_made;  // before tmp: acts once it is closed
  std::unique_ptr<File> tmp;
  bool done = false;
  size_t handed = 0;  // records of buf handed to the sorter, whole chunks
  // With chunk runs (spill_each_chunk): buf is a ring of slots chunks, each
  // full one sorted and written as a run by the sorter; fill is where the
  // slot being filled begins (n counts from buf's start as elsewhere).
  size_t slots = 0, fill = 0;
  bool chunk_runs_made = false;
  ChunkSorter sorter;     // after buf, so it stops before the memory goes
  Prefaulter prefaulter;  // last, so it stops before the memory goes

  // Sorts the buffer chunk by chunk, each chunk with the one small scratch
  // so that every pass stays in the cache and the memory touched is the
  // buffer's alone; the chunks are then merged as they are read.
  void sort_chunks() {
    make_scratch();
    sorter.wait();
    for (size_t s = handed; s < n; s += chunk)
      sort_records(buf.get() + s * L.rec_size, scratch.get(), std::min(chunk, n - s), L, wide);
  }

  void make_scratch() {
    if (scratch) return;
    scratch_bytes = (chunk * L.rec_size + kIoAlign - 1) / kIoAlign * kIoAlign;
    scratch = MappedBytes(scratch_bytes);
  }

  // Writes every record of a source into a run.
  uint64_t write_run(RecordSource& src, Run& run) {
    const size_t K = L.key_size, R = L.rec_size, B = block_bytes;
    MappedBytes block(B);
    size_t used = 0;
    uint8_t* group = nullptr;  // the current group's key, in block
    uint32_t in_group = 0, last = 0;
    uint64_t count = 0;
    auto close_group = [&] {
      if (group) put32(group + K, in_group);
      group = nullptr;
    };
    auto flush = [&] {
      close_group();
      if (used == 0) return;
      Run::Block b;
      b.used = used;
      if (run_memory + B <= run_allowance) {
        run_memory += B;
        b.mem = std::move(block);
        block = MappedBytes(B);
      } else {
        if (!run.file) open_run_file(run);
        write_at(*run.file, block.get(), used, run.file_size, path);
        b.at = run.file_size;
        run.file_size += used;
      }
      run.blocks.push_back(std::move(b));
      used = 0;
    };
    while (const uint8_t* r = src.next()) {
      uint32_t recno = get32_be(r + R - 4);
      if (group && recno >= last && in_group < 0xFFFFFFFFu && used + kMaxVarint <= B &&
          bytes_equal(group, r, K)) {
        used += put_varint(block.get() + used, recno - last);
      } else {
        close_group();
        if (used + K + 4 + kMaxVarint > B) flush();
        group = block.get() + used;
        std::memcpy(group, r, K);
        used += K + 4;
        used += put_varint(block.get() + used, recno);
        in_group = 0;
      }
      ++in_group;
      last = recno;
      ++count;
    }
    flush();
    run.count = count;
    return count;
  }

  std::unique_ptr<Run> new_run() { return std::make_unique<Run>(&run_memory); }

  // Hands the slot being filled to the sorter, which writes it as the next
  // run, and moves to the next slot once the sorter is done with it.
  void hand_slot() {
    if (n == fill) return;
    chunk_runs_made = true;
    sorter.add(buf.get() + fill * L.rec_size, n - fill, L, [this](const uint8_t* a, size_t k) {
      auto run = new_run();
      ChunkRecords src(a, k, L.rec_size);
      write_run(src, *run);
      runs.push_back(std::move(run));
    });
    fill = (fill + chunk) % cap;
    n = fill;
    // The jobs run in order, so once fewer than slots are pending the one
    // that held the next slot is done.
    sorter.wait_below(slots);
  }

  void open_run_file(Run& run) {
    std::string name = path + ".run-" + std::to_string(fs->processes().own_pid()) + "-" +
                       std::to_string(g_build_seq++);
    platform::OpenOptions o;
    o.access = platform::Access::CreateNew;
    o.mode = 0600;
    if (int err = fs->open(name, o, run.file)) throw_os_error(TableOp::Create, path, err);
    // Unnamed at once, so that a killed build leaves no run behind; where
    // that fails the build fails, and the name goes with the run.
    if (int err = fs->remove(name)) {
      run.name = std::make_unique<platform::RemoveUnlessKept>(*fs, name);
      throw_os_error(TableOp::Create, path, err);
    }
  }

  void spill() {
    // Until sorting began, record order held; a run written now is sorted
    // on the sort length in force, so later runs must not change it.
    sort_chunks();
    auto run = new_run();
    ChunkMerge src(buf.get(), n, chunk, L);
    write_run(src, *run);
    runs.push_back(std::move(run));
    n = 0;
    handed = 0;
  }

  // Merges groups of runs until few enough remain to merge with one buffer
  // each.  A group is no larger than it must be to get there: with a few
  // runs too many, merging a whole fan-in of them would pass nearly every
  // key once more.  The groups are runs next to each other, so the order
  // among equal keys stays the runs' order.
  void reduce_runs(size_t max_fan_in) {
    while (runs.size() > max_fan_in) {
      size_t k = std::min(max_fan_in, runs.size() - max_fan_in + 1);
      std::vector<Run*> group;
      for (size_t i = 0; i < k; ++i) group.push_back(runs[i].get());
      MergeSource ms(group, L, block_bytes, path);
      auto out = new_run();
      write_run(ms, *out);
      runs.erase(runs.begin(), runs.begin() + static_cast<long>(k));
      runs.insert(runs.begin(), std::move(out));
    }
  }

  // Holds the file being replaced, if there is one, for the whole build (in
  // old): a program that has it open makes the build fail with "in use"
  // instead of losing its index.  The new file's version, one past the old's.
  uint16_t hold_old(std::unique_ptr<File>& old) {
    uint16_t version = 1;
    if (fs->open(path, platform::OpenOptions{}, old) == 0) {
      if (int err = old->lock(platform::Lock::Exclusive)) throw_os_error(TableOp::Open, path, err);
      uint8_t h[4];
      size_t got = 0;
      if (old->read_at(h, 4, 0, got) == 0 && got == 4 && get16(h) == kSignature)
        version = static_cast<uint16_t>(get16(h + 2) + 1);
    }
    return version;
  }

  // Creates the temporary file the new index is written into, removed
  // again unless the build keeps it (or, in place, opens the caller's).
  // Errors while writing name the index being built, the file the user
  // knows, not this temporary one.  The handle holds the temporary's claim
  // (temp_files.h) until its name is the index's.
  void create_temp() {
    if (in_place) {
      tmp_path = path;
      platform::OpenOptions o;
      o.access = platform::Access::ReadWrite;
      if (int err = fs->open(path, o, tmp)) throw_os_error(TableOp::Create, path, err);
    } else {
      if (int err = platform::make_temp(*fs, path, 0666, tmp_path, tmp))
        throw_os_error(TableOp::Create, path, err);
      tmp_made = std::make_unique<platform::RemoveUnlessKept>(*fs, tmp_path);
    }
    (void)tmp->set_direct(true);
  }

  // Writes the tree of the keys, all still in the buffer, through a new
  // sink (left in sink for the header); the root's page.
  uint32_t write_tree_from_buffer(std::unique_ptr<PageSink>& sink) {
    sort_chunks();
    // The sort's scratch, touched already, becomes the output blocks.
    sink = std::make_unique<PageSink>(*tmp, /*direct=*/true, path, scratch.get(), scratch_bytes);
    if (spec.unique) {
      // The count of distinct keys comes first, from a merge of its own.
      ChunkMerge counting(buf.get(), n, chunk, L);
      UniqueSource distinct(counting, L.key_size);
      uint64_t count = 0;
      while (distinct.next()) ++count;
      ChunkMerge cm(buf.get(), n, chunk, L);
      UniqueSource src(cm, L.key_size);
      return TreeWriter<UniqueSource>(*sink, path, g, L).write(src, count);
    }
    ChunkMerge src(buf.get(), n, chunk, L);
    return TreeWriter<ChunkMerge>(*sink, path, g, L).write(src, n);
  }

  // Writes the tree of the keys from the sorted runs, the buffer spilled as
  // the last, through a new sink (left in sink for the header); the root's
  // page.
  uint32_t write_tree_from_runs(std::unique_ptr<PageSink>& sink) {
    if (n > 0) spill();
    prefaulter.stop();
    buf.reset();
    scratch.reset();
    size_t fan_in = std::clamp<size_t>(budget / (64u << 10), 2, 64);
    reduce_runs(fan_in);
    if (spec.unique) {
      // The count is known only after the duplicates are gone: merge into
      // one run first.
      std::vector<Run*> all;
      all.reserve(runs.size());
      for (auto& r : runs) all.push_back(r.get());
      MergeSource ms(all, L, block_bytes, path);
      UniqueSource us(ms, L.key_size);
      auto out = new_run();
      write_run(us, *out);
      runs.clear();
      runs.push_back(std::move(out));
    }
    uint64_t count = 0;
    std::vector<Run*> all;
    for (auto& r : runs) {
      all.push_back(r.get());
      count += r->count;
    }
    MergeSource ms(all, L, block_bytes, path);
    sink = std::make_unique<PageSink>(*tmp, /*direct=*/true, path, nullptr, 0);
    uint32_t root = TreeWriter<MergeSource>(*sink, path, g, L).write(ms, count);
    runs.clear();
    return root;
  }

  // The header page of the finished index.
  void fill_header(PageBuf& h, uint16_t version, uint32_t root) const {
    std::memset(h.b, 0, kPage);
    put16(h.b, kSignature);
    put16(h.b + 2, version);
    put32(h.b + 4, root);
    put32(h.b + 8, 0);
    put16(h.b + 12, static_cast<uint32_t>(g.item_size));
    put16(h.b + 14, static_cast<uint32_t>(g.key_size));
    put16(h.b + 16, static_cast<uint32_t>(spec.decimals));
    put16(h.b + 18, static_cast<uint32_t>(g.max_items));
    put16(h.b + 20, static_cast<uint32_t>(g.half));
    std::memcpy(h.b + 22, spec.expr.data(), spec.expr.size());
    h.b[278] = spec.unique ? 1 : 0;
  }
};

IndexBuilder::IndexBuilder(FileSystem& fs, const std::string& path, const KeySpec& spec,
                           size_t memory_budget)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  check_spec(path, spec);
  m.fs = &fs;
  m.path = path;
  m.spec = spec;
  m.g = Geometry(spec.key_size);
  m.L.key_size = static_cast<size_t>(spec.key_size);
  m.L.rec_size = (m.L.key_size + 4 + 7) / 8 * 8;
  m.L.sort_len = m.L.key_size;
  m.budget = std::max<size_t>(memory_budget, 16u << 10);
  // A chunk and its scratch fit in a core's own cache; the buffer takes the
  // rest of the budget.
  m.chunk = std::max<size_t>(std::min<size_t>(kChunkBytes, m.budget / 4) / m.L.rec_size, 16);
  m.cap = std::max<size_t>((m.budget - m.chunk * m.L.rec_size) / m.L.rec_size, m.chunk);
  // Sorted runs past the buffer stay in memory up to half the budget again,
  // encoded (see Run), the rest going to files.
  m.block_bytes = std::clamp<size_t>(m.budget / 128, 4u << 10, 512u << 10);
  m.run_allowance = m.budget / 2;
}

IndexBuilder::~IndexBuilder() {
  impl_.reset();
#ifdef __GLIBC__
  // What the build freed through the allocator (the scan's block, the
  // sort's counters) stays with the process below the allocator's trim
  // threshold, which the first free of a large block raises: give it back.
  // One trim at a time: builds side by side end on their own threads, and
  // an allocator that has not set itself up yet (under the sanitizers,
  // whose own allocator stands in) sets itself up in the first trim, which
  // two threads at once may not do.
  static std::mutex trim_lock;
  std::lock_guard<std::mutex> hold(trim_lock);
  ::malloc_trim(0);
#endif
}

size_t IndexBuilder::stride() const { return impl_->L.rec_size; }

void IndexBuilder::write_in_place() { impl_->in_place = true; }

void IndexBuilder::spill_each_chunk() {
  Impl& m = *impl_;
  if (m.started || m.buf) return;
  // Three slots: one filling, one sorting, one waiting; with the scratch
  // and the sorter's, half the budget.  Runs keep the other half and as
  // much again, as the builder's buffer would have.
  m.slots = 3;
  m.chunk = std::max<size_t>(m.budget / 10 / m.L.rec_size, 16);
  m.cap = m.slots * m.chunk;
  m.run_allowance = m.budget;
}

void IndexBuilder::expect(uint64_t records) {
  Impl& m = *impl_;
  if (m.started || m.buf) return;
  m.buf = MappedBytes(m.cap * m.L.rec_size);
  m.make_scratch();
  size_t keys = static_cast<size_t>(std::min<uint64_t>(records, m.cap)) * m.L.rec_size;
  m.prefaulter.start({{m.buf.get(), keys}, {m.scratch.get(), std::min(keys, m.scratch_bytes)}});
}

char* IndexBuilder::add_slots(uint32_t first, size_t want, size_t& got) {
  Impl& m = *impl_;
  if (m.started && first <= m.last_recno && m.in_order) {
    // Keys out of record order: sort on the record number too.  Runs
    // already written were sorted on the key alone, but they hold records
    // in order among themselves, which the merge keeps.
    m.in_order = false;
    m.L.sort_len = m.L.rec_size;
  }
  if (!m.buf) m.buf = MappedBytes(m.cap * m.L.rec_size);
  if (m.slots > 0) {
    if (m.n == m.fill + m.chunk) m.hand_slot();
    got = std::max<size_t>(1, std::min(want, m.fill + m.chunk - m.n));
  } else {
    // Full chunks of the slots given before (their keys are in by now) go
    // to the sorter while the scan goes on.
    for (; m.handed + m.chunk <= m.n; m.handed += m.chunk)
      m.sorter.add(m.buf.get() + m.handed * m.L.rec_size, m.chunk, m.L);
    if (m.n == m.cap) m.spill();
    got = std::max<size_t>(1, std::min(want, m.cap - m.n));
  }
  // Each record is zeroed (key padding included) word by word and given its
  // record number; the caller writes the key over the front.
  const size_t R = m.L.rec_size;
  uint8_t* out = m.buf.get() + m.n * R;
  const uint64_t zero = 0;
  for (size_t i = 0; i < got; ++i) {
    uint8_t* r = out + i * R;
    for (size_t w = 0; w < R; w += 8) std::memcpy(r + w, &zero, 8);
    put32_be(r + R - 4, first + static_cast<uint32_t>(i));
  }
  m.started = true;
  m.last_recno = first + static_cast<uint32_t>(got - 1);
  m.n += got;
  m.total += got;
  return reinterpret_cast<char*>(out);
}

void IndexBuilder::add(std::string_view key, uint32_t recno) {
  size_t got = 0;
  char* slot = add_slots(recno, 1, got);
  size_t size = impl_->L.key_size;
  size_t k = std::min(key.size(), size);
  std::memcpy(slot, key.data(), k);
  std::memset(slot + k, ' ', size - k);
}

void IndexBuilder::finish() {
  Impl& m = *impl_;
  if (m.done) return;
  FileSystem& fs = *m.fs;
  std::unique_ptr<File> old;
  uint16_t version = 1;
  if (!m.in_place) {
    platform::sweep_temps(fs, m.path);
    version = m.hold_old(old);
  }
  m.create_temp();

  if (m.chunk_runs_made) {
    // The rest goes as the last run; the runs are complete once the sorter
    // is done.
    m.hand_slot();
    m.sorter.wait();
    m.n = 0;
  }
  std::unique_ptr<PageSink> sink;
  uint32_t root = m.runs.empty() ? m.write_tree_from_buffer(sink) : m.write_tree_from_runs(sink);

  PageBuf h;
  m.fill_header(h, version, root);
  // The new file reaches the disk (finish syncs it) before its name
  // replaces the old one, and the directory after: a crash at any point
  // leaves the old index or the new, whole.
  sink->finish(h.b);
  sink.reset();
  if (m.in_place) {
    m.tmp.reset();
    m.done = true;
    return;
  }
  if (int err = fs.rename(m.tmp_path, m.path)) throw_os_error(TableOp::Write, m.path, err);
  m.tmp_made->keep();
  m.tmp.reset();
  m.done = true;
  if (int err = fs.sync_folder(platform::folder_of(m.path)))
    throw_os_error(TableOp::Write, m.path, err);
}

void NtxIndex::build(FileSystem& fs, const std::string& path, const KeySpec& spec,
                     const std::function<bool(std::string& key, uint32_t& recno)>& next,
                     size_t memory_budget) {
  IndexBuilder b(fs, path, spec, memory_budget);
  std::string key;
  uint32_t recno = 0;
  while (next(key, recno)) b.add(key, recno);
  b.finish();
}

}  // namespace kv::table
