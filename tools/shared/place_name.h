// PlaceName: a city or county as a user names it on the table tool's
// command line: the whole name in any case, or, ending in "*", a prefix.
//
// Names are compared with the field's trailing blanks set aside and ASCII
// letters in either case, so "erie" finds "ERIE" and "Erie", and "NEW*"
// finds every name that begins with "NEW".
#pragma once

#include <string>
#include <string_view>

namespace kv::tools {

struct PlaceName {
  std::string text;  // CP437, without the "*"
  bool prefix = false;

  // From a command-line argument (UTF-8); throws UsageError naming option
  // for text code page 437 cannot hold, or an empty name.
  static PlaceName parse(const std::string& option, const std::string& arg);
  bool matches(std::string_view field) const;
};

}  // namespace kv::tools
