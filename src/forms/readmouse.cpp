// READMOUSE over the shared read loop, and the mouse support module.
//
// The only new part of the loop is the key wait: it polls the keyboard and
// the left mouse button in turn.  A press is acted on once the button has
// been released, at the position the mouse has then.
#include "forms/readmouse.h"

#include "console/key_buffer.h"
#include "console/mouse.h"
#include "forms/read_core.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

bool READMOUSE(Runtime& rt, const Value& list, const Value& regions) {
  Procedure proc(rt, "READMOUSE");
  const Value fields = ACLONE(list);
  const Value areas = ACLONE(regions);
  const int count = fields.is_array() ? static_cast<int>(fields.arr()->size()) : 0;

  ReadStyle style;
  style.hide_mouse = true;
  style.update_after_handler = false;
  style.spare_killed_field = true;
  style.zero_key_leaves = true;
  style.wait_key = [&](Get& field, int position, int& next) {
    int key = INKEY(rt);
    while (key == 0) {
      if (ISBUTTON_(rt, 1)) {
        M_WAIT(rt, 1);
        const int picked = MOUSEPICK(rt, areas);
        if (picked == position) {
          const int columns = M_COL(rt) - field.Col();
          CSROFF(rt);
          M_CSROFF(rt);
          field.Home();
          for (int i = 0; i < columns; ++i) field.Right();
          CSRON(rt);
          M_CSRON(rt);
        } else if (picked != 0 && picked <= count) {
          next = picked;
          return 0;
        }
      }
      key = INKEY(rt);
    }
    return key;
  };
  return run_read(rt, fields, style);
}

int MOUSEPICK(Runtime& rt, const Value& regions) {
  if (!regions.is_array()) return 0;
  const Array& list = *regions.arr();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_array()) continue;
    const Array& r = *list[i].arr();
    auto edge = [&](size_t k) { return k < r.size() ? r[k] : Value(); };
    if (M_REGION(rt, edge(0), edge(1), edge(2), edge(3))) return static_cast<int>(i) + 1;
  }
  return 0;
}

Value MOUSE_(Runtime& rt, const Value& value) {
  const int row = ROW(rt), col = COL(rt);
  return Value::array({row, col, row, col + NLEN(rt, value)});
}

int NLEN(Runtime& rt, const Value& value) {
  switch (AT(std::string(1, VALTYPE(value)), "NDLCMA")) {
    case 1:
      return static_cast<int>(LEN(STR(value)));
    case 2:
      return static_cast<int>(LEN(DTOC(value.date(), SET(rt, kSetDateFormat).str())));
    case 3:
      return 1;
    case 4:
    case 5:
    case 6:
      return static_cast<int>(LEN(value));
    default:
      return 0;
  }
}

void CSROFF(Runtime& rt) { SETCURSOR(rt, 0); }

// Stuffing Enter behind a key the user has already typed would take that
// key away and leave an Enter that leaves the field, so the stuff and the
// wait are made only when nothing is pending.
void CSRON(Runtime& rt) {
  SETCURSOR(rt, 1);
  if (NEXTKEY(rt) != 0) return;
  NSTUFF(rt, kEnter);
  INKEY(rt, 0);
}

// The key is in the type-ahead ring when NSTUFF_ returns; nothing needs to
// settle before the next key read.
void NSTUFF(Runtime& rt, int code) { NSTUFF_(rt, Value(code)); }

}  // namespace kv
