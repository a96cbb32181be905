// Keystrokes into the BIOS type-ahead buffer, and the direct key read.
//
// NSTUFF_ puts the keystroke word of a key code into the ring at
// 0040:001Ah-0082h, so that the keyboard service reads it exactly as the
// same key typed: 13 as Enter (000Dh), 28 as F1 (3B00h), 5 as Up (4800h).
// A key code becomes a keystroke word through SCAN_TABLE, the keyboard
// service's own table of (key code, 256 + scan code) pairs: KB_TOWORD is
// that service's code_to_keyword, the inverse of the reading INKEY does, so
// a stuffed key cannot come back as another.  A full ring drops the
// keystroke.  Storing is one step with respect to arriving keys: terminal
// input reaches the ring only through the pump, which none of these
// routines runs between the room test and the advance of the tail.
//
// KB_READ reads DOS's direct console input; Alt+C (key 302) read there ends
// the program through the run-time's normal exit (ProgramExit{0}).
#pragma once

#include <cstdint>

#include "services/keyboard.h"
#include "services/runtime.h"

namespace kv {

inline const ScanPair (&SCAN_TABLE)[65] = kScanTable;

struct KeyBufferState {
  uint16_t kb_capacity = 0;  // slots of the ring less one
  uint16_t kb_capacity_known = 0;
};

// The procedure the application calls.
void NSTUFF_(Runtime& rt, const Value& code = Value());

inline constexpr uint16_t (&KB_TOWORD)(int code) = code_to_keyword;
int KB_PUTWORD(Runtime& rt, uint16_t word);  // 1 stored, 0 buffer full
int KB_PUT(Runtime& rt, uint8_t ch, uint8_t scan);
void KB_SIZE(Runtime& rt);

// Routines that no entry point calls.
int KB_PUTSTR(Runtime& rt, const char* text);  // characters stored
uint16_t KB_LASTWORD(Runtime& rt);             // 0 when the ring is empty
void KB_PUTNEW(Runtime& rt, int code);
int KB_HIT(Runtime& rt);
void KB_FLUSH(Runtime& rt);
int KB_READ(Runtime& rt);  // the key code, 0 when none

}  // namespace kv
