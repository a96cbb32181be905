// KeyDecoder: terminal bytes to BIOS keystroke words and mouse events.
//
// The scan codes are those of a PC keyboard with the US layout, and the
// extended codes those the keyboard BIOS gives for cursor and function keys
// with Shift, Ctrl and Alt.  Where one key has several forms the BIOS's own
// order of precedence holds: Alt before Ctrl before Shift.
//
// Terminals disagree on a few sequences; the choices made here:
//   - "CSI n ~" codes 25 to 34 are the shifted F3 to F10 of rxvt and the
//     Linux console (which send F11 and F12 for Shift+F1 and Shift+F2).
//   - "CSI 1 ; m R" is F3 with modifiers, but "CSI r ; c R" with r > 1 is a
//     cursor position report, which is dropped.
//   - ESC and a sequence is Esc and then that key, not the key with Alt as
//     rxvt and the Linux console mean it: typed ahead, Esc and then Up
//     send the same bytes.
//   - Shift with a cursor key gives the plain key, as on the PC.
#include "terminal/key_decoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "codepage/cp437.h"

namespace kv::platform {

namespace {

constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// Cursor keys: their plain, Ctrl and Alt scan codes.
enum Special { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kBackTab, kF1 };
struct NavScans {
  uint8_t plain, ctrl, alt;
};
constexpr NavScans kNav[] = {
    {0x48, 0x8D, 0x98},  // Up
    {0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x77, 0x97},  // Home
    {0x4F, 0x75, 0x9F},  // End
    {0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x93, 0xA3},  // Del
};

// Scan codes of the printable ASCII characters, 20h to 7Eh.
constexpr uint8_t kAsciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

constexpr uint16_t word(int scan, int ch) { return static_cast<uint16_t>(scan << 8 | ch); }

constexpr uint16_t kEscWord = 0x011B, kAltEscWord = 0x0100;
constexpr uint16_t kEnterWord = 0x1C0D, kTabWord = 0x0F09, kBackspaceWord = 0x0E08;

// A control byte as typed with Ctrl (or as the key that sends it).
uint16_t control_word(uint8_t b) {
  switch (b) {
    case 0x00:
      return 0x0300;  // Ctrl+@ (Ctrl+2)
    case 0x08:
      return kBackspaceWord;
    case 0x09:
      return kTabWord;
    case 0x0D:
      return kEnterWord;
    case 0x1B:
      return kEscWord;
    case 0x1C:
      return 0x2B1C;  // Ctrl+Backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl+]
    case 0x1E:
      return 0x071E;  // Ctrl+^ (Ctrl+6)
    case 0x1F:
      return 0x0C1F;  // Ctrl+_ (Ctrl+-)
    default:
      return word(kAsciiScan['a' + b - 1 - 0x20], b);  // Ctrl+A .. Ctrl+Z
  }
}

// Alt with a printable character: the character's key with Alt, no character.
uint16_t alt_word(uint8_t c) {
  uint8_t scan = kAsciiScan[c - 0x20];
  if (c == ' ') return 0x3920;
  if (scan >= 0x02 && scan <= 0x0D)
    return word(scan + 0x76, 0);  // top row: Alt+1 7800h .. Alt+= 8300h
  return word(scan, 0);
}

uint16_t special_word(int key, int mods) {
  if (key >= kF1) {
    int n = key - kF1;  // 0 for F1
    if (n < 10) {
      int base = (mods & kAlt) ? 0x68 : (mods & kCtrl) ? 0x5E : (mods & kShift) ? 0x54 : 0x3B;
      return word(base + n, 0);
    }
    int base = (mods & kAlt) ? 0x8B : (mods & kCtrl) ? 0x89 : (mods & kShift) ? 0x87 : 0x85;
    return word(base + n - 10, 0);
  }
  if (key == kBackTab) return 0x0F00;
  const NavScans& s = kNav[key];
  return word((mods & kAlt) ? s.alt : (mods & kCtrl) ? s.ctrl : s.plain, 0);
}

// A modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta) as our bits.
int modifier_bits(int param) {
  if (param < 2) return 0;
  int m = param - 1;
  return (m & 1 ? kShift : 0) | (m & (2 | 8) ? kAlt : 0) | (m & 4 ? kCtrl : 0);
}

// "CSI n ~" codes: the key and whether the code itself implies Shift; -1 unknown.
struct TildeKey {
  int key;
  int mods;
};
TildeKey tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return {kHome, 0};
    case 2:
      return {kIns, 0};
    case 3:
      return {kDel, 0};
    case 4:
    case 8:
      return {kEnd, 0};
    case 5:
      return {kPgUp, 0};
    case 6:
      return {kPgDn, 0};
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return {kF1 + n - 11, 0};
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return {kF1 + 5 + n - 17, 0};
    case 23:
    case 24:
      return {kF1 + 10 + n - 23, 0};
    case 25:
    case 26:
      return {kF1 + 2 + n - 25, kShift};
    case 28:
    case 29:
      return {kF1 + 4 + n - 28, kShift};
    case 31:
    case 32:
    case 33:
    case 34:
      return {kF1 + 6 + n - 31, kShift};
    default:
      return {-1, 0};
  }
}

int letter_key(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + final_byte - 'P';
    default:
      return -1;
  }
}

}  // namespace

uint16_t ascii_keystroke(uint8_t ch) { return word(kAsciiScan[ch - 0x20], ch); }

void KeyDecoder::feed(uint8_t b) {
  switch (state_) {
    case State::Ground:
      ground(b);
      break;
    case State::Esc:
      esc(b);
      break;
    case State::Csi:
    case State::Discard:
      csi(b);
      break;
    case State::Ss3:
      ss3(b);
      break;
    case State::Utf8:
      utf8(b);
      break;
    case State::LinuxFn:
      state_ = State::Ground;
      if (b >= 'A' && b <= 'E') {
        if (!paste_) special(kF1 + b - 'A', 0);
      } else if (b < 0x20 || b >= 0x80) {
        ground(b);
      }
      break;
    case State::X10:
      x10_[x10_count_++] = b;
      if (x10_count_ == 3) {
        state_ = State::Ground;
        dispatch_mouse(x10_[0] - 32, x10_[1] - 32, x10_[2] - 32, false, false);
      }
      break;
  }
}

void KeyDecoder::emit(uint16_t w) { out_.key(w); }

void KeyDecoder::ground(uint8_t b) {
  bool was_cr = paste_cr_;
  paste_cr_ = false;
  if (b == 0x1B) {
    state_ = State::Esc;
    return;
  }
  if (b >= 0x80) {
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_left_ = 1, cp_ = b & 0x1F, cp_min_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_left_ = 2, cp_ = b & 0x0F, cp_min_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_left_ = 3, cp_ = b & 0x07, cp_min_ = 0x10000;
    } else {
      return;  // a stray continuation byte or one that never starts UTF-8
    }
    state_ = State::Utf8;
    return;
  }
  if (b >= 0x20 && b < 0x7F) {
    emit(ascii_keystroke(b));
    return;
  }
  if (paste_) {
    // Pasted text is text: line breaks become Enter (CR LF as one), tabs
    // Tab, and other control bytes are dropped rather than run as keys.
    if (b == '\r' || (b == '\n' && !was_cr)) emit(kEnterWord);
    if (b == '\t') emit(kTabWord);
    paste_cr_ = b == '\r';
    return;
  }
  emit(b == 0x7F ? kBackspaceWord : control_word(b));
}

void KeyDecoder::utf8(uint8_t b) {
  if ((b & 0xC0) != 0x80) {
    state_ = State::Ground;  // cut off: drop it and decode this byte afresh
    ground(b);
    return;
  }
  cp_ = cp_ << 6 | (b & 0x3F);
  if (--utf8_left_ > 0) return;
  state_ = State::Ground;
  if (cp_ < cp_min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) return;
  int c = cp437::from_unicode(cp_);
  // Only CP437's upper half comes from multi-byte UTF-8; the glyphs of the
  // control bytes (U+263A and the like) must not turn into control keys.
  if (c >= 0x80) emit(static_cast<uint16_t>(c));
}

// ESC and a byte that starts no sequence: the Esc key, then that byte's
// own key (inside a paste the escape is dropped and the text kept).
void KeyDecoder::esc(uint8_t b) {
  if (b == '[' || b == 'O') {
    start_sequence(b == '[' ? State::Csi : State::Ss3);
    return;
  }
  state_ = State::Ground;
  if (!paste_) emit(kEscWord);
  ground(b);
}

void KeyDecoder::start_sequence(State s) {
  state_ = s;
  marker_ = inter_ = 0;
  subparam_ = overflow_ = false;
  nparams_ = length_ = 0;
  for (int& p : params_) p = 0;
}

bool KeyDecoder::collect_param(uint8_t b) {
  if (b >= '0' && b <= '9') {
    if (subparam_) return true;
    if (nparams_ == 0) nparams_ = 1;
    int& p = params_[nparams_ - 1];
    p = p * 10 + (b - '0');
    if (p > 0xFFFF) p = 0xFFFF;
    return true;
  }
  if (b == ';') {
    subparam_ = false;
    if (nparams_ == 0) nparams_ = 1;
    if (nparams_ == kMaxParams)
      overflow_ = true;
    else
      ++nparams_;
    return true;
  }
  if (b == ':') {
    subparam_ = true;
    if (nparams_ == 0) nparams_ = 1;
    return true;
  }
  return false;
}

void KeyDecoder::csi(uint8_t b) {
  if (b == 0x1B) {
    state_ = State::Esc;
    return;
  }
  if (b < 0x20 || b >= 0x80) {
    state_ = State::Ground;
    ground(b);
    return;
  }
  if (state_ == State::Discard || ++length_ > kMaxSequence) {
    state_ = State::Discard;
    if (b >= 0x40 && b <= 0x7E) state_ = State::Ground;
    return;
  }
  if (length_ == 1) {
    if (b == '<' || b == '=' || b == '>' || b == '?') {
      marker_ = b;
      return;
    }
    if (b == '[') {
      state_ = State::LinuxFn;
      return;
    }
    if (b == 'M') {
      state_ = State::X10;
      x10_count_ = 0;
      return;
    }
  }
  if (collect_param(b)) return;
  if (b >= 0x3C && b <= 0x3F) {
    overflow_ = true;  // a private marker out of place
    return;
  }
  if (b == '$' && marker_ == 0 && inter_ == 0) {
    state_ = State::Ground;
    dispatch_csi(b);  // rxvt ends Shift forms with '$'
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    if (inter_ != 0) overflow_ = true;
    inter_ = b;
    return;
  }
  state_ = State::Ground;
  dispatch_csi(b);
}

void KeyDecoder::ss3(uint8_t b) {
  if (b == 0x1B) {
    state_ = State::Esc;
    return;
  }
  if (b < 0x20 || b >= 0x80) {
    state_ = State::Ground;
    ground(b);
    return;
  }
  if (++length_ > kMaxSequence) overflow_ = true;
  if (collect_param(b)) return;
  state_ = State::Ground;
  if (b == ' ' || (b >= 0x40 && b <= 0x7E)) dispatch_ss3(b);
}

void KeyDecoder::dispatch_csi(uint8_t f) {
  if (overflow_ || inter_ != 0) return;
  int p0 = param(0, 0);
  if (paste_) {
    if (f == '~' && marker_ == 0 && nparams_ == 1 && p0 == 201) paste_ = false;
    return;
  }
  if (marker_ == '<') {
    if ((f == 'M' || f == 'm') && nparams_ == 3)
      dispatch_mouse(params_[0], params_[1], params_[2], f == 'm', true);
    return;
  }
  if (marker_ != 0) return;  // replies to queries we never make
  int mods = nparams_ >= 2 ? modifier_bits(params_[1]) : 0;
  if (f == 'R' && nparams_ >= 2 && p0 != 1) return;  // a cursor position report
  int key = letter_key(f);
  if (key >= 0) return special(key, mods);
  switch (f) {
    case 'Z':
      return special(kBackTab, mods);
    case 'a':
    case 'b':
      return special(f == 'a' ? kUp : kDown, mods | kShift);  // rxvt
    case 'c':
    case 'd':
      return special(f == 'c' ? kRight : kLeft, mods | kShift);
    case 'M':
      if (nparams_ == 3) dispatch_mouse(params_[0] - 32, params_[1], params_[2], false, false);
      return;
    case 'u':
      if (nparams_ >= 1) char_with_mods(static_cast<uint32_t>(p0), mods);
      return;
    case '~':
    case '$':
    case '^':
    case '@':
      break;
    default:
      return;
  }
  if (f == '~' && p0 == 200 && nparams_ == 1) {
    paste_ = true;
    paste_cr_ = false;
    return;
  }
  if (f == '~' && p0 == 27 && nparams_ == 3) {  // xterm's modifyOtherKeys form
    char_with_mods(static_cast<uint32_t>(params_[2]), modifier_bits(params_[1]));
    return;
  }
  TildeKey t = tilde_key(p0);
  if (t.key < 0) return;
  int extra = f == '$' ? kShift : f == '^' ? kCtrl : f == '@' ? (kCtrl | kShift) : 0;
  special(t.key, mods | t.mods | extra);
}

void KeyDecoder::dispatch_ss3(uint8_t f) {
  if (overflow_ || paste_) return;
  int mods = nparams_ >= 1 ? modifier_bits(params_[nparams_ - 1]) : 0;
  int key = letter_key(f);
  if (key >= 0) return special(key, mods);
  if (f >= 'a' && f <= 'd') {  // rxvt's Ctrl+cursor keys
    static constexpr int kArrows[] = {kUp, kDown, kRight, kLeft};
    return special(kArrows[f - 'a'], mods | kCtrl);
  }
  // The keypad in application mode.
  if (f == 'M') return emit(kEnterWord);
  if (f == 'I') return emit(kTabWord);
  if (f == ' ') return emit(ascii_keystroke(' '));
  if (f == 'X') return emit(ascii_keystroke('='));
  if (f >= 'j' && f <= 'y')
    return emit(ascii_keystroke(static_cast<uint8_t>("*+,-./0123456789"[f - 'j'])));
}

void KeyDecoder::char_with_mods(uint32_t cp, int mods) {
  bool alt = mods & kAlt, ctrl = mods & kCtrl, shift = mods & kShift;
  switch (cp) {
    case 27:
      return emit(alt ? kAltEscWord : kEscWord);
    case 13:
      return emit(alt ? 0x1C00 : ctrl ? 0x1C0A : kEnterWord);
    case 9:
      return emit(alt ? 0xA500 : ctrl ? 0x9400 : shift ? 0x0F00 : kTabWord);
    case 8:
    case 127:
      return emit(alt ? 0x0E00 : ctrl ? 0x0E7F : kBackspaceWord);
    default:
      break;
  }
  if (cp < 0x20) return emit(control_word(static_cast<uint8_t>(cp)));
  if (cp < 0x7F) {
    auto c = static_cast<uint8_t>(cp);
    if (shift && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (alt) return emit(alt_word(c));
    if (ctrl) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return emit(control_word(c & 0x1F));
      switch (c) {
        case '@':
        case '2':
        case ' ':
          return emit(control_word(0x00));
        case '[':
          return emit(kEscWord);
        case '\\':
          return emit(control_word(0x1C));
        case ']':
          return emit(control_word(0x1D));
        case '^':
        case '6':
          return emit(control_word(0x1E));
        case '_':
        case '-':
          return emit(control_word(0x1F));
        default:
          break;
      }
    }
    return emit(ascii_keystroke(c));
  }
  int b = cp <= 0x10FFFF ? cp437::from_unicode(static_cast<char32_t>(cp)) : -1;
  if (b >= 0x80) emit(static_cast<uint16_t>(b));
}

void KeyDecoder::special(int key, int mods) { emit(special_word(key, mods)); }

void KeyDecoder::dispatch_mouse(int code, int x, int y, bool release, bool sgr) {
  if (paste_ || code < 0 || x < 1 || y < 1) return;
  if (code & (64 | 128)) return;  // wheel and extra buttons: the PC mouse has none
  int raw = code & 3;
  static constexpr int kButton[] = {0, 2, 1};  // terminal order: left, middle, right
  MouseEvent ev;
  ev.row = y - 1;
  ev.col = x - 1;
  if (code & 32) {
    ev.action = MouseAction::Motion;
    if (raw != 3) {
      ev.button = kButton[raw];
      buttons_ |= 1 << ev.button;
    }
  } else if (raw == 3) {
    if (sgr) return;
    // X10 reports a release without saying which button: all of them are up.
    ev.action = MouseAction::Release;
    ev.button = (buttons_ & 1) ? 0 : (buttons_ & 2) ? 1 : (buttons_ & 4) ? 2 : 0;
    buttons_ = 0;
  } else {
    ev.button = kButton[raw];
    if (release) {
      ev.action = MouseAction::Release;
      buttons_ &= ~(1 << ev.button);
    } else {
      ev.action = MouseAction::Press;
      buttons_ |= 1 << ev.button;
    }
  }
  ev.buttons = buttons_;
  out_.mouse(ev);
}

bool KeyDecoder::pending() const { return state_ != State::Ground || paste_; }

int KeyDecoder::pending_timeout_ms() const {
  switch (state_) {
    case State::Ground:
      return paste_ ? kPasteTimeoutMs : -1;
    case State::Esc:
      return esc_delay_ms_;
    case State::Csi:
    case State::Ss3:
      if (length_ == 0) return esc_delay_ms_;
      [[fallthrough]];
    default:
      return std::max(kSequenceTimeoutMs, esc_delay_ms_);
  }
}

int64_t KeyDecoder::expire(int64_t now_ms) {
  if (!pending()) return -1;
  int64_t left = last_ms_ + pending_timeout_ms() - now_ms;
  if (left > 0) return left;
  flush();
  return -1;
}

void KeyDecoder::flush() {
  State s = state_;
  state_ = State::Ground;
  // A wait with nothing more coming ends a paste whose end marker never came,
  // and drops an escape cut off inside it: pasted text arrives in one burst,
  // so what the user types after the wait is typed, not pasted.
  if (paste_) {
    (void)s;
    paste_ = false;
    paste_cr_ = false;
    return;
  }
  switch (s) {
    case State::Esc:
      emit(kEscWord);
      break;
    case State::Csi:
    case State::Ss3:
      // "ESC [" or "ESC O" and nothing more was Esc and then the character.
      if (length_ != 0) break;
      emit(kEscWord);
      emit(ascii_keystroke(s == State::Csi ? '[' : 'O'));
      break;
    default:
      break;  // a cut-off sequence or character is dropped
  }
}

int esc_delay_ms_from(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return KeyDecoder::kDefaultEscDelayMs;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(escdelay, &end, 0);
  if (end == escdelay || *end != '\0' || errno == ERANGE || v < 0 || v > INT_MAX)
    return KeyDecoder::kDefaultEscDelayMs;
  return static_cast<int>(v);
}

}  // namespace kv::platform
