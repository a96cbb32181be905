// The licence files' values (see licence_values.h).
#include "licences/licence_values.h"

#include <cmath>
#include <cstring>

namespace kv::tools::licences {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return is stripped at the end only, so the last field of a line ending in CR LF
  // still reads as a number or code.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool parse_id(std::string_view s, uint64_t& v, uint64_t max) {
  s = trim(s);
  // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits. Blank input is
  // refused rather than read as 0.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= max;
}

// "154.43" gives 15443000000. out is written for Ok and Cut alike, and left as it was for Bad and
// TooLarge. Either side of the point may be empty, but not both.
Freq parse_frequency(std::string_view s, int64_t& out) {
  s = trim(s);
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && frac.empty()) || !digits(whole) || !digits(frac)) return Freq::Bad;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Leading zeros are gone by now, so only significant digits count: ten of them and eight
  // decimals make 18, which an int64 holds.
  if (whole.size() > kMaxWholeDigits) return Freq::TooLarge;
  int64_t v = 0;
  for (char c : whole) v = v * 10 + (c - '0');
  for (size_t i = 0; i < kExactDecimals; ++i) v = v * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  out = v;
  std::string_view beyond = frac.size() > kExactDecimals ? frac.substr(kExactDecimals) : "";
  // Digits past the eighth decimal are dropped, not rounded. Zeros there lose nothing and still
  // give Ok.
  return beyond.find_first_not_of('0') == std::string_view::npos ? Freq::Ok : Freq::Cut;
}

int64_t power_of_ten(int n) {
  int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// A lone "." is refused for want of a digit, while empty text passes as 0; coordinate relies on
// that for blank minutes and seconds.
bool plain_number(std::string_view t, double& v) {
  double whole = 0, frac = 0, scale = 1;
  bool point = false, digit = false;
  for (char c : t) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (point)
        frac = frac * 10 + (c - '0'), scale *= 10;
      else
        whole = whole * 10 + (c - '0');
    } else {
      return false;
    }
  }
  v = whole + frac / scale;
  return digit || t.empty();
}

uint8_t mode_of(std::string_view raw) {
  raw = trim(raw);
  // The length test also keeps the copy within up. Three characters are a class without a
  // bandwidth, which can only name AM or SSB below.
  if (raw.size() != 7 && raw.size() != 3) return 0;
  char up[7];
  for (size_t i = 0; i < raw.size(); ++i)
    up[i] = raw[i] >= 'a' && raw[i] <= 'z' ? static_cast<char>(raw[i] - 32) : raw[i];
  std::string_view d(up, raw.size());
  std::string_view bw = d.size() == 7 ? d.substr(0, 4) : "", cls = d.substr(d.size() - 3);
  if (cls == "A3E") return kAm;
  if (cls == "J3E" || cls == "R3E" || cls == "H3E") return kSsb;
  if (bw.empty()) return 0;
  // The one letter among the digits is the point and the unit.
  size_t unit = bw.find_first_of("HKMG");
  if (unit == std::string_view::npos ||
      bw.find_first_of("HKMG", unit + 1) != std::string_view::npos)
    return 0;
  char number[4];
  for (size_t i = 0; i < 4; ++i) number[i] = i == unit ? '.' : bw[i];
  double hz = 0;
  if (!plain_number(std::string_view(number, 4), hz)) return 0;
  // The letter's place in "HKMG" is the power of 1000: 11K2 becomes 11.2, then 11200 Hz, which F3E
  // makes NFM; 16K0 gives FM.
  hz *= std::pow(1000.0, static_cast<double>(std::string_view("HKMG").find(bw[unit])));
  auto in = [&](std::string_view c, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  if (cls == "F3E" || cls == "G3E") return hz <= 12500 ? kNfm : kFm;
  if (bw == "8K10" && in(cls, {"F1E", "F1D", "F1W"})) return kP25;
  if (bw == "9K80" && in(cls, {"D7W", "D7E"})) return kP25;
  if (bw == "7K60" && in(cls, {"FXE", "FXD", "F7W"})) return kDmr;
  if ((bw == "4K00" && in(cls, {"F1E", "F1W", "F1D"})) || (bw == "8K30" && cls == "F1E"))
    return kNxdn;
  // Tested last, since F1D and FXD also end in D and must first get their chance as P25, DMR or
  // NXDN.
  if (cls[2] == 'D') return kData;
  return 0;
}

std::string mode_text(uint8_t modes, size_t width, bool* cut) {
  std::string s;
  *cut = false;
  for (size_t i = 0; i < kModes; ++i) {
    if (!(modes & (1u << i))) continue;
    size_t add = (s.empty() ? 0 : 1) + std::strlen(kModeWords[i]);
    if (s.size() + add > width) {
      *cut = true;
      // A word that does not fit is skipped whole and the later ones are still tried.
      continue;
    }
    s += (s.empty() ? "" : "/") + std::string(kModeWords[i]);
  }
  return s;
}

std::string class_text(ClassCode code) {
  std::string s;
  for (; code != 0; code >>= 8) s += static_cast<char>(code & 0xFF);
  return s;
}

int class_rank(ClassCode code) {
  constexpr int kOther = static_cast<int>(std::size(kClassOrder)), kBlank = kOther + 1;
  if (code == 0) return kBlank;
  std::string s = class_text(code);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(kClassOrder); ++i)
      if (s == kClassOrder[i]) return static_cast<int>(i);
    // The suffixes keep the code's meaning.
    if (pass > 0 || s.size() < 3 || std::strchr("CIT", s.back()) == nullptr) break;
    s.pop_back();
  }
  return kOther;
}

// f must reach at + 3. Blank degrees give kNoCoordinate with ok true; 40, 26, 46, N gives 4044611,
// and S or W, passed as minus, negates it.
int32_t coordinate(const std::vector<std::string_view>& f, size_t at, char plus, char minus,
                   int max_degrees, bool& ok) {
  ok = true;
  std::string_view d = trim(f[at]), m = trim(f[at + 1]), s = trim(f[at + 2]), dir = trim(f[at + 3]);
  if (d.empty()) return kNoCoordinate;
  double deg = 0, min = 0, sec = 0;
  char way = dir.size() == 1 ? static_cast<char>(dir[0] & ~0x20) : '\0';
  if (!plain_number(d, deg) || !plain_number(m, min) || !plain_number(s, sec) ||
      deg > max_degrees || min >= 60 || sec >= 60 || (way != plus && way != minus)) {
    ok = false;
    return kNoCoordinate;
  }
  double v = std::round((deg + min / 60 + sec / 3600) * 1e5);
  // Degrees equal to the maximum pass the test above even with minutes added, so the result is
  // capped here.
  if (v > max_degrees * 1e5) v = max_degrees * 1e5;
  return static_cast<int32_t>(way == minus ? -v : v);
}

void put_fixed(char* out, int width, int64_t v, int decimals) {
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  // Negated as unsigned, so even the lowest int64 has its magnitude.
  uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  for (int i = 0; i < decimals; ++i, a /= 10) *--p = static_cast<char>('0' + a % 10);
  if (decimals > 0) *--p = '.';
  // Runs at least once, so values below one keep a zero before the point: -50 with 5 decimals is
  // "-0.00050".
  do {
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a > 0);
  if (v < 0) *--p = '-';
  size_t n = static_cast<size_t>(end - p), w = static_cast<size_t>(width);
  std::memset(out, ' ', w - std::min(n, w));
  std::memcpy(out + w - std::min(n, w), p, std::min(n, w));
}

void put_coordinate(char* out, int width, int32_t v) {
  if (v == kNoCoordinate)
    std::memset(out, ' ', static_cast<size_t>(width));
  else
    put_fixed(out, width, v, 5);
}

}  // namespace kv::tools::licences
