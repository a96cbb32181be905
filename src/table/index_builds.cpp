// Several index builds fed by one scan of the table (see index_builds.h).
//
// The scanning thread reads the table into a ring of a few blocks; each
// build has a thread of its own that takes every block in turn, writes its
// keys into its builder's slots (whose full chunks its sorter takes at once)
// and, after the last block, finishes its file.  A block is read again only
// once every build is done with the one that stood in its place, so the
// builds move through the table together, at the pace of the slowest, and
// the memory the scan holds stays a few blocks whatever the table's size.
//
// A build that fails goes on taking the blocks, doing nothing with them, so
// that the others are not held up; its builder is destroyed with its thread,
// which removes its temporary files and leaves its old index.  A table that
// cannot be read stops them all.
#include "table/index_builds.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "table/ntx_index.h"
#include "table/table_error.h"

namespace kv::table {

namespace {

constexpr size_t kSlots = 4;
constexpr size_t kBlockBytes = 1u << 20;

// The blocks of the table on their way from the scan to the builds.
class BlockRing {
 public:
  struct Block {
    std::string bytes;
    uint32_t first = 0, count = 0;
    size_t pending = 0;  // builds not done with it yet
  };

  explicit BlockRing(size_t takers) : takers_(takers) {}

  // The scan: the slot for block b, once the builds are done with the
  // block that stood there.
  Block& slot_for(uint64_t b) {
    std::unique_lock<std::mutex> lock(mu_);
    Block& s = slots_[b % kSlots];
    cv_.wait(lock, [&] { return s.pending == 0; });
    return s;
  }
  void publish(uint64_t b, uint32_t first, uint32_t count) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      Block& s = slots_[b % kSlots];
      s.first = first;
      s.count = count;
      s.pending = takers_;
      published_ = b + 1;
    }
    cv_.notify_all();
  }
  // No block follows (ended) or the scan failed (stopped).
  void end(bool stopped) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      stopped_ = stopped;
    }
    cv_.notify_all();
  }

  // A build: block b, or nullptr after the last one and when stopped.
  const Block* take(uint64_t b) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return published_ > b || ended_; });
    if (stopped_ || published_ <= b) return nullptr;
    return &slots_[b % kSlots];
  }
  void release(uint64_t b) {
    bool free = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      free = --slots_[b % kSlots].pending == 0;
    }
    if (free) cv_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
  }

 private:
  const size_t takers_;
  std::mutex mu_;
  std::condition_variable cv_;
  Block slots_[kSlots];
  uint64_t published_ = 0;
  bool ended_ = false, stopped_ = false;
};

// One build's thread: keys from every block into its builder, then the
// file finished.  Answers what stopped it, or nullptr.
std::exception_ptr run_build(platform::FileSystem& fs, const DbfFile& table, IndexJob& job,
                             size_t budget, BlockRing& ring) {
  std::exception_ptr error;
  std::unique_ptr<IndexBuilder> b;
  try {
    b = std::make_unique<IndexBuilder>(fs, job.path, job.key.spec(), budget);
    b->spill_each_chunk();
    if (job.in_place) b->write_in_place();
    b->expect(table.record_count());
  } catch (...) {
    error = std::current_exception();
  }
  const size_t rec_len = static_cast<size_t>(table.record_length());
  for (uint64_t n = 0;; ++n) {
    const BlockRing::Block* block = ring.take(n);
    if (!block) break;
    if (!error) {
      try {
        for (uint32_t done = 0; done < block->count;) {
          size_t got = 0;
          char* slots = b->add_slots(block->first + done, block->count - done, got);
          job.key.keys_into(block->bytes.data() + done * rec_len, rec_len, got, slots, b->stride());
          done += static_cast<uint32_t>(got);
        }
      } catch (...) {
        error = std::current_exception();
      }
    }
    ring.release(n);
  }
  if (error || ring.stopped()) return error;
  try {
    b->finish();
  } catch (...) {
    error = std::current_exception();
  }
  return error;
}

// Record sizes in the builder (key, padding, record number; see
// ntx_build.cpp): the budget is shared in proportion, so that each build
// holds about the same number of keys in memory.
size_t record_bytes(const KeyExpr& key) {
  return (static_cast<size_t>(key.spec().key_size) + 4 + 7) / 8 * 8;
}

}  // namespace

std::vector<std::exception_ptr> build_indexes(platform::FileSystem& fs, const DbfFile& table,
                                              std::vector<IndexJob>& jobs,
                                              const std::function<void(size_t)>& built,
                                              size_t memory_budget) {
  std::vector<std::exception_ptr> errors(jobs.size());
  if (jobs.empty()) return errors;
  size_t all_bytes = 0;
  for (const IndexJob& j : jobs) all_bytes += record_bytes(j.key);
  all_bytes = std::max<size_t>(all_bytes, 1);

  BlockRing ring(jobs.size());
  std::vector<std::thread> threads;
  // Every thread is joined before this returns or throws, whatever
  // happens on this one (built() included).
  struct Joiner {
    BlockRing& ring;
    std::vector<std::thread>& threads;
    ~Joiner() {
      ring.end(true);
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{ring, threads};
  for (size_t i = 0; i < jobs.size(); ++i) {
    size_t share = memory_budget / all_bytes * record_bytes(jobs[i].key);
    threads.emplace_back([&, i, share] { errors[i] = run_build(fs, table, jobs[i], share, ring); });
  }

  const size_t rec_len = static_cast<size_t>(table.record_length());
  const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kBlockBytes / rec_len));
  const uint32_t count = table.record_count();
  uint64_t n = 0;
  for (uint32_t first = 1; first <= count; ++n) {
    BlockRing::Block& block = ring.slot_for(n);
    uint32_t got = table.read_records(first, std::min(per, count - first + 1), block.bytes);
    if (got == 0)
      throw TableError(TableOp::Read, table.path(),
                       "record " + std::to_string(first) + " is past the end of the file");
    ring.publish(n, first, got);
    first += got;
  }
  ring.end(false);
  for (size_t i = 0; i < jobs.size(); ++i) {
    threads[i].join();
    if (!errors[i] && built) built(i);
  }
  return errors;
}

}  // namespace kv::table
