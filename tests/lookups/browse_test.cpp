// The record browser on real tables: the window, the status line, the
// normal and append states, cell edits and what reaches the file.
//
// Checkpoints (at) run when the browser, or the form reader inside a cell
// edit, waits for a key, so they see the finished screen.  The file checks
// read the table's bytes at those moments: every change must already be in
// the file before the next key is read.
#include "lookups/browse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codepage/cp437.h"
#include "host/fault_file_system.h"
#include "lookups/browse_fixture.h"
#include "services/database.h"
#include "services/error.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "support/fixture.h"
#include "table/dbf_file.h"
#include "value/text.h"

namespace kv {
namespace {

using test::BrowseTest;
using test::FreqRow;
using test::kCallCol;
using test::kFreqCol;
using test::kLicCol;
using test::kServiceCol;

TEST_F(BrowseTest, DrawsTheWindowStatusAndGridAndPutsBackWhatItCovered) {
  open(rows({"ALPHA", "BRAVO", "CHARLIE"}));
  DEVPOS(rt(), 12, 30);
  DEVOUT(rt(), Value("UNDERNEATH"));
  SETCURSOR(rt(), 1);
  at([&] {
    EXPECT_EQ(row_text(0), "╒"_cp + std::string(78, '\xCD') + "╕"_cp);
    EXPECT_EQ(row_text(24), "╘"_cp + std::string(78, '\xCD') + "╛"_cp);
    EXPECT_EQ(row_text(12, 0, 1), "│"_cp);
    EXPECT_EQ(row_text(12, 79, 1), "│"_cp);
    EXPECT_EQ(row_text(2, 1, 72),
              "   FREQUENCY " + PAD(Value("LICENSEE"), 29) + "SERVICE  CALLSIGN CITY        ");
    auto line = [](int n) { return std::string(static_cast<size_t>(n), '\xCD'); };
    EXPECT_EQ(row_text(3), "╞"_cp + line(12) + " " + line(28) + " " + line(8) + " " + line(8) +
                               " " + line(18) + "╡"_cp);
    EXPECT_EQ(row_text(1, 51, 7), "Record ");
    EXPECT_EQ(record_field(), status_of("1/3"));
    EXPECT_EQ(deleted_mark(), std::string(9, ' '));
    EXPECT_EQ(row_text(grid(1), 1, 30), "    151.0000 ALPHA            ");
    EXPECT_EQ(row_text(grid(3), kLicCol, 7), "CHARLIE");
    EXPECT_EQ(row_text(grid(4), 1, 78), std::string(78, ' '));
    EXPECT_EQ(attr(grid(1), kFreqCol), high());
    EXPECT_EQ(attr(grid(1), kLicCol), plain());
    EXPECT_EQ(SETCURSOR(rt()), 0);
    EXPECT_EQ(ROW(rt()), grid(1));
    EXPECT_EQ(COL(rt()), kFreqCol);
  });
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(row_text(12, 30, 10), "UNDERNEATH");
  EXPECT_EQ(row_text(0), std::string(80, ' '));
  EXPECT_EQ(SETCURSOR(rt()), 1);
  EXPECT_TRUE(USED(rt()));  // the browser leaves the table open
}

TEST_F(BrowseTest, FewerThanFourArgumentsUseRowsOneToMaxrowAndNoTableDrawsNothing) {
  open(rows({"ALPHA"}));
  at([&] {
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    EXPECT_EQ(row_text(1, 0, 1), "╒"_cp);
    EXPECT_EQ(row_text(4, 0, 1), "╞"_cp);
    EXPECT_EQ(row_text(4, 79, 1), "╡"_cp);
    EXPECT_EQ(row_text(2, 58, 3), "1/1");
    EXPECT_EQ(row_text(5, kLicCol, 5), "ALPHA");
  });
  press({kEsc});
  EXPECT_TRUE(BROWSE(rt(), {Value(5), Value(5), Value(20)}));

  close_all_tables(rt());
  std::string before = SAVESCREEN(rt(), 0, 0, 24, 79);
  EXPECT_FALSE(BROWSE(rt(), {0, 0, 24, 79}));
  EXPECT_EQ(SAVESCREEN(rt(), 0, 0, 24, 79), before);
}

TEST_F(BrowseTest, AnEmptyTableStartsInTheAppendStateAndUpLeavesIt) {
  open({});
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_EQ(attr(grid(1), kFreqCol), high());
    EXPECT_EQ(attr(grid(1), kLicCol), high());  // the whole row in the second colour
  });
  press({kUp});
  at([&] {
    EXPECT_EQ(record_field(), "<none>" + std::string(15, ' '));
    EXPECT_EQ(SETCURSOR(rt()), 0);
    EXPECT_EQ(attr(grid(1), kLicCol), plain());
  });
  press({kEnter});  // on the new-record position outside the append state: as Down
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(SETCURSOR(rt()), 1);
  });
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(LASTREC(rt()), 0);
  EXPECT_EQ(raw().count, 0u);
}

TEST_F(BrowseTest, DownOnTheLastRecordOffersTheNewRecordRowAndInsToggles) {
  open(rows({"ALPHA", "BRAVO", "CHARLIE"}));
  press({kDown, kDown});
  at([&] {
    EXPECT_EQ(record_field(), status_of("3/3"));
    EXPECT_EQ(SETCURSOR(rt()), 0);
  });
  press({kIns});  // nothing outside the append state
  press({kDown});
  at([&] {
    EXPECT_FALSE(set_on(rt(), kSetInsert));
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_EQ(row_text(grid(4), 1, 78), "      0.0000" + std::string(66, ' '));  // blank fields
    EXPECT_EQ(attr(grid(4), kFreqCol), high());
    EXPECT_EQ(attr(grid(4), kCallCol), high());
    EXPECT_EQ(attr(grid(3), kFreqCol), plain());
    EXPECT_EQ(ROW(rt()), grid(4));
  });
  press({kIns});
  at([&] {
    EXPECT_TRUE(set_on(rt(), kSetInsert));
    EXPECT_EQ(SETCURSOR(rt()), 2);
  });
  press({kIns, kDown, kPgDn});  // Down and PgDn on the new-record row do nothing
  at([&] {
    EXPECT_FALSE(set_on(rt(), kSetInsert));
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(ROW(rt()), grid(4));
  });
  press({kUp});  // leaves the append state; the new-record row goes
  at([&] {
    EXPECT_EQ(SETCURSOR(rt()), 0);
    EXPECT_EQ(record_field(), status_of("3/3"));
    EXPECT_EQ(attr(grid(3), kFreqCol), high());
    EXPECT_EQ(attr(grid(4), kFreqCol), plain());
  });
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(raw().count, 3u);
}

TEST_F(BrowseTest, AValueOnTheNewRecordRowAddsOneRecordAndTheFirstBecomesCurrent) {
  open(rows({"ALPHA", "BRAVO"}));
  press({kCtrlPgDn, kDown, kEnter});
  type("155.5");
  press({kEnter});
  at([&] {
    Raw r = raw();
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(frequency(r.records[2]), "155.5000");
    EXPECT_EQ(licensee(r.records[2]), "");
    EXPECT_EQ(r.records[2][0], ' ');
    EXPECT_EQ(record_field(), status_of("1/3"));
    EXPECT_EQ(SETCURSOR(rt()), 1);  // still in the append state
    EXPECT_EQ(row_text(grid(3), 1, 12), "    155.5000");
  });
  press({kDown});  // back to a new-record row below the new last record
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(row_text(grid(3), 1, 12), "    155.5000");
    EXPECT_EQ(row_text(grid(4), kLicCol, 28), std::string(28, ' '));
    EXPECT_EQ(attr(grid(4), kLicCol), high());
    EXPECT_EQ(attr(grid(1), kLicCol), plain());
    EXPECT_EQ(ROW(rt()), grid(4));
  });
  press({kEnter, kEsc});  // an edit left with Esc adds nothing
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(raw().count, 3u);
  EXPECT_EQ(LASTREC(rt()), 3);
}

// The new record and its value are one step as the table sees it: a failed
// write on the way, answered Quit, leaves the table as it was (or, when only
// the sync after the step failed, with the record and its value), never a
// counted blank record; answered Retry, the record is added once.
TEST_F(BrowseTest, AFailedWriteOfANewRecordLeavesNoBlankRecord) {
  const std::vector<FreqRow> two = rows({"ALPHA", "BRAVO"});
  test::write_freq_table(dir_.file("frequenc.dbf"), two);
  const std::string before = test::read_file(dir_.file("frequenc.dbf"));
  // Every counted call from the Enter that ends the edit to the sync before
  // the next key (the step's writes, then its sync).
  for (uint64_t k = 1; k <= 3; ++k) {
    for (bool retry : {false, true}) {
      SCOPED_TRACE("call " + std::to_string(k) + (retry ? ", Retry" : ", Quit"));
      std::remove(dir_.file("frequenc.dbf").c_str());
      platform::FaultFileSystem ffs(platform::posix_file_system());
      reset_runtime();
      rt().host = &ffs;
      open(two);
      press({kCtrlPgDn, kDown, kEnter});
      type("155.5");
      at([&] {
        ffs.reset_count();
        ffs.fail_at(k, retry ? ENOSPC : EIO);
      });
      keys({kEnter});
      bool alert = false;
      at([&] {
        for (int r = 0; r < 25; ++r)
          alert = alert || row_text(r).find("Write error") != std::string::npos;
      });
      type(retry ? "R" : "Q");
      if (retry) press({kEsc});
      bool quit = false;
      try {
        run();
      } catch (const ProgramExit& e) {
        quit = e.code == 1;
      }
      reset_runtime();  // the tables close as at the program's end
      EXPECT_TRUE(alert);
      EXPECT_EQ(quit, !retry);
      Raw r = raw();
      if (retry || r.count == 3) {
        ASSERT_EQ(r.count, 3u);
        EXPECT_EQ(frequency(r.records[2]), "155.5000") << "a blank record was counted";
        EXPECT_EQ(test::read_file(dir_.file("frequenc.dbf")).size(),
                  before.size() + r.records[2].size());
      } else {
        EXPECT_EQ(test::read_file(dir_.file("frequenc.dbf")), before)
            << "not the table as before the append";
      }
    }
  }
}

// Another program's doings to the table under the open browser, and the
// browser's three writes after them.
class ChangedUnderTheBrowser : public BrowseTest {
 protected:
  enum class Change { Replaced, CutShort };
  enum class Write { Edit, Delete, Append };
  struct Case {
    Change change;
    Write write;
    bool mend;  // put the table back and Retry; else Quit
  };

  const std::string path_ = dir_.file("frequenc.dbf"), old_ = dir_.file("old.dbf");
  std::string before_;  // the table as written
  size_t cut_ = 0;      // a length inside record 2

  void open_three() {
    reset_runtime();
    std::remove(path_.c_str());
    std::remove(old_.c_str());
    open(rows({"ALPHA", "BRAVO", "CHARLIE"}));
    before_ = test::read_file(path_);
    uint16_t header = 0, len = 0;
    std::memcpy(&header, before_.data() + 8, 2);
    std::memcpy(&len, before_.data() + 10, 2);
    cut_ = header + len + 10u;
  }
  // Replaced: a copy moved over the name, the file open kept as old.dbf.
  void change(Change c) {
    if (c == Change::Replaced) {
      ASSERT_EQ(::link(path_.c_str(), old_.c_str()), 0);
      std::ofstream(dir_.file("new.dbf"), std::ios::binary) << before_;
      ASSERT_EQ(std::rename(dir_.file("new.dbf").c_str(), path_.c_str()), 0);
    } else {
      ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(cut_)), 0);
    }
  }
  // The file open back under its name, or its bytes back in it.
  void mend(Change c) {
    if (c == Change::Replaced)
      ASSERT_EQ(std::rename(old_.c_str(), path_.c_str()), 0);
    else
      std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary) << before_;
  }
  // Both files as the change left them: nothing of the write in either.
  void unchanged(Change c) {
    if (c == Change::Replaced) {
      EXPECT_EQ(test::read_file(path_), before_);
      EXPECT_EQ(test::read_file(old_), before_);
    } else {
      EXPECT_EQ(test::read_file(path_), before_.substr(0, cut_));
    }
  }
  // The write's keys, with the change made just before the last of them.
  void write_after_change(const Case& c) {
    if (c.write == Write::Edit) {
      press({kDown, kRight, kEnter});
      type("X");
    } else if (c.write == Write::Delete) {
      press({kDown});
    } else {
      press({kCtrlPgDn, kDown, kEnter});
      type("155.5");
    }
    at([this, c] { change(c.change); });
    keys({c.write == Write::Delete ? kDel : kEnter});
  }
  void expect_written(Write w) {
    Raw r = raw();
    ASSERT_EQ(r.count, w == Write::Append ? 4u : 3u);
    if (w == Write::Edit) {
      EXPECT_EQ(licensee(r.records[1]), "XRAVO");
    } else if (w == Write::Delete) {
      EXPECT_EQ(r.records[1][0], '*');
    } else {
      EXPECT_EQ(frequency(r.records[3]), "155.5000");
    }
  }
};

// Another program replaces the table under the open browser (a copy moved
// over it) or cuts it short, and then a cell edit, a deletion mark or a new
// record is written: nothing reaches either file, the write error alert
// says why with Quit and Retry, and Retry checks again.  Put back as it
// was, the open file takes the write; still changed, Retry alerts again.
TEST_F(ChangedUnderTheBrowser, AWriteIsRefusedAndRetryWritesOnlyOnceTheTableIsBack) {
  const Case cases[] = {
      {Change::Replaced, Write::Edit, true},   {Change::Replaced, Write::Delete, false},
      {Change::Replaced, Write::Append, true}, {Change::CutShort, Write::Edit, false},
      {Change::CutShort, Write::Delete, true}, {Change::CutShort, Write::Append, true},
  };
  for (const Case& c : cases) {
    bool replaced = c.change == Change::Replaced;
    SCOPED_TRACE(std::string(replaced ? "replaced, " : "cut short, ") +
                 (c.write == Write::Edit     ? "an edit"
                  : c.write == Write::Delete ? "a deletion mark"
                                             : "a new record") +
                 (c.mend ? ", put back" : ", Quit"));
    open_three();
    write_after_change(c);
    const std::vector<std::string> shown{"Write error: frequenc.dbf",
                                         replaced
                                             ? "replaced by another program since it was opened"
                                             : "cut short by another program since it was opened",
                                         "the change was not saved", "", "Quit    Retry"};
    at([&] {
      EXPECT_EQ(alert_lines(), shown);
      unchanged(c.change);
    });
    type("R");  // still replaced or cut: the same alert, and nothing written
    at([&] {
      EXPECT_EQ(alert_lines(), shown);
      unchanged(c.change);
      if (c.mend) mend(c.change);
    });
    if (!c.mend) {
      type("Q");
      int exit_code = -1;
      try {
        run();
      } catch (const ProgramExit& e) {
        exit_code = e.code;
      }
      reset_runtime();  // the tables close as at the program's end
      EXPECT_EQ(exit_code, 1);
      unchanged(c.change);
      continue;
    }
    type("R");
    at([&] {
      EXPECT_EQ(alert_lines(), std::vector<std::string>{});
      expect_written(c.write);
    });
    press({kEsc});
    EXPECT_TRUE(run());
  }
}

TEST_F(BrowseTest, ChangingTheLastRecordMakesTheFirstCurrentAndOtherEditsMoveRight) {
  open(rows({"ALPHA", "BRAVO", "CHARLIE"}));
  press({kRight, kEnter});
  type("X");
  press({kEnter});
  at([&] {
    EXPECT_EQ(licensee(raw().records[0]), "XLPHA");
    EXPECT_EQ(record_field(), status_of("1/3"));
    EXPECT_EQ(attr(grid(1), kServiceCol), high());  // Enter ended the edit: one column right
    EXPECT_EQ(row_text(grid(1), kLicCol, 5), "XLPHA");
  });
  press({kCtrlPgDn, kLeft, kEnter});
  type("Z");
  press({kEnter});
  at([&] {
    EXPECT_EQ(licensee(raw().records[2]), "ZHARLIE");
    EXPECT_EQ(record_field(), status_of("1/3"));
    EXPECT_EQ(attr(grid(1), kLicCol), high());
    EXPECT_EQ(row_text(grid(3), kLicCol, 7), "ZHARLIE");
    EXPECT_EQ(SETCURSOR(rt()), 0);
  });
  press({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, WithAnIndexAnEditThatChangesTheKeyIsFollowedToItsNewPlace) {
  open(rows({"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"}));
  Runtime* r = &rt();
  DBCREATEIN(rt(), "lic", "LICENSEE",
             Value::block([r](const Args&) { return FIELD(*r, "LICENSEE"); }), Value());
  DBGOTOP(rt());
  press({kDown, kRight, kEnter});
  type("D");
  press({kEnter});
  at([&] {
    EXPECT_EQ(licensee(raw().records[1]), "DRAVO");
    EXPECT_EQ(record_field(), status_of("2/5"));
    const char* order[] = {"ALPHA", "CHARLIE", "DELTA", "DRAVO", "ECHO"};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(RTRIM(row_text(grid(k), kLicCol, 28)), order[k - 1]);
    EXPECT_EQ(attr(grid(4), kLicCol), high());
  });
  press({kDown});
  at([&] { EXPECT_EQ(record_field(), status_of("5/5")); });
  press({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, DelTogglesTheMarkInTheFileAndDoesNothingOnTheNewRecordRow) {
  open(rows({"ALPHA", "BRAVO"}));
  press({kDown, kDel});
  at([&] {
    EXPECT_EQ(deleted_mark(), "<Deleted>");
    EXPECT_EQ(raw().records[1][0], '*');
    EXPECT_EQ(row_text(grid(2), kLicCol, 5), "BRAVO");  // still in the grid
  });
  press({kUp});
  at([&] { EXPECT_EQ(deleted_mark(), std::string(9, ' ')); });
  press({kDown});
  at([&] { EXPECT_EQ(deleted_mark(), "<Deleted>"); });
  press({kDel});
  at([&] {
    EXPECT_EQ(deleted_mark(), std::string(9, ' '));
    EXPECT_EQ(raw().records[1][0], ' ');
  });
  press({kDown, kDel});
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(deleted_mark(), std::string(9, ' '));
    Raw r = raw();
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.records[0][0], ' ');
    EXPECT_EQ(r.records[1][0], ' ');
  });
  press({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, ATypedCharacterStartsAnEditWithItAndSemicolonEndsOneAtOnce) {
  open(rows({"ALPHA", "BRAVO"}));
  int own_ins_calls = 0;
  Value own_ins = Value::block([&](const Args&) {
    ++own_ins_calls;
    return Value();
  });
  SETKEY(rt(), kIns, own_ins);
  press({kRight});
  type("Q");
  at([&] {  // inside the cell edit
    EXPECT_EQ(row_text(grid(1), kLicCol, 5), "QLPHA");
    EXPECT_FALSE(set_on(rt(), kSetScoreboard));
    EXPECT_TRUE(set_on(rt(), kSetExit));
    EXPECT_TRUE(SETKEY(rt(), kIns).is_block());
    SETKEY(rt(), kIns).call();  // INSERT_TOGGLE, twice: insert on and off again
    SETKEY(rt(), kIns).call();
    EXPECT_EQ(own_ins_calls, 0);
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_EQ(licensee(raw().records[0]), "ALPHA");
  });
  press({kEnter});
  at([&] {
    EXPECT_EQ(licensee(raw().records[0]), "QLPHA");
    EXPECT_EQ(attr(grid(1), kServiceCol), high());
    EXPECT_TRUE(set_on(rt(), kSetScoreboard));
    EXPECT_FALSE(set_on(rt(), kSetExit));
    EXPECT_EQ(SETCURSOR(rt()), 0);
  });
  std::string before;
  at([&] { before = test::read_file(dir_.file("frequenc.dbf")); });
  type(";");
  at([&] {
    EXPECT_EQ(attr(grid(1), kCallCol), high());
    EXPECT_EQ(attr(grid(1), kServiceCol), plain());
    EXPECT_EQ(test::read_file(dir_.file("frequenc.dbf")), before);
  });
  press({kEsc});
  EXPECT_TRUE(run());
  // The Ins handler the browser replaced during its edits is back.
  SETKEY(rt(), kIns).call();
  EXPECT_EQ(own_ins_calls, 1);
}

TEST_F(BrowseTest, AFullCellTakesNoMoreCharacters) {
  SET(rt(), kSetConfirm, true);  // as start-up leaves it
  open(rows({"ALPHA", "BRAVO"}));
  press({kRight, kRight, kRight});
  type("ABCDEFGHIJ");
  at([&] {
    EXPECT_EQ(row_text(grid(1), kCallCol, 9), "ABCDEFGH ");
    EXPECT_EQ(COL(rt()), kCallCol + 7);
  });
  press({kEnter});
  at([&] { EXPECT_EQ(raw().records[0].substr(49, 8), "ABCDEFGH"); });
  press({kEsc});
  EXPECT_TRUE(run());
}

// A text field wider than the window: the cell editor shows the part of the
// buffer around the cursor inside the cell and never writes over the frame
// or the next row.
TEST_F(BrowseTest, ACellWiderThanTheWindowIsEditedWithinIt) {
  const std::string note = "NOTE" + std::string(110, '.') + "ENDING";  // 120 characters
  {
    table::DbfWriter w(kv::platform::posix_file_system(), dir_.file("wide.dbf"),
                       {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'C', 120, 0, 0}});
    for (const char* name : {"FIRST", "SECOND"}) {
      std::string rec = w.blank_record();
      w.put_field(rec, 0, Value(name));
      w.put_field(rec, 1, Value(note));
      w.add(rec);
    }
    w.finish();
  }
  DBUSEAREA(rt(), false, Value(), "wide", Value(), Value(), false);
  SET(rt(), kSetConfirm, true);
  const std::string second_row = "NOTE" + std::string(74, '.');
  auto frame_intact = [&] {
    for (int r = 4; r <= 23; ++r) {
      EXPECT_EQ(row_text(r, 0, 1), "│"_cp) << r;
      EXPECT_EQ(row_text(r, 79, 1), "│"_cp) << r;
    }
    EXPECT_EQ(row_text(24), "╘"_cp + std::string(78, '\xCD') + "╛"_cp);
    EXPECT_EQ(row_text(grid(2), 1, 78), second_row);
    EXPECT_EQ(row_text(grid(3), 1, 78), std::string(78, ' '));
  };
  press({kRight});
  at([&] {
    EXPECT_EQ(row_text(2, 1, 5), "NOTES");
    EXPECT_EQ(row_text(grid(1), 1, 78), second_row);
  });
  press({kEnter});
  at([&] {  // the edit begins with the start of the text in the cell
    frame_intact();
    EXPECT_EQ(row_text(grid(1), 1, 78), second_row);
    EXPECT_EQ(ROW(rt()), grid(1));
    EXPECT_EQ(COL(rt()), 1);
  });
  press({kEnd});
  at([&] {  // the end of the text, the cursor on its last cell at the window's edge
    frame_intact();
    EXPECT_EQ(row_text(grid(1), 1, 78), std::string(72, '.') + "ENDING");
    EXPECT_EQ(COL(rt()), 78);
  });
  press({kHome});
  type(std::string(80, 'x'));
  at([&] {  // typing scrolls the text along with the cursor
    frame_intact();
    EXPECT_EQ(row_text(grid(1), 1, 78), std::string(77, 'x') + ".");
    EXPECT_EQ(ROW(rt()), grid(1));
    EXPECT_EQ(COL(rt()), 78);
  });
  press({kEnter});
  at([&] {
    frame_intact();
    EXPECT_EQ(row_text(grid(1), 1, 78), std::string(78, 'x'));
  });
  press({kEsc});
  EXPECT_TRUE(run());
  DBGOTOP(rt());
  EXPECT_EQ(FIELDBLOCK(rt(), "NOTES").call().str(), std::string(80, 'x') + note.substr(80));
}

TEST_F(BrowseTest, UpOnTheFirstRecordShowsBofAndAnEditClearsIt) {
  open(rows({"ALPHA", "BRAVO"}));
  press({kUp});
  at([&] { EXPECT_EQ(record_field(), status_of("1/2", true)); });
  press({kEnter});
  at([&] { EXPECT_EQ(record_field(), status_of("1/2")); });  // inside the edit
  press({kEsc});
  at([&] {
    EXPECT_EQ(record_field(), status_of("1/2"));
    EXPECT_EQ(attr(grid(1), kFreqCol), high());  // Esc: no movement
  });
  press({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, PgDnAndPgUpEndingAnEditMoveARowOnlyOutsideTheAppendState) {
  open(rows({"ALPHA", "BRAVO", "CHARLIE"}));
  press({kDown, kEnter, kPgDn});
  at([&] { EXPECT_EQ(record_field(), status_of("3/3")); });
  press({kEnter, kPgUp});
  at([&] { EXPECT_EQ(record_field(), status_of("2/3")); });
  press({kCtrlPgDn, kDown, kEnter, kPgDn});
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(SETCURSOR(rt()), 1);
  });
  press({kEnter, kPgUp});
  at([&] {
    EXPECT_EQ(record_field(), std::string(16, ' ') + "<new>");
    EXPECT_EQ(SETCURSOR(rt()), 1);
    EXPECT_EQ(attr(grid(4), kLicCol), high());
  });
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(raw().count, 3u);
}

TEST_F(BrowseTest, ColumnsBeyondTheWindowArePannedWithCtrlRightAndCtrlLeft) {
  open({{146.52, "ALPHA", "IB", "KA1", "ERIE", "NORTHUMBERLAND"}});
  at([&] { EXPECT_EQ(row_text(2, 1, 12), "   FREQUENCY"); });
  press({kCtrlRight});
  at([&] {
    EXPECT_EQ(row_text(2, 1, 51), "SERVICE  CALLSIGN CITY         COUNTY              ");
    EXPECT_EQ(row_text(grid(1), 32, 14), "NORTHUMBERLAND");
    EXPECT_EQ(attr(grid(1), 1), high());  // the cursor went with the view onto SERVICE
    EXPECT_EQ(row_text(3, 31, 49), " " + std::string(47, '\xCD') + "╡"_cp);
  });
  press({kCtrlLeft});
  at([&] {
    EXPECT_EQ(row_text(2, 1, 8), "LICENSEE");
    EXPECT_EQ(attr(grid(1), 30), high());  // still on SERVICE
  });
  press({kCtrlLeft});
  at([&] {
    EXPECT_EQ(row_text(2, 1, 12), "   FREQUENCY");
    EXPECT_EQ(attr(grid(1), kServiceCol), high());
  });
  press({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, AKeyTypedDuringRedisplayIsHandledAtOnceAndOthersGoToTheirHandler) {
  std::vector<std::string> many;
  for (int i = 1; i <= 60; ++i) many.push_back("L" + std::to_string(i));
  open(rows(many));
  std::vector<Args> calls;
  SETKEY(rt(), kDown, Value::block([&](const Args& a) {
           calls.push_back(a);
           return Value();
         }));
  Procedure caller(rt(), "CALLER");
  int caller_line = PROCLINE(rt(), 0);
  keys({kPgDn, kDown});  // typed ahead: the Down arrives while the page is redrawn
  at([&] {
    EXPECT_EQ(record_field(), status_of("22/60"));
    EXPECT_TRUE(calls.empty());
  });
  keys({kDown});  // once the display is complete, Down goes to its handler
  at([&] {
    EXPECT_EQ(record_field(), status_of("22/60"));
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0].str(), "CALLER");
    EXPECT_EQ(calls[0][1].integer(), caller_line);
    EXPECT_EQ(calls[0][2].str(), "");
  });
  keys({kPgDn, kDel});  // the Del arrives mid-redraw and marks the record the highlight is on
  at([&] {
    EXPECT_EQ(record_field(), status_of("42/60"));
    EXPECT_EQ(deleted_mark(), "<Deleted>");
    Raw r = raw();
    for (size_t i = 0; i < r.records.size(); ++i)
      EXPECT_EQ(r.records[i][0], i == 41 ? '*' : ' ') << i;
  });
  keys({kEsc});
  EXPECT_TRUE(run());
}

TEST_F(BrowseTest, AMemoFieldIsShownMarkedAndNotEdited) {
  {
    table::DbfWriter w(kv::platform::posix_file_system(), dir_.file("notes.dbf"),
                       {{"NAME", 'C', 10, 0, 0}, {"NOTES", 'M', 10, 0, 0}});
    std::string rec = w.blank_record();
    w.put_field(rec, 0, Value("FIRST"));
    w.put_field(rec, 1, Value("a long text kept beside the table"));
    w.add(rec);
    w.finish();
  }
  DBUSEAREA(rt(), false, Value(), "notes", Value(), Value(), false);
  std::string before = test::read_file(dir_.file("notes.dbf"));
  at([&] {
    EXPECT_EQ(row_text(2, 1, 17), "NAME       NOTES ");
    EXPECT_EQ(row_text(grid(1), 1, 17), "FIRST      <Memo>");
  });
  press({kRight, kEnter});
  type("X");
  at([&] { EXPECT_EQ(row_text(grid(1), 12, 6), "<Memo>"); });
  press({kEsc});
  EXPECT_TRUE(run());
  EXPECT_EQ(test::read_file(dir_.file("notes.dbf")), before);
}

// A cell edit turns the status display off, the exit setting on, puts its
// own action on Ins and shows the cursor, and the browser hides the cursor
// and covers the screen; a way out that passes through the edit (an error's
// Menu choice, a termination signal) puts every one of them back.
TEST_F(BrowseTest, LeavingThroughACellEditPutsBackWhatTheBrowserChanged) {
  for (bool menu : {true, false}) {
    SCOPED_TRACE(menu ? "the Menu choice of an error" : "a termination signal");
    reset_runtime();
    std::remove(dir_.file("frequenc.dbf").c_str());
    open(rows({"ALPHA", "BRAVO"}));
    DEVPOS(rt(), 12, 30);
    DEVOUT(rt(), Value("UNDERNEATH"));
    SETCURSOR(rt(), 2);
    int own_ins_calls = 0;
    SETKEY(rt(), kIns, Value::block([&](const Args&) {
             ++own_ins_calls;
             return Value();
           }));
    // Thrown as the alert's Menu choice throws it, from inside the edit.
    SETKEY(rt(), kF1, Value::block([](const Args&) -> Value { throw BackToMenu{}; }));
    press({kRight, kEnter});
    at([&] {
      EXPECT_FALSE(set_on(rt(), kSetScoreboard));
      EXPECT_TRUE(set_on(rt(), kSetExit));
      EXPECT_EQ(SETCURSOR(rt()), 1);
      if (!menu) term().raise_signal(15);
    });
    keys({kF1});
    int exit_code = -1;
    if (menu) {
      EXPECT_FALSE(abandonable(rt(), [&] { run(); }));
    } else {
      try {
        run();
      } catch (const ProgramExit& e) {
        exit_code = e.code;
      }
      EXPECT_EQ(exit_code, 128 + 15);
    }
    EXPECT_TRUE(set_on(rt(), kSetScoreboard));
    EXPECT_FALSE(set_on(rt(), kSetExit));
    EXPECT_EQ(SETCURSOR(rt()), 2);
    SETKEY(rt(), kIns).call();  // the Ins handler of before, not the edit's toggle
    EXPECT_EQ(own_ins_calls, 1);
    EXPECT_FALSE(set_on(rt(), kSetInsert));
    EXPECT_EQ(row_text(12, 30, 10), "UNDERNEATH");
  }
}

}  // namespace
}  // namespace kv
