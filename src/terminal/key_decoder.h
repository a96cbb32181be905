// KeyDecoder: the one place where the bytes a real terminal sends become
// keystrokes and mouse events.
//
// Keys come out as BIOS keystroke words, scan code in the high byte and
// character in the low byte, exactly as a PC keyboard BIOS reports the same
// key: 'a' 1E61h, Enter 1C0Dh, Up 4800h, Ctrl+Left 7300h, Alt+A 1E00h, F1
// 3B00h, Shift+F1 5400h, and so on.  The decoder understands the escape
// sequences of xterm and its kin (CSI and SS3 forms with modifier
// parameters), rxvt, tmux and screen, and the Linux console; SGR, X10 and
// 1015 mouse reports; bracketed paste; and UTF-8 text, which it turns into
// CP437 bytes.
//
// It is a byte-at-a-time state machine with fixed storage.  A sequence it
// does not know, or one broken off by a byte that cannot continue it, is
// dropped whole; the byte that broke it is decoded afresh, so keys that
// follow garbage still come through.
//
// Esc followed by anything but "[" or "O" is Esc and then that key: keys
// typed ahead while the program is busy arrive together, so "Esc b" must
// stay two keys.  Alt with a character therefore comes only from the forms
// that say so (CSI u, xterm's modifyOtherKeys), never from ESC and the
// character.  A lone Esc, "ESC [" and "ESC O" cannot be told from the start
// of a sequence until time has passed: while pending() is true the caller
// waits at most pending_timeout_ms() for the next byte and, when none comes,
// calls flush(), which reports the Esc (then the "[" or "O") and drops
// anything else that was cut off.  feed_at() and expire() do that timing
// for a caller that knows when each read arrived.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/terminal.h"

namespace kv::platform {

class KeyDecoder {
 public:
  // Receives what the decoder makes of the bytes, in order.
  class Output {
   public:
    virtual void key(uint16_t word) = 0;
    virtual void mouse(const MouseEvent& ev) = 0;

   protected:
    ~Output() = default;
  };

  // How long a lone Esc (or "ESC [", "ESC O") waits for the rest of a
  // sequence unless ESCDELAY says otherwise: short enough that Esc answers
  // at once, long enough for a sequence split by a slow link.  A sequence
  // cut off further in waits kSequenceTimeoutMs, or the Esc delay if longer.
  static constexpr int kDefaultEscDelayMs = 50;
  static constexpr int kSequenceTimeoutMs = 500;
  // How long a bracketed paste waits for its end marker once input stops: a
  // terminal sends a paste in one go, and a paste that never ends (line
  // noise, a terminal cut off) would otherwise swallow every key after it.
  static constexpr int kPasteTimeoutMs = 1000;

  explicit KeyDecoder(Output& out, int esc_delay_ms = kDefaultEscDelayMs)
      : out_(out), esc_delay_ms_(esc_delay_ms) {}

  void feed(uint8_t byte);
  void feed(std::string_view bytes) {
    for (char c : bytes) feed(static_cast<uint8_t>(c));
  }

  // The bytes of one read, which arrived at now_ms (milliseconds on any
  // steady clock).  Bytes that were already waiting when they were read
  // continue what is pending however late they are read: when they came is
  // not known, and a terminal sends each key's sequence in one go.
  void feed_at(std::string_view bytes, int64_t now_ms) {
    last_ms_ = now_ms;
    feed(bytes);
  }
  // For a caller with no byte waiting at now_ms: flushes what is pending
  // once it has waited its time since the last read.  Answers the
  // milliseconds left until then, -1 when nothing is pending (any more).
  int64_t expire(int64_t now_ms);

  // True when the bytes so far mean something else if nothing follows
  // (inside a paste too: no more input ends it).
  bool pending() const;
  // The wait before flush(), for the bytes pending now; -1 when none are.
  int pending_timeout_ms() const;
  // No further byte came in time: reports what the pending bytes mean alone.
  void flush();

  // Inside a bracketed paste.
  bool in_paste() const { return paste_; }
  // Mouse buttons held, as reported (bit 0 left, bit 1 right, bit 2 middle).
  int mouse_buttons() const { return buttons_; }

 private:
  enum class State : uint8_t { Ground, Esc, Csi, Ss3, LinuxFn, X10, Utf8, Discard };
  static constexpr int kMaxParams = 4;
  static constexpr int kMaxSequence = 64;

  void ground(uint8_t b);
  void esc(uint8_t b);
  void csi(uint8_t b);
  void ss3(uint8_t b);
  void utf8(uint8_t b);
  void start_sequence(State s);
  bool collect_param(uint8_t b);
  void dispatch_csi(uint8_t final_byte);
  void dispatch_ss3(uint8_t final_byte);
  void dispatch_mouse(int code, int x, int y, bool release, bool sgr);
  void emit(uint16_t word);         // hands a keystroke on
  void special(int key, int mods);  // a cursor or function key
  void char_with_mods(uint32_t cp, int mods);
  int param(int i, int dflt) const { return i < nparams_ ? params_[i] : dflt; }

  Output& out_;
  int esc_delay_ms_;
  int64_t last_ms_ = 0;  // when the last read came (feed_at)
  State state_ = State::Ground;
  bool paste_ = false;
  bool paste_cr_ = false;  // the last pasted byte was CR, so LF adds no second Enter
  uint8_t marker_ = 0;     // private marker of a CSI: < = > ?
  uint8_t inter_ = 0;      // intermediate byte of a CSI
  bool subparam_ = false;  // inside a ':' sub-parameter, which is skipped
  bool overflow_ = false;  // more parameters than kept
  int nparams_ = 0;
  int params_[kMaxParams] = {};
  int length_ = 0;
  uint8_t x10_[3] = {};
  int x10_count_ = 0;
  uint32_t cp_ = 0;
  uint32_t cp_min_ = 0;
  int utf8_left_ = 0;
  int buttons_ = 0;
};

// The keystroke word of a printable character (20h-7Eh) with its scan code
// on a PC keyboard with the US layout.
uint16_t ascii_keystroke(uint8_t ch);

// The Esc delay an ESCDELAY value asks for, read as ncurses reads it (a
// whole number of milliseconds, 0 and up, in decimal, octal or hex); the
// default when it is unset, empty or not such a number.
int esc_delay_ms_from(const char* escdelay);

}  // namespace kv::platform
