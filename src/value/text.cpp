// Text functions: padding, trimming, case, number and date text, TRANSFORM.
#include "value/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kv {

namespace {

// The kinds are tested in turn; nil, arrays, blocks and objects fall through to the empty text, so
// padding one of them gives nothing but fill. A number goes through the one-argument STR and keeps
// its leading blanks: the integer 5 arrives as nine blanks and "5".
std::string as_text(const Value& x) {
  if (x.is_string()) return x.str();
  if (x.is_number()) return STR(x);
  if (x.is_date()) return DTOC(x.date());
  if (x.is_logical()) return x.logical() ? "T" : "F";
  return {};
}

}  // namespace

std::string SPACE(long long n) {
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

std::string PADC(const Value& x, long long n, char fill) {
  if (n <= 0) return {};
  std::string s = as_text(x);
  auto w = static_cast<size_t>(n);
  if (s.size() >= w) return s.substr(0, w);
  // Integer division gives the left side the smaller half: "abc" in width 6 gets one fill
  // character before it and two after.
  size_t left = (w - s.size()) / 2;
  return std::string(left, fill) + s + std::string(w - s.size() - left, fill);
}

std::string PAD(const Value& x, long long n, char fill) {
  if (n <= 0) return {};
  std::string s = as_text(x);
  auto w = static_cast<size_t>(n);
  if (s.size() >= w) return s.substr(0, w);
  return s + std::string(w - s.size(), fill);
}

std::string PADL(const Value& x, long long n, char fill) {
  if (n <= 0) return {};
  std::string s = as_text(x);
  auto w = static_cast<size_t>(n);
  if (s.size() >= w) return s.substr(0, w);
  return std::string(w - s.size(), fill) + s;
}

std::string LTRIM(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string RTRIM(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string ALLTRIM(std::string_view s) { return LTRIM(RTRIM(s)); }

std::string UPPER(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string LOWER(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string SUBSTR(std::string_view s, long long start, long long count) {
  auto n = static_cast<long long>(s.size());
  // With five characters, -1 becomes 5, the last one. A start of -9 becomes -3, which the next
  // line raises to 1, as it does a start of 0; the count is not shortened for it.
  if (start < 0) start = n + start + 1;  // negative counts from the end
  if (start < 1) start = 1;
  // This also covers an empty text, since start is at least 1 here.
  if (start > n) return {};
  long long avail = n - start + 1;
  // The default count of -1 means the rest of the text.
  if (count < 0 || count > avail) count = avail;
  return std::string(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

long long AT(std::string_view needle, std::string_view hay) {
  // find() would report an empty needle at offset 0, which would come out as position 1; here it
  // counts as absent.
  if (needle.empty()) return 0;
  size_t p = hay.find(needle);
  return p == std::string_view::npos ? 0 : static_cast<long long>(p) + 1;
}

long long LEN(const Value& v) {
  if (v.is_string()) return static_cast<long long>(v.str().size());
  if (v.is_array()) return static_cast<long long>(v.arr()->size());
  return 0;
}

// The mask keeps the low byte, so 256 gives a zero byte and -1 gives byte 255.
std::string CHR(long long code) { return std::string(1, static_cast<char>(code & 0xFF)); }

std::string REPLICATE(std::string_view s, long long n) {
  std::string out;
  for (long long i = 0; i < n; ++i) out += s;
  return out;
}

std::string format_number(double v, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (width < 1) width = 1;
  if (!std::isfinite(v) || std::fabs(v) >= 1e300)
    return std::string(static_cast<size_t>(width), '*');
  // std::to_chars with a precision writes what "%.*f" writes, much faster;
  // a text that does not fit the buffer goes through snprintf, which cuts it
  // to the buffer as it always did.
  char buf[512];
  std::string_view s;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, decimals);
  if (ec == std::errc()) {
    s = std::string_view(buf, static_cast<size_t>(end - buf));
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    s = buf;
  }
  // A small negative value can round to nothing: -0.04 with one decimal is written "-0.0" and
  // becomes "0.0". The sign goes before the width test, so "-0" still fits in width 1.
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string_view::npos)
    s.remove_prefix(1);  // no negative zero
  // 1234.5 with one decimal needs six characters, so width 5 gives five asterisks, not a cut
  // number.
  if (s.size() > static_cast<size_t>(width)) return std::string(static_cast<size_t>(width), '*');
  std::string out;
  out.reserve(static_cast<size_t>(width));
  out.append(static_cast<size_t>(width) - s.size(), ' ').append(s);
  return out;
}

std::string STR(const Value& n) {
  const Number& info = n.number_info();
  int dec = info.decimals;
  if (dec < 0) {
    // A computed value: as many decimals as it shows, at most 8.
    double v = n.num();
    dec = 0;
    // Tries one more decimal until the scaled value is within 1e-7 of a whole number, which
    // absorbs binary rounding. 2.5 stops at one decimal; a third never gets there and stops at 8.
    while (dec < 8 &&
           std::fabs(v * std::pow(10.0, dec) - std::round(v * std::pow(10.0, dec))) > 1e-7)
      ++dec;
  }
  int width = info.width;
  // The extra place is for the point: 2.5 with one decimal gets width 12, while a whole number
  // gets 10.
  if (width < 0) width = 10 + (dec > 0 ? dec + 1 : 0);
  return format_number(n.num(), width, dec);
}

std::string STR(const Value& n, int width, int decimals) {
  return format_number(n.num(), width, decimals);
}

std::string DTOC(Date d, std::string_view format) {
  int y = 0, m = 0, dd = 0;
  bool have = split_date(d, y, m, dd);
  std::string out(format);
  std::string up = UPPER(format);
  // Finds the field in the upper-case copy but writes into out, so separators keep their form and
  // digits already written cannot disturb later searches. Digits go in from the right, with
  // leading zeros, or as blanks for the empty date. A field the format lacks is skipped.
  auto put = [&](std::string_view key, int value, int digits) {
    size_t p = up.find(key);
    if (p == std::string::npos) return;
    for (int k = digits - 1; k >= 0; --k) {
      out[p + static_cast<size_t>(k)] = have ? static_cast<char>('0' + value % 10) : ' ';
      value /= 10;
    }
  };
  // The long form is tested first because "YY" is also found inside "YYYY", where only its first
  // two places would be filled.
  if (up.find("YYYY") != std::string::npos)
    put("YYYY", y, 4);
  else
    put("YY", y % 100, 2);
  put("MM", m, 2);
  put("DD", dd, 2);
  return out;
}

Date CTOD(std::string_view text, std::string_view format, bool& ok) {
  ok = true;
  std::string up = UPPER(format);
  // Reads the digits standing at the field's place in the format and skips other characters, so "
  // 3" reads as 3. A text shorter than the format ends the field early, and blank stays true when
  // no digit was seen.
  auto field = [&](std::string_view key, int digits, bool& blank) {
    size_t p = up.find(key);
    int v = 0;
    blank = true;
    if (p == std::string::npos) return 0;
    for (int k = 0; k < digits && p + static_cast<size_t>(k) < text.size(); ++k) {
      char c = text[p + static_cast<size_t>(k)];
      if (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        blank = false;
      }
    }
    return v;
  };
  bool by = true, bm = true, bd = true;
  bool four = up.find("YYYY") != std::string::npos;
  int y = four ? field("YYYY", 4, by) : field("YY", 2, by);
  int m = field("MM", 2, bm);
  int d = field("DD", 2, bd);
  // A wholly blank text is the empty date with ok still true; a partly filled one such as "03/
  // /99" goes on with day 0 and fails the check below.
  if (by && bm && bd) return Date{};
  // Two-digit years all fall in the 1900s: "24" gives 1924.
  if (!four) y += 1900;
  if (!valid_date(y, m, d)) {
    ok = false;
    return Date{};
  }
  return make_date(y, m, d);
}

std::string TRANSFORM(const Value& v, std::string_view picture, std::string_view date_format) {
  std::string fun, tmpl(picture);
  if (!picture.empty() && picture[0] == '@') {
    size_t sp = picture.find(' ');
    // The function part runs from after the "@" to the first blank, the template follows it: "@!
    // 999" gives "!" and "999".
    fun = UPPER(picture.substr(1, sp == std::string_view::npos ? std::string_view::npos : sp - 1));
    tmpl = sp == std::string_view::npos ? std::string() : std::string(picture.substr(sp + 1));
  }
  bool upper = fun.find('!') != std::string::npos;
  std::string out;
  if (v.is_number() && !tmpl.empty()) {
    size_t dot = tmpl.find('.');
    // The template's length is the width: "9999999.9999" gives width 12 and 4 decimals.
    int dec = dot == std::string::npos ? 0 : static_cast<int>(tmpl.size() - dot - 1);
    out = format_number(v.num(), static_cast<int>(tmpl.size()), dec);
  } else if (v.is_string() && !tmpl.empty()) {
    const std::string& s = v.str();
    // The result is as long as the template: a shorter text is filled with blanks, a longer one
    // cut. A literal takes the place of the character at its position, so "12345" under "999-99"
    // gives "123-5 ".
    for (size_t i = 0; i < tmpl.size(); ++i) {
      char t = tmpl[i];
      char c = i < s.size() ? s[i] : ' ';
      if (t == '!') c = UPPER(std::string(1, c))[0];
      if (t == '9' || t == 'X' || t == 'A' || t == 'N' || t == '!' || t == '#' || t == 'L' ||
          t == 'Y')
        out += c;
      else
        out += t;
    }
  } else if (v.is_date()) {
    out = DTOC(v.date(), date_format);
  } else {
    out = as_text(v);
  }
  // Done last, so template literals are raised too.
  if (upper) out = UPPER(out);
  return out;
}

char VALTYPE(const Value& v) { return v.type_letter(); }

Value ACLONE(const Value& v) {
  if (!v.is_array()) return v;
  Array copy;
  copy.reserve(v.arr()->size());
  // The recursion needs arrays that do not contain themselves, or it would not end.
  for (const Value& e : *v.arr()) copy.push_back(e.is_array() ? ACLONE(e) : e);
  return Value::array(std::move(copy));
}

Value EVAL(const Value& block, const Args& args) { return block.call(args); }

}  // namespace kv
