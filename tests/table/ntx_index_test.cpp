// The index file: key encoding, the page layout as bytes, seeking, the
// cursor, insert and remove against a model, locking, and damaged files.
#include "table/ntx_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ntx_test_util.h"
#include "table/table_error.h"
#include "table_test_util.h"

namespace kv::table {
namespace {

using test::build_from;
using test::char_spec;
using test::Entry;
using test::raw_walk;
using test::ScratchDir;

KeySpec num_spec(int size, int decimals) {
  KeySpec s;
  s.expr = "frequency";
  s.type = KeyType::Numeric;
  s.key_size = size;
  s.decimals = decimals;
  return s;
}

std::vector<uint32_t> walk_forward(NtxIndex& ix) {
  std::vector<uint32_t> out;
  uint32_t r = 0;
  for (bool ok = ix.first(r); ok; ok = ix.next(r)) out.push_back(r);
  return out;
}

std::vector<uint32_t> walk_backward(NtxIndex& ix) {
  std::vector<uint32_t> out;
  uint32_t r = 0;
  for (bool ok = ix.last(r); ok; ok = ix.prev(r)) out.push_back(r);
  return out;
}

TEST(NumericKey, ByteOrderIsNumericOrder) {
  // Ascending values over negatives, zero, fractions and the largest the
  // key holds; the keys must sort the same way as plain bytes.
  const double values[] = {-9999.9999, -1000,   -155.745, -155.7449, -2,  -1.5,        -1, -0.5,
                           -0.0001,    0,       0.0001,   0.5,       1,   1.5,         2,  9.99,
                           10,         155.745, 155.7451, 999.5,     1e6, 9999999.9999};
  KeySpec s = num_spec(12, 4);
  std::vector<std::string> keys;
  for (double v : values) keys.push_back(encode_key(Value::number(v, 12, 4), s));
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(keys[i - 1], keys[i]) << values[i - 1] << " against " << values[i];
  for (const std::string& k : keys) EXPECT_EQ(k.size(), 12u);
}

TEST(NumericKey, Texts) {
  struct Case {
    double v;
    int size, decimals;
    const char* key;
  } cases[] = {
      {155.745, 12, 4, "0000155.7450"},  // leading blanks become zeros
      {155.745, 11, 4, "000155.7450"},   // the index's own size, not the value's
      {0, 12, 4, "0000000.0000"},
      {-0.00001, 12, 4, "0000000.0000"},  // rounds to zero: no negative zero
      {-1.5, 8, 2, ",9998.49"},           // complemented digits after the lead
      {-155.745, 12, 4, ",999844.2549"},
      {42, 5, 0, "00042"},
      {-42, 5, 0, ",9957"},
      {123456, 5, 0, "99999"},   // too large: the highest key
      {-123456, 5, 0, ",0000"},  // too small: the lowest
      {-12345.5, 8, 2, ",0000.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode_key(Value::number(c.v, 20, 6), num_spec(c.size, c.decimals)), c.key) << c.v;
}

TEST(Keys, CharacterAndDate) {
  EXPECT_EQ(encode_key(Value("PITT"), char_spec(8)), "PITT    ");
  EXPECT_EQ(encode_key(Value("PITTSBURGH"), char_spec(4)), "PITT");
  KeySpec d = char_spec(8);
  d.type = KeyType::Date;
  EXPECT_EQ(encode_key(Value(make_date(1994, 7, 3)), d), "19940703");
  EXPECT_EQ(encode_key(Value(Date{}), d), "        ");
}

TEST(PageLayout, HeaderAndPagesAsBytes) {
  ScratchDir dir;
  std::string path = dir.file("city.ntx");
  // 3000 entries over 40 keys, record numbers ascending.
  std::vector<Entry> keys;
  for (uint32_t r = 1; r <= 3000; ++r)
    keys.emplace_back("TOWN" + std::to_string((r * 7919) % 40), r);
  build_from(path, char_spec(10, "city"), keys);
  std::string b = test::slurp(path);
  ASSERT_EQ(b.size() % 1024, 0u);
  EXPECT_EQ(get16(b, 0), 6u);
  EXPECT_EQ(get16(b, 12), 18u);  // item size
  EXPECT_EQ(get16(b, 14), 10u);  // key size
  EXPECT_EQ(get16(b, 16), 0u);
  EXPECT_EQ(get16(b, 18), 1022u / 20 - 1);  // max items
  EXPECT_EQ(get16(b, 20), (1022u / 20 - 1) / 2);
  EXPECT_EQ(std::string(b.c_str() + 22), "city");
  EXPECT_EQ(b[278], 0);
  EXPECT_EQ(get32(b, 8), 0u);  // no free page
  EXPECT_EQ(b.substr(279, 745), std::string(745, '\0'));
  uint32_t root = get32(b, 4);
  EXPECT_TRUE(root % 1024 == 0 && root >= 1024 && root < b.size());

  test::RawTree t = raw_walk(b);
  EXPECT_EQ(t.problem, "");
  EXPECT_GE(t.height, 2);
  std::vector<Entry> want;
  for (auto& [k, r] : keys) want.emplace_back(encode_key(Value(k), char_spec(10)), r);
  std::sort(want.begin(), want.end());  // (key, record): duplicates in record order
  EXPECT_EQ(t.entries, want);
}

TEST(PageLayout, EmptyIndexIsAnEmptyRootLeaf) {
  ScratchDir dir;
  std::string path = dir.file("e.ntx");
  build_from(path, char_spec(12), {});
  std::string b = test::slurp(path);
  EXPECT_EQ(b.size(), 2048u);
  EXPECT_EQ(get32(b, 4), 1024u);
  EXPECT_EQ(get16(b, 1024), 0u);
  auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  uint32_t r;
  bool found;
  EXPECT_FALSE(ix->first(r));
  EXPECT_FALSE(ix->last(r));
  EXPECT_FALSE(ix->seek("A", r, found));
  ix->insert("A", 1);
  EXPECT_TRUE(ix->first(r));
  EXPECT_EQ(r, 1u);
}

TEST(Seek, ComparesOverTheSoughtLength) {
  ScratchDir dir;
  std::string path = dir.file("c.ntx");
  std::vector<Entry> keys = {{"ALTOONA", 1},    {"PITTSBURGH", 2}, {"PITTSBURGH  EA", 3},
                             {"PITTSBURGH", 4}, {"PITTSTON", 5},   {"YORK", 6}};
  build_from(path, char_spec(15), keys);
  auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  uint32_t r = 0;
  bool found = false;
  struct Case {
    std::string sought;
    bool lands, found;
    uint32_t recno;
  } cases[] = {
      {"PITTSBURGH  ", true, true,
       2},  // 12 characters: keys beginning with them, first in record order
      {"PITTSBURGH", true, true, 2},
      {"PITTSBURGH  E", true, true, 3},  // the blanks count
      {"PITTS", true, true, 2},
      {"PITTSBURGH   ", true, true, 2},       // "PITTSBURGH" blank-padded to 15 matches 13 blanks
      {"PITTSBURGH  EA XYZ", true, true, 3},  // longer than the key: cut to 15
      {"PITTSBURGX", true, false, 5},         // not there: on the next key up
      {"B", true, false, 2},
      {"ZZZ", false, false, 0},  // past the last key
      {"", true, true, 1},
  };
  for (const Case& c : cases) {
    r = 0;
    EXPECT_EQ(ix->seek(c.sought, r, found), c.lands) << c.sought;
    EXPECT_EQ(found, c.found) << c.sought;
    if (c.lands) {
      EXPECT_EQ(r, c.recno) << c.sought;
    }
  }
  // After a seek the cursor walks on from there in key order.
  ASSERT_TRUE(ix->seek("PITTSBURGH", r, found));
  std::vector<uint32_t> after;
  for (bool ok = true; ok; ok = ix->next(r)) after.push_back(r);
  EXPECT_EQ(after, (std::vector<uint32_t>{2, 4, 3, 5, 6}));

  // A 12-character place in an index of 10-character keys: its first 10.
  std::string p10 = dir.file("c10.ntx");
  build_from(p10, char_spec(10), {{"PITTSBURGH", 7}, {"PITTSTON", 8}});
  auto ix10 = NtxIndex::open(kv::platform::posix_file_system(), p10, true);
  EXPECT_TRUE(ix10->seek("PITTSBURGH  ", r, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(r, 7u);
}

TEST(Seek, NumberInTheIndexsOwnSizeAndDecimals) {
  ScratchDir dir;
  for (int size : {12, 11}) {
    std::string path = dir.file("f" + std::to_string(size) + ".ntx");
    KeySpec s = num_spec(size, 4);
    std::vector<Entry> keys;
    const double freqs[] = {-3.25, 0, 151.625, 155.745, 155.745, 460.0125};
    uint32_t r = 1;
    for (double f : freqs) keys.emplace_back(encode_key(Value::number(f, size, 4), s), r++);
    build_from(path, s, keys);
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    ix->set_key_type(KeyType::Numeric);
    bool found = false;
    // The value comes typed in a 12-character field with 3 decimals.
    ASSERT_TRUE(ix->seek(ix->seek_key(Value::number(155.745, 12, 3)), r, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(r, 4u);
    ASSERT_TRUE(ix->seek(ix->seek_key(Value::number(-3.25, 5, 2)), r, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(r, 1u);
    ASSERT_TRUE(ix->seek(ix->seek_key(Value(155.7)), r, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(r, 4u);
    EXPECT_THROW(ix->seek_key(Value("155.745")), TableError);
  }
}

// Random inserts and removes against a multimap of (key, record), with
// checks of the file's structure and both walks along the way.  Large keys
// give pages of a few items, so the tree is deep and splits, borrows and
// merges happen all the time.
void model_test(int key_size, int ops, unsigned seed) {
  ScratchDir dir;
  std::string path = dir.file("m.ntx");
  std::mt19937 rng(seed);
  auto random_key = [&] { return "K" + std::to_string(rng() % 400); };
  std::vector<Entry> initial;
  for (uint32_t r = 1; r <= 500; ++r) initial.emplace_back(random_key(), r);
  KeySpec spec = char_spec(key_size);
  build_from(path, spec, initial);
  // Equal keys sit in record order; records are numbered in the order they
  // are added, which is the multimap's order among equal keys.
  std::multimap<std::string, uint32_t> present;
  for (auto& [k, r] : initial) present.emplace(encode_key(Value(k), spec), r);
  auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  uint32_t next_rec = 501;
  auto check = [&](const char* when) {
    // Forward, the entries with their keys (key() of each step), then the
    // record numbers backward.
    std::vector<Entry> walked;
    uint32_t r = 0;
    for (bool ok = ix->first(r); ok; ok = ix->next(r)) walked.emplace_back(ix->key(), r);
    ASSERT_EQ(walked, std::vector<Entry>(present.begin(), present.end())) << when;
    std::vector<uint32_t> want;
    for (auto& e : present) want.push_back(e.second);
    std::reverse(want.begin(), want.end());
    ASSERT_EQ(walk_backward(*ix), want) << when;
    test::RawTree t = raw_walk(test::slurp(path));
    ASSERT_EQ(t.problem, "") << when;
    ASSERT_EQ(t.entries.size(), present.size()) << when;
  };
  uint16_t version = static_cast<uint16_t>(get16(test::slurp(path), 2));
  for (int op = 0; op < ops; ++op) {
    bool grow = present.size() < 50 || (present.size() < 2000 && rng() % 100 < 55);
    if (grow) {
      std::string k = encode_key(Value(random_key()), spec);
      ix->insert(k, next_rec);
      present.emplace(k, next_rec++);
    } else {
      auto it = present.begin();
      std::advance(it, static_cast<long>(rng() % present.size()));
      ix->remove(it->first, it->second);
      present.erase(it);
    }
    if (op % 1000 == 999) check("during the run");
  }
  check("at the end");
  // Draining the index entirely brings the root back to an empty leaf.
  while (!present.empty()) {
    ix->remove(present.begin()->first, present.begin()->second);
    present.erase(present.begin());
  }
  check("drained");
  EXPECT_NE(get16(test::slurp(path), 2), version);  // raised by the changes
  EXPECT_NE(get32(test::slurp(path), 8), 0u);       // freed pages are listed
  // Freed pages are used again before the file grows.
  long long size = test::file_size(path);
  for (uint32_t r = 1; r <= 300; ++r) ix->insert(encode_key(Value(random_key()), spec), r);
  EXPECT_EQ(test::file_size(path), size);
}

TEST(Model, RandomInsertRemoveSmallPages) { model_test(200, 6000, 7); }     // max items 3
TEST(Model, RandomInsertRemoveTinyPages) { model_test(256, 4000, 11); }     // max items 2
TEST(Model, RandomInsertRemoveOrdinaryPages) { model_test(12, 12000, 3); }  // max items 45

TEST(Cursor, SurvivesChangesUnderIt) {
  ScratchDir dir;
  std::string path = dir.file("c.ntx");
  std::vector<Entry> keys;
  for (uint32_t r = 1; r <= 200; ++r) keys.emplace_back(std::to_string(1000 + r), r);
  build_from(path, char_spec(4), keys);
  auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  uint32_t r = 0;
  ASSERT_TRUE(ix->locate("1100", 100));
  ix->remove("1100", 100);  // the entry under the cursor goes
  ASSERT_TRUE(ix->next(r));
  EXPECT_EQ(r, 101u);
  ASSERT_TRUE(ix->locate("1050", 50));
  ix->remove("1050", 50);
  ASSERT_TRUE(ix->prev(r));
  EXPECT_EQ(r, 49u);
  ix->insert("1049", 300);  // lands after the cursor's entry (same key, higher record)
  ASSERT_TRUE(ix->next(r));
  EXPECT_EQ(r, 300u);
  // At the ends the cursor stays put.
  ASSERT_TRUE(ix->last(r));
  EXPECT_FALSE(ix->next(r));
  ASSERT_TRUE(ix->prev(r));
  EXPECT_EQ(r, 199u);
  ASSERT_TRUE(ix->first(r));
  EXPECT_FALSE(ix->prev(r));
  ASSERT_TRUE(ix->next(r));
  EXPECT_EQ(r, 2u);
  EXPECT_FALSE(ix->locate("1050", 50));
  // Inserting what is there, or removing what is not, changes nothing.
  std::string before = test::slurp(path);
  ix->insert("1001", 1);
  ix->remove("1001", 2);
  EXPECT_EQ(test::slurp(path), before);
}

// ahead() answers what the walk meets next, across leaves and the entries
// of branch pages, and leaves the cursor where it stands.
TEST(Cursor, AheadIsWhatTheNextStepsReach) {
  ScratchDir dir;
  for (int key_size : {200, 12}) {  // three entries a page (deep, branch entries), and 45
    SCOPED_TRACE(key_size);
    std::string path = dir.file("a" + std::to_string(key_size) + ".ntx");
    std::vector<Entry> keys;
    for (uint32_t r = 1; r <= 300; ++r) keys.emplace_back(std::to_string(1000 + r % 97), r);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    build_from(path, char_spec(key_size), keys);
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    std::vector<uint32_t> walk = walk_forward(*ix);
    ASSERT_EQ(walk.size(), 300u);
    uint32_t r = 0, got[64];
    ASSERT_TRUE(ix->first(r));
    for (size_t i = 0; i < walk.size(); ++i) {
      int n = ix->ahead(got, 64);
      size_t want = std::min<size_t>(64, walk.size() - i - 1);
      ASSERT_EQ(static_cast<size_t>(n), want) << "at " << i;
      EXPECT_TRUE(std::equal(got, got + n, walk.begin() + static_cast<long>(i) + 1)) << "at " << i;
      if (i + 1 < walk.size()) {
        ASSERT_TRUE(ix->next(r));
        EXPECT_EQ(r, walk[i + 1]);
      }
    }
    // A change to the tree since the cursor's move: nothing is told.
    ASSERT_TRUE(ix->first(r));
    ix->insert("0999", 301);
    EXPECT_EQ(ix->ahead(got, 64), 0);
  }
}

TEST(Unique, OneEntryPerKey) {
  ScratchDir dir;
  std::string path = dir.file("u.ntx");
  KeySpec s = char_spec(3);
  s.unique = true;
  build_from(path, s, {{"B", 1}, {"A", 2}, {"B", 3}, {"A", 4}, {"C", 5}});
  auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  EXPECT_EQ(walk_forward(*ix), (std::vector<uint32_t>{2, 1, 5}));
  ix->insert("C", 6);
  ix->insert("D", 7);
  EXPECT_EQ(walk_forward(*ix), (std::vector<uint32_t>{2, 1, 5, 7}));
  EXPECT_EQ(test::slurp(path)[278], 1);
}

TEST(Locking, ExclusiveOpenAndBuildOverAnOpenIndex) {
  ScratchDir dir;
  std::string path = dir.file("l.ntx");
  build_from(path, char_spec(4), {{"A", 1}});
  auto first = NtxIndex::open(kv::platform::posix_file_system(), path, true);
  try {
    NtxIndex::open(kv::platform::posix_file_system(), path, true);
    FAIL() << "second exclusive open succeeded";
  } catch (const TableError& e) {
    EXPECT_EQ(e.reason, "in use by another program");
    EXPECT_TRUE(e.can_retry);
  }
  EXPECT_THROW(NtxIndex::open(kv::platform::posix_file_system(), path, false), TableError);
  std::string before = test::slurp(path);
  EXPECT_THROW(build_from(path, char_spec(4), {{"B", 2}}), TableError);
  EXPECT_EQ(test::slurp(path), before);
  first.reset();
  EXPECT_NO_THROW(NtxIndex::open(kv::platform::posix_file_system(), path, true));
}

// Damaged files: each must give a TableError when opened or walked, never a
// crash or a hang, and the file must not change.
TEST(Damaged, EachKindGivesATableError) {
  ScratchDir dir;
  std::string good_path = dir.file("good.ntx");
  std::vector<Entry> keys;
  for (uint32_t r = 1; r <= 5000; ++r) keys.emplace_back("K" + std::to_string(r % 300), r);
  build_from(good_path, char_spec(12), keys);
  const std::string good = test::slurp(good_path);
  test::RawTree t = raw_walk(good);
  ASSERT_EQ(t.problem, "");
  ASSERT_EQ(t.height, 3);
  const uint32_t root = get32(good, 4);
  auto first_child = [&](const std::string& b, uint32_t page) {
    return get32(b, page + get16(b, page + 2));
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"header only", [](std::string& b) { b.resize(1024); }},
      {"truncated mid-file", [](std::string& b) { b.resize(b.size() / 2 + 100); }},
      {"wrong signature", [&](std::string& b) { put16(b, 0, 7); }},
      {"item size not key size + 8", [&](std::string& b) { put16(b, 12, 30); }},
      {"key size zero", [&](std::string& b) { put16(b, 14, 0), put16(b, 12, 8); }},
      {"key size too large", [&](std::string& b) { put16(b, 14, 2000), put16(b, 12, 2008); }},
      {"max items wrong", [&](std::string& b) { put16(b, 18, 60); }},
      {"half page wrong", [&](std::string& b) { put16(b, 20, 3); }},
      {"expression not terminated",
       [](std::string& b) { std::fill(b.begin() + 22, b.begin() + 278, 'x'); }},
      {"root outside the file",
       [&](std::string& b) { put32(b, 4, static_cast<uint32_t>(b.size() + 1024)); }},
      {"root not on a page boundary", [&](std::string& b) { put32(b, 4, root + 10); }},
      {"root is the header", [&](std::string& b) { put32(b, 4, 0); }},
      {"n above max items", [&](std::string& b) { put16(b, root, 200); }},
      {"slot offset outside the page", [&](std::string& b) { put16(b, root + 2, 1020); }},
      {"two slots at one place", [&](std::string& b) { put16(b, root + 4, get16(b, root + 2)); }},
      {"child outside the file",
       [&](std::string& b) { put32(b, root + get16(b, root + 2), 0x7FFFFC00); }},
      {"page loop to the root", [&](std::string& b) { put32(b, root + get16(b, root + 2), root); }},
      {"loop on the leftmost path",
       [&](std::string& b) {
         uint32_t c = first_child(b, root);
         put32(b, c + get16(b, c + 2), c);
       }},
      {"loop on the rightmost path",
       [&](std::string& b) {
         uint32_t c = get32(b, root + get16(b, root + 2 + 2 * get16(b, root)));
         put32(b, c + get16(b, c + 2 + 2 * get16(b, c)), root);
       }},
      {"leaf where an inner page belongs",
       [&](std::string& b) {
         uint32_t c = first_child(b, root);
         for (uint32_t i = 0; i <= get16(b, c); ++i) put32(b, c + get16(b, c + 2 + 2 * i), 0);
       }},
      {"mixed leaf and inner children",
       [&](std::string& b) {
         uint32_t c = first_child(b, root);
         put32(b, c + get16(b, c + 4), 0);
       }},
      {"free list outside the file", [&](std::string& b) { put32(b, 8, 0xFFFFF000); }},
      {"unique flag not 0 or 1", [](std::string& b) { b[278] = 5; }},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad);
    std::string path = dir.file("bad.ntx");
    test::spit(path, bad);
    bool threw = false;
    try {
      auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
      uint32_t r = 0;
      bool found;
      int steps = 0;
      for (bool ok = ix->first(r); ok && steps < 10000; ok = ix->next(r)) ++steps;
      for (bool ok = ix->last(r); ok && steps < 20000; ok = ix->prev(r)) ++steps;
      ix->seek("K150", r, found);
      ix->insert("K150", 9999);
    } catch (const TableError& e) {
      threw = true;
      EXPECT_TRUE(e.op == TableOp::Index || e.op == TableOp::Read) << c.name << ": " << e.what();
      EXPECT_EQ(e.file, path) << c.name;
    }
    EXPECT_TRUE(threw) << c.name;
    // A damaged index is never written to (the insert above must not have
    // reached the file before the damage was found).
    EXPECT_EQ(test::slurp(path), bad) << c.name;
  }
}

// Debug builds hold every page read to key order, so that the checks made
// on each page a split or a rebalance writes can only fail by the tree's own
// fault.  A leaf whose keys were swapped on purpose is damage there, found
// before anything is written.
TEST(Damaged, KeysOutOfOrderAreDamageInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not hold pages to key order";
#endif
  ScratchDir dir;
  std::string path = dir.file("swapped.ntx");
  std::vector<Entry> keys;
  for (uint32_t r = 1; r <= 400; ++r) keys.emplace_back("K" + std::to_string(1000 + r), r);
  build_from(path, char_spec(12), keys);
  std::string b = test::slurp(path);
  // The first leaf, down the leftmost path: swap the slots of its first two keys.
  uint32_t page = get32(b, 4);
  while (get32(b, page + get16(b, page + 2)) != 0) page = get32(b, page + get16(b, page + 2));
  uint32_t s0 = get16(b, page + 2), s1 = get16(b, page + 4);
  put16(b, page + 2, s1);
  put16(b, page + 4, s0);
  test::spit(path, b);
  try {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    ix->insert("K1000", 9999);
    ADD_FAILURE() << "a leaf out of order was taken as sound";
  } catch (const TableError& e) {
    EXPECT_EQ(e.op, TableOp::Index) << e.what();
    EXPECT_NE(std::string(e.what()).find("index file is damaged"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::slurp(path), b);
}

// A change checks what it will need (free pages, the siblings it may
// rebalance with) before it writes: damage found half-way would leave the
// tree half changed.
TEST(Damaged, ChangesFindDamageBeforeTheirFirstWrite) {
  ScratchDir dir;
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Key size 200: 3 items a page, so the root leaf below is full and an
  // insert splits it, taking two pages from the free list; the second link
  // of that list points outside the file.
  std::string path = dir.file("f.ntx");
  build_from(path, char_spec(200), {{"A", 1}, {"B", 2}, {"C", 3}});
  std::string b = test::slurp(path);
  ASSERT_EQ(b.size(), 2048u);
  b.append(2048, '\0');
  put32(b, 2048, 3072);        // free page 1 -> free page 2
  put32(b, 3072, 0x7FFFFC00);  // free page 2 -> outside the file
  put32(b, 8, 2048);
  test::spit(path, b);
  {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), path, true);
    EXPECT_THROW(ix->insert("D", 4), TableError);
  }
  EXPECT_EQ(test::slurp(path), b);

  // Two leaves under a root; the left one is left at the half-page minimum,
  // then the right one is damaged: removing from the left must rebalance
  // with it.
  std::string p2 = dir.file("s.ntx");
  build_from(p2, char_spec(200), {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}, {"F", 6}});
  {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), p2, true);
    ix->remove("A", 1);
    ix->remove("B", 2);
  }
  std::string s2 = test::slurp(p2);
  uint32_t root = get32(s2, 4);
  uint32_t right = get32(s2, root + get16(s2, root + 4));  // the root's child 1
  s2[right] = static_cast<char>(200);                      // n above max items
  test::spit(p2, s2);
  {
    auto ix = NtxIndex::open(kv::platform::posix_file_system(), p2, true);
    EXPECT_THROW(ix->remove("C", 3), TableError);
  }
  EXPECT_EQ(test::slurp(p2), s2);
}

TEST(Damaged, MissingFileIsAnOpenError) {
  ScratchDir dir;
  try {
    NtxIndex::open(kv::platform::posix_file_system(), dir.file("none.ntx"), true);
    FAIL();
  } catch (const TableError& e) {
    EXPECT_EQ(e.op, TableOp::Open);
    EXPECT_EQ(e.os_error, ENOENT);
  }
}

}  // namespace
}  // namespace kv::table
