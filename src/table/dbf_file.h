// DbfFile: one dBASE III table file.
//
// Layout: a 32-byte header (version byte, last-update date, record count,
// header length, record length, the code-page mark at byte 29), 32-byte field descriptors, the 0Dh
// terminator, the records (a deletion byte, '*' or blank, then the fields
// as fixed-width text), and the 1Ah end-of-file byte.  Field types C, N, F,
// D, L and M (memo text read from the .dbt beside the table) are handled;
// any widths, decimals, field order and further fields work.
//
// Contract: open() validates the header against the file and throws
// TableError when it is not a sound dBASE III table.  With exclusive use it
// takes an operating-system lock, so a second opener gets an "in use"
// TableError with Retry (shared use takes a shared lock, which keeps
// exclusive openers out while it lasts).  The file locked is the one the
// path names once the lock is held: a table put in place by another program
// between the open and the lock is opened again.  A table that may not be
// written is opened read-only; writes to a read-only table throw TableError.
// Each write first checks that the path still names the file opened and
// that the file still holds the bytes the write goes to: a table another
// program replaced, moved away or cut short since the open is never written
// (a TableError with Retry and nothing_written; Retry writes once the file
// opened is back as it was).  Writes go through to the file at once: a
// changed record is in the file when write_record() returns, and append()
// writes the record and the end-of-file byte before it raises the header's
// record count, so a crash at any moment leaves a table that opens with
// every completed write in it, and a failed append leaves the table as
// before it.  The last-update date is set on the first change; the file is
// flushed at close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
#include "value/value.h"

namespace kv::table {

// The code-page mark (header byte 29) of code page 437, which every new table carries.
inline constexpr uint8_t kCodePage437 = 0x01;

struct FieldDesc {
  std::string name;  // upper case, as stored
  char type = 'C';   // C N F D L M
  int length = 0;
  int decimals = 0;
  int offset = 0;  // within the record, after the deletion byte (so the first field is at 1)
};

class DbfFile {
 public:
  // Opens path (the full file name, ".dbf" included) through fs, which
  // must outlive the table.
  static std::unique_ptr<DbfFile> open(platform::FileSystem& fs, const std::string& path,
                                       bool exclusive, bool readonly);
  // Writes a new, empty table (used by tools and tests; the program never creates its table).
  static void create(platform::FileSystem& fs, const std::string& path,
                     const std::vector<FieldDesc>& fields);
  ~DbfFile();  // flushes and closes; never throws

  const std::string& path() const;
  // Records in the file: the header's count, or fewer when the file ends
  // before them (a truncated table is read as far as it goes).
  uint32_t record_count() const;
  uint32_t header_record_count() const;  // as stored in the header
  int header_length() const;
  uint8_t version() const;  // 03h, or 83h with a memo file
  // Header byte 29, the code page of the text: kCodePage437, or 0 when unmarked.
  uint8_t code_page_mark() const;
  Date last_update() const;   // the empty date when the header's date is impossible
  int record_length() const;  // deletion byte included
  const std::vector<FieldDesc>& fields() const;
  int field_index(std::string_view name) const;  // case-insensitive; -1 when absent
  bool readonly() const;

  // Record buffers are record_length() bytes: deletion byte, then the fields.
  // Reads go through a small cache that grows into large read-ahead blocks
  // while records are read in order.
  void read_record(uint32_t recno, std::string& buf) const;  // 1-based
  // The records a walk reads next, in the order it reads them: a hint, so
  // that those in the mapping are at hand by the time they are read (an
  // index walk's records lie scattered, each a miss of the processor's
  // caches that nothing else would see coming).
  void will_read(const uint32_t* recnos, int n) const;
  // The same, farther ahead: those of the records whose pages are not in
  // memory are read from the disk in the background (a walk over a cold
  // table then waits for none of them alone).  Costs one look at the pages
  // when they are all in memory.  False when nothing was to be read.
  bool will_need(const uint32_t* recnos, int n) const;
  // Up to max_records records from first on, back to back; answers how many.
  // It reads the file directly, past the cache, so several threads may call
  // it at once on one table (while nothing writes to it).
  uint32_t read_records(uint32_t first, uint32_t max_records, std::string& buf) const;
  void write_record(uint32_t recno, const std::string& buf);
  // Adds rec (record_length() bytes) at the end in one step; returns its number.
  uint32_t append(const std::string& rec);
  uint32_t append_blank();  // append(blank_record())
  std::string blank_record() const;

  // Field values: numbers keep the field's width and decimals; text fields
  // keep their full width; a blank date is the empty date; memo fields give
  // their text.  A field that does not parse (text in a numeric field) reads
  // as zero / empty rather than failing.
  Value get_field(const std::string& rec, int field) const;
  void put_field(std::string& rec, int field, const Value& v) const;

  // Sequential pass over every record with large reads, for index builds.
  void scan(const std::function<void(uint32_t recno, const char* rec)>& fn) const;

  // Header and data to stable storage.  A failed sync may have lost the
  // writes it was to keep, so the flush after one (Retry) writes every change
  // since the last good sync again, from memory, before it syncs.
  void flush();
  void drop_cache();  // forget cached records (the next read goes to the file)

 private:
  DbfFile();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Checks a field list for a new table and fills in the offsets; throws
// TableError (op Create) for a name, type, width or decimals that a dBASE III
// table cannot hold.
std::vector<FieldDesc> layout_fields(const std::string& path, std::vector<FieldDesc> fields);

// DbfWriter: writes a new table sequentially with large writes, for tools that
// make or convert whole tables.  The file is created exclusively (an existing
// file is an error, unless it is empty: a temporary its caller made and holds
// for it, temp_files.h); the header gets its record count, the end-of-file byte is
// written and the file flushed by finish().  A writer dropped before finish()
// removes its incomplete file, so callers write beside the target and rename.
class DbfWriter {
 public:
  DbfWriter(platform::FileSystem& fs, const std::string& path, std::vector<FieldDesc> fields);
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  const std::vector<FieldDesc>& fields() const;
  std::string blank_record() const;
  // As DbfFile::put_field; text for a memo field is stored in the .dbt
  // beside the table (one is made for a table with memo fields).
  void put_field(std::string& rec, int field, const Value& v);
  void add(const std::string& rec);  // record_length() bytes, deletion byte first
  uint32_t count() const;
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::table
