// Code page 437: the character set of the screen, the table data and every
// text inside the run-time.
//
// Each of the 256 bytes has one glyph, the control bytes 00h-1Fh and 7Fh
// included (the smileys, arrows and so on of text-mode video), so a byte from
// a table is always shown as a glyph and never reaches a terminal or a
// printer as a control byte.  Byte 00h is shown as a blank.  Source code
// writes box-drawing literals in UTF-8 and turns them into CP437 at compile
// time with the _cp literal: "╔═╗"_cp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::cp437 {

// clang-format off
inline constexpr std::array<char32_t, 256> kToUnicode = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// A plain ASCII stand-in for each byte, one character per cell so columns
// stay where they were, for a terminal or printer that cannot show the
// glyphs: letters lose their accents, lines become "-", "=", "|" and "+",
// shades and blocks "#", and the rest the nearest look-alike.
// clang-format off
inline constexpr std::string_view kAsciiStandIn =
    " oo****oooooodd*><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--%%!<>###|++++++|+++++"
    "++++-++++++++=+++++++++++++#####"
    "aBGnSsutFOOd8fen=+><||/~o..vn2# ";
// clang-format on
static_assert(kAsciiStandIn.size() == 256);

// The CP437 byte for a Unicode code point; -1 when it has none.  Printable
// ASCII maps to itself; the control glyphs map back to their bytes.
constexpr int from_unicode(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  for (int b = 0; b < 256; ++b)
    if (kToUnicode[static_cast<size_t>(b)] == cp && !(b == 0 && cp == 0x20)) return b;
  if (cp < 0x20) return static_cast<int>(cp);  // control codes as such
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i.  Invalid input gives U+FFFD
// and advances by one byte.
constexpr char32_t decode_utf8(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = (b0 >= 0xF0 && b0 < 0xF8) ? 4 : (b0 >= 0xE0) ? 3 : (b0 >= 0xC2 && b0 < 0xE0) ? 2 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
}

// Appends the UTF-8 form of a code point.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// CP437 bytes to UTF-8, every byte as its glyph.
inline std::string to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (unsigned char b : cp437) append_utf8(out, kToUnicode[b]);
  return out;
}

// UTF-8 to CP437; characters without a CP437 form become '?'.
inline std::string from_utf8(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    int b = from_unicode(decode_utf8(utf8, i));
    out += static_cast<char>(b < 0 ? '?' : b);
  }
  return out;
}

// Compile-time conversion behind the _cp literal.
template <size_t N>
struct Utf8Literal {
  char text[N]{};
  constexpr Utf8Literal(const char (&s)[N]) {  // NOLINT: literal operator template
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr size_t cp_length() const {
    size_t n = 0;
    std::string_view sv(text, N - 1);
    for (size_t i = 0; i < sv.size(); ++n) decode_utf8(sv, i);
    return n;
  }
};

template <size_t M>
struct Cp437Text {
  char bytes[M + 1]{};
  constexpr std::string_view view() const { return std::string_view(bytes, M); }
  operator std::string() const { return std::string(bytes, M); }  // NOLINT
  operator std::string_view() const { return view(); }            // NOLINT
};

}  // namespace kv::cp437

namespace kv::cp437 {
template <Utf8Literal L>
constexpr auto convert_literal() {
  constexpr size_t kLen = L.cp_length();
  Cp437Text<kLen> out{};
  std::string_view sv(L.text, sizeof(L.text) - 1);
  size_t i = 0;
  for (size_t k = 0; k < kLen; ++k) {
    int b = from_unicode(decode_utf8(sv, i));
    if (b < 0) throw "character without a CP437 form";  // a compile error in a constant expression
    out.bytes[k] = static_cast<char>(b);
  }
  return out;
}
}  // namespace kv::cp437

namespace kv {
// "╔═╗"_cp: the CP437 bytes of a UTF-8 literal, converted (and checked) at
// compile time.
template <cp437::Utf8Literal L>
std::string operator""_cp() {
  static constexpr auto kText = cp437::convert_literal<L>();
  return std::string(kText.view());
}
}  // namespace kv
