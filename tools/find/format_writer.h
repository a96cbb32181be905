// FormatWriter: one output format of find, as the registry (cli/registry.h)
// names it.  run_find reads and orders the records, then hands them to the
// writer of the format asked for and tells what the writer answers; it
// knows no format itself.
#pragma once

#include <string>
#include <vector>

#include "find/find_options.h"
#include "find/find_records.h"
#include "shared/output_sink.h"
#include "table/dbf_file.h"

namespace kv::tools::find {

// What a writer has to tell once it has written.  The notes are lines for
// standard error (without the "korvante-table find: " before them): notes
// before find's own (records without coordinates), later_notes after them.
struct Written {
  std::vector<std::string> notes, later_notes;
  std::string count;    // what the --out file holds: "3 records", "2 channels (3 records)"
  std::string refused;  // not empty: why nothing was written (exit 1)
};

class FormatWriter {
 public:
  virtual ~FormatWriter() = default;
  // Refuses, with a UsageError, a table this format cannot be written from,
  // before any record is read.
  virtual void check(const DbfFile& t, const Options& o) const;
  // The longest channel name when --name-width is not given; 0 for a
  // format that names no channels, which refuses --name-width.
  virtual size_t default_name_width() const { return 0; }
  // Writes the records found, in order, to sink (flushing as it goes, but
  // leaving the end to the caller).
  virtual Written write(Sink& sink, const Found& found, const std::vector<size_t>& order,
                        const DbfFile& t, const Options& o) const = 0;
};

const FormatWriter& lines_writer();
const FormatWriter& csv_writer();
const FormatWriter& chirp_writer();
// The map files, one point per site (map_sites.h).
const FormatWriter& kml_writer();
const FormatWriter& geojson_writer();
const FormatWriter& gpx_writer();
// The lists of software receivers (receiver_list.h).
const FormatWriter& gqrx_writer();
const FormatWriter& sdrpp_writer();
const FormatWriter& sdrsharp_writer();

// Why a radio's or receiver's list of no channel is not written, for
// Written::refused: found records, none of them a channel.
std::string nothing_to_list(size_t found, const std::string& list);

}  // namespace kv::tools::find
