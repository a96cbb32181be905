// Colour settings: parsing the pairs of SETCOLOR and writing them back.
#include "services/colors.h"

#include <cctype>
#include <vector>

namespace kv {

namespace {

// Colour letters to the 3-bit colour numbers of text-mode video.
int color_number(std::string_view letters) {
  std::string up;
  for (char c : letters) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  for (int i = 0; i < 8; ++i)
    if (up == kNames[i]) return i;
  // The two-letter colours are taken in either letter order, so BR gives 5 just as RB does.
  if (up == "GB") return 3;
  if (up == "BR") return 5;
  if (up == "RG") return 6;
  // A missing side counts as black: "W+" alone parses with background 0 and gives 0x0F.
  if (up.empty()) return 0;
  return -1;
}

const char* color_letters(int n) {
  static const char* const kNames[] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  return kNames[n & 7];
}

}  // namespace

bool parse_color_pair(std::string_view pair, uint8_t& attr) {
  // Both marks count on either side of the slash, since the attribute byte has one bit for each:
  // "B/W+" gives 0x79.
  bool bright = false, blink = false;
  std::string fg, bg;
  bool in_bg = false;
  for (char c : pair) {
    if (c == ' ') continue;
    if (c == '+') {
      bright = true;
    } else if (c == '*') {
      blink = true;
    } else if (c == '/') {
      if (in_bg) return false;
      in_bg = true;
    } else {
      (in_bg ? bg : fg) += c;
    }
  }
  int f = color_number(fg), b = color_number(bg);
  if (f < 0 || b < 0) return false;
  // Foreground sits in bits 0-2, bright in bit 3, background in bits 4-6 and blink in bit 7:
  // "*GR/R" gives 6 | 0x40 | 0x80 = 0xC6.
  attr = static_cast<uint8_t>(f | (bright ? 0x08 : 0) | (b << 4) | (blink ? 0x80 : 0));
  return true;
}

std::string color_pair_text(uint8_t attr) {
  std::string s;
  if (attr & 0x80) s += '*';
  s += color_letters(attr & 7);
  if (attr & 0x08) s += '+';
  s += '/';
  s += color_letters((attr >> 4) & 7);
  return s;
}

void ColorSetting::apply(std::string_view spec) {
  size_t item = 0, start = 0;
  // Running i up to and including size() lets the end of the text close the last item as a comma
  // would; items past the fifth are ignored.
  for (size_t i = 0; i <= spec.size() && item < attr.size(); ++i) {
    if (i == spec.size() || spec[i] == ',') {
      std::string_view pair = spec.substr(start, i - start);
      bool blank = pair.find_first_not_of(' ') == std::string_view::npos;
      uint8_t a = 0;
      if (!blank && parse_color_pair(pair, a)) attr[item] = a;
      // A skipped item still counts, so ",B/W" leaves the standard pair alone and sets the
      // enhanced one.
      ++item;
      start = i + 1;
    }
  }
}

std::string ColorSetting::text() const {
  std::string s;
  for (size_t i = 0; i < attr.size(); ++i) {
    if (i) s += ',';
    s += color_pair_text(attr[i]);
  }
  return s;
}

}  // namespace kv
