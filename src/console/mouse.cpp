// The mouse routines, over the simulated PC's mouse driver.
#include "console/mouse.h"

#include "console/display.h"
#include "console/key_hooks.h"

namespace kv {

using platform::Regs;

namespace {

// Reads the mouse through interrupt 33h and turns its coordinates into zero-based text cells. Most
// routines go through M_PRESENT first, which fills the screen record and tests for a driver once,
// keeping the answer. Button tests leave the cell they saw in last_col and last_row, with -1 in
// both when there is no driver or a key ended the wait. The hold tests count down repeat_count in
// the shared state itself and put it back before returning. The two waits alternate the key poll
// with driver readings, so hooks, idle routine and key handlers keep running.
int16_t arg16(const Value& v) { return static_cast<int16_t>(v.integer()); }

// Calls the driver.  A polling loop (M_WAITUP, a wait for a press) ends when
// the program is told to terminate, as a wait for a key does.
void driver(Runtime& rt, Regs& r) {
  rt.pc.int33(r);
  check_terminal_exit(rt);
}

struct Reading {
  uint16_t status, x, y;
};

// Function 3: position and button status.
Reading query(Runtime& rt) {
  Regs r;
  r.ax = 3;
  driver(rt, r);
  return {r.bx, r.cx, r.dx};
}

// Functions 5 and 6: the current status, and the position of the last press
// or release of button b.
Reading button_record(Runtime& rt, uint16_t function, uint16_t b) {
  Regs r;
  r.ax = function;
  r.bx = b;
  driver(rt, r);
  // These functions answer with the button status in AX, where function 3 uses BX.
  return {r.ax, r.cx, r.dx};
}

int16_t to_col(Runtime& rt, uint16_t x) {
  // A 40-column screen has 16 mouse units to a column and an 80-column one 8, so x = 320 is column
  // 20 or column 40.
  return static_cast<int16_t>(x == 0 ? 0 : x / VIDEO_STATE(rt).cell_width);
}
int16_t to_row(uint16_t y) { return static_cast<int16_t>(y == 0 ? 0 : y / 8); }

void set_last(Runtime& rt, int16_t col, int16_t row) {
  MouseState& ms = MOUSE_STATE(rt);
  ms.last_col = col;
  ms.last_row = row;
}

int16_t decrement(int16_t v) { return static_cast<int16_t>(v - 1); }

}  // namespace

MouseState& MOUSE_STATE(Runtime& rt) { return rt.module<MouseState>(); }

int M_PRESENT(Runtime& rt) {
  vid_ensure(rt);
  MouseState& ms = MOUSE_STATE(rt);
  // -1 means not yet tested; afterwards the stored answer stands for the rest of the run.
  if (ms.presence_tested != -1) return ms.present;
  ms.presence_tested = 0;
  const uint32_t vec = rt.pc.vector(0x33);
  // The vector holds the segment in its high word and the offset in its low word: 1234h:0010h
  // becomes linear 12350h. A handler that begins with IRET does nothing, so it counts as no
  // driver.
  const uint32_t entry = (vec >> 16) * 16 + (vec & 0xFFFF);
  constexpr uint8_t kIret = 0xCF;
  ms.present = (vec == 0 || rt.pc.peek8(entry) == kIret) ? 0 : 1;
  if (ms.present) rt.term().set_mouse_reporting(true);
  return ms.present;
}

int M_GETROW(Runtime& rt) {
  if (!M_PRESENT(rt)) return -1;
  return to_row(query(rt).y);
}

int M_GETCOL(Runtime& rt) {
  if (!M_PRESENT(rt)) return -1;
  return to_col(rt, query(rt).x);
}

int M_INREGION(Runtime& rt, int top, int left, int bottom, int right) {
  if (!M_PRESENT(rt)) return 0;
  const auto row = static_cast<int16_t>(M_GETROW(rt));
  const auto col = static_cast<int16_t>(M_GETCOL(rt));
  return static_cast<int16_t>(top) <= row && row <= static_cast<int16_t>(bottom) &&
                 static_cast<int16_t>(left) <= col && col <= static_cast<int16_t>(right)
             ? 1
             : 0;
}

int M_SHOW(Runtime& rt) {
  if (!M_PRESENT(rt)) return 0;
  MouseState& ms = MOUSE_STATE(rt);
  // The driver counts hides against shows, so it is called only when the state changes; repeated
  // calls would need as many opposite ones to undo.
  if (ms.visible == 1) return 1;
  Regs r;
  r.ax = 1;
  driver(rt, r);
  ms.visible = 1;
  return 1;
}

int M_HIDE(Runtime& rt) {
  if (!M_PRESENT(rt)) return 0;
  MouseState& ms = MOUSE_STATE(rt);
  if (ms.visible == 0) return 1;
  Regs r;
  r.ax = 2;
  driver(rt, r);
  ms.visible = 0;
  return 1;
}

// Gives 1 after repeat_count successive readings equal to mask, and 0 at the first that differs.
// The whole status must match: mask 1 fails when buttons 1 and 2 are both down (status 3). A count
// of 3 needs three readings; a count of 0 wraps to -1 and needs 65536.
int M_HELD(Runtime& rt, int mask) {
  MouseState& ms = MOUSE_STATE(rt);
  const int16_t kept = ms.repeat_count;
  int result = 0;
  if (!M_PRESENT(rt)) {
    set_last(rt, -1, -1);
  } else {
    for (;;) {
      const Reading q = query(rt);
      if (q.status != static_cast<uint16_t>(mask)) break;
      ms.repeat_count = decrement(ms.repeat_count);
      if (ms.repeat_count == 0) {
        set_last(rt, to_col(rt, q.x), to_row(q.y));
        result = 1;
        break;
      }
    }
  }
  ms.repeat_count = kept;
  return result;
}

void M_WAITUP(Runtime& rt, int mask) {
  if (!M_PRESENT(rt)) return;
  // Each full countdown returns 1 and starts another, so the wait ends at the first reading that
  // differs from mask.
  while (M_HELD(rt, mask) != 0) {
  }
}

bool M_CSRON(Runtime& rt) { return M_SHOW(rt) != 0; }
bool M_CSROFF(Runtime& rt) { return M_HIDE(rt) != 0; }
int M_COL(Runtime& rt) { return M_GETCOL(rt); }

bool M_REGION(Runtime& rt, const Value& top, const Value& left, const Value& bottom,
              const Value& right) {
  return M_INREGION(rt, arg16(top), arg16(left), arg16(bottom), arg16(right)) != 0;
}

bool ISBUTTON_(Runtime& rt, const Value& mask) { return M_HELD(rt, arg16(mask)) == 1; }

void M_WAIT(Runtime& rt, const Value& mask) { M_WAITUP(rt, arg16(mask)); }

int M_RESET(Runtime& rt) {
  if (!M_PRESENT(rt)) return 0;
  Regs r;
  r.ax = 0;
  driver(rt, r);
  MouseState& ms = MOUSE_STATE(rt);
  ms.button_count = static_cast<int16_t>(r.bx);
  // Keeping this in step lets the next M_SHOW reach the driver instead of returning early.
  ms.visible = 0;  // a reset hides the cursor
  return r.ax == 0xFFFF ? 1 : 0;
}

int M_BUTTONS(Runtime& rt) {
  vid_ensure(rt);
  return MOUSE_STATE(rt).button_count;
}

int M_ISVISIBLE(Runtime& rt) {
  vid_ensure(rt);
  return MOUSE_STATE(rt).visible;
}

int M_LASTCOL(Runtime& rt) {
  vid_ensure(rt);
  return MOUSE_STATE(rt).last_col;
}

int M_LASTROW(Runtime& rt) {
  vid_ensure(rt);
  return MOUSE_STATE(rt).last_row;
}

int M_REPEAT(Runtime& rt, int count) {
  vid_ensure(rt);
  MouseState& ms = MOUSE_STATE(rt);
  const int16_t before = ms.repeat_count;
  // -2 asks for the current count without changing it.
  if (static_cast<int16_t>(count) != -2) ms.repeat_count = static_cast<int16_t>(count);
  return before;
}

int M_NONEOF(Runtime& rt, int mask) {
  if (!M_PRESENT(rt)) return 0;
  const Reading q = query(rt);
  // Tests single bits, unlike M_HELD: with mask 3, a status of 4 still counts as none.
  if ((q.status & static_cast<uint16_t>(mask)) != 0) return 0;
  set_last(rt, to_col(rt, q.x), to_row(q.y));
  return 1;
}

int M_ANYBUTTON(Runtime& rt) {
  if (!M_PRESENT(rt)) {
    set_last(rt, -1, -1);
    return 0;
  }
  const Reading q = query(rt);
  if (q.status == 0) return 0;
  set_last(rt, to_col(rt, q.x), to_row(q.y));
  return static_cast<int16_t>(q.status);
}

int M_HELDPOLL(Runtime& rt, int mask) {
  // The button is read before the poll, so the result does not reflect what a key handler does
  // during it.
  const int r = M_HELD(rt, mask);
  KB_POLL(rt);
  return r;
}

int M_WAITPRESS(Runtime& rt, int mask) {
  MouseState& ms = MOUSE_STATE(rt);
  const int16_t kept = ms.repeat_count;
  // Turns a one-button mask into the driver's button number: 1 gives 0, 2 gives 1, 4 gives 2.
  const auto b = static_cast<uint16_t>(static_cast<uint16_t>(mask) >> 1);
  const bool present = M_PRESENT(rt) != 0;
  if (present) button_record(rt, 5, b);  // clears the driver's press count
  for (;;) {
    const int key = KB_POLL(rt);
    if (key != 0) {
      set_last(rt, -1, -1);
      ms.repeat_count = kept;
      return key;
    }
    // Without a driver only a key, typed or supplied by the idle routine, can end the wait.
    if (!present) continue;
    for (;;) {
      const Reading q = button_record(rt, 5, b);
      if (q.status != static_cast<uint16_t>(mask)) break;
      // The countdown is not restarted when a reading differs, so matching readings add up across
      // passes of the outer loop. While the status keeps matching, the inner loop runs without
      // polling keys.
      ms.repeat_count = decrement(ms.repeat_count);
      if (ms.repeat_count == 0) {
        set_last(rt, to_col(rt, q.x), to_row(q.y));
        ms.repeat_count = kept;
        return 0;
      }
    }
  }
}

// Ends on a release with 0, as the wait for a press does, so that a caller
// can tell the release from a key.
int M_WAITRELEASE(Runtime& rt, int mask) {
  const auto b = static_cast<uint16_t>(static_cast<uint16_t>(mask) >> 1);
  const bool present = M_PRESENT(rt) != 0;
  for (;;) {
    // Polling first lets a waiting key win over the driver's record.
    const int key = KB_POLL(rt);
    if (key != 0) {
      set_last(rt, -1, -1);
      return key;
    }
    if (!present) continue;
    const Reading q = button_record(rt, 6, b);
    if (q.status == static_cast<uint16_t>(mask)) {
      set_last(rt, to_col(rt, q.x), to_row(q.y));
      return 0;
    }
  }
}

}  // namespace kv
