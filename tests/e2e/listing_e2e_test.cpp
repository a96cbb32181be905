// The real binary on the sample table in a pseudo-terminal: a listing by
// city and a who-is-on listing read from the screen, and a listing by county
// read from the printer file.  The expected lines are made here from the
// table's raw record bytes (a numeric field is stored as the text STR
// gives), independently of the program's own field reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "e2e_util.h"
#include "platform/cp437.h"
#include "services/table/dbf_file.h"

namespace kv::test {
namespace {

struct RawRecord {
  std::string frequency, licensee, service, callsign, city, county;  // as stored, full width
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string trim(const std::string& s) {
  std::string t = rtrim(s);
  return t.substr(std::min(t.size(), t.find_first_not_of(' ')));
}

std::vector<RawRecord> read_raw(const std::string& path) {
  auto t = table::DbfFile::open(path, false, true);
  auto field = [&](const char* name) {
    return t->fields()[static_cast<size_t>(t->field_index(name))];
  };
  table::FieldDesc f[] = {field("FREQUENCY"), field("LICENSEE"), field("SERVICE"),
                          field("CALLSIGN"),  field("CITY"),     field("COUNTY")};
  std::vector<RawRecord> out;
  t->scan([&](uint32_t, const char* rec) {
    auto at = [&](int i) {
      return std::string(rec + f[i].offset, static_cast<size_t>(f[i].length));
    };
    out.push_back({at(0), at(1), at(2), at(3), at(4), at(5)});
  });
  return out;
}

// The line of a listing by place, as the terminal shows it.
std::string place_line(const RawRecord& r, bool by_city) {
  return cp437::to_utf8(r.frequency + "  " + r.licensee + "  " + r.service + "  " + r.callsign +
                        "  " + rtrim(by_city ? r.county : r.city));
}
std::string who_line(const RawRecord& r) {
  return cp437::to_utf8(r.licensee + "  " + r.service + "  " + r.callsign + "  " + r.city + "  " +
                        rtrim(r.county));
}

// Records of one place in index order: equal keys keep record order.
std::vector<RawRecord> of_place(const std::vector<RawRecord>& all, std::string RawRecord::*field,
                                const std::string& value) {
  std::vector<RawRecord> out;
  for (const RawRecord& r : all)
    if (r.*field == value) out.push_back(r);
  return out;
}

class ListingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sample_table(5000);
    all_ = read_raw(dir_.file("frequenc.dbf"));
    ASSERT_EQ(all_.size(), 5000u);
    s_ = start_korvante(dir_.path());
    ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
  }
  void TearDown() override {
    s_->send("q");
    ExitStatus st = s_->wait_exit(10000);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    std::string why;
    EXPECT_TRUE(s_->terminal_restored(&why)) << why;
  }
  bool pause_shown() {
    return s_->wait_for([&] { return trim(s_->row(24)) == "PRESS ANY KEY"; }, 10000);
  }

  TempDir dir_;
  std::vector<RawRecord> all_;
  std::unique_ptr<PtySession> s_;
};

TEST_F(ListingE2E, CityListingPagesOnTheScreen) {
  // The busiest city, so that the first page is full.
  std::map<std::string, int> count;
  for (const RawRecord& r : all_) ++count[r.city];
  auto city = std::max_element(count.begin(), count.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
              })->first;
  std::vector<RawRecord> listed = of_place(all_, &RawRecord::city, city);
  ASSERT_GT(listed.size(), 23u);

  s_->send("a");
  ASSERT_TRUE(s_->wait_for("ALL FREQUENCY DATA FOR ONE CITY")) << s_->dump();
  std::string typed = rtrim(city);
  std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
  s_->send(typed);
  s_->send(keys::kEnter);
  s_->send(keys::kEnter);
  ASSERT_TRUE(pause_shown()) << s_->dump();
  EXPECT_EQ(s_->row_trimmed(0), "");
  for (int i = 0; i < 23; ++i) EXPECT_EQ(s_->row_trimmed(1 + i), place_line(listed[i], true)) << i;
  s_->send(" ");
  ASSERT_TRUE(s_->wait_for([&] { return s_->row_trimmed(1) == place_line(listed[23], true); }))
      << s_->dump();
  s_->send_lone_esc();  // Esc at a pause: back to the menu at once
  ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
}

TEST_F(ListingE2E, ALetterTypedPastTheFullCityPromptIsIgnored) {
  std::vector<RawRecord> listed = of_place(all_, &RawRecord::city, "PHILADELPHIA");
  ASSERT_GT(listed.size(), 1u);
  s_->send("a");
  ASSERT_TRUE(s_->wait_for("ALL FREQUENCY DATA FOR ONE CITY")) << s_->dump();
  s_->send("philadelphiaq");
  ASSERT_TRUE(s_->wait_for("PHILADELPHIA")) << s_->dump();
  s_->send(keys::kEnter);
  s_->send(keys::kEnter);
  ASSERT_TRUE(pause_shown()) << s_->dump();
  for (size_t i = 0; i < std::min<size_t>(listed.size(), 23); ++i)
    EXPECT_EQ(s_->row_trimmed(1 + static_cast<int>(i)), place_line(listed[i], true)) << i;
  s_->send_lone_esc();
  ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
}

TEST_F(ListingE2E, WhoIsOnListsEveryAssignmentOfTheFrequency) {
  // The frequency most records share within one screen page, typed without
  // its trailing zeros.
  std::map<std::string, int> count;
  for (const RawRecord& r : all_) ++count[r.frequency];
  std::string freq;
  for (const auto& [f, n] : count)
    if (n <= 23 && (freq.empty() || n > count[freq])) freq = f;
  std::vector<RawRecord> listed = of_place(all_, &RawRecord::frequency, freq);
  ASSERT_GT(listed.size(), 1u);
  std::string typed = trim(freq);
  while (typed.back() == '0') typed.pop_back();

  s_->send("d");
  ASSERT_TRUE(s_->wait_for("FREQUENCY?")) << s_->dump();
  s_->send(typed);
  s_->send(keys::kEnter);
  s_->send(keys::kEnter);
  ASSERT_TRUE(pause_shown()) << s_->dump();
  for (size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(s_->row_trimmed(1 + static_cast<int>(i)), who_line(listed[i])) << i;
  if (listed.size() < 23) {
    EXPECT_EQ(s_->row_trimmed(1 + static_cast<int>(listed.size())), "");
  }
  s_->send(" ");
  ASSERT_TRUE(wait_menu(*s_)) << s_->dump();
}

TEST_F(ListingE2E, CountyListingOnThePrinter) {
  std::map<std::string, int> count;
  for (const RawRecord& r : all_) ++count[r.county];
  // A county of more than one printed page.
  std::string county;
  for (const auto& [name, n] : count)
    if (n > 58 && county.empty()) county = name;
  ASSERT_FALSE(county.empty());
  std::vector<RawRecord> listed = of_place(all_, &RawRecord::county, county);

  s_->send("b");
  ASSERT_TRUE(s_->wait_for("ALL FREQUENCY DATA FOR ONE COUNTY")) << s_->dump();
  s_->send(rtrim(county));
  s_->send(keys::kEnter);
  s_->send("y");
  s_->send(keys::kEnter);
  ASSERT_TRUE(wait_menu(*s_)) << s_->dump();

  std::string heading = "FREQUENCY LIST FOR " + trim(county) + ", PA.";
  size_t left = (76 - heading.size()) / 2;
  heading = std::string(left, ' ') + heading + std::string(76 - left - heading.size(), ' ');
  std::string want;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i % 58 == 0) want += "\r\n" + heading + "\r\n";
    want += "\r\n" + place_line(listed[i], false);
    if (i % 58 == 57 || i + 1 == listed.size()) want += "\f\r";
  }
  EXPECT_EQ(read_file(dir_.file("printer.out")), want);
}

}  // namespace
}  // namespace kv::test
