// The writers of find's formats behind FormatWriter (format_writer.h): each
// runs its function of find_writers.h and says what there is to tell.
#include "find/format_writer.h"

#include "find/find_writers.h"
#include "shared/progress.h"
#include "shared/usage_error.h"

namespace kv::tools::find {

// Turns a find result into listing lines, CSV or a CHIRP list, and reports what happened in a
// Written. In run_find, check comes before any record is read, then write fills the sink, and the
// caller prints the notes and finishes the output. The writers hold no fields, so everything one
// run needs arrives as arguments.
void FormatWriter::check(const DbfFile&, const Options&) const {}

std::string nothing_to_list(size_t found, const std::string& list) {
  return std::string(found == 0 ? "no record matches" : "no channel to list") + ": no " + list +
         " list written";
}

namespace {

class LinesWriter : public FormatWriter {
 public:
  Written write(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                const Options& o) const override {
    write_lines(sink, found, order, t, o.ascii);
    // Filled by position: notes, later_notes, count, refused, so reordering Written's members
    // would misplace the count.
    return {{}, {}, counted(found.size(), "record"), ""};
  }
};

// With deleted records asked for, CSV flags each in a column DELETED.
bool flags_deleted(const Options& o) { return o.f.deleted != Deleted::Exclude; }

class CsvWriter : public FormatWriter {
 public:
  void check(const DbfFile& t, const Options& o) const override {
    if (flags_deleted(o) && t.field_index("DELETED") >= 0)
      throw UsageError("the table has a field named DELETED already; use --format lines");
    // run_find calls check before place_points, so a city given to --near may still stand only in
    // near_places.
    bool near = !o.f.near.empty() || !o.f.near_places.empty();
    if (near && t.field_index(kDistanceColumn) >= 0)
      throw UsageError(std::string("the table has a field named ") + kDistanceColumn +
                       " already; use --format lines");
  }
  Written write(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                const Options& o) const override {
    write_csv(sink, found, order, t, flags_deleted(o), !o.raw_cells);
    return {{}, {}, counted(found.size(), "record"), ""};
  }
};

class ChirpWriter : public FormatWriter {
 public:
  size_t default_name_width() const override { return 8; }
  Written write(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                const Options& o) const override {
    ChirpCounts c = write_chirp(sink, found, order, t, o);
    Written w;
    // Done before the refusal below, so a list left empty by --analog still tells why.
    chirp_left_out(c, w.notes);
    // With no channel, write_chirp has only buffered its header and never reached maybe_flush;
    // run_find then returns before out.finish().
    if (c.channels == 0) {
      // CHIRP refuses a list without a channel.
      w.refused = nothing_to_list(found.size(), "CHIRP");
      return w;
    }
    if (c.guessed)
      w.later_notes.push_back(counted(c.guessed, "channel") +
                              " of a mode CHIRP has no name for (NXDN, DATA, SSB) written as Auto");
    if (c.above_radios)
      w.later_notes.push_back(counted(c.above_radios, "channel") +
                              " above 1,300 MHz, which few radios tune (microwave links), kept");
    if (c.no_step)
      w.later_notes.push_back(counted(c.no_step, "channel") +
                              " on no step of 1 kHz or more: TStep 5.00");
    // Records left out are not counted: five found, one at frequency 0 and two sharing a
    // frequency, give "3 channels (4 records)".
    w.count = counted(c.channels, "channel") + " (" + counted(c.records, "record") + ")";
    return w;
  }
};

}  // namespace

const FormatWriter& lines_writer() {
  // Built on the first call and kept until the program exits, so callers may hold the reference.
  static const LinesWriter w;
  return w;
}

const FormatWriter& csv_writer() {
  static const CsvWriter w;
  return w;
}

const FormatWriter& chirp_writer() {
  static const ChirpWriter w;
  return w;
}

}  // namespace kv::tools::find
