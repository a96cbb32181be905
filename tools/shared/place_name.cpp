// PlaceName (see place_name.h).
#include "shared/place_name.h"

#include "shared/cp437_text.h"
#include "shared/usage_error.h"
#include "value/text.h"

namespace kv::tools {

PlaceName PlaceName::parse(const std::string& option, const std::string& arg) {
  PlaceName n;
  std::string t = arg;
  // Only one "*" is taken off: "NEW*" becomes the prefix "NEW". A lone "*" leaves an empty prefix,
  // which is accepted below and matches every field.
  if (!t.empty() && t.back() == '*') {
    n.prefix = true;
    t.pop_back();
  }
  std::string why;
  if (!utf8_to_cp437(t, n.text, &why)) throw UsageError(option + " \"" + arg + "\": " + why);
  if (n.text.empty() && !n.prefix) throw UsageError(option + " needs a name");
  return n;
}

bool PlaceName::matches(std::string_view field) const {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  // The length test also keeps field[i] in range in the loop: the prefix "NEW" needs a field of at
  // least 3 bytes, a whole name exactly as many as its text.
  if (prefix ? field.size() < text.size() : field.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_upper(field[i]) != ascii_upper(text[i])) return false;
  return true;
}

}  // namespace kv::tools
