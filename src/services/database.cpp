// The work areas of the Runtime, with every table failure put through the
// standard error handling.
#include "services/database.h"

#include "host/files.h"
#include "services/error.h"
#include "services/read_state.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

using table::WorkArea;

namespace {

std::string with_ext(Runtime& rt, const std::string& file, const char* ext) {
  size_t dot = file.rfind('.');
  // A dot counts as an extension only after the last slash: "d.1/list" still gets ext added, while
  // "list.old" keeps its own.
  size_t slash = file.rfind('/');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return platform::resolve_name(*rt.host, has_ext ? file : file + ext);
}

// Areas are numbered from 1 while the vector starts at 0. A number out of range and an area with
// no table both give null, so callers need only one test.
WorkArea* area_at(Runtime& rt, int n) {
  if (n < 1 || static_cast<size_t>(n) > rt.areas.size()) return nullptr;
  return rt.areas[static_cast<size_t>(n - 1)].get();
}

// Runs op on the current area with the deleted filter handed in; does
// nothing when no table is open there.
template <class F>
void on_area(Runtime& rt, F op) {
  WorkArea* wa = current_area(rt);
  if (!wa) return;
  // The setting is read anew at each call, so a change to it reaches the area with the next
  // operation.
  wa->set_deleted_filter(set_on(rt, kSetDeleted));
  // op runs again from its start on Retry, so it must bear repeating.
  guarded(rt, [&] { op(*wa); });
}

template <class R, class F>
R query(Runtime& rt, R none, F fn) {
  WorkArea* wa = current_area(rt);
  return wa ? fn(*wa) : none;
}

}  // namespace

table::WorkArea* current_area(Runtime& rt) { return area_at(rt, rt.area); }

bool FILE(Runtime& rt, const std::string& name) { return platform::file_exists(*rt.host, name); }

void DBUSEAREA(Runtime& rt, bool new_area, const Value&, const std::string& file,
               const Value& alias, const Value& shared, bool readonly) {
  if (new_area) {
    int n = 1;
    while (area_at(rt, n)) ++n;
    rt.area = n;
  }
  if (rt.areas.size() < static_cast<size_t>(rt.area)) rt.areas.resize(static_cast<size_t>(rt.area));
  // The reference is taken after the resize, which may move the elements.
  auto& slot = rt.areas[static_cast<size_t>(rt.area - 1)];
  slot.reset();  // a table open in the area is closed first
  bool exclusive = shared.is_logical() ? !shared.logical() : set_on(rt, kSetExclusive);
  // Without an alias the name comes from the file, stripped of directory and extension:
  // "data/freq.dbf" is opened as FREQ.
  std::string name = alias.is_string() && !alias.str().empty() ? alias.str() : file;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  // The name is found again at each try: a table put back under another case
  // of its name ("FREQUENC.DBF") opens on Retry.
  guarded(rt, [&] {
    // When open fails nothing is assigned, so after Default the slot stays empty and USED gives
    // false.
    slot = WorkArea::open(*rt.host, with_ext(rt, file, ".dbf"), UPPER(name), exclusive, readonly);
  });
}

void DBSELECTAR(Runtime& rt, const Value& area) {
  // A text is read as a number first: "3" selects area 3, while a name that starts with a letter
  // gives 0 and goes to the search below.
  long long n = area.is_string() ? std::atoll(area.str().c_str()) : area.integer();
  if (n < 1) {
    // An alias name selects its area.
    for (size_t i = 0; i < rt.areas.size(); ++i)
      if (rt.areas[i] && UPPER(rt.areas[i]->alias()) == UPPER(area.str()))
        rt.area = static_cast<int>(i) + 1;
    // An unknown alias leaves the selection as it was.
    return;
  }
  // The number may lie past the end of the vector: area_at then finds no table there, and
  // DBUSEAREA grows the vector when one is opened.
  rt.area = static_cast<int>(n);
}

void DBCLOSEALL(Runtime& rt) {
  for (auto& a : rt.areas) {
    if (!a) continue;
    // Flushing comes before the close so that a write failure can still be retried; on Default the
    // table is closed all the same.
    guarded(rt, [&] { a->flush(); });
    a.reset();
  }
  rt.areas.clear();
}

bool USED(Runtime& rt) { return current_area(rt) != nullptr; }

void DBGOTOP(Runtime& rt) {
  on_area(rt, [](WorkArea& w) { w.go_top(); });
}
void DBGOBOTTOM(Runtime& rt) {
  on_area(rt, [](WorkArea& w) { w.go_bottom(); });
}
void DBGOTO(Runtime& rt, long long recno) {
  // Negative numbers become 0 first, since -1 cast to uint32_t would be 4294967295.
  on_area(rt, [&](WorkArea& w) { w.go_to(static_cast<uint32_t>(std::max(0LL, recno))); });
}
void DBSKIP(Runtime& rt, long long n) {
  on_area(rt, [&](WorkArea& w) { w.skip(n); });
}

bool DBSEEK(Runtime& rt, const Value& key, bool soft) {
  bool found = false;
  on_area(rt, [&](WorkArea& w) { found = w.seek(key, soft); });
  return found;
}

bool EOF_(Runtime& rt) {
  // True without a table, so that a loop running until end of file stops at once.
  return query(rt, true, [](WorkArea& w) { return w.eof(); });
}
bool BOF(Runtime& rt) {
  return query(rt, true, [](WorkArea& w) { return w.bof(); });
}
bool FOUND(Runtime& rt) {
  return query(rt, false, [](WorkArea& w) { return w.found(); });
}
long long RECNO(Runtime& rt) {
  return query(rt, 0LL, [](WorkArea& w) { return static_cast<long long>(w.recno()); });
}
long long LASTREC(Runtime& rt) {
  return query(rt, 0LL, [](WorkArea& w) { return static_cast<long long>(w.lastrec()); });
}
bool DELETED(Runtime& rt) {
  return query(rt, false, [](WorkArea& w) { return w.deleted(); });
}
void DBDELETE(Runtime& rt) {
  on_area(rt, [](WorkArea& w) { w.delete_record(); });
}
void DBRECALL(Runtime& rt) {
  on_area(rt, [](WorkArea& w) { w.recall(); });
}
void DBAPPEND(Runtime& rt) {
  on_area(rt, [](WorkArea& w) { w.append_blank(); });
}
void append_with_field(Runtime& rt, const std::string& name, const Value& v) {
  on_area(rt, [&](WorkArea& w) {
    if (int pos = w.field_pos(name))
      w.append_with(pos, v);
    else
      w.append_blank();
  });
}
int FCOUNT(Runtime& rt) {
  return query(rt, 0, [](WorkArea& w) { return w.fcount(); });
}
std::string FIELDNAME(Runtime& rt, int pos) {
  return query(rt, std::string(), [&](WorkArea& w) { return w.field_name(pos); });
}

Value FIELD(Runtime& rt, const std::string& name) {
  return query(rt, Value(), [&](WorkArea& w) {
    int pos = w.field_pos(name);
    return pos ? w.get(pos) : Value();
  });
}

void FIELDPUT(Runtime& rt, const std::string& name, const Value& v) {
  on_area(rt, [&](WorkArea& w) {
    if (int pos = w.field_pos(name)) w.put(pos, v);
  });
}

Value FIELDBLOCK(Runtime& rt, const std::string& name) {
  // The block keeps a pointer to the Runtime, which must outlive it, and a copy of the name. It
  // works on whatever area is current when it is called, not the one current now.
  Runtime* r = &rt;
  return Value::block([r, n = name](const Args& args) {
    if (!args.empty()) {
      FIELDPUT(*r, n, args[0]);
      return args[0];
    }
    return FIELD(*r, n);
  });
}

void DBCREATEIN(Runtime& rt, const std::string& file, const std::string& key_text,
                const Value& key_block, const Value& unique) {
  bool uniq = unique.is_logical() ? unique.logical() : set_on(rt, kSetUnique);
  std::string path = with_ext(rt, file, ".ntx");
  std::function<Value()> key_fn;
  if (key_block.is_block()) key_fn = [key_block] { return key_block.call(); };
  on_area(rt, [&](WorkArea& w) { w.create_index(path, key_text, key_fn, uniq); });
}

void create_indexes(Runtime& rt, std::vector<IndexRequest>& pending,
                    const std::function<void()>& built) {
  WorkArea* wa = current_area(rt);
  if (!wa) return;
  wa->set_deleted_filter(set_on(rt, kSetDeleted));
  bool uniq = set_on(rt, kSetUnique);
  while (!pending.empty()) {
    // Names and key functions are collected again at each try, so that want matches what pending
    // holds by then, index for index; done relies on that.
    bool completed = guarded(rt, [&] {
      std::vector<WorkArea::NewIndex> want;
      for (const IndexRequest& r : pending) {
        std::function<Value()> key_fn;
        if (r.key_block.is_block()) key_fn = [b = r.key_block] { return b.call(); };
        want.push_back({with_ext(rt, r.file, ".ntx"), r.key_text, key_fn});
      }
      std::vector<bool> done(pending.size());
      // The files in place leave pending whatever becomes of the others,
      // so that Retry builds only what is still missing.
      auto drop_done = [&] {
        std::vector<IndexRequest> left;
        for (size_t i = 0; i < pending.size(); ++i)
          if (!done[i]) left.push_back(std::move(pending[i]));
        pending = std::move(left);
      };
      try {
        wa->create_indexes(want, uniq, [&](size_t i) {
          done[i] = true;
          if (built) built();
        });
      } catch (...) {
        // pending is cut down before the exception reaches guarded, because its Retry starts this
        // lambda again from pending.
        drop_done();
        throw;
      }
      drop_done();
    });
    // If A is in place when B fails, A has already left the list; Default drops B and the next
    // pass goes on with C. Each Default shortens the list, so the loop ends.
    if (!completed) pending.erase(pending.begin());
  }
}

void DBSETINDEX(Runtime& rt, const std::string& file) {
  std::string path = with_ext(rt, file, ".ntx");
  on_area(rt, [&](WorkArea& w) { w.set_index(path); });
}

std::string INDEXKEY(Runtime& rt, int) {
  return query(rt, std::string(), [](WorkArea& w) { return w.index_key(); });
}

Value eval_controlling_key(Runtime& rt) {
  return query(rt, Value(), [](WorkArea& w) { return w.eval_key(); });
}

void close_all_tables(Runtime& rt) {
  DBCLOSEALL(rt);
  // DBCLOSEALL leaves the area number alone, so area 1 is selected here for the next table.
  DBSELECTAR(rt, Value("1"));
  rt.module<ReadState>().format = Value();
}

}  // namespace kv
