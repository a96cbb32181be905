// The licence files from an archive or a folder, and their records (see
// licence_source.h).
#include "licences/licence_source.h"

#include <strings.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/file_system.h"
#include "shared/new_file.h"
#include "shared/progress.h"
#include "table/table_error.h"

namespace kv::tools {

using table::TableError;
using table::TableOp;

namespace {

constexpr const char* kNeeded[] = {"HD.dat", "EN.dat", "LO.dat", "FR.dat"};
constexpr const char* kOptional[] = {"EM.dat", "CP.dat", "counts"};
// A line longer than this is no record of these files (theirs are a few
// hundred bytes); it is skipped as unreadable rather than held in memory.
constexpr size_t kMaxLine = size_t{64} << 20;
constexpr size_t kLinesShown = 5;

class FileStream : public ByteStream {
 public:
  // Opened without blocking, so that a FIFO in its place is refused rather
  // than waited on.
  FileStream(platform::FileSystem& fs, std::string path) : path_(std::move(path)) {
    if (int err = fs.open(path_,
                          platform::OpenOptions{.access = platform::Access::Read, .nonblock = true},
                          file_))
      table::throw_os_error(TableOp::Open, path_, err);
    platform::FileInfo info;
    if (int err = file_->info(info)) table::throw_os_error(TableOp::Open, path_, err);
    if (!info.regular)
      throw TableError(TableOp::Open, path_,
                       "not a regular file (a FIFO, a device or the like gives no licence data)");
    size_ = info.size;
  }
  size_t read(char* buf, size_t n) override {
    size_t got = 0;
    if (int err = file_->read_at(buf, n, offset_, got))
      table::throw_os_error(TableOp::Read, path_, err);
    offset_ += got;
    return got;
  }
  uint64_t size() const override { return size_; }
  bool random_access() const override { return true; }
  size_t read_at(char* buf, size_t n, uint64_t off) override {
    size_t got = 0;
    if (int err = file_->read_at(buf, n, off, got))
      table::throw_os_error(TableOp::Read, path_, err);
    return got;
  }

 private:
  std::string path_;
  std::unique_ptr<platform::File> file_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // of the next read
};

// The reason libzip gives for an error code.
std::string zip_reason(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string why = zip_error_strerror(&e);
  zip_error_fini(&e);
  return why;
}

class ZipStream : public ByteStream {
 public:
  // A handle on the archive of its own: libzip's handles are not shared
  // between threads, and the entries of one archive are read side by side.
  // The entry must still be the one found at index when the source was
  // opened.
  ZipStream(const std::string& path, zip_uint64_t index, const std::string& entry)
      : name_(path + ":" + entry) {
    // Opening reads the archive's directory, whose times libzip converts
    // through the C library's time zone state: one open at a time.
    static std::mutex opening;
    std::lock_guard<std::mutex> hold(opening);
    int err = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!archive_)
      throw TableError(TableOp::Open, name_,
                       "not a readable zip archive (" + zip_reason(err) + ")");
    const char* at = zip_get_name(archive_, index, 0);
    if (!at || entry != at) {
      zip_discard(archive_);
      throw TableError(TableOp::Open, name_, "the archive changed while it was read");
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) size_ = st.size;
    file_ = zip_fopen_index(archive_, index, 0);
    if (!file_) {
      std::string why = zip_error_strerror(zip_get_error(archive_));
      zip_discard(archive_);
      throw TableError(TableOp::Open, name_, why);
    }
  }
  ~ZipStream() override {
    zip_fclose(file_);
    zip_discard(archive_);
  }
  size_t read(char* buf, size_t n) override {
    zip_int64_t got = zip_fread(file_, buf, n);
    if (got < 0) throw TableError(TableOp::Read, name_, zip_file_strerror(file_));
    return static_cast<size_t>(got);
  }
  uint64_t size() const override { return size_; }

 private:
  std::string name_;
  zip_t* archive_ = nullptr;
  zip_file_t* file_ = nullptr;
  uint64_t size_ = 0;
};

// Inflating beside the parsing: a thread of its own reads the entry ahead
// into a few blocks while the caller parses the ones before.  Only that
// thread touches the inner stream; the blocks pass between the two under
// the lock, each owned by one side at a time.  An error of the inner read
// reaches the caller after the bytes read before it, where reading in one
// thread would have met it.
class ReadAhead : public ByteStream {
 public:
  explicit ReadAhead(std::unique_ptr<ByteStream> inner)
      : inner_(std::move(inner)), size_(inner_->size()) {
    try {
      worker_ = std::thread([this] { fill(); });
    } catch (const std::system_error&) {
      // No thread to be had: read() inflates itself.
    }
  }
  ~ReadAhead() override {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(m_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  size_t read(char* buf, size_t n) override {
    if (!worker_.joinable()) return inner_->read(buf, n);
    if (at_ == current_.size()) {
      std::unique_lock<std::mutex> hold(m_);
      if (!current_.empty()) spare_.push_back(std::move(current_));
      current_.clear();
      at_ = 0;
      changed_.notify_all();
      changed_.wait(hold, [&] { return !ready_.empty() || done_; });
      if (ready_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return 0;
      }
      current_ = std::move(ready_.front());
      ready_.pop_front();
      changed_.notify_all();
    }
    size_t k = std::min(n, current_.size() - at_);
    std::memcpy(buf, current_.data() + at_, k);
    at_ += k;
    return k;
  }
  uint64_t size() const override { return size_; }

 private:
  // Blocks inflated and not yet taken: enough to ride out the parser's
  // slow stretches, few enough that six entries at once cost little memory.
  static constexpr size_t kAhead = 4, kAheadBlock = size_t{1} << 20;

  void fill() {
    for (;;) {
      std::string block;
      {
        std::unique_lock<std::mutex> hold(m_);
        changed_.wait(hold, [&] { return stop_ || ready_.size() < kAhead; });
        if (stop_) return;
        if (!spare_.empty()) {
          block = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      block.resize(kAheadBlock);
      size_t got = 0;
      std::exception_ptr error;
      try {
        while (got < kAheadBlock) {
          size_t n = inner_->read(block.data() + got, kAheadBlock - got);
          if (n == 0) break;
          got += n;
        }
      } catch (...) {
        error = std::current_exception();
      }
      block.resize(got);
      std::lock_guard<std::mutex> hold(m_);
      if (got > 0) ready_.push_back(std::move(block));
      if (error || got < kAheadBlock) {
        error_ = error;
        done_ = true;
      }
      changed_.notify_all();
      if (done_) return;
    }
  }

  std::unique_ptr<ByteStream> inner_;
  uint64_t size_;
  std::string current_;  // the caller's
  size_t at_ = 0;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::string> ready_;
  std::vector<std::string> spare_;
  bool stop_ = false, done_ = false;
  std::exception_ptr error_;
  std::thread worker_;  // inflates into ready_
};

}  // namespace

struct LicenceSource::Impl {
  platform::FileSystem* fs = nullptr;
  std::string path;
  zip_t* archive = nullptr;
  std::map<std::string, zip_uint64_t> entries;  // archive entries of the files there
  std::map<std::string, std::string> entry_names;
  std::map<std::string, std::string> files;  // files of a folder
  std::map<std::string, uint64_t> sizes;
  bool counts_read = false;
  std::vector<std::string> counts;  // the counts file's lines, line ends cut

  [[noreturn]] void refuse(const std::string& why) {
    if (archive) zip_discard(archive);
    archive = nullptr;
    throw TableError(TableOp::Open, path, why);
  }
  void open_archive();
  void read_counts(const LicenceSource& source);
  void find_in_archive();
  void find_in_folder();
};

// A file that begins as a zip archive does but whose end (the archive's
// directory, last in the file) is not there was cut short: most often a
// download that stopped.
void LicenceSource::Impl::open_archive() {
  int err = 0;
  archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (archive) return;
  char head[4] = {};
  std::unique_ptr<platform::File> f;
  size_t got = 0;
  if ((err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) &&
      fs->open(path, platform::OpenOptions{.access = platform::Access::Read}, f) == 0 &&
      f->read_at(head, 4, 0, got) == 0 && got == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0)
    refuse(
        "not a whole zip archive: it begins as one, but its end (the archive's directory) "
        "is not there; was the download cut short?");
  refuse("not a readable zip archive (" + zip_reason(err) + ")");
}

// Each file by its name in any folder of the archive and in any case; two
// entries of one name are refused, since either could be the data.
void LicenceSource::Impl::find_in_archive() {
  zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n < 0 ? 0 : n); ++i) {
    const char* full = zip_get_name(archive, i, 0);
    if (!full) continue;
    std::string_view entry(full);
    std::string_view base = entry.substr(entry.find_last_of('/') + 1);
    auto known = [&](const char* f) { return ::strcasecmp(std::string(base).c_str(), f) == 0; };
    const char* file = nullptr;
    for (const char* f : kNeeded)
      if (known(f)) file = f;
    for (const char* f : kOptional)
      if (known(f)) file = f;
    if (!file) continue;
    if (auto was = entries.find(file); was != entries.end())
      refuse("holds two entries named " + std::string(file) + " (" +
             zip_get_name(archive, was->second, 0) + " and " + full +
             "), so which one is the data is not known");
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
      refuse(std::string(full) + " is a symbolic link, not the file itself");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      sizes[file] = st.size;
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    if (!f)
      refuse(std::string(full) + " cannot be read (" + zip_error_strerror(zip_get_error(archive)) +
             ")");
    zip_fclose(f);
    entries[file] = i;
    entry_names[file] = full;
  }
}

void LicenceSource::Impl::find_in_folder() {
  auto look = [&](const char* f) {
    std::string found = find_any_case(*fs, path, f);
    if (found.empty()) return;
    FileStream probe(*fs, found);  // refuses what is not a regular file
    files[f] = found;
    sizes[f] = probe.size();
  };
  for (const char* f : kNeeded) look(f);
  for (const char* f : kOptional) look(f);
}

LicenceSource::LicenceSource(platform::FileSystem& fs, const std::string& path, bool daily)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.fs = &fs;
  m.path = path;
  platform::FileInfo info;
  if (int err = fs.info(path, info); err != 0) table::throw_os_error(TableOp::Open, path, err);
  if (info.folder) {
    m.find_in_folder();
  } else if (info.regular) {
    m.open_archive();
    m.find_in_archive();
  } else {
    m.refuse("neither a folder nor a zip archive (a FIFO, a device or the like)");
  }
  std::string missing, empty;
  int missing_count = 0;
  for (const char* f : kNeeded) {
    if (!has(f))
      missing += (missing.empty() ? "" : ", ") + std::string(f), ++missing_count;
    else if (m.sizes[f] == 0 && !daily)
      empty += (empty.empty() ? "" : ", ") + std::string(f);
  }
  if (missing_count > 0)
    m.refuse(missing + (missing_count > 1 ? " are" : " is") +
             " missing (the licences command needs HD.dat, EN.dat, LO.dat and FR.dat)");
  if (!empty.empty()) m.refuse(empty + " holds nothing (an archive cut short?)");
}

LicenceSource::~LicenceSource() {
  if (impl_->archive) zip_discard(impl_->archive);
}

const std::string& LicenceSource::path() const { return impl_->path; }

bool LicenceSource::archive() const { return impl_->archive != nullptr; }

bool LicenceSource::has(const std::string& name) const {
  return impl_->archive ? impl_->entries.count(name) > 0 : impl_->files.count(name) > 0;
}

uint64_t LicenceSource::size(const std::string& name) const {
  auto at = impl_->sizes.find(name);
  return at == impl_->sizes.end() ? 0 : at->second;
}

std::unique_ptr<ByteStream> LicenceSource::open(const std::string& name) const {
  const Impl& m = *impl_;
  if (m.archive) {
    return std::make_unique<ReadAhead>(
        std::make_unique<ZipStream>(m.path, m.entries.at(name), m.entry_names.at(name)));
  }
  return std::make_unique<FileStream>(*m.fs, m.files.at(name));
}

// The counts file's first lines (a few dozen in the authority's archives;
// what lies past the first 64 KiB tells nothing more).
void LicenceSource::Impl::read_counts(const LicenceSource& source) {
  if (counts_read || !source.has("counts")) return;
  counts_read = true;
  auto in = source.open("counts");
  std::string bytes(size_t{64} << 10, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    size_t n = in->read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  for (size_t at = 0; at < bytes.size();) {
    size_t end = std::min(bytes.find_first_of("\r\n", at), bytes.size());
    size_t first = std::min(bytes.find_first_not_of(" \t", at), end);
    counts.push_back(bytes.substr(first, end - first));
    at = bytes.find_first_not_of("\r\n", end);
  }
}

LicenceSource::Kind LicenceSource::kind() {
  impl_->read_counts(*this);
  if (!has("counts")) return Kind::Unknown;
  for (const std::string& l : impl_->counts)
    if (::strcasestr(l.c_str(), "licdayzipdata")) return Kind::Daily;
  return Kind::Weekly;
}

std::string LicenceSource::kind_line() {
  impl_->read_counts(*this);
  const std::vector<std::string>& lines = impl_->counts;
  for (const std::string& l : lines)
    if (::strcasestr(l.c_str(), "licdayzipdata")) return l;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].find('/') != std::string::npos) return lines[i];
  return "";
}

std::string LicenceSource::data_date() {
  impl_->read_counts(*this);
  if (impl_->counts.empty()) return "";
  std::string head = impl_->counts.front();
  constexpr std::string_view kLabel = "File Creation Date:";
  if (head.size() < kLabel.size() || ::strncasecmp(head.c_str(), kLabel.data(), kLabel.size()) != 0)
    return "";
  std::string_view date(head);
  date.remove_prefix(kLabel.size());
  while (!date.empty() && date.front() == ' ') date.remove_prefix(1);
  while (!date.empty() && date.back() == ' ') date.remove_suffix(1);
  return std::string(date);
}

void Unreadable::add(const std::string& file, uint64_t line) {
  if (all || first.size() < kLinesShown) first.emplace_back(file, line);
  ++count;
}

std::string Unreadable::shown() const {
  std::string s;
  for (size_t i = 0; i < first.size(); ++i) {
    bool new_file = i == 0 || first[i].first != first[i - 1].first;
    if (new_file) {
      size_t n = 0;
      while (i + n < first.size() && first[i + n].first == first[i].first) ++n;
      s += (i ? "; " : "") + first[i].first + (n > 1 ? " lines " : " line ");
    } else {
      s += ", ";
    }
    s += grouped(first[i].second);
  }
  if (count > first.size()) s += ", ...";
  return s;
}

RecordReader::RecordReader(ByteStream& in, std::string file, std::string_view type, size_t needed,
                           Unreadable& unreadable, Unreadable& shifted, size_t block)
    : in_(in),
      file_(std::move(file)),
      type_(type),
      needed_(needed),
      unreadable_(unreadable),
      shifted_(shifted) {
  buf_.resize(block);
}

namespace {

// Eight bytes at a time (SWAR): a byte is '|' where it xors to zero.
constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = kOnes * 0x80, kLow = ~kHigh;
constexpr uint64_t kBars = kOnes * static_cast<uint64_t>('|');

// The high bit of each byte of w that is '|', exactly.
uint64_t bar_bytes(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  uint64_t x = w ^ kBars;
  return ~((((x & kLow) + kLow) | x)) & kHigh;
}

}  // namespace

size_t RecordReader::bars(const char* p, size_t n) {
  size_t count = 0, i = 0;
  // Each byte of bar_bytes >> 7 is 0 or 1; the multiply sums them in the top byte.
  for (; i + 8 <= n; i += 8) count += static_cast<size_t>(((bar_bytes(p + i) >> 7) * kOnes) >> 56);
  for (; i < n; ++i) count += p[i] == '|';
  return count;
}

size_t RecordReader::field_count(std::string_view s) { return bars(s.data(), s.size()) + 1; }

bool RecordReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than a block
  size_t got = in_.read(buf_.data() + end_, buf_.size() - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  consumed_ += got;
  return true;
}

// The most common field count among the records of the first block (the
// larger one of a tie), so that stray line breaks do not set it.
size_t RecordReader::learn_field_count(std::string_view b, std::string_view type, size_t needed) {
  std::map<size_t, uint64_t> seen;
  while (!b.empty()) {
    size_t nl = b.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view l = b.substr(0, nl);
    if (l.size() >= 3 && l.compare(0, 2, type) == 0 && l[2] == '|') ++seen[field_count(l)];
    b.remove_prefix(nl + 1);
  }
  size_t expected = needed;
  uint64_t best = 0;
  for (const auto& [fields, n] : seen)
    if (n >= best) best = n, expected = fields;
  return expected;
}

bool RecordReader::line(std::string_view& out) {
  for (;;) {
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    if (!nl) {
      if (pos_ == 0 && end_ == buf_.size() && buf_.size() >= kMaxLine) {
        overlong_ = true;
        end_ = 0;
      }
      if (fill()) {
        if (!learned_)
          set_field_count(
              learn_field_count(std::string_view(buf_.data() + pos_, end_ - pos_), type_, needed_));
        continue;
      }
      if (pos_ == end_) return false;
      nl = buf_.data() + end_;  // the last line has no line break: the file was cut short
      cut_short_ = true;
    }
    size_t len = static_cast<size_t>(nl - start);
    pos_ = std::min(end_, pos_ + len + 1);
    while (len > 0 && start[len - 1] == '\r') --len;  // CR LF, and CR CR LF in addresses
    out = std::string_view(start, len);
    ++line_no_;
    if (overlong_ || cut_short_) {
      overlong_ = false;
      unreadable_.add(file_, line_no_);
      if (cut_short_) return false;
      continue;
    }
    return true;
  }
}

bool RecordReader::next(std::vector<std::string_view>& fields, uint64_t& line_no) {
  for (;;) {
    std::string_view l;
    bool got = line(l);
    bool record = got && l.size() >= 3 && l.compare(0, 2, type_) == 0 && l[2] == '|';
    if (got && !record) {
      if (l.empty()) continue;
      if (have_pending_ && field_count(pending_) < expected_) {
        pending_ += ' ';
        pending_.append(l);
      } else {
        unreadable_.add(file_, line_no_);
      }
      continue;
    }
    // A record begins (or the file ends): the one before it is complete.
    bool had = have_pending_;
    uint64_t had_line = pending_line_;
    out_.swap(pending_);
    have_pending_ = got;
    if (got) {
      pending_.assign(l);
      pending_line_ = line_no_;
    }
    if (!had) {
      if (!got) return false;
      continue;
    }
    // The needed fields, and the count of all: one pass over the record,
    // its bars found eight bytes at a time.
    fields.resize(needed_);
    const char* rec = out_.data();
    const size_t n = out_.size();
    size_t start = 0, i = 0, count = 1, k = 0;
    auto bar_at = [&](size_t pos) {
      ++count;
      if (k < needed_) fields[k++] = std::string_view(rec + start, pos - start);
      start = pos + 1;
    };
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= n && k < needed_; i += 8)
        for (uint64_t z = bar_bytes(rec + i); z; z &= z - 1)
          bar_at(i + static_cast<size_t>(std::countr_zero(z)) / 8);
    }
    if (k < needed_) {
      for (; i < n; ++i)
        if (rec[i] == '|') bar_at(i);
      if (k < needed_) fields[k++] = std::string_view(rec + start, n - start);
    } else {
      count += bars(rec + i, n - i);
    }
    fields.resize(k);
    if (count > expected_) {
      shifted_.add(file_, had_line);
      continue;
    }
    if (fields.size() < needed_) {
      unreadable_.add(file_, had_line);
      continue;
    }
    line_no = had_line;
    return true;
  }
}

}  // namespace kv::tools
