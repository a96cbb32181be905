// Text between the CSV files of the table tool (UTF-8) and the table (CP437).
//
// Import is strict: a byte sequence that is not UTF-8, or a character that
// code page 437 cannot hold, is refused with a message naming it, so that no
// value reaches the table changed.  Control characters and DEL keep their own
// bytes, and the glyphs that CP437 shows for those bytes (the smileys,
// arrows, "◙" ...) map to the same bytes.  Export writes every byte as the
// glyph the program shows for it, except tab, line feed and carriage return,
// which stay themselves (they come from values with line breaks), and NUL,
// which some writers use as padding and which becomes a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::tools {

// Appends the CP437 form of utf8 to out; false (and *why set, out partly
// written) when it has none.
bool utf8_to_cp437(std::string_view utf8, std::string& out, std::string* why);

// Appends the UTF-8 form of CP437 bytes to out.
void cp437_to_utf8(std::string_view cp437, std::string& out);
// Appends CP437 bytes to out as the program's screen shows them, one
// character a byte: every byte as its glyph in UTF-8, tab, line feed and
// carriage return too ("○", "◙", "♪"), NUL as a blank; or, with ascii, as
// the screen's plain ASCII stand-in for each byte.  So a value never breaks
// the line it is shown on.
void cp437_to_shown(std::string_view cp437, bool ascii, std::string& out);

// Text of the licence files into CP437: UTF-8 where the bytes are valid
// UTF-8, Latin-1 where they are not.  A character CP437 lacks becomes its
// plain letters when it is an accented Latin letter ("Õ" -> "O") and "?"
// otherwise; *replaced counts those.
void source_to_cp437(std::string_view bytes, std::string& out, uint64_t* replaced);

// Letters in upper case, the accented ones that have a capital in code
// page 437 included (é -> É, ñ -> Ñ, ç -> Ç, ü -> Ü ...).
void cp437_upper(std::string& s);
// Accented letters as their plain capitals (é -> E, Ñ -> N, æ -> AE, ß -> SS);
// anything else unchanged.
void cp437_fold(std::string& s);
// Whether s holds a byte above 127, which the program's prompts cannot type.
bool beyond_ascii(std::string_view s);

}  // namespace kv::tools
