// korvante-table licences --update over a table of two states: what the
// update's filters (or the table's own states and places) let it change,
// the archive's kind and age, copies of a record of the data, a table
// written before STATE existed or before CLASS did, and the refusal of an update that would
// remove most of the table.  The report's counts are checked against a
// comparison of the table before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>

#include "licence_fixture.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;
using table::FieldDesc;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string trimmed(std::string v) {
  v.erase(0, std::min(v.size(), v.find_first_not_of(' ')));
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// One record: its deletion mark, its fields by name (trimmed).
struct Row {
  char mark;
  std::map<std::string, std::string> f;
  std::string key() const {
    return f.at("LICENSE_ID") + "/" + f.at("LOCATION") + "/" + f.at("FILED_MHZ");
  }
  // "CALLSIGN LICENSEE STATE DATE", with a "*" before when marked deleted.
  std::string shown() const {
    return std::string(mark == '*' ? "*" : "") + f.at("CALLSIGN") + " " + f.at("LICENSEE") + " " +
           (f.count("STATE") ? f.at("STATE") : "-") + " " + f.at("DATA_DATE");
  }
};

std::vector<Row> rows(const std::string& path) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  std::vector<Row> out;
  t->scan([&](uint32_t, const char* rec) {
    Row r{rec[0], {}};
    for (const FieldDesc& d : t->fields())
      r.f[d.name] = trimmed(std::string(rec + d.offset, static_cast<size_t>(d.length)));
    out.push_back(r);
  });
  return out;
}

std::vector<std::string> shown(const std::vector<Row>& rs) {
  std::vector<std::string> out;
  for (const Row& r : rs) out.push_back(r.shown());
  return out;
}

// What a comparison of the tables says the update did to the records of
// the data: a key only after is added, only before removed; in both, with
// other values updated, with the same values and another date unchanged,
// the same bytes kept (outside the filters).
struct Diff {
  int added = 0, updated = 0, removed = 0, unchanged = 0, kept = 0;
};
Diff compare(const std::vector<Row>& before, const std::vector<Row>& after) {
  std::map<std::string, const Row*> was, now;
  for (const Row& r : before)
    if (!r.f.at("LICENSE_ID").empty()) was[r.key()] = &r;
  for (const Row& r : after)
    if (!r.f.at("LICENSE_ID").empty()) now[r.key()] = &r;
  Diff d;
  for (const auto& [key, r] : now) {
    auto w = was.find(key);
    if (w == was.end()) {
      ++d.added;
      continue;
    }
    auto values = [](const Row* x) {
      std::map<std::string, std::string> v = x->f;
      v.erase("DATA_DATE");
      v.erase("DATA_CHECK");
      return v;
    };
    if (values(r) != values(w->second))
      ++d.updated;
    else if (r->f.at("DATA_DATE") != w->second->f.at("DATA_DATE"))
      ++d.unchanged;
    else
      ++d.kept;
  }
  for (const auto& [key, r] : was) d.removed += now.count(key) == 0;
  return d;
}

// The same from the report's lines.
Diff reported(const std::string& out) {
  Diff d;
  std::smatch m;
  std::regex line(
      "update: (\\d+) added, (\\d+) updated, (\\d+) removed \\(their source gone\\), "
      "(\\d+) unchanged");
  if (std::regex_search(out, m, line)) {
    d.added = std::stoi(m[1]), d.updated = std::stoi(m[2]), d.removed = std::stoi(m[3]);
    d.unchanged = std::stoi(m[4]);
  }
  std::regex outside(
      "(\\d+) records? (of [A-Z, and]+ )?outside this update's (states|counties), kept");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), outside);
       it != std::sregex_iterator(); ++it)
    d.kept += std::stoi((*it)[1]);
  return d;
}

void expect_counts(const std::vector<Row>& before, const std::vector<Row>& after,
                   const std::string& out) {
  Diff c = compare(before, after), r = reported(out);
  EXPECT_EQ(r.added, c.added) << out;
  EXPECT_EQ(r.updated, c.updated) << out;
  EXPECT_EQ(r.removed, c.removed) << out;
  EXPECT_EQ(r.unchanged, c.unchanged) << out;
  EXPECT_EQ(r.kept, c.kept) << out;
}

struct Lic {
  std::string usi, call, name, city, county, state, freq, status = "A";
};
void add(LicenceFiles& f, const Lic& l) {
  f.add_hd(l.usi, l.call, l.status, "IG");
  f.add_en(l.usi, "L", l.name);
  f.add_lo(l.usi, "1", l.city, l.county, l.state);
  f.add_fr(l.usi, "1", "1", l.freq);
}

// PA: KA1 in Blair county, KB2 in Bedford; TX: KT1 and KT3 in Travis, KT2
// in Dallas.  A week later KA1 is renamed, KT3 cancelled, and KN3 new in
// Cambria county (PA), KO1 new in OK.
const std::vector<Lic> kWeek1 = {
    {"11", "KA1", "ONE CO", "ALTOONA", "BLAIR", "PA", "155.1"},
    {"12", "KB2", "TWO CO", "BEDFORD", "BEDFORD", "PA", "151.1"},
    {"21", "KT1", "TEX ONE", "AUSTIN", "TRAVIS", "TX", "460.1"},
    {"22", "KT2", "TEX TWO", "DALLAS", "DALLAS", "TX", "460.2"},
    {"23", "KT3", "TEX THREE", "AUSTIN", "TRAVIS", "TX", "460.3"},
};

class UpdateScope : public ToolTest {
 protected:
  void SetUp() override {
    LicenceFiles w1, w2;
    for (const Lic& l : kWeek1) add(w1, l);
    w1.write(dir_.file("week1"), "12/14/2025");
    for (Lic l : kWeek1) {
      if (l.call == "KA1") l.name = "ONE CO RENAMED";
      if (l.call == "KT3") l.status = "C";
      add(w2, l);
    }
    add(w2, {"13", "KN3", "NEW PA CO", "JOHNSTOWN", "CAMBRIA", "PA", "152.2"});
    add(w2, {"31", "KO1", "OKIE CO", "TULSA", "TULSA", "OK", "453.1"});
    w2.write(dir_.file("week2"), "12/21/2025");
    Result r = run({"licences", "week1", "--state", "PA,TX"});
    ASSERT_EQ(r.code, 0) << r.err;
    made_ = slurp(table());
  }
  std::string table() { return dir_.file("frequenc.dbf"); }
  void restore() { write("frequenc.dbf", made_); }
  std::string made_;
};

TEST_F(UpdateScope, AnUpdateChangesOnlyWhatItsFiltersCover) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // the records after, as Row::shown
    std::vector<std::string> lines;
  };
  const std::string d1 = "20251214", d2 = "20251221";
  const std::vector<Case> cases = {
      // Another state: the table's records all outside, kept; OK's added.
      {{"--state", "OK"},
       {"KB2 TWO CO PA " + d1, "KA1 ONE CO PA " + d1, "KT2 TEX TWO TX " + d1,
        "KT1 TEX ONE TX " + d1, "KT3 TEX THREE TX " + d1, "KO1 OKIE CO OK " + d2},
       {"update: 1 added, 0 updated, 0 removed (their source gone), 0 unchanged\n",
        "5 records of PA and TX outside this update's states, kept\n"}},
      // One of the table's states.
      {{"--state", "TX"},
       {"KB2 TWO CO PA " + d1, "KA1 ONE CO PA " + d1, "KT2 TEX TWO TX " + d2,
        "KT1 TEX ONE TX " + d2},
       {"update: 0 added, 0 updated, 1 removed (their source gone), 2 unchanged\n",
        "2 records of PA outside this update's states, kept\n"}},
      // The table's own states and counties: Cambria left out.
      {{},
       {"KB2 TWO CO PA " + d2, "KA1 ONE CO RENAMED PA " + d2, "KT2 TEX TWO TX " + d2,
        "KT1 TEX ONE TX " + d2},
       {"update: 0 added, 1 updated, 1 removed (their source gone), 3 unchanged\n",
        "1 record in 1 county the table does not hold, left out: give --state PA alone to take "
        "the whole state\n"}},
      // A state given alone is the whole state.
      {{"--state", "PA"},
       {"KB2 TWO CO PA " + d2, "KA1 ONE CO RENAMED PA " + d2, "KN3 NEW PA CO PA " + d2,
        "KT2 TEX TWO TX " + d1, "KT1 TEX ONE TX " + d1, "KT3 TEX THREE TX " + d1},
       {"update: 1 added, 1 updated, 0 removed (their source gone), 1 unchanged\n",
        "3 records of TX outside this update's states, kept\n"}},
      // A county of it.
      {{"--state", "PA", "--county", "blair"},
       {"KB2 TWO CO PA " + d1, "KA1 ONE CO RENAMED PA " + d2, "KT2 TEX TWO TX " + d1,
        "KT1 TEX ONE TX " + d1, "KT3 TEX THREE TX " + d1},
       {"3 records of TX outside this update's states, kept\n",
        "1 record outside this update's counties, kept\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    restore();
    std::vector<Row> before = rows(table());
    std::vector<std::string> args = {"licences", "week2", "--update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Row> after = rows(table());
    EXPECT_EQ(shown(after), c.want);
    for (const std::string& l : c.lines) EXPECT_TRUE(has(r.out, l)) << r.out;
    expect_counts(before, after, r.out);
    Result check = run({"check"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
  }
}

TEST_F(UpdateScope, ADailyOfAnotherOrNoStateChangesNothing) {
  LicenceFiles d;
  add(d, {"21", "KT1", "TEX ONE DAILY", "AUSTIN", "TRAVIS", "TX", "460.1"});
  add(d, {"12", "KB2", "TWO CO", "BEDFORD", "BEDFORD", "PA", "151.1", "C"});
  d.write(dir_.file("d15"), "12/15/2025", true);
  // A real state the daily does not hold.
  Result r = run({"licences", "d15", "--update", "--daily", "--state", "DE"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(table()).substr(32), made_.substr(32));  // past the header's date
  EXPECT_TRUE(has(r.out, "0 licences of DE in this daily\n")) << r.out;
  EXPECT_TRUE(has(r.out, "5 records of PA and TX outside this update's states, kept\n")) << r.out;
  // No state code at all.
  for (const char* st : {"PB", "TX,ZZ"}) {
    r = run({"licences", "d15", "--update", "--daily", "--state", st});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(has(r.err, "no state code (the 50 states, DC, and PR, VI, GU, AS, MP)")) << r.err;
  }
  // Texas alone: the Pennsylvania licence the daily cancels stays.
  std::vector<Row> before = rows(table());
  r = run({"licences", "d15", "--update", "--daily", "--state", "TX"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shown(rows(table())),
            (std::vector<std::string>{"KB2 TWO CO PA 20251214", "KA1 ONE CO PA 20251214",
                                      "KT2 TEX TWO TX 20251215", "KT1 TEX ONE DAILY TX 20251215",
                                      "KT3 TEX THREE TX 20251215"}));
}

TEST_F(UpdateScope, TheArchivesKindAndAgeAreChecked) {
  LicenceFiles d, old;
  add(d, {"21", "KT1", "TEX ONE DAILY", "AUSTIN", "TRAVIS", "TX", "460.1"});
  d.write(dir_.file("daily"), "12/15/2025", true);
  for (const Lic& l : kWeek1) add(old, l);
  old.write(dir_.file("older"), "12/07/2025");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> refused = {
      {{"licences", "daily", "--update"},
       "daily: a daily archive (its counts file names the daily build's folder: "
       "\"/home/pubacc/scripts/licdayzipdata/HD.dat\"), which holds only the licences changed "
       "that day: give --update --daily to apply it"},
      {{"licences", "week2", "--update", "--daily"},
       "week2: a weekly archive (its counts file names no daily build's folder: "
       "\"/pub/uls/complete/HD.dat\"): give it to --update without --daily"},
      {{"licences", "daily", "--out", "new.dbf"}, "--from-daily makes it from the daily"},
      {{"licences", "daily", "--force"}, "--from-daily makes it from the daily"},
      {{"licences", "older", "--update"},
       "older: the archive of 12/07/2025 is older than the data the table holds (12/14/2025)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(slurp(table()), made_);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("new.dbf")));
  }
  Result r = run({"licences", "daily", "--from-daily", "--out", "new.dbf"});
  EXPECT_EQ(r.code, 0) << r.err;

  // Without a counts file: a weekly, with warnings; its age is not known.
  LicenceFiles plain;
  for (const Lic& l : kWeek1) add(plain, l);
  plain.write(dir_.file("plain"), "", false, false);
  r = run({"licences", "plain", "--update"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "plain has no counts file, which tells a daily archive from a weekly "
                  "one: taken as a weekly archive"))
      << r.err;
  EXPECT_TRUE(has(r.err, "whether the archive is older than the table's data was not checked"))
      << r.err;
}

TEST_F(UpdateScope, DailiesOneAtATimeAndAllAtOnceGiveOneTable) {
  LicenceFiles a, b;
  add(a, {"21", "KT1", "TEX ONE MON", "AUSTIN", "TRAVIS", "TX", "460.1"});
  add(a, {"24", "KT4", "TEX FOUR", "AUSTIN", "TRAVIS", "TX", "460.4"});
  a.write(dir_.file("mon"), "12/15/2025", true);
  add(b, {"22", "KT2", "TEX TWO", "DALLAS", "DALLAS", "TX", "460.2", "C"});
  add(b, {"11", "KA1", "ONE CO TUE", "ALTOONA", "BLAIR", "PA", "155.1"});
  b.write(dir_.file("tue"), "12/16/2025", true);
  ASSERT_EQ(run({"licences", "tue", "mon", "--update", "--daily"}).code, 0);
  std::vector<std::string> at_once = shown(rows(table()));
  restore();
  ASSERT_EQ(run({"licences", "mon", "--update", "--daily"}).code, 0);
  Result r = run({"licences", "tue", "--update", "--daily"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shown(rows(table())), at_once);
  EXPECT_EQ(at_once,
            (std::vector<std::string>{"KB2 TWO CO PA 20251216", "KA1 ONE CO TUE PA 20251216",
                                      "KT1 TEX ONE MON TX 20251216", "KT3 TEX THREE TX 20251216",
                                      "KT4 TEX FOUR TX 20251216"}));
}

TEST_F(UpdateScope, AnUpdateThatWouldRemoveMostOfTheTableIsRefused) {
  LicenceFiles w;
  add(w, kWeek1[0]);
  for (size_t i = 1; i < kWeek1.size(); ++i) {
    Lic l = kWeek1[i];
    l.status = "C";
    add(w, l);
  }
  w.write(dir_.file("cancelled"), "12/21/2025");
  Result r = run({"licences", "cancelled", "--update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err,
                  "the update would remove 4 of the table's 5 records of the licence data, "
                  "more than half"))
      << r.err;
  EXPECT_TRUE(has(r.err, "--allow-removal goes ahead")) << r.err;
  EXPECT_TRUE(has(r.out, "(refused: nothing written)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "update: 0 added, 0 updated, 4 removed")) << r.out;
  EXPECT_EQ(slurp(table()), made_);
  EXPECT_EQ(listing(dir_),
            (std::vector<std::string>{"cancelled", "frequenc.dbf", "week1", "week2"}));
  r = run({"licences", "cancelled", "--update", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "(the update would be refused")) << r.out;
  r = run({"licences", "cancelled", "--update", "--allow-removal"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shown(rows(table())), (std::vector<std::string>{"KA1 ONE CO PA 20251221"}));
}

// Calls fn(table, record number, record) for each record whose CALLSIGN is
// call, in record order, until fn answers false.
template <class Fn>
void each_of(const std::string& path, const std::string& call, Fn fn) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  for (uint32_t n = 1; n <= t->record_count(); ++n) {
    t->read_record(n, rec);
    if (trimmed(t->get_field(rec, t->field_index("CALLSIGN")).str()) != call) continue;
    if (!fn(*t, n, rec)) return;
  }
}

// Appends a copy of the first record whose CALLSIGN is call, with field
// set to value (none: an exact copy), as another dBASE program would.
void append_copy(const std::string& path, const std::string& call, const char* field,
                 const std::string& value) {
  each_of(path, call, [&](DbfFile& t, uint32_t, std::string& rec) {
    if (field) t.put_field(rec, t.field_index(field), value);
    t.append(rec);
    return false;
  });
}

// Sets field of the records whose CALLSIGN is call, as the browser writes.
void set_field(const std::string& path, const std::string& call, const char* field,
               const std::string& value) {
  each_of(path, call, [&](DbfFile& t, uint32_t n, std::string& rec) {
    if (std::string(field) == "LICENSE_ID")
      t.put_field(rec, t.field_index(field), std::stod(value));
    else
      t.put_field(rec, t.field_index(field), value);
    t.write_record(n, rec);
    return true;
  });
}

TEST_F(UpdateScope, TheDatasRecordAmongCopiesFollowsTheData) {
  append_copy(table(), "KT1", "LICENSEE", "MY COPY OF KT1");
  Result r = run({"licences", "week2", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  KT1 460.1000: LICENSEE \"MY COPY OF KT1\" (the data: \"TEX ONE\")\n"))
      << r.out;
  EXPECT_FALSE(has(r.out, "gone from the data")) << r.out;
  // A week on, KT1 renamed: the original follows, the copy stays the user's.
  LicenceFiles w3;
  for (Lic l : kWeek1) {
    if (l.call == "KT3") continue;
    if (l.call == "KT1") l.name = "TEX ONE NEW";
    add(w3, l);
  }
  w3.write(dir_.file("week3"), "12/28/2025");
  r = run({"licences", "week3", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> now = shown(rows(table()));
  EXPECT_NE(std::find(now.begin(), now.end(), "KT1 TEX ONE NEW TX 20251228"), now.end())
      << testing::PrintToString(now);
  EXPECT_NE(std::find(now.begin(), now.end(), "KT1 MY COPY OF KT1 TX 20251214"), now.end())
      << testing::PrintToString(now);
  EXPECT_TRUE(has(r.out, "update: 0 added, 2 updated, 0 removed")) << r.out;

  // An exact copy is the user's too, and says so.
  restore();
  append_copy(table(), "KT2", nullptr, "");
  r = run({"licences", "week2", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  KT2 460.2000: a copy of the data's record (LICENSE_ID 22)\n")) << r.out;
}

TEST_F(UpdateScope, RecordsOfOneKeyNoneOfWhichHoldsAreTheUsers) {
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::vector<std::string> want;  // the KT1 and LICENSE_ID 99 records after
    std::string line;
  };
  const std::vector<Case> cases = {
      {"the original and its copy changed: the data's record added anew",
       [&] {
         set_field(table(), "KT1", "LICENSEE", "MINE");
         append_copy(table(), "KT1", "LICENSEE", "MY COPY");
       },
       {"KT1 MINE TX 20251214", "KT1 MY COPY TX 20251214", "KT1 TEX ONE TX 20251221"},
       "update: 1 added,"},
      {"a LICENSE_ID typed over: kept, reported, not removed",
       [&] { set_field(table(), "KT1", "LICENSE_ID", "99"); },
       {"KT1 TEX ONE TX 20251214", "KT1 TEX ONE TX 20251221"},
       "  KT1 460.1000: its licence, location or frequency is gone from the data\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    c.edit();
    Result r = run({"licences", "week2", "--update"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> kt1;
    for (const Row& row : rows(table()))
      if (row.f.at("CALLSIGN") == "KT1") kt1.push_back(row.shown());
    std::sort(kt1.begin(), kt1.end());
    EXPECT_EQ(kt1, c.want);
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
  }
}

// The table as the command wrote it before STATE existed: the same records
// without STATE, each check over the fields other than the five source
// fields (FNV-1a, 32 bits, in capital hex).  Or, with drop CLASS, before
// CLASS existed: the same records without CLASS, each check over every
// field but DATA_DATE and DATA_CHECK.
void write_old_layout(const std::string& from, const std::string& to,
                      const char* drop = table::kStateField.name) {
  auto& fs = kv::platform::posix_file_system();
  auto t = DbfFile::open(fs, from, false, true);
  std::vector<FieldDesc> laid;
  for (const FieldDesc& d : t->fields())
    if (d.name != drop) laid.push_back({d.name, d.type, d.length, d.decimals, 0});
  laid = table::layout_fields(to, laid);
  std::filesystem::remove(to);
  table::DbfWriter w(fs, to, laid);
  bool before_state = std::string(drop) == table::kStateField.name;
  auto source = [&](const std::string& n) {
    if (!before_state) return n == table::kDataDateField.name || n == table::kDataCheckField.name;
    return std::any_of(table::kSourceFields.begin(), table::kSourceFields.end(),
                       [&](const table::FreqField& s) { return n == s.name; });
  };
  auto named = [&](const char* name) {
    return *std::find_if(laid.begin(), laid.end(),
                         [&](const FieldDesc& d) { return d.name == name; });
  };
  const FieldDesc id = named(table::kLicenseIdField.name),
                  check = named(table::kDataCheckField.name);
  t->scan([&](uint32_t, const char* rec) {
    std::string out = w.blank_record();
    out[0] = rec[0];
    uint32_t h = 2166136261u;
    for (const FieldDesc& d : laid) {
      const FieldDesc& old = t->fields()[static_cast<size_t>(t->field_index(d.name))];
      std::memcpy(out.data() + d.offset, rec + old.offset, static_cast<size_t>(d.length));
      if (source(d.name)) continue;
      for (int i = 0; i < d.length; ++i)
        h = (h ^ static_cast<unsigned char>(out[static_cast<size_t>(d.offset + i)])) * 16777619u;
    }
    if (!trimmed(out.substr(static_cast<size_t>(id.offset), static_cast<size_t>(id.length)))
             .empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", h);
      std::memcpy(out.data() + check.offset, hex, 8);
    }
    w.add(out);
  });
  w.finish();
}

TEST_F(UpdateScope, ATableWrittenBeforeStateGainsItAndLosesNothing) {
  write_old_layout(table(), dir_.file("old.dbf"));
  std::filesystem::rename(dir_.file("old.dbf"), table());
  // The user's work: KA1 changed, KB2 marked deleted, a record of their own.
  set_field(table(), "KA1", "LICENSEE", "MY NAME");
  {
    auto t = DbfFile::open(kv::platform::posix_file_system(), table(), true, false);
    std::string rec;
    t->read_record(1, rec);  // KB2: Bedford sorts first
    rec[0] = '*';
    t->write_record(1, rec);
    rec = t->blank_record();
    t->put_field(rec, t->field_index("FREQUENCY"), 162.55);
    t->put_field(rec, t->field_index("LICENSEE"), "HEARD BY ME");
    t->put_field(rec, t->field_index("CITY"), "ALTOONA");
    t->put_field(rec, t->field_index("COUNTY"), "BLAIR");
    t->append(rec);
  }
  std::string old = slurp(table());

  Result r = run({"licences", "week2", "--update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "no record of the licence data in it holds a STATE")) << r.err;
  EXPECT_TRUE(has(r.err, "give --state with the table's states")) << r.err;
  EXPECT_EQ(slurp(table()), old);

  // Over the state of the user's changes: they are named with what the
  // data says, the STATE just added being no change of theirs.
  r = run({"licences", "week2", "--update", "--state", "PA", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "  KB2 151.1000: marked deleted\n"
                  "  KA1 155.1000: LICENSEE \"MY NAME\" (the data: \"ONE CO RENAMED\")\n"))
      << r.out;
  EXPECT_EQ(slurp(table()), old);

  r = run({"licences", "week2", "--update", "--state", "TX"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "fields added: STATE C 2 (the table was written before the command "
                  "wrote it)\n"))
      << r.out;
  // The user's changes lie in PA by their locations in the new data.
  EXPECT_TRUE(has(r.out, "2 records of PA outside this update's states, kept\n")) << r.out;
  // KT1 and KT2 updated: they gain their STATE.
  EXPECT_TRUE(
      has(r.out, "update: 0 added, 2 updated, 1 removed (their source gone), 0 unchanged\n"))
      << r.out;
  // STATE from the new data for the records of the data as written; the
  // user's records blank, their bytes and marks as they were.
  EXPECT_EQ(
      shown(rows(table())),
      (std::vector<std::string>{"*KB2 TWO CO  20251214", "KA1 MY NAME  20251214", " HEARD BY ME  ",
                                "KT2 TEX TWO TX 20251221", "KT1 TEX ONE TX 20251221"}));
  // Checked in the new form: the next update takes the table's own
  // states, keeps the user's work and changes nothing else.
  std::vector<Row> before = rows(table());
  r = run({"licences", "week2", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      has(r.out, "update: 0 added, 0 updated, 0 removed (their source gone), 2 unchanged\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "2 records of PA outside this update's states, kept\n")) << r.out;
  EXPECT_TRUE(has(r.out, "your own records kept: 1\n")) << r.out;
  EXPECT_EQ(shown(rows(table())), shown(before));
}

TEST_F(UpdateScope, ATableWrittenBeforeClassGainsItAndLosesNothing) {
  write_old_layout(table(), dir_.file("old.dbf"), table::kClassField.name);
  std::filesystem::rename(dir_.file("old.dbf"), table());
  // The user's work: KA1 changed, a record of their own.
  set_field(table(), "KA1", "LICENSEE", "MY NAME");
  {
    auto t = DbfFile::open(kv::platform::posix_file_system(), table(), true, false);
    std::string rec = t->blank_record();
    t->put_field(rec, t->field_index("FREQUENCY"), 162.55);
    t->put_field(rec, t->field_index("LICENSEE"), "HEARD BY ME");
    t->put_field(rec, t->field_index("CITY"), "ALTOONA");
    t->put_field(rec, t->field_index("COUNTY"), "BLAIR");
    t->append(rec);
  }
  // The user's records, field for field but CLASS, which must be blank.
  auto users = [&] {
    std::vector<std::map<std::string, std::string>> out;
    for (const Row& row : rows(table())) {
      if (!row.f.at("LICENSE_ID").empty() && row.f.at("CALLSIGN") != "KA1") continue;
      out.push_back(row.f);
      EXPECT_EQ(out.back()["CLASS"], "");
      out.back().erase("CLASS");
    }
    return out;
  };
  auto own_before = users();
  // A week that files every frequency with a class.
  LicenceFiles w3;
  for (const Lic& l : kWeek1) {
    w3.add_hd(l.usi, l.call, l.status, "IG");
    w3.add_en(l.usi, "L", l.call == "KA1" ? "ONE CO RENAMED" : l.name);
    w3.add_lo(l.usi, "1", l.city, l.county, l.state);
    w3.add_fr(l.usi, "1", "1", l.freq, "", "", l.call == "KT2" ? "MO" : "FB2");
  }
  w3.write(dir_.file("week3"), "12/21/2025");

  // The CLASS just added is no change of the user's.
  Result r = run({"licences", "week3", "--update", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  KA1 155.1000: LICENSEE \"MY NAME\" (the data: \"ONE CO RENAMED\")\n"))
      << r.out;

  // Over TX only: its records take their class; those of PA outside it
  // are kept, the user's bytes as they were with CLASS blank.
  r = run({"licences", "week3", "--update", "--state", "TX"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "fields added: CLASS C 4 (the table was written before the command "
                  "wrote it)\n"))
      << r.out;
  EXPECT_TRUE(
      has(r.out, "update: 0 added, 3 updated, 0 removed (their source gone), 0 unchanged\n"))
      << r.out;
  auto classes = [&] {
    std::vector<std::string> out;
    for (const Row& row : rows(table()))
      out.push_back(row.f.at("CALLSIGN") + " " + row.f.at("CLASS"));
    return out;
  };
  EXPECT_EQ(classes(),
            (std::vector<std::string>{"KB2 ", "KA1 ", " ", "KT2 MO", "KT1 FB2", "KT3 FB2"}));
  EXPECT_EQ(users(), own_before);

  // Over the table's own states: KB2 as written takes its class, the rest
  // stays; the checks cover CLASS, so a class typed over is the user's change.
  r = run({"licences", "week3", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      has(r.out, "update: 0 added, 1 updated, 0 removed (their source gone), 3 unchanged\n"))
      << r.out;
  set_field(table(), "KT2", "CLASS", "FX1");
  r = run({"licences", "week3", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      has(r.out, "update: 0 added, 0 updated, 0 removed (their source gone), 3 unchanged\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  KT2 460.2000: CLASS \"FX1\" (the data: \"MO\")\n")) << r.out;
  EXPECT_EQ(classes(),
            (std::vector<std::string>{"KB2 FB2", "KA1 ", " ", "KT2 FX1", "KT1 FB2", "KT3 FB2"}));
}

}  // namespace
}  // namespace kv::tools::test
