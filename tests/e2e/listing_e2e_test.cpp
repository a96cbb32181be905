// The real binary on the sample table in a pseudo-terminal: a listing by
// city and a who-is-on listing read from the screen, and a listing by county
// read from the printer file.  The expected lines are made here from the
// table's raw record bytes (a numeric field is stored as the text STR
// gives), independently of the program's own field reading.  Then print
// commands that are slow, stuck or failing: the listing is on the screen
// while it prints, a stuck command raises the print error after the bound,
// and a signal or Esc ends the wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "codepage/cp437.h"
#include "e2e_util.h"
#include "table/dbf_file.h"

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
  auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, false, true);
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
    if (exit_code_ == 0) s_->send("q");
    ExitStatus st = s_->wait_exit(10000);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, exit_code_);
    std::string why;
    EXPECT_TRUE(s_->terminal_restored(&why)) << why;
  }
  bool pause_shown() {
    return s_->wait_for([&] { return trim(s_->row(24)) == "PRESS ANY KEY"; }, 10000);
  }

  TempDir dir_;
  std::vector<RawRecord> all_;
  std::unique_ptr<PtySession> s_;
  int exit_code_ = 0;  // the program's, once the test has ended it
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

// Another program cuts the open table short: the listing shows the records
// still in the file, then the read error of the first record gone, whose
// Quit ends the program with its terminal put back; no crash (the records
// are read from a mapping, where a page past the file's end is a bus error
// unless handled).
TEST_F(ListingE2E, TableCutShortWhileOpenIsAReadError) {
  std::string path = dir_.file("frequenc.dbf");
  uint64_t header = 0, record = 0;
  {
    auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, false, true);
    header = static_cast<uint64_t>(t->header_length());
    record = static_cast<uint64_t>(t->record_length());
  }
  const size_t kept = 40;
  std::vector<RawRecord> head(all_.begin(), all_.begin() + kept);
  std::vector<RawRecord> listed = of_place(head, &RawRecord::city, head[0].city);
  size_t gone = kept + 1;  // the first record of the city past the cut
  while (all_[gone - 1].city != head[0].city) ++gone;

  s_->send("a");
  ASSERT_TRUE(s_->wait_for("ALL FREQUENCY DATA FOR ONE CITY")) << s_->dump();
  // The listing has opened the table by the time it asks for the city.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header + kept * record)), 0);
  s_->send(rtrim(head[0].city));
  s_->send(keys::kEnter);
  s_->send(keys::kEnter);
  ASSERT_TRUE(s_->wait_for("record " + std::to_string(gone) + " is past the end of the file"))
      << s_->dump();
  EXPECT_TRUE(s_->contains("Read error: frequenc.dbf")) << s_->dump();
  for (size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(s_->row_trimmed(1 + static_cast<int>(i)), place_line(listed[i], true)) << i;
  s_->send(keys::kEnter);  // Quit
  exit_code_ = 1;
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

// A table big enough for a printed listing that overfills a pipe.
class PrintWaitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sample_table(40000);
    all_ = read_raw(dir_.file("frequenc.dbf"));
    std::map<std::string, int> cities, counties;
    for (const RawRecord& r : all_) {
      ++cities[r.city];
      ++counties[r.county];
    }
    small_city_ = std::min_element(cities.begin(), cities.end(), [](auto& a, auto& b) {
                    return a.second < b.second;
                  })->first;
    big_county_ = std::max_element(counties.begin(), counties.end(), [](auto& a, auto& b) {
                    return a.second < b.second;
                  })->first;
    ASSERT_LT(cities[small_city_] * 80, 65536) << "the listing must fit in a pipe";
    size_t printed = 0;
    for (const RawRecord& r : of_place(all_, &RawRecord::county, big_county_))
      printed += place_line(r, false).size() + 2;
    ASSERT_GT(printed, 100000u) << "the listing must overfill a pipe";
  }

  std::unique_ptr<PtySession> start(const std::string& printer,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
    PtySession::Options opt;
    opt.cwd = dir_.path();
    opt.env = env;
    opt.env.emplace_back("KORVANTE_PRINTER", printer);
    auto s = std::make_unique<PtySession>(std::vector<std::string>{KV_BINARY}, opt);
    EXPECT_TRUE(wait_menu(*s)) << s->dump();
    return s;
  }
  // Starts the printed listing of the small city, or of the big county.
  void print_listing(PtySession& s, bool small) {
    s.send(small ? "a" : "b");
    ASSERT_TRUE(s.wait_for(small ? "ONE CITY" : "ONE COUNTY")) << s.dump();
    s.send(rtrim(small ? small_city_ : big_county_));
    s.send(keys::kEnter);
    s.send("y");
    s.send(keys::kEnter);
  }
  // The end of the small city's listing stands on the screen: its last 20 lines.
  bool small_listing_shown(PtySession& s, int timeout_ms) {
    std::vector<RawRecord> listed = of_place(all_, &RawRecord::city, small_city_);
    listed.erase(listed.begin(), listed.end() - std::min<ptrdiff_t>(20, std::ssize(listed)));
    return s.wait_for(
        [&] {
          for (const RawRecord& r : listed)
            if (!s.contains(place_line(r, true))) return false;
          return true;
        },
        timeout_ms);
  }
  std::string alert(PtySession& s, int timeout_ms) {
    // The whole alert, not its first line alone: it is read once the screen
    // has come to rest.
    return s.wait_for("Print error", timeout_ms) && s.wait_quiet(100) ? s.screen_text()
                                                                      : std::string();
  }
  void quit(PtySession& s) {
    ASSERT_TRUE(wait_menu(s)) << s.dump();
    s.send("q");
    ExitStatus st = s.wait_exit(10000);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
  }

  TempDir dir_;
  std::vector<RawRecord> all_;
  std::string small_city_, big_county_;
};

TEST_F(PrintWaitE2E, PrintedListingIsOnTheScreenWhileTheCommandRuns) {
  auto s = start("|sleep 5; cat > /dev/null; touch done", {});
  print_listing(*s, true);
  ASSERT_TRUE(small_listing_shown(*s, 4000)) << s->dump();
  EXPECT_NE(::access(dir_.file("done").c_str(), F_OK), 0) << "the command has already finished";
  quit(*s);
  EXPECT_EQ(::access(dir_.file("done").c_str(), F_OK), 0);
}

TEST_F(PrintWaitE2E, StuckPrintCommandRaisesThePrintErrorAfterTheBound) {
  // A command that never reads: the small listing fits in the pipe and the
  // wait is for the command's end; the big one fills the pipe first.
  const std::pair<bool, const char*> cases[] = {
      {true, "the print command has not finished after 1 second"},
      {false, "the printer accepted nothing for 1 second"},
  };
  for (const auto& [small, reason] : cases) {
    SCOPED_TRACE(reason);
    auto s = start("|sleep 1000", {{"KORVANTE_PRINTER_TIMEOUT", "1"}});
    print_listing(*s, small);
    std::string text = alert(*s, 8000);
    ASSERT_NE(text, "") << s->dump();
    EXPECT_NE(text.find("Print error: |sleep 1000"), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    s->send("r");  // Retry: the alert goes while the printer waits again, then comes back
    ASSERT_TRUE(s->wait_for([&] { return !s->contains("Print error"); })) << s->dump();
    ASSERT_NE(alert(*s, 8000), "") << s->dump();
    s->send("d");  // Default: the rest of the job is dropped, the command stopped
    quit(*s);
  }
}

TEST_F(PrintWaitE2E, SignalOrEscEndsAStuckPrintWait) {
  // The bound is 10 s: each of these ends the wait long before it.
  const std::pair<bool, int> cases[] = {
      {true, SIGTERM}, {false, SIGTERM}, {false, SIGHUP}, {true, SIGINT}, {true, 0}};
  for (const auto& [small, sig] : cases) {
    SCOPED_TRACE(std::string(small ? "small" : "big") + " listing, signal " + std::to_string(sig));
    auto s = start("|sleep 1000", {});
    print_listing(*s, small);
    if (small)  // the screen was sent before the wait began
      ASSERT_TRUE(small_listing_shown(*s, 4000)) << s->dump();
    else  // the form is gone: the listing runs until the pipe is full
      ASSERT_TRUE(s->wait_for([&] { return !s->contains("PRINT?"); })) << s->dump();
    ASSERT_TRUE(s->wait_quiet(300)) << s->dump();
    if (sig == 0) {
      s->send_lone_esc();  // Esc ends the wait with the print error at once
      ASSERT_NE(alert(*s, 3000), "") << s->dump();
      s->send("d");
      quit(*s);
      continue;
    }
    s->kill(sig);
    ExitStatus st = s->wait_exit(3000);
    ASSERT_TRUE(st.exited) << s->dump();
    EXPECT_EQ(st.code, 128 + sig);
    std::string why;
    EXPECT_TRUE(s->terminal_restored(&why)) << why;
  }
}

TEST_F(PrintWaitE2E, FailedPrintCommandStatesItsExitStatus) {
  auto s = start("|cat > /dev/null; exit 3", {});
  print_listing(*s, true);
  std::string text = alert(*s, 5000);
  EXPECT_NE(text.find("the print command exited with status 3"), std::string::npos) << s->dump();
  s->send("d");
  quit(*s);
}

}  // namespace
}  // namespace kv::test
