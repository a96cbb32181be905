// The key poll, its hook, idle callback and key handlers.
//
// Each routine is copied out of the state before it is called, so that a
// routine which installs another one (or frees its own handler entry) does
// not destroy the callable that is running.  The guard flags are put back
// however the routine returns, so that a routine that throws (the program
// ending inside it) leaves the poll usable.
#include "console/key_hooks.h"

#include "console/display.h"
#include "console/key_buffer.h"

namespace kv {

using platform::Regs;

namespace {

// The active page and the cursor position on it (video functions 0Fh, 03h).
void read_cursor(Runtime& rt, uint8_t& page, uint16_t& position) {
  Regs r;
  r.ax = 0x0F00;
  rt.pc.int10(r);
  page = r.bh();
  r = Regs{};
  r.ax = 0x0300;
  r.set_bh(page);
  rt.pc.int10(r);
  position = r.dx;
}

template <class T>
class Restore {
 public:
  Restore(T& slot, T value) : slot_(slot), value_(value) {}
  ~Restore() { slot_ = value_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& slot_;
  T value_;
};

}  // namespace

KeyHookState& KEY_HOOK_STATE(Runtime& rt) { return rt.module<KeyHookState>(); }

KeyHook KB_SETHOOK(Runtime& rt, KeyHook routine) {
  KEY_HOOK_STATE(rt).key_hook = routine;
  return routine;
}

int KB_CALLHOOK(Runtime& rt, int key) {
  KeyHookState& s = KEY_HOOK_STATE(rt);
  if (key == 0 || s.hook_busy == 1 || !s.key_hook) return 0;
  const KeyHook hook = s.key_hook;
  s.hook_busy = 1;
  Restore<int16_t> busy(s.hook_busy, 0);
  return static_cast<int16_t>(hook(key));
}

IdleRoutine KB_SETIDLE(Runtime& rt, uint16_t timeout, IdleRoutine routine, int key) {
  KeyHookState& s = KEY_HOOK_STATE(rt);
  s.idle_key = static_cast<int16_t>(key);
  s.idle_timeout = timeout;
  s.idle_routine = routine;
  s.idle_enabled = routine ? 1 : 0;
  return routine;
}

int KB_IDLE(Runtime& rt, int key) {
  KeyHookState& s = KEY_HOOK_STATE(rt);
  if (s.idle_enabled == 0 || !s.idle_routine) return key;
  if (s.idle_timeout != 0) {
    rt.pc.update_clock();
    const uint32_t now = rt.pc.ticks();
    if (s.idle_started == 0) {
      s.idle_start = now;
      s.idle_started = 1;
    }
    const uint32_t due = s.idle_start + s.idle_timeout;
    const auto due_high = static_cast<int16_t>(due >> 16);
    const auto now_high = static_cast<int16_t>(now >> 16);
    if (due_high > now_high ||
        (due_high == now_high && static_cast<uint16_t>(due) > static_cast<uint16_t>(now)))
      return key;
  }
  int answer = 0;
  {
    Restore<int16_t> enabled(s.idle_enabled, s.idle_enabled);
    s.idle_enabled = 0;
    s.idle_started = 0;
    uint8_t page = 0;
    uint16_t position = 0;
    read_cursor(rt, page, position);
    const IdleRoutine routine = s.idle_routine;
    uint16_t c1 = s.cargo[0], c2 = s.cargo[1];
    answer = static_cast<int16_t>(routine(c1, c2, position));
    s.cargo = {c1, c2};
    Regs r;
    r.ax = 0x0200;
    r.set_bh(page);
    r.dx = position;
    rt.pc.int10(r);
  }
  return answer == 1 ? key : s.idle_key;
}

int KB_ONKEY(Runtime& rt, int key, KeyHandler routine) {
  KeyHookState& s = KEY_HOOK_STATE(rt);
  const auto k = static_cast<int16_t>(key);
  KeyHookState::Entry* entry = nullptr;
  for (auto& e : s.KEY_HANDLERS) {
    if (e.key == k) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    for (auto& e : s.KEY_HANDLERS) {
      if (e.key == 0) {
        entry = &e;
        break;
      }
    }
  }
  if (entry == nullptr) return 0;
  entry->key = routine ? k : int16_t{0};
  entry->routine = std::move(routine);
  return 1;
}

int KB_DISPATCH(Runtime& rt, int key) {
  const auto k = static_cast<int16_t>(key);
  if (k == 0) return 0;
  KeyHookState& s = KEY_HOOK_STATE(rt);
  KeyHandler handler;
  for (const auto& e : s.KEY_HANDLERS) {
    if (e.key == k) {
      handler = e.routine;
      break;
    }
  }
  if (!handler) return 0;
  uint8_t page = 0;
  uint16_t position = 0;
  read_cursor(rt, page, position);
  // The cargo words change hands only here, on the program's one thread,
  // so nothing can see them half handed over.
  uint16_t c1 = s.cargo[0], c2 = s.cargo[1];
  handler(k, c1, c2);
  s.cargo = {c1, c2};
  VID_SETCURSOR(rt, position >> 8, position & 0xFF);
  return 1;
}

int KB_POLL(Runtime& rt) {
  for (;;) {
    int k = KB_READ(rt);
    if (k != 0 && KB_CALLHOOK(rt, k) != 0) continue;
    k = KB_IDLE(rt, k);
    if (KB_DISPATCH(rt, k) == 1) continue;
    if (k != 0) KEY_HOOK_STATE(rt).idle_started = 0;
    return k;
  }
}

}  // namespace kv
