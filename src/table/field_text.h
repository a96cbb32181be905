// The text of a field as the table and the key evaluator read it: blanks
// and NUL padding trimmed, numbers parsed strictly (text that is not a
// number reads as zero), names compared without regard to ASCII case.
#pragma once

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kv::table {

inline std::string_view trim_blanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  return s.substr(b, e - b);
}

// Only the padding after the text: what export, find and places show of a
// field whose leading blanks are part of its value.
inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

inline double parse_number(std::string_view text) {
  std::string_view s = trim_blanks(text);
  if (s.empty()) return 0;
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

// Whether a number field's text is what formatting the number it holds in
// the field's width and decimals gives back: blanks, a minus or none, one
// digit or more with no leading zero (a lone zero before the point aside),
// exactly `decimals` digits after the point, at most 15 digits in all (so
// the double read from it formats back to the same digits), and no minus
// on a zero.  Such a text can be shown as it stands.
inline bool formats_as_itself(std::string_view text, int decimals) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool minus = i < n && text[i] == '-';
  if (minus) ++i;
  auto digits = [&] {
    size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  size_t first = i, whole = digits();
  if (whole == 0 || (whole > 1 && text[first] == '0')) return false;
  bool zero = whole == 1 && text[first] == '0';
  size_t frac = 0;
  if (decimals > 0) {
    if (i == n || text[i] != '.') return false;
    ++i;
    size_t from = i;
    frac = digits();
    if (zero) zero = text.substr(from, frac).find_first_not_of('0') == std::string_view::npos;
  }
  return i == n && frac == static_cast<size_t>(std::max(decimals, 0)) && whole + frac <= 15 &&
         !(minus && zero);
}

inline bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv::table
