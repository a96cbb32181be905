// Keyboard services: key codes from keystroke words, INKEY over stuffed
// text and typed keys, keys beyond the ring, SETKEY's handlers.
#include "services/keyboard.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kv {
namespace {

using test::RuntimeTest;

class KeyboardTest : public RuntimeTest {};

TEST(KeyCodes, KeystrokeWordsBecomeTheProgramsCodes) {
  struct Case {
    uint16_t word;
    int code;
  } cases[] = {{0x1C0D, 13}, {0x011B, 27},  {0x4800, 5},   {0x5000, 24},  {0x4B00, 19},
               {0x4D00, 4},  {0x4700, 1},   {0x4F00, 6},   {0x4900, 18},  {0x5100, 3},
               {0x5200, 22}, {0x5300, 7},   {0x7300, 26},  {0x7400, 2},   {0x7700, 29},
               {0x7500, 23}, {0x8400, 31},  {0x7600, 30},  {0x3B00, 28},  {0x3C00, -1},
               {0x4400, -9}, {0x5700, -13}, {0x8C00, -47}, {0x1E00, 286}, {0x2E00, 302},
               {0x1205, 5},  {0x0E08, 8},   {0x1E61, 'a'}, {0x8300, 387}, {0x48E0, 5}};
  for (const Case& c : cases) EXPECT_EQ(keyword_to_code(c.word), c.code) << std::hex << c.word;
  // And back: stuffed codes travel as the keys they stand for (the words
  // themselves are checked in console/key_buffer_test.cpp).
  for (const ScanPair& p : kScanTable) EXPECT_EQ(keyword_to_code(code_to_keyword(p.key)), p.key);
}

TEST_F(KeyboardTest, InkeyReadsStuffedTextFirstThenTypedKeys) {
  keys({kDown, 'x'});
  KEYBOARD_(rt(), "a;");
  EXPECT_EQ(INKEY(rt(), 0), 'a');
  EXPECT_EQ(INKEY(rt(), 0), kEnter);
  EXPECT_EQ(NEXTKEY(rt()), kDown);
  EXPECT_EQ(INKEY(rt()), kDown);
  EXPECT_EQ(LASTKEY(rt()), kDown);
  EXPECT_EQ(INKEY(rt(), 0), 'x');
  EXPECT_EQ(INKEY(rt()), 0);
  EXPECT_EQ(LASTKEY(rt()), 'x');
  EXPECT_THROW(INKEY(rt(), 0), platform::InputExhausted);
}

TEST_F(KeyboardTest, TypedKeysBeyondTheRingAreKept) {
  for (int i = 0; i < 40; ++i) keys({'a' + i % 26});
  for (int i = 0; i < 40; ++i) ASSERT_EQ(INKEY(rt(), 0), 'a' + i % 26) << i;
}

TEST_F(KeyboardTest, SetkeyReturnsThePreviousHandler) {
  Value h = Value::block([](const Args&) { return Value(); });
  EXPECT_TRUE(SETKEY(rt(), kIns, h).is_nil());
  EXPECT_TRUE(SETKEY(rt(), kIns).is_block());
  EXPECT_TRUE(SETKEY(rt(), kIns, Value()).is_block());
  EXPECT_TRUE(SETKEY(rt(), kIns).is_nil());
}

}  // namespace
}  // namespace kv
