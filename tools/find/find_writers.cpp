// The output formats of find, each written from the records found (see find_writers.h).
#include "find/find_writers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/table_tool.h"
#include "csv/csv.h"
#include "find/readable_name.h"
#include "shared/progress.h"

namespace kv::tools::find {

std::vector<ChirpRow> chirp_rows(const Found& found, const std::vector<size_t>& order,
                                 const FieldDesc& freq, const FieldDesc& licensee,
                                 const FieldDesc* mode, bool analog, ChirpCounts& c) {
  std::vector<ChirpRow> rows;
  std::vector<std::pair<int64_t, size_t>> by_hz;  // frequency -> row, sorted
  for (size_t p : order) {
    const char* rec = found.rec(p);
    int64_t hz = channel_hz(hz_of(field_of(rec, freq)), freq.decimals);
    if (hz <= 0) {
      ++c.not_above_zero;
      continue;
    }
    ChirpMode cm = chirp_mode(mode ? field_of(rec, *mode) : std::string_view(), hz);
    if (analog && !cm.analog) {
      ++c.digital_left_out;
      continue;
    }
    ++c.records;
    auto at = std::lower_bound(by_hz.begin(), by_hz.end(), std::make_pair(hz, size_t{0}));
    if (at != by_hz.end() && at->first == hz) {
      // Each other licensee once (in any case), and not the one the row is
      // named after.
      ChirpRow& row = rows[at->second];
      std::string_view name = field_of(rec, licensee);
      bool known = same_name(name, field_of(found.rec(row.first), licensee));
      for (size_t q : row.others)
        known = known || same_name(name, field_of(found.rec(q), licensee));
      if (!known) row.others.push_back(p);
      continue;
    }
    by_hz.insert(at, {hz, rows.size()});
    rows.push_back({hz, p, {}, cm});
  }
  return rows;
}

ChirpCounts write_chirp(Sink& sink, const Found& found, const std::vector<size_t>& order,
                        const DbfFile& t, const Options& o) {
  Layout l(t);
  const FieldDesc& freq = l.need(table::kFrequencyField, "--format chirp");
  const FieldDesc& licensee = l.need(table::kLicenseeField, "--format chirp");
  const FieldDesc& service = l.need(table::kServiceField, "--format chirp");
  const FieldDesc& callsign = l.need(table::kCallsignField, "--format chirp");
  const FieldDesc& city = l.need(table::kCityField, "--format chirp");
  const FieldDesc* mode = l.maybe(table::kModeField);
  ChirpCounts c;
  std::vector<ChirpRow> rows = chirp_rows(found, order, freq, licensee, mode, o.analog, c);

  std::string& b = sink.buf();
  b.append(kChirpHeader).append("\r\n");
  std::string text;
  uint64_t location = o.first;
  for (const ChirpRow& r : rows) {
    const char* rec = found.rec(r.first);
    double step = tuning_step_khz(r.hz);
    if (step == 0) {
      ++c.no_step;
      step = 5;
    }
    if (r.mode.guessed) ++c.guessed;
    if (r.hz > kRadioTopHz) ++c.above_radios;
    char step_text[16];
    std::snprintf(step_text, sizeof step_text, "%.2f", step);
    b.append(std::to_string(location++)).append(",");
    append_csv_field(b, readable_name(field_of(rec, licensee), o.name_width), ',');
    // Receive only (Duplex off): these are other people's channels.  No tone;
    // the tone columns carry CHIRP's own defaults, which it needs to parse.
    b.append(",")
        .append(chirp_frequency(r.hz))
        .append(",off,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,");
    b.append(r.mode.mode).append(",").append(step_text).append(",,50W,");
    text.clear();
    append_utf8(text, table::trim_right(field_of(rec, callsign)));
    text.append(" ");
    append_utf8(text, table::trim_right(field_of(rec, service)));
    text.append(" ");
    append_utf8(text, table::trim_right(field_of(rec, city)));
    for (size_t i = 0; i < r.others.size(); ++i) {
      // "; " between them: a licensee's name may hold a comma.
      text.append(i == 0 ? "; also " : "; ");
      append_utf8(text, table::trim_right(field_of(found.rec(r.others[i]), licensee)));
    }
    append_csv_field(b, text, ',');
    b.append(",,,,\r\n");
    sink.maybe_flush();
  }
  c.channels = rows.size();
  return c;
}

std::string km_text(double km) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", km);
  return text;
}

void write_lines(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                 bool ascii) {
  Layout l(t);
  const FieldDesc* f[6];
  for (size_t i = 0; i < 6; ++i) f[i] = &l.need(table::kFreqFields[i], "--format lines");
  // After the county: MODE and CLASS where the table has them, then the
  // distance.
  std::vector<const FieldDesc*> more;
  for (const table::FreqField& x : {table::kModeField, table::kClassField})
    if (const FieldDesc* d = l.maybe(x)) more.push_back(d);
  bool km = !found.km.empty();
  bool padded = km || !more.empty();  // the county is not the last column
  std::string& b = sink.buf();
  char distance[32];
  for (size_t p : order) {
    const char* rec = found.rec(p);
    // The frequency as its field holds it, then the who-is-on line: licensee,
    // service, call sign and city at their widths, the county; each byte as
    // the screen shows it, so a line break in a value stays a glyph.  The
    // line loses its padding after the county.
    cp437_to_shown(field_of(rec, *f[0]), ascii, b);
    for (const FieldDesc* d : {f[1], f[2], f[3], f[4]}) {
      b.append("  ");
      cp437_to_shown(field_of(rec, *d), ascii, b);
    }
    b.append("  ");
    size_t county = b.size();
    cp437_to_shown(padded ? field_of(rec, *f[5]) : table::trim_right(field_of(rec, *f[5])), ascii,
                   b);
    for (const FieldDesc* d : more) {
      b.append("  ");
      cp437_to_shown(field_of(rec, *d), ascii, b);
    }
    if (km) {
      std::snprintf(distance, sizeof distance, "  %7.2f km", found.km[p]);
      b.append(distance);
    } else if (padded) {
      while (b.size() > county && b.back() == ' ') b.pop_back();
    }
    b.append("\n");
    sink.maybe_flush();
  }
}

void write_csv(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
               bool flag_deleted, bool guard) {
  const std::vector<FieldDesc>& fields = t.fields();
  std::string& b = sink.buf();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) b += ',';
    append_csv_field(b, fields[i].name, ',');
  }
  if (flag_deleted) b.append(",DELETED");
  bool km = !found.km.empty();
  if (km) b.append(",").append(kDistanceColumn);
  b += "\r\n";
  std::string text, scratch;
  for (size_t p : order) {
    const char* rec = found.rec(p);
    append_csv_record(t, rec, ',', guard, scratch, text, b);
    if (flag_deleted) b.append(rec[0] == '*' ? ",Y" : ",N");
    if (km) b.append(",").append(km_text(found.km[p]));
    b += "\r\n";
    sink.maybe_flush();
  }
}

void chirp_left_out(const ChirpCounts& c, std::vector<std::string>& notes) {
  if (c.not_above_zero)
    notes.push_back(counted(c.not_above_zero, "record") + " of a frequency of 0 or below left out");
  if (c.digital_left_out)
    notes.push_back(counted(c.digital_left_out, "record") +
                    " of digital modes only left out (--analog)");
}

}  // namespace kv::tools::find
