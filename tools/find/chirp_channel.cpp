// The CHIRP form of a record (see chirp_channel.h).
#include "find/chirp_channel.h"

#include <array>
#include <cstdio>

#include "value/text.h"

namespace kv::tools {

namespace {

// Land-mobile bands whose channels are 12.5 kHz or narrower (the VHF and
// UHF bands since narrowbanding, 220 MHz, the 700 MHz public-safety band,
// 900 MHz), in Hz.  Elsewhere (low band, 800 MHz, and anything unlisted) the
// channels are 20-25 kHz wide and the mode is FM.
struct Band {
  int64_t low, high;
};
constexpr std::array<Band, 6> kNarrowBands{{
    {150'000'000, 174'000'000},
    {220'000'000, 222'000'000},
    {421'000'000, 512'000'000},
    {758'000'000, 775'000'000},
    {788'000'000, 805'000'000},
    {896'000'000, 941'000'000},
}};

struct ModeName {
  std::string_view word;  // MODE's word
  const char* chirp;
  bool analog, guessed;
};
constexpr std::array<ModeName, 8> kModes{{
    {"NFM", "NFM", true, false},
    {"FM", "FM", true, false},
    {"AM", "AM", true, false},
    {"SSB", "Auto", true, true},
    {"P25", "P25", false, false},
    {"DMR", "DMR", false, false},
    {"NXDN", "Auto", false, true},
    {"DATA", "Auto", false, true},
}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace

const char* band_plan_mode(int64_t hz) {
  for (const Band& b : kNarrowBands)
    if (hz >= b.low && hz <= b.high) return "NFM";
  return "FM";
}

ChirpMode chirp_mode(std::string_view mode, int64_t hz) {
  mode = trim(mode);
  if (mode.empty()) return {band_plan_mode(hz), true, false};
  std::string_view first = mode.substr(0, mode.find('/'));
  bool analog = false;
  for (std::string_view rest = mode; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view w = trim(rest.substr(0, slash));
    for (const ModeName& m : kModes)
      if (same_word(w, m.word) && m.analog) analog = true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  for (const ModeName& m : kModes)
    if (same_word(trim(first), m.word)) return {m.chirp, analog, m.guessed};
  // A word of no list: CHIRP is told to choose, and the row counts as analog
  // only if another word said so.
  return {"Auto", analog, true};
}

int64_t channel_hz(int64_t hz, int decimals) {
  // Cut to four decimals, a channel of the 6.25 kHz raster (five decimals,
  // ending in 25 or 75) lost exactly 50 Hz.
  if (decimals == 4 && hz % 1000 != 0 && (hz + 50) % 6250 == 0) return hz + 50;
  return hz;
}

double tuning_step_khz(int64_t hz) {
  for (int64_t step : {12'500, 6'250, 5'000, 2'500, 1'000})
    if (hz % step == 0) return static_cast<double>(step) / 1000.0;
  return 0;
}

std::string chirp_frequency(int64_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(hz / 1000000),
                static_cast<long long>(hz % 1000000));
  return text;
}

}  // namespace kv::tools
