// korvante-table find: the records that match a set of filters, as the
// program's listing lines, as CSV or as a CHIRP channel list.
//
// Filters combine with AND; one given twice is OR within itself.  Where a
// filter names a frequency, a city or a county, the candidates come from
// freq.ntx, city.ntx or county.ntx (in that preference) with the keys the
// program's own lookups use, and only those records are read; otherwise the
// table is read once from end to end.  Every candidate is then tested
// against every filter on the record itself, so an index that is behind the
// table (edits in the browser before a rebuild) never yields a wrong record,
// though it may miss a new one.
//
// Names are compared without regard to ASCII case.  A character index is
// ordered by bytes, where the capitals come before the small letters, so the
// walk for "Erie" seeks the lowest spelling ("ERIE") and, at each key that
// does not match, jumps to the next spelling that could (skipping the keys
// between), rather than reading every key from there on.
//
// The output is ordered by frequency (equal frequencies in record order, as
// freq.ntx has them) unless --order says otherwise.
#include <cstdio>

#include "cli/table_tool.h"
#include "find/find_writers.h"
#include "shared/progress.h"
#include "shared/whole_table.h"

namespace kv::tools {

using namespace find;

int run_find(const std::vector<std::string>& args) {
  Options o = parse(args);
  platform::FileSystem& fs = platform::posix_file_system();
  std::string path = table_path_of(fs, o.table);
  auto t = open_whole_table(fs, path);
  bool flag_deleted = o.format == Format::Csv && o.f.deleted != Deleted::Exclude;
  if (flag_deleted && t->field_index("DELETED") >= 0)
    throw UsageError("the table has a field named DELETED already; use --format lines");
  Matcher m(o.f, *t);
  Found found = find_records(fs, *t, o.f, m);
  std::vector<size_t> order = ordered(found, *t, o.order);

  Output out(fs, o.out, o.force);
  Sink& sink = out.sink();
  ChirpCounts chirp;
  if (o.format == Format::Chirp) {
    chirp = write_chirp(sink, found, order, *t, o);
    if (chirp.channels == 0) {
      report_chirp_left_out(chirp);
      std::fprintf(stderr, "korvante-table find: %s: no CHIRP list written\n",
                   found.size() == 0 ? "no record matches" : "no channel to list");
      return 1;
    }
  } else if (o.format == Format::Csv) {
    write_csv(sink, found, order, *t, flag_deleted, !o.raw_cells);
  } else {
    write_lines(sink, found, order, *t, o.ascii);
  }
  out.finish();
  report_chirp_left_out(chirp);
  if (m.no_coordinates)
    std::fprintf(stderr, "korvante-table find: %s without coordinates left out\n",
                 counted(m.no_coordinates, "record").c_str());
  if (chirp.guessed)
    std::fprintf(stderr,
                 "korvante-table find: %s of a mode CHIRP has no name for (NXDN, DATA, SSB) "
                 "written as Auto\n",
                 counted(chirp.guessed, "channel").c_str());
  if (chirp.no_step)
    std::fprintf(stderr, "korvante-table find: %s on no step of 1 kHz or more: TStep 5.00\n",
                 counted(chirp.no_step, "channel").c_str());
  if (found.size() == 0) std::fprintf(stderr, "korvante-table find: no record matches\n");
  if (!out.to_standard_output()) {
    if (o.format == Format::Chirp)
      std::printf("%s: %s (%s)\n", o.out.c_str(), counted(chirp.channels, "channel").c_str(),
                  counted(chirp.records, "record").c_str());
    else
      std::printf("%s: %s\n", o.out.c_str(), counted(found.size(), "record").c_str());
  }
  return 0;
}

}  // namespace kv::tools
