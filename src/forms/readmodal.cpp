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
#include "forms/readmodal.h"

#include <algorithm>

#include "console/mouse.h"
#include "forms/read_core.h"
#include "services/keyboard.h"
#include "services/read_state.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

ReadState& state(Runtime& rt) { return rt.module<ReadState>(); }

// Text at row 0 with the mouse cursor hidden, the screen cursor left where it was.
void status_write(Runtime& rt, int col, const std::string& text) {
  int row = ROW(rt), c = COL(rt);
  SETPOS(rt, 0, col);
  M_CSROFF(rt);
  DISPOUT(rt, text);
  M_CSRON(rt);
  SETPOS(rt, row, c);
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

bool run_read(Runtime& rt, const Value& list, const ReadStyle& style) {
  ReadState& st = state(rt);
  if (st.format.is_block()) EVAL(st.format);
  ArrayPtr fields = list.is_array() ? list.arr() : nullptr;
  if (!fields || fields->empty()) {
    SETPOS(rt, MAXROW(rt) - 1, 0);
    return false;
  }

  const bool exit_at_ends = set_on(rt, kSetExit);
  st.kill = false;
  st.updated = false;
  bool local_updated = false;
  const std::string saved_name = READVAR(rt, std::string());
  const Value saved_active = st.active;
  const int count = static_cast<int>(fields->size());
  int position = 1, direction = 1;
  int refusals = 0;  // fields passed over in a row

  auto length = [&] { return static_cast<int>(fields->size()); };
  auto following = [&] { return position + 1 > length() ? 0 : position + 1; };
  auto send = [&](auto&& op) {
    if (style.hide_mouse) M_CSROFF(rt);
    op();
    if (style.hide_mouse) M_CSRON(rt);
  };

  while (position != 0 && !st.kill) {
    if (position > length()) break;
    Value item = (*fields)[static_cast<size_t>(position) - 1];
    std::shared_ptr<Get> get = item.as<Get>();
    if (!get) break;
    st.active = item;
    READVAR(rt, UPPER(get->Name()));

    if (get->PreBlock().is_block() && !EVAL(get->PreBlock()).logical()) {
      if (++refusals >= 2 * count) break;  // every field has refused: nothing can be entered
      if (direction > 0) {
        if (++position > count) {
          if (exit_at_ends) {
            position = 0;
          } else {
            position = count;
            direction = -1;
          }
        }
      } else if (--position < 1) {
        if (exit_at_ends) {
          position = 0;
        } else {
          position = 1;
          direction = 1;
        }
      }
      continue;
    }
    refusals = 0;

    SHOWSCOREB(rt);
    send([&] { get->SetFocus(); });
    int next = position;
    bool valid = false, arriving = true;
    while (!valid && !st.kill) {
      // A field with nothing to edit is left at once on arrival; after a
      // failed validation it waits for a key instead of being validated
      // again and again.
      bool done = false;
      if (arriving && get->TypeOut()) {
        done = true;
        next = following();
      }
      arriving = false;

      while (!done) {
        const int key = style.wait_key(*get, position, next);
        if (Value handler = SETKEY(rt, key); handler.is_block()) {
          if (get->Changed()) get->Assign();
          EVAL(handler, {PROCNAME(rt, 2), PROCLINE(rt, 2), READVAR(rt)});
          if (style.update_after_handler) get->UpdateBuffer();
          SHOWSCOREB(rt);
          if (st.kill) break;
          continue;
        }
        switch (key) {
          case kUp:
            direction = -1;
            done = true;
            next = position - 1;
            if (next < 1) next = exit_at_ends ? 0 : 1;
            break;
          case kDown:
            direction = 1;
            done = true;
            next = position + 1;
            if (next > count) next = exit_at_ends ? 0 : count;
            break;
          case kEsc:
            if (set_on(rt, kSetEscape)) {
              send([&] { get->Undo(); });
              done = true;
              st.kill = true;
            }
            break;
          case kPgUp:
          case kPgDn:
          case kCtrlEnd:
            done = true;
            next = 0;
            break;
          case kCtrlHome:
            direction = 1;
            done = true;
            next = 1;
            break;
          case kEnter:
            direction = 1;
            done = true;
            next = following();
            break;
          case kCtrlU:
            send([&] { get->Undo(); });
            break;
          case kIns:
            SET(rt, kSetInsert, !set_on(rt, kSetInsert));
            SHOWSCOREB(rt);
            break;
          case kHome:
            send([&] { get->Home(); });
            break;
          case kEnd:
            send([&] { get->End(); });
            break;
          case kRight:
            send([&] { get->Right(); });
            break;
          case kLeft:
            send([&] { get->Left(); });
            break;
          case kCtrlRight:
            send([&] { get->WordRight(); });
            break;
          case kCtrlLeft:
            send([&] { get->WordLeft(); });
            break;
          case kBackspace:
            send([&] { get->BackSpace(); });
            break;
          case kDel:
            send([&] { get->Delete(); });
            break;
          case kCtrlT:
            send([&] { get->DelWordRight(); });
            break;
          case kCtrlY:
            send([&] { get->DelEnd(); });
            break;
          default:
            if (key == 0 && style.zero_key_leaves) {
              done = true;
            } else if (key >= 32 && key <= 127) {
              const char c = static_cast<char>(key);
              if (get->Type() == 'N' && (c == '.' || c == ',')) {
                send([&] { get->ToDecPos(); });
              } else if (set_on(rt, kSetInsert)) {
                send([&] { get->Insert(c); });
              } else {
                send([&] { get->Overstrike(c); });
              }
              if (get->TypeOut() && !set_on(rt, kSetConfirm)) {
                if (set_on(rt, kSetBell)) QQOUT(rt, CHR(7));
                done = true;
                next = following();
              }
            }
            break;
        }
      }

      if (st.kill) break;
      if (get->BadDate()) {
        send([&] { get->Home(); });
        DATEMSG(rt);
        SHOWSCOREB(rt);
        continue;
      }
      if (get->Changed()) {
        st.updated = local_updated = true;
        get->Assign();
      }
      get->Reset();
      if (get->PostBlock().is_block()) {
        valid = EVAL(get->PostBlock(), {get->VarGet(), get->Changed()}).logical();
        SHOWSCOREB(rt);
        if (!(style.spare_killed_field && st.kill)) send([&] { get->UpdateBuffer(); });
        st.updated = local_updated;
      } else {
        valid = true;
      }
    }
    if (!(style.spare_killed_field && st.kill)) send([&] { get->KillFocus(); });
    position = next;
  }

  st.kill = false;
  st.active = saved_active;
  SETPOS(rt, MAXROW(rt) - 1, 0);
  READVAR(rt, saved_name);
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
  Value list = var_get(rt, "GETLIST");
  if (list.is_array())
    list.arr()->push_back(field);
  else
    var_set(rt, "GETLIST", Value::array({field}));
  return field;
}

}  // namespace kv
