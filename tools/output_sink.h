// Sink: the output of a command that writes many rows (export, find), in
// large writes to a new file or to standard output.
//
// Rows are appended to buf(); maybe_flush() sends them once a megabyte is
// waiting and flush() sends the rest.  A write that fails (a full disk, a
// closed pipe) throws TableError naming the destination, so a command never
// reports success for output that did not arrive.
#pragma once

#include <cstdint>
#include <string>

#include "host/file_system.h"

namespace kv::tools {

class Sink {
 public:
  // file null: standard output.  name is the destination in messages.
  Sink(platform::File* file, std::string name);
  std::string& buf() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush();

 private:
  static constexpr size_t kChunk = 1 << 20;
  platform::File* file_;
  uint64_t written_ = 0;
  std::string name_;
  std::string buf_;
};

}  // namespace kv::tools
