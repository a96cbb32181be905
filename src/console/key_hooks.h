// The key poll with its key-filter hook, idle callback and per-key handlers.
//
// One pass of KB_POLL reads a key without waiting (KB_READ); offers it to
// the hook, which may take it; lets the idle callback run (on every pass
// with a timeout of 0, else once the timeout in clock ticks has passed since
// the wait began) and perhaps stop the wait with its own key; offers the key
// to its handler in KEY_HANDLERS; and gives what is left.  The hook and the
// idle routine are never entered again from within themselves.  Routines
// are callables; the two cargo words go to the idle routine and to each
// handler by reference and come back with what the routine left in them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "services/runtime.h"

namespace kv {

// Takes a key code; nonzero when it has taken the key.
using KeyHook = std::function<int(int key)>;
// Takes the cargo words and the cursor position (row * 256 + column); 1 lets
// the poll go on, anything else makes it give the idle key.
using IdleRoutine = std::function<int(uint16_t& cargo1, uint16_t& cargo2, uint16_t cursor)>;
// Takes the key code and the cargo words.
using KeyHandler = std::function<void(int key, uint16_t& cargo1, uint16_t& cargo2)>;

struct KeyHookState {
  KeyHook key_hook;
  int16_t hook_busy = 0;
  IdleRoutine idle_routine;
  int16_t idle_enabled = 0;
  uint32_t idle_timeout = 0;  // clock ticks; only the low word is ever set
  uint32_t idle_start = 0;
  int16_t idle_started = 0;
  int16_t idle_key = 0;
  std::array<uint16_t, 2> cargo{};
  struct Entry {
    int16_t key = 0;  // 0: free
    KeyHandler routine;
  };
  std::array<Entry, 32> KEY_HANDLERS{};
};

KeyHookState& KEY_HOOK_STATE(Runtime& rt);

KeyHook KB_SETHOOK(Runtime& rt, KeyHook routine);  // an empty routine removes the hook
int KB_CALLHOOK(Runtime& rt, int key);
IdleRoutine KB_SETIDLE(Runtime& rt, uint16_t timeout, IdleRoutine routine, int key);
int KB_IDLE(Runtime& rt, int key);
int KB_ONKEY(Runtime& rt, int key, KeyHandler routine);  // an empty routine frees the key's entry
int KB_DISPATCH(Runtime& rt, int key);
int KB_POLL(Runtime& rt);

}  // namespace kv
