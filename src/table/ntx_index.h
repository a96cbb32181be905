// NtxIndex: one one-key index file, a B-tree of 1 KiB pages.
//
// The page layout is described in the header comment of ntx_page.h.
// Keys are fixed-size byte strings compared as unsigned bytes; numbers and
// dates are encoded so that byte order is value order (encode_key).  Equal
// keys are all kept, in record order.
//
// Contract: open() validates the header and throws TableError for a file
// that is not a sound index; page reads validate every offset, so a damaged
// file gives a TableError, never a crash or a loop.  build() writes a new
// file beside the target, flushes it and renames it into place, so an
// interrupted build leaves the old file or the new one.  insert() and
// remove() keep an open index up to date.  A cursor position lives in the
// object: seek/first/last/next/prev move it and answer the record number.
// The cursor survives insert() and remove(): the next move starts from the
// entry it stood on (or from where that entry would be, once removed).
//
// Open with exclusive use takes an exclusive flock on the file (a shared one
// otherwise), so a second program cannot write the same index; a build takes
// the exclusive lock on the file it replaces, so it fails with "in use" while
// another handle, this process's own included, holds the old index open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/file_system.h"
#include "value/value.h"

namespace kv::table {

enum class KeyType { Character, Numeric, Date };

struct KeySpec {
  std::string expr;  // key text stored in the header, e.g. "city"
  KeyType type = KeyType::Character;
  int key_size = 0;
  int decimals = 0;
  bool unique = false;
};

// The key bytes of a value for an index of the given spec: text blank-padded
// or cut to key_size; numbers as STR writes them in key_size and decimals
// with leading blanks as "0" and negatives complemented so byte order is
// numeric order; dates as "YYYYMMDD".
std::string encode_key(const Value& v, const KeySpec& spec);
// The numeric key from the text STR writes for a number in the key's size
// and decimals (s.size() bytes into out): for callers that hold that text
// already, as a table's numeric field does.
void encode_numeric_text(std::string_view s, char* out);

// Streaming form of build(), for callers that push keys (a table scan):
// add() each key in record order, then finish().  A builder destroyed before
// finish() completes removes its temporary files and leaves the target as it
// was.  Keys shorter than key_size are blank-padded, longer ones cut.  While
// it runs, a builder uses two threads of its own (one writes the file, one
// readies memory), both ended before finish() or the destructor returns.
class IndexBuilder {
 public:
  IndexBuilder(platform::FileSystem& fs, const std::string& path, const KeySpec& spec,
               size_t memory_budget = 64u << 20);
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // Before the first key: each full chunk of keys is sorted and kept as a
  // run on the sorter's thread, beside the scan, so that the key buffer
  // holds only the chunks under way and adding keys never waits on a
  // spill.  For builds fed side by side from one scan (index_builds.h),
  // where one build's pause would hold up the others.  The file is the same.
  void spill_each_chunk();
  // Before finish(): path is an empty file its caller made and holds for
  // the new index (a temporary, temp_files.h), which the index is written
  // into, with no temporary of the build's own and no rename.
  void write_in_place();
  // Announces, before the first key, how many keys are coming (a table's
  // record count): the memory for them is then made ready while they come.
  void expect(uint64_t records);
  void add(std::string_view key, uint32_t recno);
  // add() for a caller that writes the keys itself, as a table scan does:
  // reserves the entries of records first, first + 1, ... (at most want of
  // them, at least one), sets got to how many, and answers where the first
  // key goes; the i-th key's key_size bytes go stride() * i bytes further.
  // The keys must be written before the next call on the builder.
  char* add_slots(uint32_t first, size_t want, size_t& got);
  size_t stride() const;
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class NtxIndex {
 public:
  static std::unique_ptr<NtxIndex> open(platform::FileSystem& fs, const std::string& path,
                                        bool exclusive);
  // Builds path from keys delivered in record order by next() (which answers
  // false at the end), sorting them stably within memory_budget bytes
  // (sorted runs in temporary files beside the target beyond it).
  static void build(platform::FileSystem& fs, const std::string& path, const KeySpec& spec,
                    const std::function<bool(std::string& key, uint32_t& recno)>& next,
                    size_t memory_budget = 64u << 20);
  ~NtxIndex();

  const KeySpec& spec() const;
  const std::string& path() const;
  // The header does not record the key's type: the opener that compiled the
  // key text against the table (open_index in key_expr.h) sets it.
  void set_key_type(KeyType type);
  // The bytes to hand to seek() for a sought value: a text as it is (cut to
  // key_size, not padded: it is compared over its own length), a number in
  // the index's own key size and decimals, a date as "YYYYMMDD".  Throws
  // TableError (op Index) when the value's kind does not fit the key type.
  std::string seek_key(const Value& v) const;

  // Positioning.  Each answers true and sets recno when it lands on a key.
  // seek(): the first entry whose key, compared over the sought key's length
  // (cut to key_size), is >= the sought key; found is true when it is equal.
  bool seek(std::string_view key, uint32_t& recno, bool& found);
  bool first(uint32_t& recno);
  bool last(uint32_t& recno);
  // next() past the last entry and prev() before the first answer false and
  // leave the cursor where it was.
  bool next(uint32_t& recno);
  bool prev(uint32_t& recno);
  // The record numbers of up to max entries that follow the cursor's, in
  // index order, without moving it: what a walk with next() reaches next,
  // for a reader that tells its table ahead.  Answers how many: fewer at the
  // end, or before a page that cannot be read (the walk reports it when it
  // gets there), and 0 when the tree changed since the cursor's last move.
  int ahead(uint32_t* recnos, int max);
  // The key_size key bytes of the entry the cursor stands on, after a move
  // that answered true (as stored in the file: a walk with next() reads the
  // index's whole content, which is how a checker compares it with a table).
  const std::string& key() const;
  // Puts the cursor on the entry (key, recno); false when it is not there.
  bool locate(std::string_view key, uint32_t recno);

  // insert() of an entry already there, and remove() of one that is not,
  // change nothing; with a unique key, insert() of a key already held by
  // another record changes nothing either.
  void insert(std::string_view key, uint32_t recno);
  void remove(std::string_view key, uint32_t recno);
  void flush();  // to stable storage

 private:
  NtxIndex();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::table
