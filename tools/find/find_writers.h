// The writers of find's output formats: the program's listing lines, CSV
// as export writes it, and a CHIRP channel list.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "find/chirp_channel.h"
#include "find/find_records.h"
#include "shared/cp437_text.h"
#include "shared/output_sink.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::find {

using table::DbfFile;
using table::FieldDesc;

inline int64_t hz_of(std::string_view field) {
  return std::llround(table::parse_number(field) * 1e6);
}

inline void append_utf8(std::string& b, std::string_view cp437) { cp437_to_utf8(cp437, b); }

// One CHIRP row: the fields of CHIRP's own CSV header.
constexpr const char* kChirpHeader =
    "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
    "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE";

struct ChirpCounts {
  uint64_t channels = 0, records = 0, guessed = 0, digital_left_out = 0, no_step = 0;
  uint64_t not_above_zero = 0;  // records of a frequency of 0 or below, left out
  uint64_t above_radios = 0;    // channels above kRadioTopHz, kept
};

// One channel of a CHIRP file: a frequency, in the order of its first
// record; the rest of that frequency's licensees are named in its comment.
struct ChirpRow {
  int64_t hz;
  size_t first;
  std::vector<size_t> others;
  ChirpMode mode;
};

// The channels of the records found, in order, each frequency once; with
// analog, digital channels are left out, and so always are frequencies of
// 0 or below, which no radio tunes.  Counts records and those left out in c.
std::vector<ChirpRow> chirp_rows(const Found& found, const std::vector<size_t>& order,
                                 const FieldDesc& freq, const FieldDesc& licensee,
                                 const FieldDesc* mode, bool analog, ChirpCounts& c);

ChirpCounts write_chirp(Sink& sink, const Found& found, const std::vector<size_t>& order,
                        const DbfFile& t, const Options& o);

// With --near, CSV's last column: the distance in km at two decimals (ten
// metres, finer than a site's stored coordinates matter to a listener).
constexpr const char* kDistanceColumn = "DISTANCE_KM";
std::string km_text(double km);

// The program's listing line of each record, then MODE and CLASS where the
// table has them and, with --near, the distance.
void write_lines(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                 bool ascii);

void write_csv(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
               bool flag_deleted, bool guard);

// What a CHIRP list left out of the records found, as notes for standard error.
void chirp_left_out(const ChirpCounts& c, std::vector<std::string>& notes);

}  // namespace kv::tools::find
