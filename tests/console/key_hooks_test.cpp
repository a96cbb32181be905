// The key poll with its hook, idle callback (every poll, or after a timeout
// in clock ticks) and the table of per-key handlers.
#include "console/key_hooks.h"

#include <vector>

#include "console/display.h"
#include "console/key_buffer.h"
#include "services/keyboard.h"
#include "support/fixture.h"

namespace kv {
namespace {

using platform::Regs;
using platform::SimPC;

class KeyHooksTest : public test::RuntimeTest {
 protected:
  SimPC& pc() { return rt().pc; }
  KeyHookState& st() { return KEY_HOOK_STATE(rt()); }
  // Uses the BIOS directly (function 02h, row in the high byte of DX and column in the low byte).
  // VID_SETCURSOR would fill the video record, and the dispatch test relies on that record being
  // unfilled until a handler has run.
  void set_cursor(int row, int col) {
    Regs r;
    r.ax = 0x0200;
    r.dx = Regs::pair(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
    pc().int10(r);
  }
  // Function 03h returns the position in DX, packed as in set_cursor, so the result compares
  // directly with Regs::pair.
  uint16_t cursor() {
    Regs r;
    r.ax = 0x0300;
    pc().int10(r);
    return r.dx;
  }
};

TEST_F(KeyHooksTest, OnKeyFillsThirtyTwoEntriesFreesAndReuses) {
  auto handler = [](int, uint16_t&, uint16_t&) {};
  // Keys 1 to 32 take the entries in order, so key 7 sits at index 6, the entry examined below. A
  // key of 0 marks an entry as free.
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(KB_ONKEY(rt(), k, handler), 1) << k;
  EXPECT_EQ(KB_ONKEY(rt(), 33, handler), 0);  // a 33rd key
  EXPECT_EQ(KB_ONKEY(rt(), 7, handler), 1);   // a key already there keeps its entry
  EXPECT_EQ(KB_ONKEY(rt(), 7, nullptr), 1);   // frees it
  EXPECT_EQ(st().KEY_HANDLERS[6].key, 0);
  EXPECT_EQ(KB_DISPATCH(rt(), 7), 0);
  EXPECT_EQ(KB_ONKEY(rt(), 33, handler), 1);  // takes the freed entry
  EXPECT_EQ(st().KEY_HANDLERS[6].key, 33);
  EXPECT_EQ(KB_ONKEY(rt(), 34, handler), 0);
}

TEST_F(KeyHooksTest, DispatchRunsTheHandlerWithCargoAndPutsTheCursorBack) {
  st().cargo = {11, 22};
  std::vector<int> seen;
  // The handler gets the cargo by reference, so the 100 and 200 it writes must be found in the
  // state afterwards. It also moves the cursor, to show that the dispatcher puts it back.
  KB_ONKEY(rt(), kF1, [&](int key, uint16_t& c1, uint16_t& c2) {
    seen = {key, c1, c2};
    c1 = 100;
    c2 = 200;
    set_cursor(20, 70);
  });
  set_cursor(3, 4);
  // Neither 0, meaning no key, nor a key without a handler may touch the cursor, which the
  // unfilled video record confirms.
  EXPECT_EQ(KB_DISPATCH(rt(), 0), 0);
  EXPECT_EQ(KB_DISPATCH(rt(), 'x'), 0);
  EXPECT_EQ(VIDEO_STATE(rt()).ready, 0);
  EXPECT_EQ(KB_DISPATCH(rt(), kF1), 1);
  EXPECT_EQ(seen, (std::vector<int>{kF1, 11, 22}));
  EXPECT_EQ(st().cargo[0], 100);
  EXPECT_EQ(st().cargo[1], 200);
  EXPECT_EQ(cursor(), Regs::pair(3, 4));
  EXPECT_EQ(VIDEO_STATE(rt()).ready, 1);  // the cursor went back through VID_SETCURSOR
}

TEST_F(KeyHooksTest, HandlerMayFreeItsOwnEntry) {
  int runs = 0;
  KB_ONKEY(rt(), 'h', [&](int, uint16_t&, uint16_t&) {
    ++runs;
    // The entry is cleared while its own function is running. The dispatcher therefore must not
    // depend on the entry once the call has begun, as destroying a std::function during its call
    // is undefined.
    KB_ONKEY(rt(), 'h', nullptr);
  });
  EXPECT_EQ(KB_DISPATCH(rt(), 'h'), 1);
  EXPECT_EQ(KB_DISPATCH(rt(), 'h'), 0);
  EXPECT_EQ(runs, 1);
}

TEST_F(KeyHooksTest, HookIsNeverEnteredFromWithinItself) {
  std::vector<int> inner;
  KB_SETHOOK(rt(), [&](int key) {
    // The inner call must return 0 without entering the hook; otherwise the hook would call itself
    // without end.
    inner.push_back(KB_CALLHOOK(rt(), key + 1));
    return key == 'a' ? 1 : 0;
  });
  EXPECT_EQ(KB_CALLHOOK(rt(), 0), 0);
  EXPECT_EQ(KB_CALLHOOK(rt(), 'a'), 1);
  EXPECT_EQ(KB_CALLHOOK(rt(), 'b'), 0);
  // Two results for three outer calls: key 0 never reaches the hook.
  EXPECT_EQ(inner, (std::vector<int>{0, 0}));
  EXPECT_EQ(st().hook_busy, 0);
  KB_SETHOOK(rt(), nullptr);
  EXPECT_EQ(KB_CALLHOOK(rt(), 'a'), 0);
}

TEST_F(KeyHooksTest, PollSkipsKeysTheHookOrAHandlerTakes) {
  KB_SETHOOK(rt(), [](int key) { return key == 'a' ? 1 : 0; });
  int handled = 0;
  KB_ONKEY(rt(), 'b', [&](int, uint16_t&, uint16_t&) { ++handled; });
  keys({'a', 'b', 'c', kF1});
  // One poll goes through three keys: the hook takes 'a', the handler takes 'b', and 'c' is the
  // first that nobody claims.
  EXPECT_EQ(KB_POLL(rt()), 'c');
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(KB_POLL(rt()), kF1);
  EXPECT_EQ(KB_POLL(rt()), 0);
}

TEST_F(KeyHooksTest, IdleWithoutTimeoutRunsOnEveryPoll) {
  st().cargo = {1, 2};
  std::vector<std::vector<int>> calls;
  int answer = 1;
  // A timeout of 0 runs the routine on each poll, even one that returns a key. The last argument,
  // 99, is what the poll returns when the routine answers 0.
  KB_SETIDLE(
      rt(), 0,
      [&](uint16_t& c1, uint16_t& c2, uint16_t cursor_pos) {
        calls.push_back({c1, c2, cursor_pos});
        ++c1;
        EXPECT_EQ(KB_POLL(rt()), 0);  // a poll from within does not enter it again
        set_cursor(0, 0);
        return answer;
      },
      99);
  set_cursor(2, 5);
  keys({'k'});
  EXPECT_EQ(KB_POLL(rt()), 'k');
  EXPECT_EQ(KB_POLL(rt()), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<int>{1, 2, 2 * 256 + 5}));
  // The first call raised c1 from 1 to 2, and that change is kept for the next one.
  EXPECT_EQ(calls[1][0], 2);  // the cargo the routine left
  EXPECT_EQ(cursor(), Regs::pair(2, 5));
  answer = 0;
  EXPECT_EQ(KB_POLL(rt()), 99);  // the routine asked to stop
  // Asking to stop affects that poll's result only; the routine remains installed.
  EXPECT_EQ(st().idle_enabled, 1);
}

TEST_F(KeyHooksTest, IdleTimeoutCountsClockTicks) {
  int calls = 0;
  KB_SETIDLE(
      rt(), 5,
      [&](uint16_t&, uint16_t&, uint16_t) {
        ++calls;
        return 1;
      },
      0);
  pc().set_ticks(1000);
  // The first call only notes the time. With a timeout of 5 the routine is due at 1005, so 1004 is
  // still too early, and after running it is next due at 1010.
  EXPECT_EQ(KB_IDLE(rt(), 0), 0);  // the wait starts at 1000
  pc().set_ticks(1004);
  KB_IDLE(rt(), 0);
  EXPECT_EQ(calls, 0);
  pc().set_ticks(1005);
  KB_IDLE(rt(), 0);
  EXPECT_EQ(calls, 1);
  KB_IDLE(rt(), 0);  // the timer started afresh at 1005
  EXPECT_EQ(calls, 1);
  pc().set_ticks(1010);
  KB_IDLE(rt(), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(KeyHooksTest, IdleTimeoutAcrossTheLowWord) {
  int calls = 0;
  KB_SETIDLE(
      rt(), 5,
      [&](uint16_t&, uint16_t&, uint16_t) {
        ++calls;
        return 1;
      },
      0);
  // FFFEh + 5 passes the sixteen-bit limit. A comparison of low words alone would see 0003h as the
  // due time, which looks long past at FFFEh.
  pc().set_ticks(0xFFFE);
  KB_IDLE(rt(), 0);  // due at 0x10003
  pc().set_ticks(0x10002);
  KB_IDLE(rt(), 0);
  EXPECT_EQ(calls, 0);
  pc().set_ticks(0x10003);
  KB_IDLE(rt(), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyHooksTest, AKeyRestartsTheIdleTimer) {
  int calls = 0;
  KB_SETIDLE(
      rt(), 3,
      [&](uint16_t&, uint16_t&, uint16_t) {
        ++calls;
        return 1;
      },
      0);
  pc().set_ticks(100);
  EXPECT_EQ(KB_POLL(rt()), 0);  // timing from 100
  pc().set_ticks(102);
  // Without this key the routine would be due at 103. The key clears the timer but does not start
  // a new wait: that begins with the next empty poll, at 104, so the routine is due at 107 and not
  // at 105.
  keys({'a'});
  EXPECT_EQ(KB_POLL(rt()), 'a');  // the key clears the timer
  pc().set_ticks(104);
  EXPECT_EQ(KB_POLL(rt()), 0);  // timing from 104
  pc().set_ticks(106);
  EXPECT_EQ(KB_POLL(rt()), 0);
  EXPECT_EQ(calls, 0);
  pc().set_ticks(107);
  EXPECT_EQ(KB_POLL(rt()), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyHooksTest, SetIdleWithoutRoutineDisablesIt) {
  EXPECT_FALSE(KB_SETIDLE(rt(), 0, nullptr, 5));
  EXPECT_EQ(st().idle_enabled, 0);
  // With no routine installed, KB_IDLE hands back the value it was given.
  EXPECT_EQ(KB_IDLE(rt(), 42), 42);
}

}  // namespace
}  // namespace kv
