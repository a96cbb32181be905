// Keystrokes stuffed into the type-ahead ring and read back as typed keys,
// the ring's edges (wrap, full, last slot), and the direct key read.
#include "console/key_buffer.h"

#include <vector>

#include "services/keyboard.h"
#include "support/fixture.h"

namespace kv {
namespace {

using platform::SimPC;

// Head and tail are offsets within the data area's segment, not slot numbers. Equal values mean an
// empty ring, and each keystroke moves the tail on by 2.
constexpr uint32_t kHead = SimPC::kBda + 0x1A;
constexpr uint32_t kTail = SimPC::kBda + 0x1C;

class KeyBufferTest : public test::RuntimeTest {
 protected:
  SimPC& pc() { return rt().pc; }
  uint16_t head() { return pc().peek16(kHead); }
  uint16_t tail() { return pc().peek16(kTail); }
  uint16_t word_at(uint16_t offset) { return pc().peek16(SimPC::kBda + offset); }
  // Puts head and tail of the standard ring (40:1E, 16 slots) at offset.
  void empty_ring_at(uint16_t offset) {
    pc().poke16(kHead, offset);
    pc().poke16(kTail, offset);
  }
};

TEST_F(KeyBufferTest, KeyCodesBecomeKeystrokeWords) {
  struct Case {
    int code;
    uint16_t word;
  };
  // A plain character goes into the low byte with a scan code of 0. An extended key has a low byte
  // of 0 and its scan code in the high byte. Codes above 256 are 256 plus the scan code: 387 - 256
  // = 131, or 83h, gives 8300h. The function and cursor keys have codes of their own, such as 28
  // for 3B00h.
  const std::vector<Case> cases = {
      {13, 0x000D},  {28, 0x3B00},  {-1, 0x3C00},  {5, 0x4800},  {286, 0x1E00},
      {387, 0x8300}, {-13, 0x5700}, {-47, 0x8C00}, {31, 0x8400}, {7, 0x5300},
      {'A', 0x0041}, {255, 0x00FF}, {-48, 0xD0FE}, {0, 0x0000},  {302, 0x2E00},
  };
  for (const Case& c : cases) EXPECT_EQ(KB_TOWORD(c.code), c.word) << c.code;
}

TEST_F(KeyBufferTest, StuffedKeysReadBackThroughInkeyAsTheSameKeysTyped) {
  struct Case {
    int code;
    uint16_t word;  // the keystroke word of the key typed
  };
  const std::vector<Case> cases = {{13, 0x000D},  {28, 0x3B00},  {5, 0x4800},
                                   {-1, 0x3C00},  {24, 0x5000},  {286, 0x1E00},
                                   {387, 0x8300}, {'a', 0x0061}, {27, 0x001B}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Taken before stuffing, since the word is stored where the tail points and the tail then
    // moves on. INKEY empties the ring again in each round, so the cases never fill it.
    const uint16_t at = tail();
    NSTUFF_(rt(), c.code);
    EXPECT_EQ(word_at(at), c.word);
    EXPECT_EQ(INKEY(rt()), c.code);
  }
}

TEST_F(KeyBufferTest, StuffedAndTypedKeysKeepTheirOrder) {
  keys({'a'});
  // NEXTKEY looks without taking the key: the first INKEY below still returns 'a'.
  EXPECT_EQ(NEXTKEY(rt()), 'a');  // the typed key reaches the ring first
  NSTUFF_(rt(), 13);
  keys({'b'});
  EXPECT_EQ(INKEY(rt()), 'a');
  EXPECT_EQ(INKEY(rt()), 13);
  EXPECT_EQ(INKEY(rt()), 'b');
}

TEST_F(KeyBufferTest, ArgumentReadsAsAnInteger) {
  // The fraction is cut off and not rounded. A text, even one of digits, and a missing argument
  // both count as 0, and that 0 is still stored as a keystroke: three calls move the tail from 1Eh
  // to 24h.
  NSTUFF_(rt(), Value(13.9));
  NSTUFF_(rt(), Value("13"));
  NSTUFF_(rt());
  EXPECT_EQ(word_at(0x1E), 0x000D);
  EXPECT_EQ(word_at(0x20), 0x0000);
  EXPECT_EQ(word_at(0x22), 0x0000);
  EXPECT_EQ(tail(), 0x24);
}

TEST_F(KeyBufferTest, TailInTheLastSlotWrapsToTheStart) {
  // From 3Ch the next offset would be 3Eh, the end of the ring, so the tail must go back to 1Eh.
  // The head stays at 3Ch, and reading has to wrap in the same way.
  empty_ring_at(0x3C);  // last slot of 40:1E..3E
  NSTUFF_(rt(), 13);
  EXPECT_EQ(word_at(0x3C), 0x000D);
  EXPECT_EQ(tail(), 0x1E);
  NSTUFF_(rt(), 5);
  EXPECT_EQ(word_at(0x1E), 0x4800);
  EXPECT_EQ(INKEY(rt()), 13);
  EXPECT_EQ(INKEY(rt()), 5);
}

TEST_F(KeyBufferTest, FullRingIsLeftUnchanged) {
  // Sixteen slots hold fifteen keystrokes, because a sixteenth would make the tail equal to the
  // head and the ring would look empty.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(KB_PUT(rt(), static_cast<uint8_t>('a' + i), 0), 1);
  std::vector<uint8_t> before;
  // The whole 256 bytes are kept, so that a stray write beside the ring or its pointers is noticed
  // as well.
  for (uint32_t a = SimPC::kBda; a < SimPC::kBda + 0x100; ++a) before.push_back(pc().peek8(a));
  NSTUFF_(rt(), 13);
  EXPECT_EQ(KB_PUTWORD(rt(), 0x4800), 0);
  for (uint32_t a = SimPC::kBda; a < SimPC::kBda + 0x100; ++a)
    EXPECT_EQ(pc().peek8(a), before[a - SimPC::kBda]) << std::hex << a;
  EXPECT_EQ(INKEY(rt()), 'a');
  NSTUFF_(rt(), 13);  // one slot free again
  EXPECT_EQ(KB_LASTWORD(rt()), 0x000D);
}

TEST_F(KeyBufferTest, FullWithHeadAheadOfTail) {
  empty_ring_at(0x30);
  // 30h + 2 = 32h, so the ring counts as full although the tail has not reached its end.
  pc().poke16(kHead, 0x32);  // advancing the tail would meet the head
  EXPECT_EQ(KB_PUT(rt(), 'x', 0), 0);
  EXPECT_EQ(tail(), 0x30);
}

TEST_F(KeyBufferTest, LastWordAtTheStartOfTheRingIsInTheLastSlot) {
  EXPECT_EQ(KB_LASTWORD(rt()), 0);  // empty
  empty_ring_at(0x3C);
  NSTUFF_(rt(), 28);
  // The newest word lies one slot before the tail. With the tail at 1Eh that slot is 3Ch, at the
  // other end of the ring, and not 1Ch, which holds the tail itself.
  ASSERT_EQ(tail(), 0x1E);
  EXPECT_EQ(KB_LASTWORD(rt()), 0x3B00);
  NSTUFF_(rt(), 'z');
  EXPECT_EQ(KB_LASTWORD(rt()), 'z');
}

TEST_F(KeyBufferTest, PutNewSkipsARepeatOfTheLastKeystroke) {
  KB_PUTNEW(rt(), 5);
  KB_PUTNEW(rt(), 5);
  KB_PUTNEW(rt(), 13);
  // Only a repeat of the keystroke just before is dropped. This 5 follows 13 and is stored, which
  // makes three words for four calls.
  KB_PUTNEW(rt(), 5);
  EXPECT_EQ(tail(), 0x1E + 3 * 2);
  EXPECT_EQ(INKEY(rt()), 5);
  EXPECT_EQ(INKEY(rt()), 13);
  EXPECT_EQ(INKEY(rt()), 5);
}

TEST_F(KeyBufferTest, PutStrStopsWhenFullAndAtTheCapacityFoundFirst) {
  pc().set_ring(0x100, 4);  // 3 keystrokes at most
  EXPECT_EQ(KB_PUTSTR(rt(), "abcdef"), 3);
  EXPECT_EQ(rt().module<KeyBufferState>().kb_capacity, 3);
  EXPECT_EQ(INKEY(rt()), 'a');
  // Two keystrokes are still waiting and the capacity is three, so only the 'x' goes in.
  EXPECT_EQ(KB_PUTSTR(rt(), "xy"), 1);  // room for one
  EXPECT_EQ(KB_PUTSTR(rt(), ""), 0);

  // The capacity is measured once: a larger ring later still stops at 3.
  pc().set_ring(0x100, 16);
  EXPECT_EQ(KB_PUTSTR(rt(), "abcdef"), 3);
}

TEST_F(KeyBufferTest, HitAndFlushSeeTheRingAndTerminalInput) {
  EXPECT_EQ(KB_HIT(rt()), 0);
  // These keys are typed and not stuffed. KB_HIT has to notice them, and KB_FLUSH has to drop them
  // along with the stuffed 13.
  keys({'a', 'b'});
  EXPECT_EQ(KB_HIT(rt()), 1);
  NSTUFF_(rt(), 13);
  KB_FLUSH(rt());
  EXPECT_EQ(KB_HIT(rt()), 0);
  EXPECT_EQ(head(), tail());
}

TEST_F(KeyBufferTest, ReadGivesKeyCodes) {
  // With nothing waiting KB_READ returns 0 at once and does not wait for a key.
  EXPECT_EQ(KB_READ(rt()), 0);
  keys({'a', kF1, 286, kUp, 13, -40});
  EXPECT_EQ(KB_READ(rt()), 'a');
  EXPECT_EQ(KB_READ(rt()), kF1);  // 0, then the scan code 3Bh
  EXPECT_EQ(KB_READ(rt()), 286);
  EXPECT_EQ(KB_READ(rt()), kUp);
  EXPECT_EQ(KB_READ(rt()), 13);
  EXPECT_EQ(KB_READ(rt()), -40);
  EXPECT_EQ(KB_READ(rt()), 0);
}

TEST_F(KeyBufferTest, AltCEndsTheProgramThroughTheNormalExit) {
  keys({'a', kAltC, 'b'});
  EXPECT_EQ(KB_READ(rt()), 'a');
  try {
    KB_READ(rt());
    // Reached only if KB_READ returns normally; Alt+C must leave it by the exception, with exit
    // code 0.
    FAIL() << "Alt+C did not end the program";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
}

}  // namespace
}  // namespace kv
