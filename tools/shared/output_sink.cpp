// Sink and Output (see output_sink.h).
#include "shared/output_sink.h"

#include "table/table_error.h"

namespace kv::tools {

using table::TableOp;

Sink::Sink(platform::File* file, std::string name, bool stream)
    : file_(file), stream_(stream), name_(std::move(name)) {
  // The room past kChunk lets a row of up to 4096 bytes take buf_ over the threshold without a
  // reallocation, as long as maybe_flush() follows each row.
  buf_.reserve(kChunk + 4096);
}

Sink::Sink(Console& console) : console_(&console), name_("standard output") {
  buf_.reserve(kChunk + 4096);
}

void Sink::flush() {
  if (console_) {
    console_->out(buf_);
    console_->flush_out();
    buf_.clear();
    return;
  }
  // Not the console's: file_ is the file or stream the sink was made with.
  if (!stream_) {
    // written_ is the file offset of the next chunk: the first goes to 0, the second to the size
    // of the first. It moves on only after a write succeeds.
    if (int err = file_->write_at(buf_.data(), buf_.size(), written_))
      table::throw_os_error(TableOp::Write, name_, err);
    written_ += buf_.size();
    buf_.clear();
    return;
  }
  size_t off = 0;
  // write_some may take only part of the data, so off advances by put until all is sent; an empty
  // buffer makes no call.
  while (off < buf_.size()) {
    size_t put = 0;
    if (int err = file_->write_some(buf_.data() + off, buf_.size() - off, put))
      table::throw_os_error(TableOp::Write, name_, err);
    off += put;
  }
  buf_.clear();
}

Output::Output(platform::FileSystem& fs, Console& console, const std::string& out, bool force)
    : out_(out) {
  if (out_.empty()) {
    sink_ = std::make_unique<Sink>(console);
    return;
  }
  OutputPlace place = place_output(fs, out_, false);
  if (place.stream) {
    platform::OpenOptions o;
    o.access = platform::Access::Write;
    if (int err = fs.open(place.file, o, handle_)) table::throw_os_error(TableOp::Open, out_, err);
  } else {
    file_ = std::make_unique<NewFile>(fs, place.file, force);
    handle_ = file_->open_temp();
  }
  sink_ = std::make_unique<Sink>(handle_.get(), out_, place.stream);
}

// Nothing is flushed here, so rows still in the buffer are lost unless finish() ran. Members go in
// reverse order: the sink, then the handle it points to, then the NewFile.
Output::~Output() = default;

void Output::finish() {
  sink_->flush();
  if (!file_) return;
  if (int err = handle_->sync()) table::throw_os_error(TableOp::Write, out_, err);
  // The handle is closed after the sync and before the commit. sink_ still holds the raw pointer,
  // so no rows may be sent after this.
  handle_.reset();
  file_->commit();
}

}  // namespace kv::tools
