// A large licence file read by several threads at once: the file is cut
// into pieces at record boundaries (a line that begins with the file's type
// and "|", so a record's continuation lines stay with it), each piece is
// split into records and fields on a worker thread by a RecordReader of its
// own, and the caller takes the records piece by piece in file order, with
// the file's line numbers and the same unreadable and shifted lines, in the
// same order, as one RecordReader over the whole file would give.  Where a
// file repeats a key, the caller still meets the records in file order, so
// the last one read stands as before.
//
// The pieces split and not yet taken are bounded by a budget shared by all
// the files read side by side, so that memory stays a few pieces whatever
// the number of files and threads.  Each file sharing a budget is read by
// a thread of its own: the piece a caller is taking counts against the
// budget until its next call, so one thread taking two files in turn could
// wait on itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "licences/licence_source.h"

namespace kv::tools {

class PieceRecords;

// The records a pass reads, from one reader or from pieces.
class Records {
 public:
  virtual ~Records() = default;
  // As RecordReader::next: the next record's first `needed` fields and its
  // line; false at the end.  The views last until the next call.
  virtual bool next(std::vector<std::string_view>& fields, uint64_t& line) = 0;
  virtual void reject(uint64_t line) = 0;
  virtual uint64_t bytes_read() const = 0;
};

class WholeRecords : public Records {
 public:
  template <class... Args>
  explicit WholeRecords(Args&&... args) : r_(std::forward<Args>(args)...) {}
  bool next(std::vector<std::string_view>& fields, uint64_t& line) override {
    return r_.next(fields, line);
  }
  void reject(uint64_t line) override { r_.reject(line); }
  uint64_t bytes_read() const override { return r_.bytes_read(); }

 private:
  RecordReader r_;
};

// Pieces split ahead of their readers, for all files at once.
class PieceBudget {
 public:
  explicit PieceBudget(size_t pieces) : free_(pieces) {}

 private:
  friend class PieceRecords;
  std::mutex m_;
  size_t free_;
  std::vector<PieceRecords*> readers_;  // whose workers may wait for a piece freed
};

class PieceRecords : public Records {
 public:
  // in must have random_access(); workers threads split pieces of about
  // piece bytes (the last may be shorter).
  PieceRecords(ByteStream& in, std::string file, std::string_view type, size_t needed,
               Unreadable& unreadable, Unreadable& shifted, PieceBudget& budget, size_t workers,
               uint64_t piece = kPiece);
  ~PieceRecords() override;
  PieceRecords(const PieceRecords&) = delete;
  PieceRecords& operator=(const PieceRecords&) = delete;

  bool next(std::vector<std::string_view>& fields, uint64_t& line) override;
  void reject(uint64_t line) override { unreadable_.add(file_, line); }
  uint64_t bytes_read() const override { return bytes_; }

  static constexpr uint64_t kPiece = uint64_t{1} << 17;
  // The threads to split with: the processors this process may run on,
  // at most four (more split faster than one pass takes the records).
  static size_t threads();

 private:
  // One piece split: its records' needed fields in text as they lie in the
  // record, record r's field k from at[r * (needed + 1) + k] to the byte
  // before the next entry (the bar, or one past the last field); its
  // unreadable and shifted lines, each before the record it preceded.
  struct Piece {
    enum State { kFree, kSplitting, kReady };
    State state = kFree;
    uint64_t index = 0, bytes = 0, lines = 0;
    std::string text;
    std::vector<uint32_t> at;
    std::vector<uint64_t> line;  // of each record, within the piece
    struct Event {
      size_t before;  // the record it came before
      bool shifted;
      uint64_t line;
    };
    std::vector<Event> events;
    std::exception_ptr error;
  };

  void work();
  void split(Piece& p);
  uint64_t start_of(uint64_t index);  // where piece index begins
  bool take();                        // the next piece in order; false past the last

  ByteStream& in_;
  std::string file_, type_;
  size_t needed_, expected_;
  Unreadable &unreadable_, &shifted_;
  PieceBudget& budget_;
  uint64_t piece_, size_, count_;
  // Under budget_.m_: the pieces in flight (one slot per piece index
  // modulo their number), the next to split, whether to stop.
  std::vector<Piece> slots_;
  uint64_t next_split_ = 0;
  bool stop_ = false;
  // Under budget_.m_ too: the workers wait for a slot and the budget, the
  // caller for its next piece split.
  std::condition_variable may_split_, split_;
  void freed();  // a piece of the budget freed: wake one worker of each reader
  std::vector<std::thread> workers_;
  // The caller's: the piece being taken, its next record, the lines and
  // bytes of the pieces before it.
  Piece* current_ = nullptr;
  uint64_t taken_ = 0;
  size_t record_ = 0, event_ = 0;
  uint64_t line_base_ = 0, bytes_ = 0;
};

}  // namespace kv::tools
