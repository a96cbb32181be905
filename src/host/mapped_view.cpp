// Read-only mappings of files (MappedView, file_system.h), and the mending of
// a read from a mapped page that is no longer in the file.
//
// A mapped page that lies wholly past the file's end, because another
// program cut the file after it was mapped, raises SIGBUS when read.  The
// handler here looks the address up among the live views; when it lies in
// one it maps zeros over the view from that page on, marks the view cut and
// returns, so the read that faulted completes with zeros and the reader,
// seeing cut(), reads that part again through the file.  A SIGBUS anywhere
// else goes on to whatever handled it before (a crash handler, a
// sanitizer's report, the default action).  The terminal's crash handler
// asks absorb_mapped_fault() first too, whichever of the two was installed
// last.
//
// The views are kept in a fixed table of slots that the handler reads
// without locks: no allocation or lock is taken in the handler.
//
// A view that goes away is unmapped by a thread of its own: unmapping a
// table whose pages came in one by one (a cold walk) takes milliseconds,
// which the closing of the table would otherwise wait for.  Its slot is
// freed first; nothing reads the view after that.
#include "host/mapped_view.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/file_system.h"

namespace kv::platform {

namespace {

constexpr int kSlots = 64;  // views at once (a table each); more are read with read_at
// A gap of up to this many pages between two wanted ones is read with them:
// one larger read costs the disk about what two small ones cost, and where
// the wanted pages lie close the reads become one stream.  Wider gaps make
// the disk read more than it saves in requests: a small county's scattered
// records came in 10 % faster with 2 than with 8.
constexpr uint64_t kJoinPages = 2;

struct Slot {
  std::atomic<uintptr_t> begin{0};  // 0: free; 1: being taken
  std::atomic<uintptr_t> end{0};    // past the last mapped page
  std::atomic<bool> cut{false};
};

Slot g_slots[kSlots];

// Unmaps [p, p + len) from a thread of its own, or here when no thread can
// be started.
void unmap_aside(void* p, size_t len) {
  try {
    std::thread([p, len] { ::munmap(p, len); }).detach();
  } catch (const std::system_error&) {
    ::munmap(p, len);
  }
}
std::atomic<uintptr_t> g_page_mask{~uintptr_t{4095}};
struct sigaction g_old_bus;
std::once_flag g_installed;

void on_bus(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0 && absorb_mapped_fault(info->si_addr)) return;
  // Not ours: hand it on.  A fault returns and faults again under the old
  // action; a signal that was sent is sent once more.
  sigaction(SIGBUS, &g_old_bus, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void install_handler() {
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_mask.store(~(static_cast<uintptr_t>(page) - 1));
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGBUS, &sa, &g_old_bus);
}

class PosixMappedView : public MappedView {
 public:
  PosixMappedView(const char* data, uint64_t size, size_t mapped, Slot& slot)
      : data_(data), size_(size), mapped_(mapped), slot_(slot) {}
  ~PosixMappedView() override {
    slot_.begin.store(0);
    unmap_aside(const_cast<char*>(data_), mapped_);
  }
  const char* data() const override { return data_; }
  uint64_t size() const override { return size_; }
  bool cut() const override { return slot_.cut.load(std::memory_order_relaxed); }
  size_t will_need(const uint64_t* offsets, size_t n, size_t len) const override;

 private:
  const char* data_;
  uint64_t size_;
  size_t mapped_;
  Slot& slot_;
};

// One mincore() over the pages the spans lie in tells which are in memory;
// each run of the others, in the order the spans come, is one
// madvise(MADV_WILLNEED), which starts their reads and returns.  Where the
// pages wanted are more than half of those the spans lie across, nothing
// is asked: the read-around of a fault there reads the whole neighbourhood
// in large reads, which is then the better way (measured on a county
// whose records fill most pages of the table).  A single span is always
// asked for.  A cut view maps zeros over its tail: asking about those
// pages is harmless.
size_t PosixMappedView::will_need(const uint64_t* offsets, size_t n, size_t len) const {
  if (n == 0 || len == 0) return 0;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i] >= size_) continue;
    lo = std::min(lo, offsets[i]);
    hi = std::max(hi, std::min<uint64_t>(offsets[i] + len, size_));
  }
  if (hi <= lo) return 0;
  uint64_t page = ~g_page_mask.load() + 1;
  uint64_t first = lo / page, last = (hi + page - 1) / page;  // the pages [first, last)
  std::vector<unsigned char> in(static_cast<size_t>(last - first));
  char* base = const_cast<char*>(data_);
  if (::mincore(base + first * page, static_cast<size_t>((last - first) * page), in.data()) != 0)
    return 0;
  // Bit 0: in memory (mincore's); bit 1: wanted and not yet asked for.
  auto each_page = [&](auto&& fn) {
    for (size_t i = 0; i < n; ++i) {
      if (offsets[i] >= size_) continue;
      uint64_t end = std::min<uint64_t>(offsets[i] + len, size_);
      for (uint64_t p = offsets[i] / page; p * page < end; ++p)
        fn(p, in[static_cast<size_t>(p - first)]);
    }
  };
  uint64_t wanted = 0;
  each_page([&](uint64_t, unsigned char& state) {
    if (state & 3) return;
    state |= 2;
    ++wanted;
  });
  if (wanted == 0 || (n > 1 && wanted * 2 > last - first)) return 0;
  uint64_t run = 0, run_end = 0;  // pages [run, run_end) wanted, not yet asked for
  auto ask = [&] {
    if (run_end > run)
      (void)::madvise(base + run * page, static_cast<size_t>((run_end - run) * page),
                      MADV_WILLNEED);
  };
  each_page([&](uint64_t p, unsigned char& state) {
    if (!(state & 2)) return;
    state &= static_cast<unsigned char>(~2u);
    if (p < run || p > run_end + kJoinPages) {
      ask();
      run = p;
    }
    run_end = p + 1;
  });
  ask();
  return static_cast<size_t>(wanted);
}

}  // namespace

bool absorb_mapped_fault(const void* addr) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (Slot& s : g_slots) {
    uintptr_t b = s.begin.load();
    if (b <= 1 || a < b || a >= s.end.load()) continue;  // free, or being taken
    uintptr_t page = a & g_page_mask.load();
    // The page's start, as a pointer: addr less its offset in the page.
    void* at = static_cast<char*>(const_cast<void*>(addr)) - (a - page);
    void* r =
        ::mmap(at, s.end.load() - page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) return false;
    s.cut.store(true);
    return true;
  }
  return false;
}

std::unique_ptr<MappedView> map_descriptor(int fd, uint64_t size) {
  if (size == 0 || size > SIZE_MAX / 2) return nullptr;
  std::call_once(g_installed, install_handler);
  Slot* slot = nullptr;
  for (Slot& s : g_slots) {
    uintptr_t expected = 0;
    // A slot is taken by storing a placeholder begin, which no fault
    // matches; the real one follows once mapped.
    if (s.begin.compare_exchange_strong(expected, 1)) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    slot->begin.store(0);
    return nullptr;
  }
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  uintptr_t mask = g_page_mask.load();
  size_t mapped = static_cast<size_t>(((begin + size + ~mask) & mask) - begin);
  slot->cut.store(false);
  slot->end.store(begin + mapped);
  slot->begin.store(begin);
  return std::make_unique<PosixMappedView>(static_cast<const char*>(p), size, mapped, *slot);
}

}  // namespace kv::platform
