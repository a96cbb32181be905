// korvante-table licences --update: a table imported from one archive,
// edited through the table engine as the browser writes, then brought up to
// date from a newer weekly archive and from dailies, record by record; the
// refusals (a table without source fields, an older daily, a table in use)
// and the dry run, which write nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "licence_fixture.h"
#include "schema/freq_schema.h"
#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;

// Each record as "*" or " ", then its fields trimmed, joined by "|"; the
// check left out (it is a hash: that it holds is shown by what the update
// does with the records).
std::vector<std::string> rows_of(const std::string& path) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  std::vector<std::string> rows;
  t->scan([&](uint32_t, const char* rec) {
    std::string s(1, rec[0]);
    for (const table::FieldDesc& f : t->fields()) {
      if (f.name == table::kDataCheckField.name) continue;
      std::string v(rec + f.offset, static_cast<size_t>(f.length));
      v.erase(0, std::min(v.size(), v.find_first_not_of(' ')));
      while (!v.empty() && v.back() == ' ') v.pop_back();
      s += "|" + v;
    }
    rows.push_back(s);
  });
  return rows;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One licence of the fixtures: its call sign, status, licensee and places.
struct Site {
  std::string location, city, frequency, status{};
};
void add_licence(LicenceFiles& f, const std::string& usi, const std::string& call,
                 const std::string& status, const std::string& name,
                 const std::vector<Site>& sites) {
  f.add_hd(usi, call, status, "IG");
  f.add_en(usi, "L", name);
  std::vector<std::string> located;
  for (const Site& s : sites) {
    if (std::find(located.begin(), located.end(), s.location) == located.end())
      f.add_lo(usi, s.location, s.city, "BLAIR", "PA");
    located.push_back(s.location);
    f.add_fr(usi, s.location, "1", s.frequency, s.status);
  }
}

// The weekly of 12/14/2025.
void write_first_weekly(const std::string& folder) {
  LicenceFiles f;
  add_licence(f, "1", "KA1", "A", "ONE CO", {{"1", "ALTOONA", "155.1"}, {"1", "ALTOONA", "155.2"}});
  add_licence(f, "2", "KB2", "A", "TWO CO", {{"1", "BELLWOOD", "151.1"}});
  add_licence(f, "3", "KC3", "A", "THREE CO", {{"1", "TYRONE", "152.1"}});
  add_licence(f, "4", "KD4", "A", "FOUR CO",
              {{"1", "ALTOONA", "460.1"}, {"2", "HOLLIDAYSBURG", "460.2"}});
  add_licence(f, "5", "KE5", "A", "FIVE CO", {{"1", "ALTOONA", "153.3"}});
  f.write(folder, "12/14/2025");
}

// The weekly of 12/21/2025: KC3 cancelled, KD4's frequency at its second
// location terminated, KE5 with another licensee, KF6 new.
void write_second_weekly(const std::string& folder) {
  LicenceFiles f;
  add_licence(f, "1", "KA1", "A", "ONE CO", {{"1", "ALTOONA", "155.1"}, {"1", "ALTOONA", "155.2"}});
  add_licence(f, "2", "KB2", "A", "TWO CO", {{"1", "BELLWOOD", "151.1"}});
  add_licence(f, "3", "KC3", "C", "THREE CO", {{"1", "TYRONE", "152.1"}});
  add_licence(f, "4", "KD4", "A", "FOUR CO",
              {{"1", "ALTOONA", "460.1"}, {"2", "HOLLIDAYSBURG", "460.2", "T"}});
  add_licence(f, "5", "KE5", "A", "NEW FIVE CO", {{"1", "ALTOONA", "153.3"}});
  add_licence(f, "6", "KF6", "A", "SIX CO", {{"1", "BELLWOOD", "154.4"}});
  f.write(folder, "12/21/2025");
}

class LicenceUpdate : public ToolTest {
 protected:
  void SetUp() override {
    write_first_weekly(dir_.file("week1"));
    write_second_weekly(dir_.file("week2"));
    Result r = run({"licences", "week1", "--index"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::string table() { return dir_.file("frequenc.dbf"); }

  // The user's work, written as the browser writes it: KA1's LICENSEE on
  // 155.1 and KC3's CITY changed, KB2's record marked deleted, two records
  // of their own appended (one marked deleted).
  void edit_as_the_user() {
    auto t = DbfFile::open(kv::platform::posix_file_system(), table(), true, false);
    std::string rec;
    auto field = [&](const char* name) { return t->field_index(name); };
    for (uint32_t n = 1; n <= t->record_count(); ++n) {
      t->read_record(n, rec);
      std::string call = t->get_field(rec, field("CALLSIGN")).str();
      double freq = t->get_field(rec, field("FREQUENCY")).num();
      if (call.rfind("KA1", 0) == 0 && freq < 155.15)
        t->put_field(rec, field("LICENSEE"), "MY NAME FOR IT");
      else if (call.rfind("KC3", 0) == 0)
        t->put_field(rec, field("CITY"), "EAST TYRONE");
      else if (call.rfind("KB2", 0) == 0)
        rec[0] = '*';
      else
        continue;
      t->write_record(n, rec);
    }
    for (const char* city : {"ALTOONA", "BELLWOOD"}) {
      rec = t->blank_record();
      t->put_field(rec, field("FREQUENCY"), 162.55);
      t->put_field(rec, field("LICENSEE"), "HEARD BY ME");
      t->put_field(rec, field("CITY"), city);
      t->put_field(rec, field("COUNTY"), "BLAIR");
      if (std::string(city) == "BELLWOOD") rec[0] = '*';
      t->append(rec);
    }
  }
};

// STATE, CLASS and the source fields of the user's own records:
// LICENSE_ID, LOCATION, FILED_MHZ, DATA_DATE.
const std::string kOwn = "||||||";

TEST_F(LicenceUpdate, AWeeklyFollowsTheDataAndKeepsTheUsersWork) {
  edit_as_the_user();
  std::vector<std::string> edited = rows_of(table());
  Result r = run({"licences", "week2", "--update", "--index"});
  ASSERT_EQ(r.code, 0) << r.err;
  // In COUNTY, CITY, FREQUENCY order, the user's own records among the
  // others by the same keys.
  EXPECT_EQ(
      rows_of(table()),
      (std::vector<std::string>{
          // KE5 takes its new licensee.
          " |153.3000|NEW FIVE CO|BUSINESS|KE5|ALTOONA|BLAIR||||PA||5|1|153.30000000|20251221",
          // KA1 155.1: changed by the user, kept as they left it (its old date).
          " |155.1000|MY NAME FOR IT|BUSINESS|KA1|ALTOONA|BLAIR||||PA||1|1|155.10000000|20251214",
          // Unchanged, its source still there: the new data's values and date.
          " |155.2000|ONE CO|BUSINESS|KA1|ALTOONA|BLAIR||||PA||1|1|155.20000000|20251221",
          " |162.5500|HEARD BY ME|||ALTOONA|BLAIR|||" + kOwn,
          " |460.1000|FOUR CO|BUSINESS|KD4|ALTOONA|BLAIR||||PA||4|1|460.10000000|20251221",
          // KB2 marked deleted by the user: kept, mark and all.
          "*|151.1000|TWO CO|BUSINESS|KB2|BELLWOOD|BLAIR||||PA||2|1|151.10000000|20251214",
          // KF6: new.
          " |154.4000|SIX CO|BUSINESS|KF6|BELLWOOD|BLAIR||||PA||6|1|154.40000000|20251221",
          "*|162.5500|HEARD BY ME|||BELLWOOD|BLAIR|||" + kOwn,
          // KC3: cancelled, but the user changed its CITY: kept, and now
          // placed by the city they gave it.
          " |152.1000|THREE CO|BUSINESS|KC3|EAST TYRONE|BLAIR||||PA||3|1|152.10000000|20251214",
          // KD4 at HOLLIDAYSBURG: its frequency terminated, removed.
      }));
  // The kept records are the user's bytes exactly.
  std::vector<std::string> now = rows_of(table());
  for (const std::string& row : {edited[1], edited[4], edited[6], edited[7], edited[8]})
    EXPECT_NE(std::find(now.begin(), now.end(), row), now.end()) << row;
  EXPECT_TRUE(has(r.out,
                  "update: 1 added, 1 updated, 1 removed (their source gone), 2 unchanged\n"
                  "your changes kept as you left them: 3 (2 whose source has new data, 1 whose "
                  "source is gone)\n"
                  "  KA1 155.1000: LICENSEE \"MY NAME FOR IT\" (the data: \"ONE CO\")\n"
                  "  KB2 151.1000: marked deleted\n"
                  "  KC3 152.1000: its licence, location or frequency is gone from the data\n"
                  "your own records kept: 2 (1 marked deleted)\n"
                  "the table's data date: 12/14/2025 before, 12/21/2025 after\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "frequenc.dbf: 9 records (")) << r.out;
  EXPECT_TRUE(has(r.out, "city.ntx, county.ntx and freq.ntx built")) << r.out;
  Result check = run({"check"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;

  // The same archive again changes nothing but what it cannot: the user's
  // changes are reported again, the table stays as it is.
  std::vector<std::string> once = rows_of(table());
  r = run({"licences", "week2", "--update"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(rows_of(table()), once);
  EXPECT_TRUE(has(r.out, "update: 0 added, 0 updated, 0 removed (their source gone), 4 unchanged"))
      << r.out;
}

TEST_F(LicenceUpdate, DailiesApplyInDateOrderAndAnOlderOneIsRefused) {
  edit_as_the_user();
  ASSERT_EQ(run({"licences", "week2", "--update"}).code, 0);
  // Two dailies, given in the wrong order: KE5 renamed twice (the later
  // stands), KA1 cancelled, KG7 new on the 22nd.
  LicenceFiles d1, d2;
  add_licence(d1, "5", "KE5", "A", "DAILY ONE CO", {{"1", "ALTOONA", "153.3"}});
  add_licence(d1, "7", "KG7", "A", "SEVEN CO", {{"1", "TYRONE", "156.7"}});
  d1.write(dir_.file("d22"), "12/22/2025", true);
  add_licence(d2, "5", "KE5", "A", "DAILY TWO CO", {{"1", "ALTOONA", "153.3"}});
  add_licence(d2, "1", "KA1", "C", "ONE CO",
              {{"1", "ALTOONA", "155.1"}, {"1", "ALTOONA", "155.2"}});
  d2.write(dir_.file("d23"), "12/23/2025", true);
  Result r = run({"licences", "d23", "d22", "--update", "--daily"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      rows_of(table()),
      (std::vector<std::string>{
          " |153.3000|DAILY TWO CO|BUSINESS|KE5|ALTOONA|BLAIR||||PA||5|1|153.30000000|20251223",
          // KA1 cancelled: the user's record stays, the other goes.
          " |155.1000|MY NAME FOR IT|BUSINESS|KA1|ALTOONA|BLAIR||||PA||1|1|155.10000000|20251214",
          " |162.5500|HEARD BY ME|||ALTOONA|BLAIR|||" + kOwn,
          // Not in the dailies: values kept, the date moves on.
          " |460.1000|FOUR CO|BUSINESS|KD4|ALTOONA|BLAIR||||PA||4|1|460.10000000|20251223",
          "*|151.1000|TWO CO|BUSINESS|KB2|BELLWOOD|BLAIR||||PA||2|1|151.10000000|20251214",
          " |154.4000|SIX CO|BUSINESS|KF6|BELLWOOD|BLAIR||||PA||6|1|154.40000000|20251223",
          "*|162.5500|HEARD BY ME|||BELLWOOD|BLAIR|||" + kOwn,
          " |152.1000|THREE CO|BUSINESS|KC3|EAST TYRONE|BLAIR||||PA||3|1|152.10000000|20251214",
          // Every record of the data the dailies cover takes the last one's
          // date, as applying them one at a time gives.
          " |156.7000|SEVEN CO|BUSINESS|KG7|TYRONE|BLAIR||||PA||7|1|156.70000000|20251223",
      }));
  EXPECT_TRUE(has(r.out,
                  "update: 1 added, 1 updated, 1 removed (their source gone), 0 unchanged, "
                  "4 records of licences the daily archives do not name (left as they "
                  "were)\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  KA1 155.1000: its licence, location or frequency is gone"));
  EXPECT_TRUE(has(r.out, "the table's data date: 12/21/2025 before, 12/23/2025 after\n")) << r.out;

  // A quiet day: a daily of empty files changes nothing but the date.
  std::vector<std::string> rows = rows_of(table());
  LicenceFiles().write(dir_.file("d24"), "12/24/2025", true);
  r = run({"licences", "d24", "--update", "--daily"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The records of the data as written take its date; the user's changes
  // keep theirs.
  for (std::string& row : rows)
    for (const char* was : {"20251222", "20251223"})
      if (row.size() > 8 && row.substr(row.size() - 8) == was)
        row.replace(row.size() - 8, 8, "20251224");
  EXPECT_EQ(rows_of(table()), rows);
  EXPECT_TRUE(has(r.out, "the table's data date: 12/23/2025 before, 12/24/2025 after\n")) << r.out;

  // A daily older than what the table now holds is refused; so is one
  // without a date.
  std::string before = slurp(table());
  LicenceFiles old;
  add_licence(old, "5", "KE5", "A", "STALE CO", {{"1", "ALTOONA", "153.3"}});
  old.write(dir_.file("d22b"), "12/22/2025", true);
  r = run({"licences", "d22b", "--update", "--daily"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err,
                  "the daily archive of 12/22/2025 is older than the data the table holds "
                  "(12/24/2025)"))
      << r.err;
  old.write(dir_.file("undated"), "soon", true);
  r = run({"licences", "undated", "--update", "--daily"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "its counts file gives no date")) << r.err;
  EXPECT_EQ(slurp(table()), before);
}

TEST_F(LicenceUpdate, RefusalsAndTheDryRunWriteNothing) {
  edit_as_the_user();
  std::vector<std::string> names = listing(dir_);
  std::string before = slurp(table());

  // The dry run reports what the update would do.
  Result r = run({"licences", "week2", "--update", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "(a dry run: nothing written)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "update: 1 added, 1 updated, 1 removed")) << r.out;

  // While the program has the table open.
  {
    auto held = DbfFile::open(kv::platform::posix_file_system(), table(), true, false);
    r = run({"licences", "week2", "--update"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "in use")) << r.err;
  }
  // A state the archive does not hold: nothing to update the table with.
  r = run({"licences", "week2", "--update", "--state", "OK"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "no records")) << r.err;
  EXPECT_EQ(slurp(table()), before);
  EXPECT_EQ(listing(dir_), names);

  // A table made by hand (import), and one of the six fields only.
  for (std::vector<std::string> make :
       {std::vector<std::string>{"import", "in.csv", "--out", "hand.dbf"},
        {"licences", "week1", "--fields", "six", "--out", "hand.dbf"}}) {
    SCOPED_TRACE(make[0]);
    write("in.csv", std::string(kHeader) + "155.1,ME,BUSINESS,K1,ALTOONA,BLAIR\n");
    std::filesystem::remove(dir_.file("hand.dbf"));
    ASSERT_EQ(run(make).code, 0);
    std::string hand = slurp(dir_.file("hand.dbf"));
    r = run({"licences", "week2", "--update", "--out", "hand.dbf"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err,
                    "it has no LICENSE_ID, LOCATION, FILED_MHZ, DATA_DATE, DATA_CHECK: the "
                    "update cannot tell"))
        << r.err;
    EXPECT_TRUE(has(r.err, "give licences --force without --update")) << r.err;
    EXPECT_EQ(slurp(dir_.file("hand.dbf")), hand);
  }
  // No table at all; options that do not go together.
  r = run({"licences", "week2", "--update", "--out", "none.dbf"});
  EXPECT_EQ(r.code, 1) << r.err;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"licences", "week2", "--update", "--force"},
        {"licences", "week2", "--update", "--width", "CITY=13"},
        {"licences", "week2", "--daily"},
        {"licences", "week2", "--allow-removal"},
        {"licences", "week2", "--update", "--from-daily"},
        {"licences", "week2", "--state", "TX,ZZ"},
        {"licences", "week2", "--update", "--daily", "--state", "PB"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.back() << r.err;
  }
  EXPECT_EQ(slurp(table()), before);
}

}  // namespace
}  // namespace kv::tools::test
