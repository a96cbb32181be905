// Crash safety: a child process edits or appends in a loop, confirming each
// completed change through a pipe, and is killed with SIGKILL at a random
// moment.  After every kill the table must open, its record count must agree
// with the file's size, and every confirmed change must be in it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "table/dbf_file.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::ScratchDir;

constexpr int kTrials = 50;

// Runs body in a child, waits for its first confirmation, lets it run a
// random while longer, kills it, and answers every value it confirmed.
template <class T>
std::vector<T> run_and_kill(const std::function<void(int fd)>& body, std::mt19937& rng) {
  int p[2];
  if (::pipe(p) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    try {
      body(p[1]);
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(p[1]);
  std::string got;
  char buf[4096];
  while (got.size() < sizeof(T)) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::usleep(std::uniform_int_distribution<unsigned>(0, 2000)(rng));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  std::vector<T> out(got.size() / sizeof(T));
  std::memcpy(out.data(), got.data(), out.size() * sizeof(T));
  return out;
}

void confirm(int fd, const void* v, size_t n) {
  if (::write(fd, v, n) != static_cast<ssize_t>(n)) ::_exit(2);
}

std::vector<FieldDesc> seq_fields() { return {{"SEQ", 'N', 10, 0, 0}, {"PAD", 'C', 30, 0, 0}}; }

double seq_of(const DbfFile& t, uint32_t r) {
  std::string rec;
  t.read_record(r, rec);
  return t.get_field(rec, 0).num();
}

TEST(DbfCrash, KilledWhileEditingKeepsEveryConfirmedEdit) {
  ScratchDir dir;
  std::string path = dir.file("edits.dbf");
  const uint32_t n = 37;
  {
    DbfWriter w(kv::platform::posix_file_system(), path, seq_fields());
    for (uint32_t i = 0; i < n; ++i) w.add(w.blank_record());
    w.finish();
  }
  const long long expected_size = 32 + 64 + 1 + n * 41 + 1;
  std::mt19937 rng(12345);
  long long next = 1;
  long long total = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const long long start = next;
    auto done = run_and_kill<long long>(
        [&](int fd) {
          auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
          std::string rec;
          for (long long s = start;; ++s) {
            uint32_t r = static_cast<uint32_t>(s % n) + 1;
            t->read_record(r, rec);
            t->put_field(rec, 0, Value(s));
            t->write_record(r, rec);
            confirm(fd, &s, sizeof s);
          }
        },
        rng);
    ASSERT_FALSE(done.empty());
    long long last = done.back();
    total += static_cast<long long>(done.size());
    auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    ASSERT_EQ(t->record_count(), n);
    ASSERT_EQ(t->header_record_count(), n);
    ASSERT_EQ(test::file_size(path), expected_size);
    for (uint32_t r = 1; r <= n; ++r) {
      // The last confirmed edit of this record, and at most the one edit
      // after the last confirmation.
      long long want = last;
      while (want >= start && static_cast<uint32_t>(want % n) + 1 != r) --want;
      double v = seq_of(*t, r);
      if (want >= start) {
        EXPECT_GE(v, want) << "record " << r;
      }
      EXPECT_LE(v, last + 1) << "record " << r;
      next = std::max(next, static_cast<long long>(v) + 1);
    }
  }
  EXPECT_GT(total, kTrials);
}

TEST(DbfCrash, KilledWhileAppendingKeepsEveryConfirmedRecord) {
  ScratchDir dir;
  std::string path = dir.file("appends.dbf");
  DbfFile::create(kv::platform::posix_file_system(), path, seq_fields());
  const long long header = 32 + 64 + 1, record = 41;
  std::mt19937 rng(54321);
  std::set<uint32_t> left_blank;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto done = run_and_kill<uint32_t>(
        [&](int fd) {
          auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
          std::string rec;
          for (;;) {
            uint32_t r = t->append_blank();
            t->read_record(r, rec);
            t->put_field(rec, 0, Value(static_cast<long long>(r)));
            t->write_record(r, rec);
            confirm(fd, &r, sizeof r);
          }
        },
        rng);
    ASSERT_FALSE(done.empty());
    uint32_t confirmed = done.back();
    auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
    uint32_t count = t->record_count();
    ASSERT_EQ(t->header_record_count(), count) << "the header counts records the file lacks";
    ASSERT_GE(count, confirmed);
    ASSERT_LE(count, confirmed + 1);
    // The file holds the counted records and its end-of-file byte; a kill
    // between writing a record and counting it leaves that one record more,
    // or part of it: the kernel may stop a write killed mid-way at a page
    // boundary.  Nothing beyond one uncounted record is ever there.
    long long size = test::file_size(path);
    EXPECT_TRUE(size >= header + count * record + 1 && size <= header + (count + 1) * record + 1)
        << "size " << size << " for " << count << " records";
    for (uint32_t r = 1; r <= confirmed; ++r) {
      if (left_blank.count(r) == 0) {
        ASSERT_EQ(seq_of(*t, r), r) << "record " << r;
      }
    }
    if (count > confirmed) {
      // Appended but killed before its value was written: it stays blank.
      double v = seq_of(*t, count);
      EXPECT_TRUE(v == 0 || v == count);
      if (v == 0) left_blank.insert(count);
    }
  }
}

}  // namespace
}  // namespace kv::table
