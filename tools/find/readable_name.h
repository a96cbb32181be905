// The name a receiver's memory shows for a channel, made from its
// licensee: short enough for the radio's display and still read at a
// glance ("HERSHEY VFC", "DAUPHIN CO EMS"), the same in every list the
// table tool writes (CHIRP's, and any other receiver's).
//
// The licensee's letters and digits are kept, in capitals (accented
// letters as their plain ones), with "&"; "." and "'" are dropped ("ST."
// is ST, "MARY'S" MARYS) and every other character parts two words.  So a
// name never starts a spreadsheet formula and holds no ";", "<", quote or
// comma that a list format would have to guard.  The name itself is used
// when it fits the width.  Otherwise the place of "CITY OF ERIE" or
// "DAUPHIN, COUNTY OF" comes first (ERIE, DAUPHIN CO), its words are
// shortened by the table below (the manual page lists it), and then whole
// words are kept from the front while they fit: a word is never cut to a
// one- or two-letter stub.  Only a first word longer than the width is
// cut, to the width.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kv::tools {

// A short form of the table: the long words, and what stands for them.
struct ShortForm {
  std::string_view words;  // one word; or, for a phrase, its words shortened, a blank between
  std::string_view as;
};

// The words shortened one by one ("COUNTY" to "CO"), first.
std::span<const ShortForm> word_short_forms();
// Then the phrases among the shortened words ("FIRE DEPT" to "FD", which
// FIRE DEPARTMENT has become), the longest first where two start together.
std::span<const ShortForm> phrase_short_forms();
// Then these words are left out (THE, OF, INC ...), unless nothing would
// be left.
std::span<const std::string_view> filler_words();

// At most width characters (see above); "" for a licensee without a
// letter or digit.  A width under 3 can leave a stub of the first word,
// so the lists take widths from 3 on.
std::string readable_name(std::string_view licensee, size_t width);

// Whether two licensees are one name to a reader: the same text but for
// the case of ASCII letters and trailing blanks.
bool same_name(std::string_view a, std::string_view b);

}  // namespace kv::tools
