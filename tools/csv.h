// CSV reading and writing for the table tool, after RFC 4180.
//
// CsvReader walks a whole file held in memory: fields separated by one
// separator byte, records ended by CRLF, LF or a lone CR; a field in double
// quotes may hold separators, line breaks and doubled quotes.  A quote inside
// an unquoted field is taken as it is (as spreadsheets write "12" ANTENNA"
// without quoting it); text after a closing quote, or a quoted field that
// never closes, is an error naming the line and column.  Lines with nothing
// on them are passed over.  Fields are views into the file, or into the
// reader's own buffer for fields whose doubled quotes were undone; they hold
// until the next call of next().
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

class CsvError : public std::runtime_error {
 public:
  CsvError(uint64_t line, size_t column, const std::string& what)
      : std::runtime_error(what), line(line), column(column) {}
  uint64_t line;
  size_t column;  // 1-based
};

class CsvReader {
 public:
  CsvReader(std::string_view data, char separator);

  // The next record's fields; false at the end of the data.  Throws CsvError
  // for broken quoting, after which the reader stands at the next line.
  bool next(std::vector<std::string_view>& fields);
  // The line on which the last record began, and that of each of its fields.
  uint64_t line() const { return record_line_; }
  uint64_t field_line(size_t i) const { return field_lines_[i]; }
  size_t offset() const { return pos_; }  // bytes read so far

 private:
  void skip_to_next_line();

  std::string_view data_;
  char sep_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
  uint64_t record_line_ = 0;
  std::vector<uint64_t> field_lines_;
  std::string scratch_;
  // Fields whose text lives in scratch_: (field number, offset, length),
  // turned into views once the record is complete and scratch_ stops moving.
  struct Copied {
    size_t field, at, len;
  };
  std::vector<Copied> in_scratch_;
};

// Appends one field to out, quoted when it holds the separator, a quote or a
// line break.
void append_csv_field(std::string& out, std::string_view field, char separator);

}  // namespace kv::tools
