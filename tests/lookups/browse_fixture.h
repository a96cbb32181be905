// Fixture of the record browser's tests: a run-time over a frequency table
// of given licensees, the browser over the whole screen, keys pressed one
// at a time, the status line's fields, and the table's bytes as they are in
// the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lookups/browse.h"
#include "services/colors.h"
#include "services/database.h"
#include "support/fixture.h"
#include "value/text.h"

namespace kv::test {

// Screen columns of the frequency table's fields with the window at 0-79.
constexpr int kFreqCol = 1, kLicCol = 14, kServiceCol = 43, kCallCol = 52;

class BrowseTest : public test::RuntimeTest {
 protected:
  static std::vector<FreqRow> rows(const std::vector<std::string>& licensees) {
    std::vector<FreqRow> out;
    out.reserve(licensees.size());
    double f = 150;
    for (const auto& l : licensees)
      out.push_back({f += 1, l, "IB", "KA" + l.substr(0, 3), "ERIE", "ERIE"});
    return out;
  }
  void open(const std::vector<FreqRow>& rs) {
    test::write_freq_table(dir_.file("frequenc.dbf"), rs);
    DBUSEAREA(rt(), false, Value(), "frequenc", Value(), Value(), false);
    DBGOTOP(rt());
  }
  bool run() { return BROWSE(rt(), {0, 0, 24, 79}); }
  // Keys pressed one at a time, each after the screen is complete (as a
  // user who watches it); keys() alone types them ahead.
  void press(std::initializer_list<int> codes) {
    for (int c : codes) {
      keys({c});
      at([] {});
    }
  }

  std::string record_field() { return row_text(1, 58, 21); }
  std::string status_of(const std::string& numbers, bool bof = false) {
    return PAD(Value(numbers), 16) + (bof ? "<bof>" : "     ");
  }
  std::string deleted_mark() { return row_text(1, 38, 9); }
  static int grid(int k) { return 3 + k; }
  uint8_t high() { return rt().colors.attr[kEnhanced]; }
  uint8_t plain() { return rt().colors.attr[kStandard]; }

  // The lines of the alert on the screen from its first line ("... error:")
  // to its choices, the box and the blanks around each line left out;
  // none when no alert is shown.
  std::vector<std::string> alert_lines() {
    std::vector<std::string> lines;
    size_t left = 0, right = 0;
    for (int r = 0; r < 25; ++r) {
      std::string t = row_text(r);
      if (lines.empty()) {
        left = t.find(" error: ");
        if (left == std::string::npos) continue;
        const char side = '\xB3';  // the box's sides in code page 437
        left = t.rfind(side, left) + 1;
        right = t.find(side, left);
      }
      lines.push_back(ALLTRIM(t.substr(left, right - left)));
      if (lines.back().find("Quit") != std::string::npos) break;
    }
    return lines;
  }

  // The table as it is in the file right now.
  struct Raw {
    uint32_t count = 0;
    std::vector<std::string> records;  // deletion byte first
  };
  Raw raw() {
    std::string f = test::read_file(dir_.file("frequenc.dbf"));
    Raw r;
    std::memcpy(&r.count, f.data() + 4, 4);
    uint16_t header = 0, len = 0;
    std::memcpy(&header, f.data() + 8, 2);
    std::memcpy(&len, f.data() + 10, 2);
    for (uint32_t i = 0; i < r.count; ++i) r.records.push_back(f.substr(header + i * len, len));
    return r;
  }
  // A field of a raw record: FREQUENCY 1-12, LICENSEE 13-40, SERVICE 41-48 ...
  static std::string licensee(const std::string& rec) { return RTRIM(rec.substr(13, 28)); }
  static std::string frequency(const std::string& rec) { return ALLTRIM(rec.substr(1, 12)); }
};

}  // namespace kv::test
