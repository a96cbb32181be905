// Value accessors, dates and the "=" comparison of the run-time.
#include "value/value.h"

#include <cmath>

namespace kv {

namespace {
// str(), arr() and number_info() return references, so their neutral answers need objects that
// outlive the call.
const std::string kEmpty;
const ArrayPtr kNoArray;
// With 0 decimals and the default width, STR of a value that is not a number shows a plain 0 in
// ten places.
const Number kZero{0, -1, 0};
}  // namespace

long long Value::integer() const {
  double d = num();
  if (!std::isfinite(d)) return 0;
  // Converting a double outside the range of long long is undefined, so values are held just
  // inside its limit of about 9.22e18.
  if (d > 9.2e18) return static_cast<long long>(9.2e18);
  if (d < -9.2e18) return static_cast<long long>(-9.2e18);
  return static_cast<long long>(d);
}

const Number& Value::number_info() const { return is_number() ? std::get<Number>(v_) : kZero; }

const std::string& Value::str() const { return is_string() ? std::get<std::string>(v_) : kEmpty; }

const ArrayPtr& Value::arr() const { return is_array() ? std::get<ArrayPtr>(v_) : kNoArray; }

Value Value::call(const Args& args) const {
  if (!is_block()) return Value();
  auto fn = std::get<std::shared_ptr<BlockFn>>(v_);  // keep alive while running
  return (*fn)(args);
}

char Value::type_letter() const {
  // The letters follow the order of Kind, which in turn must match the order of the variant's
  // alternatives, because kind() is the variant's index.
  static const char kLetters[] = "ULNCDABO";
  return kLetters[static_cast<int>(kind())];
}

bool valid_date(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[month - 1];
  // Century years are leap only when 400 divides them: 2000 is, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

// Gregorian calendar to julian day number (Fliegel and Van Flandern).
Date make_date(int year, int month, int day) {
  if (!valid_date(year, month, day)) return Date{};
  // a is 1 for January and February, which then count as months 10 and 11 of the year before. The
  // year starts in March, so the leap day comes last and shifts no month. 1 January 2000 gives y =
  // 6799, m = 10 and day number 2451545.
  long a = (14 - month) / 12;
  long y = year + 4800 - a;
  long m = month + 12 * a - 3;
  long jd = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  return Date{static_cast<int32_t>(jd)};
}

bool split_date(Date d, int& year, int& month, int& day) {
  // The outputs are left untouched for the empty date, so callers set them beforehand.
  if (d.jd <= 0) return false;
  long a = d.jd + 32044;
  long b = (4 * a + 3) / 146097;
  long c = a - 146097 * b / 4;
  long dd = (4 * c + 3) / 1461;
  long e = c - 1461 * dd / 4;
  long m = (5 * e + 2) / 153;
  day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  // Undoes the March start: m of 10 or 11 becomes January or February, and the year below goes up
  // by one.
  month = static_cast<int>(m + 3 - 12 * (m / 10));
  year = static_cast<int>(100 * b + dd - 4800 + m / 10);
  return true;
}

bool texts_equal(std::string_view l, std::string_view r, bool exact) {
  if (exact) {
    auto trim = [](std::string_view s) {
      size_t n = s.size();
      while (n > 0 && s[n - 1] == ' ') --n;
      return s.substr(0, n);
    };
    return trim(l) == trim(r);
  }
  // The order of the operands matters here: "ABC" equals "AB" but "AB" does not equal "ABC", and
  // an empty right side matches every text.
  if (r.empty()) return true;
  if (r.size() > l.size()) return false;
  return l.substr(0, r.size()) == r;
}

bool values_equal(const Value& a, const Value& b, bool exact) {
  if (a.is_string() && b.is_string()) return texts_equal(a.str(), b.str(), exact);
  if (a.is_number() && b.is_number()) {
    // Numbers of the procedures carry at most a few decimals; compare at a
    // tolerance far below the smallest decimal a field can hold.
    return std::fabs(a.num() - b.num()) < 1e-9 * std::fmax(1.0, std::fabs(a.num()));
  }
  if (a.is_date() && b.is_date()) return a.date().jd == b.date().jd;
  if (a.is_logical() && b.is_logical()) return a.logical() == b.logical();
  if (a.is_nil() && b.is_nil()) return true;
  if (a.kind() != b.kind()) return false;
  // Pointers are compared, so two arrays with the same elements are still different.
  if (a.is_array()) return a.arr() == b.arr();
  if (a.is_object()) return a.obj() == b.obj();
  return false;
}

}  // namespace kv
