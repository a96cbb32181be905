// The records find finds: the candidates of an index (walked for every
// spelling of a name in any case) or of the whole table, read and matched,
// and their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "find/find_match.h"
#include "shared/console.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::find {

using table::DbfFile;

// The smallest spelling of name's first n bytes, in any case, that is
// greater than key's first n bytes; false when there is none.  Each byte
// may be its letter in either case, any other byte only itself.
bool next_spelling(const std::string& name, std::string_view key, std::string& out);

bool spelled(const std::string& name, std::string_view key);

// The candidates' record numbers from one index, or false when the index
// cannot be used (it is missing or damaged; why() tells the reason).
class IndexSeek {
 public:
  IndexSeek(platform::FileSystem& fs, const DbfFile& t, const table::IndexDef& def);
  bool usable() const { return index_ != nullptr; }
  const std::string& why() const { return why_; }

  // Records whose key begins with name in any case (the whole key, blanks
  // after the name, unless it is a prefix).
  void names(const PlaceName& nm, std::vector<uint32_t>& out);

  // Records whose key lies in [low, high] MHz.
  void range(const Range& r, std::vector<uint32_t>& out);

 private:
  void all(std::vector<uint32_t>& out) {
    uint32_t recno = 0;
    for (bool on = index_->first(recno); on; on = index_->next(recno)) out.push_back(recno);
  }
  std::unique_ptr<table::NtxIndex> index_;
  std::string why_;
};

// The matching records, kept whole: copies of their bytes in chunks that
// never move once written (each is filled only up to the room it was made
// with), so the readers' results are joined without copying them again.
struct Found {
  size_t rec_len = 0;
  std::vector<std::string> chunks;
  std::vector<const char*> recs;
  std::vector<uint32_t> recnos;
  // With --near, each record's distance in km to the nearest point, by
  // position (measure fills it once the records are found).
  std::vector<double> km;

  const char* rec(size_t i) const { return recs[i]; }
  size_t size() const { return recs.size(); }
  // Room for n more records without allocating.
  void reserve(size_t n) {
    chunks.emplace_back().reserve(std::max<size_t>(n * rec_len, 4096));
    recs.reserve(recs.size() + n);
    recnos.reserve(recnos.size() + n);
  }
  void add(uint32_t recno, const char* rec) {
    if (chunks.empty() || chunks.back().size() + rec_len > chunks.back().capacity())
      chunks.emplace_back().reserve(std::max<size_t>(rec_len, size_t{1} << 20));
    std::string& c = chunks.back();
    recs.push_back(c.data() + c.size());
    c.append(rec, rec_len);
    recnos.push_back(recno);
  }
  void take(Found&& o) {
    for (std::string& c : o.chunks) chunks.push_back(std::move(c));
    recs.insert(recs.end(), o.recs.begin(), o.recs.end());
    recnos.insert(recnos.end(), o.recnos.begin(), o.recnos.end());
  }
};

// Reads the candidates of an index in record order, adjacent records in
// one read, and keeps those that match.  The reads of a long list are
// shared among a few threads: scattered records cost one read each, and
// that cost, not the bytes, is what a county's listing spends its time on.
void read_candidates(const DbfFile& t, std::vector<uint32_t>& recnos, Matcher& m, Found& out);

Found find_records(platform::FileSystem& fs, Console& console, const DbfFile& t, const Filters& f,
                   Matcher& m);

// Fills found.km when f has points to be near; otherwise leaves it empty.
void measure(Found& found, const DbfFile& t, const Filters& f);

// The positions of found in the order asked for (Distance: nearest first,
// distances equal at the two decimals shown in record order; it needs
// found.km).
std::vector<size_t> ordered(const Found& found, const DbfFile& t, Order order);

}  // namespace kv::tools::find
