// Key storm: the real program (the sanitizer build) on a copy of the sample
// table in a pseudo-terminal, driven by a seeded random stream of every key
// it reads.  The driver visits the menu items in turn (each visit starts with
// a few scripted keys so that the listings list, the printer prints, the
// rebuild runs and the browser edits), then lets random bursts loose.  Every
// so often it walks back to the menu with Esc: that walk is the watchdog, and
// a screen that does not answer within its time fails the run.  Quit from the
// menu (a random "q") ends a session; the program is started again.
//
// Afterwards: no crash, no sanitizer report, every marker typed into a cell
// was in the file before the next key, the table opens with its record count
// matching its size, the table tool's check finds it sound apart from stale
// indexes, and the resident size at the menu did not grow over a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "codepage/cp437.h"
#include "rel_util.h"

namespace kv::test::rel {
namespace {

using namespace kv::test::keys;

struct StormResult {
  long keys = 0;
  int sessions = 0, visits = 0, markers = 0, alerts = 0;
  long rss_growth_kib = 0;  // the largest growth of a session's last quarter over its first
  int rss_samples = 0;
};

// Inside Storm::run: fails the test with the screen and ends the run.
#define ASSERT_RESULT(cond)                                                                 \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      ADD_FAILURE() << "seed " << seed_ << ": " << #cond << "\n" << (s_ ? s_->dump() : ""); \
      return result_;                                                                       \
    }                                                                                       \
  } while (0)

class Storm {
 public:
  // allow_quit: random bursts may quit from the menu (the session is then
  // started again); without it the random stream holds no key that can
  // choose Quit on the menu (q, Q, Enter, PgUp, PgDn and the control
  // characters that read as them), so one session runs the whole storm and
  // its memory can be followed.
  Storm(uint32_t seed, int records, const std::string& dir, bool allow_quit)
      : rng_(seed), seed_(seed), allow_quit_(allow_quit), dir_(dir), logs_(dir + "/sanitizer") {
    sample_into(dir_, records);
    original_ = raw_records(dir_ + "/frequenc.dbf");
    auto t = table::DbfFile::open(kv::platform::posix_file_system(), dir_ + "/frequenc.dbf", false,
                                  true);
    std::string rec;
    for (uint32_t r = 1; r <= t->record_count(); r += 7) {
      t->read_record(r, rec);
      auto text = [&](const char* f) {
        const auto& d = t->fields()[static_cast<size_t>(t->field_index(f))];
        std::string v = rec.substr(static_cast<size_t>(d.offset), static_cast<size_t>(d.length));
        while (!v.empty() && v.back() == ' ') v.pop_back();
        size_t b = v.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : v.substr(b);
      };
      cities_.push_back(text("CITY"));
      counties_.push_back(text("COUNTY"));
      freqs_.push_back(text("FREQUENCY"));
    }
  }

  // Runs until `keys` keys were sent; failures are reported through gtest.
  StormResult run(long keys) {
    restart();
    while (result_.keys < keys && !::testing::Test::HasFatalFailure()) {
      visit((result_.visits++ + 4) % 5);
      long segment = 150 + static_cast<long>(rng_() % 250);
      for (long sent = 0; sent < segment && result_.keys < keys;) {
        sent += burst();
        if (::testing::Test::HasFatalFailure()) return result_;
        settle();
      }
      ASSERT_RESULT(back_to_menu());
    }
    if (::testing::Test::HasFatalFailure()) return result_;
    ASSERT_RESULT(back_to_menu());
    s_->send("q");
    end_session(/*expect_quit=*/true);
    finish_rss();
    return result_;
  }

  const std::vector<std::string>& original() const { return original_; }
  const SanitizerLogs& logs() const { return logs_; }
  const std::vector<std::string>& alert_texts() const { return alert_texts_; }

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  void restart() {
    finish_rss();
    // The session whose memory is followed gets a small quarantine (the
    // freed memory that ASan holds back would otherwise grow the resident
    // size for the first 256 MiB freed) and records no allocation stacks.
    // The sanitizer's own bookkeeping still grows a little with each new
    // allocation it sees, so a long run follows memory on a build without
    // sanitizers when KV_MEMORY_KORVANTE names one.
    const char* plain = std::getenv("KV_MEMORY_KORVANTE");
    if (!allow_quit_ && plain != nullptr && *plain != '\0')
      s_ = std::make_unique<PtySession>(std::vector<std::string>{plain},
                                        korvante_options(dir_, logs_));
    else
      s_ = start(dir_, logs_, allow_quit_ ? "" : "quarantine_size_mb=1:malloc_context_size=0");
    ++result_.sessions;
    if (!wait_menu(*s_))
      ADD_FAILURE() << "seed " << seed_ << ": no menu after start\n" << s_->dump();
  }

  // One random key: its bytes; a lone Esc comes back empty with esc set.
  std::string random_key(bool& esc) {
    static const std::string_view kCursor[] = {kUp, kDown, kLeft, kRight, kHome, kEnd};
    static const std::string_view kCtrlCursor[] = {kCtrlLeft, kCtrlRight, kCtrlHome,
                                                   kCtrlEnd,  kCtrlPgUp,  kCtrlPgDn};
    static const int kMods[] = {1, kShift, kAlt, kCtrl};
    static const std::string kPunct = " ;.,-/*+'\"!?()=_:#";
    esc = false;
    uint32_t w = pick(100);
    if (w < 18) return std::string(kCursor[pick(6)]);
    if (w < 24) return std::string(pick(2) ? kPgUp : kPgDn);
    if (w < 29) return std::string(kCtrlCursor[pick(6)]);
    if (w < 34) return fkey(1 + static_cast<int>(pick(12)), kMods[pick(4)]);
    if (w < 38) {
      esc = true;
      return "";
    }
    if (w < 46) return std::string(kEnter);
    if (w < 50)
      return std::string(std::array<std::string_view, 3>{kTab, kBackTab, kBackspace}[pick(3)]);
    if (w < 68) {
      char c = static_cast<char>('a' + pick(26));
      return std::string(1, pick(2) ? c : static_cast<char>(c - 32));
    }
    if (w < 78) return std::string(1, static_cast<char>('0' + pick(10)));
    if (w < 82) return std::string(1, kPunct[pick(static_cast<uint32_t>(kPunct.size()))]);
    if (w < 90) return std::string(pick(2) ? kIns : kDel);
    if (w < 95) return ctrl(static_cast<char>('a' + pick(26)));
    // Alt with a letter or digit.
    return alt(pick(3) ? static_cast<char>('a' + pick(26)) : static_cast<char>('0' + pick(10)));
  }

  // A burst of random keys sent back to back; answers how many.
  long burst() {
    int n = 1 + static_cast<int>(pick(24));
    bool at_menu = menu_shown(*s_);
    std::string bytes;
    int count = 0;
    for (; count < n; ++count) {
      bool esc = false;
      std::string k = random_key(esc);
      // Quit is left to bursts that start away from the menu, so sessions run long.
      if (at_menu && (k == "q" || k == "Q")) k = "x";
      if (!allow_quit_ && (k == "q" || k == "Q" || k == "\r" || k == "\n" || k == "\x03" ||
                           k == "\x12" || k == kPgUp || k == kPgDn)) {
        --count;
        continue;
      }
      if (esc) {
        s_->send(bytes);
        bytes.clear();
        s_->send_lone_esc();
        ++count;
        break;
      }
      bytes += k;
    }
    s_->send(bytes);
    last_burst_ = bytes;
    result_.keys += count;
    return count;
  }

  // After a burst: the output comes to rest, a finished session is started
  // again, an alert is noted and answered.
  void settle() {
    if (!s_->wait_quiet(30, 30000)) {
      ADD_FAILURE() << "seed " << seed_ << ": the output never came to rest\n" << s_->dump();
      return;
    }
    if (!s_->running()) {
      end_session(false);
      restart();
      return;
    }
    if (alert_shown(*s_)) {
      answer_alert();
      return;
    }
    long kib = proc_kib(s_->pid(), "VmRSS");
    if (kib > 0) rss_.push_back(kib);
  }

  void answer_alert() {
    ++result_.alerts;
    std::string text;
    for (int r = 8; r <= 16; ++r) text += s_->row_trimmed(r) + "\n";
    alert_texts_.push_back(text);
    s_->send(s_->contains(" Default ") ? "d" : "q");
    s_->wait_quiet(40, 10000);
  }

  void end_session(bool expect_quit) {
    ExitStatus st = s_->wait_exit(20000);
    if (std::getenv("KV_STORM_TRACE")) {
      std::string shown;
      for (unsigned char c : last_burst_)
        shown += c < 32 || c > 126 ? "\\x" + std::to_string(c) + " "
                                   : std::string(1, static_cast<char>(c));
      std::printf("session end: code %d signal %d at key %ld after %s\n", st.code, st.signal,
                  result_.keys, shown.c_str());
    }
    std::string why;
    if (!st.exited) {
      ADD_FAILURE() << "seed " << seed_ << ": the program did not end\n" << s_->dump();
    } else if (st.signal != 0) {
      ADD_FAILURE() << "seed " << seed_ << ": the program died of signal " << st.signal << "\n"
                    << s_->dump() << logs_.reports();
    } else if (expect_quit ? st.code != 0 : (st.code != 0 && st.code != 1)) {
      ADD_FAILURE() << "seed " << seed_ << ": exit code " << st.code << "\n"
                    << s_->dump() << logs_.reports();
    } else if (!s_->terminal_restored(&why)) {
      ADD_FAILURE() << "seed " << seed_ << ": terminal not restored: " << why;
    }
  }

  // Esc until the menu shows: the watchdog.  False when it never does.
  bool back_to_menu() {
    for (int i = 0; i < 80; ++i) {
      if (!s_->wait_quiet(40, 30000)) return false;
      if (!s_->running()) {
        end_session(false);
        restart();
        continue;
      }
      if (alert_shown(*s_)) {
        answer_alert();
        continue;
      }
      if (menu_shown(*s_)) return true;
      s_->send_lone_esc();
    }
    return false;
  }

  // The scripted start of a visit to menu item A to E.
  void visit(int item) {
    auto wait = [&](const char* text) {
      if (!s_->wait_for(text, 20000))
        ADD_FAILURE() << "seed " << seed_ << ": no \"" << text << "\"\n" << s_->dump();
    };
    auto lower = [](std::string t) {
      std::transform(t.begin(), t.end(), t.begin(), ::tolower);
      return t;
    };
    const char* yn = pick(3) == 0 ? "y" : "n";
    size_t i = pick(static_cast<uint32_t>(cities_.size()));
    switch (item) {
      case 0:
        s_->send("a");
        wait(" CITY?");
        s_->send(lower(cities_[i]) + "\r" + yn + "\r");
        break;
      case 1:
        s_->send("b");
        wait("COUNTY?");
        s_->send(counties_[i] + "\r" + yn + "\r");
        break;
      case 2: {
        s_->send("c");
        wait("Record ");
        s_->wait_quiet(40, 10000);
        // A marker typed into the licensee cell must be in the file before
        // the next key is read.
        char marker[32];
        std::snprintf(marker, sizeof marker, "STORM%u%05d", seed_ % 1000, ++marker_no_);
        s_->send(std::string(kRight) + marker + "\r");
        // Once the screen shows the edited cell the record is stored.
        s_->wait_for(marker, 20000);
        s_->wait_quiet(60, 10000);
        bool found = false;
        for (const std::string& r : raw_records(dir_ + "/frequenc.dbf"))
          if (r.find(marker) != std::string::npos) found = true;
        if (!found)
          ADD_FAILURE() << "seed " << seed_ << ": marker " << marker << " not in the file\n"
                        << s_->dump();
        else
          ++result_.markers;
        break;
      }
      case 3:
        s_->send("d");
        wait("FREQUENCY?");
        s_->send(freqs_[i] + "\r" + yn + "\r");
        break;
      default:
        s_->send("e");
        wait("CONTINUE?");
        s_->send("\r");
        break;
    }
    settle();
  }

  // A session's resident size, sampled whenever the program rests: the peak
  // of the last quarter of the samples against that of the first.  (The
  // index builds of start-up and of item E, which comes first, reach the
  // peak of the sort buffer early.)
  void finish_rss() {
    if (std::getenv("KV_STORM_TRACE"))
      for (long k : rss_) std::printf("rss %ld\n", k);
    if (!allow_quit_ && rss_.size() >= 8) {
      size_t q = rss_.size() / 4;
      long first = *std::max_element(rss_.begin(), rss_.begin() + static_cast<long>(q));
      long last = *std::max_element(rss_.end() - static_cast<long>(q), rss_.end());
      result_.rss_growth_kib = std::max(result_.rss_growth_kib, last - first);
      result_.rss_samples += static_cast<int>(rss_.size());
    }
    rss_.clear();
  }

  std::mt19937 rng_;
  uint32_t seed_;
  bool allow_quit_;
  std::string dir_;
  SanitizerLogs logs_;
  std::unique_ptr<PtySession> s_;
  std::vector<std::string> original_, cities_, counties_, freqs_, alert_texts_;
  std::vector<long> rss_;
  int marker_no_ = 0;
  std::string last_burst_;
  StormResult result_;
#undef ASSERT_RESULT
};

void storm(uint32_t seed, long keys, int records, bool allow_quit) {
  TempDir dir;
  Storm st(seed, records, dir.path(), allow_quit);
  StormResult r = st.run(keys);
  std::printf(
      "storm seed %u%s: %ld keys, %d sessions, %d visits, %d markers, %d alerts, "
      "RSS samples %d, largest growth %ld KiB\n",
      seed, allow_quit ? "" : " (no quit)", r.keys, r.sessions, r.visits, r.markers, r.alerts,
      r.rss_samples, r.rss_growth_kib);
  for (const std::string& a : st.alert_texts()) std::printf("alert:\n%s", a.c_str());
  EXPECT_EQ(st.logs().reports(), "");
  EXPECT_GE(r.keys, keys);
  EXPECT_EQ(r.alerts, 0);
  if (!allow_quit) {
    EXPECT_EQ(r.sessions, 1);
    EXPECT_GE(r.rss_samples, 8);
    // The bound holds the program's own memory: a sanitizer build's resident
    // size also holds the sanitizer's bookkeeping, which keeps growing slowly
    // with every allocation it sees (about 2 MiB over 20,000 keys here while
    // the same storm on a plain build grows by 60 KiB), so it is checked on
    // the build that KV_MEMORY_KORVANTE names.
    const char* plain = std::getenv("KV_MEMORY_KORVANTE");
    if (plain != nullptr && *plain != '\0')
      EXPECT_LE(r.rss_growth_kib, 1024);
    else
      std::printf(
          "storm seed %u: memory not checked on the sanitizer build (KV_MEMORY_KORVANTE unset)\n",
          seed);
  }
  std::string table = dir.file("frequenc.dbf");
  EXPECT_EQ(table_problem(table), "");
  EXPECT_EQ(check_problems_but_stale(dir.path()), "");
  std::vector<std::string> now = raw_records(table);
  size_t changed = 0;
  for (size_t i = 0; i < std::min(now.size(), st.original().size()); ++i)
    changed += now[i] != st.original()[i];
  std::printf("storm seed %u: table %zu records changed, %zu appended; printer file %zu bytes\n",
              seed, changed, now.size() - std::min(now.size(), st.original().size()),
              static_cast<size_t>(exists(dir.file("printer.out"))
                                      ? std::filesystem::file_size(dir.file("printer.out"))
                                      : 0));
  EXPECT_NE(now, st.original()) << "the storm changed nothing";
  EXPECT_GE(now.size(), st.original().size());
  for (const char* ix : {"city.ntx", "county.ntx", "freq.ntx"})
    EXPECT_EQ(index_problem(dir.file(ix), static_cast<uint32_t>(now.size())), "") << ix;
}

// Short form: 2,000 keys, the first 1,200 with Quit among them, then one
// session whose memory is followed.
TEST(Storm, TwoThousandKeys) {
  storm(1, env_number("KV_STORM_KEYS", 1200), 300, true);
  storm(2, env_number("KV_STORM_KEYS", 800), 300, false);
}

// KV_STORM_SEED runs one of the seeds alone.
TEST(StormLong, HundredThousandKeysOverFiveSeeds) {
  long per_seed = env_number("KV_STORM_KEYS", 20000);
  long only = env_number("KV_STORM_SEED", 0);
  for (uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
    if (only != 0 && seed != static_cast<uint32_t>(only)) continue;
    storm(seed, per_seed, 2000, seed != 15);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kv::test::rel
