// The records find reads and keeps, and their order (see find_records.h).
#include "find/find_records.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <thread>

#include "shared/output_sink.h"
#include "shared/progress.h"
#include "value/text.h"

namespace kv::tools::find {

using table::TableError;

bool next_spelling(const std::string& name, std::string_view key, std::string& out) {
  size_t n = name.size();
  auto low = [&](size_t i) { return static_cast<unsigned char>(ascii_upper(name[i])); };
  auto high = [&](size_t i) { return static_cast<unsigned char>(lower(name[i])); };
  auto allowed = [&](size_t i, unsigned char c) { return c == low(i) || c == high(i); };
  size_t j = 0;
  while (j < n && allowed(j, static_cast<unsigned char>(key[j]))) ++j;
  // key's first j bytes are a spelling; a greater one raises some byte at or
  // before j to the next allowed byte above the key's and lowers all after.
  for (size_t i = std::min(j, n - 1) + 1; i-- > 0;) {
    unsigned char k = static_cast<unsigned char>(key[i]);
    unsigned char up = 0;
    if (low(i) > k)
      up = low(i);
    else if (high(i) > k)
      up = high(i);
    if (up == 0) continue;
    out.assign(key.substr(0, i));
    out.push_back(static_cast<char>(up));
    for (size_t r = i + 1; r < n; ++r) out.push_back(static_cast<char>(low(r)));
    return true;
  }
  return false;
}

bool spelled(const std::string& name, std::string_view key) {
  for (size_t i = 0; i < name.size(); ++i)
    if (ascii_upper(key[i]) != ascii_upper(name[i])) return false;
  return true;
}

IndexSeek::IndexSeek(platform::FileSystem& fs, const DbfFile& t, const table::IndexDef& def) {
  std::string path = find_any_case(fs, folder_of(t.path()), def.ntx_name);
  if (path.empty()) {
    why_ = std::string("no ") + def.ntx_name + " beside the table";
    return;
  }
  try {
    table::OpenIndex oi = table::open_index(fs, path, t, false);
    index_ = std::move(oi.index);
  } catch (const TableError& e) {
    why_ = e.what();
  }
}

void IndexSeek::names(const PlaceName& nm, std::vector<uint32_t>& out) {
  size_t size = static_cast<size_t>(index_->spec().key_size);
  if (nm.text.size() > size) return;  // longer than the field: no record has it
  std::string name = nm.text;
  if (!nm.prefix) name.resize(size, ' ');
  if (name.empty()) {
    all(out);
    return;
  }
  std::string sought;
  for (char c : name) sought.push_back(ascii_upper(c));
  uint32_t recno = 0;
  bool found = false;
  bool on = index_->seek(sought, recno, found);
  while (on) {
    std::string_view k(index_->key());
    if (spelled(name, k)) {
      out.push_back(recno);
      on = index_->next(recno);
    } else if (next_spelling(name, k, sought)) {
      on = index_->seek(sought, recno, found);
    } else {
      on = false;
    }
  }
}

void IndexSeek::range(const Range& r, std::vector<uint32_t>& out) {
  const table::KeySpec& spec = index_->spec();
  // Widened by half the key's last decimal, so rounding to the key never
  // drops a record at an edge; the record's own value decides.
  double half = 0.5 * std::pow(10.0, -spec.decimals);
  std::string lo = index_->seek_key(Value::number(std::max(0.0, r.low - half), 20, 10));
  std::string hi = index_->seek_key(Value::number(r.high + half, 20, 10));
  uint32_t recno = 0;
  bool found = false;
  for (bool on = index_->seek(lo, recno, found); on && index_->key().compare(hi) <= 0;
       on = index_->next(recno))
    out.push_back(recno);
}

void read_candidates(const DbfFile& t, std::vector<uint32_t>& recnos, Matcher& m, Found& out) {
  std::sort(recnos.begin(), recnos.end());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  // An index older than a shorter table may name records past its end.
  uint32_t count = t.record_count();
  while (!recnos.empty() && recnos.back() > count) recnos.pop_back();
  struct Run {
    uint32_t first, n;
  };
  std::vector<Run> runs;
  for (uint32_t r : recnos) {
    if (r < 1) continue;
    if (!runs.empty() && runs.back().first + runs.back().n == r && runs.back().n < 4096)
      ++runs.back().n;
    else
      runs.push_back({r, 1});
  }
  constexpr size_t kReaders = 8, kRunsPerReader = 128;
  size_t parts = std::clamp<size_t>(runs.size() / kRunsPerReader, 1, kReaders);
  // Each reader's memory is taken here, before it starts: a thread's first
  // allocation would make it a heap of its own, which costs more than the
  // reads of a short list.
  std::vector<Found> got(parts);
  std::vector<std::string> bufs(parts);
  for (size_t p = 0; p < parts; ++p) {
    size_t records = 0, widest = 0;
    for (size_t i = runs.size() * p / parts; i < runs.size() * (p + 1) / parts; ++i) {
      records += runs[i].n;
      widest = std::max<size_t>(widest, runs[i].n);
    }
    got[p].rec_len = out.rec_len;
    got[p].reserve(records);
    bufs[p].reserve(widest * out.rec_len);
  }
  std::vector<Matcher> matchers(parts, m);
  std::vector<std::exception_ptr> errors(parts);
  auto work = [&](size_t p) {
    try {
      std::string& buf = bufs[p];
      for (size_t i = runs.size() * p / parts; i < runs.size() * (p + 1) / parts; ++i) {
        uint32_t n = t.read_records(runs[i].first, runs[i].n, buf);
        for (uint32_t k = 0; k < n; ++k) {
          const char* rec = buf.data() + static_cast<size_t>(k) * out.rec_len;
          if (matchers[p](rec)) got[p].add(runs[i].first + k, rec);
        }
      }
    } catch (...) {
      errors[p] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t p = 1; p < parts; ++p) threads.emplace_back(work, p);
  work(0);
  for (std::thread& th : threads) th.join();
  for (std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  for (size_t p = 0; p < parts; ++p) {
    out.take(std::move(got[p]));
    m.no_coordinates += matchers[p].no_coordinates;
  }
}

Found find_records(platform::FileSystem& fs, Console& console, const DbfFile& t, const Filters& f,
                   Matcher& m) {
  Found found;
  found.rec_len = static_cast<size_t>(t.record_length());
  // The index of the first filter that names one, frequency first: a
  // channel is the narrowest question, a county the widest.
  const table::IndexDef* def = nullptr;
  const std::pair<bool, const table::IndexDef*> in_order[] = {
      {!f.freqs.empty(), &table::kFreqIndex},
      {!f.cities.empty(), &table::kCityIndex},
      {!f.counties.empty(), &table::kCountyIndex},
      {!f.bands.empty(), &table::kFreqIndex}};
  for (const auto& [named, index] : in_order)
    if (named && def == nullptr) def = index;
  if (def) {
    IndexSeek ix(fs, t, *def);
    if (ix.usable()) {
      std::vector<uint32_t> recnos;
      if (def == &table::kFreqIndex && !f.freqs.empty()) {
        for (const Range& r : m.freq_ranges()) ix.range(r, recnos);
      } else if (def == &table::kFreqIndex) {
        for (const Range& r : f.bands) ix.range(r, recnos);
      } else {
        for (const PlaceName& n : def == &table::kCityIndex ? f.cities : f.counties)
          ix.names(n, recnos);
      }
      read_candidates(t, recnos, m, found);
      return found;
    }
    console.err("korvante-table find: " + ix.why() + "; reading the whole table\n");
  }
  Progress progress(console, fs.clock(), "finding", t.record_count());
  t.scan([&](uint32_t recno, const char* rec) {
    progress.update(recno, found.size());
    if (m(rec)) found.add(recno, rec);
  });
  return found;
}

void measure(Found& found, const DbfFile& t, const Filters& f) {
  if (f.near.empty()) return;
  Layout l(t);
  const FieldDesc& lat = l.need(table::kLatitudeField, "--near");
  const FieldDesc& lon = l.need(table::kLongitudeField, "--near");
  found.km.assign(found.size(), 0);
  for (size_t i = 0; i < found.size(); ++i) {
    Point at{};
    // Every record found has coordinates: the filter left out the rest.
    if (!record_point(found.rec(i), lat, lon, at)) continue;
    double best = km_between(f.near.front(), at);
    for (const Point& p : f.near) best = std::min(best, km_between(p, at));
    found.km[i] = best;
  }
}

std::vector<size_t> ordered(const Found& found, const DbfFile& t, Order order) {
  std::vector<size_t> pos(found.size());
  std::iota(pos.begin(), pos.end(), size_t{0});
  if (order == Order::Record) return pos;
  if (order == Order::Distance) {
    // By the distance as shown (to ten metres), so that records listed at
    // the same distance stay in record order.
    std::vector<int64_t> shown(found.size());
    for (size_t i = 0; i < found.size(); ++i) shown[i] = std::llround(found.km[i] * 100);
    std::stable_sort(pos.begin(), pos.end(),
                     [&](size_t a, size_t b) { return shown[a] < shown[b]; });
    return pos;
  }
  Layout l(t);
  if (order == Order::Freq) {
    const FieldDesc& d = l.need(table::kFrequencyField, "--order freq");
    std::vector<double> v(found.size());
    for (size_t i = 0; i < found.size(); ++i) v[i] = table::parse_number(field_of(found.rec(i), d));
    std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    return pos;
  }
  const FieldDesc& d = order == Order::City ? l.need(table::kCityField, "--order city")
                                            : l.need(table::kCountyField, "--order county");
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
    return field_of(found.rec(a), d) < field_of(found.rec(b), d);
  });
  return pos;
}

}  // namespace kv::tools::find
