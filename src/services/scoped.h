// Temporary changes that undo themselves: a setting of SET, the colour
// setting, the cursor shape, a key handler, the cursor position and a
// screen region.
//
// A screen that changes one of these for a while (the browser's cell edit,
// the menu bar, the alert) makes the change through one of these guards,
// which puts back what it found when its scope ends by any path: a normal
// return, the Menu choice of an index error (BackToMenu) or the end of the
// program (ProgramExit) passing through.  The guards only assign values the
// run-time already held, so their destructors never raise and never draw on
// the terminal; what they put back reaches the terminal with the next
// screen sent, as any other change does.
#pragma once

#include <string>

#include "services/keyboard.h"
#include "services/runtime.h"
#include "services/screen.h"
#include "services/settings.h"

namespace kv {

// SET(n, value) for the guard's scope.  Not for printer echo (23): turning
// it off ends a print job, which may raise.
class ScopedSetting {
 public:
  ScopedSetting(Runtime& rt, int n, const Value& value)
      : rt_(rt), n_(n), before_(SET(rt, n, value)) {}
  ~ScopedSetting() { SET(rt_, n_, before_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  Runtime& rt_;
  int n_;
  Value before_;
};

// The colour setting when the guard is made, put back when it ends; the
// colours may change as often as needed inside.
class ScopedColor {
 public:
  explicit ScopedColor(Runtime& rt) : rt_(rt), before_(SETCOLOR(rt)) {}
  ~ScopedColor() { SETCOLOR(rt_, before_); }
  ScopedColor(const ScopedColor&) = delete;
  ScopedColor& operator=(const ScopedColor&) = delete;

 private:
  Runtime& rt_;
  std::string before_;
};

// SETCURSOR(shape) for the guard's scope; the shape may change again inside it.
class ScopedCursor {
 public:
  ScopedCursor(Runtime& rt, int shape) : rt_(rt), before_(SETCURSOR(rt, shape)) {}
  ~ScopedCursor() { SETCURSOR(rt_, before_); }
  ScopedCursor(const ScopedCursor&) = delete;
  ScopedCursor& operator=(const ScopedCursor&) = delete;

 private:
  Runtime& rt_;
  int before_;
};

// SETKEY(key, action) for the guard's scope.
class ScopedKeyHandler {
 public:
  ScopedKeyHandler(Runtime& rt, int key, const Value& action)
      : rt_(rt), key_(key), before_(SETKEY(rt, key, action)) {}
  ~ScopedKeyHandler() { SETKEY(rt_, key_, before_); }
  ScopedKeyHandler(const ScopedKeyHandler&) = delete;
  ScopedKeyHandler& operator=(const ScopedKeyHandler&) = delete;

 private:
  Runtime& rt_;
  int key_;
  Value before_;
};

// The cursor position when the guard is made, put back when it ends.
class ScopedPosition {
 public:
  explicit ScopedPosition(Runtime& rt) : rt_(rt), row_(ROW(rt)), col_(COL(rt)) {}
  ~ScopedPosition() { SETPOS(rt_, row_, col_); }
  ScopedPosition(const ScopedPosition&) = delete;
  ScopedPosition& operator=(const ScopedPosition&) = delete;

 private:
  Runtime& rt_;
  int row_, col_;
};

// The screen region (corners included) when the guard is made, put back
// when it ends.
class ScopedRegion {
 public:
  ScopedRegion(Runtime& rt, int top, int left, int bottom, int right)
      : rt_(rt),
        top_(top),
        left_(left),
        bottom_(bottom),
        right_(right),
        saved_(SAVESCREEN(rt, top, left, bottom, right)) {}
  ~ScopedRegion() { RESTSCREEN(rt_, top_, left_, bottom_, right_, saved_); }
  ScopedRegion(const ScopedRegion&) = delete;
  ScopedRegion& operator=(const ScopedRegion&) = delete;

 private:
  Runtime& rt_;
  int top_, left_, bottom_, right_;
  std::string saved_;
};

}  // namespace kv
