// SET and SETCOLOR: the numbered settings and the colour setting.
//
// Numbers are those of the procedures: 1 exact comparison, 4 date format,
// 8 exclusive use, 10 unique index keys, 11 deleted-record filter, 23
// printer echo, 26 bell, 27 confirm full field, 28 escape, 29 insert, 30
// exit, 31 intensity, 32 status display, 35 menu wrap, 36 menu message row.
// A logical setting takes a logical, or a text that counts as on when it
// begins with "ON" (in any case; a leading blank makes it off).
#pragma once

#include <string>
#include <string_view>

#include "services/runtime.h"

namespace kv {

enum Setting {
  kSetExact = 1,
  kSetDateFormat = 4,
  kSetExclusive = 8,
  kSetUnique = 10,
  kSetDeleted = 11,
  kSetPrinter = 23,
  kSetBell = 26,
  kSetConfirm = 27,
  kSetEscape = 28,
  kSetInsert = 29,
  kSetExit = 30,
  kSetIntensity = 31,
  kSetScoreboard = 32,
  kSetWrap = 35,
  kSetMessage = 36,
  kSetCount = 48
};

void init_settings(Runtime& rt);  // every setting to its default
// Returns setting n; with a value (not nil) also sets it.  Returns the value before the call.
Value SET(Runtime& rt, int n);
Value SET(Runtime& rt, int n, const Value& v);
bool set_on(Runtime& rt, int n);  // a logical setting as bool

// The current colour setting as text; with a spec, installs it (returning the text before).
std::string SETCOLOR(Runtime& rt);
std::string SETCOLOR(Runtime& rt, std::string_view spec);

}  // namespace kv
