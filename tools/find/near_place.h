// The point of a --near PLACE: the mean of the coordinates the table holds
// for that city (each distinct location once, so a tower carrying many
// frequencies weighs no more than a site carrying one), found through
// city.ntx where it can be used, otherwise by reading the table.
//
// A city the table has in more than one county or state is refused with
// the choices, unless the county given or --state leaves one; so is a city
// the table lacks, and one whose records have no coordinates.
#pragma once

#include <string>
#include <vector>

#include "find/find_options.h"
#include "host/file_system.h"
#include "shared/console.h"
#include "table/dbf_file.h"

namespace kv::tools::find {

// Makes each of f.near_places a point of f.near; a line for standard error
// per place says where its point came from (console takes the index
// reading's own notes).  Throws UsageError for a place that gives no one
// point.
void place_points(platform::FileSystem& fs, Console& console, const table::DbfFile& t, Filters& f,
                  std::vector<std::string>& notes);

}  // namespace kv::tools::find
