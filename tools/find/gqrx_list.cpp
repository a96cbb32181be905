// find --format gqrx: gqrx's bookmarks.csv.  First the block of tags, one a
// line ("FIRE; #41d96f"), declaring every tag the bookmarks use: each
// entry's service word and its mode words; the block ends at an empty line.
// Then one bookmark a line, "frequency in Hz; name; modulation; bandwidth
// in Hz; tags", the tags joined by ",".
//
// gqrx splits a line on ";" and skips one that does not give exactly five
// fields, splits the tags on ",", and takes a line that starts with "#" as
// a comment.  A readable name holds no ";" (readable_name.h); a tag, made
// from the table's text, loses its ";" and "," and any "#" it starts with.
// A tag's colour comes from its text alone, so a tag has the same colour
// in every list.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "find/receiver_list.h"

namespace kv::tools::find {

namespace {

// text with each of the characters in bad as a blank, blanks run together
// and trimmed.
std::string without(std::string_view text, std::string_view bad) {
  std::string out;
  for (char c : text) {
    if (bad.find(c) != std::string_view::npos) c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string tag_of(std::string_view word) {
  std::string t = without(word, ";,");
  t.erase(0, t.find_first_not_of("# "));
  return t;
}

// The tags of an entry: its service word, then its mode words, each once.
std::vector<std::string> tags_of(const ReceiverEntry& e) {
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view w) {
    std::string t = tag_of(w);
    if (t.empty()) return;
    for (const std::string& x : tags)
      if (x == t) return;
    tags.push_back(t);
  };
  add(e.service);
  for (const std::string& m : e.modes) add(m);
  return tags;
}

// A colour from the tag's text (FNV-1a, mixed): its hue from the hash, at a
// saturation and brightness that read on gqrx's dark and light themes.
std::string colour_of(std::string_view tag) {
  uint32_t h = 2166136261u;
  for (char c : tag) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  // FNV's low bits vary little between short words: mix the high ones in.
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  double hue = static_cast<double>(h % 360) / 60.0, v = 0.85, s = 0.7;
  int sector = static_cast<int>(hue);
  double f = hue - sector, p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
  const double rgb[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
  auto byte = [](double x) { return static_cast<int>(std::lround(x * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(rgb[sector][0]), byte(rgb[sector][1]),
                byte(rgb[sector][2]));
  return text;
}

const char* modulation(Demod d) {
  switch (d) {
    case Demod::Am:
      return "AM";
    case Demod::Usb:
      return "USB";
    default:
      return "Narrow FM";
  }
}

class GqrxWriter : public ReceiverWriter {
 protected:
  const char* list_name() const override { return "gqrx"; }

  void write_entries(Sink& sink, const std::vector<ReceiverEntry>& entries) const override {
    std::vector<std::vector<std::string>> tags;
    tags.reserve(entries.size());
    std::string& b = sink.buf();
    b.append("# Tag name; colour\n");
    std::set<std::string> declared;
    for (const ReceiverEntry& e : entries) {
      tags.push_back(tags_of(e));
      for (const std::string& t : tags.back())
        if (declared.insert(t).second) b.append(t).append("; ").append(colour_of(t)).append("\n");
    }
    b.append("\n# Frequency; Name; Modulation; Bandwidth; Tags\n");
    for (size_t i = 0; i < entries.size(); ++i) {
      const ReceiverEntry& e = entries[i];
      b.append(std::to_string(e.hz)).append("; ").append(e.name).append("; ");
      b.append(modulation(e.mode.demod)).append("; ");
      b.append(std::to_string(e.mode.bandwidth_hz)).append("; ");
      for (size_t k = 0; k < tags[i].size(); ++k) b.append(k ? "," : "").append(tags[i][k]);
      b.append("\n");
      sink.maybe_flush();
    }
  }
};

}  // namespace

const FormatWriter& gqrx_writer() {
  static const GqrxWriter w;
  return w;
}

}  // namespace kv::tools::find
