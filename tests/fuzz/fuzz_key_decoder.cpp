// Fuzz target for the terminal key decoder.
//
// Feeds the input twice: once as one burst with the timeout at the end, and
// once with the timeout after every byte that leaves something pending (a
// slow link).  Every keystroke word must be one the keyboard BIOS could give,
// every mouse event must lie on a cell with sane buttons, and afterwards the
// decoder must be back in step: the end of a paste, Up and "x" give exactly
// Up and "x".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "terminal/key_decoder.h"

namespace {

using kv::platform::KeyDecoder;
using kv::platform::MouseEvent;

struct Checker : KeyDecoder::Output {
  std::vector<uint16_t> keys;
  void key(uint16_t w) override {
    unsigned ch = w & 0xFF, scan = w >> 8;
    if (w == 0) std::abort();
    if (ch >= 0x80 && scan != 0) std::abort();  // CP437 text carries no scan code
    if (ch >= 0x20 && ch < 0x7F && w != kv::platform::ascii_keystroke(static_cast<uint8_t>(ch)))
      std::abort();
    if ((ch < 0x20 || ch == 0x7F) && (scan == 0 || scan > 0xA5)) std::abort();
    keys.push_back(w);
  }
  void mouse(const MouseEvent& ev) override {
    if (ev.row < 0 || ev.col < 0 || ev.row > 0xFFFF || ev.col > 0xFFFF) std::abort();
    if (ev.button < 0 || ev.button > 2 || ev.buttons < 0 || ev.buttons > 7) std::abort();
  }
};

void resync(KeyDecoder& d, Checker& c) {
  if (d.pending()) d.flush();
  if (d.pending() || d.pending_timeout_ms() != -1) std::abort();
  size_t before = c.keys.size();
  d.feed("\x1b[201~\x1b[Ax");
  if (c.keys.size() != before + 2 || c.keys[before] != 0x4800 || c.keys[before + 1] != 0x2D78)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Checker c;
    KeyDecoder d(c);
    for (size_t i = 0; i < size; ++i) d.feed(data[i]);
    resync(d, c);
  }
  {
    Checker c;
    KeyDecoder d(c);
    for (size_t i = 0; i < size; ++i) {
      d.feed(data[i]);
      if (d.pending()) d.flush();
    }
    resync(d, c);
  }
  return 0;
}
