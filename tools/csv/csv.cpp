// CSV reading and writing (see csv.h).
//
// The reader parses a record from the buffer; where the record runs past
// the bytes read so far, the buffer is compacted to the record's start,
// the next block read, and the record parsed again from its start (NeedMore).
// So a record is parsed twice at most once per block, and the buffer holds
// one record and one block.
#include "csv/csv.h"

#include <cstring>

namespace kv::tools {

CsvReader::CsvReader(ByteSource& in, char separator) : in_(in), sep_(separator) {}

bool CsvReader::refill(size_t i) {
  if (i < len_) return true;
  if (eof_) return false;
  if (len_ - record_start_ >= kCsvMaxRecord) {
    uint64_t line = record_line_;
    drain();
    throw CsvError(line, field_lines_.size(),
                   "a record longer than " + std::to_string(kCsvMaxRecord >> 20) +
                       " MiB (is the closing quote of a field missing?)");
  }
  std::memmove(buf_.data(), buf_.data() + record_start_, len_ - record_start_);
  base_ += record_start_;
  len_ -= record_start_;
  record_start_ = 0;
  if (buf_.size() < len_ + kCsvBlock) buf_.resize(len_ + kCsvBlock);
  size_t got = in_.read(buf_.data() + len_, kCsvBlock);
  len_ += got;
  if (got < kCsvBlock) eof_ = true;
  throw NeedMore{};
}

void CsvReader::drain() {
  base_ += len_;
  len_ = pos_ = record_start_ = 0;
  if (buf_.size() < kCsvBlock) buf_.resize(kCsvBlock);
  while (!eof_) {
    size_t got = in_.read(buf_.data(), kCsvBlock);
    base_ += got;
    if (got < kCsvBlock) eof_ = true;
  }
}

void CsvReader::skip_to_next_line() {
  const char* d = buf_.data();
  while (have(pos_) && d[pos_] != '\n' && d[pos_] != '\r') ++pos_;
  if (have(pos_) && d[pos_++] == '\r' && have(pos_) && d[pos_] == '\n') ++pos_;
  ++line_;
}

bool CsvReader::next(std::vector<std::string_view>& fields) {
  record_start_ = pos_;
  uint64_t line = line_;
  for (;;) {
    try {
      return parse(fields);
    } catch (const NeedMore&) {
      // The buffer was compacted to the record's start: parse it again.
      pos_ = record_start_;
      line_ = line;
    }
  }
}

bool CsvReader::parse(std::vector<std::string_view>& fields) {
  fields.clear();
  field_lines_.clear();
  scratch_.clear();
  in_scratch_.clear();
  const char* d = buf_.data();
  // A UTF-8 byte-order mark at the start is not part of the text.
  if (base_ + pos_ == 0 && have(2) && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  // A line break here ends an empty line.
  while (have(pos_) && (d[pos_] == '\n' || d[pos_] == '\r')) {
    if (d[pos_] == '\r' && have(pos_ + 1) && d[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (!have(pos_)) return false;
  record_line_ = line_;
  for (;;) {
    field_lines_.push_back(line_);
    size_t column = fields.size() + 1;
    if (have(pos_) && d[pos_] == '"') {
      if (quoted_field(fields, column)) continue;
    } else {
      size_t start = pos_;
      while (have(pos_) && d[pos_] != sep_ && d[pos_] != '\n' && d[pos_] != '\r') ++pos_;
      fields.emplace_back(d + start, pos_ - start);
      if (have(pos_) && d[pos_] == sep_) {
        ++pos_;
        continue;
      }
    }
    // The end of the record: a line break or the end of the data.
    ended_line_ = have(pos_);
    if (ended_line_) {
      if (d[pos_] == '\r' && have(pos_ + 1) && d[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    break;
  }
  for (const Copied& c : in_scratch_)
    fields[c.field] = std::string_view(scratch_.data() + c.at, c.len);
  return true;
}

bool CsvReader::quoted_field(std::vector<std::string_view>& fields, size_t column) {
  const char* d = buf_.data();
  size_t start = ++pos_;
  bool copied = false;
  size_t at = scratch_.size();
  for (;;) {
    size_t q = start;
    while (have(q) && d[q] != '"') {
      if (d[q] == '\n' || (d[q] == '\r' && (!have(q + 1) || d[q + 1] != '\n'))) ++line_;
      ++q;
    }
    if (!have(q)) {
      pos_ = q;
      throw CsvError(field_lines_.back(), column,
                     "the quoted field is not closed (it runs to the end of the file)");
    }
    if (have(q + 1) && d[q + 1] == '"') {
      copied = true;
      scratch_.append(d + start, q + 1 - start);
      start = q + 2;
      continue;
    }
    if (copied) {
      scratch_.append(d + start, q - start);
      in_scratch_.push_back({fields.size(), at, scratch_.size() - at});
      fields.emplace_back();
    } else {
      fields.emplace_back(d + start, q - start);
    }
    pos_ = q + 1;
    break;
  }
  if (have(pos_) && d[pos_] == sep_) {
    ++pos_;
    return true;
  }
  if (have(pos_) && d[pos_] != '\n' && d[pos_] != '\r') {
    uint64_t line = line_;
    skip_to_next_line();
    throw CsvError(line, column,
                   "text after the closing quote (a quote inside a quoted field is written "
                   "twice: \"\")");
  }
  return false;
}

void append_csv_field(std::string& out, std::string_view field, char separator) {
  const char special[] = {separator, '"', '\n', '\r', '\0'};
  if (field.find_first_of(std::string_view(special, 4)) == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool cell_needs_guard(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r'").find(text[0]) != std::string_view::npos;
}

void guard_cell(std::string& text) {
  if (cell_needs_guard(text)) text.insert(0, 1, '\'');
}

std::string_view unguard_cell(std::string_view cell) {
  if (cell.size() > 1 && cell[0] == '\'' && cell_needs_guard(cell.substr(1))) cell.remove_prefix(1);
  return cell;
}

}  // namespace kv::tools
