// Keyboard services: key codes from keystroke words, INKEY and its kin.
#include "services/keyboard.h"

#include <cstdint>

#include "host/host.h"
#include "services/error.h"
#include "services/screen.h"
#include "table/work_area.h"

namespace kv {

// clang-format off
const ScanPair kScanTable[65] = {
    {28, 256 + 0x3B},  // F1
    {-1, 256 + 0x3C},  {-2, 256 + 0x3D},  {-3, 256 + 0x3E},  {-4, 256 + 0x3F},  {-5, 256 + 0x40},
    {-6, 256 + 0x41},  {-7, 256 + 0x42},  {-8, 256 + 0x43},  {-9, 256 + 0x44},  // F2-F10
    {-10, 256 + 0x54}, {-11, 256 + 0x55}, {-12, 256 + 0x56}, {-13, 256 + 0x57}, {-14, 256 + 0x58},
    {-15, 256 + 0x59}, {-16, 256 + 0x5A}, {-17, 256 + 0x5B}, {-18, 256 + 0x5C}, {-19, 256 + 0x5D},  // Shift
    {-20, 256 + 0x5E}, {-21, 256 + 0x5F}, {-22, 256 + 0x60}, {-23, 256 + 0x61}, {-24, 256 + 0x62},
    {-25, 256 + 0x63}, {-26, 256 + 0x64}, {-27, 256 + 0x65}, {-28, 256 + 0x66}, {-29, 256 + 0x67},  // Ctrl
    {-30, 256 + 0x68}, {-31, 256 + 0x69}, {-32, 256 + 0x6A}, {-33, 256 + 0x6B}, {-34, 256 + 0x6C},
    {-35, 256 + 0x6D}, {-36, 256 + 0x6E}, {-37, 256 + 0x6F}, {-38, 256 + 0x70}, {-39, 256 + 0x71},  // Alt
    {-40, 256 + 0x85}, {-41, 256 + 0x86},  // F11, F12
    {-42, 256 + 0x87}, {-43, 256 + 0x88},  // Shift+F11, Shift+F12
    {-44, 256 + 0x89}, {-45, 256 + 0x8A},  // Ctrl+F11, Ctrl+F12
    {-46, 256 + 0x8B}, {-47, 256 + 0x8C},  // Alt+F11, Alt+F12
    {1, 256 + 0x47},   // Home
    {5, 256 + 0x48},   // Up
    {18, 256 + 0x49},  // PgUp
    {19, 256 + 0x4B},  // Left
    {4, 256 + 0x4D},   // Right
    {6, 256 + 0x4F},   // End
    {24, 256 + 0x50},  // Down
    {3, 256 + 0x51},   // PgDn
    {22, 256 + 0x52},  // Ins
    {7, 256 + 0x53},   // Del
    {26, 256 + 0x73},  // Ctrl+Left
    {2, 256 + 0x74},   // Ctrl+Right
    {387, 256 + 0x83},  // Alt+=
    {23, 256 + 0x75},  // Ctrl+End
    {30, 256 + 0x76},  // Ctrl+PgDn
    {29, 256 + 0x77},  // Ctrl+Home
    {31, 256 + 0x84},  // Ctrl+PgUp
};
// clang-format on

int keyword_to_code(uint16_t word) {
  int ch = word & 0xFF, scan = word >> 8;
  if (ch != 0 && !(ch == 0xE0 && scan != 0)) return ch;
  int ext = 256 + scan;
  for (const ScanPair& p : kScanTable)
    if (p.extended == ext) return p.key;
  return ext;
}

uint16_t code_to_keyword(int code) {
  int v = code;
  for (const ScanPair& p : kScanTable)
    if (p.key == code) {
      v = p.extended;
      break;
    }
  // Codes from 256 up carry the scan code: subtract 256 and exchange the
  // two bytes, so the character byte is 0 for every key of the table.
  auto u = static_cast<uint16_t>(v);
  if (u >= 256) {
    auto w = static_cast<uint16_t>(u - 256);
    return static_cast<uint16_t>((w << 8) | (w >> 8));
  }
  return u;
}

namespace {

// Takes the next key from the KEYBOARD_ queue or the BIOS ring; 0 when none.
int take_key(Runtime& rt) {
  if (rt.key_queue_pos < rt.key_queue.size()) {
    int k = rt.key_queue[rt.key_queue_pos++];
    if (rt.key_queue_pos == rt.key_queue.size()) {
      rt.key_queue.clear();
      rt.key_queue_pos = 0;
    }
    return k;
  }
  uint16_t word = 0;
  if (rt.pc.bios_read_key(word)) return keyword_to_code(word);
  return 0;
}

// A change is on the disk before the next key is read, so a machine that
// stops keeps every change the user has seen made (the writes themselves go
// to the file at once; this is their sync).  Nothing to do, and no cost,
// while no table has changed since the last key.
struct TableSync {
  bool busy = false;  // the alert of a failed sync reads its own keys
};

void sync_tables(Runtime& rt) {
  bool& busy = rt.module<TableSync>().busy;
  if (busy) return;
  struct Busy {
    bool& b;
    explicit Busy(bool& x) : b(x) { b = true; }
    ~Busy() { b = false; }
  } during(busy);
  for (auto& a : rt.areas)
    if (a) guarded(rt, [&] { a->flush(); });
}

bool key_ready(Runtime& rt) {
  uint16_t word = 0;
  return rt.key_queue_pos < rt.key_queue.size() || rt.pc.bios_peek_key(word);
}

}  // namespace

int INKEY(Runtime& rt) {
  sync_tables(rt);
  if (!key_ready(rt)) {
    flush_screen(rt);
    rt.pc.run_pump(0);
    check_terminal_exit(rt);
  }
  int k = take_key(rt);
  if (k != 0) rt.last_key = k;
  return k;
}

int INKEY(Runtime& rt, double seconds) {
  sync_tables(rt);
  if (seconds <= 0) {
    while (!key_ready(rt)) {
      flush_screen(rt);
      rt.pc.run_pump(-1);
      check_terminal_exit(rt);
    }
  } else {
    platform::Clock& clock = rt.host->clock();
    const int64_t until = clock.monotonic_ms() + static_cast<int64_t>(seconds * 1000);
    while (!key_ready(rt)) {
      int64_t left = until - clock.monotonic_ms();
      if (left <= 0) break;
      flush_screen(rt);
      rt.pc.run_pump(static_cast<int>(left));
      check_terminal_exit(rt);
    }
  }
  int k = take_key(rt);
  if (k != 0) rt.last_key = k;
  return k;
}

int LASTKEY(Runtime& rt) { return rt.last_key; }

int NEXTKEY(Runtime& rt) {
  if (rt.key_queue_pos < rt.key_queue.size()) return rt.key_queue[rt.key_queue_pos];
  uint16_t word = 0;
  if (!rt.pc.bios_peek_key(word)) {
    flush_screen(rt);
    rt.pc.run_pump(0);
    check_terminal_exit(rt);
    if (!rt.pc.bios_peek_key(word)) return 0;
  }
  return keyword_to_code(word);
}

Value SETKEY(Runtime& rt, int key) {
  auto it = rt.key_handlers.find(key);
  return it == rt.key_handlers.end() ? Value() : it->second;
}

Value SETKEY(Runtime& rt, int key, const Value& action) {
  Value before = SETKEY(rt, key);
  if (action.is_block())
    rt.key_handlers[key] = action;
  else
    rt.key_handlers.erase(key);
  return before;
}

void KEYBOARD_(Runtime& rt, std::string_view text) {
  // Stuffed text replaces what is pending in the run-time's own queue.
  rt.key_queue.clear();
  rt.key_queue_pos = 0;
  for (unsigned char c : text) rt.key_queue.push_back(c == ';' ? static_cast<int>(kEnter) : c);
}

void stuff_keys(Runtime& rt, std::initializer_list<int> codes) {
  for (int c : codes) rt.key_queue.push_back(c);
}

}  // namespace kv
