// The text functions of the run-time: pure functions over Values.
//
// All texts are CP437 byte strings, so lengths and positions count screen
// cells.  Names are those the procedures call; positions are 1-based where
// the procedures count from 1 (SUBSTR, AT).
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"

namespace kv {

std::string SPACE(long long n);
std::string PADC(const Value& x, long long n, char fill = ' ');  // odd blank to the right
std::string PAD(const Value& x, long long n, char fill = ' ');   // left-aligned (PADR)
std::string PADL(const Value& x, long long n, char fill = ' ');
std::string LTRIM(std::string_view s);
std::string RTRIM(std::string_view s);  // TRIM
std::string ALLTRIM(std::string_view s);
std::string UPPER(std::string_view s);
// One character in upper case, ASCII letters alone (as UPPER changes them).
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string LOWER(std::string_view s);
std::string SUBSTR(std::string_view s, long long start, long long count = -1);
long long AT(std::string_view needle, std::string_view hay);  // 0 when absent
long long LEN(const Value& v);  // text length or array size; 0 otherwise
std::string CHR(long long code);
std::string REPLICATE(std::string_view s, long long n);

// STR: the number right-aligned in width with decimals.  Without a width the
// value's own width and decimals are used (a table field keeps its own), or
// the default form: ten integer places, then the decimals the value carries.
// A number that does not fit gives asterisks.
std::string STR(const Value& n);
std::string STR(const Value& n, int width, int decimals = 0);
std::string format_number(double v, int width, int decimals);

// Date text in a format such as "mm/dd/yy" or "mm/dd/yyyy"; the empty date
// gives the format with blanks for the digits.
std::string DTOC(Date d, std::string_view format = "mm/dd/yy");
// Parses a date text in the same format; the empty date when blank, and
// ok = false when the text holds an impossible date.
Date CTOD(std::string_view text, std::string_view format, bool& ok);

// TRANSFORM for the pictures the program uses: "" (the default display of
// the value), "@!" (upper case) and numeric templates such as "9999999.9999".
std::string TRANSFORM(const Value& v, std::string_view picture,
                      std::string_view date_format = "mm/dd/yy");

char VALTYPE(const Value& v);
Value ACLONE(const Value& v);  // deep copy of nested arrays; other elements shared
Value EVAL(const Value& block, const Args& args = {});

}  // namespace kv
