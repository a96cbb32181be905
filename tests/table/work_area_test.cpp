// WorkArea: the positioning rules in record and index order, the deleted
// filter, seek, and changes that keep the open indexes true.
#include "table/work_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>

#include "host/fault_file_system.h"
#include "table/field_text.h"
#include "table/table_error.h"
#include "table_test_util.h"
#include "value/text.h"

namespace kv::table {
namespace {

using test::ScratchDir;

// `deleted` comes last and has a default, so rows can be listed with three values, as in kRows;
// only rows that start out marked need a fourth.
struct Row {
  std::string city, county;
  double freq;
  bool deleted = false;
};

// CITY C 10, COUNTY C 12, FREQUENCY N 12.4.
std::string make_table(const ScratchDir& dir, const std::vector<Row>& rows) {
  // The file name is fixed, so one ScratchDir holds one table at a time.
  std::string path = dir.file("t.dbf");
  DbfWriter w(kv::platform::posix_file_system(), path,
              {{"CITY", 'C', 10, 0, 0}, {"COUNTY", 'C', 12, 0, 0}, {"FREQUENCY", 'N', 12, 4, 0}});
  for (const Row& r : rows) {
    std::string rec = w.blank_record();
    // DbfWriter counts fields from 0, while WorkArea::get() and put() count from 1: field 0 here
    // is get(1) below.
    w.put_field(rec, 0, Value(r.city));
    w.put_field(rec, 1, Value(r.county));
    w.put_field(rec, 2, Value::number(r.freq, 12, 4));
    // Byte 0 of a record is its deletion flag, a blank or '*'; the fields start at byte 1.
    if (r.deleted) rec[0] = '*';
    w.add(rec);
  }
  w.finish();
  return path;
}

// In city order: ALTOONA 2, ALTOONA 4, ERIE 5, MEDIA 1, YORK 3.
const std::vector<Row> kRows = {{"MEDIA", "DELAWARE", 155.745},
                                {"ALTOONA", "BLAIR", 453.25},
                                {"YORK", "YORK", 154.1},
                                {"ALTOONA", "BLAIR", 460.0125},
                                {"ERIE", "ERIE", 155.745}};

// Two flags rather than one state, because both can be true at once: an empty table and a go_to
// outside the records give eof and bof together.
struct Want {
  uint32_t recno;
  bool eof, bof;
};

void expect_at(const WorkArea& a, Want w, const std::string& what) {
  EXPECT_EQ(a.recno(), w.recno) << what;
  EXPECT_EQ(a.eof(), w.eof) << what;
  EXPECT_EQ(a.bof(), w.bof) << what;
}

struct MoveCase {
  const char* name;
  std::function<void(WorkArea&)> moves;
  Want want;
};

// Each case starts from go_top(), so cases do not depend on their order, and an empty move checks
// go_top() itself.
void run_cases(WorkArea& a, const std::vector<MoveCase>& cases) {
  for (const MoveCase& c : cases) {
    a.go_top();
    c.moves(a);
    expect_at(a, c.want, c.name);
  }
}

// With five records the end position is 6, one past the last. Walking off the end sets eof alone,
// while go_to(0) and go_to(99) set both flags. Walking off the front stays on the first record
// with bof set, and skip(0) leaves either flag as it was. LLONG_MIN is there because its negation
// does not fit a long long.
TEST(WorkArea, MovesInRecordOrder) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  expect_at(*a, {1, false, false}, "after open");
  EXPECT_EQ(a->lastrec(), 5u);
  run_cases(
      *a,
      {
          {"top", [](WorkArea&) {}, {1, false, false}},
          {"bottom", [](WorkArea& x) { x.go_bottom(); }, {5, false, false}},
          {"skip 1", [](WorkArea& x) { x.skip(1); }, {2, false, false}},
          {"skip 3 then -2", [](WorkArea& x) { x.skip(3), x.skip(-2); }, {2, false, false}},
          {"before the first", [](WorkArea& x) { x.skip(-1); }, {1, false, true}},
          {"far before the first", [](WorkArea& x) { x.go_to(4), x.skip(-9); }, {1, false, true}},
          {"bof stays over a re-read",
           [](WorkArea& x) { x.skip(-1), x.skip(0); },
           {1, false, true}},
          {"bof ends with a move", [](WorkArea& x) { x.skip(-1), x.skip(1); }, {2, false, false}},
          {"past the last", [](WorkArea& x) { x.go_bottom(), x.skip(1); }, {6, true, false}},
          {"skip 5 from the top", [](WorkArea& x) { x.skip(5); }, {6, true, false}},
          {"skip 4 from the top", [](WorkArea& x) { x.skip(4); }, {5, false, false}},
          {"on at the end", [](WorkArea& x) { x.skip(5), x.skip(1); }, {6, true, false}},
          {"back from the end", [](WorkArea& x) { x.skip(5), x.skip(-1); }, {5, false, false}},
          {"eof stays over a re-read", [](WorkArea& x) { x.skip(5), x.skip(0); }, {6, true, false}},
          {"go to 3", [](WorkArea& x) { x.go_to(3); }, {3, false, false}},
          {"go to 0", [](WorkArea& x) { x.go_to(0); }, {6, true, true}},
          {"go to past the last", [](WorkArea& x) { x.go_to(99); }, {6, true, true}},
          {"huge skips", [](WorkArea& x) { x.skip(LLONG_MAX); }, {6, true, false}},
          {"huge skips back", [](WorkArea& x) { x.skip(LLONG_MIN); }, {1, false, true}},
      });
  // At the end the fields read blank or zero, keeping their widths.
  a->go_bottom();
  a->skip(1);
  EXPECT_EQ(a->get(1).str(), std::string(10, ' '));
  EXPECT_EQ(a->get(3).num(), 0);
  EXPECT_EQ(a->get(3).number_info().width, 12);
  EXPECT_FALSE(a->deleted());
  a->go_to(4);
  EXPECT_EQ(a->get(1).str(), "ALTOONA   ");
  EXPECT_EQ(STR(a->get(3)), "    460.0125");
  // Positions outside 1 to 3 read as nil; put() to such a position throws instead, as a later test
  // checks.
  EXPECT_TRUE(a->get(0).is_nil());
  EXPECT_TRUE(a->get(4).is_nil());
}

// chars() is get() of a character field without the copy, and nothing else.
TEST(WorkArea, CharsViewsWhatGetGivesACharacterField) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  std::string_view v;
  for (uint32_t r : {1u, 4u, 6u}) {  // 6: the end position, blank
    a->go_to(r);
    for (int pos : {1, 2}) {
      // An assertion rather than an expectation, so that v is compared only after a call that set
      // it.
      ASSERT_TRUE(a->chars(pos, v)) << r << " " << pos;
      EXPECT_EQ(v, a->get(pos).str()) << r << " " << pos;
    }
  }
  for (int pos : {0, 3, 4}) EXPECT_FALSE(a->chars(pos, v)) << pos;  // none, numeric, none
}

// number_text() gives a number field's bytes only where they are what STR
// of get() writes; any other text (a leading zero, a plus, missing
// decimals, a negative zero, blanks) is left to STR.
TEST(WorkArea, NumberTextIsTheFieldsBytesOnlyWhereStrGivesThem) {
  // Each text is exactly 12 bytes, the width of FREQUENCY, so replacing 12 bytes leaves the record
  // length alone.
  const std::pair<const char*, bool> cases[] = {
      {"    155.7450", true},  {"      0.5000", true},  {"     -0.5000", true},
      {"1234567.1234", true},  {"   0155.7450", false}, {"   155.745  ", false},
      {"     -0.0000", false}, {"   +155.7450", false}, {"            ", false},
      {"      1.5e+2", false}, {"    155,7450", false},
  };
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  {
    // The inner block ends the writer's life before the table is opened for reading.
    DbfWriter w(kv::platform::posix_file_system(), path,
                {{"CITY", 'C', 10, 0, 0}, {"COUNTY", 'C', 12, 0, 0}, {"FREQUENCY", 'N', 12, 4, 0}});
    for (const auto& c : cases) {
      std::string rec = w.blank_record();
      // The bytes go in directly, not through put_field(), so that odd texts such as a leading
      // zero reach the file as listed. Offset 23 is 1 flag byte + 10 + 12.
      rec.replace(23, 12, c.first);  // after the flag, CITY and COUNTY
      w.add(rec);
    }
    w.finish();
  }
  auto a = WorkArea::open(kv::platform::posix_file_system(), path, "T", true, false);
  std::string_view v;
  // Record numbers start at 1, so record r holds cases[r - 1].
  for (uint32_t r = 1; r <= std::size(cases); ++r) {
    a->go_to(r);
    SCOPED_TRACE(cases[r - 1].first);
    ASSERT_EQ(a->number_text(3, v), cases[r - 1].second);
    if (cases[r - 1].second) {
      EXPECT_EQ(v, STR(a->get(3)));
    }
  }
  EXPECT_FALSE(a->number_text(1, v));  // a character field
}

// What formats_as_itself() lets through formats back to itself, over many
// numbers in many widths and texts made of the characters numbers have;
// and every text STR writes of at most 15 digits is let through.
TEST(FieldText, FormatsAsItselfOnlyWhereFormattingGivesTheTextBack) {
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = " -.0123456789";
  int passed = 0;
  for (int i = 0; i < 200000; ++i) {
    // Width runs from 1 to 19 and decimals from 0 to 5, drawn apart, so some pairs leave no room
    // for the decimals.
    int width = 1 + static_cast<int>(rng() % 19), dec = static_cast<int>(rng() % 6);
    std::string text;
    if (i % 2 == 0) {
      // The cast to int64_t comes before the subtraction; in unsigned arithmetic a draw below
      // 1000000000 would wrap instead of going negative. The division by 10^0 to 10^7 then spreads
      // the values over many magnitudes.
      double v = static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) /
                 std::pow(10.0, static_cast<int>(rng() % 8));
      text = format_number(v, width, dec);
      auto digits =
          std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
      // A double carries any 15 significant decimal digits through a round trip, but not always
      // more, so longer texts may be refused. Texts with '*' hold no number to read back.
      if (text.find('*') == std::string::npos && digits <= 15) {
        EXPECT_TRUE(formats_as_itself(text, dec)) << text << " " << dec;
      }
    } else {
      // Most of these texts are malformed. Nothing is expected of them unless formats_as_itself()
      // accepts one; then the check below applies. The -1 keeps the terminating NUL out of the
      // draw.
      for (int k = 0; k < width; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
    }
    if (formats_as_itself(text, dec)) {
      ++passed;
      ASSERT_EQ(format_number(parse_number(text), width, dec), text) << dec;
    }
  }
  EXPECT_GT(passed, 50000);  // the sweep reached the texts that are let through
}

// With no records the end position is 0 + 1 = 1, so recno() alone cannot tell the empty table from
// one standing on record 1; after the append the number is still 1 and only the flags and
// lastrec() change.
TEST(WorkArea, EmptyTableStandsAtTheEndWithBothFlags) {
  ScratchDir dir;
  auto a = WorkArea::open(kv::platform::posix_file_system(), make_table(dir, {}), "T", true, false);
  for (const auto& move :
       std::vector<std::function<void()>>{[&] { a->go_top(); }, [&] { a->go_bottom(); },
                                          [&] { a->skip(1); }, [&] { a->skip(-1); }}) {
    move();
    expect_at(*a, {1, true, true}, "empty");
  }
  EXPECT_EQ(a->lastrec(), 0u);
  a->append_blank();
  expect_at(*a, {1, false, false}, "appended");
  EXPECT_EQ(a->lastrec(), 1u);
}

TEST(WorkArea, MovesInIndexOrderAndSeeks) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  // The area can evaluate "city" itself, so no key function is passed. The last argument asks for
  // a unique index. The new index takes control at once and the area stands on its first record,
  // 2.
  a->create_index(dir.file("city.ntx"), "city", nullptr, false);
  EXPECT_EQ(a->index_key(), "city");
  expect_at(*a, {2, false, false}, "top after the build");
  // The order is 2, 4, 5, 1, 3. From the top, skip(3) passes 4 and 5 and lands on 1. After
  // go_to(1) a skip goes on from that record's place in the index: one forward is 3, two back is
  // 4.
  run_cases(
      *a, {
              {"top", [](WorkArea&) {}, {2, false, false}},
              {"equal keys in record order", [](WorkArea& x) { x.skip(1); }, {4, false, false}},
              {"skip 3", [](WorkArea& x) { x.skip(3); }, {1, false, false}},
              {"bottom", [](WorkArea& x) { x.go_bottom(); }, {3, false, false}},
              {"past the last", [](WorkArea& x) { x.go_bottom(), x.skip(1); }, {6, true, false}},
              {"back from the end", [](WorkArea& x) { x.skip(9), x.skip(-1); }, {3, false, false}},
              {"before the first", [](WorkArea& x) { x.skip(-1); }, {2, false, true}},
              {"on from a go to", [](WorkArea& x) { x.go_to(1), x.skip(1); }, {3, false, false}},
              {"back from a go to", [](WorkArea& x) { x.go_to(1), x.skip(-2); }, {4, false, false}},
          });
  struct SeekCase {
    Value key;
    bool soft, found;
    Want want;
  };
  // A hard seek that fails goes to the end with eof alone. A soft one stops at the next greater
  // key: BUTLER lands on ERIE, record 5, with found still false, and ZELIENOPLE has nothing after
  // it, so it ends at 6.
  const std::vector<SeekCase> seeks = {
      {Value("ALTOONA"), false, true, {2, false, false}},
      {Value("ALTOONA   "), false, true, {2, false, false}},
      {Value("ALT"), false, true, {2, false, false}},                // compared over its own length
      {Value("ALTOONA     EXTRA"), false, true, {2, false, false}},  // cut to the key size
      {Value("ERIE"), false, true, {5, false, false}},
      {Value("BUTLER"), false, false, {6, true, false}},
      {Value("BUTLER"), true, false, {5, false, false}},
      {Value("ZELIENOPLE"), true, false, {6, true, false}},
      {Value(""), false, true, {2, false, false}},
  };
  // The seeks run one after another with no go_top() between them, so this also checks that the
  // result does not depend on the starting position.
  for (const SeekCase& s : seeks) {
    std::string what = "seek '" + s.key.str() + "'" + (s.soft ? " soft" : "");
    EXPECT_EQ(a->seek(s.key, s.soft), s.found) << what;
    EXPECT_EQ(a->found(), s.found) << what;
    expect_at(*a, s.want, what);
  }
  a->seek(Value("ALTOONA"));
  a->skip(1);
  expect_at(*a, {4, false, false}, "after a seek");
  EXPECT_FALSE(a->found());  // a move clears FOUND

  // A numeric key is sought in the index's own width and decimals.
  a->create_index(dir.file("freq.ntx"), "frequency", nullptr, false);
  // 155.745 is in records 1 and 5; equal keys stand in record order, so the seek finds 1 and the
  // skip reaches 5.
  EXPECT_TRUE(a->seek(Value(155.745)));
  EXPECT_EQ(a->recno(), 1u);
  a->skip(1);
  EXPECT_EQ(a->recno(), 5u);
  // The given width and decimals do not decide the match, the value does: 155.7 in 12.4 is
  // 155.7000, which no record holds, while 460.0125 given as 20.6 still finds record 4.
  EXPECT_FALSE(a->seek(Value::number(155.7, 5, 1)));
  EXPECT_TRUE(a->seek(Value::number(460.0125, 20, 6)));
  EXPECT_EQ(a->recno(), 4u);
  EXPECT_EQ(a->eval_key().num(), 460.0125);
  EXPECT_THROW(a->seek(Value("155.745")), TableError);
}

TEST(WorkArea, SeekWithoutAnIndexIsAnError) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  EXPECT_EQ(a->index_key(), "");
  EXPECT_TRUE(a->eval_key().is_nil());
  // Caught by hand because the error's `op` is checked too; FAIL() covers a seek that does not
  // throw.
  try {
    a->seek(Value("ERIE"));
    FAIL();
  } catch (const TableError& e) {
    EXPECT_EQ(e.op, TableOp::Index);
  }
}

TEST(WorkArea, DeletedFilterPassesOverMarkedRecords) {
  ScratchDir dir;
  std::vector<Row> rows = kRows;
  rows[1].deleted = rows[2].deleted = true;  // ALTOONA 2 and YORK 3
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, rows), "T", true, false);
  // The filter does not move the area by itself; run_cases() does that with its go_top(). Records
  // 1, 4 and 5 stay visible.
  a->set_deleted_filter(true);
  run_cases(
      *a,
      {
          {"top", [](WorkArea&) {}, {1, false, false}},
          {"over two marked", [](WorkArea& x) { x.skip(1); }, {4, false, false}},
          {"back over them", [](WorkArea& x) { x.skip(1), x.skip(-1); }, {1, false, false}},
          {"go to ignores the filter", [](WorkArea& x) { x.go_to(2); }, {2, false, false}},
          {"on from a hidden one", [](WorkArea& x) { x.go_to(2), x.skip(1); }, {4, false, false}},
      });
  a->go_to(2);
  EXPECT_TRUE(a->deleted());
  // Built with the filter on, the index still takes in the marked records: once the filter is off
  // below, the top is record 2. The filter works while moving, not while building.
  a->create_index(dir.file("city.ntx"), "city", nullptr, false);
  run_cases(*a, {
                    {"top in key order", [](WorkArea&) {}, {4, false, false}},
                    {"bottom in key order", [](WorkArea& x) { x.go_bottom(); }, {1, false, false}},
                    {"back before the first", [](WorkArea& x) { x.skip(-1); }, {4, false, true}},
                });
  // The first ALTOONA, record 2, is hidden, so the seek goes on to the equal key of record 4. The
  // one YORK is hidden, so that seek fails.
  EXPECT_TRUE(a->seek(Value("ALTOONA")));
  EXPECT_EQ(a->recno(), 4u);
  EXPECT_FALSE(a->seek(Value("YORK")));
  EXPECT_TRUE(a->eof());
  EXPECT_TRUE(a->seek(Value("MEDIA")));
  EXPECT_EQ(a->recno(), 1u);
  // Off again: marked records are visible like the others.
  a->set_deleted_filter(false);
  a->go_top();
  EXPECT_EQ(a->recno(), 2u);
  // Everything hidden: the end, with both flags.
  for (uint32_t r : {1u, 4u, 5u}) {
    a->go_to(r);
    a->delete_record();
  }
  a->set_deleted_filter(true);
  a->go_top();
  expect_at(*a, {6, true, true}, "all hidden");
}

// The records of an index, walked from the top.
std::vector<uint32_t> walk(WorkArea& a) {
  // The walk leaves the area at the end, so a caller must position it again before changing a
  // record.
  std::vector<uint32_t> out;
  for (a.go_top(); !a.eof(); a.skip(1)) out.push_back(a.recno());
  return out;
}

TEST(WorkArea, ChangesReachTheFileAndEveryOpenIndex) {
  ScratchDir dir;
  std::string path = make_table(dir, kRows);
  {
    auto a = WorkArea::open(kv::platform::posix_file_system(), path, "T", true, false);
    a->create_index(dir.file("county.ntx"), "county", nullptr, false);
    a->create_index(dir.file("city.ntx"), "city", nullptr, false);
    a->set_index(dir.file("county.ntx"));  // both open, county controlling
    // City is now the controlling order: the walk below gives 6, 1, 2, 4, 5, 3, where county order
    // would give 6, 2, 4, 1, 5, 3.
    a->set_index(dir.file("city.ntx"));
    a->go_to(1);
    // Changing the key must move the index position along with the record. Afterwards skip(1) from
    // record 1 reaches ALTOONA, record 2; from its old place under MEDIA it would reach YORK,
    // record 3.
    a->put(1, Value("AARONSBURG"));  // MEDIA moves to the front
    a->put(2, Value("CENTRE"));      // and in the county order
    EXPECT_EQ(a->recno(), 1u);
    a->skip(1);
    EXPECT_EQ(a->recno(), 2u);
    a->go_top();
    EXPECT_EQ(a->recno(), 1u);
    a->append_blank();  // a blank city sorts first
    EXPECT_EQ(a->recno(), 6u);
    EXPECT_EQ(walk(*a), (std::vector<uint32_t>{6, 1, 2, 4, 5, 3}));
    a->go_to(6);
    a->put(1, Value("ZION"));
    a->put(3, Value::number(1.5, 12, 4));
    // With no filter set, a marked record keeps its place: 4 is still in the walk below. Record 2
    // is marked and recalled, so its flag must read blank in the file.
    a->go_to(4);
    a->delete_record();
    EXPECT_TRUE(a->deleted());
    a->go_to(2);
    a->delete_record();
    a->recall();
    EXPECT_EQ(walk(*a), (std::vector<uint32_t>{1, 2, 4, 5, 3, 6}));
    EXPECT_THROW(a->put(9, Value("X")), TableError);
    a->go_to(3);
    EXPECT_THROW(a->put(3, Value("not a number")), TableError);
  }
  // The file has every change; the index files agree with it.
  {
    // Read through DbfFile, so the check rests on the bytes of the file and not on the state of a
    // WorkArea.
    auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    ASSERT_EQ(t->record_count(), 6u);
    std::string rec;
    t->read_record(1, rec);
    // The 23 bytes are the flag, 10 of CITY and 12 of COUNTY; AARONSBURG fills its field, so
    // CENTRE follows with no blank.
    EXPECT_EQ(rec.substr(0, 23), " AARONSBURGCENTRE      ");
    t->read_record(4, rec);
    EXPECT_EQ(rec[0], '*');
    t->read_record(2, rec);
    EXPECT_EQ(rec[0], ' ');
    t->read_record(6, rec);
    EXPECT_EQ(t->get_field(rec, 0).str(), "ZION      ");
    EXPECT_EQ(t->get_field(rec, 2).num(), 1.5);
  }
  // The indexes are opened here, not built again, so both walks show what the earlier changes
  // wrote to the index files.
  auto a = WorkArea::open(kv::platform::posix_file_system(), path, "T", true, false);
  a->set_index(dir.file("city.ntx"));
  EXPECT_EQ(walk(*a), (std::vector<uint32_t>{1, 2, 4, 5, 3, 6}));
  a->set_index(dir.file("county.ntx"));  // blank, BLAIR, BLAIR, CENTRE, ERIE, YORK
  EXPECT_EQ(walk(*a), (std::vector<uint32_t>{6, 2, 4, 1, 5, 3}));
}

// A record appended with its value is one step of the table: it is in the
// file and the index with that value; a failure at any write leaves the
// table as before the append or with the record and its value, and a value
// the field cannot hold writes nothing.
TEST(WorkArea, AppendWithAValueIsOneStep) {
  using platform::FaultFileSystem;
  ScratchDir dir;
  std::string path = make_table(dir, kRows);
  {
    auto a = WorkArea::open(platform::posix_file_system(), path, "T", true, false);
    a->create_index(dir.file("city.ntx"), "city", nullptr, false);
  }
  // Each round starts from these saved bytes, so damage done by one failure cannot reach the next
  // round.
  const std::string table = test::slurp(path), index = test::slurp(dir.file("city.ntx"));
  FaultFileSystem ffs(platform::posix_file_system());
  int as_before = 0;
  // The loop has no bound of its own: round k fails the k-th call, and the first round in which
  // nothing fails breaks out.
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " fails");
    test::spit(path, table);
    test::spit(dir.file("city.ntx"), index);
    auto a = WorkArea::open(ffs, path, "T", true, false);
    a->set_index(dir.file("city.ntx"));
    // Counting restarts after the table and index are open, so call 1 is the first one
    // append_with() makes.
    ffs.reset_count();
    ffs.fail_at(k, EIO);
    try {
      a->append_with(1, Value("BEDFORD"));
    } catch (const TableError&) {
      // The area is closed before the file is read, so the comparison sees what is left on disk.
      a.reset();
      // The table's own writes come first; a failure at the index's after
      // them leaves the record, with its value, in the table.
      std::string now = test::slurp(path);
      // The comparison covers the whole file, length included, so bytes left behind by a half-done
      // append would count as a change.
      if (now == table) ++as_before;
      if (now != table) {
        auto t = DbfFile::open(platform::posix_file_system(), path, true, true);
        ASSERT_EQ(t->header_record_count(), 6u) << "neither the table before nor after";
        std::string rec;
        t->read_record(6, rec);
        EXPECT_EQ(t->get_field(rec, 0).str(), "BEDFORD   ") << "a blank record was counted";
      }
      continue;
    }
    // No call failed: the whole step, once.
    ffs.clear();
    EXPECT_EQ(a->recno(), 6u);
    EXPECT_EQ(a->get(1).str(), "BEDFORD   ");
    // BEDFORD sorts after both ALTOONA records and before ERIE, so record 6 stands third.
    EXPECT_EQ(walk(*a), (std::vector<uint32_t>{2, 4, 6, 5, 1, 3}));
    break;
  }
  EXPECT_EQ(as_before, 2) << "the table's two writes: the record, then its count";
  test::spit(path, table);
  auto a = WorkArea::open(ffs, path, "T", true, false);
  ffs.reset_count();
  // 12.4 leaves 12 - 4 - 1 = 7 digits before the point, and 1e12 needs 13. The value must be
  // refused before the first write, which the zero count of state changes proves.
  EXPECT_THROW(a->append_with(3, Value::number(1e12, 12, 4)), TableError);
  EXPECT_EQ(ffs.state_changes(), 0u);
  EXPECT_EQ(a->lastrec(), 5u);
}

// Both ALTOONA records have the same key; 2 comes first and is kept, and 4 is left out of the
// index though it stays in the table.
TEST(WorkArea, UniqueIndexKeepsTheFirstRecordOfEachKey) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  a->create_index(dir.file("city.ntx"), "city", nullptr, true);
  EXPECT_EQ(walk(*a), (std::vector<uint32_t>{2, 5, 1, 3}));
}

TEST(WorkArea, KeyOutsideTheAllowListUsesTheKeyFunction) {
  ScratchDir dir;
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, kRows), "T", true, false);
  const std::string text = "MYORDER(city)";
  // The area cannot evaluate this text itself, so without a key function the build must throw.
  EXPECT_THROW(a->create_index(dir.file("odd.ntx"), text, nullptr, false), TableError);
  // The key: the county then the city, reversed, read from the current record.
  WorkArea* area = a.get();
  // The function reads whatever record the area stands on, so the area has to be on a record when
  // that record's key is wanted. It holds a plain pointer and must not be called once `a` is gone.
  auto key = [area] {
    std::string s = area->get(2).str() + area->get(1).str();
    std::reverse(s.begin(), s.end());
    return Value(s);
  };
  a->create_index(dir.file("odd.ntx"), text, key, false);
  EXPECT_EQ(a->index_key(), text);
  // Reversed, the keys lead with the city's trailing blanks: six for ERIE
  // and YORK, five for MEDIA, three for ALTOONA.
  EXPECT_EQ(walk(*a), (std::vector<uint32_t>{5, 3, 1, 2, 4}));
  a->go_to(5);
  EXPECT_EQ(a->eval_key().str().substr(0, 12), "      EIRE  ");
  a->go_to(2);
  // The change has the function called again for the new key: the index would otherwise keep
  // record 2 near the end.
  a->put(1, Value("B"));  // nine blanks now: first
  EXPECT_EQ(walk(*a), (std::vector<uint32_t>{2, 5, 3, 1, 4}));
}

// Random moves, seeks and changes against a plain model of the rules: the
// order is the records sorted by key (record number among equals), the
// visible ones are those the filter lets through.
class Model {
 public:
  // Cities are padded to the field's 10 characters, so that keys compare as the table stores them
  // and key() can be checked against get(1).
  explicit Model(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (Row& r : rows_) r.city = PAD(Value(r.city), 10);
  }
  bool indexed = false, filter = false;
  uint32_t recno = 1;
  bool eof = false, bof = false, found = false;

  uint32_t n() const { return static_cast<uint32_t>(rows_.size()); }
  // r must be from 1 to n(); the end position n() + 1 has no key, so callers check for it first.
  const std::string& key(uint32_t r) const { return rows_[r - 1].city; }
  bool visible(uint32_t r) const { return !filter || !rows_[r - 1].deleted; }
  // Hidden records are included, since a skip may start from one. The order is made afresh on each
  // call, so a changed city takes effect at once, and the stable sort keeps equal keys in record
  // order.
  std::vector<uint32_t> full() const {
    std::vector<uint32_t> v(n());
    for (uint32_t i = 0; i < n(); ++i) v[i] = i + 1;
    if (indexed)
      std::stable_sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    return v;
  }
  void end(bool with_bof) {
    recno = n() + 1;
    eof = true;
    bof = with_bof;
  }
  void top() {
    found = false;
    for (uint32_t r : full())
      if (visible(r)) {
        recno = r, eof = bof = false;
        return;
      }
    end(true);
  }
  void bottom() {
    found = false;
    auto f = full();
    for (auto it = f.rbegin(); it != f.rend(); ++it)
      if (visible(*it)) {
        recno = *it, eof = bof = false;
        return;
      }
    end(true);
  }
  void go_to(uint32_t r) {
    found = false;
    if (r >= 1 && r <= n())
      recno = r, eof = bof = false;
    else
      end(true);
  }
  void skip(long long k) {
    found = false;
    // skip(0) clears found but leaves the position and both flags alone.
    if (k == 0) return;
    auto f = full();
    // At the end the place is f.size(), one past the last, so a backward skip looks at the last
    // record first.
    long long i = recno > n() ? static_cast<long long>(f.size())
                              : std::find(f.begin(), f.end(), recno) - f.begin();
    if (k > 0) {
      bof = false;
      // Going forward from the end stays there; bof is set only if the table has no records. A
      // table whose records are all hidden gives eof alone here, but both flags from top().
      if (recno > n()) return end(n() == 0);
      // Only visible records use up k. With order 2, 4, 5, 1, 3 and records 2 and 3 hidden,
      // skip(2) from 4 counts 5, then stops on 1.
      for (long long j = i + 1; j < static_cast<long long>(f.size()); ++j)
        if (visible(f[static_cast<size_t>(j)]) && --k == 0) {
          recno = f[static_cast<size_t>(j)], eof = false;
          return;
        }
      return end(n() == 0);
    }
    // k counts up towards zero rather than being negated, so even the lowest long long would not
    // overflow.
    for (long long j = i - 1; j >= 0; --j)
      if (visible(f[static_cast<size_t>(j)]) && ++k == 0) {
        recno = f[static_cast<size_t>(j)], eof = bof = false;
        return;
      }
    // Running out at the front lands on the first visible record with bof set; if none is visible,
    // top() has gone to the end and eof is set as well.
    top();
    bof = true;
  }
  bool seek(const std::string& s, bool soft) {
    std::string want = s.substr(0, 10);
    for (uint32_t r : full()) {
      // Keys are compared over the length of `want`, so ALT matches ALTOONA. The first visible key
      // that is not below it decides: equal is found, greater is a landing place for a soft seek
      // and ends a hard one.
      if (key(r).compare(0, want.size(), want) < 0 || !visible(r)) continue;
      found = key(r).compare(0, want.size(), want) == 0;
      if (found || soft) {
        recno = r, eof = bof = false;
        return found;
      }
      break;
    }
    found = false;
    end(false);
    return false;
  }
  // At the end there is no record to change and the call does nothing; random_run() makes such
  // calls and expects the same of the area.
  void set_city(const std::string& c) {
    if (recno <= n()) rows_[recno - 1].city = PAD(Value(c), 10);
  }
  void mark(bool d) {
    if (recno <= n()) rows_[recno - 1].deleted = d;
  }
  // The new record has an all-blank city, is not marked, and becomes the current one with every
  // flag cleared.
  void append() {
    rows_.push_back({std::string(10, ' '), "", 0});
    recno = n(), eof = bof = found = false;
  }

 private:
  std::vector<Row> rows_;
};

// The area and the model get the same random steps and are compared after each one, so the first
// step where they part is the one reported.
void random_run(bool indexed, unsigned seed) {
  ScratchDir dir;
  // Seven names over 60 rows give many equal keys; ALTOONA X extends ALTOONA, so a seek for the
  // shorter name can match both.
  const std::vector<std::string> cities = {"ALTOONA", "ERIE", "MEDIA",    "YORK",
                                           "BUTLER",  "",     "ALTOONA X"};
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i)
    rows.push_back({cities[pick(cities.size())], "C", 1.0, pick(4) == 0});
  auto a =
      WorkArea::open(kv::platform::posix_file_system(), make_table(dir, rows), "T", true, false);
  Model m(rows);
  if (indexed) {
    a->create_index(dir.file("city.ntx"), "city", nullptr, false);
    m.indexed = true;
  }
  // Both sides go to the top first, so the comparison starts from one known state.
  a->go_top();
  m.top();
  for (int step = 0; step < 3000; ++step) {
    std::string what;
    switch (pick(12)) {
      case 0:
        a->go_top(), m.top(), what = "top";
        break;
      case 1:
        a->go_bottom(), m.bottom(), what = "bottom";
        break;
      case 2: {
        // The range is 0 to n + 1, so one number below and one above the records are tried too.
        uint32_t r = static_cast<uint32_t>(pick(m.n() + 2));
        a->go_to(r), m.go_to(r), what = "go_to " + std::to_string(r);
        break;
      }
      case 3:
      case 4: {
        // k is -3 to 3, and one time in five it is multiplied by 11, up to 33 either way, to run
        // off the ends more often.
        long long k = static_cast<long long>(pick(7)) - 3;
        if (pick(5) == 0) k *= 11;
        a->skip(k), m.skip(k), what = "skip " + std::to_string(k);
        break;
      }
      case 5: {
        // Seeking needs an index. `continue` skips the comparison as well, which loses nothing
        // since neither side has moved.
        if (!indexed) continue;
        std::string s = cities[pick(cities.size())];
        // The prefix length is 0 to the full size; the + 1 also keeps pick() from dividing by zero
        // when s is empty.
        if (pick(3) == 0) s = s.substr(0, pick(s.size() + 1));
        // No city starts with C; it falls between BUTLER and ERIE, so hard and soft seeks take
        // different paths.
        if (pick(4) == 0) s = "C";
        bool soft = pick(2) == 0;
        bool f = a->seek(Value(s), soft);
        EXPECT_EQ(f, m.seek(s, soft));
        what = "seek '" + s + "'";
        break;
      }
      case 6: {
        const std::string& c = cities[pick(cities.size())];
        a->put(1, Value(c)), m.set_city(c), what = "put " + c;
        break;
      }
      case 7:
        a->delete_record(), m.mark(true), what = "delete";
        break;
      case 8:
        a->recall(), m.mark(false), what = "recall";
        break;
      case 9:
        // Three of four draws are skipped, so appends are about one step in 48, some 60 in a run,
        // and the table only about doubles.
        if (pick(4) != 0) continue;
        a->append_blank(), m.append(), what = "append";
        break;
      default: {
        bool on = pick(3) != 0;
        a->set_deleted_filter(on), m.filter = on, what = on ? "filter on" : "filter off";
        break;
      }
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
    // Assertions end the run at the first difference, since every later step would start from
    // different states.
    ASSERT_EQ(a->recno(), m.recno);
    ASSERT_EQ(a->eof(), m.eof);
    ASSERT_EQ(a->bof(), m.bof);
    ASSERT_EQ(a->found(), m.found);
    // At the end there is no record, and m.key() must not be called with n() + 1.
    if (!a->eof()) {
      ASSERT_EQ(a->get(1).str(), m.key(m.recno));
    }
  }
}

TEST(WorkArea, RandomMovesAndChangesFollowTheRulesInRecordOrder) {
  for (unsigned seed : {1u, 2u, 3u}) random_run(false, seed);
}

TEST(WorkArea, RandomMovesAndChangesFollowTheRulesInIndexOrder) {
  for (unsigned seed : {1u, 2u, 3u}) random_run(true, seed);
}

}  // namespace
}  // namespace kv::table
