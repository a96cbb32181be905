// The real binary's record browser (menu item C) on the sample table in a
// pseudo-terminal: a licensee edited, a record marked deleted and a record
// appended, then Esc and Quit.  Another reader of dBASE III tables,
// python3-dbfread, must then find exactly those three changes in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "codepage/cp437.h"
#include "e2e_util.h"
#include "table/dbf_file.h"
#include "value/text.h"

namespace kv::test {
namespace {

// Both tables as dbfread reads them, record by record in file order (the
// deletion marks, which dbfread keeps apart, taken from the bytes), with
// every difference printed.
const char* kCompare = R"(
import sys, dbfread
def load(p):
    t = dbfread.DBF(p, load=True, encoding='cp437')
    raw = open(p, 'rb').read()
    n, head, size = (int.from_bytes(raw[a:b], 'little') for a, b in ((4, 8), (8, 10), (10, 12)))
    live, dead = iter(t.records), iter(t.deleted)
    out = []
    for i in range(n):
        marked = raw[head + i * size] == 0x2a
        out.append((marked, dict(next(dead) if marked else next(live))))
    return out
orig, new = load(sys.argv[1]), load(sys.argv[2])
print('records|%d|%d' % (len(orig), len(new)))
for i, ((ma, a), (mb, b)) in enumerate(zip(orig, new)):
    if ma != mb:
        print('mark|%d|%s|%s' % (i + 1, ma, mb))
    for k in a:
        if a[k] != b[k]:
            print('change|%d|%s|%s|%s' % (i + 1, k, a[k], b[k]))
for i, (m, r) in enumerate(new[len(orig):]):
    print('added|%d|%s|' % (len(orig) + i + 1, m) + '|'.join('%s=%s' % (k, v) for k, v in r.items()))
)";

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Esc from the browser, then Quit from the menu: the program ends with 0.
void leave_browser_and_quit(PtySession& s) {
  s.send_lone_esc();
  ASSERT_TRUE(wait_menu(s)) << s.dump();
  s.send("q");
  ExitStatus st = s.wait_exit(10000);
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
}

TEST(BrowseE2E, AnEditADeletionAndAnAppendReachTheFileAndNothingElse) {
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import dbfread' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  TempDir dir;
  make_sample_table(200);
  std::filesystem::copy_file(dir.file("frequenc.dbf"), dir.file("orig.dbf"));
  std::string old_licensee;
  uint32_t to_delete = 2;  // the first record after the first that carries no mark
  {
    auto t =
        table::DbfFile::open(kv::platform::posix_file_system(), dir.file("orig.dbf"), false, true);
    std::string rec;
    t->read_record(1, rec);
    old_licensee = RTRIM(t->get_field(rec, t->field_index("LICENSEE")).str());
    for (t->read_record(to_delete, rec); rec[0] == '*'; t->read_record(++to_delete, rec)) {
    }
  }
  std::string deleted_at = "Record " + std::to_string(to_delete) + "/200";

  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/200")) << s->dump();
  ASSERT_TRUE(s->wait_quiet(50));

  // The licensee of the first record: Right, Enter opens the cell edit (the
  // cursor shows in the cell), Ctrl+Y clears it, the new name, Enter.
  s->send(keys::kRight);
  ASSERT_TRUE(s->wait_quiet(50));
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for([&] {
    return s->cursor_visible() && s->cursor_row() == 4 && s->cursor_col() == 14;
  })) << s->dump();
  s->send(keys::ctrl('y'));
  s->send("E2E LICENSEE");
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for([&] {
    return !s->cursor_visible() && s->row(4).find("E2E LICENSEE") != std::string::npos;
  })) << s->dump();

  // A record marked deleted.
  for (uint32_t i = 1; i < to_delete; ++i) s->send(keys::kDown);
  ASSERT_TRUE(s->wait_for(deleted_at)) << s->dump();
  s->send(keys::kDel);
  ASSERT_TRUE(s->wait_for("<Deleted>")) << s->dump();

  // A record appended: the last record, Down onto the new-record row, and a
  // service typed into the current column (Enter moved it to SERVICE).
  s->send(keys::kCtrlPgDn);
  ASSERT_TRUE(s->wait_for("Record 200/200")) << s->dump();
  ASSERT_TRUE(s->wait_quiet(50));
  s->send(keys::kDown);
  ASSERT_TRUE(s->wait_for("<new>")) << s->dump();
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_quiet(50));
  s->send("E2E");
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for("Record 1/201")) << s->dump();

  leave_browser_and_quit(*s);

  std::ofstream(dir.file("compare.py")) << kCompare;
  std::string out = run(python + " " + dir.file("compare.py") + " " + dir.file("orig.dbf") + " " +
                        dir.file("frequenc.dbf") + " 2>&1");
  EXPECT_EQ(out,
            "records|200|201\n"
            "change|1|LICENSEE|" +
                cp437::to_utf8(old_licensee) +
                "|E2E LICENSEE\n"
                "mark|" +
                std::to_string(to_delete) +
                "|False|True\n"
                // The sample's fields after the six, blank too.
                "added|201|False|FREQUENCY=None|LICENSEE=|SERVICE=E2E|CALLSIGN=|CITY=|COUNTY=|"
                "MODE=|LATITUDE=None|LONGITUDE=None|STATE=|CLASS=\n");
}

// A table imported with a further field of 120 characters, wider than the
// window: its cell is edited within the window, the frame and the next row
// left whole; a call sign typed past its eight characters keeps the eight.
TEST(BrowseE2E, AWideCellIsEditedWithinTheWindowAndAFullCellTakesNoMore) {
  TempDir dir;
  const std::string note = "NOTE" + std::string(110, '-') + "ENDING";
  {
    std::ofstream csv(dir.file("in.csv"));
    csv << "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,NOTES\n";
    csv << "155.745,ERIE POLICE,PW,KQA123,ERIE,ERIE," << note << "\n";
    csv << "155.750,CORRY FIRE,PF,KQB456,CORRY,ERIE," << note << "\n";
  }
  const std::string cmd = std::string(KV_TABLE_TOOL) + " import --extra --width CALLSIGN=8" +
                          " --width NOTES=120 --index " + dir.file("in.csv") + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  auto s = start_korvante(dir.path());
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/2")) << s->dump();
  ASSERT_TRUE(s->wait_quiet(50));

  // CALLSIGN is the fourth column.
  s->send(std::string(keys::kRight) + std::string(keys::kRight) + std::string(keys::kRight));
  ASSERT_TRUE(s->wait_quiet(50));
  s->send("ABCDEFGHIJ");
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for([&] { return s->row(4).find("ABCDEFGH ") != std::string::npos; }))
      << s->dump();

  const std::string bar = "│", dashes = "NOTE" + std::string(74, '-');
  auto frame_whole = [&] {
    for (int r = 4; r <= 23; ++r)
      if (s->cell(r, 0).text != bar || s->cell(r, 79).text != bar) return false;
    return s->row(5).substr(bar.size(), 78) == dashes;
  };
  s->send(keys::kCtrlEnd);  // the last column, NOTES, alone in the window
  ASSERT_TRUE(s->wait_for([&] {
    return s->row_trimmed(2) == bar + "NOTES" + std::string(73, ' ') + bar;
  })) << s->dump();
  s->send(keys::kEnter);
  s->send(keys::kEnd);
  ASSERT_TRUE(s->wait_for([&] {
    return s->cursor_visible() && s->cursor_row() == 4 && s->cursor_col() == 78 &&
           s->row(4).find(std::string(20, '-') + "ENDING") != std::string::npos;
  })) << s->dump();
  EXPECT_TRUE(frame_whole()) << s->dump();
  s->send(keys::kHome);
  s->send(std::string(80, 'x'));
  ASSERT_TRUE(s->wait_for([&] {
    return s->cursor_row() == 4 && s->cursor_col() == 78 &&
           s->row(4).find(std::string(77, 'x') + "-") != std::string::npos;
  })) << s->dump();
  EXPECT_TRUE(frame_whole()) << s->dump();
  s->send(keys::kEnter);
  ASSERT_TRUE(s->wait_for([&] { return !s->cursor_visible(); })) << s->dump();
  EXPECT_TRUE(frame_whole()) << s->dump();

  leave_browser_and_quit(*s);

  auto t = table::DbfFile::open(kv::platform::posix_file_system(), dir.file("frequenc.dbf"), false,
                                true);
  std::string rec;
  t->read_record(1, rec);
  EXPECT_EQ(t->get_field(rec, t->field_index("CALLSIGN")).str(), "ABCDEFGH");
  EXPECT_EQ(t->get_field(rec, t->field_index("NOTES")).str(),
            std::string(80, 'x') + note.substr(80));
  t->read_record(2, rec);
  EXPECT_EQ(t->get_field(rec, t->field_index("NOTES")).str(), note);
}

}  // namespace
}  // namespace kv::test
