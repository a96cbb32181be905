// ColorSetting: the five colour pairs of SETCOLOR.
//
// A colour setting is up to five comma-separated pairs, in the order
// standard, enhanced, border, background, unselected; each pair is
// foreground "/" background with the letters N B G BG R RB GR W (either
// case), "+" in the foreground for bright and "*" for blink.  An empty item
// keeps its pair; blanks are ignored.  Each pair is kept as the attribute
// byte of text-mode video, and text() gives back a setting that restores the
// same colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

enum ColorPair { kStandard = 0, kEnhanced = 1, kBorder = 2, kBackground = 3, kUnselected = 4 };

struct ColorSetting {
  std::array<uint8_t, 5> attr{0x07, 0x70, 0x00, 0x00, 0x70};  // "W/N,N/W,N,N,N/W"

  // Applies a setting over the current pairs.  Unknown letters in a pair
  // leave that pair as it was.
  void apply(std::string_view spec);
  std::string text() const;
};

// One pair ("W+/B", "*GR/R") to an attribute byte; false when it does not parse.
bool parse_color_pair(std::string_view pair, uint8_t& attr);
std::string color_pair_text(uint8_t attr);

}  // namespace kv
