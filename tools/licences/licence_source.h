// The licence database as the licences command reads it: the files HD.dat,
// EN.dat, LO.dat and FR.dat (needed), EM.dat and CP.dat (read where there)
// and the "counts" file with the data's date, from a zip archive (each entry
// streamed as it is inflated, nothing unpacked to disk) or from a folder
// (names in either case), and the records of one file with the file's rules
// for lines.
//
// A source is refused whole, before any work, when a file the command reads
// could give a wrong table: a needed file missing or empty, two archive
// entries of one name (which one is the data?), an entry that is a symbolic
// link or cannot be inflated, a file of a folder that is not a regular file
// (a FIFO would block the command, a device never ends).
//
// Rules for lines: a record begins with the file's own two-letter type and
// "|"; lines end in LF, CR LF or CR CR LF.  A line that begins otherwise
// continues the record before it while that record has fewer fields than
// the file's records have (a line break inside a text field, read as a
// blank); any other such line is not a record and is counted, and so is a
// last line without its line break (a file cut short).  The file's field
// count is the most common one among the records of its first block.  A
// record with more fields than that (a "|" inside a text shifts every later
// field) is counted apart and never given out; one with fewer fields than
// the caller needs is counted as unreadable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"

namespace kv::tools {

// One file's bytes in order.  read() throws TableError when the bytes cannot
// be had (a damaged archive, a read error).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual size_t read(char* buf, size_t n) = 0;  // 0 at the end
  virtual uint64_t size() const = 0;             // the whole file's size, for progress
  // Whether read_at may be called, from several threads at once (a
  // folder's file; an archive's entries are inflated in order only).
  virtual bool random_access() const { return false; }
  // Up to n bytes at off, fewer only at the end; throws as read() does.
  virtual size_t read_at(char* /*buf*/, size_t /*n*/, uint64_t /*off*/) { return 0; }
};

class LicenceSource {
 public:
  // path: a zip archive or a folder, a folder's files read through fs
  // (which must outlive the source).  Throws TableError (the reason in the
  // message) when it is neither, or when a file is refused as above.  A
  // daily archive's needed files may be empty: a day without changes.
  LicenceSource(platform::FileSystem& fs, const std::string& path, bool daily = false);
  ~LicenceSource();
  LicenceSource(const LicenceSource&) = delete;
  LicenceSource& operator=(const LicenceSource&) = delete;

  const std::string& path() const;
  // Whether it is an archive (its files inflated as they are read).
  bool archive() const;
  // Whether the source holds name: always for the four needed files.
  bool has(const std::string& name) const;
  // The size of a file it has, for progress.
  uint64_t size(const std::string& name) const;
  // name is one of "HD.dat", "EN.dat", "LO.dat", "FR.dat", "EM.dat", "CP.dat".
  // Streams of several files may be open and read at once, one a thread
  // (each has its own handle on an archive).
  std::unique_ptr<ByteStream> open(const std::string& name) const;
  // What the first line of the counts file gives after "File Creation
  // Date:"; "" without one.
  std::string data_date();
  // The archive's kind, as its counts file tells: a daily when a line of it
  // names the daily build's folder (licdayzipdata), else a weekly; Unknown
  // without a counts file.
  enum class Kind { Weekly, Daily, Unknown };
  Kind kind();
  // The line of the counts file that told the kind ("" when none did).
  std::string kind_line();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lines that are not records, counted with the first few line numbers.
struct Unreadable {
  uint64_t count = 0;
  std::vector<std::pair<std::string, uint64_t>> first;  // file, line
  bool all = false;  // every line kept in first, not only the first few
  void add(const std::string& file, uint64_t line);
  std::string shown() const;  // "EN.dat line 4, FR.dat lines 5, 9, ..."
};

class RecordReader {
 public:
  // The bytes read from the stream at a time (a longer line takes more).
  static constexpr size_t kBlock = size_t{1} << 20;
  // needed: the fields the caller reads (a record with fewer is unreadable);
  // shifted counts the records with more fields than the file's.
  // block: the bytes read at a time, a power of two no larger than kBlock
  // (a line longer than a block grows it, doubling).
  RecordReader(ByteStream& in, std::string file, std::string_view type, size_t needed,
               Unreadable& unreadable, Unreadable& shifted, size_t block = kBlock);
  // The next record's first `needed` fields (the type is field 0), its line;
  // false at the end.  The views last until the next call.
  bool next(std::vector<std::string_view>& fields, uint64_t& line);
  // A record the caller cannot use (a key that is not a number ...).
  void reject(uint64_t line) { unreadable_.add(file_, line); }
  uint64_t bytes_read() const { return consumed_; }
  // The lines read so far (all of them once next() has said false).
  uint64_t lines() const { return line_no_; }
  // Sets the file's field count instead of learning it from the first
  // block: a reader of a later piece of the file.
  void set_field_count(size_t n) { learned_ = true, expected_ = n; }
  // The field count a reader learns from the file's first block (its lines
  // that end in a line break).
  static size_t learn_field_count(std::string_view block, std::string_view type, size_t needed);

 private:
  bool line(std::string_view& out);
  bool fill();
  static size_t field_count(std::string_view s);
  static size_t bars(const char* p, size_t n);  // the '|' bytes among n

  ByteStream& in_;
  std::string file_, type_;
  size_t needed_;
  Unreadable &unreadable_, &shifted_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false, learned_ = false, overlong_ = false, cut_short_ = false;
  size_t expected_ = 0;
  uint64_t line_no_ = 0, consumed_ = 0;
  std::string pending_, out_;
  uint64_t pending_line_ = 0;
  bool have_pending_ = false;
};

}  // namespace kv::tools
