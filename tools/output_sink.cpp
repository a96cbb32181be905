// Sink (see output_sink.h).
#include "output_sink.h"

#include <unistd.h>

#include <cerrno>

#include "table/table_error.h"

namespace kv::tools {

using table::TableOp;

Sink::Sink(platform::File* file, std::string name) : file_(file), name_(std::move(name)) {
  // The 4096 bytes beyond kChunk leave room for the row that carries the buffer past the flush
  // threshold.
  buf_.reserve(kChunk + 4096);
}

void Sink::flush() {
  if (file_) {
    if (int err = file_->write_at(buf_.data(), buf_.size(), written_))
      table::throw_os_error(TableOp::Write, name_, err);
    // The offset moves only after a successful write, so the next chunk lands right behind this
    // one.
    written_ += buf_.size();
    buf_.clear();
    return;
  }
  // write() may take only part of the buffer, so off marks where the next call resumes.
  size_t off = 0;
  while (off < buf_.size()) {
    ssize_t n = ::write(STDOUT_FILENO, buf_.data() + off, buf_.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) table::throw_os_error(TableOp::Write, name_, errno);
    off += static_cast<size_t>(n);
  }
  buf_.clear();
}

}  // namespace kv::tools
