// korvante-table places: every county and city of a table with its count of
// records, as the CITY? and COUNTY? prompts must be typed to reach them.
//
// Counties in the order of county.ntx (by bytes), each followed by its
// cities in the order of city.ntx.  The names are shown as stored, which
// is what a listing seeks: cut to the field, trailing blanks set aside.  A
// name the prompts can never reach is marked with the reason: a character
// beyond ASCII (the prompts type only ASCII), a name longer than the
// prompt's field, or no name at all.  Records marked as deleted are counted
// too, as the program's listings show them.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "schema/freq_schema.h"
#include "shared/cp437_text.h"
#include "shared/output_sink.h"
#include "shared/place_name.h"
#include "shared/progress.h"
#include "shared/whole_table.h"
#include "table/dbf_file.h"
#include "table/field_text.h"

namespace kv::tools {

using table::DbfFile;
using table::FieldDesc;

namespace {

// Why the prompt of width cannot reach name; "" when it can.
std::string unreachable(std::string_view name, int width, const char* prompt) {
  if (name.empty()) return "no name";
  if (beyond_ascii(name)) return "a character the " + std::string(prompt) + " prompt cannot type";
  if (name.size() > static_cast<size_t>(width))
    return "longer than the " + std::to_string(width) + " characters of the " + prompt + " prompt";
  return "";
}

const FieldDesc& need(const DbfFile& t, const table::FreqField& f) {
  int i = t.field_index(f.name);
  if (i < 0 || t.fields()[static_cast<size_t>(i)].type != 'C')
    throw UsageError(t.path() + " has no character field " + f.name);
  return t.fields()[static_cast<size_t>(i)];
}

// A county's count of records, and its cities' by name.
struct County {
  uint64_t records = 0;
  std::map<std::string, uint64_t> cities;
};

// The counties of the table's records, those of the wanted names only
// (all when there are none), with their cities, in one scan.
std::map<std::string, County> count_places(Context& cx, const DbfFile& t,
                                           const std::vector<PlaceName>& counties) {
  const FieldDesc& city = need(t, table::kCityField);
  const FieldDesc& county = need(t, table::kCountyField);
  std::map<std::string, County> places;
  Progress progress(cx.console, cx.host.clock(), "reading", t.record_count());
  std::string last_county, last_city;
  bool started = false;
  County* c = nullptr;
  uint64_t* n = nullptr;
  t.scan([&](uint32_t recno, const char* rec) {
    progress.update(recno, recno);
    std::string_view co =
        table::trim_right({rec + county.offset, static_cast<size_t>(county.length)});
    std::string_view ci = table::trim_right({rec + city.offset, static_cast<size_t>(city.length)});
    // Records of one place often stand together: the last one's counters
    // are reused without a lookup.
    if (!started || co != last_county) {
      started = true;
      last_county.assign(co);
      bool wanted = counties.empty();
      for (const PlaceName& p : counties) wanted = wanted || p.matches(co);
      c = wanted ? &places[last_county] : nullptr;
      n = nullptr;
    }
    if (!c) return;
    ++c->records;
    if (!n || ci != last_city) {
      last_city.assign(ci);
      n = &c->cities[last_city];
    }
    ++*n;
  });
  return places;
}

// Writes the list to standard output, and to standard error what it lacks
// or cannot reach.
void write_places(Console& console, const std::map<std::string, County>& places,
                  bool some_counties) {
  Sink sink(console);
  std::string& b = sink.buf();
  uint64_t unreached_counties = 0, unreached_cities = 0;
  auto line = [&](std::string_view name, int indent, uint64_t count, const std::string& why) {
    std::string shown;
    cp437_to_shown(name, false, shown);
    if (name.empty()) shown = "(blank)";
    // Columns by characters, not bytes: a name with accents is wider in UTF-8.
    size_t cells = name.empty() ? shown.size() : name.size();
    std::string pad(cells + static_cast<size_t>(indent) < 30 ? 30 - cells - indent : 1, ' ');
    char num[32];
    std::snprintf(num, sizeof num, "%9s", grouped(count).c_str());
    b.append(static_cast<size_t>(indent), ' ').append(shown).append(pad).append(num);
    if (!why.empty()) b.append("  not reachable: ").append(why);
    b.append("\n");
  };
  b.append("COUNTY / CITY                   RECORDS\n");
  for (const auto& [name, c] : places) {
    std::string why = unreachable(name, table::kCountyPrompt, "COUNTY?");
    unreached_counties += !why.empty();
    line(name, 0, c.records, why);
    for (const auto& [cname, count] : c.cities) {
      std::string cwhy = unreachable(cname, table::kCityPrompt, "CITY?");
      unreached_cities += !cwhy.empty();
      line(cname, 2, count, cwhy);
    }
    sink.maybe_flush();
  }
  sink.flush();
  if (places.empty())
    console.err(std::string("korvante-table places: ") +
                (some_counties ? "no county of that name" : "the table has no records") + "\n");
  if (unreached_counties || unreached_cities)
    console.err("korvante-table places: " + counted(unreached_counties, "county") + " and " +
                counted(unreached_cities, "city") + " the prompts cannot reach\n");
}

}  // namespace

int run_places(Context& cx, const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  std::string table;
  std::vector<PlaceName> counties;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--county") {
      counties.push_back(PlaceName::parse(a, option_value(args, i)));
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else {
      table_argument(table, a);
    }
  }
  auto t = open_whole_table(cx.host, table_path_of(cx.host, table));
  write_places(cx.console, count_places(cx, *t, counties), !counties.empty());
  return 0;
}

}  // namespace kv::tools
