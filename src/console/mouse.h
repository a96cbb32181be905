// The mouse routines over the mouse driver (interrupt 33h).
//
// They tell whether a driver is loaded (tested once per run, on the vector
// at 0000:00CCh), show and hide the mouse cursor without letting the
// driver's own show/hide count drift (the driver is called only when the
// library's flag changes), report the position in text cells (column = x /
// cell_width of VIDEO_STATE, row = y / 8), test a rectangle of cells, and
// test and wait on the button status word.  Every routine first has the
// screen record filled.  The first routine that finds a driver also switches
// the terminal's mouse reporting on, so a screen that never uses the mouse
// leaves the terminal's own text selection alone.
//
// The procedures the application calls read their arguments as integers (a
// missing or non-numeric argument is 0); the M_ routines take and give
// 16-bit integers, 1 or 0 for yes or no.
#pragma once

#include <cstdint>

#include "services/runtime.h"

namespace kv {

struct MouseState {
  int16_t presence_tested = -1;
  int16_t present = 0;
  int16_t button_count = -1;
  int16_t visible = 0;
  int16_t last_col = -1;
  int16_t last_row = -1;
  int16_t repeat_count = 1;  // consecutive polls a button state must be seen on
};

MouseState& MOUSE_STATE(Runtime& rt);

// Procedures the application calls.
bool M_CSRON(Runtime& rt);
bool M_CSROFF(Runtime& rt);
int M_COL(Runtime& rt);
bool M_REGION(Runtime& rt, const Value& top = Value(), const Value& left = Value(),
              const Value& bottom = Value(), const Value& right = Value());
// The procedure _ISBUTTON (a leading underscore and capital is reserved in C++).
bool ISBUTTON_(Runtime& rt, const Value& mask = Value());
void M_WAIT(Runtime& rt, const Value& mask = Value());

// The routines behind them.
int M_PRESENT(Runtime& rt);
int M_GETROW(Runtime& rt);
int M_GETCOL(Runtime& rt);
int M_INREGION(Runtime& rt, int top, int left, int bottom, int right);
int M_SHOW(Runtime& rt);
int M_HIDE(Runtime& rt);
int M_HELD(Runtime& rt, int mask);
void M_WAITUP(Runtime& rt, int mask);

// Routines that no entry point calls.
int M_RESET(Runtime& rt);
int M_BUTTONS(Runtime& rt);
int M_ISVISIBLE(Runtime& rt);
int M_LASTCOL(Runtime& rt);
int M_LASTROW(Runtime& rt);
int M_REPEAT(Runtime& rt, int count);  // -2 only asks
int M_NONEOF(Runtime& rt, int mask);
int M_ANYBUTTON(Runtime& rt);
int M_HELDPOLL(Runtime& rt, int mask);
// Wait for a press (or release) of the button of mask, or a key: the key
// code, or 0 when the button ended the wait.
int M_WAITPRESS(Runtime& rt, int mask);
int M_WAITRELEASE(Runtime& rt, int mask);

}  // namespace kv
