// The frequency table and its three index files.
//
// "frequenc.dbf" holds one record per frequency assignment; "city.ntx",
// "county.ntx" and "freq.ntx" each hold one key per record (deleted records
// and equal keys included) on the CITY, COUNTY and FREQUENCY fields.  The
// order of kIndexes is the order in which start-up and the rebuild build
// them: city, county, frequency.
#pragma once

#include <array>

namespace kv {

struct IndexDef {
  const char* file;      // the file name as given, without ".ntx"
  const char* ntx_name;  // the file looked for
  const char* key_text;  // the key text stored in the index
  const char* field;     // the key field
};

inline constexpr const char* kFreqTable = "frequenc";
inline constexpr const char* kFreqTableFile = "frequenc.dbf";

inline constexpr std::array<IndexDef, 3> kIndexes{{
    {"city", "city.ntx", "city", "CITY"},
    {"county", "county.ntx", "county", "COUNTY"},
    {"freq", "freq.ntx", "frequency", "FREQUENCY"},
}};

}  // namespace kv
