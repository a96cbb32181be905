// PlaceReach: the CITY and COUNTY values of a new table that the program's
// prompts can never reach, counted as a command writes them; and the same
// warning's words for frequencies the FREQUENCY? prompt cannot type.
//
// The CITY? and COUNTY? prompts take 12 and 20 characters and type only
// ASCII, so a value holding a byte above 127, or longer than its prompt's
// field, is never listed by city or county.  Each kind is counted by record,
// with the first few lines that hold one, and reported after the work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema/freq_schema.h"
#include "shared/console.h"
#include "table/dbf_file.h"

namespace kv::tools {

using table::kCityPrompt;
using table::kCountyPrompt;

class PlaceReach {
 public:
  // where names the place of line numbers in the report ("line", "LO.dat line").
  explicit PlaceReach(std::string where) : where_(std::move(where)) {}
  // One record's places (CP437, trailing blanks aside) from line.
  void note(uint64_t line, std::string_view city, std::string_view county);
  // The warnings, on standard error, as command.
  void report(Console& console, const char* command) const;

 private:
  struct Kind {
    uint64_t count = 0;
    std::vector<uint64_t> first;  // the lowest distinct lines, in order
    bool more = false;            // lines beyond those
    void add(uint64_t line);
  };
  std::string lines(const Kind& k) const;
  std::string where_;
  Kind typed_, long_city_, long_county_;
};

// The FREQUENCY? prompt takes 4 decimals: in a FREQUENCY field with more,
// a value with a digit beyond the fourth is never found by the lookup.
// The words for count such values of field freq ("" when there are none).
std::string unreachable_frequencies(const table::FieldDesc& freq, uint64_t count);
// Warns of them on standard error, as command.
void warn_of_unreachable_frequencies(Console& console, const char* command,
                                     const table::FieldDesc& freq, uint64_t count);

}  // namespace kv::tools
