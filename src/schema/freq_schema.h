// The frequency table's schema, shared by the program, the table tool and
// the tests.
//
// "frequenc.dbf" holds one record per frequency assignment; "city.ntx",
// "county.ntx" and "freq.ntx" each hold one key per record (deleted records
// and equal keys included) on the CITY, COUNTY and FREQUENCY fields.
// Start-up and the rebuild build them side by side from one scan, and take
// their results in the order of kIndexes (the first failure's alert, the
// working box as each file is in place): city, county, frequency.
//
// The program needs the six fields of kFreqFields, of those types; other
// fields may sit beside them.  Its prompts bound what a table can usefully
// hold: the CITY? and COUNTY? prompts take 12 and 20 characters, and the
// FREQUENCY? prompt a number of 12 places with 4 decimals (9999999.9999).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace kv::table {

inline constexpr const char* kFreqTable = "frequenc";
inline constexpr const char* kFreqTableFile = "frequenc.dbf";

struct IndexDef {
  const char* file;      // the file name as given, without ".ntx"
  const char* ntx_name;  // the file looked for
  const char* key_text;  // the key text stored in the index
  const char* field;     // the key field
};

inline constexpr std::array<IndexDef, 3> kIndexes{{
    {"city", "city.ntx", "city", "CITY"},
    {"county", "county.ntx", "county", "COUNTY"},
    {"freq", "freq.ntx", "frequency", "FREQUENCY"},
}};
// Each of the three by name, for code that opens one index.
inline constexpr const IndexDef& kCityIndex = kIndexes[0];
inline constexpr const IndexDef& kCountyIndex = kIndexes[1];
inline constexpr const IndexDef& kFreqIndex = kIndexes[2];

// The widths of the program's prompts.
inline constexpr int kCityPrompt = 12, kCountyPrompt = 20;
inline constexpr int kFreqPromptWidth = 12, kFreqPromptDecimals = 4;
// The places before the point the FREQUENCY? prompt takes.
inline constexpr int kFreqPromptIntPlaces = kFreqPromptWidth - kFreqPromptDecimals - 1;
inline constexpr const char* kFreqPicture = "9999999.9999";
static_assert(std::char_traits<char>::length(kFreqPicture) == kFreqPromptWidth &&
              kFreqPicture[kFreqPromptIntPlaces] == '.');

struct FreqField {
  const char* name;
  char type;          // the type of a new table's field
  const char* types;  // the types the program accepts
  const char* kind;   // those types in words, for messages
  int prompt;         // the width of the program's prompt for it; 0: none, or not characters
  int length;         // the field of the standard layout (the sample table's)
  int decimals;
};

// The fields the program needs, in the order of the standard layout.
inline constexpr std::array<FreqField, 6> kFreqFields{{
    {"FREQUENCY", 'N', "NF", "numeric", 0, 12, 4},
    {"LICENSEE", 'C', "C", "character", 0, 28, 0},
    {"SERVICE", 'C', "C", "character", 0, 8, 0},
    {"CALLSIGN", 'C', "C", "character", 0, 8, 0},
    {"CITY", 'C', "C", "character", kCityPrompt, 12, 0},
    {"COUNTY", 'C', "C", "character", kCountyPrompt, 20, 0},
}};
// Each of the six by name, for code that asks for one field.
inline constexpr const FreqField& kFrequencyField = kFreqFields[0];
inline constexpr const FreqField& kLicenseeField = kFreqFields[1];
inline constexpr const FreqField& kServiceField = kFreqFields[2];
inline constexpr const FreqField& kCallsignField = kFreqFields[3];
inline constexpr const FreqField& kCityField = kFreqFields[4];
inline constexpr const FreqField& kCountyField = kFreqFields[5];

// Fields a table may carry after the six, which the licence data and the
// sample table write: the modes heard on the channel ("NFM", "NFM/P25"; blank
// when unknown) and the location's coordinates in signed decimal degrees
// (blank where the location has none).  The program lists and browses them
// as any further field; the table tool's find filters on them.
inline constexpr FreqField kModeField{"MODE", 'C', "C", "character", 0, 7, 0};
inline constexpr FreqField kLatitudeField{"LATITUDE", 'N', "NF", "numeric", 0, 9, 5};
inline constexpr FreqField kLongitudeField{"LONGITUDE", 'N', "NF", "numeric", 0, 10, 5};
// The order in which the licences command writes them after the six.
inline constexpr std::array<FreqField, 3> kLicenceFields{
    {kModeField, kLatitudeField, kLongitudeField}};
// The state of the record's location (for a record placed at a control
// point, the control point's), which the licences command writes after
// those three: an update changes only the records of the states it reads.
inline constexpr FreqField kStateField{"STATE", 'C', "C", "character", 0, 2, 0};
// The station class the frequency is filed with at its location (FB base,
// FB2 mobile relay: a repeater's output, MO mobile ...; blank where the
// data gives none), which the licences command writes after STATE.
inline constexpr FreqField kClassField{"CLASS", 'C', "C", "character", 0, 4, 0};

// Fields the licences command writes after all the others, saying where
// each record came from, so that an update from a newer archive can tell
// its records from the user's own and a record the user changed from one
// they did not: the licence's unique system identifier, the location
// number and the frequency exactly as the licence files write it (the key
// of the record's source), the date the archive's data stands at, and a
// check of the record's other bytes as the command wrote them.  A record
// with LICENSE_ID blank is the user's own.  The program shows them in the
// browser as any further field; the listings never print them.
inline constexpr FreqField kLicenseIdField{"LICENSE_ID", 'N', "NF", "numeric", 0, 13, 0};
inline constexpr FreqField kLocationField{"LOCATION", 'N', "NF", "numeric", 0, 7, 0};
inline constexpr FreqField kFiledMhzField{"FILED_MHZ", 'N', "NF", "numeric", 0, 19, 8};
inline constexpr FreqField kDataDateField{"DATA_DATE", 'D', "D", "date", 0, 8, 0};
inline constexpr FreqField kDataCheckField{"DATA_CHECK", 'C', "C", "character", 0, 8, 0};
inline constexpr std::array<FreqField, 5> kSourceFields{
    {kLicenseIdField, kLocationField, kFiledMhzField, kDataDateField, kDataCheckField}};

// The standard layout: the six fields at the widths of kFreqFields.
inline std::vector<FieldDesc> freq_layout() {
  std::vector<FieldDesc> out;
  out.reserve(kFreqFields.size());
  for (const FreqField& f : kFreqFields) out.push_back({f.name, f.type, f.length, f.decimals, 0});
  return out;
}

// The standard layout with MODE, LATITUDE and LONGITUDE after the six.
inline std::vector<FieldDesc> freq_layout_with_extras() {
  std::vector<FieldDesc> out = freq_layout();
  for (const FreqField& f : {kModeField, kLatitudeField, kLongitudeField})
    out.push_back({f.name, f.type, f.length, f.decimals, 0});
  return out;
}

}  // namespace kv::table
