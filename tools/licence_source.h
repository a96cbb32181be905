// The licence database as the licences command reads it: the four files
// HD.dat, EN.dat, LO.dat and FR.dat, from a zip archive (each entry streamed
// as it is inflated, nothing unpacked to disk) or from a folder (names in
// either case), and the records of one file with the file's rules for lines.
//
// Rules for lines: a record begins with the file's two-letter type and "|";
// lines end in LF or CR LF.  A line that begins otherwise continues the
// record before it while that record has fewer fields than the file's
// records have (a line break inside a text field, read as a blank); any
// other such line is not a record and is counted.  The file's field count is
// the most common one among the records of its first block.  A record with
// fewer fields than the caller needs is counted as well and not given out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

// One file's bytes in order.  read() throws TableError when the bytes cannot
// be had (a damaged archive, a read error).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual size_t read(char* buf, size_t n) = 0;  // 0 at the end
  virtual uint64_t size() const = 0;             // the whole file's size, for progress
};

class LicenceSource {
 public:
  // path: a zip archive or a folder.  Throws TableError when it is neither
  // readable nor holds all four files (named in the message).
  explicit LicenceSource(const std::string& path);
  ~LicenceSource();
  LicenceSource(const LicenceSource&) = delete;
  LicenceSource& operator=(const LicenceSource&) = delete;

  // name is "HD.dat", "EN.dat", "LO.dat" or "FR.dat".
  std::unique_ptr<ByteStream> open(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lines that are not records, counted with the first few line numbers.
struct Unreadable {
  uint64_t count = 0;
  std::vector<std::pair<std::string, uint64_t>> first;  // file, line
  void add(const std::string& file, uint64_t line);
  std::string shown() const;  // "EN.dat line 4, FR.dat lines 5, 9, ..."
};

class RecordReader {
 public:
  // needed: the fields the caller reads (a record with fewer is unreadable).
  RecordReader(ByteStream& in, std::string file, std::string_view type, size_t needed,
               Unreadable& unreadable);
  // The next record's first `needed` fields (the type is field 0), its line;
  // false at the end.  The views last until the next call.
  bool next(std::vector<std::string_view>& fields, uint64_t& line);
  // A record the caller cannot use (a key that is not a number ...).
  void reject(uint64_t line) { unreadable_.add(file_, line); }
  uint64_t bytes_read() const { return consumed_; }

 private:
  bool line(std::string_view& out);
  bool fill();
  void learn_field_count();
  static size_t field_count(std::string_view s);

  ByteStream& in_;
  std::string file_, type_;
  size_t needed_;
  Unreadable& unreadable_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false, learned_ = false, overlong_ = false;
  size_t expected_ = 0;
  uint64_t line_no_ = 0, consumed_ = 0;
  std::string pending_, out_;
  uint64_t pending_line_ = 0;
  bool have_pending_ = false;
};

}  // namespace kv::tools
