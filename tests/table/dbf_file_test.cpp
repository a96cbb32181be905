// DbfFile: the header and records on disk, field values of every type, the
// read cache, write-through appends and the exclusive lock.
#include "table/dbf_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "host/fault_file_system.h"
#include "host/host.h"
#include "support/forwarding_files.h"
#include "table/bytes.h"
#include "table/table_error.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::ScratchDir;
using test::slurp;
using test::spit;

// The files of the system on a clock set to 4 July 2031: the day the
// tables written through it are dated.
struct DatedHost {
  platform::SetClock clock{{2031, 7, 4, 0}};
  platform::Host host{platform::posix_file_system(), clock, platform::posix_processes()};
  static Date today() { return make_date(2031, 7, 4); }
};

std::vector<FieldDesc> every_type() {
  return {{"NAME", 'C', 15, 0, 0}, {"AMOUNT", 'N', 12, 4, 0}, {"QTY", 'N', 5, 0, 0},
          {"RATE", 'F', 8, 2, 0},  {"WHEN", 'D', 8, 0, 0},    {"OK", 'L', 1, 0, 0},
          {"NOTES", 'M', 10, 0, 0}};
}

TEST(DbfFile, HeaderAndValuesOfEveryTypeRoundTrip) {
  ScratchDir dir;
  std::string path = dir.file("all.dbf");
  DatedHost dated;
  {
    DbfWriter w(dated.host, path, every_type());
    std::string rec = w.blank_record();
    w.put_field(rec, 0,
                Value("\x80"
                      "AF\x90 NO 1"));  // CP437 bytes pass unchanged
    w.put_field(rec, 1, Value::number(-155.745, 12, 4));
    w.put_field(rec, 2, Value(12345));
    w.put_field(rec, 3, Value(3.14159));
    w.put_field(rec, 4, Value(make_date(1999, 12, 31)));
    w.put_field(rec, 5, Value(true));
    w.put_field(rec, 6, Value(std::string(700, 'x') + "\r\nend"));
    w.add(rec);
    w.add(w.blank_record());
    w.finish();
  }
  std::string bytes = slurp(path);
  const size_t header_len = 32 + 32 * 7 + 1, record_len = 1 + 15 + 12 + 5 + 8 + 8 + 1 + 10;
  ASSERT_EQ(bytes.size(), header_len + 2 * record_len + 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x83);  // a memo file goes with it
  EXPECT_EQ(get32(bytes, 4), 2u);
  EXPECT_EQ(get16(bytes, 8), header_len);
  EXPECT_EQ(get16(bytes, 10), record_len);
  EXPECT_EQ(bytes[header_len - 1], '\x0D');
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(bytes.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(bytes[32 + 32 + 11], 'N');
  EXPECT_EQ(bytes.substr(header_len, 1 + 15 + 12),
            " \x80"
            "AF\x90 NO 1         -155.7450");

  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  EXPECT_EQ(t->version(), 0x83);
  EXPECT_EQ(t->last_update().jd, DatedHost::today().jd);
  ASSERT_EQ(t->record_count(), 2u);
  ASSERT_EQ(t->fields().size(), 7u);
  EXPECT_EQ(t->fields()[1].offset, 16);
  EXPECT_EQ(t->field_index("amount"), 1);
  EXPECT_EQ(t->field_index("nosuch"), -1);
  std::string rec;
  t->read_record(1, rec);
  EXPECT_EQ(t->get_field(rec, 0).str(),
            "\x80"
            "AF\x90 NO 1      ");  // full width kept
  Value amount = t->get_field(rec, 1);
  EXPECT_DOUBLE_EQ(amount.num(), -155.745);
  EXPECT_EQ(amount.number_info().width, 12);
  EXPECT_EQ(amount.number_info().decimals, 4);
  EXPECT_EQ(t->get_field(rec, 2).num(), 12345);
  EXPECT_EQ(t->get_field(rec, 2).number_info().decimals, 0);
  EXPECT_DOUBLE_EQ(t->get_field(rec, 3).num(), 3.14);  // rounded to the field's decimals
  EXPECT_EQ(t->get_field(rec, 4).date().jd, make_date(1999, 12, 31).jd);
  EXPECT_TRUE(t->get_field(rec, 5).logical());
  EXPECT_EQ(t->get_field(rec, 6).str(), std::string(700, 'x') + "\r\nend");
  // A blank record: blank text, zero in the field's width, empty date, false, no memo.
  t->read_record(2, rec);
  EXPECT_EQ(t->get_field(rec, 0).str(), std::string(15, ' '));
  EXPECT_EQ(t->get_field(rec, 1).num(), 0);
  EXPECT_EQ(t->get_field(rec, 1).number_info().width, 12);
  EXPECT_TRUE(t->get_field(rec, 4).is_date());
  EXPECT_EQ(t->get_field(rec, 4).date().jd, 0);
  EXPECT_FALSE(t->get_field(rec, 5).logical());
  EXPECT_EQ(t->get_field(rec, 6).str(), "");
}

TEST(DbfFile, PutFieldRefusesWhatTheFieldCannotHold) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, every_type());
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec = t->blank_record();
  auto refused = [&](int field, const Value& v) {
    try {
      t->put_field(rec, field, v);
    } catch (const TableError& e) {
      EXPECT_EQ(e.op, TableOp::Write);
      EXPECT_TRUE(e.can_default);
      return true;
    }
    return false;
  };
  EXPECT_TRUE(refused(1, Value::number(12345678.5, 12, 4)));  // needs 13 places
  EXPECT_TRUE(refused(2, Value("12")));
  EXPECT_TRUE(refused(0, Value(5)));
  EXPECT_TRUE(refused(4, Value("19991231")));
  EXPECT_TRUE(refused(6, Value("memo text")));  // memos are shown, not edited
  EXPECT_FALSE(refused(1, Value::number(9999999.9999, 12, 4)));
  EXPECT_EQ(rec, std::string(1 + 15, ' ') + "9999999.9999" + std::string(rec.size() - 28, ' '));
  EXPECT_FALSE(refused(0, Value(std::string(40, 'L'))));  // text is cut to the width
  EXPECT_EQ(t->get_field(rec, 0).str(), std::string(15, 'L'));
}

TEST(DbfFile, AppendAndWriteGoThroughAndDateTheHeader) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path,
                  {{"N", 'N', 6, 0, 0}, {"S", 'C', 4, 0, 0}});
  // An old last-update date, so that the change of date shows.
  std::string bytes = slurp(path);
  bytes[1] = 80, bytes[2] = 1, bytes[3] = 2;
  spit(path, bytes);
  DatedHost dated;
  {
    auto t = DbfFile::open(dated.host, path, true, false);
    EXPECT_EQ(t->last_update().jd, make_date(1980, 1, 2).jd);
    std::string rec;
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(t->append_blank(), static_cast<uint32_t>(i));
      t->read_record(static_cast<uint32_t>(i), rec);
      t->put_field(rec, 0, Value(i * 10));
      t->write_record(static_cast<uint32_t>(i), rec);
      // Visible to another reader at once, before any flush or close.
      std::string now = slurp(path);
      EXPECT_EQ(get32(now, 4), static_cast<uint32_t>(i));
      EXPECT_EQ(now.size(), 97u + 11u * static_cast<size_t>(i) + 1);
      EXPECT_EQ(now.substr(97 + 11 * static_cast<size_t>(i - 1), 11),
                " " +
                    std::string(i == 1   ? "    10"
                                : i == 2 ? "    20"
                                         : "    30") +
                    "    ");
      EXPECT_EQ(now.back(), '\x1A');
    }
    rec[0] = '*';
    t->write_record(2, rec);
    t->read_record(2, rec);
    EXPECT_EQ(rec[0], '*');
    EXPECT_EQ(t->get_field(rec, 0).num(), 30);
  }
  bytes = slurp(path);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  EXPECT_EQ(t->last_update().jd, DatedHost::today().jd);
  EXPECT_EQ(bytes[97 + 11], '*');
}

// A program that does not honour the lock may append while the table is
// open here: the next append goes after its record, and the header counts
// both.
TEST(DbfFile, AppendNeverOverwritesARecordAnotherProgramAppended) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  platform::FileSystem& fs = platform::posix_file_system();
  DbfFile::create(fs, path, {{"S", 'C', 4, 0, 0}});
  auto t = DbfFile::open(fs, path, true, false);
  auto put = [&](const char* text) {
    uint32_t r = t->append_blank();
    std::string rec;
    t->read_record(r, rec);
    t->put_field(rec, 0, Value(text));
    t->write_record(r, rec);
    return r;
  };
  ASSERT_EQ(put("MINE"), 1u);

  // The other program: its own handle, no lock, the header read and raised.
  std::unique_ptr<platform::File> other;
  platform::OpenOptions o;
  o.access = platform::Access::ReadWrite;
  ASSERT_EQ(fs.open(path, o, other), 0);
  std::string head(12, '\0');
  size_t got = 0;
  ASSERT_EQ(other->read_at(head.data(), head.size(), 0, got), 0);
  uint32_t count = get32(head, 4);
  uint64_t at = get16(head, 8) + uint64_t{get16(head, 10)} * count;
  ASSERT_EQ(other->write_at(" THEM\x1A", 6, at), 0);
  uint8_t c[4] = {static_cast<uint8_t>(count + 1), 0, 0, 0};
  ASSERT_EQ(other->write_at(c, 4, 4), 0);
  other.reset();

  EXPECT_EQ(put("NEXT"), 3u);
  EXPECT_EQ(t->record_count(), 3u);
  t.reset();
  t = DbfFile::open(fs, path, true, true);
  ASSERT_EQ(t->record_count(), 3u);
  EXPECT_EQ(t->header_record_count(), 3u);
  std::string rec;
  std::string texts;
  for (uint32_t r = 1; r <= 3; ++r) {
    t->read_record(r, rec);
    texts += t->get_field(rec, 0).str() + " ";
  }
  EXPECT_EQ(texts, "MINE THEM NEXT ");
}

// A failed sync that loses the writes it was to keep (as Linux may, and
// then report the next sync a success): the next flush, or the close,
// writes them again, so the table ends as the changes left it.
TEST(DbfFile, FlushAfterAFailedSyncWritesTheLostChangesAgain) {
  using platform::FaultFileSystem;
  ScratchDir dir;
  platform::FileSystem& posix = platform::posix_file_system();
  std::string path = dir.file("t.dbf");
  {
    DbfWriter w(posix, path, {{"N", 'N', 6, 0, 0}, {"S", 'C', 4, 0, 0}});
    for (int i = 0; i < 3; ++i) w.add(w.blank_record());
    w.finish();
  }
  const std::string original = slurp(path);
  auto set = [](DbfFile& t, uint32_t r, int n) {
    std::string rec;
    t.read_record(r, rec);
    t.put_field(rec, 0, Value(n));
    t.write_record(r, rec);
  };
  struct Case {
    const char* name;
    std::function<void(DbfFile&)> change;
  } cases[] = {
      {"an edit", [&](DbfFile& t) { set(t, 2, 42); }},
      {"two appends and an edit",
       [&](DbfFile& t) {
         set(t, t.append_blank(), 7);
         set(t, t.append_blank(), 8);
         set(t, 1, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(path, original);
    {
      auto t = DbfFile::open(posix, path, true, false);
      c.change(*t);
      t->flush();
    }
    const std::string want = slurp(path);
    // The sync fails (and the first write of the flush after it too, when
    // twice); then a flush, or the close.
    for (bool twice : {false, true})
      for (bool close : {false, true}) {
        SCOPED_TRACE(std::string(twice ? "the next flush fails too" : "") +
                     (close ? ", then the close" : ""));
        spit(path, original);
        FaultFileSystem ffs(posix);
        auto t = DbfFile::open(ffs, path, true, false);
        c.change(*t);
        ffs.fail_at(1, EIO, FaultFileSystem::FailedSync::DropsWrites);
        EXPECT_THROW(t->flush(), TableError);
        EXPECT_EQ(slurp(path), original) << "the failed sync kept the writes";
        if (twice) {
          ffs.fail_at(1, ENOSPC);
          EXPECT_THROW(t->flush(), TableError);
        }
        if (close)
          t.reset();
        else
          t->flush();
        EXPECT_EQ(slurp(path), want);
      }
  }
}

// Byte 29 marks the code page of the text: 437 (01h) on every new table, and
// whatever a table carries stays as it is through appends and writes.
TEST(DbfFile, CodePageMarkIsWrittenAndKeptThroughEdits) {
  ScratchDir dir;
  for (uint8_t mark : {uint8_t{0x01}, uint8_t{0x57}, uint8_t{0x00}}) {
    SCOPED_TRACE(static_cast<int>(mark));
    std::string path = dir.file("t" + std::to_string(mark) + ".dbf");
    DbfFile::create(kv::platform::posix_file_system(), path, {{"S", 'C', 4, 0, 0}});
    std::string bytes = slurp(path);
    EXPECT_EQ(static_cast<uint8_t>(bytes[29]), 0x01);
    bytes[29] = static_cast<char>(mark);
    spit(path, bytes);
    {
      auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
      uint32_t n = t->append_blank();
      std::string rec;
      t->read_record(n, rec);
      t->put_field(rec, 0, Value("\x82t\x82"));
      t->write_record(n, rec);
    }
    bytes = slurp(path);
    EXPECT_EQ(static_cast<uint8_t>(bytes[29]), mark);
    EXPECT_EQ(get32(bytes, 4), 1u);
  }
}

TEST(DbfFile, ReadingOnlyLeavesTheFileAsItWas) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  {
    auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    t->append_blank();
  }
  std::string bytes = slurp(path);
  bytes[1] = 80;
  spit(path, bytes);
  {
    auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    std::string rec;
    t->read_record(1, rec);
    t->flush();
  }
  EXPECT_EQ(slurp(path), bytes);
}

TEST(DbfFile, ReadOnlyOpenRefusesWrites) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  std::string before = slurp(path);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  EXPECT_TRUE(t->readonly());
  try {
    t->append_blank();
    FAIL() << "append on a read-only table";
  } catch (const TableError& e) {
    EXPECT_EQ(e.op, TableOp::Write);
    EXPECT_NE(e.reason.find("read-only"), std::string::npos);
  }
  EXPECT_EQ(slurp(path), before);
}

// A table the user may not write is opened read-only instead of refused.
// Root may write any file, so the check runs as an unprivileged user then.
TEST(DbfFile, TableThatCannotBeWrittenOpensReadOnly) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string before = slurp(path);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    try {
      auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
      if (!t->readonly()) ::_exit(11);
      try {
        t->append_blank();
        ::_exit(12);
      } catch (const TableError& e) {
        ::_exit(e.op == TableOp::Write ? 0 : 13);
      }
    } catch (...) {
      ::_exit(14);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), before);
}

// The first change to such a table asks for write access again: refused, it
// is a write error that offers Retry; granted (the user mended the
// permission), the change is made.  The user owns the table, so that they
// may mend it: as root, an unprivileged user's table and that user.
TEST(DbfFile, ReadOnlyFallbackWritesOnceThePermissionIsMended) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    try {
      auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
      if (!t->readonly()) ::_exit(11);
      try {
        t->append_blank();
        ::_exit(12);
      } catch (const TableError& e) {
        if (e.op != TableOp::Write || !e.can_retry || e.os_error != EACCES) ::_exit(13);
      }
      if (::chmod(path.c_str(), 0644) != 0) ::_exit(14);
      if (t->append_blank() != 1 || t->readonly()) ::_exit(15);
    } catch (...) {
      ::_exit(16);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(DbfFile::open(kv::platform::posix_file_system(), path, false, true)->record_count(),
            1u);
}

// The operating system's files, with another program's step run just before
// each lock is taken: the moment between a table's open and its lock.
class StepBeforeLock : public kv::test::ForwardingFileSystem {
 public:
  explicit StepBeforeLock(std::function<void()> step) : step_(std::move(step)) {}
  int locks = 0;

 private:
  class Wrapped : public kv::test::ForwardingFile {
   public:
    Wrapped(StepBeforeLock& fs, std::unique_ptr<platform::File> f)
        : ForwardingFile(std::move(f)), fs_(fs) {}
    int lock(platform::Lock kind) override {
      ++fs_.locks;
      fs_.step_();
      return ForwardingFile::lock(kind);
    }

   private:
    StepBeforeLock& fs_;
  };
  std::unique_ptr<platform::File> wrap(const std::string&,
                                       std::unique_ptr<platform::File> f) override {
    return std::make_unique<Wrapped>(*this, std::move(f));
  }
  std::function<void()> step_;
};

// Another program puts a new table in place between the open and the lock:
// the table opened is the new one, locked, and edits go to it.  A table
// moved away then is an open error with Retry; one replaced at every try is
// refused with Retry too.
TEST(DbfFile, TableReplacedBetweenTheOpenAndTheLockIsOpenedAgain) {
  ScratchDir dir;
  platform::FileSystem& posix = platform::posix_file_system();
  std::string path = dir.file("t.dbf"), fresh = dir.file("new.dbf");
  auto make = [&](const std::string& p, int records) {
    DbfWriter w(posix, p, {{"S", 'C', 4, 0, 0}});
    for (int i = 0; i < records; ++i) w.add(w.blank_record());
    w.finish();
  };
  make(path, 1);
  make(fresh, 2);
  bool swapped = false;
  StepBeforeLock fs([&] {
    if (swapped) return;
    swapped = true;
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
  });
  auto t = DbfFile::open(fs, path, true, false);
  EXPECT_EQ(fs.locks, 2);
  ASSERT_EQ(t->record_count(), 2u);
  std::string rec = t->blank_record();
  t->put_field(rec, 0, Value("MINE"));
  t->write_record(2, rec);
  EXPECT_EQ(slurp(path).substr(slurp(path).size() - 6), " MINE\x1A");
  EXPECT_THROW(DbfFile::open(posix, path, true, false), TableError) << "the new table is unlocked";
  t.reset();

  StepBeforeLock gone([&] { ::unlink(path.c_str()); });
  try {
    DbfFile::open(gone, path, true, false);
    ADD_FAILURE() << "a table moved away opened";
  } catch (const TableError& e) {
    EXPECT_EQ(e.os_error, ENOENT);
    EXPECT_TRUE(e.can_retry);
  }

  make(path, 1);
  int n = 0;
  StepBeforeLock always([&] {
    std::string other = dir.file("other" + std::to_string(++n) + ".dbf");
    make(other, 1);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  });
  try {
    DbfFile::open(always, path, true, false);
    ADD_FAILURE() << "a table replaced at every try opened";
  } catch (const TableError& e) {
    EXPECT_TRUE(e.can_retry);
    EXPECT_NE(e.reason.find("being replaced"), std::string::npos) << e.reason;
  }
}

TEST(DbfFile, MissingFileNamesTheOsReason) {
  ScratchDir dir;
  try {
    DbfFile::open(kv::platform::posix_file_system(), dir.file("none.dbf"), true, false);
    FAIL();
  } catch (const TableError& e) {
    EXPECT_EQ(e.op, TableOp::Open);
    EXPECT_EQ(e.os_error, ENOENT);
    EXPECT_EQ(e.file, dir.file("none.dbf"));
    EXPECT_EQ(e.reason, "No such file or directory");
  }
  EXPECT_THROW(DbfFile::create(kv::platform::posix_file_system(), dir.file("no/such/dir.dbf"),
                               {{"N", 'N', 6, 0, 0}}),
               TableError);
}

TEST(DbfFile, CreateRefusesFieldsADbaseTableCannotHold) {
  ScratchDir dir;
  std::vector<std::vector<FieldDesc>> bad = {
      {},
      {{"TOOLONGNAME", 'C', 5, 0, 0}},
      {{"1ST", 'C', 5, 0, 0}},
      {{"A", 'X', 5, 0, 0}},
      {{"A", 'C', 0, 0, 0}},
      {{"A", 'C', 255, 0, 0}},
      {{"A", 'N', 21, 0, 0}},
      {{"A", 'N', 4, 3, 0}},
      {{"A", 'D', 6, 0, 0}},
      {{"A", 'C', 5, 0, 0}, {"a", 'C', 5, 0, 0}},
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string path = dir.file("bad" + std::to_string(i) + ".dbf");
    EXPECT_THROW(DbfFile::create(kv::platform::posix_file_system(), path, bad[i]), TableError)
        << "case " << i;
    EXPECT_EQ(test::file_size(path), -1) << "case " << i << " left a file";
  }
  DbfFile::create(kv::platform::posix_file_system(), dir.file("ok.dbf"), {{"A", 'N', 4, 2, 0}});
  EXPECT_THROW(
      DbfFile::create(kv::platform::posix_file_system(), dir.file("ok.dbf"), {{"A", 'N', 4, 2, 0}}),
      TableError);
}

// A table of n records whose one field N holds the record number.
void write_numbered(const std::string& path, uint32_t n) {
  DbfWriter w(kv::platform::posix_file_system(), path, {{"N", 'N', 8, 0, 0}});
  std::string rec = w.blank_record();
  for (uint32_t i = 1; i <= n; ++i) {
    w.put_field(rec, 0, Value(static_cast<int>(i)));
    w.add(rec);
  }
  w.finish();
}

// Reads in order, backwards and at random agree with the file, also after
// writes into records that sit in the read-ahead block.
TEST(DbfFile, CachedReadsAgreeWithTheFile) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  const uint32_t n = 5000;
  write_numbered(path, n);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  for (uint32_t i = 1; i <= n; ++i) {
    t->read_record(i, rec);
    ASSERT_EQ(t->get_field(rec, 0).num(), i);
  }
  t->read_record(100, rec);
  t->put_field(rec, 0, Value(-1));
  t->write_record(100, rec);
  for (uint32_t i = n; i >= 1; --i) {
    t->read_record(i, rec);
    ASSERT_EQ(t->get_field(rec, 0).num(), i == 100 ? -1.0 : i);
  }
  for (uint32_t k = 0; k < 2000; ++k) {
    uint32_t i = (k * 7919u) % n + 1;
    t->read_record(i, rec);
    ASSERT_EQ(t->get_field(rec, 0).num(), i == 100 ? -1.0 : i);
  }
  uint32_t seen = 0;
  t->scan([&](uint32_t recno, const char* r) {
    ++seen;
    EXPECT_EQ(t->get_field(std::string(r, 9), 0).num(), recno == 100 ? -1.0 : recno);
  });
  EXPECT_EQ(seen, n);
  EXPECT_THROW(t->read_record(0, rec), TableError);
  EXPECT_THROW(t->read_record(n + 1, rec), TableError);
}

// Another program cuts the table short while it is open (the records are
// read from a mapping of the file): a record no longer in the file, wholly
// or in part, is an error that names the record, never a crash or a record
// of zeros, and the records still there read as before.
TEST(DbfFile, RecordsCutOffByAnotherProgramAreErrors) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  const uint32_t n = 5000;
  write_numbered(path, n);
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, false);
  std::string rec;
  t->read_record(4000, rec);
  ASSERT_EQ(t->get_field(rec, 0).num(), 4000);
  {
    std::unique_ptr<kv::platform::File> other;
    kv::platform::OpenOptions o;
    o.access = kv::platform::Access::ReadWrite;
    ASSERT_EQ(kv::platform::posix_file_system().open(path, o, other), 0);
    uint64_t record_1000 = t->header_length() + 999u * t->record_length();
    ASSERT_EQ(other->truncate(record_1000 + 4), 0);
  }
  for (uint32_t gone : {4000u, 1000u, 4999u}) {
    try {
      t->read_record(gone, rec);
      ADD_FAILURE() << "record " << gone << " read as " << t->get_field(rec, 0).num();
    } catch (const TableError& e) {
      EXPECT_NE(std::string(e.what()).find("record " + std::to_string(gone)), std::string::npos)
          << e.what();
    }
  }
  for (uint32_t kept : {999u, 10u, 1u}) {
    t->read_record(kept, rec);
    EXPECT_EQ(t->get_field(rec, 0).num(), kept);
  }
}

// Another program moves a copy over the open table, moves the table away
// or cuts it short: a record write or an append is refused before any byte
// reaches either file, with Retry and no Default; once the file opened is
// back as it was, the same write goes to it.  A file that lost only its
// end-of-file byte still holds every record and is written as usual.
TEST(DbfFile, WritesAreRefusedWhileTheNameShowsAnotherFileOrAShortOne) {
  enum class Change { Replaced, Moved, CutShort, EndByteCut };
  struct Case {
    const char* name;
    Change change;
    const char* reason;  // nullptr: the write is made
  };
  const Case cases[] = {
      {"replaced", Change::Replaced, "replaced by another program since it was opened"},
      {"moved", Change::Moved, "moved or removed by another program since it was opened"},
      {"cut short", Change::CutShort, "cut short by another program since it was opened"},
      {"end byte cut", Change::EndByteCut, nullptr},
  };
  auto& fs = kv::platform::posix_file_system();
  for (const Case& c : cases) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (append ? ", an append" : ", a record written"));
      ScratchDir dir;
      const std::string path = dir.file("t.dbf"), kept = dir.file("kept.dbf");
      write_numbered(path, 3);
      const std::string before = slurp(path);
      auto t = DbfFile::open(fs, path, true, false);
      const bool renamed = c.change == Change::Replaced || c.change == Change::Moved;
      if (c.change == Change::Replaced) {
        ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
        spit(dir.file("new.dbf"), before);
        ASSERT_EQ(::rename(dir.file("new.dbf").c_str(), path.c_str()), 0);
      } else if (c.change == Change::Moved) {
        ASSERT_EQ(::rename(path.c_str(), kept.c_str()), 0);
      } else {
        uint64_t record_3 = t->header_length() + 2u * t->record_length();
        off_t size =
            static_cast<off_t>(c.change == Change::CutShort ? record_3 + 4 : before.size() - 1);
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
      }
      const std::string opened = renamed ? kept : path, left = slurp(opened);
      std::string rec = t->blank_record();
      t->put_field(rec, 0, Value(99));
      auto write = [&] {
        if (append)
          t->append(rec);
        else
          t->write_record(3, rec);
      };
      if (c.reason) {
        try {
          write();
          ADD_FAILURE() << "written";
        } catch (const TableError& e) {
          EXPECT_EQ(e.op, TableOp::Write);
          EXPECT_EQ(e.reason, c.reason);
          EXPECT_TRUE(e.can_retry);
          EXPECT_FALSE(e.can_default);
          EXPECT_TRUE(e.nothing_written);
        }
        EXPECT_EQ(slurp(opened), left);
        if (c.change == Change::Replaced) {
          EXPECT_EQ(slurp(path), before);
        }
        if (renamed)
          ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
        else
          spit(path, before);  // the same file, its bytes put back
      }
      write();
      t.reset();
      auto back = DbfFile::open(fs, path, false, true);
      ASSERT_EQ(back->record_count(), append ? 4u : 3u);
      back->read_record(append ? 4 : 3, rec);
      EXPECT_EQ(back->get_field(rec, 0).num(), 99);
    }
  }
}

// The operating system's files, counting the reads made through them.
struct ReadCounter : kv::test::ForwardingFileSystem {
  struct Counted : kv::test::ForwardingFile {
    Counted(std::unique_ptr<File> f, int& reads) : ForwardingFile(std::move(f)), reads(reads) {}
    int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
      ++reads;
      return ForwardingFile::read_at(buf, n, off, got);
    }
    int& reads;
  };
  int reads = 0;
  std::unique_ptr<kv::platform::File> wrap(const std::string&,
                                           std::unique_ptr<kv::platform::File> f) override {
    return std::make_unique<Counted>(std::move(f), reads);
  }
};

// A walk forward that skips a few records at a time (one key's records in
// index order) is served by a few large reads, agreeing with the file also
// after a write into the block; wide jumps are still read one by one.
TEST(DbfFile, SparseForwardWalkReadsAhead) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  const uint32_t n = 20000;
  write_numbered(path, n);
  ReadCounter fs;
  auto t = DbfFile::open(fs, path, true, false);
  std::string rec;
  auto walk = [&](uint32_t step) {
    fs.reads = 0;
    int records = 0;
    for (uint32_t i = 1 + step / 2; i <= n; i += step, ++records) {
      t->read_record(i, rec);
      EXPECT_EQ(t->get_field(rec, 0).num(), i == 1001 ? -7.0 : i);
    }
    return std::pair(records, fs.reads);
  };
  auto [records, reads] = walk(25);
  EXPECT_EQ(records, 800);
  EXPECT_LT(reads, 40);
  t->read_record(1001, rec);
  t->put_field(rec, 0, Value(-7));
  t->write_record(1001, rec);
  std::tie(records, reads) = walk(25);
  EXPECT_LT(reads, 40);
  // 2000 records of 9 bytes apart: past the gap worth reading across.
  std::tie(records, reads) = walk(2000);
  EXPECT_EQ(reads, records);
}

// A second opener, here another process, is refused with "in use" and Retry;
// once the first has closed the table the retry succeeds.
TEST(DbfFile, ExclusiveOpenLocksOutOtherProcesses) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    try {
      auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
      char c = 'o';
      if (::write(up[1], &c, 1) != 1) rc = 2;
      if (::read(down[0], &c, 1) != 1) rc = 3;
    } catch (...) {
      rc = 1;
    }
    char c = 'c';
    if (::write(up[1], &c, 1) != 1) rc = 4;
    ::_exit(rc);
  }
  char c = 0;
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  for (bool exclusive : {true, false}) {
    try {
      DbfFile::open(kv::platform::posix_file_system(), path, exclusive, exclusive);
      ADD_FAILURE() << "opened a table held by another process";
    } catch (const TableError& e) {
      EXPECT_EQ(e.op, TableOp::Open);
      EXPECT_EQ(e.reason, "in use by another program");
      EXPECT_TRUE(e.can_retry);
    }
  }
  ASSERT_EQ(::write(down[1], &c, 1), 1);
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  EXPECT_EQ(c, 'c');
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NO_THROW(DbfFile::open(kv::platform::posix_file_system(), path, true, false));
  for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}

TEST(DbfFile, SecondExclusiveOpenInTheSameProcessIsRefused) {
  ScratchDir dir;
  std::string path = dir.file("t.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, {{"N", 'N', 6, 0, 0}});
  auto first = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  EXPECT_THROW(DbfFile::open(kv::platform::posix_file_system(), path, true, false), TableError);
  first.reset();
  EXPECT_NO_THROW(DbfFile::open(kv::platform::posix_file_system(), path, true, false));
}

}  // namespace
}  // namespace kv::table
