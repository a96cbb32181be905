// korvante-table find: the records that match a set of filters, as the
// program's listing lines, as CSV or as a CHIRP channel list.
//
// --near takes a point or a city, whose point comes from the table's own
// coordinates (near_place.h) before the records are read; with --near the
// records carry their distance to the nearest point, which the lines and
// CSV show and --order distance sorts by.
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
// freq.ntx has them) unless --order says otherwise, and written by the
// writer the registry gives for --format (format_writer.h).
#include "cli/table_tool.h"
#include "find/format_writer.h"
#include "find/near_place.h"
#include "shared/progress.h"
#include "shared/whole_table.h"

namespace kv::tools {

using namespace find;

int run_find(Context& cx, const std::vector<std::string>& args) {
  Options o = parse(args);
  platform::FileSystem& fs = cx.host;
  std::string path = table_path_of(fs, o.table);
  auto t = open_whole_table(fs, path);
  const FormatWriter& writer = o.format->writer();
  writer.check(*t, o);
  std::vector<std::string> first_notes;
  place_points(fs, cx.console, *t, o.f, first_notes);
  if (o.f.radius_defaulted)
    first_notes.push_back("--radius not given: within " +
                          std::to_string(static_cast<int>(kDefaultRadiusKm)) + " km of --near");
  Matcher m(o.f, *t);
  auto tell = [&cx](const std::string& note) {
    cx.console.err("korvante-table find: " + note + "\n");
  };
  for (const std::string& n : first_notes) tell(n);
  Found found = find_records(fs, cx.console, *t, o.f, m);
  measure(found, *t, o.f);
  std::vector<size_t> order = ordered(found, *t, o.order);

  Output out(fs, cx.console, o.out, o.force);
  Written w = writer.write(out.sink(), found, order, *t, o);
  if (!w.refused.empty()) {
    for (const std::string& n : w.notes) tell(n);
    tell(w.refused);
    return 1;
  }
  out.finish();
  for (const std::string& n : w.notes) tell(n);
  if (m.no_coordinates) tell(counted(m.no_coordinates, "record") + " without coordinates left out");
  for (const std::string& n : w.later_notes) tell(n);
  if (found.size() == 0) tell("no record matches");
  if (!out.to_standard_output()) cx.console.out(o.out + ": " + w.count + "\n");
  return 0;
}

}  // namespace kv::tools
