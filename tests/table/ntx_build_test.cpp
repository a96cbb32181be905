// Index builds: the same file whatever the memory budget, the half-page
// minimum on every page whatever the count, stable order, clean failure,
// and builds killed at random moments leaving the old index or the new one.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "host/fault_file_system.h"
#include "host/temp_files.h"
#include "ntx_test_util.h"
#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/ntx_index.h"
#include "table/table_error.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::build_from;
using test::char_spec;
using test::Entry;
using test::raw_walk;
using test::ScratchDir;

std::vector<Entry> random_keys(size_t n, unsigned distinct, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Entry> keys;
  for (uint32_t r = 1; r <= n; ++r) keys.emplace_back("P" + std::to_string(rng() % distinct), r);
  return keys;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Builds the keys at the default budget (big.ntx) and at 64 KiB (mid.ntx)
// and 16 KiB (small.ntx): the same file each time, holding every key, in
// (key, record) order.
void expect_same_file_whatever_the_budget(ScratchDir& dir, const KeySpec& spec,
                                          const std::vector<Entry>& keys) {
  build_from(dir.file("big.ntx"), spec, keys);
  build_from(dir.file("mid.ntx"), spec, keys, 64u << 10);
  build_from(dir.file("small.ntx"), spec, keys, 16u << 10);
  std::string big = test::slurp(dir.file("big.ntx"));
  EXPECT_EQ(test::slurp(dir.file("mid.ntx")), big);
  EXPECT_EQ(test::slurp(dir.file("small.ntx")), big);
  test::RawTree t = raw_walk(big);
  EXPECT_EQ(t.problem, "");
  std::vector<Entry> want;
  for (auto& [k, r] : keys) want.emplace_back(encode_key(Value(k), spec), r);
  std::stable_sort(want.begin(), want.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  EXPECT_EQ(t.entries, want);
}

TEST(Build, SameFileWhateverTheBudget) {
  ScratchDir dir;
  // 64 MiB: one run in memory; 64 KiB: runs of 4096 merged at once; 16 KiB:
  // runs of 1024, merged two at a time over several passes.
  expect_same_file_whatever_the_budget(dir, char_spec(10), random_keys(30000, 3000, 5));
  // Runs live in unlinked files: nothing but the three indexes is left.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"big.ntx", "mid.ntx", "small.ntx"}));
}

TEST(Build, KeysOutOfRecordOrderSortByRecordToo) {
  ScratchDir dir;
  std::vector<Entry> keys = random_keys(5000, 50, 9);
  std::reverse(keys.begin(), keys.end());
  for (size_t budget : {size_t{64} << 20, size_t{16} << 10}) {
    std::string path = dir.file("r" + std::to_string(budget) + ".ntx");
    build_from(path, char_spec(6), keys, budget);
    test::RawTree t = raw_walk(test::slurp(path));
    EXPECT_EQ(t.problem, "") << budget;  // includes the (key, record) order check
    EXPECT_EQ(t.entries.size(), keys.size());
  }
}

// Keys in record order for a while (runs already written sorted on the key
// alone), then out of order: both kinds of run must merge into one order.
TEST(Build, RecordOrderLostAfterRunsWereWritten) {
  ScratchDir dir;
  std::vector<Entry> keys = random_keys(20000, 300, 4);
  std::reverse(keys.begin() + 15000, keys.end());
  build_from(dir.file("big.ntx"), char_spec(6), keys);
  build_from(dir.file("small.ntx"), char_spec(6), keys, 16u << 10);
  std::string big = test::slurp(dir.file("big.ntx"));
  EXPECT_EQ(test::slurp(dir.file("small.ntx")), big);
  test::RawTree t = raw_walk(big);
  EXPECT_EQ(t.problem, "");
  EXPECT_EQ(t.entries.size(), keys.size());
}

TEST(Build, UniqueKeepsTheFirstRecordOfEachKeyWhateverTheBudget) {
  ScratchDir dir;
  std::vector<Entry> keys = random_keys(20000, 700, 8);
  KeySpec spec = char_spec(8);
  spec.unique = true;
  build_from(dir.file("big.ntx"), spec, keys);
  build_from(dir.file("small.ntx"), spec, keys, 16u << 10);
  std::string big = test::slurp(dir.file("big.ntx"));
  EXPECT_EQ(test::slurp(dir.file("small.ntx")), big);
  std::map<std::string, uint32_t> first;
  for (auto& [k, r] : keys) first.emplace(encode_key(Value(k), spec), r);
  std::vector<Entry> want(first.begin(), first.end());
  test::RawTree t = raw_walk(big);
  EXPECT_EQ(t.problem, "");
  EXPECT_EQ(t.entries, want);
}

TEST(Build, EveryPageAtOrAboveHalfForAnyCount) {
  ScratchDir dir;
  // Key sizes for 2, 3, 5 and 45 items a page.
  for (int key_size : {256, 200, 150, 12}) {
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 24; ++n) counts.push_back(n);
    for (size_t n : {31, 47, 63, 100, 255, 1000, 2115, 2116, 4000}) counts.push_back(n);
    for (size_t n : counts) {
      std::string path = dir.file("s.ntx");
      build_from(path, char_spec(key_size), random_keys(n, 7, static_cast<unsigned>(n)));
      test::RawTree t = raw_walk(test::slurp(path));
      ASSERT_EQ(t.problem, "") << "key size " << key_size << ", " << n << " entries";
      ASSERT_EQ(t.entries.size(), n);
    }
  }
}

TEST(Build, FailureLeavesTheOldFileAndNoTemporaries) {
  ScratchDir dir;
  std::string path = dir.file("x.ntx");
  build_from(path, char_spec(8), random_keys(100, 10, 1));
  std::string before = test::slurp(path);
  for (size_t budget : {size_t{64} << 20, size_t{16} << 10}) {
    size_t given = 0;
    auto failing = [&](std::string& k, uint32_t& r) {
      if (++given > 20000) throw std::runtime_error("table read failed");
      k = "K" + std::to_string(given % 97);
      r = static_cast<uint32_t>(given);
      return true;
    };
    EXPECT_THROW(
        NtxIndex::build(kv::platform::posix_file_system(), path, char_spec(8), failing, budget),
        std::runtime_error);
    EXPECT_EQ(test::slurp(path), before);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.ntx"});
  }
}

// A temporary no build claims any longer goes; one claimed stays, and so
// does a name as earlier versions named theirs (it may be the user's).
TEST(Build, RemovesTemporariesOfKilledBuilds) {
  ScratchDir dir;
  std::string path = dir.file("x.ntx");
  std::string stale = path + ".kvtmp-00000000000000aa";
  std::string old_name = path + ".tmp-4000000-0";
  test::spit(stale, "half a file");
  test::spit(old_name, "a file of the user's, or of an earlier version");
  std::string live;
  std::unique_ptr<kv::platform::File> claim;
  ASSERT_EQ(kv::platform::make_temp(kv::platform::posix_file_system(), path, 0644, live, claim), 0);
  build_from(path, char_spec(8), random_keys(10, 5, 1));
  auto name = [](const std::string& p) { return std::filesystem::path(p).filename().string(); };
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"x.ntx", name(live), name(old_name)}));
}

TEST(Build, VersionRaisedOverTheOldFile) {
  ScratchDir dir;
  std::string path = dir.file("v.ntx");
  build_from(path, char_spec(8), random_keys(10, 5, 1));
  uint32_t v1 = get16(test::slurp(path), 2);
  build_from(path, char_spec(8), random_keys(10, 5, 1));
  EXPECT_EQ(get16(test::slurp(path), 2), (v1 + 1) & 0xFFFF);
}

// A table of n records with random places, written in one go.
void write_table(const std::string& path, uint32_t n, unsigned seed) {
  std::vector<FieldDesc> fields{{"CITY", 'C', 12, 0, 0}, {"FREQUENCY", 'N', 12, 4, 0}};
  DbfWriter w(kv::platform::posix_file_system(), path, fields);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < n; ++i) {
    std::string rec = w.blank_record();
    w.put_field(rec, 0, Value("TOWN" + std::to_string(rng() % 500)));
    w.put_field(rec, 1, Value::number(150 + (rng() % 4000) * 0.00625, 12, 4));
    w.add(rec);
  }
  w.finish();
}

std::vector<uint32_t> walk(NtxIndex& ix) {
  std::vector<uint32_t> out;
  uint32_t r = 0;
  for (bool ok = ix.first(r); ok; ok = ix.next(r)) out.push_back(r);
  return out;
}

// Many records to a key, record numbers far apart (several bytes each in a
// sorted run) and groups of one key longer than a run's block: the same
// file whatever the budget.
TEST(Build, LongGroupsAndFarRecordNumbersWhateverTheBudget) {
  ScratchDir dir;
  std::vector<Entry> keys;
  std::mt19937 rng(11);
  uint32_t recno = 1;
  for (size_t i = 0; i < 30000; ++i) {
    // Mostly one key, in stretches; steps of 1 to 2^28 / 3, so record
    // numbers past 2^28.
    keys.emplace_back(i % 7000 < 6000 ? "SAME" : "K" + std::to_string(rng() % 40), recno);
    recno += i % 5000 == 0 ? (1u << 28) / 3 : 1 + rng() % 300;
  }
  expect_same_file_whatever_the_budget(dir, char_spec(6), keys);
}

long resident_kib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The memory of a finished build goes back to the system: a program that
// built its indexes holds no more than one that found them.
TEST(Build, FinishedBuildsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose";
#endif
#endif
  ScratchDir dir;
  platform::FileSystem& os = platform::posix_file_system();
  std::string t_path = dir.file("t.dbf"), ix_path = dir.file("city.ntx");
  write_table(t_path, 200000, 3);
  auto t = DbfFile::open(os, t_path, false, true);
  KeyExpr city = KeyExpr::compile("city", *t), freq = KeyExpr::compile("frequency", *t);
#ifdef __GLIBC__
  ::malloc_trim(0);  // what earlier tests left with the allocator
#endif
  long before = resident_kib();
  // In memory, then past a budget with runs in memory and in files.
  for (size_t budget : {size_t{64} << 20, size_t{1} << 20, size_t{64} << 10}) {
    build_index(os, ix_path, *t, city, budget);
    build_index(os, ix_path, *t, freq, budget);
  }
  EXPECT_LT(resident_kib() - before, 1024);
}

// A child builds the same index file from table A, then from table B, over
// and over, and is killed at a random moment.  Afterwards the index must be
// whole and be exactly A's index or B's.
TEST(Build, KilledBuildsLeaveTheOldIndexOrTheNew) {
  ScratchDir dir;
  std::string a_path = dir.file("a.dbf"), b_path = dir.file("b.dbf"),
              ix_path = dir.file("city.ntx");
  write_table(a_path, 20000, 1);
  write_table(b_path, 12000, 2);
  auto a = DbfFile::open(kv::platform::posix_file_system(), a_path, false, true);
  auto b = DbfFile::open(kv::platform::posix_file_system(), b_path, false, true);
  KeyExpr ka = KeyExpr::compile("city", *a), kb = KeyExpr::compile("city", *b);
  build_index(kv::platform::posix_file_system(), ix_path, *b, kb);
  std::vector<uint32_t> want_b =
      walk(*NtxIndex::open(kv::platform::posix_file_system(), ix_path, false));
  build_index(kv::platform::posix_file_system(), ix_path, *a, ka);
  std::vector<uint32_t> want_a =
      walk(*NtxIndex::open(kv::platform::posix_file_system(), ix_path, false));
  ASSERT_EQ(want_a.size(), 20000u);
  ASSERT_EQ(want_b.size(), 12000u);

  std::mt19937 rng(42);
  for (int trial = 0; trial < 60; ++trial) {
    pid_t pid = ::fork();
    if (pid == 0) {
      try {
        for (;;) {
          build_index(kv::platform::posix_file_system(), ix_path, *b, kb);
          build_index(kv::platform::posix_file_system(), ix_path, *a, ka);
        }
      } catch (...) {
      }
      ::_exit(1);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 40000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped building by itself";
    std::vector<uint32_t> got;
    ASSERT_NO_THROW(got = walk(*NtxIndex::open(kv::platform::posix_file_system(), ix_path, true)))
        << "trial " << trial;
    ASSERT_EQ(raw_walk(test::slurp(ix_path)).problem, "") << "trial " << trial;
    if (got != want_a && got != want_b)
      FAIL() << "trial " << trial << ": the index is neither the old one nor the new one";
  }
  // The next build clears what the killed ones left behind.
  build_index(kv::platform::posix_file_system(), ix_path, *a, ka);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.dbf", "b.dbf", "city.ntx"}));
}

// Each call of a build that changes state failed, and the machine stopped
// at each, in turn: a failed build leaves the old index and nothing else, a
// crashed one the old index or the new, whole, and never a temporary file.
TEST(Build, FailedOrCrashedAtEveryCallLeavesTheOldIndexOrTheNew) {
  ScratchDir dir;
  platform::FileSystem& os = platform::posix_file_system();
  std::string a_path = dir.file("a.dbf"), b_path = dir.file("b.dbf"),
              ix_path = dir.file("city.ntx");
  write_table(a_path, 3000, 1);
  write_table(b_path, 2000, 2);
  auto a = DbfFile::open(os, a_path, false, true);
  auto b = DbfFile::open(os, b_path, false, true);
  KeyExpr ka = KeyExpr::compile("city", *a), kb = KeyExpr::compile("city", *b);
  build_index(os, ix_path, *b, kb);
  std::vector<uint32_t> want_b = walk(*NtxIndex::open(os, ix_path, false));
  const std::set<std::string> names{"a.dbf", "b.dbf", "city.ntx"};
  // In memory, and with runs in temporary files merged over several passes.
  for (size_t budget : {size_t{64} << 20, size_t{16} << 10}) {
    platform::FaultFileSystem fs(os);
    build_index(fs, ix_path, *b, kb, budget);
    uint64_t n = fs.state_changes();
    build_index(os, ix_path, *a, ka);
    std::vector<uint32_t> want_a = walk(*NtxIndex::open(os, ix_path, false));
    // The names as the program sees them.
    auto names_now = [&] {
      std::vector<std::string> v;
      EXPECT_EQ(fs.list(dir.path(), v), 0);
      return std::set<std::string>(v.begin(), v.end());
    };
    ASSERT_GT(n, budget < (1u << 20) ? 10u : 4u);
    for (uint64_t k = 1; k <= n; ++k) {
      fs.fail_at(k, k % 2 ? ENOSPC : EIO);
      EXPECT_THROW(build_index(fs, ix_path, *b, kb, budget), TableError) << "call " << k;
      // Only the folder's sync, after the rename, leaves the new one.
      EXPECT_EQ(walk(*NtxIndex::open(os, ix_path, false)), k == n ? want_b : want_a)
          << "call " << k;
      EXPECT_EQ(names_now(), names) << "call " << k;
      if (k == n) build_index(os, ix_path, *a, ka);
      for (auto loss : {platform::FaultFileSystem::Loss::Unsynced,
                        platform::FaultFileSystem::Loss::PartOfUnsynced}) {
        fs.crash_at(k, loss);
        EXPECT_THROW(build_index(fs, ix_path, *b, kb, budget), TableError) << "call " << k;
        ASSERT_TRUE(fs.crashed());
        fs.settle();
        fs.clear();
        std::vector<uint32_t> got;
        ASSERT_NO_THROW(got = walk(*NtxIndex::open(os, ix_path, false))) << "call " << k;
        ASSERT_EQ(raw_walk(test::slurp(ix_path)).problem, "") << "call " << k;
        EXPECT_TRUE(got == want_a || got == want_b) << "call " << k;
        EXPECT_EQ(names_in(dir.path()), names) << "call " << k;
        if (got == want_b) build_index(os, ix_path, *a, ka);  // the old one again
      }
    }
  }
}

}  // namespace
}  // namespace kv::table
