// PlaceReach (see place_reach.h).
#include "shared/place_reach.h"

#include <algorithm>
#include <cstdio>

#include "shared/cp437_text.h"
#include "shared/progress.h"

namespace kv::tools {

namespace {
constexpr size_t kLinesShown = 5;

// Only spaces are dropped, so a field of blanks has size 0 and is never too long.
size_t trimmed_size(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s.size();
}
}  // namespace

void PlaceReach::Kind::add(uint64_t line) {
  // The lowest line numbers are kept, whatever order the records come in
  // (the licences command notes them in table order, not file order);
  // records from one line (a location's frequencies) show it once.
  ++count;
  // first stays sorted, so this one search finds both a duplicate and the place to insert.
  auto at = std::lower_bound(first.begin(), first.end(), line);
  if (at != first.end() && *at == line) return;
  if (first.size() == kLinesShown && at == first.end()) {
    more = true;
    return;
  }
  first.insert(at, line);
  if (first.size() > kLinesShown) {
    first.pop_back();
    more = true;
  }
}

// The three tests are independent: one record can count under several kinds, and each kind gets
// its own warning.
void PlaceReach::note(uint64_t line, std::string_view city, std::string_view county) {
  if (beyond_ascii(city) || beyond_ascii(county)) typed_.add(line);
  // Sizes are in bytes, which are characters in CP437. With a prompt of 12, a city of 12
  // characters passes and one of 13 is counted.
  if (trimmed_size(city) > static_cast<size_t>(kCityPrompt)) long_city_.add(line);
  if (trimmed_size(county) > static_cast<size_t>(kCountyPrompt)) long_county_.add(line);
}

std::string PlaceReach::lines(const Kind& k) const {
  std::string s = where_ + (k.first.size() > 1 ? "s " : " ");
  for (size_t i = 0; i < k.first.size(); ++i) s += (i ? ", " : "") + grouped(k.first[i]);
  if (k.more) s += ", ...";
  return s;
}

void PlaceReach::report(Console& console, const char* command) const {
  std::string head = "korvante-table " + std::string(command) + ": ";
  if (typed_.count)
    console.err(head + counted(typed_.count, "record") +
                " with CITY or COUNTY values that hold characters the program's prompts cannot "
                "type (" +
                lines(typed_) +
                "); no listing by city or county finds them (--ascii folds accented letters to "
                "plain capitals)\n");
  struct Long {
    const Kind& kind;
    const char* field;
    int width;
    const char* listing;
  };
  // Each entry refers to a member's Kind rather than copying it, and kinds with no records print
  // nothing.
  for (const Long& l : {Long{long_city_, table::kCityField.name, kCityPrompt, "city"},
                        Long{long_county_, table::kCountyField.name, kCountyPrompt, "county"}})
    if (l.kind.count)
      console.err(head + counted(l.kind.count, "record") + " with a " + l.field +
                  " longer than the " + std::to_string(l.width) + " characters of the " + l.field +
                  "? prompt (" + lines(l.kind) + "); a listing by " + l.listing +
                  " never reaches them\n");
}

// The values are not examined here: the caller must have counted those with too many decimals. A
// field with no more decimals than the prompt takes gives "" whatever the count.
std::string unreachable_frequencies(const table::FieldDesc& freq, uint64_t count) {
  if (count == 0 || freq.decimals <= table::kFreqPromptDecimals) return "";
  return "FREQUENCY N " + std::to_string(freq.length) + "." + std::to_string(freq.decimals) +
         " keeps " + std::to_string(freq.decimals) + " decimals, but the FREQUENCY? prompt takes " +
         std::to_string(table::kFreqPromptDecimals) + ": the lookup never finds the " +
         counted(count, "record") + " whose frequency has a digit beyond the " +
         std::to_string(table::kFreqPromptDecimals) + "th decimal";
}

void warn_of_unreachable_frequencies(Console& console, const char* command,
                                     const table::FieldDesc& freq, uint64_t count) {
  std::string what = unreachable_frequencies(freq, count);
  // An empty string means there is nothing to warn of, so no bare command name is printed.
  if (!what.empty()) console.err("korvante-table " + std::string(command) + ": " + what + "\n");
}

}  // namespace kv::tools
