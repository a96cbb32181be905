// WorkArea: the record pointer over one table and its open indexes.
//
// The pointer is a record number with the EOF, BOF and FOUND flags beside it
// and a copy of the current record (a blank one at the end position, so that
// fields read blank or zero there).  Moves follow the controlling index when
// there is one, else record numbers; with the deleted filter on, every move
// steps on over marked records.
//
// The index cursor lives in the NtxIndex object and is only trusted while
// `synced` says that it stands on the current record.  Anything that may
// have moved it away (a go_to, a changed key, an append) clears the flag, and
// the next move in key order first finds the current record's entry again by
// its key and record number, so a skip costs a few page reads whatever the
// size of the table.  A record whose entry is missing (an index that is not
// up to date) continues from the place where its key would stand.
//
// Changes go to the file first and then to the indexes: a crash between the
// two leaves a table with every change in it and an index that a rebuild
// mends, never the other way round.
#include "table/work_area.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "table/field_text.h"
#include "table/index_builds.h"
#include "table/key_expr.h"
#include "table/table_error.h"

namespace kv::table {

namespace {

// Entries of the controlling index a forward step tells the table of, for
// the processor's caches; and every kHintSpan / 2 steps the next kHintSpan,
// for the page cache: a cold table's pages are then read many at a time,
// well before the walk reaches them.  While the pages turn out to be in
// memory the steps between two looks double, up to kHintRest: a warm walk
// then pays for a look now and then only.
constexpr int kAhead = 8;
// The entries a look ahead for the processor's caches takes at once; the
// steps through them use them without asking the index again.
constexpr int kAheadBatch = 64;
constexpr int kHintSpan = 512;
constexpr int kHintRest = 16384;

struct AreaIndex {
  std::unique_ptr<NtxIndex> index;
  std::optional<KeyExpr> expr;    // the stored key text, compiled
  std::function<Value()> key_fn;  // for a key text outside the allow-list
  KeySpec spec;
};

// The key of a key_fn index, typed by the first value the function gives.
KeySpec spec_for_value(const std::string& path, const std::string& text, const Value& v) {
  KeySpec s;
  s.expr = text;
  if (v.is_string()) {
    s.type = KeyType::Character;
    s.key_size = std::max<int>(1, static_cast<int>(std::min<size_t>(v.str().size(), 250)));
  } else if (v.is_number()) {
    const Number& n = v.number_info();
    s.type = KeyType::Numeric;
    s.decimals = std::max(0, n.decimals);
    s.key_size = n.width > 0 ? n.width : 10 + (s.decimals > 0 ? s.decimals + 1 : 0);
  } else if (v.is_date()) {
    s.type = KeyType::Date;
    s.key_size = 8;
  } else {
    throw TableError(TableOp::Index, path, "the key gives a value that cannot be indexed");
  }
  return s;
}

}  // namespace

struct WorkArea::Impl {
  platform::FileSystem* fs = nullptr;  // the table's and its indexes'
  std::string alias;
  bool exclusive = true;
  std::unique_ptr<DbfFile> table;
  std::vector<AreaIndex> indexes;  // destroyed before the table
  int order = -1;                  // the controlling index, -1 for record order
  bool filter = false;

  uint32_t recno = 1;
  int hint_in = 0;                // forward steps until the table is told of the next kHintSpan
  int hint_rest = kHintSpan / 2;  // the steps between two tellings, now
  // The entries after the current one as the last look ahead found them,
  // [ahead_at, ahead_n) still to come.  Only hints are taken from them.
  uint32_t ahead_recs[kAheadBatch] = {};
  int ahead_at = 0, ahead_n = 0;
  bool eof = true, bof = true, found = false;
  std::string rec;
  bool synced = false;

  uint32_t count() const { return table->record_count(); }
  AreaIndex* controlling() { return order >= 0 ? &indexes[static_cast<size_t>(order)] : nullptr; }
  bool at_end() const { return recno > count(); }

  void load(uint32_t r) {
    recno = r;
    table->read_record(r, rec);
  }

  void to_end() {
    recno = count() + 1;
    rec = table->blank_record();
    eof = true;
    synced = false;
  }

  // Adds r to the table, then to every open index, and makes it current.
  void append(std::string r) {
    uint32_t n = table->append(r);
    recno = n;
    rec = std::move(r);
    eof = bof = found = false;
    synced = false;
    for (AreaIndex& ix : indexes) ix.index->insert(key_of(ix), n);
  }

  bool visible(uint32_t r) {
    if (!filter) return true;
    load(r);
    return rec[0] != '*';
  }

  std::string key_of(const AreaIndex& ix) const {
    if (ix.expr) return ix.expr->key(rec);
    return encode_key(ix.key_fn(), ix.spec);
  }

  // Lands on the first visible record from the index entry r on, walking in
  // the given direction; false when there is none.
  bool settle(NtxIndex& ix, uint32_t& r, bool forward) {
    while (true) {
      if (r >= 1 && r <= count() && visible(r)) {
        if (!filter) load(r);
        return true;
      }
      if (!(forward ? ix.next(r) : ix.prev(r))) return false;
    }
  }

  void top() {
    eof = bof = found = false;
    if (AreaIndex* ix = controlling()) {
      uint32_t r = 0;
      bool on = ix->index->first(r);
      // The first record alone is asked for: on a cold table its page is
      // then read by itself, not with the megabytes around it that a fault
      // would read.  A walk from here asks for the rest as it steps.
      if (on) table->will_need(&r, 1);
      hint_in = 0;
      hint_rest = kHintSpan / 2;
      synced = on && settle(*ix->index, r, true);
      if (!synced) {
        to_end();
        bof = true;
      }
      return;
    }
    uint32_t r = 1;
    while (r <= count() && !visible(r)) ++r;
    if (r > count()) {
      to_end();
      bof = true;
    } else {
      load(r);
    }
  }

  void bottom() {
    eof = bof = found = false;
    if (AreaIndex* ix = controlling()) {
      uint32_t r = 0;
      synced = ix->index->last(r) && settle(*ix->index, r, false);
      if (!synced) {
        to_end();
        bof = true;
      }
      return;
    }
    uint32_t r = count();
    while (r >= 1 && !visible(r)) --r;
    if (r == 0) {
      to_end();
      bof = true;
    } else {
      load(r);
    }
  }

  enum class Sync { OnEntry, BeforeEntry, AtEnd };

  // Puts the index cursor back on the current record's entry.  When the
  // entry is missing, the cursor goes to the first entry after where it
  // would be (BeforeEntry, its record number in r).
  Sync sync(AreaIndex& ix, uint32_t& r) {
    if (synced) return Sync::OnEntry;
    std::string key = key_of(ix);
    if (ix.index->locate(key, recno)) {
      synced = true;
      return Sync::OnEntry;
    }
    bool hit = false;
    return ix.index->seek(key, r, hit) ? Sync::BeforeEntry : Sync::AtEnd;
  }

  // One step forward in the current order; false past the last record.
  bool step_forward() {
    if (at_end()) return false;
    if (AreaIndex* ix = controlling()) {
      uint32_t r = 0;
      Sync s = sync(*ix, r);
      bool have = s == Sync::BeforeEntry || (s == Sync::OnEntry && ix->index->next(r));
      synced = have && settle(*ix->index, r, true);
      if (synced) tell_ahead(*ix->index);
      return synced;
    }
    uint32_t r = recno + 1;
    while (r <= count() && !visible(r)) ++r;
    if (r > count()) return false;
    load(r);
    return true;
  }

  void tell_ahead(NtxIndex& ix) {
    uint32_t next[kHintSpan];
    if (--hint_in > 0) {
      prefetch_ahead(ix);
      return;
    }
    int n = ix.ahead(next, kHintSpan);
    table->will_read(next, std::min(n, kAhead));
    rest_after(table->will_need(next, n));
  }

  // Tells the table of the entries after the one just landed on, from the
  // look ahead while the walk lands where it said, else from a new one.
  void prefetch_ahead(NtxIndex& ix) {
    if (ahead_at < ahead_n && ahead_recs[ahead_at] == recno && ahead_n - ahead_at > kAhead) {
      ++ahead_at;
    } else {
      ahead_n = ix.ahead(ahead_recs, kAheadBatch);
      ahead_at = 0;
    }
    table->will_read(ahead_recs + ahead_at, ahead_n - ahead_at);
  }

  // The same from the entry r the cursor has just landed on, r included.
  void tell_from(NtxIndex& ix, uint32_t r) {
    uint32_t next[kHintSpan];
    next[0] = r;
    int n = 1 + ix.ahead(next + 1, kHintSpan - 1);
    hint_rest = kHintSpan / 2;
    rest_after(table->will_need(next, n));
  }

  void rest_after(bool asked) {
    hint_rest = asked ? kHintSpan / 2 : std::min(hint_rest * 2, kHintRest);
    hint_in = hint_rest;
  }

  // One step back; false before the first record.
  bool step_back() {
    if (AreaIndex* ix = controlling()) {
      uint32_t r = 0;
      bool have;
      if (at_end()) {
        have = ix->index->last(r);
      } else {
        Sync s = sync(*ix, r);
        have = s == Sync::AtEnd ? ix->index->last(r) : ix->index->prev(r);
      }
      synced = have && settle(*ix->index, r, false);
      return synced;
    }
    uint32_t r = std::min(recno, count() + 1) - 1;
    while (r >= 1 && !visible(r)) --r;
    if (r == 0) return false;
    load(r);
    return true;
  }
};

WorkArea::WorkArea() : impl_(std::make_unique<Impl>()) {}
WorkArea::~WorkArea() = default;

std::unique_ptr<WorkArea> WorkArea::open(platform::FileSystem& fs, const std::string& path,
                                         const std::string& alias, bool exclusive, bool readonly) {
  std::unique_ptr<WorkArea> a(new WorkArea());
  a->impl_->fs = &fs;
  a->impl_->alias = alias;
  a->impl_->exclusive = exclusive;
  a->impl_->table = DbfFile::open(fs, path, exclusive, readonly);
  a->impl_->top();
  return a;
}

const std::string& WorkArea::alias() const { return impl_->alias; }
DbfFile& WorkArea::table() { return *impl_->table; }
void WorkArea::set_deleted_filter(bool on) { impl_->filter = on; }

void WorkArea::go_top() { impl_->top(); }
void WorkArea::go_bottom() { impl_->bottom(); }

void WorkArea::go_to(uint32_t recno) {
  Impl& m = *impl_;
  m.found = false;
  m.synced = false;
  if (recno >= 1 && recno <= m.count()) {
    m.load(recno);
    m.eof = m.bof = false;
  } else {
    m.to_end();
    m.bof = true;
  }
}

void WorkArea::skip(long long n) {
  Impl& m = *impl_;
  m.found = false;
  if (n == 0) {
    // A re-read: the record comes from the file again, the flags stay.
    m.table->drop_cache();
    if (m.at_end())
      m.rec = m.table->blank_record();
    else
      m.load(m.recno);
    return;
  }
  if (n > 0) {
    m.bof = false;
    if (!m.controlling() && !m.filter) {
      unsigned long long target =
          static_cast<unsigned long long>(m.recno) + static_cast<unsigned long long>(n);
      if (m.at_end() || target > m.count()) {
        m.to_end();
        m.bof = m.count() == 0;
      } else {
        m.load(static_cast<uint32_t>(target));
        m.eof = false;
      }
      return;
    }
    // No more steps than records: past them the pointer is at the end.
    unsigned long long steps =
        std::min<unsigned long long>(static_cast<unsigned long long>(n), m.count() + 1ull);
    for (unsigned long long i = 0; i < steps; ++i) {
      if (!m.step_forward()) {
        m.to_end();
        m.bof = m.count() == 0;
        return;
      }
    }
    m.eof = false;
    return;
  }
  m.eof = m.bof = false;
  unsigned long long back = n == LLONG_MIN ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                           : static_cast<unsigned long long>(-n);
  if (!m.controlling() && !m.filter) {
    unsigned long long from = std::min<unsigned long long>(m.recno, m.count() + 1ull);
    if (back >= from) {
      m.top();
      m.bof = true;
    } else {
      m.load(static_cast<uint32_t>(from - back));
    }
    return;
  }
  unsigned long long steps = std::min<unsigned long long>(back, m.count() + 1ull);
  for (unsigned long long i = 0; i < steps; ++i) {
    if (!m.step_back()) {
      m.top();
      m.bof = true;
      return;
    }
  }
}

bool WorkArea::seek(const Value& key, bool soft) {
  Impl& m = *impl_;
  AreaIndex* ix = m.controlling();
  if (!ix)
    throw TableError(TableOp::Index, m.table->path(), "no index is in use for a seek", 0, false,
                     true);
  std::string want = ix->index->seek_key(key);
  m.eof = m.bof = m.found = false;
  uint32_t r = 0;
  bool hit = false;
  bool landed = ix->index->seek(want, r, hit);
  if (landed && m.filter) {
    uint32_t first = r;
    landed = m.settle(*ix->index, r, true);
    // Passing over marked records may have left the sought key behind.
    if (landed && r != first) hit = m.key_of(*ix).compare(0, want.size(), want) == 0;
  } else if (landed) {
    // A key found is where a walk starts: its first records are asked for
    // with the rest, before the first of them is read.
    if (hit) m.tell_from(*ix->index, r);
    m.load(r);
  }
  if (landed && (hit || soft)) {
    m.synced = true;
    m.found = hit;
    return hit;
  }
  m.to_end();
  return false;
}

bool WorkArea::eof() const { return impl_->eof; }
bool WorkArea::bof() const { return impl_->bof; }
bool WorkArea::found() const { return impl_->found; }
uint32_t WorkArea::recno() const { return impl_->recno; }
uint32_t WorkArea::lastrec() const { return impl_->count(); }

bool WorkArea::deleted() const { return !impl_->at_end() && impl_->rec[0] == '*'; }

void WorkArea::delete_record() {
  Impl& m = *impl_;
  if (m.at_end()) return;
  std::string rec = m.rec;
  rec[0] = '*';
  m.table->write_record(m.recno, rec);
  m.rec = std::move(rec);
}

void WorkArea::recall() {
  Impl& m = *impl_;
  if (m.at_end()) return;
  std::string rec = m.rec;
  rec[0] = ' ';
  m.table->write_record(m.recno, rec);
  m.rec = std::move(rec);
}

void WorkArea::append_blank() { impl_->append(impl_->table->blank_record()); }

void WorkArea::append_with(int pos, const Value& v) {
  Impl& m = *impl_;
  if (pos < 1 || pos > fcount())
    throw TableError(TableOp::Write, m.table->path(), "no field " + std::to_string(pos), 0, false,
                     true);
  std::string rec = m.table->blank_record();
  m.table->put_field(rec, pos - 1, v);
  m.append(std::move(rec));
}

int WorkArea::fcount() const { return static_cast<int>(impl_->table->fields().size()); }

std::string WorkArea::field_name(int pos) const {
  const auto& f = impl_->table->fields();
  if (pos < 1 || static_cast<size_t>(pos) > f.size()) return "";
  return f[static_cast<size_t>(pos - 1)].name;
}

int WorkArea::field_pos(const std::string& name) const {
  return impl_->table->field_index(name) + 1;
}

Value WorkArea::get(int pos) const {
  if (pos < 1 || pos > fcount()) return Value();
  return impl_->table->get_field(impl_->rec, pos - 1);
}

bool WorkArea::chars(int pos, std::string_view& out) const {
  const auto& fields = impl_->table->fields();
  if (pos < 1 || static_cast<size_t>(pos) > fields.size()) return false;
  const FieldDesc& f = fields[static_cast<size_t>(pos - 1)];
  const std::string& rec = impl_->rec;
  if (f.type != 'C' || rec.size() < static_cast<size_t>(f.offset + f.length)) return false;
  out = std::string_view(rec).substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length));
  return true;
}

bool WorkArea::number_text(int pos, std::string_view& out) const {
  const auto& fields = impl_->table->fields();
  if (pos < 1 || static_cast<size_t>(pos) > fields.size()) return false;
  const FieldDesc& f = fields[static_cast<size_t>(pos - 1)];
  const std::string& rec = impl_->rec;
  if ((f.type != 'N' && f.type != 'F') || rec.size() < static_cast<size_t>(f.offset + f.length))
    return false;
  std::string_view text =
      std::string_view(rec).substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.length));
  if (!formats_as_itself(text, f.decimals)) return false;
  out = text;
  return true;
}

void WorkArea::put(int pos, const Value& v) {
  Impl& m = *impl_;
  if (pos < 1 || pos > fcount())
    throw TableError(TableOp::Write, m.table->path(), "no field " + std::to_string(pos), 0, false,
                     true);
  // At the end position there is no record: the value has nowhere to go.
  if (m.at_end()) return;
  std::vector<std::string> old_keys;
  old_keys.reserve(m.indexes.size());
  for (const AreaIndex& ix : m.indexes) old_keys.push_back(m.key_of(ix));
  std::string rec = m.rec;
  m.table->put_field(rec, pos - 1, v);
  if (rec == m.rec) return;
  m.table->write_record(m.recno, rec);
  m.rec = std::move(rec);
  for (size_t i = 0; i < m.indexes.size(); ++i) {
    AreaIndex& ix = m.indexes[i];
    std::string key = m.key_of(ix);
    if (key == old_keys[i]) continue;
    ix.index->remove(old_keys[i], m.recno);
    ix.index->insert(key, m.recno);
    if (static_cast<int>(i) == m.order) m.synced = false;
  }
}

void WorkArea::create_index(const std::string& path, const std::string& key_text,
                            const std::function<Value()>& key_fn, bool unique) {
  Impl& m = *impl_;
  // The build replaces the file under an exclusive lock, which an index of
  // this area open on the same file would hold: all indexes close first, as
  // the new one becomes the only open order.
  m.indexes.clear();
  m.order = -1;
  m.synced = false;
  std::optional<KeyExpr> expr;
  try {
    expr.emplace(KeyExpr::compile(key_text, *m.table));
  } catch (const TableError&) {
    if (!key_fn) throw;
  }
  AreaIndex ix;
  if (expr) {
    ix.spec = expr->spec();
    ix.spec.unique = unique;
    if (!unique) {
      build_index(*m.fs, path, *m.table, *expr);
    } else {
      IndexBuilder b(*m.fs, path, ix.spec);
      std::string k(static_cast<size_t>(ix.spec.key_size), ' ');
      m.table->scan([&](uint32_t recno, const char* rec) {
        expr->key_into(rec, k.data());
        b.add(k, recno);
      });
      b.finish();
    }
    OpenIndex oi = open_index(*m.fs, path, *m.table, m.exclusive);
    ix.index = std::move(oi.index);
    ix.expr.emplace(std::move(oi.key));
  } else {
    // The key function reads the current record, so each record is made
    // current in turn; the first value (the blank record's for an empty
    // table) fixes the key's type and size.
    uint32_t n = m.count();
    go_to(n > 0 ? 1 : 0);
    Value first = key_fn();
    // A bare field name the table lacks reads as nothing: name the field.
    std::string missing = missing_key_field(key_text, *m.table);
    if (first.is_nil() && !missing.empty()) throw TableError(TableOp::Index, path, missing);
    ix.spec = spec_for_value(path, key_text, first);
    ix.spec.unique = unique;
    IndexBuilder b(*m.fs, path, ix.spec);
    for (uint32_t r = 1; r <= n; ++r) {
      go_to(r);
      b.add(encode_key(key_fn(), ix.spec), r);
    }
    b.finish();
    ix.index = NtxIndex::open(*m.fs, path, m.exclusive);
    ix.index->set_key_type(ix.spec.type);
    ix.key_fn = key_fn;
  }
  m.indexes.push_back(std::move(ix));
  m.order = 0;
  m.top();
}

void WorkArea::create_indexes(const std::vector<NewIndex>& want, bool unique,
                              const std::function<void(size_t)>& built) {
  Impl& m = *impl_;
  m.indexes.clear();
  m.order = -1;
  m.synced = false;
  std::vector<IndexJob> jobs;
  bool together = !unique;
  for (const NewIndex& w : want) {
    if (!together) break;
    try {
      jobs.push_back(IndexJob{w.path, KeyExpr::compile(w.key_text, *m.table)});
    } catch (const TableError&) {
      if (!w.key_fn) throw;
      together = false;  // a key function instead: evaluated record by record
    }
  }
  if (!together) {
    for (size_t i = 0; i < want.size(); ++i) {
      create_index(want[i].path, want[i].key_text, want[i].key_fn, unique);
      m.indexes.clear();
      m.order = -1;
      built(i);
    }
  } else {
    std::vector<std::exception_ptr> errors = build_indexes(*m.fs, *m.table, jobs, built);
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  }
  m.synced = false;
  m.top();
}

void WorkArea::set_index(const std::string& path) {
  Impl& m = *impl_;
  for (size_t i = 0; i < m.indexes.size(); ++i) {
    if (m.indexes[i].index->path() == path) {
      m.order = static_cast<int>(i);
      m.synced = false;
      m.top();
      return;
    }
  }
  OpenIndex oi = open_index(*m.fs, path, *m.table, m.exclusive);
  AreaIndex ix;
  ix.spec = oi.key.spec();
  ix.index = std::move(oi.index);
  ix.expr.emplace(std::move(oi.key));
  m.indexes.push_back(std::move(ix));
  m.order = static_cast<int>(m.indexes.size()) - 1;
  m.synced = false;
  m.top();
}

std::string WorkArea::index_key() const {
  const Impl& m = *impl_;
  return m.order >= 0 ? m.indexes[static_cast<size_t>(m.order)].index->spec().expr : "";
}

Value WorkArea::eval_key() const {
  const Impl& m = *impl_;
  if (m.order < 0) return Value();
  const AreaIndex& ix = m.indexes[static_cast<size_t>(m.order)];
  return ix.expr ? ix.expr->value(m.rec) : ix.key_fn();
}

void WorkArea::flush() {
  Impl& m = *impl_;
  m.table->flush();
  for (AreaIndex& ix : m.indexes) ix.index->flush();
}

}  // namespace kv::table
