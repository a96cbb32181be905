// Key expressions: what the allow-list takes and the key it makes, what it
// refuses, values on raw records, and indexes opened against their table.
#include "table/key_expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ntx_test_util.h"
#include "table/table_error.h"
#include "table_test_util.h"
#include "value/text.h"

namespace kv::table {
namespace {

using test::ScratchDir;

// Gives a test its own four-record table. The tests address fields by position (0 CITY, 2
// FREQUENCY, 3 SINCE) and records by number, so a new field belongs at the end, and a changed row
// alters the expected keys and orders below.
class KeyExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.dbf");
    // NOTES and the last four numeric fields stay blank in all rows. NOTES serves the refusal
    // test, the others give the random test columns of 5, 8, 16 and 10 bytes.
    std::vector<FieldDesc> fields{{"CITY", 'C', 12, 0, 0},      {"COUNTY", 'C', 20, 0, 0},
                                  {"FREQUENCY", 'N', 12, 4, 0}, {"SINCE", 'D', 8, 0, 0},
                                  {"ACTIVE", 'L', 1, 0, 0},     {"NOTES", 'M', 10, 0, 0},
                                  {"ZIP", 'N', 5, 0, 0},        {"COUNT", 'N', 8, 0, 0},
                                  {"AMOUNT", 'N', 16, 2, 0},    {"RATE", 'N', 10, 3, 0}};
    DbfWriter w(kv::platform::posix_file_system(), path_, fields);
    // The rows mix upper and lower case, a negative and a zero frequency, and an empty date.
    // Records 1 and 4 differ in case alone, so UPPER makes their keys equal.
    struct Row {
      const char* city;
      const char* county;
      double freq;
      Date since;
      bool active;
    } rows[] = {
        {"york", "YORK", 155.745, make_date(1994, 7, 3), true},
        {"ALTOONA", "BLAIR", -3.5, Date{}, false},
        {"Pittsburgh", "ALLEGHENY", 460.0125, make_date(2001, 12, 31), true},
        {"York", "YORK", 0, make_date(1980, 1, 1), false},
    };
    for (const Row& r : rows) {
      std::string rec = w.blank_record();
      w.put_field(rec, 0, Value(r.city));
      w.put_field(rec, 1, Value(r.county));
      w.put_field(rec, 2, Value::number(r.freq, 12, 4));
      w.put_field(rec, 3, Value(r.since));
      w.put_field(rec, 4, Value(r.active));
      w.add(rec);
    }
    w.finish();
    table_ = DbfFile::open(kv::platform::posix_file_system(), path_, false, false);
  }

  // Returns a copy, so tests can overwrite field bytes without touching the table. Record numbers
  // start at 1.
  std::string rec(uint32_t n) {
    std::string r;
    table_->read_record(n, r);
    return r;
  }

  // Members are destroyed in reverse order, so the table closes before the scratch directory
  // object goes.
  ScratchDir dir_;
  std::string path_;
  std::unique_ptr<DbfFile> table_;
};

TEST_F(KeyExprTest, AllowedExpressionsAndTheirKeys) {
  // A key has a fixed size worked out from the column widths. TRIM therefore moves blanks to the
  // end instead of shortening the key: "york" and "YORK" are joined and then padded to 12 + 20 =
  // 32. SUBSTR(county,19) keeps the last two of 20 bytes. A bare numeric field is filled with
  // zeros, while STR gives text filled with blanks.
  struct Case {
    const char* text;
    KeyType type;
    int size, decimals;
    const char* key_of_record_1;
  } cases[] = {
      {"city", KeyType::Character, 12, 0, "york        "},
      {"CITY", KeyType::Character, 12, 0, "york        "},
      {"  City ", KeyType::Character, 12, 0, "york        "},
      {"frequency", KeyType::Numeric, 12, 4, "0000155.7450"},
      {"since", KeyType::Date, 8, 0, "19940703"},
      {"active", KeyType::Character, 1, 0, "T"},
      {"UPPER(city)", KeyType::Character, 12, 0, "YORK        "},
      {"upper(city)+county", KeyType::Character, 32, 0, "YORK        YORK                "},
      {"TRIM(city)+county", KeyType::Character, 32, 0, "yorkYORK                        "},
      {"STR(frequency)", KeyType::Character, 12, 0, "    155.7450"},
      {"STR(frequency,8,1)", KeyType::Character, 8, 0, "   155.7"},
      {"STR(frequency,6)", KeyType::Character, 6, 0, "   156"},
      {"DTOS(since)", KeyType::Character, 8, 0, "19940703"},
      {"LEFT(county,3)", KeyType::Character, 3, 0, "YOR"},
      {"SUBSTR(county,2,3)", KeyType::Character, 3, 0, "ORK"},
      {"SUBSTR(county,19)", KeyType::Character, 2, 0, "  "},
      {"UPPER(LEFT(city,2)+SUBSTR(county,1,2))", KeyType::Character, 4, 0, "YOYO"},
  };
  std::string r1 = rec(1);
  for (const Case& c : cases) {
    KeyExpr k = KeyExpr::compile(c.text, *table_);
    KeySpec s = k.spec();
    // The expression is kept exactly as typed, with its case and outer blanks, although the field
    // name is matched without regard to either.
    EXPECT_EQ(s.expr, c.text);
    EXPECT_EQ(s.type, c.type) << c.text;
    EXPECT_EQ(s.key_size, c.size) << c.text;
    EXPECT_EQ(s.decimals, c.decimals) << c.text;
    EXPECT_EQ(k.key(r1), c.key_of_record_1) << c.text;
  }
}

TEST_F(KeyExprTest, RefusesEverythingElse) {
  // Besides unknown names and functions this covers mixed types, wrong argument counts, text left
  // over after a complete expression, and numbers out of range: positions start at 1, and a length
  // of 0 would make an empty key.
  const char* refused[] = {
      "",
      "nosuch",
      "notes",  // memo text
      "city+frequency",
      "frequency+1",
      "since+city",
      "city-county",
      "'x'+city",
      "\"x\"",
      "city()",
      "t->city",
      "&city",
      "city;county",
      "city,county",
      "UPPER(city",
      "UPPER(frequency)",
      "LOWER(city)",
      "ALLTRIM(city)",
      "STR(city)",
      "STR(frequency,0)",
      "STR(frequency,10,2,1)",
      "DTOS(city)",
      "LEFT(city)",
      "LEFT(city,0)",
      "SUBSTR(city,0,3)",
      "SUBSTR(city,x)",
      "UPPER(city) city",
      "SYSTEM('rm')",
  };
  for (const char* text : refused) {
    try {
      KeyExpr::compile(text, *table_);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const TableError& e) {
      EXPECT_EQ(e.op, TableOp::Index) << text;
      // The message repeats the refused text unchanged, so for the empty expression it ends after
      // the colon and blank.
      EXPECT_EQ(e.reason, std::string("key expression not allowed: ") + text);
    }
  }
}

TEST_F(KeyExprTest, ValuesFollowTheTableReader) {
  KeyExpr f = KeyExpr::compile("frequency", *table_);
  KeyExpr d = KeyExpr::compile("since", *table_);
  KeyExpr c = KeyExpr::compile("UPPER(city)", *table_);
  // Record 2 brings the negative number and the empty date, record 4 the zero.
  for (uint32_t n = 1; n <= 4; ++n) {
    std::string r = rec(n);
    Value fv = f.value(r);
    EXPECT_EQ(fv.num(), table_->get_field(r, 2).num());
    // The width and decimals have to travel with the value, as they do when the table reads the
    // field.
    EXPECT_EQ(fv.number_info().width, 12);
    EXPECT_EQ(fv.number_info().decimals, 4);
    EXPECT_EQ(d.value(r).date().jd, table_->get_field(r, 3).date().jd);
    EXPECT_EQ(c.value(r).str(), UPPER(table_->get_field(r, 0).str()));
  }
}

// The direct path from a numeric field's bytes must give the key that
// encoding its value gives, for well-formed and odd field texts alike.
TEST_F(KeyExprTest, NumericFieldKeyEqualsTheEncodedValue) {
  KeyExpr f = KeyExpr::compile("frequency", *table_);
  KeyExpr d = KeyExpr::compile("since", *table_);
  // These texts are exactly 12 bytes long, the width of the column; another length would shift the
  // fields behind it. They include a negative zero, left-aligned numbers, a missing leading zero,
  // and blanks between the digits or after the sign.
  const char* texts[] = {"    155.7450", "  -155.7450",  "     -0.0000", "      0.0000",
                         "-9999.9999  ", "0000155.7450", "     .5000  ", "   155.745  ",
                         "        abc",  "            ", "   +12.0000 ", "  1 5.0000  ",
                         "-  155.7450 ", "9999999.9999", "  -0.5000   ", "   -.5000   "};
  std::string r = rec(1);
  size_t off = static_cast<size_t>(table_->fields()[2].offset);
  for (const char* t : texts) {
    r.replace(off, 12, t);
    // No fixed key is expected here: the two ways to the key must agree, also where the text is
    // not a number.
    EXPECT_EQ(f.key(r), encode_key(f.value(r), f.spec())) << "[" << t << "]";
  }
  // Random texts of blanks, signs, digits, points and other bytes in
  // numeric fields of several widths (the word-at-a-time path covers 8 to
  // 16, the byte path the rest), most of them well-formed.
  std::mt19937 rng(17);
  for (const char* name : {"frequency", "zip", "count", "amount", "rate"}) {
    KeyExpr k = KeyExpr::compile(name, *table_);
    const FieldDesc& fd = table_->fields()[static_cast<size_t>(table_->field_index(name))];
    size_t w = static_cast<size_t>(fd.length);
    for (int trial = 0; trial < 4000; ++trial) {
      std::string t;
      if (trial % 2 == 0) {
        // A whole number from -1000000 to 999999 is divided by a power of two up to 2048, which
        // gives signs, fractions and many sizes.
        double v = std::ldexp(static_cast<double>(rng() % 2000000) - 1000000.0,
                              -static_cast<int>(rng() % 12));
        t = format_number(v, fd.length, fd.decimals);
        // About a quarter of the well-formed texts get one character replaced at a random place,
        // so the damage sits amid good digits.
        if (rng() % 4 == 0) t[rng() % w] = " -.0+x:/*,"[rng() % 10];
      } else {
        // Bytes next to the digits (/ and :) too, where a range check slips.
        for (size_t i = 0; i < w; ++i) t += "  -.0123456789:/"[rng() % 16];
      }
      // Exactly the field's width is replaced, so the other offsets stay valid for the next
      // column's turn.
      r.replace(static_cast<size_t>(fd.offset), w, t);
      // Stops at the first mismatch and shows the text, instead of reporting thousands of them.
      ASSERT_EQ(k.key(r), encode_key(k.value(r), k.spec())) << name << " [" << t << "]";
    }
  }
  size_t doff = static_cast<size_t>(table_->fields()[3].offset);
  // A good date, a blank one, month 13, and a letter in place of the last digit.
  for (const char* t : {"19940703", "        ", "19941301", "1994073x"}) {
    r.replace(doff, 8, t);
    EXPECT_EQ(d.key(r), encode_key(d.value(r), d.spec())) << t;
  }
}

TEST_F(KeyExprTest, BuildAndOpenAgainstTheTable) {
  std::string ix_path = dir_.file("city.ntx");
  build_index(kv::platform::posix_file_system(), ix_path, *table_,
              KeyExpr::compile("UPPER(city)", *table_));
  // The index file stores its expression, and opening compiles that against the table again. The
  // result therefore holds both the index and a key ready for use on records.
  OpenIndex o = open_index(kv::platform::posix_file_system(), ix_path, *table_, true);
  EXPECT_EQ(o.index->spec().expr, "UPPER(city)");
  EXPECT_EQ(o.key.spec().key_size, 12);
  std::vector<uint32_t> order;
  uint32_t r = 0;
  // The walk is first, then next until it returns false; both put the record number in r.
  for (bool ok = o.index->first(r); ok; ok = o.index->next(r)) order.push_back(r);
  // The order depends on UPPER: by the plain bytes "York" comes before "york", which would give 2,
  // 3, 4, 1.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 1, 4}));  // ALTOONA, PITTSBURGH, YORK (1 then 4)

  std::string f_path = dir_.file("freq.ntx");
  build_index(kv::platform::posix_file_system(), f_path, *table_,
              KeyExpr::compile("frequency", *table_));
  OpenIndex fo = open_index(kv::platform::posix_file_system(), f_path, *table_, true);
  EXPECT_EQ(fo.index->spec().type, KeyType::Numeric);
  bool found = false;
  // The search value goes through seek_key, so it is encoded in the form the index stores.
  ASSERT_TRUE(fo.index->seek(fo.index->seek_key(Value(-3.5)), r, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(r, 2u);
  order.clear();
  for (bool ok = fo.index->first(r); ok; ok = fo.index->next(r)) order.push_back(r);
  // By number the order is -3.5, 0, 155.745, 460.0125: the negative key has to sort below zero.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 1, 3}));
}

TEST_F(KeyExprTest, IndexesThatDoNotFitTheTable) {
  // The index files here are well formed; what they declare disagrees with the table. CITY is 12
  // bytes wide, not 10, and FREQUENCY has four decimals, not two.
  struct Case {
    const char* expr;
    int key_size;
    int decimals;
    std::string reason;
    bool rebuild_mends;  // false where a rebuild over this table meets the same
  } cases[] = {
      {"nosuch", 12, 0, "t.dbf has no field NOSUCH", false},
      {"city", 10, 0, "wrong key size", true},
      {"frequency", 12, 2, "index does not belong to the table", true},
      {"LOWER(city)", 12, 0, "key expression not allowed: LOWER(city)", true},
  };
  for (const Case& c : cases) {
    std::string path = dir_.file("x.ntx");
    KeySpec s = test::char_spec(c.key_size, c.expr);
    s.decimals = c.decimals;
    // One entry is enough, as the refusal comes from comparing the declared key with the table.
    test::build_from(path, s, {{"A", 1}});
    try {
      open_index(kv::platform::posix_file_system(), path, *table_, true);
      ADD_FAILURE() << c.expr;
    } catch (const TableError& e) {
      EXPECT_EQ(e.op, TableOp::Index) << c.expr;
      EXPECT_EQ(e.reason, c.reason) << c.expr;
      EXPECT_EQ(e.rebuild_mends, c.rebuild_mends) << c.expr;
      // The error names the index file, not the table, even when the reason is a field the table
      // lacks.
      EXPECT_EQ(e.file, path) << c.expr;
    }
  }
}

}  // namespace
}  // namespace kv::table
