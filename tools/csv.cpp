// CSV reading and writing (see csv.h).
#include "csv.h"

#include <cstring>

namespace kv::tools {

// Parses CSV records out of a buffer in one forward pass and quotes single fields for output. Each
// call of next() resumes at pos_ and keeps line_ in step with the line breaks it crosses, so
// errors can name a position. The reader does not own the data, which must outlive it and the
// views it hands out.
CsvReader::CsvReader(std::string_view data, char separator) : data_(data), sep_(separator) {}

void CsvReader::skip_to_next_line() {
  while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
  if (pos_ < data_.size() && data_[pos_++] == '\r' && pos_ < data_.size() && data_[pos_] == '\n')
    ++pos_;
  ++line_;
}

bool CsvReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  field_lines_.clear();
  scratch_.clear();
  in_scratch_.clear();
  const char* d = data_.data();
  const size_t n = data_.size();
  // A line break here ends an empty line.
  while (pos_ < n && (d[pos_] == '\n' || d[pos_] == '\r')) {
    if (d[pos_] == '\r' && pos_ + 1 < n && d[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= n) return false;
  record_line_ = line_;
  for (;;) {
    field_lines_.push_back(line_);
    size_t column = fields.size() + 1;
    if (pos_ < n && d[pos_] == '"') {
      size_t start = ++pos_;
      bool copied = false;
      size_t at = scratch_.size();
      for (;;) {
        size_t q = start;
        while (q < n && d[q] != '"') {
          // A CR directly before an LF is not counted here, since the LF that follows counts, so
          // CRLF inside quotes is one line.
          if (d[q] == '\n' || (d[q] == '\r' && (q + 1 >= n || d[q + 1] != '\n'))) ++line_;
          ++q;
        }
        if (q >= n) {
          pos_ = n;
          throw CsvError(field_lines_.back(), column,
                         "the quoted field is not closed (it runs to the end of the file)");
        }
        if (q + 1 < n && d[q + 1] == '"') {
          copied = true;
          // The length takes in the first quote of the pair and start skips the second: "a""b"
          // appends a" and then b, giving a"b.
          scratch_.append(d + start, q + 1 - start);
          start = q + 2;
          continue;
        }
        if (copied) {
          scratch_.append(d + start, q - start);
          in_scratch_.push_back({fields.size(), at, scratch_.size() - at});
          // An empty placeholder keeps the field numbers right until the loop at the end fills it
          // in.
          fields.emplace_back();
        } else {
          fields.emplace_back(d + start, q - start);
        }
        pos_ = q + 1;
        break;
      }
      if (pos_ < n && d[pos_] == sep_) {
        ++pos_;
        continue;
      }
      if (pos_ < n && d[pos_] != '\n' && d[pos_] != '\r') {
        // Saved first, because skipping advances line_ past the faulty line.
        uint64_t line = line_;
        skip_to_next_line();
        throw CsvError(line, column,
                       "text after the closing quote (a quote inside a quoted field is written "
                       "twice: \"\")");
      }
    } else {
      // After a trailing separator this run is empty, so "a," gives two fields, the second empty.
      size_t start = pos_;
      while (pos_ < n && d[pos_] != sep_ && d[pos_] != '\n' && d[pos_] != '\r') ++pos_;
      fields.emplace_back(d + start, pos_ - start);
      if (pos_ < n && d[pos_] == sep_) {
        ++pos_;
        continue;
      }
    }
    // The end of the record: a line break or the end of the data.
    if (pos_ < n) {
      if (d[pos_] == '\r' && pos_ + 1 < n && d[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    break;
  }
  // Appending may reallocate scratch_, so views made any earlier could dangle.
  for (const Copied& c : in_scratch_)
    fields[c.field] = std::string_view(scratch_.data() + c.at, c.len);
  return true;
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

}  // namespace kv::tools
