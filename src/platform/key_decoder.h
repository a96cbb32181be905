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
// follow garbage still come through.  A lone Esc cannot be told from the
// start of a sequence until time has passed: while pending() is true the
// caller waits at most pending_timeout_ms() for the next byte and, when none
// comes, calls flush(), which reports the Esc (or Alt+[ for "ESC [", and so
// on) and drops anything else that was cut off.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/terminal.h"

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
  // sequence, and how long a sequence cut off further in waits.
  static constexpr int kEscTimeoutMs = 40;
  static constexpr int kSequenceTimeoutMs = 500;
  // How long a bracketed paste waits for its end marker once input stops: a
  // terminal sends a paste in one go, and a paste that never ends (line
  // noise, a terminal cut off) would otherwise swallow every key after it.
  static constexpr int kPasteTimeoutMs = 1000;

  explicit KeyDecoder(Output& out) : out_(out) {}

  void feed(uint8_t byte);
  void feed(std::string_view bytes) {
    for (char c : bytes) feed(static_cast<uint8_t>(c));
  }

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
  enum class State : uint8_t { Ground, Esc, EscEsc, Csi, Ss3, LinuxFn, X10, Utf8, Discard };
  static constexpr int kMaxParams = 4;
  static constexpr int kMaxSequence = 64;

  void ground(uint8_t b);
  void esc(uint8_t b);
  void csi(uint8_t b);
  void ss3(uint8_t b);
  void utf8(uint8_t b);
  void start_sequence(State s, bool alt);
  bool collect_param(uint8_t b);
  void dispatch_csi(uint8_t final_byte);
  void dispatch_ss3(uint8_t final_byte);
  void dispatch_mouse(int code, int x, int y, bool release, bool sgr);
  void emit(uint16_t word);         // hands a keystroke on
  void special(int key, int mods);  // a cursor or function key
  void alt_byte(uint8_t b);         // ESC followed by a plain byte
  void char_with_mods(uint32_t cp, int mods);
  int param(int i, int dflt) const { return i < nparams_ ? params_[i] : dflt; }

  Output& out_;
  State state_ = State::Ground;
  bool paste_ = false;
  bool paste_cr_ = false;  // the last pasted byte was CR, so LF adds no second Enter
  bool alt_ = false;       // the sequence came after an extra ESC (Alt in rxvt)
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

}  // namespace kv::platform
