// The join's report: what was written, left out and cut (see licence_join.h).
#include <cstring>

#include "licences/licence_join.h"

namespace kv::tools::licences {

// The sentence for a join that wrote no record: first what was asked for, then what the source
// does hold, so that a wrong state or status shows. Unlike the report's lines it ends without a
// line break.
std::string Join::nothing_found() const {
  std::string held;
  // The index packs two letters as first * 26 + second, counted from A = 0, and is unpacked here:
  // 517 gives 517 / 26 = 19, "T", and 517 % 26 = 23, "X". States with no location are passed over.
  for (size_t i = 0; i < state_locations_.size(); ++i)
    if (uint64_t n = state_locations_[i])
      held += std::string(held.empty() ? "" : ", ") + static_cast<char>('A' + i / 26) +
              static_cast<char>('A' + i % 26) + " " + grouped(n);
  std::string asked = o_.states.empty() ? "" : " in " + join(o_.states);
  if (!o_.counties.empty()) asked += " in the county of " + join(o_.counties);
  std::string why = "no records: no licence of status " + o_.status + " has a frequency at a " +
                    "location with a city" + asked;
  if (!counties_missing_.empty()) why += " (no county " + join(counties_missing_) + " there)";
  // Without a single state counted there is no list to give, and the sentence says so instead of
  // ending in an empty one.
  if (held.empty()) return why + "; the source holds no locations";
  return why + "; the locations of the source" + (sources_.size() > 1 ? "s" : "") +
         " by state: " + held;
}

// Joins three blocks of whole lines, each line ending in its own line break, so the parts need
// nothing between them. It only reads the counters, so it tells the truth only once the join has
// finished with them.
std::string Join::report(const std::string& out, const std::vector<FieldDesc>& laid,
                         uint64_t records) const {
  return report_table(out, laid, records) + report_left_out() + report_values();
}

std::string Join::report_table(const std::string& out, const std::vector<FieldDesc>& laid,
                               uint64_t records) const {
  std::string r;
  auto line = [&](const std::string& s) { r += s + "\n"; };
  std::string layout;
  // Decimals show only for an N field that has some: length 10 with 4 decimals reads "N 10.4",
  // with none "N 10".
  for (const FieldDesc& d : laid)
    layout += (layout.empty() ? "" : ", ") + d.name + " " + d.type + " " +
              std::to_string(d.length) +
              (d.type == 'N' && d.decimals > 0 ? "." + std::to_string(d.decimals) : "");
  line(out + ": " + counted(records, "record") + " (" + layout + ")");
  std::string dates;
  // dates_ runs parallel to sources_, one entry for each source and empty where no date is known.
  // The path is added only when several sources make it unclear whose date it is.
  for (size_t i = 0; i < sources_.size(); ++i)
    if (!dates_[i].empty())
      dates += (dates.empty() ? "" : ", ") + dates_[i] +
               (sources_.size() > 1 ? " (" + sources_[i]->path() + ")" : "");
  if (!dates.empty()) line("data as of " + dates);
  // Counted from the written flags, so the records must have been made before this runs.
  uint64_t kept = static_cast<uint64_t>(std::count_if(licences_.begin(), licences_.end(),
                                                      [](const Licence& l) { return l.written; }));
  std::string place = where_;
  if (!o_.counties.empty()) place += " (county " + join(o_.counties) + ")";
  line("licences: " + grouped(licences_read_.size()) + " read, " + grouped(kept) +
       " kept (status " + o_.status + ", with a location" + place + ")");
  // A real state a daily does not name (a small state on a quiet day).
  if (o_.daily)
    for (const std::string& st : o_.states)
      if (state_locations_[state_code(st.c_str())] == 0)
        line("0 licences of " + st + " in this daily");
  return r;
}

std::string Join::report_left_out() const {
  std::string r;
  auto line = [&](const std::string& s) { r += s + "\n"; };
  // Each location has one kind, so no location is counted under two of them. Each call walks all
  // the locations again.
  auto of_kind = [&](Location::Kind k) {
    return static_cast<uint64_t>(std::count_if(locations_.begin(), locations_.end(),
                                               [&](const Location& l) { return l.kind == k; }));
  };
  // These locations are already among the kept ones. The test of the kind keeps out those that are
  // pending but were left out for another reason.
  uint64_t pending = static_cast<uint64_t>(
      std::count_if(locations_.begin(), locations_.end(), [](const Location& l) {
        return l.pending && (l.kind == Location::kKept || l.kind == Location::kControlPoint);
      }));
  // Locations elsewhere come off the total, so that it agrees with the place named after it: 100
  // locations with 30 elsewhere read as 70.
  std::string locs = "locations: " + grouped(locations_.size() - of_kind(Location::kElsewhere)) +
                     where_ + ", " + grouped(of_kind(Location::kNoCity)) +
                     " without a city (left out)";
  if (o_.control_points)
    locs += ", " + grouped(of_kind(Location::kControlPoint)) +
            " placed at their licence's control point";
  line(locs + ", " + grouped(of_kind(Location::kTerminated)) + " terminated (left out), " +
       grouped(pending) + " termination pending (kept)");
  line("frequencies: " + grouped(fr_terminated_) + " terminated (left out), " +
       grouped(fr_pending_) + " termination pending (kept), " + counted(bands_, "band") +
       " (left out)");
  // With this option set, the lines on emissions, modes, designators and coordinates are all left
  // out, not shown as zeros.
  if (!o_.six) {
    line("emissions: " + grouped(em_terminated_) + " terminated (left out), " +
         grouped(em_pending_) + " termination pending (kept)");
    std::string modes;
    for (size_t m = 0; m < kModes; ++m)
      if (per_mode_[m])
        modes +=
            std::string(modes.empty() ? "" : ", ") + kModeWords[m] + " " + grouped(per_mode_[m]);
    // Modes without records are not listed, but "none" always closes the line, so it reads "none
    // 0" when nothing was counted.
    line("records by mode: " + modes + (modes.empty() ? "" : ", ") + "none " + grouped(no_mode_));
    std::string unnamed = grouped(unnamed_.count);
    if (unnamed_.count) {
      unnamed += " (";
      for (size_t i = 0; i < unnamed_.first.size(); ++i)
        unnamed += (i ? ", " : "") + unnamed_.first[i];
      // first may hold fewer designators than count tells; the dots show that the list is not
      // whole.
      unnamed += unnamed_.count > unnamed_.first.size() ? ", ...)" : ")";
    }
    line("emission designators without a mode: " + unnamed);
    if (bad_coordinates_)
      line("locations whose coordinates do not read (left blank): " + grouped(bad_coordinates_));
  }
  if (o_.control_points)
    line("control points: " + counted(from_control_point_, "record") + " placed at one, " +
         grouped(cp_terminated_) + " terminated (left out)");
  return r;
}

std::string Join::report_values() const {
  std::string r;
  auto line = [&](const std::string& s) { r += s + "\n"; };
  std::string lacking;
  // A missing optional file is told only where the options would have used it: CP.dat with control
  // points, EM.dat without six.
  for (size_t i = 0; i < sources_.size(); ++i)
    for (const char* f : {"EM.dat", "CP.dat"})
      if (!sources_[i]->has(f) && (std::string(f) == "CP.dat" ? o_.control_points : !o_.six))
        lacking += (lacking.empty() ? "" : ", ") + sources_[i]->path() + " has no " + f;
  if (!lacking.empty()) line("files not there: " + lacking);
  std::string cuts;
  // Counter i belongs to field and slot i + 1, so the first field has no counter here. A slot is
  // followed only behind a nonzero count, so a counter may rise only for a field whose slot is
  // set.
  for (size_t i = 0; i < 5; ++i)
    if (cut_[i])
      cuts += (cuts.empty() ? "" : ", ") + std::string(table::kFreqFields[i + 1].name) + " " +
              grouped(cut_[i]) + " (to " + std::to_string(slot_[i + 1]->length) + ")";
  if (modes_cut_)
    cuts += (cuts.empty() ? "" : ", ") + std::string(table::kModeField.name) + " " +
            grouped(modes_cut_) + " (to " + std::to_string(slot_[6]->length) + ")";
  if (class_cut_)
    cuts += (cuts.empty() ? "" : ", ") + std::string(table::kClassField.name) + " " +
            grouped(class_cut_) + " (to " + std::to_string(slot_[10]->length) + ")";
  line("values cut to fit: " + (cuts.empty() ? std::string("none") : cuts));
  line("frequencies cut to " + std::to_string(o_.freq_decimals) +
       " decimals: " + grouped(freq_cut_));
  if (too_large_)
    line("frequencies too large for FREQUENCY N " + std::to_string(o_.freq_width) + "." +
         std::to_string(o_.freq_decimals) + " (left out): " + grouped(too_large_));
  if (replaced_)
    line("characters code page 437 lacks (made plain letters or \"?\"): " + grouped(replaced_));
  // The count is of all such records, while shown() names the lines kept, by default the first
  // five, and ends in dots when there are more.
  line("records with more fields than their file's (a \"|\" inside a text; left out): " +
       (shifted_.count ? grouped(shifted_.count) + " (" + shifted_.shown() + ")"
                       : std::string("none")));
  line("lines that could not be read: " +
       (unreadable_.count ? grouped(unreadable_.count) + " (" + unreadable_.shown() + ")"
                          : std::string("none")));
  return r;
}

// The separator depends on the text so far, not on the position: an empty first item leaves no
// comma behind, but an empty one later does.
std::string Join::join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

}  // namespace kv::tools::licences
