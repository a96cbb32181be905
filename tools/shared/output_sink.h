// Sink: the output of a command that writes many rows (export, find), in
// large writes to a new file, to a stream or to standard output; Output:
// where those rows go as --out names it.
//
// Rows are appended to buf(); maybe_flush() sends them once a megabyte is
// waiting and flush() sends the rest.  A write that fails (a full disk, a
// closed pipe) throws TableError naming the destination, so a command never
// reports success for output that did not arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"
#include "shared/console.h"
#include "shared/new_file.h"

namespace kv::tools {

class Sink {
 public:
  // To file, a stream (a FIFO, device or socket) written in order, not at
  // offsets, or a file written at offsets.  name is the destination in
  // messages.
  Sink(platform::File* file, std::string name, bool stream);
  // To the console's standard output.
  explicit Sink(Console& console);
  std::string& buf() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush();

 private:
  static constexpr size_t kChunk = 1 << 20;
  platform::File* file_ = nullptr;
  Console* console_ = nullptr;
  bool stream_ = true;
  uint64_t written_ = 0;
  std::string name_;
  std::string buf_;
};

// The destination of --out: the console's standard output when out is
// empty; a FIFO, character device or socket, written to as a stream whether
// or not force is given (a FIFO's reader is waited for, as a shell's
// redirection does); else a file written beside its target (the file a
// symbolic link names) and put in place by finish() (NewFile: refused when
// it exists and force is not given).  A link that names nothing, a folder
// and a block device are refused before any work.
class Output {
 public:
  Output(platform::FileSystem& fs, Console& console, const std::string& out, bool force);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Sink& sink() { return *sink_; }
  bool to_standard_output() const { return out_.empty(); }
  // After the last row: sends the rest and, for a file, syncs it and puts
  // it in place.
  void finish();

 private:
  std::string out_;
  std::unique_ptr<NewFile> file_;
  std::unique_ptr<platform::File> handle_;
  std::unique_ptr<Sink> sink_;
};

}  // namespace kv::tools
