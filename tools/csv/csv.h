// CSV reading and writing for the table tool, after RFC 4180, and the
// guard that keeps a spreadsheet from running the text of a cell.
//
// CsvReader walks a stream of bytes read from a ByteSource in blocks of
// kCsvBlock: fields separated by one separator byte, records ended by CRLF,
// LF or a lone CR; a field in double quotes may hold separators, line
// breaks and doubled quotes.  A quote inside an unquoted field is taken as
// it is (as spreadsheets write "12" ANTENNA" without quoting it); text after
// a closing quote, a quoted field that never closes, or a record longer
// than kCsvMaxRecord is an error naming the line and column.  Lines with
// nothing on them are passed over, and so is a UTF-8 byte-order mark at the
// start.  Fields are views into the reader's
// buffer, which holds the current record and the block it ends in (so its
// memory is bounded whatever the file's size); they hold until the next
// call of next().
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

constexpr size_t kCsvBlock = 1u << 20;
constexpr size_t kCsvMaxRecord = 64u << 20;

class CsvError : public std::runtime_error {
 public:
  CsvError(uint64_t line, size_t column, const std::string& what)
      : std::runtime_error(what), line(line), column(column) {}
  uint64_t line;
  size_t column;  // 1-based
};

// Where a CsvReader's bytes come from.  read() is always asked for
// kCsvBlock bytes and answers how many it gave: kCsvBlock, or fewer only at
// the end, 0 once the end is reached.  Errors are thrown.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read(char* buf, size_t n) = 0;
};

class CsvReader {
 public:
  CsvReader(ByteSource& in, char separator);

  // The next record's fields; false at the end of the data.  Throws CsvError
  // for broken quoting, after which the reader stands at the next line (or,
  // for a quote that does not close, at the end).
  bool next(std::vector<std::string_view>& fields);
  // The line on which the last record began, and that of each of its fields.
  uint64_t line() const { return record_line_; }
  uint64_t field_line(size_t i) const { return field_lines_[i]; }
  uint64_t offset() const { return base_ + pos_; }  // bytes read so far
  // Whether the last record ended in a line break rather than at the end of
  // the data (a header without one was cut short).
  bool ended_line() const { return ended_line_; }

 private:
  struct NeedMore {};
  bool parse(std::vector<std::string_view>& fields);
  // Reads the quoted field at pos_ (column, 1-based) into fields; whether a
  // separator follows it (passed over), so that another field comes.
  bool quoted_field(std::vector<std::string_view>& fields, size_t column);
  // Whether byte i of the buffer is there, reading more when it may be;
  // throws NeedMore when the buffer moved (the record is parsed again).
  bool have(size_t i) { return i < len_ || refill(i); }
  bool refill(size_t i);
  void skip_to_next_line();
  // Passes over the rest of the input.
  void drain();

  ByteSource& in_;
  char sep_;
  std::string buf_;
  size_t len_ = 0;     // bytes of buf_ that hold input
  size_t pos_ = 0;     // within buf_
  uint64_t base_ = 0;  // input offset of buf_[0]
  size_t record_start_ = 0;
  bool eof_ = false;
  uint64_t line_ = 1;
  uint64_t record_line_ = 0;
  bool ended_line_ = false;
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

// A spreadsheet takes a cell that begins with "=", "+", "-" or "@" as a
// formula and runs it when the file is opened (and a tab or CR there as the
// start of one); "'" before it makes the cell text.  guard_cell puts that
// "'" before a text that begins with one of them or with "'" itself, so
// that unguard_cell, which takes one "'" away only where such a character
// follows it, gives every text back as it was.
bool cell_needs_guard(std::string_view text);
void guard_cell(std::string& text);
std::string_view unguard_cell(std::string_view cell);

}  // namespace kv::tools
