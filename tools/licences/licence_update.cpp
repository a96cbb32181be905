// The update of a table from newer licence data (see licence_update.h).
//
// The table is read twice: a first look for the states and places its
// records of the data lie in (the update's filters when none are given),
// then the records of the data as an array of keys sorted for lookup (40
// bytes each), and the records that stay as they are (the user's own,
// those the user changed, those outside the filters, and with dailies
// those of licences the dailies do not name) as their record numbers with
// their place in the order.  The merge then walks the new data's records in
// order, writing before each the kept records that come before it, and
// reads a kept record's bytes back from the table only when it writes it.
#include "licences/licence_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/progress.h"
#include "shared/whole_table.h"
#include "table/field_text.h"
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

SourceFields::SourceFields(const std::vector<FieldDesc>& laid) : laid_(&laid) {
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
  state_ = field_named(laid, table::kStateField.name);
  if (state_ >= 0 && (at(state_).type != table::kStateField.type ||
                      at(state_).length != table::kStateField.length))
    state_ = -1;
}

bool SourceFields::is_source(size_t field) const {
  int i = static_cast<int>(field);
  return i == id_ || i == location_ || i == filed_ || i == date_ || i == check_;
}

// A layout with STATE checks the key and STATE too; one without it is a
// table written before, whose checks cover the fields other than the source
// fields.
bool SourceFields::in_check(size_t field) const {
  int i = static_cast<int>(field);
  if (has_state()) return i != date_ && i != check_;
  return !is_source(field);
}

std::string SourceFields::check_of(const char* rec) const {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < laid_->size(); ++i)
    if (in_check(i)) h = fnv1a(h, field_bytes(rec, (*laid_)[i]));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", h);
  return buf;
}

void SourceFields::recheck(std::string& rec) const {
  std::string check = check_of(rec.data());
  std::memcpy(rec.data() + at(check_).offset, check.data(), check.size());
}

void SourceFields::stamp(std::string& rec, const SourceKey& key, std::string_view date) const {
  const FieldDesc& id = at(id_);
  const FieldDesc& loc = at(location_);
  const FieldDesc& filed = at(filed_);
  put_number(rec.data() + id.offset, id, static_cast<int64_t>(key.licence));
  put_number(rec.data() + loc.offset, loc, static_cast<int64_t>(key.location));
  put_number(rec.data() + filed.offset, filed, key.filed);
  set_date(rec, date);
  recheck(rec);
}

bool SourceFields::key_of(const char* rec, SourceKey& key) const {
  int64_t id = 0, loc = 0;
  if (!stored_number(field_bytes(rec, at(id_)), 0, id) || id < 0) return false;
  key.licence = static_cast<uint64_t>(id);
  key.location = stored_number(field_bytes(rec, at(location_)), 0, loc) ? static_cast<uint64_t>(loc)
                                                                        : UINT64_MAX;
  if (!stored_number(field_bytes(rec, at(filed_)), 8, key.filed)) key.filed = -1;
  return true;
}

bool SourceFields::as_written(const char* rec) const {
  return rec[0] != '*' && check_of(rec) == field_bytes(rec, at(check_));
}

bool SourceFields::same_values(const char* a, const char* b) const {
  for (size_t i = 0; i < laid_->size(); ++i)
    if (!is_source(i) && field_bytes(a, (*laid_)[i]) != field_bytes(b, (*laid_)[i])) return false;
  return true;
}

std::string SourceFields::date_of(const char* rec) const {
  std::string_view d = field_bytes(rec, at(date_));
  if (trimmed(d).size() != 8) return "";
  return std::string(d);
}

void SourceFields::set_date(std::string& rec, std::string_view date) const {
  char* to = rec.data() + at(date_).offset;
  std::memset(to, ' ', 8);
  std::memcpy(to, date.data(), std::min<size_t>(date.size(), 8));
}

std::string SourceFields::state_of(const char* rec) const {
  if (!has_state()) return "";
  std::string_view st = field_bytes(rec, at(state_));
  return state_number(st) ? std::string(st) : "";
}

void SourceFields::set_state(std::string& rec, std::string_view state) const {
  if (!has_state()) return;
  char* to = rec.data() + at(state_).offset;
  std::memset(to, ' ', 2);
  std::memcpy(to, state.data(), std::min<size_t>(state.size(), 2));
}

uint16_t state_number(std::string_view s) {
  if (s.size() != 2 || s[0] < 'A' || s[0] > 'Z' || s[1] < 'A' || s[1] > 'Z') return 0;
  return static_cast<uint16_t>((s[0] - 'A') * 26 + (s[1] - 'A') + 1);
}

std::string state_letters(uint16_t n) {
  if (n == 0 || n > 26 * 26) return "";
  return {static_cast<char>('A' + (n - 1) / 26), static_cast<char>('A' + (n - 1) % 26)};
}

// ------------------------------------------------------------ RecordOrder

RecordOrder::RecordOrder(const std::vector<FieldDesc>& laid) {
  auto at = [&](const char* name) {
    int i = field_named(laid, name);
    return i < 0 ? nullptr : &laid[static_cast<size_t>(i)];
  };
  city_ = at(table::kCityField.name);
  county_ = at(table::kCountyField.name);
  frequency_ = at(table::kFrequencyField.name);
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
  Impl(platform::FileSystem& fs, Console& c, const std::string& p)
      : table(table::DbfFile::open(fs, p, true, true)), path(p), console(c), clock(fs.clock()) {
    // An update writes the table anew: the records past a cut would be lost.
    refuse_truncated(fs, *table);
  }
  std::unique_ptr<table::DbfFile> table;
  std::string path;
  Console& console;
  platform::Clock& clock;
  UpdateFilters filters;
  bool surveyed = false;
  // Where each field of the layout written comes from in the table's
  // records: (offset written, offset read, length); none when the layouts
  // are the same.
  struct Copy {
    int to, from, length;
  };
  std::vector<Copy> copies;
  size_t reclen = 1;
  // A record of the data, by its key.
  struct Old {
    SourceKey key;
    uint32_t recno;
    uint32_t kept_at;  // its entry in kept, or kNotKept
    bool changed;      // by the user, or a copy of the data's record: kept as it is
    bool copy;         // one more record of a key whose data's record is another
    bool touched;      // its licence is given anew (always, from a weekly archive)
    bool inside;       // within the update's filters, or its key in the new data
    uint16_t state;    // its STATE, or the one its location has in the new data; 0: unknown
    bool matched = false;
    bool kept() const { return changed || !touched || !inside; }  // in the kept list
  };
  static constexpr uint32_t kNotKept = UINT32_MAX;
  std::vector<Old> old;
  // A record written as it is, at its place in the order.
  struct Kept {
    RecordOrder::Key key;
    uint32_t recno;
    bool restamp;  // a record of the data of a licence not touched: takes the new date
    bool recheck;  // a record of the data as written, in a layout that gains fields
    uint16_t state;
  };
  std::vector<Kept> kept;
  bool daily = false;

  // Tallies for the report.
  uint64_t added = 0, updated = 0, unchanged = 0, removed = 0, changed_with_data = 0,
           changed_gone = 0, changed_untouched = 0, own = 0, own_deleted = 0, untouched = 0;
  std::map<std::string, uint64_t> outside_states;  // records kept outside the states, by state
  uint64_t outside_counties = 0;                   // ... in the states, outside the counties
  uint64_t left_out = 0;                           // the new data's outside the table's places
  std::set<std::string> left_out_places;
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
    int call = at(table::kCallsignField.name), freq = at(table::kFrequencyField.name);
    std::string who = call >= 0 ? text(rec, laid[static_cast<size_t>(call)]) : "";
    if (freq >= 0) who += (who.empty() ? "" : " ") + text(rec, laid[static_cast<size_t>(freq)]);
    examples.push_back("  " + who + ": " + what);
  }
  // A record of the table in the layout written.
  void read(uint32_t recno, std::string& out) {
    if (copies.empty()) {
      table->read_record(recno, out);
      return;
    }
    std::string in;
    table->read_record(recno, in);
    out.assign(reclen, ' ');
    out[0] = in[0];
    for (const Copy& c : copies)
      std::memcpy(out.data() + c.to, in.data() + c.from, static_cast<size_t>(c.length));
  }
  // COUNTY trimmed, of a record of the table's layout or of the one written.
  std::string county(const char* rec) const { return county(rec, table->fields()); }
  static std::string county(const char* rec, const std::vector<FieldDesc>& laid) {
    int i = field_named(laid, table::kCountyField.name);
    return i < 0 ? "" : std::string(trimmed(field_bytes(rec, laid[static_cast<size_t>(i)])));
  }
  // Whether a record of the state and county lies within the filters; an
  // unknown state (a record whose location the new data does not have
  // anywhere) does.
  bool within(const std::string& state, const std::string& county) const {
    if (state.empty()) return true;
    if (filters.own) return filters.places.count(state + county) > 0;
    if (!filters.states.empty() &&
        std::find(filters.states.begin(), filters.states.end(), state) == filters.states.end())
      return false;
    return filters.counties.empty() ||
           std::any_of(filters.counties.begin(), filters.counties.end(),
                       [&](const std::string& c) { return table::iequal(county, c); });
  }
  void count_outside(const std::string& state) {
    bool state_in =
        filters.own
            ? std::any_of(filters.places.begin(), filters.places.end(),
                          [&](const std::string& p) { return p.compare(0, 2, state) == 0; })
            : filters.states.empty() || std::find(filters.states.begin(), filters.states.end(),
                                                  state) != filters.states.end();
    if (state_in)
      ++outside_counties;
    else
      ++outside_states[state];
  }
};

// The layout written: the table's, with MODE, LATITUDE, LONGITUDE, STATE
// and CLASS where it lacks them, before its first source field.
std::vector<FieldDesc> written_layout(const std::string& path, const std::vector<FieldDesc>& laid,
                                      std::string& added) {
  std::vector<FieldDesc> out;
  std::vector<table::FreqField> tool(table::kLicenceFields.begin(), table::kLicenceFields.end());
  tool.push_back(table::kStateField);
  tool.push_back(table::kClassField);
  bool placed = false;
  for (const FieldDesc& f : laid) {
    bool source = std::any_of(table::kSourceFields.begin(), table::kSourceFields.end(),
                              [&](const table::FreqField& s) { return f.name == s.name; });
    if (source && !placed) {
      placed = true;
      for (const table::FreqField& t : tool)
        if (field_named(laid, t.name) < 0) {
          out.push_back({t.name, t.type, t.length, t.decimals, 0});
          added += (added.empty() ? "" : ", ") + std::string(t.name) + " " + t.type + " " +
                   std::to_string(t.length) + (t.decimals ? "." + std::to_string(t.decimals) : "");
        }
    }
    out.push_back({f.name, f.type, f.length, f.decimals, 0});
  }
  return table::layout_fields(path, out);
}

TableUpdate::TableUpdate(platform::FileSystem& fs, Console& console, const std::string& path)
    : impl_(std::make_unique<Impl>(fs, console, path)),
      laid_(impl_->table->fields()),
      in_(impl_->table->fields()),
      source_(laid_),
      order_(impl_->table->fields()) {
  const std::vector<FieldDesc>& laid = impl_->table->fields();
  std::string missing;
  for (const table::FreqField& f : table::kSourceFields)
    if (field_named(laid, f.name) < 0)
      missing += (missing.empty() ? "" : ", ") + std::string(f.name);
  if (!in_.present())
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
  if (field_named(laid, table::kStateField.name) >= 0 && !in_.has_state())
    throw TableError(TableOp::Open, path,
                     "its field STATE is not C 2, as the licences command writes it");
  int klass = field_named(laid, table::kClassField.name);
  if (klass >= 0 && (laid[static_cast<size_t>(klass)].type != table::kClassField.type ||
                     laid[static_cast<size_t>(klass)].length != table::kClassField.length))
    throw TableError(TableOp::Open, path,
                     "its field CLASS is not C 4, as the licences command writes it");
  laid_ = written_layout(path, laid, added_fields_);
  source_ = SourceFields(laid_);
  if (!added_fields_.empty()) {
    for (const FieldDesc& f : laid_) {
      int from = field_named(laid, f.name.c_str());
      if (from >= 0)
        impl_->copies.push_back({f.offset, laid[static_cast<size_t>(from)].offset, f.length});
    }
    impl_->reclen = static_cast<size_t>(laid_.back().offset + laid_.back().length);
  }
}

TableUpdate::~TableUpdate() = default;

TableSurvey& TableUpdate::survey() {
  Impl& m = *impl_;
  if (m.surveyed) return survey_;
  m.surveyed = true;
  std::set<std::string> states;
  m.table->scan([&](uint32_t, const char* rec) {
    SourceKey key;
    if (!in_.key_of(rec, key)) return;
    ++survey_.data_records;
    std::string state = in_.state_of(rec);
    if (state.empty() && key.location <= kMaxLocationNumber)
      survey_.unplaced.emplace(location_key(key.licence, key.location), 0);
    if (state.empty()) return;
    states.insert(state);
    survey_.places.insert(state + m.county(rec));
  });
  survey_.states.assign(states.begin(), states.end());
  return survey_;
}

void TableUpdate::set_filters(UpdateFilters filters) { impl_->filters = std::move(filters); }

void TableUpdate::read(const std::function<bool(uint64_t)>* touched,
                       const std::function<bool(const SourceKey&)>& in_new_data) {
  Impl& m = *impl_;
  m.daily = touched != nullptr;
  Progress progress(m.console, m.clock, "reading " + m.path, m.table->record_count());
  m.table->scan([&](uint32_t recno, const char* rec) {
    progress.update(recno, recno);
    SourceKey key;
    if (!in_.key_of(rec, key)) {
      ++m.own;
      m.own_deleted += rec[0] == '*';
      m.kept.push_back({order_.key_of(rec), recno, false, false, 0});
      return;
    }
    std::string date = in_.date_of(rec);
    if (date > date_before_) date_before_ = date;
    // A key that does not read whole (a source field typed over) names no
    // source: kept as a change of the user's.
    bool changed = !in_.as_written(rec) || key.location == UINT64_MAX || key.filed < 0;
    std::string state = in_.state_of(rec);
    if (state.empty() && key.location <= kMaxLocationNumber) {
      auto at = survey_.unplaced.find(location_key(key.licence, key.location));
      if (at != survey_.unplaced.end()) state = state_letters(at->second);
    }
    bool inside = m.within(state, m.county(rec)) || (!changed && in_new_data(key));
    Impl::Old o{key,
                recno,
                Impl::kNotKept,
                changed,
                false,
                !touched || (*touched)(key.licence),
                inside,
                state_number(state)};
    if (o.kept()) {
      o.kept_at = static_cast<uint32_t>(m.kept.size());
      m.kept.push_back(
          {order_.key_of(rec), recno, !changed && inside, !changed && !m.copies.empty(), o.state});
    }
    m.old.push_back(o);
  });
  progress.draw(m.table->record_count(), m.table->record_count());
  std::stable_sort(m.old.begin(), m.old.end(),
                   [](const Impl::Old& a, const Impl::Old& b) { return a.key < b.key; });
  // Records of one source (a record copied by another program): the first
  // in record order whose check holds is the data's, the others the user's,
  // kept as they are.
  std::string rec;
  bool data_seen = false;
  for (size_t i = 0; i < m.old.size(); ++i) {
    Impl::Old& o = m.old[i];
    if (i == 0 || o.key != m.old[i - 1].key) data_seen = false;
    if (o.changed) continue;
    if (!data_seen) {
      data_seen = true;
      continue;
    }
    o.changed = o.copy = true;
    if (o.kept_at != Impl::kNotKept) {
      m.kept[o.kept_at].restamp = m.kept[o.kept_at].recheck = false;
      continue;
    }
    o.kept_at = static_cast<uint32_t>(m.kept.size());
    m.table->read_record(o.recno, rec);
    m.kept.push_back({order_.key_of(rec.data()), o.recno, false, false, o.state});
  }
  for (const Impl::Old& o : m.old) {
    m.untouched += !o.touched && o.inside;
    m.changed_untouched += o.changed && !o.touched && o.inside;
  }
  std::sort(m.kept.begin(), m.kept.end(), [&](const Impl::Kept& a, const Impl::Kept& b) {
    if (order_.less(a.key, b.key)) return true;
    return !order_.less(b.key, a.key) && a.recno < b.recno;
  });
}

namespace {

// What the user's version of a record says against the data's, for the report.
std::string differences(const SourceFields& source, const std::vector<FieldDesc>& laid,
                        const std::string& mine, const std::string& data,
                        const std::function<std::string(const char*, const FieldDesc&)>& text) {
  std::string what;
  for (size_t i = 0; i < laid.size(); ++i) {
    // A STATE or CLASS blank on the user's record is one an update added.
    bool added =
        (laid[i].name == table::kStateField.name || laid[i].name == table::kClassField.name) &&
        trimmed(field_bytes(mine.data(), laid[i])).empty();
    if (source.is_source(i) || added ||
        field_bytes(mine.data(), laid[i]) == field_bytes(data.data(), laid[i]))
      continue;
    what += (what.empty() ? "" : ", ") + laid[i].name + " \"" + text(mine.data(), laid[i]) +
            "\" (the data: \"" + text(data.data(), laid[i]) + "\")";
  }
  if (mine[0] == '*') what += std::string(what.empty() ? "" : ", ") + "marked deleted";
  return what;
}

}  // namespace

// The records of one key in the table met by the new data's record rec:
// the data's record among them takes rec's values; the user's are kept and
// reported with what the data says; when several share the key and none is
// the data's, rec is added anew.
void TableUpdate::meet(size_t first, size_t end, const std::string& rec,
                       const std::function<void(const std::string&)>& put) {
  Impl& m = *impl_;
  std::string old;
  const Impl::Old* data = nullptr;
  auto text = [&](const char* r, const FieldDesc& f) { return m.text(r, f); };
  for (size_t i = first; i < end; ++i) {
    Impl::Old& o = m.old[i];
    o.matched = true;
    if (!o.changed) {
      data = &o;
      continue;
    }
    m.read(o.recno, old);
    ++m.changed_with_data;
    std::string what = differences(source_, laid_, old, rec, text);
    if (what.empty())
      what = o.copy
                 ? "a copy of the data's record (LICENSE_ID " + std::to_string(o.key.licence) + ")"
                 : "as the data now says";
    m.example(old.data(), what);
  }
  if (data) {
    m.read(data->recno, old);
    ++(source_.same_values(old.data(), rec.data()) ? m.unchanged : m.updated);
    put(rec);
  } else if (end - first > 1) {
    ++m.added;
    put(rec);
  }
}

void TableUpdate::merge(const NextRecord& next, std::string_view date,
                        const std::function<void(const std::string&)>& out) {
  Impl& m = *impl_;
  Progress progress(m.console, m.clock, "writing", m.table->record_count());
  auto put = [&](const std::string& rec) {
    out(rec);
    ++written_;
    SourceKey key;
    if (source_.key_of(rec.data(), key))
      date_after_ = std::max(date_after_, source_.date_of(rec.data()));
    progress.update(written_, written_);
  };
  std::string rec, old;
  size_t k = 0;
  auto put_kept = [&] {
    const Impl::Kept& kept = m.kept[k++];
    m.read(kept.recno, old);
    if (kept.restamp) source_.set_date(old, date);
    if (kept.recheck) {
      source_.set_state(old, state_letters(kept.state));
      source_.recheck(old);
    }
    put(old);
  };
  SourceKey key;
  while (next(rec, key)) {
    if (m.filters.own) {
      std::string place = source_.state_of(rec.data()) + Impl::county(rec.data(), laid_);
      if (!m.filters.places.count(place)) {
        ++m.left_out;
        m.left_out_places.insert(place);
        continue;
      }
    }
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
    auto end = std::find_if(it, m.old.end(), [&](const Impl::Old& o) { return o.key != key; });
    meet(static_cast<size_t>(it - m.old.begin()), static_cast<size_t>(end - m.old.begin()), rec,
         put);
  }
  while (k < m.kept.size()) put_kept();
  progress.draw(written_, written_);
  for (const Impl::Old& o : m.old) {
    if (o.matched) continue;
    if (!o.inside) {
      m.count_outside(state_letters(o.state));
      continue;
    }
    if (!o.touched) continue;
    if (!o.changed) {
      ++m.removed;
      continue;
    }
    m.read(o.recno, old);
    ++m.changed_gone;
    m.example(old.data(), std::string(old[0] == '*' ? "marked deleted; " : "") +
                              "its licence, location or frequency is gone from the data");
  }
}

uint64_t TableUpdate::removed() const { return impl_->removed; }

namespace {

std::string listed(const std::vector<std::string>& v, const char* last) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i == 0 ? "" : i + 1 == v.size() ? last : ", ") + v[i];
  return s;
}

}  // namespace

// The report's lines on the records outside the update's filters: those of
// the table kept, those of the new data left out.
std::string TableUpdate::report_outside() const {
  const Impl& m = *impl_;
  std::string r;
  uint64_t outside = 0;
  std::vector<std::string> states;
  for (const auto& [state, n] : m.outside_states) {
    outside += n;
    states.push_back(state.empty() ? "no known state" : state);
  }
  if (outside)
    r += counted(outside, "record") + " of " + listed(states, " and ") +
         " outside this update's states, kept\n";
  if (m.outside_counties)
    r += counted(m.outside_counties, "record") + " outside this update's counties, kept\n";
  if (m.left_out) {
    std::set<std::string> of;
    for (const std::string& p : m.left_out_places) of.insert(p.substr(0, 2));
    std::vector<std::string> st(of.begin(), of.end());
    r += counted(m.left_out, "record") + " in " + counted(m.left_out_places.size(), "county") +
         " the table does not hold, left out: give --state " + listed(st, ",") +
         " alone to take the whole state" + (st.size() > 1 ? "s" : "") + "\n";
  }
  return r;
}

std::string TableUpdate::report() const {
  const Impl& m = *impl_;
  std::string r;
  auto line = [&](const std::string& s) { r += s + "\n"; };
  line("update: " + grouped(m.added) + " added, " + grouped(m.updated) + " updated, " +
       grouped(m.removed) + " removed (their source gone), " + grouped(m.unchanged) + " unchanged" +
       (m.daily ? ", " + counted(m.untouched, "record") +
                      " of licences the daily archives do not name (left as they were)"
                : ""));
  r += report_outside();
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
  if (!added_fields_.empty())
    line("fields added: " + added_fields_ + " (the table was written before the command wrote " +
         (added_fields_.find(',') == std::string::npos ? "it" : "them") + ")");
  line("the table's data date: " + shown_date(date_before_) + " before, " +
       shown_date(date_after_) + " after");
  return r;
}

}  // namespace kv::tools
