// Kill at random moments: scripted sessions of the real program stopped by
// SIGKILL or SIGTERM at a random point — in the middle of cell edits, of
// appends, of a rebuild of the three indexes on a large table, of a printed
// listing and of a listing on the screen.  After each kill: the table opens,
// its record count matches its size (after a SIGKILL one record written past
// the header's count is allowed: an append cut between its two writes, which
// the next append overwrites), every change whose result the screen showed
// before the kill is in the file, every index file opens and walks whole both
// ways, SIGTERM ended the program with 143 and the terminal put back, and a
// following start reaches the menu and quits normally.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "rel_util.h"

namespace kv::test::rel {
namespace {

using namespace kv::test::keys;
using Clock = std::chrono::steady_clock;

enum class Moment { CellEdit, Append, Rebuild, Print, Listing };

const char* name(Moment m) {
  switch (m) {
    case Moment::CellEdit:
      return "cell edit";
    case Moment::Append:
      return "append";
    case Moment::Rebuild:
      return "rebuild";
    case Moment::Print:
      return "print";
    case Moment::Listing:
      return "listing";
  }
  return "?";
}

// A folder with the table and its three indexes, made once per table size
// (the program builds the indexes at its first start) and copied per trial.
std::string prepared(int records) {
  static std::map<int, std::string> made;
  auto it = made.find(records);
  if (it != made.end()) return it->second;
  std::string dir = ProcessFolders::make("kill");
  sample_into(dir, records);
  SanitizerLogs logs(dir + "/.san");
  {
    auto s = start(dir, logs);
    if (!wait_menu(*s, 300000)) throw std::runtime_error("no menu on the prepared folder");
    s->send("q");
    s->wait_exit(30000);
  }
  std::filesystem::remove_all(dir + "/.san");
  return made[records] = dir;
}

void copy_folder(const std::string& from, const std::string& to) {
  for (const auto& e : std::filesystem::directory_iterator(from))
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

// Keeps reading the program's output (so it never blocks on the terminal)
// for ms milliseconds.
void run_for(PtySession& s, int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) s.pump(1);
}

struct Trial {
  std::vector<std::string> confirmed;  // markers the screen showed as stored
  uint32_t records_before = 0;
  int confirmed_appends = 0;
};

class KillTest : public ::testing::Test {
 protected:
  void trial(Moment m, int sig, std::mt19937& rng) {
    SCOPED_TRACE(std::string(name(m)) + (sig == SIGKILL ? ", SIGKILL" : ", SIGTERM"));
    TempDir dir;
    int records = m == Moment::Rebuild                           ? rebuild_records()
                  : (m == Moment::Print || m == Moment::Listing) ? 20000
                                                                 : 500;
    copy_folder(prepared(records), dir.path());
    SanitizerLogs logs(dir.path() + "/.san");
    Trial t;
    t.records_before = static_cast<uint32_t>(raw_records(dir.file("frequenc.dbf")).size());
    {
      auto s = start(dir.path(), logs);
      ASSERT_TRUE(wait_menu(*s)) << s->dump();
      script(*s, m, rng, t);
      if (HasFatalFailure()) return;
      s->kill(sig);
      ExitStatus st = s->wait_exit(120000);
      ASSERT_TRUE(st.exited) << s->dump();
      if (sig == SIGTERM) {
        EXPECT_EQ(st.signal, 0);
        EXPECT_EQ(st.code, 128 + SIGTERM);
        std::string why;
        EXPECT_TRUE(s->terminal_restored(&why)) << why;
      } else {
        EXPECT_EQ(st.signal, SIGKILL);
      }
    }
    EXPECT_EQ(logs.reports(), "");
    check_files(dir, t, sig == SIGKILL);
    // A following start works normally.
    auto s = start(dir.path(), logs);
    ASSERT_TRUE(wait_menu(*s, 120000)) << s->dump();
    s->send("q");
    ExitStatus st = s->wait_exit(20000);
    EXPECT_TRUE(st.exited && st.code == 0) << s->dump();
    EXPECT_EQ(logs.reports(), "");
    check_files(dir, t, sig == SIGKILL);
  }

  static int rebuild_records() {
    return static_cast<int>(env_number("KV_KILL_REBUILD_RECORDS", long_run() ? 400000 : 150000));
  }

  void check_files(const TempDir& dir, const Trial& t, bool stray_allowed) {
    std::string table = dir.file("frequenc.dbf");
    ASSERT_EQ(table_problem(table, stray_allowed), "");
    std::vector<std::string> recs = raw_records(table);
    EXPECT_GE(recs.size(), t.records_before + static_cast<uint32_t>(t.confirmed_appends));
    for (const std::string& marker : t.confirmed) {
      bool found = false;
      for (const std::string& r : recs) found = found || r.find(marker) != std::string::npos;
      EXPECT_TRUE(found) << "confirmed change " << marker << " is not in the table";
    }
    for (const char* ix : {"city.ntx", "county.ntx", "freq.ntx"}) {
      if (!exists(dir.file(ix))) continue;  // a kill during the start-up build of a missing index
      EXPECT_EQ(index_problem(dir.file(ix), static_cast<uint32_t>(recs.size())), "") << ix;
    }
  }

  // Drives the program to the moment and returns at a random point inside it.
  void script(PtySession& s, Moment m, std::mt19937& rng, Trial& t) {
    auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    static int serial = 0;
    auto marker = [&] {
      char b[16];
      std::snprintf(b, sizeof b, "KILL%06d", ++serial);
      return std::string(b);
    };
    switch (m) {
      case Moment::CellEdit:
      case Moment::Append: {
        s.send("c");
        ASSERT_TRUE(s.wait_for("Record ", 20000)) << s.dump();
        ASSERT_TRUE(s.wait_quiet(40));
        int steps = 1 + rnd(6);
        for (int i = 0; i < steps; ++i) {
          std::string mk = marker();
          // Enter moves on to the next column: each edit starts from the first.
          // The browser stays in its append state after an append: Down brings
          // the new-record row back.
          std::string keys =
              (m == Moment::Append ? std::string(i == 0 ? kCtrlPgDn : "") + std::string(kDown)
                                   : "") +
              std::string(kHome) + std::string(kRight) + mk + "\r";
          bool last = i + 1 == steps;
          s.send(keys);
          if (last) {
            run_for(s, rnd(40));  // the kill lands while this one is being stored, or just after
            return;
          }
          // Confirmed: the screen shows the result (the edited cell, or the
          // record count one higher after an append).
          std::string shown = m == Moment::Append
                                  ? "/" + std::to_string(t.records_before + t.confirmed_appends + 1)
                                  : mk;
          ASSERT_TRUE(s.wait_for(shown, 20000)) << s.dump();
          ASSERT_TRUE(s.wait_quiet(40, 10000));
          t.confirmed.push_back(mk);
          if (m == Moment::Append) ++t.confirmed_appends;
          if (m == Moment::CellEdit) s.send(kDown);
        }
        return;
      }
      case Moment::Rebuild: {
        s.send("e");
        ASSERT_TRUE(s.wait_for("CONTINUE?", 20000)) << s.dump();
        ASSERT_TRUE(s.wait_quiet(40));
        s.send("\r");
        run_for(s, rnd(rebuild_ms()));
        return;
      }
      case Moment::Print:
      case Moment::Listing: {
        s.send("b");
        ASSERT_TRUE(s.wait_for("COUNTY?", 20000)) << s.dump();
        s.send(std::string("ALLEGHENY\r") + (m == Moment::Print ? "y\r" : "n\r"));
        run_for(s, rnd(m == Moment::Print ? print_ms() : 400));
        if (m == Moment::Listing && rnd(2)) {
          s.send(" ");
          run_for(s, rnd(100));
        }
        return;
      }
    }
  }

  // How long the rebuild takes here, measured once.
  int rebuild_ms() {
    static int ms = [] {
      TempDir dir;
      copy_folder(prepared(rebuild_records()), dir.path());
      SanitizerLogs logs(dir.path() + "/.san");
      auto s = start(dir.path(), logs);
      if (!wait_menu(*s)) return 2000;
      s->send("e");
      s->wait_for("CONTINUE?", 20000);
      s->wait_quiet(40);
      auto t0 = Clock::now();
      s->send("\r");
      s->wait_for("WORKING", 20000);
      s->wait_for([&] { return menu_shown(*s); }, 300000);
      int took = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
      s->send("q");
      s->wait_exit(20000);
      std::printf("rebuild of %d records takes %d ms\n", rebuild_records(), took);
      return std::max(took, 50);
    }();
    return ms;
  }

  // How long printing the county listing takes here, measured once.
  int print_ms() {
    static int ms = [] {
      TempDir dir;
      copy_folder(prepared(20000), dir.path());
      SanitizerLogs logs(dir.path() + "/.san");
      auto s = start(dir.path(), logs);
      if (!wait_menu(*s)) return 1000;
      s->send("b");
      s->wait_for("COUNTY?", 20000);
      s->wait_quiet(40);
      auto t0 = Clock::now();
      s->send("ALLEGHENY\ry\r");
      s->wait_for([&] { return !menu_shown(*s); }, 20000);
      s->wait_for([&] { return menu_shown(*s); }, 300000);
      int took = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
      s->send("q");
      s->wait_exit(20000);
      std::printf("printing the county listing takes %d ms\n", took);
      return std::max(took, 50);
    }();
    return ms;
  }

  void trials(int per_moment) {
    std::mt19937 rng(static_cast<uint32_t>(env_number("KV_KILL_SEED", 7)));
    std::map<std::string, int> done;
    for (Moment m :
         {Moment::CellEdit, Moment::Append, Moment::Rebuild, Moment::Print, Moment::Listing})
      for (int sig : {SIGKILL, SIGTERM})
        for (int i = 0; i < per_moment; ++i) {
          trial(m, sig, rng);
          if (HasFailure()) return;
          ++done[std::string(name(m)) + (sig == SIGKILL ? " KILL" : " TERM")];
        }
    for (const auto& [k, n] : done) std::printf("kill trials: %s: %d\n", k.c_str(), n);
  }
};

TEST_F(KillTest, OneOfEachKind) { trials(1); }

TEST_F(KillTest, LongHundredOfEachKind) {
  trials(static_cast<int>(env_number("KV_KILL_TRIALS", 100)));
}

}  // namespace
}  // namespace kv::test::rel
