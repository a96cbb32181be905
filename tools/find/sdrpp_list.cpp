// find --format sdrpp: the import file of SDR++'s frequency manager,
// {"bookmarks": {NAME: {"frequency": HZ, "bandwidth": HZ, "mode": N}, ...}},
// N the index of the radio's demodulator (NFM 0, WFM 1, AM 2, DSB 3, USB 4,
// CW 5, LSB 6, RAW 7).
//
// The import skips a name already in the list, so every name is made
// unique: a repeated one is followed by " 2", " 3" ..., passing over any
// name the list holds already, so a later entry named "X 2" of its own
// keeps its name too.  One entry a line, for a reader of the file.
#include <set>

#include "find/markup_text.h"
#include "find/receiver_list.h"

namespace kv::tools::find {

namespace {

int mode_index(Demod d) {
  switch (d) {
    case Demod::Am:
      return 2;
    case Demod::Usb:
      return 4;
    default:
      return 0;
  }
}

// The entries' names, each unique.
std::vector<std::string> unique_names(const std::vector<ReceiverEntry>& entries) {
  std::set<std::string> taken;
  for (const ReceiverEntry& e : entries) taken.insert(e.name);
  std::set<std::string> used;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const ReceiverEntry& e : entries) {
    if (used.insert(e.name).second) {
      names.push_back(e.name);
      continue;
    }
    int n = 2;
    std::string name = e.name + " 2";
    while (!taken.insert(name).second) name = e.name + " " + std::to_string(++n);
    names.push_back(name);
  }
  return names;
}

class SdrppWriter : public ReceiverWriter {
 protected:
  const char* list_name() const override { return "SDR++"; }

  void write_entries(Sink& sink, const std::vector<ReceiverEntry>& entries) const override {
    std::vector<std::string> names = unique_names(entries);
    std::string& b = sink.buf();
    b.append("{\"bookmarks\": {");
    for (size_t i = 0; i < entries.size(); ++i) {
      const ReceiverEntry& e = entries[i];
      b.append(i ? ",\n  " : "\n  ");
      append_json(b, names[i]);
      b.append(": {\"frequency\": ").append(std::to_string(e.hz));
      b.append(".0, \"bandwidth\": ").append(std::to_string(e.mode.bandwidth_hz));
      b.append(".0, \"mode\": ").append(std::to_string(mode_index(e.mode.demod))).append("}");
      sink.maybe_flush();
    }
    b.append("\n}}\n");
  }
};

}  // namespace

const FormatWriter& sdrpp_writer() {
  static const SdrppWriter w;
  return w;
}

}  // namespace kv::tools::find
