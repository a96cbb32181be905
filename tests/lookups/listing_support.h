// Shared set-up of the listing tests: a run-time with the settings start-up
// makes, a printer file in the test's folder, frequency tables of any field
// widths with their three indexes, and the expected listing lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"
#include "table/dbf_file.h"
#include "terminal/headless_terminal.h"
#include "value/text.h"

namespace kv::test {

// Widths of the text fields; FREQUENCY is N 12.4, as in the supplied table.
struct Widths {
  int licensee = 28, service = 8, callsign = 8, city = 12, county = 20;
};

class ListingTest : public RuntimeTest {
 public:
  ListingTest() {
    printer_config.destination = printer_file();
    fresh_runtime();
  }

  std::string printer_file() const { return dir_.file("printer.out"); }

  // A run-time with the four settings of start-up.
  void fresh_runtime() {
    reset_runtime();
    SET(rt(), kSetScoreboard, "OFF");
    SET(rt(), kSetDeleted, "OFF");
    SET(rt(), kSetConfirm, "ON");
    SET(rt(), kSetExact, "ON");
  }

  // Writes frequenc.dbf and builds city.ntx, county.ntx and freq.ntx through
  // the run-time, as start-up does.  With states (one for each row), the
  // table has a STATE field C 2 after the six.
  void make_table(const std::vector<FreqRow>& rows, Widths w = {},
                  const std::vector<std::string>& states = {}) {
    widths_ = w;
    using table::FieldDesc;
    {
      std::vector<FieldDesc> layout = {
          FieldDesc{"FREQUENCY", 'N', 12, 4, 0},      FieldDesc{"LICENSEE", 'C', w.licensee, 0, 0},
          FieldDesc{"SERVICE", 'C', w.service, 0, 0}, FieldDesc{"CALLSIGN", 'C', w.callsign, 0, 0},
          FieldDesc{"CITY", 'C', w.city, 0, 0},       FieldDesc{"COUNTY", 'C', w.county, 0, 0}};
      if (!states.empty()) layout.push_back(FieldDesc{"STATE", 'C', 2, 0, 0});
      table::DbfWriter out(kv::platform::posix_file_system(), "frequenc.dbf", layout);
      for (size_t i = 0; i < rows.size(); ++i) {
        const FreqRow& r = rows[i];
        std::string rec = out.blank_record();
        if (!states.empty()) out.put_field(rec, 6, Value(states[i]));
        out.put_field(rec, 0, Value::number(r.frequency, 12, 4));
        out.put_field(rec, 1, Value(r.licensee));
        out.put_field(rec, 2, Value(r.service));
        out.put_field(rec, 3, Value(r.callsign));
        out.put_field(rec, 4, Value(r.city));
        out.put_field(rec, 5, Value(r.county));
        if (r.deleted) rec[0] = '*';
        out.add(rec);
      }
      out.finish();
    }
    for (const table::IndexDef& ix : table::kIndexes) {
      DBUSEAREA(rt(), true, Value(), table::kFreqTable, Value(), Value(), false);
      DBCREATEIN(rt(), ix.file, ix.key_text, FIELDBLOCK(rt(), ix.field), Value());
      close_all_tables(rt());
    }
  }

  Widths widths_;

  // n records of one place, in frequency order, licensees numbered from 1.
  static std::vector<FreqRow> place_rows(int n, const std::string& city, const std::string& county,
                                         double first = 100.0) {
    std::vector<FreqRow> rows;
    for (int i = 0; i < n; ++i) {
      char lic[32];
      std::snprintf(lic, sizeof lic, "LICENSEE %03d", i + 1);
      rows.push_back({first + 0.0125 * i, lic, "IB", "K" + std::to_string(1000 + i), city, county});
    }
    return rows;
  }

  static std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  static std::string pad(const std::string& s, int w) {
    std::string t = s.substr(0, static_cast<size_t>(w));
    return t + std::string(static_cast<size_t>(w) - t.size(), ' ');
  }
  // The line of a listing by place (other place trimmed last).
  std::string place_line(const FreqRow& r, bool by_city) const {
    char f[32];
    std::snprintf(f, sizeof f, "%12.4f", r.frequency);
    return std::string(f) + "  " + pad(r.licensee, widths_.licensee) + "  " +
           pad(r.service, widths_.service) + "  " + pad(r.callsign, widths_.callsign) + "  " +
           rtrim(by_city ? r.county : r.city);
  }
  // The line of the who-is-on listing.
  std::string who_line(const FreqRow& r) const {
    return pad(r.licensee, widths_.licensee) + "  " + pad(r.service, widths_.service) + "  " +
           pad(r.callsign, widths_.callsign) + "  " + pad(r.city, widths_.city) + "  " +
           rtrim(r.county);
  }

  // Runs a procedure to its end; a wait for a key beyond the script fails
  // the test, and so does a key or checkpoint the procedure never reached.
  // Every path must leave all tables closed and printer echo off.
  void run(void (*procedure)(Runtime&)) {
    try {
      procedure(rt());
    } catch (const platform::InputExhausted&) {
      ADD_FAILURE() << "the procedure waited for a key that the script does not hold";
    }
    EXPECT_TRUE(term().script_empty()) << "keys or checkpoints of the script were not reached";
    EXPECT_FALSE(USED(rt()));
    EXPECT_TRUE(rt().areas.empty());
    EXPECT_FALSE(set_on(rt(), kSetPrinter));
  }

  // Answers the place form: the place as typed, Enter, the print answer, Enter.
  void answer(const std::string& place, const std::string& print = "") {
    type(place);
    keys({kEnter});
    type(print);
    keys({kEnter});
  }

  // The screen rows 1 to 24, for page checks.
  std::vector<std::string> rows_1_to_24() {
    std::vector<std::string> v;
    for (int r = 1; r <= 24; ++r) v.push_back(rtrim(row_text(r)));
    return v;
  }
};

}  // namespace kv::test
