// The update of a table from newer licence data (see licence_update.h).
//
// The table is read once: the records of the data as an array of keys
// sorted for lookup (32 bytes each), and the records that stay as they are
// (the user's own, those the user changed, and with dailies those of
// licences the dailies do not name) as their record numbers with their
// place in the order.  The merge then walks the new data's records in
// order, writing before each the kept records that come before it, and
// reads a kept record's bytes back from the table only when it writes it.
#include "licence_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cp437_text.h"
#include "progress.h"
#include "schema/freq_schema.h"
#include "table/table_error.h"

namespace kv::tools {

using table::FieldDesc;
using table::TableError;
using table::TableOp;

namespace {

int field_named(const std::vector<FieldDesc>& laid, const char* name) {
  for (size_t i = 0; i < laid.size(); ++i)
    if (laid[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string_view field_bytes(const char* rec, const FieldDesc& f) {
  return {rec + f.offset, static_cast<size_t>(f.length)};
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A number as stored in a numeric field, in units of 10^-decimals; false
// when it is blank or no plain number (a user's record can hold anything).
bool stored_number(std::string_view s, int decimals, int64_t& out) {
  s = trimmed(s);
  bool minus = !s.empty() && s.front() == '-';
  if (minus) s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v = 0;
  int after = -1;
  for (char c : s) {
    if (c == '.' && after < 0) {
      after = 0;
      continue;
    }
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return false;
    if (after >= decimals) continue;  // more decimals than the field's: cut
    v = v * 10 + (c - '0');
    if (after >= 0) ++after;
  }
  for (int i = std::max(after, 0); i < decimals; ++i) {
    if (v > INT64_MAX / 10) return false;
    v *= 10;
  }
  out = minus ? -v : v;
  return true;
}

// The number v in units of 10^-decimals right-aligned in the field.
void put_number(char* out, const FieldDesc& f, int64_t v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (f.decimals > 0) {
    if (digits.size() <= static_cast<size_t>(f.decimals))
      digits.insert(0, static_cast<size_t>(f.decimals) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(f.decimals), ".");
  }
  if (v < 0) digits.insert(0, "-");
  size_t w = static_cast<size_t>(f.length), n = std::min(digits.size(), w);
  std::memset(out, ' ', w - n);
  std::memcpy(out + w - n, digits.data() + digits.size() - n, n);
}

// FNV-1a, 32 bits: enough to tell an edit from none (a changed record
// passing for an unchanged one is one chance in four billion).
uint32_t fnv1a(uint32_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string yyyymmdd(int y, int m, int d) {
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

}  // namespace

// ------------------------------------------------------------ SourceFields

SourceFields::SourceFields(const std::vector<FieldDesc>& laid) : laid_(laid) {
  int* slots[] = {&id_, &location_, &filed_, &date_, &check_};
  present_ = true;
  for (size_t i = 0; i < table::kSourceFields.size(); ++i) {
    const table::FreqField& want = table::kSourceFields[i];
    *slots[i] = field_named(laid, want.name);
    if (*slots[i] < 0) {
      present_ = false;
      continue;
    }
    const FieldDesc& f = laid[static_cast<size_t>(*slots[i])];
    if (f.type != want.type || f.length != want.length || f.decimals != want.decimals)
      present_ = false;
  }
}

bool SourceFields::is_source(size_t field) const {
  int i = static_cast<int>(field);
  return i == id_ || i == location_ || i == filed_ || i == date_ || i == check_;
}

std::string SourceFields::check_of(const char* rec) const {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < laid_.size(); ++i)
    if (!is_source(i)) h = fnv1a(h, field_bytes(rec, laid_[i]));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", h);
  return buf;
}

void SourceFields::stamp(std::string& rec, const SourceKey& key, std::string_view date) const {
  const FieldDesc& id = laid_[static_cast<size_t>(id_)];
  const FieldDesc& loc = laid_[static_cast<size_t>(location_)];
  const FieldDesc& filed = laid_[static_cast<size_t>(filed_)];
  put_number(rec.data() + id.offset, id, static_cast<int64_t>(key.licence));
  put_number(rec.data() + loc.offset, loc, static_cast<int64_t>(key.location));
  put_number(rec.data() + filed.offset, filed, key.filed);
  set_date(rec, date);
  std::string check = check_of(rec.data());
  std::memcpy(rec.data() + laid_[static_cast<size_t>(check_)].offset, check.data(), check.size());
}

bool SourceFields::key_of(const char* rec, SourceKey& key) const {
  int64_t id = 0, loc = 0;
  if (!stored_number(field_bytes(rec, laid_[static_cast<size_t>(id_)]), 0, id) || id < 0)
    return false;
  key.licence = static_cast<uint64_t>(id);
  key.location = stored_number(field_bytes(rec, laid_[static_cast<size_t>(location_)]), 0, loc)
                     ? static_cast<uint64_t>(loc)
                     : UINT64_MAX;
  if (!stored_number(field_bytes(rec, laid_[static_cast<size_t>(filed_)]), 8, key.filed))
    key.filed = -1;
  return true;
}

bool SourceFields::as_written(const char* rec) const {
  return rec[0] != '*' && check_of(rec) == field_bytes(rec, laid_[static_cast<size_t>(check_)]);
}

bool SourceFields::same_values(const char* a, const char* b) const {
  for (size_t i = 0; i < laid_.size(); ++i)
    if (!is_source(i) && field_bytes(a, laid_[i]) != field_bytes(b, laid_[i])) return false;
  return true;
}

std::string SourceFields::date_of(const char* rec) const {
  std::string_view d = field_bytes(rec, laid_[static_cast<size_t>(date_)]);
  if (trimmed(d).size() != 8) return "";
  return std::string(d);
}

void SourceFields::set_date(std::string& rec, std::string_view date) const {
  char* at = rec.data() + laid_[static_cast<size_t>(date_)].offset;
  std::memset(at, ' ', 8);
  std::memcpy(at, date.data(), std::min<size_t>(date.size(), 8));
}

// ------------------------------------------------------------ RecordOrder

RecordOrder::RecordOrder(const std::vector<FieldDesc>& laid) {
  auto at = [&](const char* name) {
    int i = field_named(laid, name);
    return i < 0 ? nullptr : &laid[static_cast<size_t>(i)];
  };
  city_ = at(table::kFreqFields[4].name);
  county_ = at(table::kFreqFields[5].name);
  frequency_ = at(table::kFreqFields[0].name);
}

RecordOrder::Key RecordOrder::key_of(const char* rec) const {
  Key k{"", INT64_MIN};
  if (county_) k.place.assign(field_bytes(rec, *county_));
  if (city_) k.place.append(field_bytes(rec, *city_));
  if (frequency_ &&
      !stored_number(field_bytes(rec, *frequency_), frequency_->decimals, k.frequency))
    k.frequency = INT64_MIN;  // a user's record without a number: first of its place
  return k;
}

bool RecordOrder::less(const Key& a, const Key& b) const {
  // memcmp: bytes as unsigned, as the licences command sorts its places.
  size_t n = std::min(a.place.size(), b.place.size());
  int c = std::memcmp(a.place.data(), b.place.data(), n);
  if (c != 0) return c < 0;
  if (a.place.size() != b.place.size()) return a.place.size() < b.place.size();
  return a.frequency < b.frequency;
}

// ------------------------------------------------------------ dates

std::string data_date_of(std::string_view text) {
  text = trimmed(text);
  int m = 0, d = 0, y = 0;
  char tail = 0;
  std::string s(text);
  if (std::sscanf(s.c_str(), "%2d/%2d/%4d%c", &m, &d, &y, &tail) == 3) return yyyymmdd(y, m, d);
  // "Sun Dec 14 12:03:21 EST 2025": the month's name, the day, the year last.
  char wd[8], mon[8];
  if (std::sscanf(s.c_str(), "%7s %7s %2d", wd, mon, &d) != 3) return "";
  size_t last = s.find_last_of(' ');
  if (last == std::string::npos || std::sscanf(s.c_str() + last + 1, "%4d%c", &y, &tail) != 1)
    return "";
  std::string month(mon);
  for (char& c : month) c = static_cast<char>(c & ~0x20);
  for (int i = 0; i < 12; ++i)
    if (month == kMonths[i]) return yyyymmdd(y, i + 1, d);
  return "";
}

std::string shown_date(std::string_view d) {
  if (d.size() != 8) return "unknown";
  return std::string(d.substr(4, 2)) + "/" + std::string(d.substr(6, 2)) + "/" +
         std::string(d.substr(0, 4));
}

// ------------------------------------------------------------ TableUpdate

struct TableUpdate::Impl {
  Impl(platform::FileSystem& fs, const std::string& p)
      : table(table::DbfFile::open(fs, p, true, true)), path(p) {}
  std::unique_ptr<table::DbfFile> table;
  std::string path;
  // A record of the data, by its key.
  struct Old {
    SourceKey key;
    uint32_t recno;
    bool changed;  // by the user: kept as it is
    bool touched;  // its licence is given anew (always, from a weekly archive)
    bool matched = false;
    bool kept() const { return changed || !touched; }  // in the kept list
  };
  std::vector<Old> old;
  // A record written as it is, at its place in the order.
  struct Kept {
    RecordOrder::Key key;
    uint32_t recno;
    bool restamp;  // a record of the data of a licence not touched: takes the new date
  };
  std::vector<Kept> kept;
  bool daily = false;

  // Tallies for the report.
  uint64_t added = 0, updated = 0, unchanged = 0, removed = 0, changed_with_data = 0,
           changed_gone = 0, changed_untouched = 0, own = 0, own_deleted = 0, untouched = 0;
  std::vector<std::string> examples;  // of the user's changes kept
  uint64_t examples_total = 0;

  std::string text(const char* rec, const FieldDesc& f) const {
    std::string out;
    cp437_to_utf8(trimmed(field_bytes(rec, f)), out);
    return out;
  }
  // "CALLSIGN FREQUENCY: what" for the report.
  void example(const char* rec, const std::string& what) {
    if (++examples_total > 5) return;
    const std::vector<FieldDesc>& laid = table->fields();
    auto at = [&](const char* name) { return field_named(laid, name); };
    int call = at(table::kFreqFields[3].name), freq = at(table::kFreqFields[0].name);
    std::string who = call >= 0 ? text(rec, laid[static_cast<size_t>(call)]) : "";
    if (freq >= 0) who += (who.empty() ? "" : " ") + text(rec, laid[static_cast<size_t>(freq)]);
    examples.push_back("  " + who + ": " + what);
  }
};

TableUpdate::TableUpdate(platform::FileSystem& fs, const std::string& path)
    : impl_(std::make_unique<Impl>(fs, path)),
      source_(impl_->table->fields()),
      order_(impl_->table->fields()) {
  const std::vector<FieldDesc>& laid = fields();
  std::string missing;
  for (const table::FreqField& f : table::kSourceFields)
    if (field_named(laid, f.name) < 0)
      missing += (missing.empty() ? "" : ", ") + std::string(f.name);
  if (!source_.present())
    throw TableError(
        TableOp::Open, path,
        (missing.empty() ? "its source fields are not as the licences command writes them"
                         : "it has no " + missing) +
            ": the update cannot tell its records from the licence data from your own (a table "
            "made by hand, by import, or by licences with --fields six or before it wrote "
            "them); give licences --force without --update to make it anew from the archive, "
            "which replaces every record");
  for (const FieldDesc& f : laid)
    if (f.type == 'M')
      throw TableError(TableOp::Open, path,
                       "field " + f.name + " is a memo field, which the update cannot carry over");
  for (const table::FreqField& f : table::kFreqFields)
    if (field_named(laid, f.name) < 0)
      throw TableError(TableOp::Open, path, std::string("it has no field ") + f.name);
}

TableUpdate::~TableUpdate() = default;

const std::vector<FieldDesc>& TableUpdate::fields() const { return impl_->table->fields(); }

void TableUpdate::read(const std::function<bool(uint64_t)>* touched) {
  Impl& m = *impl_;
  m.daily = touched != nullptr;
  Progress progress("reading " + m.path, m.table->record_count());
  m.table->scan([&](uint32_t recno, const char* rec) {
    progress.update(recno, recno);
    SourceKey key;
    if (!source_.key_of(rec, key)) {
      ++m.own;
      m.own_deleted += rec[0] == '*';
      m.kept.push_back({order_.key_of(rec), recno, false});
      return;
    }
    std::string date = source_.date_of(rec);
    if (date > date_before_) date_before_ = date;
    // A key that does not read whole (a source field typed over) names no
    // source: kept as a change of the user's.
    bool changed = !source_.as_written(rec) || key.location == UINT64_MAX || key.filed < 0;
    bool is_touched = !touched || (*touched)(key.licence);
    Impl::Old o{key, recno, changed, is_touched};
    if (o.kept()) m.kept.push_back({order_.key_of(rec), recno, !changed});
    m.untouched += !is_touched;
    m.changed_untouched += changed && !is_touched;
    m.old.push_back(o);
  });
  progress.draw(m.table->record_count(), m.table->record_count());
  std::stable_sort(m.old.begin(), m.old.end(),
                   [](const Impl::Old& a, const Impl::Old& b) { return a.key < b.key; });
  // Two records of one source (a record copied by hand): the first read
  // is the data's, the others are kept as the user's changes.
  std::string rec;
  for (size_t i = 1; i < m.old.size(); ++i)
    if (m.old[i].key == m.old[i - 1].key && !m.old[i].kept()) {
      m.old[i].changed = true;
      m.table->read_record(m.old[i].recno, rec);
      m.kept.push_back({order_.key_of(rec.data()), m.old[i].recno, false});
    }
  std::sort(m.kept.begin(), m.kept.end(), [&](const Impl::Kept& a, const Impl::Kept& b) {
    if (order_.less(a.key, b.key)) return true;
    return !order_.less(b.key, a.key) && a.recno < b.recno;
  });
}

void TableUpdate::merge(const NextRecord& next, std::string_view date,
                        const std::function<void(const std::string&)>& out) {
  Impl& m = *impl_;
  Progress progress("writing", m.table->record_count());
  auto put = [&](const std::string& rec) {
    out(rec);
    ++written_;
    progress.update(written_, written_);
  };
  std::string rec, old;
  size_t k = 0;
  auto put_kept = [&] {
    const Impl::Kept& kept = m.kept[k++];
    m.table->read_record(kept.recno, old);
    if (kept.restamp) source_.set_date(old, date);
    put(old);
  };
  SourceKey key;
  while (next(rec, key)) {
    RecordOrder::Key at = order_.key_of(rec.data());
    while (k < m.kept.size() && order_.less(m.kept[k].key, at)) put_kept();
    auto it =
        std::lower_bound(m.old.begin(), m.old.end(), key,
                         [](const Impl::Old& o, const SourceKey& want) { return o.key < want; });
    if (it == m.old.end() || it->key != key || it->matched) {
      ++m.added;
      put(rec);
      continue;
    }
    it->matched = true;
    m.table->read_record(it->recno, old);
    if (it->changed) {
      // The user's version stands; what the data now says is reported.
      ++m.changed_with_data;
      std::string what;
      const std::vector<FieldDesc>& laid = fields();
      for (size_t i = 0; i < laid.size(); ++i) {
        if (source_.is_source(i) ||
            field_bytes(old.data(), laid[i]) == field_bytes(rec.data(), laid[i]))
          continue;
        what += (what.empty() ? "" : ", ") + laid[i].name + " \"" + m.text(old.data(), laid[i]) +
                "\" (the data: \"" + m.text(rec.data(), laid[i]) + "\")";
      }
      if (old[0] == '*') what += std::string(what.empty() ? "" : ", ") + "marked deleted";
      m.example(old.data(), what.empty() ? "as the data now says" : what);
      continue;
    }
    if (source_.same_values(old.data(), rec.data()))
      ++m.unchanged;
    else
      ++m.updated;
    put(rec);
  }
  while (k < m.kept.size()) put_kept();
  progress.draw(written_, written_);
  for (const Impl::Old& o : m.old) {
    if (o.matched || !o.touched) continue;
    if (!o.changed) {
      ++m.removed;
      continue;
    }
    m.table->read_record(o.recno, old);
    ++m.changed_gone;
    m.example(old.data(), std::string(old[0] == '*' ? "marked deleted; " : "") +
                              "its licence, location or frequency is gone from the data");
  }
}

std::string TableUpdate::report(std::string_view date_after) const {
  const Impl& m = *impl_;
  std::string r;
  auto line = [&](const std::string& s) { r += s + "\n"; };
  line("update: " + grouped(m.added) + " added, " + grouped(m.updated) + " updated, " +
       grouped(m.removed) + " removed (their source gone), " + grouped(m.unchanged) + " unchanged" +
       (m.daily ? ", " + counted(m.untouched, "record") +
                      " of licences the daily archives do not name (left as they were)"
                : ""));
  uint64_t changes = m.changed_with_data + m.changed_gone + m.changed_untouched;
  std::string of = grouped(m.changed_with_data) + " whose source has new data, " +
                   grouped(m.changed_gone) + " whose source is gone";
  if (m.daily) of += ", " + grouped(m.changed_untouched) + " of licences the dailies do not name";
  line("your changes kept as you left them: " + grouped(changes) +
       (changes ? " (" + of + ")" : ""));
  for (const std::string& e : m.examples) line(e);
  if (m.examples_total > m.examples.size())
    line("  and " + grouped(m.examples_total - m.examples.size()) + " more");
  line("your own records kept: " + grouped(m.own) +
       (m.own_deleted ? " (" + grouped(m.own_deleted) + " marked deleted)" : ""));
  line("the table's data date: " + shown_date(date_before_) + " before, " + shown_date(date_after) +
       " after");
  return r;
}

}  // namespace kv::tools
