// READMODAL and its module: the read loop over a field list, the status
// area, the date and range messages, and the small query and setting
// procedures.
//
// A read fetches the field at the current position each time it arrives
// there, so a key handler that edits the list in place is seen; the count
// used by Up and Down is the one taken when the read started, the length
// used by Enter and by leaving a filled field is the list's current one.
// The kill request is the way out of a read from anywhere: it is tested
// before each arrival, after each key handler and after each key loop, and
// every read clears it when it starts and when it ends.
//
// The read loop is a set of stages (arrive, read the keys, leave) over one
// Read value, and the keys are a table of actions, as in the browser; a
// ReadScope puts back what a read changes in the module state however the
// read is left.
#include "forms/readmodal.h"

#include <algorithm>

#include "console/mouse.h"
#include "forms/read_core.h"
#include "services/keyboard.h"
#include "services/read_state.h"
#include "services/scoped.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

ReadState& state(Runtime& rt) { return rt.module<ReadState>(); }

// Text at row 0 with the mouse cursor hidden, the screen cursor left where it was.
void status_write(Runtime& rt, int col, const std::string& text) {
  const ScopedPosition back(rt);
  SETPOS(rt, 0, col);
  M_CSROFF(rt);
  DISPOUT(rt, text);
  M_CSRON(rt);
}

// Waits, without taking it, until a key is pending.
void wait_pending(Runtime& rt) {
  while (NEXTKEY(rt) == 0) {
  }
}

bool less_equal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Number:
      return a.num() <= b.num();
    case Kind::Date:
      return a.date().jd <= b.date().jd;
    case Kind::Character:
      return a.str() <= b.str();
    case Kind::Logical:
      return !a.logical() || b.logical();
    default:
      return false;
  }
}

}  // namespace

void SHOWSCOREB(Runtime& rt) {
  if (!set_on(rt, kSetScoreboard)) return;
  status_write(rt, 60, set_on(rt, kSetInsert) ? "Ins" : "   ");
}

void DATEMSG(Runtime& rt) {
  if (!set_on(rt, kSetScoreboard)) return;
  status_write(rt, 60, "Invalid Date");
  wait_pending(rt);
  status_write(rt, 60, SPACE(12));
}

bool RANGECHECK(Runtime& rt, const Value& value, const Value&, const Value& low,
                const Value& high) {
  if (less_equal(low, value) && less_equal(value, high)) return true;
  if (!set_on(rt, kSetScoreboard)) return false;
  std::string fmt = SET(rt, kSetDateFormat).str();
  std::string msg =
      "Range: " + LTRIM(TRANSFORM(low, "", fmt)) + " - " + LTRIM(TRANSFORM(high, "", fmt));
  auto width = static_cast<size_t>(MAXCOL(rt));
  if (msg.size() > width) msg.resize(width);
  int col = std::min(60, MAXCOL(rt) - static_cast<int>(msg.size()));
  status_write(rt, col, msg);
  wait_pending(rt);
  status_write(rt, col, SPACE(static_cast<long long>(msg.size())));
  return false;
}

bool UPDATED(Runtime& rt) { return state(rt).updated; }

bool READEXIT(Runtime& rt, const Value& value) {
  return SET(rt, kSetExit, value.is_logical() || value.is_string() ? value : Value()).logical();
}

bool READINSERT(Runtime& rt, const Value& value) {
  return SET(rt, kSetInsert, value.is_logical() || value.is_string() ? value : Value()).logical();
}

Value GETACTIVE(Runtime& rt) { return state(rt).active; }

void SETFORMA_(Runtime& rt, const Value& block) {
  state(rt).format = block.is_block() ? block : Value();
}

void KILLREAD_(Runtime& rt) { state(rt).kill = true; }

std::string READVAR(Runtime& rt, const Value& name) {
  std::string before = state(rt).readvar;
  if (name.is_string()) state(rt).readvar = name.str();
  return before;
}

namespace {

// The module state a read changes for its own time: the active field and
// the current variable name come back as they were, and the kill request is
// cleared, however the read ends (a block that raises, the Menu choice of
// an error, the end of the program), so that a nested read leaves its outer
// read as it found it.
class ReadScope {
 public:
  explicit ReadScope(Runtime& rt)
      : rt_(rt), saved_name_(READVAR(rt, std::string())), saved_active_(state(rt).active) {}
  ~ReadScope() {
    ReadState& st = state(rt_);
    st.kill = false;
    st.active = saved_active_;
    READVAR(rt_, saved_name_);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Runtime& rt_;
  std::string saved_name_;
  Value saved_active_;
};

// One read over a field list: its working values and the field it has
// arrived at.  A read arrives at a field (or passes over one that refuses
// entry), reads keys until a key leaves it, then leaves it (date check,
// assignment, validation) or, when the field is not valid, reads keys
// again; a next position of 0 or the kill request ends it.
struct Read {
  Read(Runtime& rt, ArrayPtr fields, const ReadStyle& style)
      : rt(rt),
        st(state(rt)),
        style(style),
        fields(std::move(fields)),
        exit_at_ends(set_on(rt, kSetExit)),
        count(static_cast<int>(this->fields->size())) {}

  Runtime& rt;
  ReadState& st;
  const ReadStyle& style;
  const ArrayPtr fields;
  const bool exit_at_ends;  // the exit setting when the read started
  const int count;          // fields in the list when the read started
  int position = 1, direction = 1;
  bool local_updated = false;
  int refusals = 0;          // fields passed over in a row
  std::shared_ptr<Get> get;  // the field arrived at
  int next = 0;              // where the focus goes when the field is left
  bool done = false;         // a key has left the field

  int length() const { return static_cast<int>(fields->size()); }
  int following() const { return position + 1 > length() ? 0 : position + 1; }
  void leave_to(int to) {
    done = true;
    next = to;
  }
  // A field operation caused by input, with the mouse cursor hidden when
  // the reader asks for it.
  template <class Op>
  void send(Op op) {
    if (style.hide_mouse) M_CSROFF(rt);
    op();
    if (style.hide_mouse) M_CSRON(rt);
  }

  // Stages, in the order a read passes through them.
  bool arrive();
  void pass_over();
  void read_field();
  void read_keys();
  bool run_handler(int key);
  void act(int key);
  void type(char c);
  bool leave();
};

// Fetches the field at the position: it becomes the active field.  Answers
// false when there is none, which ends the read.
bool Read::arrive() {
  if (position > length()) return false;
  Value item = (*fields)[static_cast<size_t>(position) - 1];
  get = item.as<Get>();
  if (!get) return false;
  st.active = item;
  READVAR(rt, UPPER(get->Name()));
  return true;
}

// A field that refuses entry is passed over in the current direction; at
// an end of the list the read ends (exit setting on) or turns back.
void Read::pass_over() {
  if (direction > 0) {
    if (++position <= count) return;
    if (exit_at_ends) {
      position = 0;
    } else {
      position = count;
      direction = -1;
    }
  } else {
    if (--position >= 1) return;
    if (exit_at_ends) {
      position = 0;
    } else {
      position = 1;
      direction = 1;
    }
  }
}

// The field has the focus from its arrival until it is valid or the kill
// request is set; KillFocus is sent whatever ends it.
void Read::read_field() {
  SHOWSCOREB(rt);
  send([&] { get->SetFocus(); });
  next = position;
  bool valid = false, arriving = true;
  while (!valid && !st.kill) {
    // A field with nothing to edit is left at once on arrival; after a
    // failed validation it waits for a key instead of being validated
    // again and again.
    done = false;
    if (arriving && get->TypeOut()) leave_to(following());
    arriving = false;
    read_keys();
    if (st.kill) break;
    valid = leave();
  }
  if (!(style.spare_killed_field && st.kill)) send([&] { get->KillFocus(); });
  position = next;
}

void Read::read_keys() {
  while (!done) {
    const int key = style.wait_key(*get, position, next);
    if (run_handler(key)) {
      if (st.kill) return;
      continue;
    }
    act(key);
  }
}

// A key with a handler gets no other treatment: the field's changes are
// assigned first so that the handler sees them, and the buffer reloaded
// after it, as the handler may have changed the variable.
bool Read::run_handler(int key) {
  Value handler = SETKEY(rt, key);
  if (!handler.is_block()) return false;
  if (get->Changed()) get->Assign();
  EVAL(handler, {PROCNAME(rt, 2), PROCLINE(rt, 2), READVAR(rt)});
  if (style.update_after_handler) get->UpdateBuffer();
  SHOWSCOREB(rt);
  return true;
}

// The actions of the key table.
void up(Read& r) {
  r.direction = -1;
  const int to = r.position - 1;
  r.leave_to(to < 1 ? (r.exit_at_ends ? 0 : 1) : to);
}
void down(Read& r) {
  r.direction = 1;
  const int to = r.position + 1;
  r.leave_to(to > r.count ? (r.exit_at_ends ? 0 : r.count) : to);
}
void escape(Read& r) {
  if (!set_on(r.rt, kSetEscape)) return;
  r.send([&] { r.get->Undo(); });
  r.done = true;
  r.st.kill = true;
}
void end_read(Read& r) { r.leave_to(0); }
void first_field(Read& r) {
  r.direction = 1;
  r.leave_to(1);
}
void next_field(Read& r) {
  r.direction = 1;
  r.leave_to(r.following());
}
void toggle_insert(Read& r) {
  SET(r.rt, kSetInsert, !set_on(r.rt, kSetInsert));
  SHOWSCOREB(r.rt);
}
template <void (Get::*Message)()>
void send_message(Read& r) {
  r.send([&] { ((*r.get).*Message)(); });
}

struct ReadKey {
  int key;
  void (*act)(Read&);
};

// The keys that leave the field, say where the focus goes and which way
// fields that refuse entry are passed over, and the editing keys, each a
// message to the field, which keeps the focus.
constexpr ReadKey kReadKeys[] = {
    {kUp, up},
    {kDown, down},
    {kEsc, escape},
    {kPgUp, end_read},
    {kPgDn, end_read},
    {kCtrlHome, first_field},
    {kCtrlEnd, end_read},
    {kEnter, next_field},
    {kCtrlU, send_message<&Get::Undo>},
    {kIns, toggle_insert},
    {kHome, send_message<&Get::Home>},
    {kEnd, send_message<&Get::End>},
    {kRight, send_message<&Get::Right>},
    {kLeft, send_message<&Get::Left>},
    {kCtrlRight, send_message<&Get::WordRight>},
    {kCtrlLeft, send_message<&Get::WordLeft>},
    {kBackspace, send_message<&Get::BackSpace>},
    {kDel, send_message<&Get::Delete>},
    {kCtrlT, send_message<&Get::DelWordRight>},
    {kCtrlY, send_message<&Get::DelEnd>},
};

// Acts on a key by the key table; a character from 32 to 127 is typed, key
// 0 leaves towards the position the key wait chose when the reader allows
// it, and every other key is ignored.
void Read::act(int key) {
  for (const ReadKey& k : kReadKeys)
    if (k.key == key) return k.act(*this);
  if (key == 0 && style.zero_key_leaves)
    done = true;
  else if (key >= 32 && key <= 127)
    type(static_cast<char>(key));
}

// In a number "." and "," go to the decimal places instead of being typed.
// A field filled by typing is left by itself unless a full field must be
// confirmed.
void Read::type(char c) {
  if (get->Type() == 'N' && (c == '.' || c == ','))
    send([&] { get->ToDecPos(); });
  else if (set_on(rt, kSetInsert))
    send([&] { get->Insert(c); });
  else
    send([&] { get->Overstrike(c); });
  if (get->TypeOut() && !set_on(rt, kSetConfirm)) {
    if (set_on(rt, kSetBell)) QQOUT(rt, CHR(7));
    leave_to(following());
  }
}

// Leaving the field: an impossible date keeps it (the cursor goes to its
// start and the message waits for a key); a changed value is assigned
// before the validation sees it.  Answers whether the field is valid.
bool Read::leave() {
  if (get->BadDate()) {
    send([&] { get->Home(); });
    DATEMSG(rt);
    SHOWSCOREB(rt);
    return false;
  }
  if (get->Changed()) {
    st.updated = local_updated = true;
    get->Assign();
  }
  get->Reset();
  if (!get->PostBlock().is_block()) return true;
  const bool valid = EVAL(get->PostBlock(), {get->VarGet(), get->Changed()}).logical();
  SHOWSCOREB(rt);
  if (!(style.spare_killed_field && st.kill)) send([&] { get->UpdateBuffer(); });
  // A nested read in the validation wrote the shared flag.
  st.updated = local_updated;
  return valid;
}

}  // namespace

bool run_read(Runtime& rt, const Value& list, const ReadStyle& style) {
  ReadState& st = state(rt);
  if (st.format.is_block()) EVAL(st.format);
  ArrayPtr fields = list.is_array() ? list.arr() : nullptr;
  if (!fields || fields->empty()) {
    SETPOS(rt, MAXROW(rt) - 1, 0);
    return false;
  }

  Read read(rt, fields, style);
  const ReadScope scope(rt);
  st.kill = false;
  st.updated = false;
  while (read.position != 0 && !st.kill && read.arrive()) {
    if (read.get->PreBlock().is_block() && !EVAL(read.get->PreBlock()).logical()) {
      // Every field has refused: nothing can be entered.
      if (++read.refusals >= 2 * read.count) break;
      read.pass_over();
      continue;
    }
    read.refusals = 0;
    read.read_field();
  }
  SETPOS(rt, MAXROW(rt) - 1, 0);
  return st.updated;
}

bool READMODAL(Runtime& rt, const Value& list) {
  Procedure proc(rt, "READMODAL");
  ReadStyle style;
  style.wait_key = [&rt](Get&, int, int&) { return INKEY(rt, 0); };
  return run_read(rt, list, style);
}

Value add_get(Runtime& rt, int row, int col, std::string_view name, std::string_view picture,
              const Value& valid, const Value& when) {
  DEVPOS(rt, row, col);
  Value field = GET_(rt, Value(), name, picture, valid, when);
  field.as<Get>()->Display();
  Value list = var_get(rt, kGetList);
  if (list.is_array())
    list.arr()->push_back(field);
  else
    var_set(rt, kGetList, Value::array({field}));
  return field;
}

}  // namespace kv
