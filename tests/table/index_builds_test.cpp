// Several indexes from one scan: each file the same bytes as its build
// alone, over tables of every shape and budgets that keep the keys in memory
// or send runs to files; a build that fails leaves the others standing.
#include "table/index_builds.h"

#include <gtest/gtest.h>

#include <random>

#include "ntx_test_util.h"
#include "table/dbf_file.h"
#include "table/key_expr.h"
#include "table/table_error.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::ScratchDir;

// The wide key last: the larger tables leave it out, to stay quick.
const char* const kKeys[] = {"city", "county", "frequency", "UPPER(city)+county", "wide"};

// n records over few places (long runs of equal keys), some deleted,
// frequencies negative, zero and fractional, and a 256-byte field: the
// widest key, two to a page.
void write_table(const std::string& path, uint32_t n, unsigned seed) {
  std::vector<FieldDesc> fields{{"CITY", 'C', 12, 0, 0},
                                {"COUNTY", 'C', 20, 0, 0},
                                {"FREQUENCY", 'N', 12, 4, 0},
                                {"WIDE", 'C', 254, 0, 0}};
  DbfWriter w(platform::posix_file_system(), path, fields);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < n; ++i) {
    std::string rec = w.blank_record();
    if (rng() % 7 == 0) rec[0] = '*';
    w.put_field(rec, 0, Value("town" + std::to_string(rng() % 40)));
    w.put_field(rec, 1, Value("COUNTY " + std::to_string(rng() % 9)));
    w.put_field(rec, 2, Value::number((static_cast<int>(rng() % 3000) - 200) * 0.0625, 12, 4));
    w.put_field(rec, 3, Value(std::string(200, 'w') + std::to_string(rng() % 50)));
    w.add(rec);
  }
  w.finish();
}

TEST(IndexBuilds, EachFileIsTheOneItsBuildAloneWrites) {
  struct Shape {
    const char* name;
    uint32_t records;
    size_t budget;
    size_t keys;  // the first of kKeys
  } shapes[] = {
      {"empty", 0, 64u << 20, 5},
      {"one record", 1, 64u << 20, 5},
      {"a few pages", 300, 64u << 20, 5},
      {"keys in memory", 5000, 64u << 20, 4},
      {"chunk runs in files", 5000, 64u << 10, 4},
      // The city's build gets 270,000 bytes: chunks of 1,687 keys, six runs
      // for a fan-in of 4, so three are merged first.
      {"runs merged in part first", 9500, 1620000, 4},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    ScratchDir dir;
    std::string t_path = dir.file("t.dbf");
    write_table(t_path, s.records, s.records + 1);
    auto t = DbfFile::open(platform::posix_file_system(), t_path, false, true);
    std::vector<IndexJob> jobs;
    std::vector<size_t> in_order;
    for (size_t i = 0; i < s.keys; ++i) {
      jobs.push_back(
          {dir.file("all" + std::to_string(i) + ".ntx"), KeyExpr::compile(kKeys[i], *t)});
      in_order.push_back(i);
    }
    std::vector<size_t> built;
    auto errors = build_indexes(
        platform::posix_file_system(), *t, jobs, [&](size_t i) { built.push_back(i); }, s.budget);
    EXPECT_EQ(built, in_order);
    for (size_t i = 0; i < s.keys; ++i) {
      ASSERT_FALSE(errors[i]) << kKeys[i];
      std::string alone = dir.file("one" + std::to_string(i) + ".ntx");
      build_index(platform::posix_file_system(), alone, *t, KeyExpr::compile(kKeys[i], *t));
      std::string bytes = test::slurp(jobs[i].path);
      EXPECT_EQ(bytes, test::slurp(alone)) << kKeys[i];
      test::RawTree tree = test::raw_walk(bytes);
      EXPECT_EQ(tree.problem, "") << kKeys[i];
      EXPECT_EQ(tree.entries.size(), s.records) << kKeys[i];
    }
  }
}

// The second job cannot create its file: its error comes back, the others
// are built and announced in order.
TEST(IndexBuilds, AFailedBuildLeavesTheOthers) {
  ScratchDir dir;
  std::string t_path = dir.file("t.dbf");
  write_table(t_path, 5000, 3);
  auto t = DbfFile::open(platform::posix_file_system(), t_path, false, true);
  std::vector<IndexJob> jobs;
  jobs.push_back({dir.file("city.ntx"), KeyExpr::compile("city", *t)});
  jobs.push_back({dir.file("no such folder/county.ntx"), KeyExpr::compile("county", *t)});
  jobs.push_back({dir.file("freq.ntx"), KeyExpr::compile("frequency", *t)});
  std::vector<size_t> built;
  auto errors =
      build_indexes(platform::posix_file_system(), *t, jobs, [&](size_t i) { built.push_back(i); });
  EXPECT_EQ(built, (std::vector<size_t>{0, 2}));
  ASSERT_TRUE(errors[1]);
  try {
    std::rethrow_exception(errors[1]);
  } catch (const TableError& e) {
    EXPECT_EQ(e.file, dir.file("no such folder/county.ntx"));
  }
  EXPECT_FALSE(errors[0]);
  EXPECT_FALSE(errors[2]);
  EXPECT_EQ(test::raw_walk(test::slurp(dir.file("freq.ntx"))).entries.size(), 5000u);
}

}  // namespace
}  // namespace kv::table
