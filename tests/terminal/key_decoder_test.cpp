// Tests of the terminal key decoder: what xterm, rxvt, tmux/screen and the
// Linux console send for each PC key, mouse reports, UTF-8 text, Esc typed
// ahead and the Esc delay, bracketed paste, and garbage that must not turn
// into keys.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

struct Recorder : KeyDecoder::Output {
  std::vector<uint16_t> keys;
  std::vector<MouseEvent> mice;
  void key(uint16_t w) override { keys.push_back(w); }
  void mouse(const MouseEvent& ev) override { mice.push_back(ev); }
};

// Feeds the bytes, lets the Esc timeout pass, and returns the keys.
std::vector<uint16_t> decode(std::string_view bytes) {
  Recorder r;
  KeyDecoder d(r);
  d.feed(bytes);
  if (d.pending()) d.flush();
  EXPECT_TRUE(r.mice.empty());
  return r.keys;
}

std::string hex(const std::vector<uint16_t>& keys) {
  std::string s;
  char buf[8];
  for (uint16_t k : keys) {
    std::snprintf(buf, sizeof buf, "%04X ", k);
    s += buf;
  }
  return s;
}

struct KeyCase {
  const char* name;
  const char* bytes;
  uint16_t word;
};

// What each terminal sends for each key, and the BIOS word of that key.
const KeyCase kKeyCases[] = {
    // Plain keys, the same everywhere.
    {"a", "a", 0x1E61},
    {"A", "A", 0x1E41},
    {"1", "1", 0x0231},
    {"!", "!", 0x0221},
    {"space", " ", 0x3920},
    {"tilde", "~", 0x297E},
    {"slash", "/", 0x352F},
    {"Enter", "\r", 0x1C0D},
    {"Backspace DEL", "\x7f", 0x0E08},
    {"Backspace BS", "\x08", 0x0E08},
    {"Tab", "\t", 0x0F09},
    {"Esc", "\x1b", 0x011B},
    {"Ctrl+A", "\x01", 0x1E01},
    {"Ctrl+C", "\x03", 0x2E03},
    {"Ctrl+D", "\x04", 0x2004},
    {"Ctrl+E", "\x05", 0x1205},
    {"Ctrl+Q", "\x11", 0x1011},
    {"Ctrl+S", "\x13", 0x1F13},
    {"Ctrl+T", "\x14", 0x1414},
    {"Ctrl+U", "\x15", 0x1615},
    {"Ctrl+W", "\x17", 0x1117},
    {"Ctrl+X", "\x18", 0x2D18},
    {"Ctrl+Y", "\x19", 0x1519},
    {"Ctrl+Z", "\x1a", 0x2C1A},
    {"Ctrl+J", "\n", 0x240A},
    {"Ctrl+Space", "", 0x0300},  // NUL: see EveryKeyOfEveryTerminal
    {"Ctrl+Backslash", "\x1c", 0x2B1C},
    {"Ctrl+]", "\x1d", 0x1B1D},
    // xterm, normal and application cursor modes.
    {"xterm Up", "\x1b[A", 0x4800},
    {"xterm Down", "\x1b[B", 0x5000},
    {"xterm Right", "\x1b[C", 0x4D00},
    {"xterm Left", "\x1b[D", 0x4B00},
    {"xterm Home", "\x1b[H", 0x4700},
    {"xterm End", "\x1b[F", 0x4F00},
    {"xterm app Up", "\x1bOA", 0x4800},
    {"xterm app Down", "\x1bOB", 0x5000},
    {"xterm app Right", "\x1bOC", 0x4D00},
    {"xterm app Left", "\x1bOD", 0x4B00},
    {"xterm app Home", "\x1bOH", 0x4700},
    {"xterm app End", "\x1bOF", 0x4F00},
    {"xterm Ins", "\x1b[2~", 0x5200},
    {"xterm Del", "\x1b[3~", 0x5300},
    {"xterm PgUp", "\x1b[5~", 0x4900},
    {"xterm PgDn", "\x1b[6~", 0x5100},
    {"xterm Shift+Up", "\x1b[1;2A", 0x4800},
    {"xterm Ctrl+Up", "\x1b[1;5A", 0x8D00},
    {"xterm Ctrl+Down", "\x1b[1;5B", 0x9100},
    {"xterm Ctrl+Left", "\x1b[1;5D", 0x7300},
    {"xterm Ctrl+Right", "\x1b[1;5C", 0x7400},
    {"xterm Ctrl+Home", "\x1b[1;5H", 0x7700},
    {"xterm Ctrl+End", "\x1b[1;5F", 0x7500},
    {"xterm Ctrl+PgUp", "\x1b[5;5~", 0x8400},
    {"xterm Ctrl+PgDn", "\x1b[6;5~", 0x7600},
    {"xterm Ctrl+Ins", "\x1b[2;5~", 0x9200},
    {"xterm Ctrl+Del", "\x1b[3;5~", 0x9300},
    {"xterm Alt+Up", "\x1b[1;3A", 0x9800},
    {"xterm Alt+Left", "\x1b[1;3D", 0x9B00},
    {"xterm Alt+Home", "\x1b[1;3H", 0x9700},
    {"xterm Alt+PgDn", "\x1b[6;3~", 0xA100},
    {"xterm Ctrl+Alt+Left", "\x1b[1;7D", 0x9B00},
    {"xterm Meta+Up", "\x1b[1;9A", 0x9800},
    {"xterm F1", "\x1bOP", 0x3B00},
    {"xterm F2", "\x1bOQ", 0x3C00},
    {"xterm F3", "\x1bOR", 0x3D00},
    {"xterm F4", "\x1bOS", 0x3E00},
    {"xterm F5", "\x1b[15~", 0x3F00},
    {"xterm F6", "\x1b[17~", 0x4000},
    {"xterm F7", "\x1b[18~", 0x4100},
    {"xterm F8", "\x1b[19~", 0x4200},
    {"xterm F9", "\x1b[20~", 0x4300},
    {"xterm F10", "\x1b[21~", 0x4400},
    {"xterm F11", "\x1b[23~", 0x8500},
    {"xterm F12", "\x1b[24~", 0x8600},
    {"xterm Shift+F1", "\x1b[1;2P", 0x5400},
    {"xterm Shift+F2", "\x1b[1;2Q", 0x5500},
    {"xterm Shift+F3", "\x1b[1;2R", 0x5600},
    {"xterm Shift+F4", "\x1b[1;2S", 0x5700},
    {"xterm Shift+F5", "\x1b[15;2~", 0x5800},
    {"xterm Shift+F10", "\x1b[21;2~", 0x5D00},
    {"xterm Shift+F11", "\x1b[23;2~", 0x8700},
    {"xterm Shift+F12", "\x1b[24;2~", 0x8800},
    {"xterm Ctrl+F1", "\x1b[1;5P", 0x5E00},
    {"xterm Ctrl+F4", "\x1b[1;5S", 0x6100},
    {"xterm Ctrl+F6", "\x1b[17;5~", 0x6300},
    {"xterm Ctrl+F10", "\x1b[21;5~", 0x6700},
    {"xterm Ctrl+F11", "\x1b[23;5~", 0x8900},
    {"xterm Ctrl+F12", "\x1b[24;5~", 0x8A00},
    {"xterm Alt+F1", "\x1b[1;3P", 0x6800},
    {"xterm Alt+F7", "\x1b[18;3~", 0x6E00},
    {"xterm Alt+F10", "\x1b[21;3~", 0x7100},
    {"xterm Alt+F11", "\x1b[23;3~", 0x8B00},
    {"xterm Alt+F12", "\x1b[24;3~", 0x8C00},
    {"xterm Ctrl+Shift+F2 (Ctrl wins)", "\x1b[1;6Q", 0x5F00},
    {"xterm Alt+Ctrl+F2 (Alt wins)", "\x1b[1;7Q", 0x6900},
    {"xterm Shift+Tab", "\x1b[Z", 0x0F00},
    // Alt with a character, where the terminal says so: xterm's
    // modifyOtherKeys and the CSI u form (kitty, foot, xterm, tmux's
    // extended keys).
    {"xterm modifyOtherKeys Ctrl+Tab", "\x1b[27;5;9~", 0x9400},
    {"xterm modifyOtherKeys Alt+Enter", "\x1b[27;3;13~", 0x1C00},
    {"xterm modifyOtherKeys Ctrl+Shift+a", "\x1b[27;6;97~", 0x1E01},
    {"xterm modifyOtherKeys Alt+x", "\x1b[27;3;120~", 0x2D00},
    {"xterm modifyOtherKeys Alt+Tab", "\x1b[27;3;9~", 0xA500},
    {"CSI u Ctrl+a", "\x1b[97;5u", 0x1E01},
    {"CSI u Ctrl+Enter", "\x1b[13;5u", 0x1C0A},
    {"CSI u Alt+Esc", "\x1b[27;3u", 0x0100},
    {"CSI u Shift+a", "\x1b[97;2u", 0x1E41},
    {"CSI u Ctrl+Backspace", "\x1b[127;5u", 0x0E7F},
    {"CSI u Alt+a", "\x1b[97;3u", 0x1E00},
    {"CSI u Alt+Shift+a", "\x1b[97;4u", 0x1E00},
    {"CSI u Alt+c", "\x1b[99;3u", 0x2E00},
    {"CSI u Alt+1", "\x1b[49;3u", 0x7800},
    {"CSI u Alt+0", "\x1b[48;3u", 0x8100},
    {"CSI u Alt+=", "\x1b[61;3u", 0x8300},
    {"CSI u Alt+Backspace", "\x1b[127;3u", 0x0E00},
    {"konsole Shift+F1", "\x1bO2P", 0x5400},
    {"keypad Enter", "\x1bOM", 0x1C0D},
    {"keypad 7", "\x1bOw", 0x0837},
    {"keypad minus", "\x1bOm", 0x0C2D},
    // rxvt.
    {"rxvt Home", "\x1b[7~", 0x4700},
    {"rxvt End", "\x1b[8~", 0x4F00},
    {"rxvt F1", "\x1b[11~", 0x3B00},
    {"rxvt F2", "\x1b[12~", 0x3C00},
    {"rxvt F3", "\x1b[13~", 0x3D00},
    {"rxvt F4", "\x1b[14~", 0x3E00},
    {"rxvt Shift+F3", "\x1b[25~", 0x5600},
    {"rxvt Shift+F4", "\x1b[26~", 0x5700},
    {"rxvt Shift+F5", "\x1b[28~", 0x5800},
    {"rxvt Shift+F6", "\x1b[29~", 0x5900},
    {"rxvt Shift+F7", "\x1b[31~", 0x5A00},
    {"rxvt Shift+F10", "\x1b[34~", 0x5D00},
    {"rxvt Shift+F11", "\x1b[23$", 0x8700},
    {"rxvt Shift+F12", "\x1b[24$", 0x8800},
    {"rxvt Ctrl+F1", "\x1b[11^", 0x5E00},
    {"rxvt Ctrl+F10", "\x1b[21^", 0x6700},
    {"rxvt Ctrl+F12", "\x1b[24^", 0x8A00},
    {"rxvt Ctrl+Shift+F3", "\x1b[25^", 0x6000},
    {"rxvt Ctrl+Home", "\x1b[7^", 0x7700},
    {"rxvt Ctrl+End", "\x1b[8^", 0x7500},
    {"rxvt Ctrl+PgUp", "\x1b[5^", 0x8400},
    {"rxvt Ctrl+PgDn", "\x1b[6^", 0x7600},
    {"rxvt Ctrl+Del", "\x1b[3^", 0x9300},
    {"rxvt Shift+Home", "\x1b[7$", 0x4700},
    {"rxvt Ctrl+Shift+Home", "\x1b[7@", 0x7700},
    {"rxvt Shift+Up", "\x1b[a", 0x4800},
    {"rxvt Shift+Left", "\x1b[d", 0x4B00},
    {"rxvt Ctrl+Up", "\x1bOa", 0x8D00},
    {"rxvt Ctrl+Down", "\x1bOb", 0x9100},
    {"rxvt Ctrl+Right", "\x1bOc", 0x7400},
    {"rxvt Ctrl+Left", "\x1bOd", 0x7300},
    // tmux and screen.
    {"tmux Home", "\x1b[1~", 0x4700},
    {"tmux End", "\x1b[4~", 0x4F00},
    {"tmux Ins", "\x1b[2~", 0x5200},
    {"tmux F1", "\x1bOP", 0x3B00},
    {"tmux F12", "\x1b[24~", 0x8600},
    {"tmux app Up", "\x1bOA", 0x4800},
    {"tmux xterm-keys Ctrl+Right", "\x1b[1;5C", 0x7400},
    {"tmux xterm-keys Ctrl+PgDn", "\x1b[6;5~", 0x7600},
    {"tmux xterm-keys Shift+F1", "\x1b[1;2P", 0x5400},
    {"tmux xterm-keys Alt+F12", "\x1b[24;3~", 0x8C00},
    // The Linux console.
    {"linux F1", "\x1b[[A", 0x3B00},
    {"linux F2", "\x1b[[B", 0x3C00},
    {"linux F3", "\x1b[[C", 0x3D00},
    {"linux F4", "\x1b[[D", 0x3E00},
    {"linux F5", "\x1b[[E", 0x3F00},
    {"linux F6", "\x1b[17~", 0x4000},
    {"linux F10", "\x1b[21~", 0x4400},
    {"linux Home", "\x1b[1~", 0x4700},
    {"linux End", "\x1b[4~", 0x4F00},
    {"linux Shift+F1 (sent as F11)", "\x1b[23~", 0x8500},
    {"linux Shift+F3", "\x1b[25~", 0x5600},
    {"linux Shift+F8", "\x1b[32~", 0x5B00},
    {"linux Shift+F9", "\x1b[33~", 0x5C00},
};

TEST(KeyDecoder, EveryKeyOfEveryTerminal) {
  for (const KeyCase& c : kKeyCases) {
    std::string_view bytes = c.bytes;
    if (bytes.empty()) bytes = std::string_view("\0", 1);  // Ctrl+Space sends NUL
    EXPECT_EQ(hex(decode(bytes)), hex({c.word})) << c.name;
  }
}

TEST(KeyDecoder, KeysBackToBackInOneRead) {
  // A burst as one read delivers it: every key, in order, with no flush between.
  std::string burst;
  std::vector<uint16_t> want;
  for (const KeyCase& c : kKeyCases) {
    std::string_view bytes = c.bytes;
    if (bytes.empty() || bytes == "\x1b")
      continue;  // NUL needs its length; lone Esc needs the timeout
    burst += bytes;
    want.push_back(c.word);
  }
  EXPECT_EQ(hex(decode(burst)), hex(want));
}

// Esc and what follows it, typed ahead or sent by a terminal that means
// Alt by it (xterm's metaSendsEscape, rxvt, the Linux console): Esc, then
// that key, at once and whatever the time between them.
TEST(KeyDecoder, EscThenAKeyIsTwoKeys) {
  struct Case {
    const char* what;
    const char* bytes;
    std::vector<uint16_t> want;
  } cases[] = {
      {"Esc b",
       "\x1b"
       "b",
       {0x011B, 0x3062}},
      {"Esc c",
       "\x1b"
       "c",
       {0x011B, 0x2E63}},
      {"Esc C",
       "\x1b"
       "C",
       {0x011B, 0x2E43}},
      {"Esc 1",
       "\x1b"
       "1",
       {0x011B, 0x0231}},
      {"Esc space", "\x1b ", {0x011B, 0x3920}},
      {"Esc Backspace", "\x1b\x7f", {0x011B, 0x0E08}},
      {"Esc Enter", "\x1b\r", {0x011B, 0x1C0D}},
      {"Esc Tab", "\x1b\t", {0x011B, 0x0F09}},
      {"Esc Ctrl+C", "\x1b\x03", {0x011B, 0x2E03}},
      {"Esc e-acute", "\x1b\xc3\xa9", {0x011B, 0x0082}},
      {"Esc Up (rxvt's Alt+Up)", "\x1b\x1b[A", {0x011B, 0x4800}},
      {"Esc F1 (the console's Alt+F1)", "\x1b\x1b[[A", {0x011B, 0x3B00}},
      {"Esc Esc b",
       "\x1b\x1b"
       "b",
       {0x011B, 0x011B, 0x3062}},
      {"Esc in a sequence cut off",
       "\x1b[1;\x1b"
       "b",
       {0x011B, 0x3062}},
  };
  for (const Case& c : cases) {
    Recorder r;
    KeyDecoder d(r);
    d.feed(c.bytes);
    EXPECT_FALSE(d.pending()) << c.what;
    EXPECT_EQ(hex(r.keys), hex(c.want)) << c.what;
  }
}

// Reads that arrive at the times given (milliseconds), as the terminal
// makes them: before each read, with nothing else waiting, the decoder is
// told the time; at the end it is told `end`.
struct TimedRead {
  int64_t at;
  const char* bytes;
};
std::vector<uint16_t> decode_timed(std::initializer_list<TimedRead> reads, int64_t end,
                                   int esc_delay_ms = KeyDecoder::kDefaultEscDelayMs) {
  Recorder r;
  KeyDecoder d(r, esc_delay_ms);
  for (const TimedRead& t : reads) {
    d.expire(t.at);
    d.feed_at(t.bytes, t.at);
  }
  d.expire(end);
  return r.keys;
}

TEST(KeyDecoder, EscDelayJoinsASplitSequenceAndNoMore) {
  const int delay = KeyDecoder::kDefaultEscDelayMs;
  ASSERT_LT(delay, 100);  // a lone Esc answers within 100 ms
  struct Case {
    const char* what;
    std::initializer_list<TimedRead> reads;
    int64_t end;
    int esc_delay;
    std::vector<uint16_t> want;
  } cases[] = {
      {"lone Esc once the delay is over", {{0, "\x1b"}}, delay, delay, {0x011B}},
      {"lone Esc not before", {{0, "\x1b"}}, delay - 1, delay, {}},
      {"Up split after ESC, within the delay",
       {{0, "\x1b"}, {delay - 1, "[A"}},
       1000,
       delay,
       {0x4800}},
      {"Up split after ESC [, within the delay",
       {{0, "\x1b["}, {delay - 1, "A"}},
       1000,
       delay,
       {0x4800}},
      {"Esc, then [ and A after the delay",
       {{0, "\x1b"}, {delay, "[A"}},
       1000,
       delay,
       {0x011B, 0x1A5B, 0x1E41}},
      {"ESC [ alone is Esc and [", {{0, "\x1b["}}, 1000, delay, {0x011B, 0x1A5B}},
      {"ESC O alone is Esc and O", {{0, "\x1bO"}}, 1000, delay, {0x011B, 0x184F}},
      {"deeper in, a slow link gets more time",
       {{0, "\x1b[1"}, {40, ";5"}, {40 + KeyDecoder::kSequenceTimeoutMs - 1, "D"}},
       2000,
       delay,
       {0x7300}},
      {"a sequence cut off for good is dropped",
       {{0, "\x1b[1;5"}, {KeyDecoder::kSequenceTimeoutMs, "D"}},
       2000,
       delay,
       {0x2044}},
      {"Esc b typed ahead, in one read",
       {{0,
         "\x1b"
         "b"}},
       0,
       delay,
       {0x011B, 0x3062}},
      {"Esc, then b after a while", {{0, "\x1b"}, {500, "b"}}, 1000, delay, {0x011B, 0x3062}},
      {"ESCDELAY=300 joins a gap of 250", {{0, "\x1b"}, {250, "OP"}}, 1000, 300, {0x3B00}},
      {"ESCDELAY=300 keeps a lone Esc until then", {{0, "\x1b"}}, 299, 300, {}},
      {"ESCDELAY=0: Esc at once", {{0, "\x1b"}, {1, "[A"}}, 1000, 0, {0x011B, 0x1A5B, 0x1E41}},
      {"ESCDELAY=0 still reads a whole sequence", {{0, "\x1b[A"}}, 1000, 0, {0x4800}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(decode_timed(c.reads, c.end, c.esc_delay)), hex(c.want)) << c.what;
}

TEST(KeyDecoder, EscDelayFromTheEnvironmentAsNcursesReadsIt) {
  const int dflt = KeyDecoder::kDefaultEscDelayMs;
  struct Case {
    const char* value;
    int want;
  } cases[] = {{nullptr, dflt},
               {"", dflt},
               {"300", 300},
               {"0", 0},
               {"0x20", 32},
               {"010", 8},
               {"-5", dflt},
               {"12ms", dflt},
               {"1.5", dflt},
               {"x", dflt},
               {"99999999999999999999", dflt}};
  for (const Case& c : cases)
    EXPECT_EQ(esc_delay_ms_from(c.value), c.want) << (c.value ? c.value : "unset");
}

TEST(KeyDecoder, CutOffEscapesAfterTimeout) {
  struct Case {
    const char* bytes;
    std::vector<uint16_t> want;
  } cases[] = {
      {"\x1b\x1b", {0x011B, 0x011B}},  // Esc pressed twice quickly
      {"\x1b\x1b\x1b", {0x011B, 0x011B, 0x011B}},
      {"\x1b[", {0x011B, 0x1A5B}},
      {"\x1bO", {0x011B, 0x184F}},
      {"\x1b\x1bx", {0x011B, 0x011B, 0x2D78}},
      {"\x1b[1;5", {}},  // a cut-off sequence is dropped
      {"\x1b[<0;10", {}},
      {"\x1b[M ", {}},
      {"\xe2\x94", {}},  // a cut-off UTF-8 character
  };
  for (const Case& c : cases) EXPECT_EQ(hex(decode(c.bytes)), hex(c.want)) << hex(decode(c.bytes));

  Recorder r;
  KeyDecoder d(r);
  d.feed("\x1b");
  EXPECT_EQ(d.pending_timeout_ms(), KeyDecoder::kDefaultEscDelayMs);
  d.feed("[");
  EXPECT_EQ(d.pending_timeout_ms(), KeyDecoder::kDefaultEscDelayMs);
  d.feed("1;");
  EXPECT_EQ(d.pending_timeout_ms(), KeyDecoder::kSequenceTimeoutMs);
  d.flush();
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.pending_timeout_ms(), -1);
}

TEST(KeyDecoder, Utf8BecomesCp437) {
  struct Case {
    const char* bytes;
    std::vector<uint16_t> want;
  } cases[] = {
      {"\xc3\xa9", {0x0082}},      // é
      {"\xc3\x87", {0x0080}},      // Ç
      {"\xce\xb1", {0x00E0}},      // α: character E0h with scan code 0
      {"\xe2\x94\x82", {0x00B3}},  // │
      {"\xe2\x95\x94", {0x00C9}},  // ╔
      {"\xc2\xa0", {0x00FF}},      // no-break space
      {"\xe2\x82\xac", {}},        // € has no CP437 form
      {"\xf0\x9f\x98\x80", {}},    // an emoji neither
      {"\xe2\x98\xba", {}},        // ☺ is the glyph of 01h, but typing it is not Ctrl+A
      {"\xe2\x8c\x82", {}},        // ⌂, the glyph of 7Fh, is not Backspace either
      {"\xc0\x80", {}},            // overlong NUL
      {"\xe0\x80\xa9", {}},        // overlong
      {"\xed\xa0\x80", {}},        // a surrogate
      {"\xf4\x90\x80\x80", {}},    // beyond U+10FFFF
      {"\x80\xbf\xff\xfe", {}},    // stray bytes
      {"\xc3"
       "a",
       {0x1E61}},                    // cut off by ASCII: the ASCII survives
      {"\xe2\x94\x1b[A", {0x4800}},  // cut off by an escape sequence
      {"a\xc3\xa9"
       "b",
       {0x1E61, 0x0082, 0x3062}},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(decode(c.bytes)), hex(c.want)) << c.bytes;
}

TEST(KeyDecoder, SgrMouse) {
  Recorder r;
  KeyDecoder d(r);
  d.feed("\x1b[<0;10;5M");               // left press at column 10, row 5 (1-based)
  d.feed("\x1b[<32;11;6M");              // drag with left held
  d.feed("\x1b[<2;1;1M");                // right press while left is held
  d.feed("\x1b[<2;1;1m");                // right release
  d.feed("\x1b[<0;12;6m");               // left release
  d.feed("\x1b[<1;80;25M");              // middle press at the bottom-right cell
  d.feed("\x1b[<35;3;3M");               // motion without a button (any-event mode)
  d.feed("\x1b[<64;5;5M\x1b[<65;5;5M");  // wheel: no PC equivalent, dropped
  d.feed("\x1b[<0;0;5M\x1b[<0;5;0M");    // outside the screen: dropped
  d.feed("\x1b[<0;5M");                  // too few parameters: dropped
  EXPECT_TRUE(r.keys.empty());
  struct Want {
    MouseAction action;
    int button, row, col, buttons;
  } want[] = {
      {MouseAction::Press, 0, 4, 9, 1},    {MouseAction::Motion, 0, 5, 10, 1},
      {MouseAction::Press, 1, 0, 0, 3},    {MouseAction::Release, 1, 0, 0, 1},
      {MouseAction::Release, 0, 5, 11, 0}, {MouseAction::Press, 2, 24, 79, 4},
      {MouseAction::Motion, 0, 2, 2, 4},
  };
  ASSERT_EQ(r.mice.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.mice[i].action, want[i].action);
    if (want[i].action != MouseAction::Motion || i == 1) {
      EXPECT_EQ(r.mice[i].button, want[i].button);
    }
    EXPECT_EQ(r.mice[i].row, want[i].row);
    EXPECT_EQ(r.mice[i].col, want[i].col);
    EXPECT_EQ(r.mice[i].buttons, want[i].buttons);
  }
}

TEST(KeyDecoder, X10And1015Mouse) {
  Recorder r;
  KeyDecoder d(r);
  // X10: button + 32, column + 32, row + 32.
  d.feed("\x1b[M \x2a\x25");     // left press at column 10, row 5
  d.feed("\x1b[M\x40\x2b\x25");  // drag (32 + left)
  d.feed("\x1b[M#\x2b\x25");     // release: X10 does not say which button
  d.feed("\x1b[M\"\x21\x21");    // right press at the top-left cell
  d.feed("\x1b[M# \x21");        // column byte 32 means column 0: dropped
  d.feed("\x1b[M#\x21\x21");     // release of the right button
  d.feed("\x1b[32;10;5M");       // 1015 form of the left press
  d.feed("a");                   // and a key right after, not eaten by the report
  ASSERT_EQ(r.mice.size(), 6u);
  EXPECT_EQ(r.mice[0].action, MouseAction::Press);
  EXPECT_EQ(r.mice[0].button, 0);
  EXPECT_EQ(r.mice[0].row, 4);
  EXPECT_EQ(r.mice[0].col, 9);
  EXPECT_EQ(r.mice[1].action, MouseAction::Motion);
  EXPECT_EQ(r.mice[1].col, 10);
  EXPECT_EQ(r.mice[2].action, MouseAction::Release);
  EXPECT_EQ(r.mice[2].button, 0);
  EXPECT_EQ(r.mice[2].buttons, 0);
  EXPECT_EQ(r.mice[3].action, MouseAction::Press);
  EXPECT_EQ(r.mice[3].button, 1);
  EXPECT_EQ(r.mice[3].row, 0);
  EXPECT_EQ(r.mice[3].col, 0);
  EXPECT_EQ(r.mice[4].action, MouseAction::Release);
  EXPECT_EQ(r.mice[4].button, 1);
  EXPECT_EQ(r.mice[5].action, MouseAction::Press);
  EXPECT_EQ(r.mice[5].row, 4);
  EXPECT_EQ(r.mice[5].col, 9);
  EXPECT_EQ(hex(r.keys), hex({0x1E61}));
}

TEST(KeyDecoder, BracketedPasteIsText) {
  Recorder r;
  KeyDecoder d(r);
  d.feed("\x1b[200~");
  EXPECT_TRUE(d.in_paste());
  // Line breaks become Enter (CR LF once), tabs Tab, UTF-8 CP437; control
  // bytes and escape sequences inside the paste are not keys.
  d.feed("ab\r\nc\nd\r\te\xc3\xa9\x03\x7f\x1b[A\x1bx\x1b[<0;1;1M");
  d.feed("\x1b[201~");
  EXPECT_FALSE(d.in_paste());
  d.feed("\x1b[A");
  EXPECT_TRUE(r.mice.empty());
  EXPECT_EQ(hex(r.keys), hex({0x1E61, 0x3062, 0x1C0D, 0x2E63, 0x1C0D, 0x2064, 0x1C0D, 0x0F09,
                              0x1265, 0x0082, 0x2D78, 0x4800}));
}

// A paste whose end marker never comes (a broken terminal, line noise)
// must not swallow the keys typed after it: when input stops for the paste
// timeout, the paste is over.
TEST(KeyDecoder, UnterminatedPasteEndsWhenInputStops) {
  Recorder r;
  KeyDecoder d(r);
  d.feed("\x1b[200~ab");
  ASSERT_TRUE(d.in_paste());
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.pending_timeout_ms(), KeyDecoder::kPasteTimeoutMs);
  d.flush();
  EXPECT_FALSE(d.in_paste());
  EXPECT_FALSE(d.pending());
  d.feed("\x1b[A");
  d.feed("\x1b");
  d.flush();
  EXPECT_EQ(hex(r.keys), hex({0x1E61, 0x3062, 0x4800, 0x011B}));

  // An escape cut off inside the paste: the one wait ends the paste too, so
  // the next key is a key again.
  Recorder r2;
  KeyDecoder d2(r2);
  d2.feed("\x1b[200~0\x1b");
  d2.flush();
  EXPECT_FALSE(d2.pending());
  d2.feed("\x1b[Ax");
  EXPECT_EQ(hex(r2.keys), hex({0x0B30, 0x4800, 0x2D78}));
}

// Input that is not a key, each piece complete on its own.
const char* const kGarbage[] = {
    "\x1b[99~",      "\x1b[?1;2c",     "\x1b[>0;276;0c", "\x1b[12;40R",   "\x1b[I",
    "\x1b[O",        "\x1b[1;5E",      "\x1b[<0;0;0M",   "\x1b[<64;3;3M", "\x1b[1;2;3;4;5;6A",
    "\x1b[1;5 q",    "\x1b[!p",        "\x1bO~",         "\x1b[[Z",       "\x80",
    "\xbf\xbf",      "\xff",           "\xc0\xaf",       "\xe2\x98\xba",  "\xf0\x9f\x92\xa9",
    "\x1b[2;3'z",    "\x1b[?25h",      "\x1b[?1;2$y",    "\x1b[=1u",      "\x1b[123456789;1~",
    "\x1b[57399;5u", "\x1b[<1;2;3;4M", "\x1bO12;~",
};
// Broken off: only a following escape sequence ends them.
const char* const kBrokenOff[] = {"\x1b[1;5", "\x1b[<0;12", "\x1b[", "\x1bO", "\x1b[2", "\xe2\x94"};

TEST(KeyDecoder, GarbageMakesNoKeys) {
  for (const char* g : kGarbage) {
    Recorder r;
    KeyDecoder d(r);
    d.feed(g);
    EXPECT_FALSE(d.pending()) << g + 1;
    EXPECT_TRUE(r.keys.empty() && r.mice.empty()) << g + 1 << " gave " << hex(r.keys);
  }
  std::string long_seq = "\x1b[" + std::string(200, '1') + "A";  // too long: dropped whole
  EXPECT_TRUE(decode(long_seq).empty());
  EXPECT_EQ(hex(decode(long_seq + "x")), hex({0x2D78}));
}

TEST(KeyDecoder, KnownKeysSurviveInterleavedGarbage) {
  std::vector<const KeyCase*> escape_keys;
  for (const KeyCase& c : kKeyCases)
    if (c.bytes[0] == '\x1b' && c.bytes[1] != '\0') escape_keys.push_back(&c);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::string stream;
    std::vector<uint16_t> want;
    for (int i = 0; i < 200; ++i) {
      bool broken = rng() % 4 == 0;
      if (broken) {
        stream += kBrokenOff[rng() % std::size(kBrokenOff)];
        const KeyCase* k = escape_keys[rng() % escape_keys.size()];
        stream += k->bytes;
        want.push_back(k->word);
      } else {
        stream += kGarbage[rng() % std::size(kGarbage)];
        const KeyCase& k = kKeyCases[rng() % std::size(kKeyCases)];
        std::string_view b = k.bytes;
        if (b.empty() || b == "\x1b") continue;
        stream += b;
        want.push_back(k.word);
      }
    }
    EXPECT_EQ(hex(decode(stream)), hex(want)) << "seed " << seed;
  }
}

TEST(KeyDecoder, RandomBytesThenResync) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    std::mt19937 rng(seed);
    Recorder r;
    KeyDecoder d(r);
    for (int i = 0; i < 5000; ++i) {
      // Mostly escape-sequence material, so the decoder's deeper states are reached.
      static const char kAlphabet[] = "\x1b[O;<M~0123456789ABCDHFPQRSZmu$^@\r\t\x7f\xc3\xa9\xe2";
      d.feed(rng() % 3 ? static_cast<uint8_t>(kAlphabet[rng() % (sizeof kAlphabet - 1)])
                       : static_cast<uint8_t>(rng()));
      if (rng() % 50 == 0 && d.pending()) d.flush();
    }
    for (uint16_t w : r.keys) EXPECT_NE(w, 0) << seed;
    for (const MouseEvent& m : r.mice) {
      EXPECT_GE(m.row, 0);
      EXPECT_GE(m.col, 0);
      EXPECT_LE(m.buttons, 7);
    }
    if (d.pending()) d.flush();
    EXPECT_FALSE(d.pending());
    size_t before = r.keys.size();
    d.feed("\x1b[201~\x1b[Ax");
    ASSERT_EQ(r.keys.size(), before + 2) << seed;
    EXPECT_EQ(r.keys[before], 0x4800);
    EXPECT_EQ(r.keys[before + 1], 0x2D78);
  }
}

}  // namespace
}  // namespace kv::platform
