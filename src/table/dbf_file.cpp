// DbfFile and DbfWriter: the dBASE III table file on disk.
//
// Reading trusts nothing in the file.  The header is checked against the
// file's size before anything else is read: every field must lie inside the
// record, the record length must hold the fields, and a record count larger
// than the file is cut to the records that are really there.  A malformed
// file therefore gives a TableError at open, or a table read as far as it is
// sound, and opening or reading never writes.
//
// Writing is write-through: each change is one pwrite of the record, so a
// process killed at any moment leaves every completed write in the file.  An
// append writes the new record together with the end-of-file byte first and
// only then raises the header's record count; a kill between the two leaves a
// table whose count is one less than the records after it, which opens as the
// table before the append (the stray record is overwritten by the next one).
//
// A record is copied from a read-only mapping of the records that were in
// the file at open, where the file system maps (host/mapped_view.h): a walk
// in index order over one key, whose records lie scattered through the
// table, then costs no call and no copy beyond the records it reads.  Other
// record reads (records appended since, a file system that does not map, a
// part another program cut off the file) go through a small cache: a lone
// record is read by itself, while a run of reads in record order (each
// record the next one, or a little way further on) grows into read-ahead
// blocks of up to 1 MiB.  A scan (and so an index build) reads blocks of
// 1 MiB into its own buffer, through the file.
#include "table/dbf_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/host.h"
#include "table/bytes.h"
#include "table/field_text.h"
#include "table/file_io.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::table {

using platform::Access;
using platform::File;
using platform::FileInfo;
using platform::FileSystem;
using platform::OpenOptions;

namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEofByte = 0x1A;
constexpr size_t kMaxBlockBytes = size_t{1} << 20;
constexpr size_t kNearGapBytes = 8192;  // the widest gap a forward run reads across
constexpr int kPrefetchAhead = 6;       // records between a hinted record's fetch and its read
constexpr size_t kMemoBlock = 512;
constexpr size_t kMaxMemoBytes = size_t{1} << 20;  // a memo is shown in one cell
constexpr int kMaxOpenTries = 10;  // opens of a table whose path names another file once locked

// The header's date: today on the clock of the file system the table is in.
void today(FileSystem& fs, uint8_t out[3]) {
  platform::LocalTime now = fs.clock().local_now();
  out[0] = static_cast<uint8_t>(std::clamp(now.year - 1900, 0, 255));
  out[1] = static_cast<uint8_t>(now.month);
  out[2] = static_cast<uint8_t>(now.day);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The .dbt beside a table: same name, the extension's case followed.
std::string memo_path(const std::string& path, bool other_case) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string base = has_ext ? path.substr(0, dot) : path;
  bool upper = has_ext && dot + 1 < path.size() && path[dot + 1] >= 'A' && path[dot + 1] <= 'Z';
  if (other_case) upper = !upper;
  return base + (upper ? ".DBT" : ".dbt");
}

Value decode_field(const FieldDesc& f, const char* rec) {
  std::string_view text(rec + f.offset, static_cast<size_t>(f.length));
  switch (f.type) {
    case 'N':
    case 'F':
      return Value::number(parse_number(text), f.length, f.decimals);
    case 'D': {
      if (text.size() != 8 || !all_digits(text)) return Value(Date{});
      auto num = [&](size_t p, size_t n) {
        int v = 0;
        for (size_t i = p; i < p + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
      };
      return Value(make_date(num(0, 4), num(4, 2), num(6, 2)));
    }
    case 'L': {
      char c = text.empty() ? ' ' : text[0];
      return Value(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    default:
      return Value(std::string(text));
  }
}

[[noreturn]] void type_mismatch(const std::string& path, const FieldDesc& f) {
  throw TableError(TableOp::Write, path, "wrong type of value for field " + f.name, 0, false, true);
}

// Stores v in the field's bytes; memo fields are handled by the callers.
void encode_field(const std::string& path, const FieldDesc& f, char* rec, const Value& v) {
  char* out = rec + f.offset;
  size_t len = static_cast<size_t>(f.length);
  if (v.is_nil()) {
    std::memset(out, ' ', len);
    return;
  }
  switch (f.type) {
    case 'N':
    case 'F': {
      if (!v.is_number()) type_mismatch(path, f);
      std::string s = format_number(v.num(), f.length, f.decimals);
      if (s.find('*') != std::string::npos)
        throw TableError(TableOp::Write, path,
                         "number does not fit in field " + f.name + " (" +
                             std::to_string(f.length) + "." + std::to_string(f.decimals) + ")",
                         0, false, true);
      std::memcpy(out, s.data(), len);
      return;
    }
    case 'D': {
      if (!v.is_date()) type_mismatch(path, f);
      int y = 0, m = 0, d = 0;
      if (!split_date(v.date(), y, m, d)) {
        std::memset(out, ' ', len);
        return;
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      std::memcpy(out, buf, 8);
      return;
    }
    case 'L':
      if (!v.is_logical()) type_mismatch(path, f);
      out[0] = v.logical() ? 'T' : 'F';
      return;
    default: {
      if (!v.is_string()) type_mismatch(path, f);
      const std::string& s = v.str();
      size_t n = std::min(len, s.size());
      std::memcpy(out, s.data(), n);
      std::memset(out + n, ' ', len - n);
      return;
    }
  }
}

void check_buffer(const std::string& path, const std::string& rec, int record_length) {
  if (rec.size() != static_cast<size_t>(record_length))
    throw TableError(TableOp::Write, path, "record buffer does not match the record length");
}

void write_header(FileSystem& fs, uint8_t* h, uint8_t version, uint32_t count, size_t header_len,
                  size_t record_len, const std::vector<FieldDesc>& fields) {
  std::memset(h, 0, header_len);
  h[0] = version;
  today(fs, h + 1);
  put32(h + 4, count);
  put16(h + 8, static_cast<uint32_t>(header_len));
  put16(h + 10, static_cast<uint32_t>(record_len));
  h[29] = kCodePage437;  // the text is code page 437; edits never rewrite this byte
  uint8_t* d = h + 32;
  for (const FieldDesc& f : fields) {
    std::memcpy(d, f.name.data(), f.name.size());
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = static_cast<uint8_t>(f.length);
    d[17] = static_cast<uint8_t>(f.decimals);
    d += 32;
  }
  *d = kTerminator;
}

}  // namespace

std::vector<FieldDesc> layout_fields(const std::string& path, std::vector<FieldDesc> fields) {
  auto bad = [&](const std::string& what) { throw TableError(TableOp::Create, path, what); };
  if (fields.empty()) bad("a table needs at least one field");
  if (fields.size() > 1024) bad("too many fields");
  int offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDesc& f = fields[i];
    f.name = UPPER(f.name);
    if (f.name.empty() || f.name.size() > 10 || !(f.name[0] >= 'A' && f.name[0] <= 'Z') ||
        !std::all_of(f.name.begin(), f.name.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }))
      bad("field name \"" + f.name + "\" is not a dBASE III name");
    for (size_t j = 0; j < i; ++j)
      if (fields[j].name == f.name) bad("field " + f.name + " is named twice");
    bool ok = false;
    switch (f.type) {
      case 'C':
        ok = f.length >= 1 && f.length <= 254 && f.decimals == 0;
        break;
      case 'N':
      case 'F':
        ok = f.length >= 1 && f.length <= 20 && f.decimals >= 0 &&
             (f.decimals == 0 || f.decimals <= f.length - 2);
        break;
      case 'D':
        ok = f.length == 8 && f.decimals == 0;
        break;
      case 'L':
        ok = f.length == 1 && f.decimals == 0;
        break;
      case 'M':
        ok = f.length == 10 && f.decimals == 0;
        break;
      default:
        bad(std::string("field type '") + f.type + "' is not a dBASE III type");
    }
    if (!ok) bad("width or decimals of field " + f.name + " do not suit its type");
    f.offset = offset;
    offset += f.length;
  }
  if (offset > 65535) bad("records would be longer than 65535 bytes");
  return fields;
}

// ---------------------------------------------------------------------------
// DbfFile

struct DbfFile::Impl {
  FileSystem* fs = nullptr;
  std::string path;
  std::unique_ptr<File> file;
  bool readonly = false;
  bool exclusive = true;
  bool fell_back = false;  // opened read-only because writing was refused, not because asked
  uint8_t version = 3;
  uint8_t date[3] = {0, 0, 0};
  uint8_t code_page_mark = 0;
  uint32_t count = 0;         // records really in the file
  uint32_t header_count = 0;  // as the header says
  uint32_t header_len = 0;
  uint32_t record_len = 0;
  uint64_t device = 0, inode = 0;  // the identity of the file opened
  std::vector<FieldDesc> fields;
  bool dated = false;    // the last-update date was set in this session
  bool changed = false;  // unsynced writes

  // What was written since the last sync that succeeded.  A sync that fails
  // may already have lost it: Linux can drop the dirty pages after a
  // write-back error and report the next fsync as a success, so syncing
  // again proves nothing.  After a failed sync the next one first writes all
  // of it again from here (write_unsynced).
  std::map<uint32_t, std::string> unsynced_records;  // by record number
  bool unsynced_header = false;                      // the date, and the count after an append
  bool unsynced_end = false;                         // the end-of-file byte after an append
  bool sync_failed = false;

  // Memo file, opened on the first memo read.
  mutable bool memo_tried = false;
  mutable std::unique_ptr<File> memo_file;
  mutable uint64_t memo_size = 0;
  mutable size_t memo_block = kMemoBlock;

  // The records that were in the file at open, mapped where the file
  // system can (mapped_view.h): a record read copies the record alone from
  // the page cache, so a walk that picks records out of the table reads no
  // more than it uses, and no call is made per record.  The block below
  // serves the rest: records appended since, a table that cannot be mapped,
  // and a mapped part that another program cut off the file.
  mutable std::unique_ptr<platform::MappedView> view;
  mutable uint32_t view_records = 0;

  // Record cache: one block of consecutive records.
  mutable std::string block;
  mutable uint32_t block_first = 0;  // 0: empty
  mutable uint32_t block_n = 0;
  mutable uint32_t last_read = 0;
  mutable int streak = 0;
  mutable int last_dir = 0;  // +1 forward, -1 backward, 0 none

  uint64_t offset_of(uint32_t recno) const {
    return header_len + static_cast<uint64_t>(recno - 1) * record_len;
  }

  FileInfo open_locked(bool readonly_asked);
  void read_header(uint64_t size);
  void read_fields();

  void map_records() {
    if (count == 0) return;
    view = file->map(offset_of(count + 1));
    view_records = view ? count : 0;
  }

  // Copies record recno from the view.  False when it must be read from
  // the file instead: the view was cut (it is dropped: the file's end has
  // moved), or the record ends in a zero byte, which is what a record on a
  // page cut short after the file's new end reads as.
  bool read_mapped(uint32_t recno, std::string& buf) const {
    buf.assign(view->data() + offset_of(recno), record_len);
    // The copy's fault, if any, runs its handler before the test below.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (view->cut()) {
      view.reset();
      view_records = 0;
      return false;
    }
    return buf.back() != '\0';
  }

  // Makes the file ready for a write that reaches up to byte end: the
  // table must be open for writing (a read-only fallback is opened again),
  // and the file open must still be the one the path names, holding the
  // bytes the write goes to.
  void need_writable(uint64_t end) {
    if (readonly && !fell_back)
      throw TableError(TableOp::Write, path, "the table is open read-only", EROFS, false, true);
    check_in_place(end);
    if (readonly) reopen_for_writing();
  }

  // Another program may have put a new table under the path (a copy moved
  // over it), moved the table away, or cut it short since it was opened.  A
  // write then would go to a file nobody reads any more, or leave a hole of
  // zeros in the records, while the user believes it saved.  So it is
  // refused before any byte is written; Retry checks again and writes once
  // the file open here is back under its name, never into another file.
  // One stat of the path per write: writes come one per key at most.
  void check_in_place(uint64_t end) {
    FileInfo named;
    if (int err = fs->info(path, named)) {
      if (err != ENOENT) throw_os_error(TableOp::Write, path, err);
      refuse_write("moved or removed by another program since it was opened");
    }
    if (named.device != device || named.inode != inode)
      refuse_write("replaced by another program since it was opened");
    if (named.size < end) refuse_write("cut short by another program since it was opened");
  }

  [[noreturn]] void refuse_write(const std::string& why) const {
    TableError e(TableOp::Write, path, why, 0, true, false);
    e.nothing_written = true;
    throw e;
  }

  // A table opened read-only because the user might not write it is opened
  // again for writing at its first change: the user may have mended the
  // permission by then, and Retry after mending it must then succeed.  The
  // lock moves to the new descriptor (a second lock from this process on
  // another descriptor would conflict with the first).
  void reopen_for_writing() {
    std::unique_ptr<File> nf;
    OpenOptions o;
    o.access = Access::ReadWrite;
    o.nonblock = true;
    o.no_atime = true;
    if (int err = fs->open(path, o, nf))
      throw TableError(TableOp::Write, path, std::strerror(err), err, true, true);
    // The path was checked just before; this closes the gap between the
    // two.
    FileInfo now;
    if (nf->info(now) != 0 || now.device != device || now.inode != inode)
      refuse_write("replaced by another program since it was opened");
    platform::Lock lock = exclusive ? platform::Lock::Exclusive : platform::Lock::Shared;
    file->unlock();
    if (nf->lock(lock) != 0) {
      (void)file->lock(lock);
      throw TableError(TableOp::Write, path, "in use by another program", EWOULDBLOCK, true, true);
    }
    file = std::move(nf);
    readonly = fell_back = false;
  }

  // Sets the header's last-update date on the first change of a session.
  void mark_changed() {
    changed = true;
    if (dated) return;
    uint8_t d[3];
    today(*fs, d);
    write_at(*file, d, 3, 1, path);
    std::memcpy(date, d, 3);
    dated = true;
    unsynced_header = true;
  }

  // Writes again what was written since the last good sync, in the order of
  // an append (records and the end first, the header's count last), so that
  // a crash while it runs still leaves a table that opens.  Answers the
  // error number of the first write that fails.
  int write_unsynced() {
    for (const auto& [recno, rec] : unsynced_records)
      if (int err = file->write_at(rec.data(), rec.size(), offset_of(recno))) return err;
    if (unsynced_end) {
      uint8_t eof = kEofByte;
      if (int err = file->write_at(&eof, 1, offset_of(count + 1))) return err;
    }
    if (unsynced_header) {
      uint8_t h[7];
      std::memcpy(h, date, 3);
      put32(h + 3, header_count);
      if (int err = file->write_at(h, sizeof h, 1)) return err;
    }
    return 0;
  }

  // The sync of flush() and of the close.
  int sync_changes() {
    if (sync_failed)
      if (int err = write_unsynced()) return err;
    if (int err = file->sync()) {
      sync_failed = true;
      return err;
    }
    sync_failed = changed = unsynced_header = unsynced_end = false;
    unsynced_records.clear();
    return 0;
  }

  void load_block(uint32_t first, uint32_t n) const {
    block.resize(static_cast<size_t>(n) * record_len);
    size_t got = 0;
    if (int err = file->read_at(block.data(), block.size(), offset_of(first), got)) {
      block_first = 0;
      throw_os_error(TableOp::Read, path, err);
    }
    uint32_t whole = static_cast<uint32_t>(got / record_len);
    if (whole == 0) {
      block_first = 0;
      throw TableError(TableOp::Read, path,
                       "record " + std::to_string(first) + " is past the end of the file");
    }
    block_first = first;
    block_n = whole;
  }

  void read(uint32_t recno, std::string& buf) const {
    if (recno < 1 || recno > count)
      throw TableError(TableOp::Read, path, "record " + std::to_string(recno) + " does not exist");
    if (recno <= view_records && read_mapped(recno, buf)) return;
    if (!(block_first != 0 && recno >= block_first && recno - block_first < block_n)) {
      // A miss right after the previous record read continues a run in
      // order: read ahead, more the longer the run goes.  A miss a little
      // way past the previous record (an index walk over one key, whose
      // records stand in file order, scattered through the table) runs
      // forward too: one large read then serves the next many of them,
      // where one read per record would cost more than the bytes between.
      // The run grows only while it keeps its direction; a reader that turns
      // round starts small again.
      bool forward = last_read != 0 && recno == last_read + 1;
      bool backward = last_read != 0 && recno + 1 == last_read;
      bool near = !forward && last_read != 0 && recno > last_read &&
                  static_cast<uint64_t>(recno - last_read) * record_len <= kNearGapBytes;
      int dir = forward || near ? 1 : backward ? -1 : 0;
      streak = dir == 0 ? 0 : dir == last_dir ? std::min(streak + 1, 8) : 1;
      last_dir = dir;
      uint32_t n = 1;
      if (streak > 0) {
        size_t bytes = std::min(kMaxBlockBytes, size_t{4096} << streak);
        n = static_cast<uint32_t>(std::max<size_t>(2, bytes / record_len));
      }
      // The new block also holds the record read just before, so a reader
      // that steps back and forth across the block's edge does not miss on
      // every step.
      uint32_t first = recno;
      if (backward) {
        uint32_t last = std::min(count, recno + 1);
        first = last >= n ? last - n + 1 : 1;
        n = last - first + 1;
      } else {
        if (forward && recno > 1) first = recno - 1;
        n = std::min<uint32_t>(n, count - first + 1);
      }
      load_block(first, n);
      if (recno - block_first >= block_n)
        throw TableError(TableOp::Read, path,
                         "record " + std::to_string(recno) + " is past the end of the file");
    }
    last_read = recno;
    buf.assign(block.data() + static_cast<size_t>(recno - block_first) * record_len, record_len);
  }

  void open_memo() const {
    memo_tried = true;
    OpenOptions o;
    o.nonblock = true;  // a FIFO named like the memo file does not hold the read
    for (bool other : {false, true}) {
      std::unique_ptr<File> mf;
      if (fs->open(memo_path(path, other), o, mf) != 0) continue;
      FileInfo fi;
      if (mf->info(fi) != 0 || !fi.regular) continue;
      memo_file = std::move(mf);
      memo_size = fi.size;
      break;
    }
    if (!memo_file) return;
    uint8_t h[32];
    size_t got = 0;
    // dBASE IV memo files give their block size in the header; dBASE III
    // ones always use 512 bytes.
    if (version == 0x8B && memo_file->read_at(h, sizeof h, 0, got) == 0 && got == sizeof h) {
      uint16_t bs = get16(h + 20);
      if (bs >= 32) memo_block = bs;
    }
  }

  std::string memo(std::string_view field) const {
    std::string_view digits = trim_blanks(field);
    if (!all_digits(digits) || digits.size() > 10) return {};
    uint64_t blockno = 0;
    for (char c : digits) blockno = blockno * 10 + static_cast<uint64_t>(c - '0');
    if (blockno == 0) return {};
    if (!memo_tried) open_memo();
    if (!memo_file) return {};
    uint64_t off = blockno * memo_block;
    if (off >= memo_size) return {};
    char buf[4096];
    size_t got = 0;
    if (memo_file->read_at(buf, sizeof buf, off, got) != 0 || got == 0) return {};
    size_t n = got;
    std::string out;
    // A dBASE IV entry starts with FF FF 08 00 and its length, these 8
    // bytes included; a dBASE III one runs to the first 1Ah.
    if (n >= 8 && static_cast<uint8_t>(buf[0]) == 0xFF && static_cast<uint8_t>(buf[1]) == 0xFF &&
        buf[2] == 0x08 && buf[3] == 0x00) {
      uint64_t len = get32(reinterpret_cast<const uint8_t*>(buf) + 4);
      uint64_t want =
          std::min<uint64_t>({kMaxMemoBytes, len >= 8 ? len - 8 : 0, memo_size - off - 8});
      out.resize(static_cast<size_t>(want));
      if (memo_file->read_at(out.data(), out.size(), off + 8, got) != 0) got = 0;
      out.resize(got);
      return out;
    }
    while (true) {
      const char* end = static_cast<const char*>(std::memchr(buf, kEofByte, n));
      size_t take = std::min(end ? static_cast<size_t>(end - buf) : n, kMaxMemoBytes - out.size());
      out.append(buf, take);
      if (end || out.size() >= kMaxMemoBytes) break;
      off += n;
      if (memo_file->read_at(buf, sizeof buf, off, got) != 0 || got == 0) break;
      n = got;
    }
    return out;
  }
};

DbfFile::DbfFile() : impl_(std::make_unique<Impl>()) {}

DbfFile::~DbfFile() {
  if (impl_->file && impl_->changed) (void)impl_->sync_changes();
}

namespace {

[[noreturn]] void damaged(const std::string& path, const std::string& why) {
  throw TableError(TableOp::Open, path, "damaged header (" + why + ")");
}

// One field descriptor of the header (d: its 32 bytes) as a field at
// offset in the record; throws when it is not one.
FieldDesc parse_field(const std::string& path, const uint8_t* d, size_t number, int offset,
                      uint32_t record_len) {
  size_t name_len = 0;
  while (name_len < 11 && d[name_len] != 0) ++name_len;
  std::string fieldno = "field " + std::to_string(number);
  if (name_len == 0) damaged(path, fieldno + " has no name");
  FieldDesc f;
  f.name.assign(reinterpret_cast<const char*>(d), name_len);
  if (!std::all_of(f.name.begin(), f.name.end(),
                   [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }))
    damaged(path, fieldno + " has an unreadable name");
  f.type = static_cast<char>(d[11]);
  f.length = d[16];
  f.decimals = d[17];
  bool ok = true;
  switch (f.type) {
    case 'C':
      // Long character fields keep the high byte of the width in the
      // decimals byte.
      f.length += 256 * f.decimals;
      f.decimals = 0;
      ok = f.length >= 1;
      break;
    case 'N':
    case 'F':
      ok = f.length >= 1 && f.decimals <= f.length;
      break;
    case 'D':
      ok = f.length == 8;
      break;
    case 'L':
      ok = f.length == 1;
      break;
    case 'M':
      ok = f.length == 10;
      break;
    default: {
      char buf[120];
      std::snprintf(buf, sizeof buf, "field %s has the unknown type %02Xh", f.name.c_str(),
                    static_cast<unsigned>(d[11]));
      damaged(path, buf);
    }
  }
  if (!ok) damaged(path, "field " + f.name + " has a width or decimals that do not suit its type");
  f.offset = offset;
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(f.length) > record_len)
    damaged(path, "field " + f.name + " lies past the end of the record (record length " +
                      std::to_string(record_len) + ")");
  return f;
}

}  // namespace

// The lock is taken on the file the open found, but the path may name
// another one by then: a program that puts a new table in place and lets go
// of its lock between our open and our lock leaves us locking the old file,
// which nobody else opens any more, and every edit of the session would go
// to it.  So once locked, the file must still be the one the path names;
// when it is not, the table is opened again (a path that keeps changing is
// refused with Retry rather than chased for ever).
FileInfo DbfFile::Impl::open_locked(bool readonly_asked) {
  // Without blocking, so that a FIFO or device named like a table does not
  // hold the open.  Reads need not stamp the access time: a listing reads
  // its records one by one, and the stamp's check costs each read a good
  // part of its time (only the file's owner may ask; others read as usual).
  OpenOptions o;
  o.nonblock = true;
  o.no_atime = true;
  FileInfo st;
  for (int tries = 1;; ++tries) {
    file.reset();
    readonly = readonly_asked;
    fell_back = false;
    if (!readonly) {
      o.access = Access::ReadWrite;
      int err = fs->open(path, o, file);
      if (err == EACCES || err == EPERM || err == EROFS)
        readonly = fell_back = true;
      else if (err != 0)
        throw_os_error(TableOp::Open, path, err);
    }
    if (!file) {
      o.access = Access::Read;
      if (int err = fs->open(path, o, file)) throw_os_error(TableOp::Open, path, err);
    }
    if (int err = file->info(st)) throw_os_error(TableOp::Open, path, err);
    if (!st.regular)
      throw TableError(TableOp::Open, path, "not a dBASE III table (not a regular file)");
    if (int err = file->lock(exclusive ? platform::Lock::Exclusive : platform::Lock::Shared)) {
      if (err == EWOULDBLOCK)
        throw TableError(TableOp::Open, path, "in use by another program", EWOULDBLOCK, true,
                         false);
      throw_os_error(TableOp::Lock, path, err);
    }
    FileInfo named;
    int err = fs->info(path, named);
    if (err == 0 && named.device == st.device && named.inode == st.inode) return st;
    if (err != 0 && err != ENOENT) throw_os_error(TableOp::Open, path, err);
    if (tries == kMaxOpenTries)
      throw TableError(TableOp::Open, path, "the table is being replaced by another program", 0,
                       true, false);
  }
}

// The header's fixed part, checked against the file's size.
void DbfFile::Impl::read_header(uint64_t size) {
  if (size == 0) throw TableError(TableOp::Open, path, "not a dBASE III table (the file is empty)");
  uint8_t h[32];
  size_t got = read_at(*file, h, sizeof h, 0, TableOp::Open, path);
  if (got < 32)
    throw TableError(TableOp::Open, path,
                     "not a dBASE III table (the file is shorter than a header)");
  version = h[0];
  if (version != 0x03 && version != 0x83 && version != 0x8B) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "not a dBASE III table (version byte %02Xh)", version);
    throw TableError(TableOp::Open, path, buf);
  }
  std::memcpy(date, h + 1, 3);
  code_page_mark = h[29];
  header_count = get32(h + 4);
  header_len = get16(h + 8);
  record_len = get16(h + 10);
  if (header_len < 33)
    damaged(path, "header length " + std::to_string(header_len) + " is too small");
  if (header_len > size)
    damaged(path, "header length " + std::to_string(header_len) + " is past the end of the file");
  if (record_len < 2)
    damaged(path, "record length " + std::to_string(record_len) + " is too small");
}

// The field list after the fixed part, up to its terminator.
void DbfFile::Impl::read_fields() {
  std::string hdr(header_len, '\0');
  size_t got = read_at(*file, hdr.data(), hdr.size(), 0, TableOp::Open, path);
  if (got < hdr.size()) damaged(path, "the header is cut short");
  const uint8_t* hp = reinterpret_cast<const uint8_t*>(hdr.data());
  uint32_t pos = 32;
  int offset = 1;
  while (true) {
    if (pos >= header_len || (hp[pos] != kTerminator && pos + 32 > header_len))
      damaged(path, "the field list has no 0Dh terminator");
    if (hp[pos] == kTerminator) break;
    fields.push_back(parse_field(path, hp + pos, fields.size() + 1, offset, record_len));
    offset += fields.back().length;
    pos += 32;
  }
  if (fields.empty()) damaged(path, "the table has no fields");
}

std::unique_ptr<DbfFile> DbfFile::open(FileSystem& fs, const std::string& path, bool exclusive,
                                       bool readonly) {
  std::unique_ptr<DbfFile> t(new DbfFile());
  Impl& m = *t->impl_;
  m.fs = &fs;
  m.path = path;
  m.exclusive = exclusive;
  FileInfo opened = m.open_locked(readonly);
  m.device = opened.device;
  m.inode = opened.inode;
  uint64_t size = opened.size;
  m.read_header(size);
  m.read_fields();
  uint64_t in_file = (size - m.header_len) / m.record_len;
  m.count = static_cast<uint32_t>(std::min<uint64_t>(m.header_count, in_file));
  m.map_records();
  return t;
}

void DbfFile::create(FileSystem& fs, const std::string& path,
                     const std::vector<FieldDesc>& fields) {
  DbfWriter w(fs, path, fields);
  w.finish();
}

const std::string& DbfFile::path() const { return impl_->path; }
uint32_t DbfFile::record_count() const { return impl_->count; }
uint32_t DbfFile::header_record_count() const { return impl_->header_count; }
int DbfFile::header_length() const { return static_cast<int>(impl_->header_len); }
int DbfFile::record_length() const { return static_cast<int>(impl_->record_len); }
uint8_t DbfFile::version() const { return impl_->version; }
uint8_t DbfFile::code_page_mark() const { return impl_->code_page_mark; }
Date DbfFile::last_update() const {
  return make_date(1900 + impl_->date[0], impl_->date[1], impl_->date[2]);
}
const std::vector<FieldDesc>& DbfFile::fields() const { return impl_->fields; }
bool DbfFile::readonly() const { return impl_->readonly; }

int DbfFile::field_index(std::string_view name) const {
  std::string_view n = trim_blanks(name);
  for (size_t i = 0; i < impl_->fields.size(); ++i)
    if (iequal(impl_->fields[i].name, n)) return static_cast<int>(i);
  return -1;
}

void DbfFile::read_record(uint32_t recno, std::string& buf) const { impl_->read(recno, buf); }

bool DbfFile::will_need(const uint32_t* recnos, int n) const {
  const Impl& m = *impl_;
  if (n <= 0 || m.view_records == 0) return false;
  std::vector<uint64_t> offsets;
  offsets.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (recnos[i] >= 1 && recnos[i] <= m.view_records) offsets.push_back(m.offset_of(recnos[i]));
  return m.view->will_need(offsets.data(), offsets.size(), m.record_len) > 0;
}

void DbfFile::will_read(const uint32_t* recnos, int n) const {
  const Impl& m = *impl_;
  if (n <= 0 || m.view_records == 0) return;
  // Each call fetches the record a few reads ahead, far enough that its
  // lines arrive while the records before it are used.  A prefetch never
  // faults, so a page of the view that is cut or not yet mapped costs
  // nothing here.
  uint32_t r = recnos[std::min(n, kPrefetchAhead) - 1];
  if (r < 1 || r > m.view_records) return;
  const char* p = m.view->data() + m.offset_of(r);
  __builtin_prefetch(p);
  __builtin_prefetch(p + m.record_len - 1);
}

uint32_t DbfFile::read_records(uint32_t first, uint32_t max_records, std::string& buf) const {
  const Impl& m = *impl_;
  if (first < 1 || first > m.count || max_records == 0) {
    buf.clear();
    return 0;
  }
  uint32_t n = std::min(max_records, m.count - first + 1);
  buf.resize(static_cast<size_t>(n) * m.record_len);
  size_t got = read_at(*m.file, buf.data(), buf.size(), m.offset_of(first), TableOp::Read, m.path);
  uint32_t whole = static_cast<uint32_t>(got / m.record_len);
  buf.resize(static_cast<size_t>(whole) * m.record_len);
  return whole;
}

void DbfFile::write_record(uint32_t recno, const std::string& buf) {
  Impl& m = *impl_;
  check_buffer(m.path, buf, record_length());
  if (recno < 1 || recno > m.count)
    throw TableError(TableOp::Write, m.path, "record " + std::to_string(recno) + " does not exist");
  m.need_writable(m.offset_of(recno + 1));
  write_at(*m.file, buf.data(), buf.size(), m.offset_of(recno), m.path);
  if (m.block_first != 0 && recno >= m.block_first && recno - m.block_first < m.block_n)
    std::memcpy(m.block.data() + static_cast<size_t>(recno - m.block_first) * m.record_len,
                buf.data(), buf.size());
  m.unsynced_records[recno] = buf;
  m.mark_changed();
}

uint32_t DbfFile::append_blank() { return append(blank_record()); }

uint32_t DbfFile::append(const std::string& rec) {
  Impl& m = *impl_;
  check_buffer(m.path, rec, record_length());
  // The records counted so far must all be there: the new one goes after
  // them, never after a hole.
  m.need_writable(m.offset_of(m.count + 1));
  // Another program (one that does not honour the lock) may have appended
  // since the table was opened: the record goes after what the file holds
  // now, never over a record another program put there.
  uint8_t hc[4];
  if (read_at(*m.file, hc, 4, 4, TableOp::Write, m.path) == 4) {
    uint64_t size = file_size(*m.file, TableOp::Write, m.path);
    uint64_t in_file = size > m.header_len ? (size - m.header_len) / m.record_len : 0;
    uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(get32(hc), in_file));
    if (now > m.count) {
      m.count = now;
      m.header_count = get32(hc);
    }
  }
  if (m.count == UINT32_MAX) throw TableError(TableOp::Write, m.path, "the table is full");
  uint32_t recno = m.count + 1;
  uint64_t off = m.offset_of(recno);
  std::string buf = rec;
  buf.push_back(static_cast<char>(kEofByte));
  // On failure the file ends where it did: the end-of-file byte goes back
  // where it was, if the disk lets us.
  auto fail = [&](int err) {
    uint8_t eof = kEofByte;
    if (m.file->truncate(off) == 0) (void)m.file->write_at(&eof, 1, off);
    throw_os_error(TableOp::Write, m.path, err);
  };
  if (int err = m.file->write_at(buf.data(), buf.size(), off)) fail(err);
  // Only now, with the record and the end-of-file byte in place, does the
  // header count it (the date goes in the same write).
  uint8_t h[7];
  today(*m.fs, h);
  put32(h + 3, recno);
  if (int err = m.file->write_at(h, sizeof h, 1)) fail(err);  // not counted: not there
  std::memcpy(m.date, h, 3);
  m.dated = true;
  m.changed = true;
  m.count = recno;
  m.header_count = recno;
  m.unsynced_records[recno] = rec;
  m.unsynced_header = m.unsynced_end = true;
  return recno;
}

std::string DbfFile::blank_record() const { return std::string(impl_->record_len, ' '); }

Value DbfFile::get_field(const std::string& rec, int field) const {
  const Impl& m = *impl_;
  if (field < 0 || static_cast<size_t>(field) >= m.fields.size()) return Value();
  const FieldDesc& f = m.fields[static_cast<size_t>(field)];
  if (rec.size() < static_cast<size_t>(f.offset + f.length)) return Value();
  if (f.type == 'M')
    return Value(m.memo(std::string_view(rec.data() + f.offset, static_cast<size_t>(f.length))));
  return decode_field(f, rec.data());
}

void DbfFile::put_field(std::string& rec, int field, const Value& v) const {
  const Impl& m = *impl_;
  if (field < 0 || static_cast<size_t>(field) >= m.fields.size())
    throw TableError(TableOp::Write, m.path, "no field " + std::to_string(field + 1));
  check_buffer(m.path, rec, record_length());
  const FieldDesc& f = m.fields[static_cast<size_t>(field)];
  if (f.type == 'M')
    throw TableError(TableOp::Write, m.path, "memo field " + f.name + " is not edited here", 0,
                     false, true);
  encode_field(m.path, f, rec.data(), v);
}

void DbfFile::scan(const std::function<void(uint32_t recno, const char* rec)>& fn) const {
  const Impl& m = *impl_;
  uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kMaxBlockBytes / m.record_len));
  std::string buf;
  for (uint32_t first = 1; first <= m.count;) {
    uint32_t n = read_records(first, per, buf);
    if (n == 0)
      throw TableError(TableOp::Read, m.path,
                       "record " + std::to_string(first) + " is past the end of the file");
    for (uint32_t i = 0; i < n; ++i)
      fn(first + i, buf.data() + static_cast<size_t>(i) * m.record_len);
    first += n;
  }
}

void DbfFile::flush() {
  Impl& m = *impl_;
  if (m.readonly || !m.changed) return;
  if (int err = m.sync_changes()) throw_os_error(TableOp::Write, m.path, err);
}

void DbfFile::drop_cache() {
  impl_->block_first = 0;
  impl_->last_read = 0;
  impl_->streak = 0;
}

// ---------------------------------------------------------------------------
// DbfWriter

struct DbfWriter::Impl {
  std::string path;
  std::string memo_file;
  std::vector<FieldDesc> fields;
  size_t header_len = 0;
  size_t record_len = 0;
  // The guards come first so that they act after the files are closed.
  std::unique_ptr<platform::RemoveUnlessKept> made, memo_made;
  std::unique_ptr<File> file, memo;
  uint32_t memo_next = 1;  // next free memo block
  uint32_t count = 0;
  uint64_t written = 0;  // bytes of records already in the file
  std::string buf;
  bool done = false;

  void write_out() {
    if (buf.empty()) return;
    write_at(*file, buf.data(), buf.size(), header_len + written, path);
    written += buf.size();
    buf.clear();
  }
};

DbfWriter::DbfWriter(FileSystem& fs, const std::string& path, std::vector<FieldDesc> fields)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = path;
  m.fields = layout_fields(path, std::move(fields));
  m.record_len = static_cast<size_t>(m.fields.back().offset + m.fields.back().length);
  m.header_len = 32 + 32 * m.fields.size() + 1;
  bool memo = std::any_of(m.fields.begin(), m.fields.end(),
                          [](const FieldDesc& f) { return f.type == 'M'; });
  OpenOptions o;
  o.access = Access::CreateNew;
  int opened = fs.open(path, o, m.file);
  // An empty file there is the temporary its caller made for the table.
  FileInfo fi;
  if (opened == EEXIST && fs.info(path, fi) == 0 && fi.regular && fi.size == 0) {
    OpenOptions rw;
    rw.access = Access::ReadWrite;
    opened = fs.open(path, rw, m.file);
  }
  if (opened != 0) throw_os_error(TableOp::Create, path, opened);
  m.made = std::make_unique<platform::RemoveUnlessKept>(fs, path);
  std::string h(m.header_len, '\0');
  write_header(fs, reinterpret_cast<uint8_t*>(h.data()), memo ? 0x83 : 0x03, 0, m.header_len,
               m.record_len, m.fields);
  write_at(*m.file, h.data(), h.size(), 0, path, TableOp::Create);
  if (memo) {
    // A memo file left beside from before is written anew.
    m.memo_file = memo_path(path, false);
    int err = fs.open(m.memo_file, o, m.memo);
    if (err == EEXIST) {
      o.access = Access::ReadWrite;
      err = fs.open(m.memo_file, o, m.memo);
      if (err == 0) err = m.memo->truncate(0);
      if (err != 0) m.memo.reset();
    }
    if (m.memo) m.memo_made = std::make_unique<platform::RemoveUnlessKept>(fs, m.memo_file);
    if (err) throw_os_error(TableOp::Create, m.memo_file, err);
    uint8_t mh[kMemoBlock] = {};
    put32(mh, m.memo_next);
    mh[16] = 0x03;
    write_at(*m.memo, mh, sizeof mh, 0, m.memo_file, TableOp::Create);
  }
  m.buf.reserve(kMaxBlockBytes + m.record_len);
}

DbfWriter::~DbfWriter() = default;

const std::vector<FieldDesc>& DbfWriter::fields() const { return impl_->fields; }
std::string DbfWriter::blank_record() const { return std::string(impl_->record_len, ' '); }
uint32_t DbfWriter::count() const { return impl_->count; }

void DbfWriter::put_field(std::string& rec, int field, const Value& v) {
  Impl& m = *impl_;
  if (field < 0 || static_cast<size_t>(field) >= m.fields.size())
    throw TableError(TableOp::Write, m.path, "no field " + std::to_string(field + 1));
  check_buffer(m.path, rec, static_cast<int>(m.record_len));
  const FieldDesc& f = m.fields[static_cast<size_t>(field)];
  if (f.type != 'M') {
    encode_field(m.path, f, rec.data(), v);
    return;
  }
  if (!v.is_nil() && !v.is_string()) type_mismatch(m.path, f);
  const std::string& text = v.str();
  char* out = rec.data() + f.offset;
  if (text.empty()) {
    std::memset(out, ' ', 10);
    return;
  }
  // dBASE III memo: the text and two end-of-file bytes, in whole blocks.
  std::string data = text;
  data.append(2, static_cast<char>(kEofByte));
  size_t blocks = (data.size() + kMemoBlock - 1) / kMemoBlock;
  data.resize(blocks * kMemoBlock, '\0');
  uint32_t at = m.memo_next;
  write_at(*m.memo, data.data(), data.size(), static_cast<uint64_t>(at) * kMemoBlock, m.memo_file);
  m.memo_next = at + static_cast<uint32_t>(blocks);
  uint8_t next[4];
  put32(next, m.memo_next);
  write_at(*m.memo, next, 4, 0, m.memo_file);
  char num[16];
  std::snprintf(num, sizeof num, "%10u", at);
  std::memcpy(out, num, 10);
}

void DbfWriter::add(const std::string& rec) {
  Impl& m = *impl_;
  check_buffer(m.path, rec, static_cast<int>(m.record_len));
  if (m.count == UINT32_MAX) throw TableError(TableOp::Write, m.path, "the table is full");
  m.buf += rec;
  ++m.count;
  if (m.buf.size() >= kMaxBlockBytes) m.write_out();
}

void DbfWriter::finish() {
  Impl& m = *impl_;
  if (m.done) return;
  m.buf.push_back(static_cast<char>(kEofByte));
  m.write_out();
  uint8_t c[4];
  put32(c, m.count);
  write_at(*m.file, c, 4, 4, m.path);
  sync(*m.file, m.path);
  if (m.memo) sync(*m.memo, m.memo_file);
  m.made->keep();
  if (m.memo_made) m.memo_made->keep();
  m.done = true;
}

}  // namespace kv::table
