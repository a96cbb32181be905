// The names receivers show for a licensee: known names at the widths of a
// handheld (8) and of a software receiver (16); no stub of a word in the
// name of any licensee of the sample table at any width; and the manual
// page listing the table of short forms the code uses.
#include "find/readable_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

TEST(ReadableName, RealLicenseesAtTheWidthsOfAHandheldAndOfASoftwareReceiver) {
  struct Case {
    const char* licensee;
    const char *at8, *at16;
  };
  const std::vector<Case> cases = {
      // A first word longer than the width is the one word ever cut.
      {"HARRISBURG POLICE DEPT", "HARRISBU", "HARRISBURG PD"},
      {"HERSHEY VOL FIRE CO", "HERSHEY", "HERSHEY VFC"},
      {"DAUPHIN CO EMERGENCY SVCS", "DAUPHIN", "DAUPHIN CO EMERG"},
      {"PA DEPT OF TRANSPORTATION", "PA DOT", "PA DOT"},
      {"DERRY TOWNSHIP POLICE DEPARTMENT", "DERRY", "DERRY TWP PD"},
      {"CENTRAL DAUPHIN AREA SCHOOL DISTRICT", "CENTRAL", "CENTRAL DAUPHIN"},
      {"PENNSYLVANIA STATE POLICE", "PA STATE", "PA STATE POLICE"},
      {"YORK COUNTY SHERIFF'S OFFICE", "YORK CO", "YORK CO SO"},
      {"BLAIR CNTY EMERGENCY MANAGEMENT AGENCY", "BLAIR CO", "BLAIR CO EMA"},
      {"PENN POWER & LIGHT CO", "PENN P&L", "PENN P&L CO"},
      {"PA TURNPIKE COMMISSION", "PA TPK", "PA TPK COMMN"},
      {"UNIVERSITY OF PITTSBURGH", "UNIV", "UNIV PITTSBURGH"},
      {"GEISINGER MEDICAL CENTER", "GEISINGE", "GEISINGER MED"},
      {"NORTHUMBERLAND COUNTY COMMUNICATIONS", "NORTHUMB", "NORTHUMBERLAND"},
      {"ST. JOSEPH'S HOSPITAL", "ST", "ST JOSEPHS HOSP"},
      {"WILKES-BARRE FIRE DEPARTMENT", "WILKES", "WILKES BARRE FD"},
      // Licences file a city or county as "PLACE, CITY OF".
      {"HARRISBURG, CITY OF", "HARRISBU", "HARRISBURG"},
      {"COUNTY OF DAUPHIN", "DAUPHIN", "DAUPHIN CO"},
      {"LOWER PAXTON, TOWNSHIP OF", "LOWER", "LOWER PAXTON TWP"},
      // A name that fits is itself, in capitals; short forms only when it
      // does not.
      {"Erie Fire Dept", "ERIE FD", "ERIE FIRE DEPT"},
      {"AMTRAK", "AMTRAK", "AMTRAK"},
      {"Caf\x82 Dauphin", "CAFE", "CAFE DAUPHIN"},  // CP437 é
      // Nothing a spreadsheet would run, no ";" for a list to split on.
      {"=HYPERLINK(\"X\")", "HYPERLIN", "HYPERLINK X"},
      {"SMITH; JONES; CO", "SMITH", "SMITH JONES CO"},
      {"THE INCORPORATED", "THE", "THE INCORPORATED"},  // all filler: kept
      {"  ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_name(c.licensee, 8), c.at8) << c.licensee;
    EXPECT_EQ(readable_name(c.licensee, 16), c.at16) << c.licensee;
  }
}

TEST(ReadableName, NamesDifferingOnlyInCaseAreOne) {
  EXPECT_TRUE(same_name("Harrisburg Fire", "HARRISBURG FIRE   "));
  EXPECT_TRUE(same_name("A", "a"));
  EXPECT_FALSE(same_name("HARRISBURG FIRE", "HARRISBURG FIRE CO"));
  EXPECT_FALSE(same_name("CAF\x82", "CAF\x90"));  // é and É: not ASCII letters
}

// The licensee's words, split as a reader would: on anything but a letter,
// a digit or "&", with "." and "'" dropped ("ST." is ST).
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words(1);
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '&')
      words.back() += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (c != '.' && c != '\'' && !words.back().empty())
      words.emplace_back();
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// Whether short is a short form of the table that the licensee's words
// give: every word of its long form is a word of the licensee, or the
// short form of one.
bool listed_short_form(const std::string& short_form, const std::vector<std::string>& words) {
  auto stands_for = [&](const std::string& w) {
    for (const std::string& l : words) {
      if (l == w) return true;
      for (const ShortForm& s : word_short_forms())
        if (s.words == l && s.as == w) return true;
    }
    return false;
  };
  for (const auto& table : {word_short_forms(), phrase_short_forms()}) {
    for (const ShortForm& s : table) {
      if (s.as != short_form) continue;
      bool all = true;
      for (const std::string& w : words_of(std::string(s.words))) all = all && stands_for(w);
      if (all) return true;
    }
  }
  return false;
}

TEST(ReadableName, NoNameOfTheSampleHoldsAStubOfAWord) {
  ScratchDir dir;
  Result r = tool(dir, {"sample", "--records", "5000", "--out", "s.dbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> licensees = column_of(dir.file("s.dbf"), "LICENSEE");
  std::set<std::string> distinct(licensees.begin(), licensees.end());
  ASSERT_GT(distinct.size(), 1000u);
  size_t checked = 0;
  for (const std::string& licensee : distinct) {
    std::vector<std::string> words = words_of(licensee);
    for (size_t width = 3; width <= 28; ++width) {
      std::string name = readable_name(licensee, width);
      ASSERT_LE(name.size(), width) << licensee;
      ASSERT_FALSE(name.empty()) << licensee << " at " << width;
      for (const std::string& w : words_of(name)) {
        if (w.size() > 2) continue;
        bool whole = std::find(words.begin(), words.end(), w) != words.end();
        EXPECT_TRUE(whole || listed_short_form(w, words))
            << "\"" << w << "\" in \"" << name << "\" of " << licensee << " at " << width;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0u);  // the sample has names with short words (PA, CO, FD ...)
}

// The manual page's tables of short forms are the code's: each entry a
// cell of a row (the long form after a line break or a tab, then a tab and
// the short form), each filler word named.
TEST(ReadableName, TheManualPageListsEveryShortForm) {
  std::string page = slurp(std::string(KV_SOURCE_DIR) + "/docs/korvante-table.1");
  for (const auto& table : {word_short_forms(), phrase_short_forms()})
    for (const ShortForm& s : table) {
      std::string entry = std::string(s.words) + "\t" + std::string(s.as);
      bool found = false;
      for (size_t at = page.find(entry); at != std::string::npos && !found;
           at = page.find(entry, at + 1)) {
        char before = at ? page[at - 1] : '\n', after = page[at + entry.size()];
        found = (before == '\n' || before == '\t') && (after == '\n' || after == '\t');
      }
      EXPECT_TRUE(found) << entry;
    }
  size_t from = page.find("words are left out:"), to = page.find("unless nothing", from);
  ASSERT_NE(to, std::string::npos);
  std::string filler = page.substr(from, to - from);
  std::replace(filler.begin(), filler.end(), '\n', ' ');
  for (std::string_view w : filler_words())
    EXPECT_NE(filler.find(" " + std::string(w) + ","), std::string::npos) << w;
}

}  // namespace
}  // namespace kv::tools::test
