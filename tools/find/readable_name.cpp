// A licensee's name for a receiver's display (see readable_name.h).
#include "find/readable_name.h"

#include <array>
#include <vector>

#include "shared/cp437_text.h"
#include "value/text.h"

namespace kv::tools {

namespace {

// The forms listeners and licensees write themselves.  No state's name
// but PENNSYLVANIA is here: INDIANA, WASHINGTON, DELAWARE, CALIFORNIA ...
// are also the names of counties and towns, which no short form must hide.
constexpr std::array<ShortForm, 61> kWords{{
    {"AGENCY", "AGCY"},
    {"AMBULANCE", "AMB"},
    {"ASSOCIATES", "ASSOC"},
    {"ASSOCIATION", "ASSN"},
    {"AUTHORITY", "AUTH"},
    {"BOROUGH", "BORO"},
    {"BROTHERS", "BROS"},
    {"BUREAU", "BUR"},
    {"CENTER", "CTR"},
    {"CENTRE", "CTR"},
    {"CNTY", "CO"},
    {"COLLEGE", "COLL"},
    {"COMMISSION", "COMMN"},
    {"COMMUNICATION", "COMM"},
    {"COMMUNICATIONS", "COMM"},
    {"COMMUNITY", "CMNTY"},
    {"COMPANY", "CO"},
    {"CONSTRUCTION", "CONSTR"},
    {"COOPERATIVE", "COOP"},
    {"COUNTY", "CO"},
    {"DEPARTMENT", "DEPT"},
    {"DISTRICT", "DIST"},
    {"DIVISION", "DIV"},
    {"ELECTRIC", "ELEC"},
    {"EMERGENCY", "EMERG"},
    {"ENTERPRISES", "ENT"},
    {"GOVERNMENT", "GOVT"},
    {"HEIGHTS", "HTS"},
    {"HIGHWAY", "HWY"},
    {"HOSPITAL", "HOSP"},
    {"INDUSTRIES", "IND"},
    {"INTERNATIONAL", "INTL"},
    {"MANAGEMENT", "MGMT"},
    {"MANUFACTURING", "MFG"},
    {"MEDICAL", "MED"},
    {"MEMORIAL", "MEM"},
    {"MOUNT", "MT"},
    {"MOUNTAIN", "MTN"},
    {"MUNICIPAL", "MUN"},
    {"NATIONAL", "NATL"},
    {"OFFICE", "OFC"},
    {"PENNSYLVANIA", "PA"},
    {"PUBLIC", "PUB"},
    {"REGIONAL", "REG"},
    {"SAINT", "ST"},
    {"SCHOOL", "SCH"},
    {"SCHOOLS", "SCHS"},
    {"SECURITY", "SEC"},
    {"SERVICE", "SVC"},
    {"SERVICES", "SVCS"},
    {"SYSTEM", "SYS"},
    {"SYSTEMS", "SYS"},
    {"TELEPHONE", "TEL"},
    {"TOWNSHIP", "TWP"},
    {"TRANSPORTATION", "TRANS"},
    {"TURNPIKE", "TPK"},
    {"UNIVERSITY", "UNIV"},
    {"UTILITIES", "UTIL"},
    {"UTILITY", "UTIL"},
    {"VOLUNTEER", "VOL"},
    {"VOLUNTEERS", "VOL"},
}};

// In the words' short forms, so FIRE DEPARTMENT and FIRE DEPT are both FD.
constexpr std::array<ShortForm, 22> kPhrases{{
    {"AREA SCH DIST", "ASD"},   {"DEPT OF PUB SAFETY", "DPS"}, {"DEPT OF PUB WORKS", "DPW"},
    {"DEPT OF TRANS", "DOT"},   {"EMERG MED SVC", "EMS"},      {"EMERG MED SVCS", "EMS"},
    {"EMERG MGMT AGCY", "EMA"}, {"FIRE DEPT", "FD"},           {"FIRE PROTECTION DIST", "FPD"},
    {"GAS & ELEC", "G&E"},      {"GAS AND ELEC", "G&E"},       {"HIGH SCH", "HS"},
    {"LIGHT & POWER", "L&P"},   {"LIGHT AND POWER", "L&P"},    {"POLICE DEPT", "PD"},
    {"POWER & LIGHT", "P&L"},   {"POWER AND LIGHT", "P&L"},    {"SCH DIST", "SD"},
    {"SHERIFF OFC", "SO"},      {"SHERIFFS OFC", "SO"},        {"VOL FIRE CO", "VFC"},
    {"VOL FIRE DEPT", "VFD"},
}};

constexpr std::array<std::string_view, 10> kFiller{
    {"THE", "OF", "AND", "&", "INC", "INCORPORATED", "LLC", "LTD", "CORP", "CORPORATION"}};

using Words = std::vector<std::string>;

// The licensee's words as the header tells.
Words plain_words(std::string_view licensee) {
  std::string text(licensee);
  cp437_fold(text);
  Words words(1);
  for (char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '&') {
      words.back() += ascii_upper(c);
    } else if (c != '.' && c != '\'' && !words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

size_t joined_size(const Words& words) {
  size_t n = words.empty() ? 0 : words.size() - 1;
  for (const std::string& w : words) n += w.size();
  return n;
}

// How many words of a phrase (blanks between) start words at i; 0 when
// the phrase is not there.
size_t match(std::string_view phrase, const Words& words, size_t i) {
  size_t n = 0;
  while (!phrase.empty()) {
    size_t blank = phrase.find(' ');
    std::string_view w = phrase.substr(0, blank);
    if (i + n >= words.size() || words[i + n] != w) return 0;
    ++n;
    phrase = blank == std::string_view::npos ? std::string_view() : phrase.substr(blank + 1);
  }
  return n;
}

// "CITY OF ERIE" and "ERIE, CITY OF" (as licences file a city) are ERIE,
// "COUNTY OF DAUPHIN" and "DAUPHIN, COUNTY OF" DAUPHIN COUNTY: the place
// first, where a display that keeps the front shows it.
void place_first(Words& words) {
  if (words.size() < 3) return;
  constexpr std::array<std::string_view, 6> kKinds{"CITY",   "TOWN",    "VILLAGE",
                                                   "COUNTY", "BOROUGH", "TOWNSHIP"};
  auto kind = [&](const std::string& w) {
    for (size_t k = 0; k < kKinds.size(); ++k)
      if (w == kKinds[k]) return static_cast<int>(k);
    return -1;
  };
  bool named_by_kind = kind(words[0]) >= 3;  // COUNTY, BOROUGH, TOWNSHIP: kept after the place
  if (kind(words[0]) >= 0 && words[1] == "OF") {
    std::string first = words[0];
    words.erase(words.begin(), words.begin() + 2);
    if (named_by_kind) words.push_back(first);
  } else if (size_t n = words.size(); kind(words[n - 2]) >= 0 && words[n - 1] == "OF") {
    words.pop_back();
    if (kind(words.back()) < 3) words.pop_back();
  }
}

// The words with the table's short forms, filler left out.
Words shortened(Words words) {
  place_first(words);
  for (std::string& w : words)
    for (const ShortForm& s : kWords)
      if (w == s.words) w = s.as;
  Words out;
  for (size_t i = 0; i < words.size();) {
    const ShortForm* best = nullptr;
    size_t best_n = 0;
    for (const ShortForm& p : kPhrases)
      if (size_t n = match(p.words, words, i); n > best_n) best = &p, best_n = n;
    if (best) {
      out.emplace_back(best->as);
      i += best_n;
    } else {
      out.push_back(words[i++]);
    }
  }
  Words kept;
  for (const std::string& w : out) {
    bool filler = false;
    for (std::string_view f : kFiller) filler = filler || w == f;
    if (!filler) kept.push_back(w);
  }
  return kept.empty() ? out : kept;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::span<const ShortForm> word_short_forms() { return kWords; }
std::span<const ShortForm> phrase_short_forms() { return kPhrases; }
std::span<const std::string_view> filler_words() { return kFiller; }

std::string readable_name(std::string_view licensee, size_t width) {
  Words words = plain_words(licensee);
  if (joined_size(words) > width) words = shortened(std::move(words));
  std::string name;
  for (const std::string& w : words) {
    if (name.size() + (name.empty() ? 0 : 1) + w.size() > width) break;
    name.append(name.empty() ? "" : " ").append(w);
  }
  if (name.empty() && !words.empty()) name = words[0].substr(0, width);
  return name;
}

bool same_name(std::string_view a, std::string_view b) {
  a = trim_right(a);
  b = trim_right(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace kv::tools
