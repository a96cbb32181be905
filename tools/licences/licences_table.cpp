// korvante-table licences: frequenc.dbf from the public licence database.
//
// The options read (licence_options.h), the sources opened, the licence
// files joined into records (licence_join.h) and the table written whole, or,
// with --update, the records of the joins merged with the table's own
// (licence_update.h).
#include <cstring>
#include <memory>

#include "cli/table_tool.h"
#include "licences/licence_join.h"
#include "shared/cp437_text.h"
#include "shared/index_files.h"
#include "table/field_text.h"

namespace kv::tools {

using namespace licences;

using table::DbfWriter;
using table::FieldDesc;
using table::TableError;
using table::TableOp;

namespace {

// located: keys of locations whose state the join is to find (null: none).
std::unique_ptr<Join> read_join(Context& cx, const Options& o,
                                const std::vector<LicenceSource*>& sources,
                                std::unordered_map<uint64_t, uint16_t>* located = nullptr) {
  auto join = std::make_unique<Join>(o, sources);
  join->locate(located);
  join->read_dates();
  join->read_files(cx.console, cx.host.clock());
  return join;
}

const FieldDesc& frequency_field(const std::vector<FieldDesc>& laid) {
  for (const FieldDesc& d : laid)
    if (d.name == table::kFrequencyField.name) return d;
  return laid.front();
}

// The warnings after the table is in place.
void warn(Console& console, const std::vector<FieldDesc>& laid,
          const std::vector<std::unique_ptr<Join>>& joins, PlaceReach& reach) {
  reach.report(console, "licences");
  uint64_t beyond = 0;
  for (const auto& j : joins) beyond += j->beyond_prompt();
  warn_of_unreachable_frequencies(console, "licences", frequency_field(laid), beyond);
  for (const auto& j : joins)
    for (const std::string& c : j->counties_missing())
      console.err("korvante-table licences: no county " + c + " among the places kept\n");
}

// The widths of the new data's values are the table's own.
void adopt_layout(Options& o, const std::vector<FieldDesc>& laid) {
  int* widths[] = {&o.freq_width, &o.licensee, &o.service, &o.callsign, &o.city, &o.county};
  for (size_t i = 0; i < table::kFreqFields.size(); ++i)
    for (const FieldDesc& d : laid)
      if (d.name == table::kFreqFields[i].name) {
        *widths[i] = d.length;
        if (i == 0) o.freq_decimals = std::min(d.decimals, kExactDecimals);
      }
  o.six = std::none_of(laid.begin(), laid.end(),
                       [](const FieldDesc& d) { return d.name == table::kModeField.name; });
}

// Puts the dailies in date order, equal dates as given; their dates, in the
// same order.  A daily whose counts file gives no date cannot be placed
// among the others and is refused.
std::vector<std::string> sort_dailies(std::vector<LicenceSource*>& order) {
  std::vector<std::string> dates;
  for (LicenceSource* s : order) {
    std::string d = data_date_of(s->data_date());
    if (d.empty())
      throw TableError(TableOp::Open, s->path(),
                       "its counts file gives no date (\"File Creation Date: ...\"), so its "
                       "place among the dailies cannot be told");
    dates.push_back(d);
  }
  std::vector<size_t> idx(order.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return dates[a] < dates[b]; });
  std::vector<LicenceSource*> sorted;
  std::vector<std::string> sorted_dates;
  for (size_t i : idx) sorted.push_back(order[i]), sorted_dates.push_back(dates[i]);
  order = sorted;
  return sorted_dates;
}

// Refuses dailies when the table holds no date to compare them with, or
// when one is older than the data the table holds.
void check_daily_dates(const TableUpdate& update, const std::string& out,
                       const std::vector<LicenceSource*>& order,
                       const std::vector<std::string>& dates) {
  if (update.data_date().empty())
    throw TableError(TableOp::Open, out,
                     "no record of the licence data in it holds a date (DATA_DATE), so it cannot "
                     "be told whether the dailies are newer: bring it up to date from a weekly "
                     "archive first");
  for (size_t i = 0; i < order.size(); ++i)
    if (dates[i] < update.data_date())
      throw TableError(TableOp::Open, order[i]->path(),
                       "the daily archive of " + shown_date(dates[i]) +
                           " is older than the data the table holds (" +
                           shown_date(update.data_date()) +
                           "): it would bring back what later "
                           "archives changed");
}

// The records of the joins (one for a weekly archive, one a daily) merged
// in the table's order.  Each join's next record waits at its head; an
// assignment of a licence that a later daily gives anew is left out.
class MergedJoins {
 public:
  MergedJoins(const std::vector<std::unique_ptr<Join>>& joins, const RecordOrder& order,
              size_t reclen, PlaceReach& reach)
      : joins_(joins), order_(order), reach_(reach), heads_(joins.size()) {
    for (size_t i = 0; i < heads_.size(); ++i) {
      heads_[i].rec.assign(reclen, ' ');
      advance(i);
    }
  }

  // The next record of all joins; false at the end.
  bool next(std::string& rec, SourceKey& key) {
    size_t best = heads_.size();
    for (size_t i = 0; i < heads_.size(); ++i)
      if (heads_[i].live &&
          (best == heads_.size() || order_.less(heads_[i].rec.data(), heads_[best].rec.data())))
        best = i;
    if (best == heads_.size()) return false;
    rec = heads_[best].rec;
    key = heads_[best].key;
    advance(best);
    return true;
  }

 private:
  struct Head {
    std::string rec;
    SourceKey key;
    bool live;
  };

  void advance(size_t i) {
    heads_[i].live = joins_[i]->next(heads_[i].rec, heads_[i].key, reach_, [&, i](uint64_t usi) {
      for (size_t j = i + 1; j < joins_.size(); ++j)
        if (joins_[j]->names_licence(usi)) return true;
      return false;
    });
  }

  const std::vector<std::unique_ptr<Join>>& joins_;
  const RecordOrder& order_;
  PlaceReach& reach_;
  std::vector<Head> heads_;
};

// The update's summary: the first join's report whole, the others' without
// their first line (the table's, said once), then what the update did.
std::string update_report(const std::vector<std::unique_ptr<Join>>& joins, const std::string& out,
                          const std::vector<FieldDesc>& laid, const TableUpdate& update) {
  std::string report;
  for (size_t i = 0; i < joins.size(); ++i) {
    std::string r = joins[i]->report(out, laid, update.records_written());
    report += i == 0 ? r : r.substr(r.find('\n') + 1);
  }
  return report + update.report();
}

void warning(Console& console, const std::string& text) {
  console.err("korvante-table licences: " + text + "\n");
}

// The kind of each source against what the options say of it: a daily
// given without --daily, a weekly given with it, and a first import from a
// daily without --from-daily are refused; a source without a counts file is
// taken as a weekly, with a warning.
void check_kinds(Console& console, const Options& o, const std::vector<LicenceSource*>& sources) {
  for (LicenceSource* s : sources) {
    LicenceSource::Kind kind = s->kind();
    std::string said = s->kind_line();
    if (kind == LicenceSource::Kind::Unknown)
      warning(console,
              s->path() +
                  " has no counts file, which tells a daily archive from a weekly one: taken as a "
                  "weekly archive");
    if (kind == LicenceSource::Kind::Daily && !o.daily && !o.from_daily)
      throw TableError(
          TableOp::Open, s->path(),
          "a daily archive (its counts file names the daily build's folder: \"" + said +
              "\"), which holds only the licences changed that day: " +
              (o.update ? "give --update --daily to apply it"
                        : "make the table from a weekly archive and apply dailies with --update "
                          "--daily (--from-daily makes it from the daily all the same)"));
    if (kind != LicenceSource::Kind::Daily && o.daily)
      throw TableError(TableOp::Open, s->path(),
                       std::string(kind == LicenceSource::Kind::Unknown
                                       ? "no counts file says it is a daily archive"
                                       : "a weekly archive (its counts file names no daily "
                                         "build's folder" +
                                             (said.empty() ? "" : ": \"" + said + "\"") + ")") +
                           ": give it to --update without --daily");
  }
}

// A weekly archive older than the data the table holds would bring back
// what later archives changed; where either date is unknown the check is
// skipped, with a warning.
void check_weekly_dates(Console& console, const TableUpdate& update, const std::string& out,
                        const std::vector<LicenceSource*>& sources) {
  for (LicenceSource* s : sources) {
    std::string date = data_date_of(s->data_date());
    if (date.empty() || update.data_date().empty()) {
      warning(
          console,
          "the date of " + (date.empty() ? s->path() : out) +
              " is unknown: whether the archive is older than the table's data was not checked");
      continue;
    }
    if (date < update.data_date())
      throw TableError(TableOp::Open, s->path(),
                       "the archive of " + shown_date(date) +
                           " is older than the data the table holds (" +
                           shown_date(update.data_date()) +
                           "): it would bring back what later archives changed");
  }
}

// The update's filters: those given, or the table's own states and places.
// A table whose records of the data hold no STATE cannot tell its states.
UpdateFilters update_filters(Options& o, TableUpdate& update) {
  TableSurvey& survey = update.survey();
  UpdateFilters f;
  if (o.states.empty()) {
    if (survey.states.empty())
      throw TableError(TableOp::Open, o.out,
                       "no record of the licence data in it holds a STATE (a table written "
                       "before the command wrote that field), so the update cannot tell which "
                       "states it covers: give --state with the table's states");
    o.states = survey.states;
    f.own = o.counties.empty();
    if (f.own) f.places = survey.places;
  }
  f.states = o.states;
  int width = table::kCountyField.length;
  for (const FieldDesc& d : update.fields())
    if (d.name == table::kCountyField.name) width = d.length;
  for (std::string c : o.counties) {
    if (o.ascii) cp437_fold(c);
    f.counties.emplace_back(trim(std::string_view(c).substr(0, static_cast<size_t>(width))));
  }
  return f;
}

// The keys of the new data's records, sorted, as the merge will meet them.
std::vector<SourceKey> new_keys(const std::vector<std::unique_ptr<Join>>& joins) {
  std::vector<SourceKey> keys;
  for (size_t i = 0; i < joins.size(); ++i)
    joins[i]->each_key([&](const SourceKey& k) { keys.push_back(k); },
                       [&](uint64_t usi) {
                         for (size_t j = i + 1; j < joins.size(); ++j)
                           if (joins[j]->names_licence(usi)) return true;
                         return false;
                       });
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The new data read: one join for weekly archives, one a daily in date
// order (a licence a daily names is given whole by the last daily that
// names it); dates: the dailies' dates in that order.
std::vector<std::unique_ptr<Join>> read_new_data(Context& cx, const Options& o, TableUpdate& update,
                                                 std::vector<LicenceSource*>& order,
                                                 std::vector<std::string>& dates) {
  std::unordered_map<uint64_t, uint16_t>* located = &update.survey().unplaced;
  std::vector<std::unique_ptr<Join>> joins;
  if (o.daily) {
    dates = sort_dailies(order);
    for (LicenceSource* s : order) joins.push_back(read_join(cx, o, {s}, located));
  } else {
    joins.push_back(read_join(cx, o, order, located));
  }
  return joins;
}

// The refusal of an update that would remove more than half of the
// table's records of the data (a wrong archive or filter), after its report.
void check_removal(Console& console, const Options& o, const TableUpdate& update,
                   const std::string& report) {
  if (o.allow_removal || update.removed() * 2 <= update.data_records()) return;
  print_all(console, "(refused: nothing written)\n" + report);
  throw TableError(TableOp::Create, o.out,
                   "the update would remove " + grouped(update.removed()) + " of the table's " +
                       counted(update.data_records(), "record") +
                       " of the licence data, more than half (the report above says what it "
                       "would do): is it the archive and the states meant?  --allow-removal "
                       "goes ahead");
}

// licences --update: the table's records merged with the new data's.
int update_table(Context& cx, Options& o, const std::vector<LicenceSource*>& sources) {
  platform::FileSystem& fs = cx.host;
  // The table is locked before any work: while KORVANTE has it open the
  // update is refused at once, and nothing can change it meanwhile.
  TableUpdate update(fs, cx.console, o.out);
  const std::vector<FieldDesc>& laid = update.fields();
  adopt_layout(o, laid);
  update.set_filters(update_filters(o, update));
  std::unique_ptr<NewTable> target;
  if (!o.dry_run) {
    target = std::make_unique<NewTable>(fs, o.out, true, o.index, o.no_index);
    target->lock_held();
  }
  std::vector<LicenceSource*> order = sources;
  std::vector<std::string> dates;
  std::vector<std::unique_ptr<Join>> joins = read_new_data(cx, o, update, order, dates);
  // A weekly archive of no records for the filters is a mistyped county or
  // the wrong archive: nothing to bring the table up to date with.
  if (!o.daily && joins[0]->records() == 0)
    throw TableError(TableOp::Create, o.out, joins[0]->nothing_found());

  std::function<bool(uint64_t)> named = [&](uint64_t usi) {
    for (const auto& j : joins)
      if (j->names_licence(usi)) return true;
    return false;
  };
  std::vector<SourceKey> keys = new_keys(joins);
  update.read(o.daily ? &named : nullptr,
              [&](const SourceKey& k) { return std::binary_search(keys.begin(), keys.end(), k); });
  if (o.daily)
    check_daily_dates(update, o.out, order, dates);
  else
    check_weekly_dates(cx.console, update, o.out, order);
  // Dailies applied one at a time leave every record of the data they
  // cover at the last one's date: all at once does the same.
  std::string date = o.daily ? dates.back() : joins[0]->data_date();

  PlaceReach reach("LO.dat line");
  for (const auto& j : joins) j->set_layout(laid, &update.source(), date);
  size_t reclen = laid.empty() ? 1 : static_cast<size_t>(laid.back().offset + laid.back().length);
  MergedJoins merged(joins, update.order(), reclen, reach);
  NextRecord next = [&](std::string& rec, SourceKey& key) { return merged.next(rec, key); };

  if (o.dry_run) {
    update.merge(next, date, [](const std::string&) {});
    std::string report = update_report(joins, o.out, laid, update);
    if (!o.allow_removal && update.removed() * 2 > update.data_records())
      report +=
          "(the update would be refused: it removes more than half of the table's records "
          "of the licence data; --allow-removal goes ahead)\n";
    print_all(cx.console, "(a dry run: nothing written)\n" + report);
    return 0;
  }
  target->write([&](const std::string& temp) {
    DbfWriter w(fs, temp, laid);
    update.merge(next, date, [&](const std::string& rec) { w.add(rec); });
    w.finish();
  });
  std::string report = update_report(joins, o.out, laid, update);
  check_removal(cx.console, o, update, report);
  // As for a new table: the report is out before anything is in place.
  print_all(cx.console, report);
  target->commit();
  warn(cx.console, laid, joins, reach);
  target->report(cx.console, "licences");
  return 0;
}

}  // namespace

int run_licences(Context& cx, const std::vector<std::string>& args) {
  platform::FileSystem& fs = cx.host;
  Options o = parse_options(args);
  o.out = table_to_write(fs, o.out, o.out_given);
  std::unique_ptr<NewTable> target;
  if (!o.update && !o.dry_run)
    target = std::make_unique<NewTable>(fs, o.out, o.force, o.index, o.no_index);
  std::vector<std::unique_ptr<LicenceSource>> sources;
  std::vector<LicenceSource*> given;
  for (const std::string& s : o.sources) {
    sources.push_back(std::make_unique<LicenceSource>(fs, s, o.daily || o.from_daily));
    given.push_back(sources.back().get());
  }
  check_kinds(cx.console, o, given);
  if (o.update) return update_table(cx, o, given);
  std::vector<std::unique_ptr<Join>> joins;
  joins.push_back(read_join(cx, o, given));
  Join& join = *joins[0];
  if (join.records() == 0) throw TableError(TableOp::Create, o.out, join.nothing_found());
  PlaceReach reach("LO.dat line");
  std::vector<FieldDesc> laid = table::layout_fields(o.out, join.fields());
  SourceFields source(laid);
  join.set_layout(laid, o.six ? nullptr : &source, join.data_date());
  if (o.dry_run) {
    // The records are made as for the table, so that the report's counts
    // are the same; none is written.
    for (std::string rec(static_cast<size_t>(laid.back().offset + laid.back().length), ' ');;) {
      SourceKey key;
      if (!join.next(rec, key, reach, nullptr)) break;
    }
    print_all(cx.console,
              "(a dry run: nothing written)\n" + join.report(o.out, laid, join.records()));
    return 0;
  }
  target->write([&](const std::string& temp) { join.write(fs, cx.console, temp, reach); });
  // The report reaches standard output before the table is put in place:
  // a report that cannot be written leaves nothing behind.
  print_all(cx.console, join.report(o.out, laid, join.records()));
  target->commit();
  warn(cx.console, laid, joins, reach);
  target->report(cx.console, "licences");
  return 0;
}

const char* service_word(std::string_view code) {
  for (const ServiceWord& s : kServices)
    if (table::iequal(code, s.code)) return s.word;
  return nullptr;
}

}  // namespace kv::tools
