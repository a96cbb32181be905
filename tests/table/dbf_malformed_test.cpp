// Malformed tables: each damage gives a clear TableError at open, or a table
// read as far as it is sound; never a crash, a hang or a write to the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "table/bytes.h"
#include "table/dbf_file.h"
#include "table/table_error.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::ScratchDir;
using test::slurp;
using test::spit;

// The sound table the cases damage: NAME C 10, AMOUNT N 8.2, WHEN D 8 and
// five records; the header is 129 bytes, a record 27.
constexpr size_t kHeader = 129, kRecord = 27;

// Returns the table's bytes rather than its path, so a case can damage a copy in memory and write
// that to a file of its own.
std::string sound_table(const ScratchDir& dir) {
  std::string path = dir.file("base.dbf");
  DbfWriter w(kv::platform::posix_file_system(), path,
              {{"NAME", 'C', 10, 0, 0}, {"AMOUNT", 'N', 8, 2, 0}, {"WHEN", 'D', 8, 0, 0}});
  std::string rec = w.blank_record();
  for (int i = 1; i <= 5; ++i) {
    w.put_field(rec, 0, Value("ROW " + std::to_string(i)));
    // Amounts are 1.25, 2.50 and so on up to 6.25. The numeric case below relies on record 2
    // holding 2.5.
    w.put_field(rec, 1, Value::number(i * 1.25, 8, 2));
    w.put_field(rec, 2, Value(make_date(2000, 1, i)));
    w.add(rec);
  }
  w.finish();
  return slurp(path);
}

// Offset of field descriptor i, counted from 0: the fixed header takes 32 bytes and a descriptor
// 32 more, so field 2 starts at 96. Within a descriptor the cases change the type at +11, the
// width at +16 and the decimals at +17.
size_t field_at(int i) { return 32 + 32 * static_cast<size_t>(i); }

// For a refused case the record count and the check are not looked at. An accepted case has to
// give the count, since the default -1 becomes 4294967295 when it is compared.
struct Case {
  const char* name;
  std::function<void(std::string&)> damage;
  bool refused;      // a TableError at open
  int records = -1;  // else: the records read
  std::function<void(const DbfFile&)> check = nullptr;
};

// Opens read-write and exclusive (what the program does), reads every field
// of every record and scans the table.
void read_everything(const std::string& path) {
  // The table closes when this function returns, which lets the caller open the same file
  // exclusively a second time.
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    t->read_record(r, rec);
    // The values are dropped on purpose: what matters is that decoding damaged bytes neither
    // throws nor crashes.
    for (size_t f = 0; f < t->fields().size(); ++f) (void)t->get_field(rec, static_cast<int>(f));
  }
  uint32_t seen = 0;
  t->scan([&](uint32_t, const char*) { ++seen; });
  // The scan and the record count have to agree on where the sound records end, also when the
  // header's count is wrong.
  EXPECT_EQ(seen, t->record_count());
}

TEST(DbfMalformed, DamagedTablesAreRefusedOrReadAsFarAsSound) {
  ScratchDir dir;
  const std::string base = sound_table(dir);
  // That is 129 + 135 + 1 = 265 bytes, the last being the end-of-file byte. The fixed offsets in
  // the cases hold only for this layout.
  ASSERT_EQ(base.size(), kHeader + 5 * kRecord + 1);
  auto value_of = [](const DbfFile& t, uint32_t r, int f) {
    std::string rec;
    t.read_record(r, rec);
    return t.get_field(rec, f);
  };
  // Header bytes 4, 8 and 10 hold the record count, header length and record length. Where the
  // count claims more than the file holds, whole records decide: with ten bytes cut off, 126 bytes
  // of data remain, and 126 / 27 gives 4. A record length of 40 leaves 136 / 40 = 3 records.
  const std::vector<Case> cases = {
      {"empty file", [](std::string& b) { b.clear(); }, true},
      {"truncated header", [](std::string& b) { b.resize(20); }, true},
      {"header without field list", [](std::string& b) { b.resize(32); }, true},
      {"version byte 00h", [](std::string& b) { b[0] = 0; }, true},
      {"a different table format", [](std::string& b) { b[0] = 0x30; }, true},
      {"header length past the file", [](std::string& b) { put16(b, 8, 4000); }, true},
      {"header length 0xFFFF", [](std::string& b) { put16(b, 8, 0xFFFF); }, true},
      {"header length too small", [](std::string& b) { put16(b, 8, 20); }, true},
      {"record length zero", [](std::string& b) { put16(b, 10, 0); }, true},
      {"record length shorter than the fields", [](std::string& b) { put16(b, 10, 20); }, true},
      {"no fields", [](std::string& b) { b[32] = 0x0D; }, true},
      {"unknown field type", [](std::string& b) { b[field_at(1) + 11] = 'X'; }, true},
      {"field type in lower case", [](std::string& b) { b[field_at(0) + 11] = 'c'; }, true},
      {"field past the record", [](std::string& b) { b[field_at(0) + 16] = 100; }, true},
      {"date field of width 5", [](std::string& b) { b[field_at(2) + 16] = 5; }, true},
      {"numeric decimals beyond the width", [](std::string& b) { b[field_at(1) + 17] = 9; }, true},
      {"field without a name", [](std::string& b) { b[field_at(1)] = 0; }, true},
      {"control bytes in a field name", [](std::string& b) { b[field_at(1) + 1] = 0x07; }, true},
      {"terminator missing", [](std::string& b) { b[kHeader - 1] = 'A'; }, true},
      {"terminator missing, header one descriptor longer",
       [](std::string& b) {
         // The longer header turns bytes 128 to 159 into a fourth descriptor, made of this 'A' and
         // record data. The terminator would then have to be at byte 160, which holds a blank from
         // record 2.
         b[kHeader - 1] = 'A';
         put16(b, 8, kHeader + 32);
       },
       true},
      {"record count larger than the file", [](std::string& b) { put32(b, 4, 1000); }, false, 5,
       [](const DbfFile& t) { EXPECT_EQ(t.header_record_count(), 1000u); }},
      {"record count 0xFFFFFFFF", [](std::string& b) { put32(b, 4, 0xFFFFFFFF); }, false, 5},
      {"last record cut short", [](std::string& b) { b.resize(b.size() - 10); }, false, 4},
      {"no end-of-file byte", [](std::string& b) { b.pop_back(); }, false, 5},
      {"record count smaller than the file", [](std::string& b) { put32(b, 4, 2); }, false, 2},
      {"text in a numeric field", [](std::string& b) { b.replace(kHeader + 11, 8, "abc12   "); },
       false, 5,
       [&](const DbfFile& t) {
         // The field starts at byte 11 of the record, after the mark and the ten bytes of NAME.
         // Its text counts as 0, not as the 12 inside it, while the value keeps the column width
         // and the next record is untouched.
         Value v = value_of(t, 1, 1);
         EXPECT_EQ(v.num(), 0);
         EXPECT_EQ(v.number_info().width, 8);
         EXPECT_EQ(value_of(t, 2, 1).num(), 2.5);
       }},
      {"impossible date", [](std::string& b) { b.replace(kHeader + 19, 8, "20001345"); }, false, 5,
       [&](const DbfFile& t) { EXPECT_EQ(value_of(t, 1, 2).date().jd, 0); }},
      {"record length longer than the fields", [](std::string& b) { put16(b, 10, 40); }, false,
       static_cast<int>((5 * kRecord + 1) / 40)},
      {"terminator early: fewer fields", [](std::string& b) { b[field_at(1)] = 0x0D; }, false, 5,
       [](const DbfFile& t) { EXPECT_EQ(t.fields().size(), 1u); }},
      {"memo field with no memo file",
       [](std::string& b) {
         // Version 83h announces a memo file, and NAME becomes a memo field pointing at block 99.
         // No memo file was written, so the value has to come back empty instead of as an error.
         b[0] = static_cast<char>(0x83);
         b[field_at(0) + 11] = 'M';
         b[field_at(0) + 16] = 10;
         b.replace(kHeader + 1, 10, "        99");
       },
       false, 5, [&](const DbfFile& t) { EXPECT_EQ(value_of(t, 1, 0).str(), ""); }},
  };
  ASSERT_GE(cases.size(), 20u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = dir.file("case" + std::to_string(i) + ".dbf");
    std::string bytes = base;
    c.damage(bytes);
    spit(path, bytes);
    struct stat before {};
    ::stat(path.c_str(), &before);
    if (c.refused) {
      try {
        // Goes past the open on purpose: if the damage were noticed only while reading, the check
        // of the operation below would show it.
        read_everything(path);
        ADD_FAILURE() << "opened";
      } catch (const TableError& e) {
        EXPECT_EQ(e.op, TableOp::Open);
        // Zero because no system call failed; the refusal comes from the file's contents.
        EXPECT_EQ(e.os_error, 0);
        EXPECT_TRUE(e.reason.find("not a dBASE III table") == 0 ||
                    e.reason.find("damaged header") == 0)
            << e.reason;
      }
    } else {
      EXPECT_NO_THROW(read_everything(path));
      auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
      EXPECT_EQ(t->record_count(), static_cast<uint32_t>(c.records));
      if (c.check) c.check(*t);
    }
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The table was opened for writing, so this shows that opening does not repair anything: a
    // count of 1000 over five records stays 1000 on disk.
    EXPECT_EQ(slurp(path), bytes) << "the file was changed";
    // Catches a rewrite with the same bytes, which the comparison above cannot see.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

TEST(DbfMalformed, OtherKindsOfFileAreRefusedWithoutWaiting) {
  ScratchDir dir;
  std::string fifo = dir.file("fifo.dbf");
  // Opening a fifo for reading normally waits until a writer appears, so an engine that did this
  // would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The second path is the scratch directory itself. Both are tried read-only and read-write,
  // since the system treats the two modes differently.
  for (const std::string& path : {fifo, dir.path()}) {
    for (bool readonly : {true, false}) {
      try {
        DbfFile::open(kv::platform::posix_file_system(), path, true, readonly);
        ADD_FAILURE() << path << " opened";
      } catch (const TableError& e) {
        EXPECT_EQ(e.op, TableOp::Open);
      }
    }
  }
}

// A memo field whose block numbers point anywhere in the memo file: past
// its end, into the middle of a block, at a dBASE IV entry with a length far
// past the file.  Each reads as the text that is there, or nothing.
TEST(DbfMalformed, MemoPointersAnywhereReadSafely) {
  ScratchDir dir;
  std::string path = dir.file("m.dbf");
  {
    DbfWriter w(kv::platform::posix_file_system(), path, {{"NOTES", 'M', 10, 0, 0}});
    std::string rec = w.blank_record();
    w.put_field(rec, 0, Value("first memo"));
    w.add(rec);
    for (const char* ptr : {"         1", "4294967295", "9999999999", "       abc", "-3        "}) {
      // The pointer text is put into the record directly, past put_field, so no memo is written
      // for it. The texts are exactly ten characters, which keeps the record length. They make
      // records 2 to 6, and 9999999999 does not fit in 32 bits.
      rec.replace(1, 10, ptr);
      w.add(rec);
    }
    w.finish();
  }
  std::string memo = slurp(dir.file("m.dbt"));
  // Block 2: a dBASE IV style entry claiming 2 GiB; block 3 never ends.
  memo.resize(1024, '\0');
  // The length 8 is given because the literal contains zero bytes and would otherwise end at the
  // first. The last four bytes are the entry's length, low byte first: 80000000h.
  memo += std::string("\xFF\xFF\x08\x00\x00\x00\x00\x80", 8) + "iv text";
  memo.resize(1536, '\0');
  memo += std::string(3000, 'z');
  spit(dir.file("m.dbt"), memo);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  t->read_record(1, rec);
  EXPECT_EQ(t->get_field(rec, 0).str(), "first memo");
  for (uint32_t r = 2; r <= t->record_count(); ++r) {
    t->read_record(r, rec);
    // Record 2 shares block 1 with the first record; the other pointers lead to no text.
    EXPECT_EQ(t->get_field(rec, 0).str(), r == 2 ? "first memo" : "");
  }
  // Changing the buffer is enough: get_field follows the pointer in the record it is given, so the
  // table on disk stays as it is.
  rec.replace(1, 10, "         2");
  std::string text = t->get_field(rec, 0).str();
  EXPECT_EQ(text.substr(0, 7), "iv text");
  // The memo file is 1536 + 3000 = 4536 bytes, so 3504 remain after the entry's eight-byte head:
  // the text, the zero fill and all of block 3.
  EXPECT_EQ(text.size(), memo.size() - 1024 - 8);  // cut at the end of the file
  rec.replace(1, 10, "         3");
  // With no end mark the text runs across block boundaries to the end of the file.
  EXPECT_EQ(t->get_field(rec, 0).str(), std::string(3000, 'z'));
}

}  // namespace
}  // namespace kv::table
