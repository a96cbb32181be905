// Keyboard services: INKEY, LASTKEY, NEXTKEY, SETKEY, KEYBOARD_.
//
// Keys put in by KEYBOARD_ are read first, then the BIOS type-ahead ring of
// the simulated PC, which the terminal fills.  A keystroke word becomes a
// key code: its character when it has one (Enter 13, Esc 27, Ctrl+E 5 ...),
// otherwise 256 + scan code, turned by the scan table into the codes of the
// cursor and function keys (Up 5, F1 28, F2 -1 ...); other keys without a
// character stay 256 + scan code (Alt+A 286).
//
// Routine names that begin with underscores (__KEYBOARD, __GET, _ISBUTTON
// ...) are spelt here without them and with one trailing underscore
// (KEYBOARD_, GET_, ISBUTTON_): C++ reserves identifiers that contain a
// double underscore or begin with an underscore and a capital.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/runtime.h"

namespace kv {

// Key codes.
// clang-format off
enum Key {
  kHome = 1, kCtrlRight = 2, kPgDn = 3, kRight = 4, kUp = 5, kEnd = 6, kDel = 7, kBackspace = 8,
  kTab = 9, kEnter = 13, kPgUp = 18, kLeft = 19, kCtrlT = 20, kCtrlU = 21, kIns = 22, kCtrlEnd = 23,
  kCtrlW = 23, kDown = 24, kCtrlY = 25, kCtrlLeft = 26, kEsc = 27, kF1 = 28, kCtrlHome = 29,
  kCtrlPgDn = 30, kCtrlPgUp = 31, kAltC = 302
};
// clang-format on

// The scan table: (key code, 256 + scan code) for the function and cursor keys.
struct ScanPair {
  int key;
  int extended;
};
extern const ScanPair kScanTable[65];

int keyword_to_code(uint16_t word);  // keystroke word -> key code
uint16_t code_to_keyword(int code);  // key code -> keystroke word

// INKEY(): the next key or 0 at once.  INKEY(0): waits without limit.
// INKEY(t > 0): waits up to t seconds.
int INKEY(Runtime& rt);
int INKEY(Runtime& rt, double seconds);
int LASTKEY(Runtime& rt);
int NEXTKEY(Runtime& rt);
Value SETKEY(Runtime& rt, int key);  // the handler, nothing when none
Value SETKEY(Runtime& rt, int key,
             const Value& action);                   // sets it (nil removes), returns the previous
void KEYBOARD_(Runtime& rt, std::string_view text);  // ";" becomes Enter
// Ends the program (ProgramExit, 128 + the signal) when the terminal
// reported a termination signal; every wait checks it.
void check_signal(Runtime& rt);
// Test and tool helper: put key codes in the KEYBOARD_ queue.
void stuff_keys(Runtime& rt, std::initializer_list<int> codes);

}  // namespace kv
