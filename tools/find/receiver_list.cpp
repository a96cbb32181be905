// The entries of a software receiver's list (see receiver_list.h).
#include "find/receiver_list.h"

#include <array>

#include "find/chirp_channel.h"
#include "find/find_writers.h"
#include "find/readable_name.h"
#include "shared/cp437_text.h"
#include "shared/progress.h"
#include "value/text.h"

namespace kv::tools::find {

namespace {

struct ModeWidth {
  std::string_view word;
  ReceiverMode mode;
};
constexpr std::array<ModeWidth, 8> kModeWidths{{
    {"NFM", {Demod::Nfm, 12'500}},
    {"P25", {Demod::Nfm, 12'500}},
    {"DMR", {Demod::Nfm, 12'500}},
    {"DATA", {Demod::Nfm, 12'500}},
    {"FM", {Demod::Nfm, 16'000}},
    {"NXDN", {Demod::Nfm, 6'250}},
    {"AM", {Demod::Am, 10'000}},
    {"SSB", {Demod::Usb, 3'000}},
}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// CP437 text as UTF-8, each control byte as the glyph the screen shows for
// it, so no value breaks a line or an XML document.
std::string shown(std::string_view cp437) {
  std::string out;
  cp437_to_shown(trim(cp437), false, out);
  return out;
}

// MODE's words ("NFM/P25": NFM and P25), blanks around each dropped.
std::vector<std::string> mode_words(std::string_view mode) {
  std::vector<std::string> words;
  for (std::string_view rest = mode; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view w = trim(rest.substr(0, slash));
    if (!w.empty()) words.push_back(shown(w));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return words;
}

// The channel's name: the readable name of its licensee, or, where the
// licensee has no letter or digit to make one from, the frequency in MHz
// without its trailing zeros ("151.1").
std::string entry_name(std::string_view licensee, size_t width, int64_t hz) {
  std::string name = shown(readable_name(licensee, width));
  if (!name.empty()) return name;
  name = chirp_frequency(hz);
  name.erase(name.find_last_not_of('0') + 1);
  if (name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

ReceiverMode receiver_mode(std::string_view mode) {
  std::string first(trim(mode.substr(0, mode.find('/'))));
  for (char& c : first) c = ascii_upper(c);
  for (const ModeWidth& m : kModeWidths)
    if (first == m.word) return m.mode;
  return {Demod::Nfm, 12'500};
}

Written ReceiverWriter::write(Sink& sink, const Found& found, const std::vector<size_t>& order,
                              const DbfFile& t, const Options& o) const {
  Layout l(t);
  std::string why = "--format " + std::string(o.format->name);
  const FieldDesc& freq = l.need(table::kFrequencyField, why.c_str());
  const FieldDesc& licensee = l.need(table::kLicenseeField, why.c_str());
  const FieldDesc& service = l.need(table::kServiceField, why.c_str());
  const FieldDesc* mode = l.maybe(table::kModeField);
  ChirpCounts c;
  std::vector<ChirpRow> rows = chirp_rows(found, order, freq, licensee, mode, false, c);
  Written w;
  chirp_left_out(c, w.notes);
  if (rows.empty()) {
    w.refused = nothing_to_list(found.size(), list_name());
    return w;
  }
  std::vector<ReceiverEntry> entries;
  entries.reserve(rows.size());
  for (const ChirpRow& r : rows) {
    const char* rec = found.rec(r.first);
    std::string_view m = mode ? field_of(rec, *mode) : std::string_view();
    entries.push_back({r.hz, entry_name(field_of(rec, licensee), o.name_width, r.hz),
                       shown(field_of(rec, service)), mode_words(m), receiver_mode(m)});
  }
  write_entries(sink, entries);
  w.count = counted(rows.size(), "channel") + " (" + counted(c.records, "record") + ")";
  return w;
}

}  // namespace kv::tools::find
