// A licence file's records split in pieces by several threads (see
// licence_pieces.h).
#include "licences/licence_pieces.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include "table/table_error.h"

namespace kv::tools {

namespace {

// No record begins past here: the piece before reads to the file's end.
constexpr uint64_t kEnd = UINT64_MAX;
// The bytes looked at a time for the line that begins a piece.
constexpr size_t kWindow = size_t{64} << 10;

// One piece of a file, for its own RecordReader.
class RangeStream : public ByteStream {
 public:
  RangeStream(ByteStream& in, uint64_t begin, uint64_t end) : in_(in), at_(begin), end_(end) {}
  size_t read(char* buf, size_t n) override {
    if (at_ >= end_) return 0;
    size_t got = in_.read_at(buf, static_cast<size_t>(std::min<uint64_t>(n, end_ - at_)), at_);
    at_ += got;
    return got;
  }
  uint64_t size() const override { return end_ == kEnd ? in_.size() : end_; }

 private:
  ByteStream& in_;
  uint64_t at_, end_;
};

}  // namespace

size_t PieceRecords::threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<size_t>(std::clamp(n, 1, 4));
}

PieceRecords::PieceRecords(ByteStream& in, std::string file, std::string_view type, size_t needed,
                           Unreadable& unreadable, Unreadable& shifted, PieceBudget& budget,
                           size_t workers, uint64_t piece)
    : in_(in),
      file_(std::move(file)),
      type_(type),
      needed_(needed),
      unreadable_(unreadable),
      shifted_(shifted),
      budget_(budget),
      piece_(std::max<uint64_t>(piece, 1)),
      size_(in.size()),
      count_(std::max<uint64_t>(1, (size_ + piece_ - 1) / piece_)) {
  // The field count as a reader of the whole file learns it.
  std::string first(RecordReader::kBlock, '\0');
  first.resize(in_.read_at(first.data(), first.size(), 0));
  expected_ = RecordReader::learn_field_count(first, type_, needed_);
  workers = static_cast<size_t>(std::clamp<uint64_t>(workers, 1, count_));
  slots_.resize(workers + 1);
  {
    std::lock_guard<std::mutex> hold(budget_.m_);
    budget_.readers_.push_back(this);
  }
  try {
    for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: take() then splits each piece itself.
  }
}

PieceRecords::~PieceRecords() {
  std::unique_lock<std::mutex> hold(budget_.m_);
  stop_ = true;
  may_split_.notify_all();
  hold.unlock();
  for (std::thread& t : workers_) t.join();
#ifdef __GLIBC__
  // Each worker's blocks were freed into a malloc arena of its own, which
  // keeps them: given back, they do not add to what the passes after hold.
  if (!workers_.empty()) malloc_trim(0);
#endif
  hold.lock();
  std::erase(budget_.readers_, this);
  if (!workers_.empty())
    for (const Piece& p : slots_) budget_.free_ += p.state != Piece::kFree;
  freed();
}

void PieceRecords::freed() {
  for (PieceRecords* r : budget_.readers_) r->may_split_.notify_one();
}

uint64_t PieceRecords::start_of(uint64_t index) {
  if (index == 0) return 0;
  std::string w(static_cast<size_t>(std::clamp<uint64_t>(piece_, 64, kWindow)), '\0');
  uint64_t pos = index * piece_ - 1;  // a line break here begins the piece at index * piece_
  for (;;) {
    size_t got = in_.read_at(w.data(), w.size(), pos);
    const char* b = w.data();
    size_t i = 0;
    for (;;) {
      const void* nl = i < got ? std::memchr(b + i, '\n', got - i) : nullptr;
      if (!nl) {
        if (got < w.size()) return kEnd;
        pos += got;
        break;
      }
      i = static_cast<size_t>(static_cast<const char*>(nl) - b);
      if (i + 3 >= got) {
        if (got < w.size()) return kEnd;
        pos += i;  // look again with the line's first bytes in the window
        break;
      }
      if (b[i + 1] == type_[0] && b[i + 2] == type_[1] && b[i + 3] == '|') return pos + i + 1;
      ++i;
    }
  }
}

void PieceRecords::split(Piece& p) {
  p.text.clear(), p.at.clear(), p.line.clear(), p.events.clear();
  p.error = nullptr;
  p.bytes = p.lines = 0;
  uint64_t begin = start_of(p.index);
  uint64_t end = p.index + 1 == count_ ? kEnd : start_of(p.index + 1);
  if (begin >= end) return;
  RangeStream range(in_, begin, end);
  Unreadable unreadable, shifted;
  unreadable.all = shifted.all = true;
  // A block of the piece's size: a line longer than that grows it as it
  // would grow the whole file's reader's, to the same limit.
  RecordReader r(range, file_, type_, needed_, unreadable, shifted,
                 std::min(RecordReader::kBlock, std::bit_ceil(piece_)));
  p.text.reserve(static_cast<size_t>(std::min(end - begin, piece_ + kWindow)));
  r.set_field_count(expected_);
  std::vector<std::string_view> fields;
  size_t told[2] = {0, 0};
  auto note = [&] {
    for (size_t k = 0; k < 2; ++k) {
      const Unreadable& u = k ? shifted : unreadable;
      for (; told[k] < u.first.size(); ++told[k])
        p.events.push_back({p.line.size(), k == 1, u.first[told[k]].second});
    }
  };
  uint64_t line = 0;
  while (r.next(fields, line)) {
    note();
    // The fields lie one after another in the record, a bar between each
    // two: the stretch from the first to the end of the last is copied
    // whole, and where each field begins in it.
    const char* from = fields.front().data();
    const size_t base = p.text.size(), at = p.at.size();
    p.text.append(from, static_cast<size_t>(fields.back().data() + fields.back().size() - from));
    p.at.resize(at + needed_ + 1);
    uint32_t* put = p.at.data() + at;
    for (size_t k = 0; k < needed_; ++k)
      put[k] = static_cast<uint32_t>(base + static_cast<size_t>(fields[k].data() - from));
    put[needed_] = static_cast<uint32_t>(p.text.size() + 1);
    p.line.push_back(line);
    if (p.text.size() > UINT32_MAX - (size_t{1} << 30))
      throw table::TableError(table::TableOp::Read, file_,
                              "more than 3 GiB of fields without a record beginning");
  }
  note();
  p.lines = r.lines();
  p.bytes = r.bytes_read();
}

void PieceRecords::work() {
  std::unique_lock<std::mutex> hold(budget_.m_);
  for (;;) {
    may_split_.wait(hold, [&] {
      return stop_ || next_split_ >= count_ ||
             (budget_.free_ > 0 && slots_[next_split_ % slots_.size()].state == Piece::kFree);
    });
    if (stop_ || next_split_ >= count_) return;
    Piece& p = slots_[next_split_ % slots_.size()];
    p.state = Piece::kSplitting;
    p.index = next_split_++;
    --budget_.free_;
    hold.unlock();
    try {
      split(p);
    } catch (...) {
      p.error = std::current_exception();
    }
    hold.lock();
    p.state = Piece::kReady;
    split_.notify_one();
  }
}

bool PieceRecords::take() {
  if (current_) {
    line_base_ += current_->lines;
    bytes_ += current_->bytes;
    // Its memory goes back now: what is held stays the pieces in flight.
    current_->text = std::string();
    current_->at = std::vector<uint32_t>();
    current_->line = std::vector<uint64_t>();
    current_->events = std::vector<Piece::Event>();
    std::lock_guard<std::mutex> hold(budget_.m_);
    current_->state = Piece::kFree;
    current_ = nullptr;
    ++taken_;
    if (!workers_.empty()) {
      ++budget_.free_;
      freed();
    }
  }
  if (taken_ >= count_) return false;
  Piece& p = slots_[taken_ % slots_.size()];
  if (workers_.empty()) {
    // No thread to split with: this one splits each piece in turn, beside
    // the budget (it holds one piece at a time).
    p.index = taken_;
    p.state = Piece::kReady;
    try {
      split(p);
    } catch (...) {
      p.error = std::current_exception();
    }
  } else {
    std::unique_lock<std::mutex> hold(budget_.m_);
    split_.wait(hold, [&] { return p.state == Piece::kReady; });
  }
  current_ = &p;
  record_ = event_ = 0;
  if (p.error) std::rethrow_exception(p.error);
  return true;
}

bool PieceRecords::next(std::vector<std::string_view>& fields, uint64_t& line) {
  for (;;) {
    if (!current_ && !take()) return false;
    Piece& p = *current_;
    for (; event_ < p.events.size() && p.events[event_].before <= record_; ++event_) {
      const Piece::Event& e = p.events[event_];
      (e.shifted ? shifted_ : unreadable_).add(file_, line_base_ + e.line);
    }
    if (record_ < p.line.size()) {
      fields.resize(needed_);
      const uint32_t* at = p.at.data() + record_ * (needed_ + 1);
      for (size_t k = 0; k < needed_; ++k)
        fields[k] = std::string_view(p.text.data() + at[k], at[k + 1] - at[k] - 1);
      line = line_base_ + p.line[record_++];
      return true;
    }
    if (!take()) return false;
  }
}

}  // namespace kv::tools
