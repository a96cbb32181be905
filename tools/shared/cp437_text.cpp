// UTF-8 <-> CP437 for import and export (see cp437_text.h).
#include "shared/cp437_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "codepage/cp437.h"

namespace kv::tools {

namespace {

// The code points above ASCII that have a CP437 byte, sorted for lookup.
struct Reverse {
  std::array<std::pair<char32_t, uint8_t>, 161> entries{};
  size_t n = 0;
  // Takes 160 bytes: 01h to 1Fh (31) and 7Fh to FFh (129). Byte 0 and printable ASCII are left
  // out, so callers must handle ASCII before find().
  Reverse() {
    for (int b = 1; b < 256; ++b) {
      if (b >= 0x20 && b < 0x7F) continue;
      entries[n++] = {cp437::kToUnicode[static_cast<size_t>(b)], static_cast<uint8_t>(b)};
    }
    // Sorts only the n filled entries; the unused zero entry would otherwise move to the front.
    std::sort(entries.begin(), entries.begin() + static_cast<long>(n));
  }
  int find(char32_t cp) const {
    auto end = entries.begin() + static_cast<long>(n);
    // Pairs compare by code point first, and byte 0 is the least second half, so the search lands
    // on the first entry of cp if there is one.
    auto it = std::lower_bound(entries.begin(), end, std::make_pair(cp, uint8_t{0}));
    return it != end && it->first == cp ? it->second : -1;
  }
};

const Reverse& reverse() {
  static const Reverse r;
  return r;
}

// One UTF-8 sequence at s[i], strictly: no overlong forms, no surrogates,
// nothing above U+10FFFF.  Answers -1 for a bad sequence (i unchanged).
long decode(std::string_view s, size_t& i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  int len = b0 < 0x80             ? 1
            : (b0 & 0xE0) == 0xC0 ? 2
            : (b0 & 0xF0) == 0xE0 ? 3
            : (b0 & 0xF8) == 0xF0 ? 4
                                  : 0;
  // The whole length is checked here, before the loop reads any continuation byte, so a sequence
  // cut off by the end of the text is bad.
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) return -1;
  if (len == 1) return s[i++];
  // The shift leaves the lead byte's payload bits: 1Fh, 0Fh or 07h for lengths 2, 3 and 4. C3h A9h
  // gives 3, then (3 << 6) | 29h = E9h.
  long cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char b = at(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The least code point that needs each length. C1h 81h decodes to 41h, below 80h, and is refused
  // as overlong.
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<size_t>(len);
  return cp;
}

// The plain capitals of U+00C0-U+00FF; "" where the character is no letter.
constexpr const char* kLatin1Plain[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "SS",
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "Y"};

const char* plain_of(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin1Plain[cp - 0xC0];
  return "";
}

}  // namespace

// Appends to out and never fails. Bad UTF-8 is read one byte at a time, so a lone E9h among valid
// sequences still becomes é. replaced counts characters, not bytes written: Þ becomes "TH" but
// counts once.
void source_to_cp437(std::string_view bytes, std::string& out, uint64_t* replaced) {
  for (size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    long cp = decode(bytes, i);
    // decode() left i in place, so it must move on here or the loop would not end.
    if (cp < 0) cp = static_cast<unsigned char>(bytes[i++]);  // not UTF-8: Latin-1
    int c = reverse().find(static_cast<char32_t>(cp));
    if (c >= 0) {
      out += static_cast<char>(c);
      continue;
    }
    const char* plain = plain_of(static_cast<char32_t>(cp));
    out += *plain ? plain : "?";
    if (replaced) ++*replaced;
  }
}

// Each byte maps to one byte, so the length stays the same. Letters whose capital CP437 lacks,
// such as à (85h), are left as they are.
void cp437_upper(std::string& s) {
  for (char& ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') {
      ch = static_cast<char>(c - 'a' + 'A');
      continue;
    }
    switch (c) {
      case 0x81:
        ch = '\x9A';
        break;  // ü Ü
      case 0x82:
        ch = '\x90';
        break;  // é É
      case 0x84:
        ch = '\x8E';
        break;  // ä Ä
      case 0x86:
        ch = '\x8F';
        break;  // å Å
      case 0x87:
        ch = '\x80';
        break;  // ç Ç
      case 0x91:
        ch = '\x92';
        break;  // æ Æ
      case 0x94:
        ch = '\x99';
        break;  // ö Ö
      case 0xA4:
        ch = '\xA5';
        break;  // ñ Ñ
      default:
        break;
    }
  }
}

// Turns accented letters into plain capitals but leaves ASCII letters in their case: é becomes
// "E", while e stays "e". The text may grow, as ß becomes "SS", so it is built in a second string.
void cp437_fold(std::string& s) {
  if (!beyond_ascii(s)) return;
  std::string out;
  out.reserve(s.size() + 4);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    const char* plain = c < 0x80 ? "" : plain_of(cp437::kToUnicode[c]);
    if (*plain)
      out += plain;
    else
      out += ch;
  }
  s = std::move(out);
}

bool beyond_ascii(std::string_view s) {
  // Without the cast, a signed char of 80h or more would be negative and fail the test.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Appends to out. On failure it returns false and out keeps the characters converted before the
// bad one.
bool utf8_to_cp437(std::string_view utf8, std::string& out, std::string* why) {
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
  // The leading ASCII is copied in one piece; a value that is all ASCII never enters the loop.
  out.append(utf8.data(), ascii);
  for (size_t i = ascii; i < utf8.size();) {
    size_t start = i;
    long cp = decode(utf8, i);
    if (cp < 0) {
      char buf[80];
      // Positions count from 1: FFh after "ab" is reported as byte 3.
      std::snprintf(buf, sizeof buf, "byte %02Xh (byte %zu of the value) is not UTF-8",
                    static_cast<unsigned>(static_cast<unsigned char>(utf8[start])), start + 1);
      if (why) *why = buf;
      return false;
    }
    // ASCII goes through as it is, because the reverse table holds no printable ASCII.
    int b = cp < 0x80 ? static_cast<int>(cp) : reverse().find(static_cast<char32_t>(cp));
    if (b < 0) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "\" (U+%04lX) has no form in code page 437", cp);
      if (why) *why = "the character \"" + std::string(utf8.substr(start, i - start)) + buf;
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

void cp437_to_utf8(std::string_view cp437, std::string& out) {
  static const auto kTable = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) {
      std::string s;
      cp437::append_utf8(s, cp437::kToUnicode[static_cast<size_t>(b)]);
      t[static_cast<size_t>(b)] = s;
    }
    // Set after the loop so that these three stay control characters instead of taking their entry
    // in kToUnicode.
    for (unsigned char c : {'\t', '\n', '\r'}) t[c] = std::string(1, static_cast<char>(c));
    // A zero byte becomes a space, so the output holds no NUL.
    t[0].assign(1, ' ');
    return t;
  }();
  for (unsigned char c : cp437) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      out += kTable[c];
  }
}

void cp437_to_shown(std::string_view cp437, bool ascii, std::string& out) {
  for (unsigned char c : cp437) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else if (ascii)
      out += cp437::kAsciiStandIn[c];
    else
      cp437::append_utf8(out, cp437::kToUnicode[c]);
  }
}

}  // namespace kv::tools
