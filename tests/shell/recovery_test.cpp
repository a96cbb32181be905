// Errors a user can recover from: an index file that is damaged or made for
// another table, a table that lacks a field an index needs or whose
// FREQUENCY is too narrow for its index, and a table that is away for a
// while.  Each is met through the program as the user meets it, from the
// menu or at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codepage/cp437.h"
#include "services/database.h"
#include "services/error.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/screen.h"
#include "services/settings.h"
#include "shell/korvante.h"
#include "shell/program_test_base.h"
#include "support/fixture.h"
#include "support/index_files.h"
#include "table/dbf_file.h"
#include "table/table_error.h"
#include "table/work_area.h"

namespace kv {
namespace {

using test::sample_rows;

constexpr const char* kRemedy = "rebuild the index files with menu item E";

class RecoveryTest : public test::ProgramTest {
 protected:
  std::string screen() {
    std::string s;
    for (int r = 0; r < 25; ++r) s += row_text(r) + "\n";
    return s;
  }
  bool on_screen(const std::string& text) { return screen().find(text) != std::string::npos; }
  bool menu_shown() { return row_text(8, 26, 28) == " KORVANTE SCANNER MAIN MENU "; }
  // A table of the sample rows with other fields (FREQUENCY first, then the
  // character fields named, each 20 wide).  Decimals the engine would not
  // create are written into the header afterwards, as another program may.
  void write_table(const std::string& path, table::FieldDesc frequency,
                   const std::vector<std::string>& text_fields) {
    int decimals = frequency.decimals;
    if (decimals > frequency.length - 2) frequency.decimals = 0;
    std::vector<table::FieldDesc> fields{frequency};
    for (const std::string& n : text_fields) fields.push_back({n, 'C', 20, 0, 0});
    table::DbfFile::create(kv::platform::posix_file_system(), path, fields);
    auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    std::string rec;
    for (const test::FreqRow& r : sample_rows()) {
      uint32_t n = t->append_blank();
      t->read_record(n, rec);
      t->put_field(rec, 0, Value::number(r.frequency, frequency.length, frequency.decimals));
      for (size_t i = 0; i < text_fields.size(); ++i) {
        const std::string& name = text_fields[i];
        t->put_field(rec, static_cast<int>(i) + 1,
                     Value(name == "CITY"     ? r.city
                           : name == "COUNTY" ? r.county
                                              : r.licensee));
      }
      t->write_record(n, rec);
    }
    t.reset();
    if (decimals != frequency.decimals) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(32 + 17);
      f.put(static_cast<char>(decimals));
    }
  }
  // The sample table with its three indexes, as start-up builds them.
  void sound_folder() {
    test::write_freq_table("frequenc.dbf", sample_rows());
    keys({'q'});
    ASSERT_EQ(run_program(), 0);
    reset_runtime();
  }
};

// An index file the program cannot use: the alert names the remedy and
// offers the way back to the menu beside Quit; there the menu is painted
// whole with nothing open and printing off, and menu item E mends the file.
TEST_F(RecoveryTest, UnusableIndexOffersTheMenuAndItemEMendsIt) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"garbage", [] { std::ofstream("city.ntx", std::ios::trunc) << "not an index at all"; }},
      {"cut short", [] { std::filesystem::resize_file("city.ntx", 1100); }},
      {"made for another table",
       [] {
         // CITY 20 wide there, 12 here: the keys do not fit this table.
         std::filesystem::create_directory("other");
         std::filesystem::current_path("other");
         table::DbfFile::create(kv::platform::posix_file_system(), "frequenc.dbf",
                                {{"CITY", 'C', 20, 0, 0}});
         auto a = table::WorkArea::open(kv::platform::posix_file_system(), "frequenc.dbf", "F",
                                        true, false);
         a->create_index("city.ntx", "city", nullptr, false);
         a.reset();
         std::filesystem::current_path("..");
         std::filesystem::copy_file("other/city.ntx", "city.ntx",
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  sound_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    reset_runtime();
    keys({'a'});
    at([&] {
      EXPECT_TRUE(on_screen("Index error: city.ntx")) << screen();
      EXPECT_TRUE(on_screen(kRemedy)) << screen();
      EXPECT_TRUE(on_screen(" Quit ")) << screen();
      EXPECT_TRUE(on_screen(" Menu ")) << screen();
    });
    keys({'m'});
    at([&] {
      EXPECT_TRUE(menu_shown()) << screen();
      EXPECT_FALSE(on_screen("Index error")) << screen();
      EXPECT_TRUE(rt().areas.empty());
      EXPECT_EQ(SETCURSOR(rt()), 0);
    });
    // Item E, confirmed, then the listing finds ERIE.
    keys({'e', kEnter, 'a'});
    type("erie");
    keys({kEnter, kEnter});
    at([&] { EXPECT_TRUE(on_screen("ERIE POLICE")) << screen(); });
    keys({kEsc});
    keys({'q'});
    EXPECT_EQ(run_program(), 0);
  }
}

// Menu from an error met while a listing prints: the print job ends with
// the operation, as Quit would end it.
TEST_F(RecoveryTest, MenuEndsAPrintJobAndClosesTheTables) {
  test::write_freq_table("frequenc.dbf", sample_rows());
  PrinterConfig printer;
  printer.destination = dir_.file("printer.out");
  rt().printer = std::make_unique<Printer>(printer);
  keys({'m'});
  bool completed = true;
  abandonable(rt(), [&] {
    DBUSEAREA(rt(), true, Value(), "frequenc", Value(), Value(), false);
    SET(rt(), kSetPrinter, "ON");
    QOUT(rt(), "FIRST LINE");
    guarded(rt(), [] {
      table::TableError e(table::TableOp::Index, "city.ntx", "damaged index file");
      e.rebuild_mends = true;
      throw e;
    });
    completed = false;  // not reached: Menu leaves the operation
  });
  EXPECT_TRUE(completed);
  EXPECT_FALSE(set_on(rt(), kSetPrinter));
  EXPECT_TRUE(rt().areas.empty());
  EXPECT_NE(test::read_file("printer.out").find("FIRST LINE"), std::string::npos);
}

// A table without a field an index needs: the message names the field, at
// the start-up build and at the open of an index made for a sound table.
TEST_F(RecoveryTest, MissingFieldIsNamed) {
  write_table("frequenc.dbf", {"FREQUENCY", 'N', 12, 4, 0},
              {"LICENSEE", "SERVICE", "CALLSIGN", "CITY"});
  at([&] {
    EXPECT_TRUE(on_screen("Index error: county.ntx")) << screen();
    EXPECT_TRUE(on_screen("frequenc.dbf has no field COUNTY")) << screen();
    EXPECT_FALSE(on_screen(kRemedy)) << screen();  // a rebuild would meet the same
  });
  keys({'m'});  // the start-up goes on without county.ntx
  at([&] { EXPECT_TRUE(menu_shown()) << screen(); });
  keys({'q'});
  EXPECT_EQ(run_program(), 0);
  EXPECT_TRUE(std::filesystem::exists("city.ntx"));
  EXPECT_FALSE(std::filesystem::exists("county.ntx"));
  EXPECT_TRUE(std::filesystem::exists("freq.ntx"));

  // county.ntx of a sound table beside this one.
  std::filesystem::create_directory("sound");
  std::filesystem::current_path("sound");
  sound_folder();
  std::filesystem::current_path("..");
  std::filesystem::copy_file("sound/county.ntx", "county.ntx");
  reset_runtime();
  keys({'b'});
  at([&] {
    EXPECT_TRUE(on_screen("frequenc.dbf has no field COUNTY")) << screen();
    EXPECT_TRUE(on_screen(" Menu ")) << screen();
  });
  keys({'m'});
  at([&] { EXPECT_TRUE(menu_shown()) << screen(); });
  keys({'q'});
  EXPECT_EQ(run_program(), 0);
}

// FREQUENCY too narrow for its index: refused at start-up, whether or not
// freq.ntx is there, with the reason; only Quit is offered.
TEST_F(RecoveryTest, NarrowFrequencyIsRefusedAtStartUp) {
  for (auto [width, present] : {std::pair{5, false}, {4, false}, {5, true}}) {
    SCOPED_TRACE(std::to_string(width) + (present ? " with indexes" : ""));
    std::filesystem::remove("frequenc.dbf");
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) {
      std::filesystem::remove(n);
      if (present) std::ofstream(n) << n;
    }
    write_table("frequenc.dbf", {"FREQUENCY", 'N', width, 4, 0},
                {"LICENSEE", "SERVICE", "CALLSIGN", "CITY", "COUNTY"});
    reset_runtime();
    at([&] {
      std::string why = "FREQUENCY is N " + std::to_string(width) + ".4, too narrow for an index";
      EXPECT_TRUE(on_screen(why)) << screen();
      EXPECT_TRUE(on_screen("frequenc.dbf")) << screen();
      EXPECT_FALSE(on_screen(" Retry ")) << screen();
      EXPECT_FALSE(on_screen(" Menu ")) << screen();
    });
    keys({'q'});
    EXPECT_EQ(run_program(), 1);
  }
}

// A table renamed away while the program runs, and back while the alert is
// up: Retry opens it (found again under its upper-case name too).
TEST_F(RecoveryTest, TableAwayAtItsOpenOffersRetry) {
  for (const char* name : {"frequenc.dbf", "FREQUENC.DBF"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir_.path() + "/away");
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(e.path());
    test::write_freq_table(name, sample_rows());
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) std::ofstream(n) << n;
    reset_runtime();
    at([&] {
      EXPECT_TRUE(menu_shown());
      std::filesystem::rename(name, "away.dbf");
    });
    keys({'c'});
    at([&] {
      EXPECT_TRUE(on_screen("Open error")) << screen();
      EXPECT_TRUE(on_screen(" Retry ")) << screen();
      std::filesystem::rename("away.dbf", name);
    });
    keys({'r'});
    at([&] { EXPECT_TRUE(on_screen("ERIE POLICE")) << screen(); });
    keys({kEsc, 'q'});
    EXPECT_EQ(run_program(), 0);
  }
}

}  // namespace
}  // namespace kv
