// The fault loops: every state-changing call of every operation that writes
// the table, its indexes or a print file is failed, and crashed at, in turn.
//
// Each operation runs once over a FaultFileSystem to count its calls, N, and
// to record the folder before and after it.  Then for every k from 1 to N:
//  - call k fails (ENOSPC, answered Retry once the fault has cleared, and
//    Default where offered, else Quit; EIO, answered Quit): the standard
//    error handling (the tool: its message and exit code 1) shows one
//    alert; Retry leaves the folder exactly as the clean run did (the change
//    made once), Default and Quit leave every file as it was before the
//    operation or as after it, and no other file;
//  - the machine "crashes" at call k (both kinds of loss): once settled, the
//    folder is opened as a fresh start would: the table opens with its
//    header count matching its records, its records are those of before or
//    of after, and every index file is the old one, absent, or the new one,
//    and a new one walks right against the table.
// The table is small (a few hundred records) so that the loops run in the
// test command.  The count of trials is printed at the end of each loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "data/indexer.h"
#include "host/fault_file_system.h"
#include "host/file_system.h"
#include "lookups/browse.h"
#include "lookups/cityfreq.h"
#include "schema/freq_schema.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/screen.h"
#include "services/settings.h"
#include "shell/korvante.h"
#include "support/fixture.h"
#include "table/dbf_file.h"
#include "table/ntx_index.h"
#include "table/table_error.h"
#include "terminal/headless_terminal.h"
#include "tools/licence_fixture.h"
#include "tools/tool_test_util.h"

namespace kv {
namespace {

using platform::FaultFileSystem;
using table::IndexDef;
using table::kFreqTable;
using table::kIndexes;
using test::FreqRow;

namespace fs = std::filesystem;

// A folder's regular files by name, with their bytes.
using Folder = std::map<std::string, std::string>;

Folder snapshot(const std::string& dir) {
  Folder out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::read_file(e.path().string());
  return out;
}

void restore(const std::string& dir, const Folder& files) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : files)
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// Every file of now is its version in before or in after (absent in one of
// them counts as a version); "" when so, else what is wrong.
std::string each_file_before_or_after(const Folder& now, const Folder& before,
                                      const Folder& after) {
  std::set<std::string> names;
  for (const Folder* f : {&now, &before, &after})
    for (const auto& [n, b] : *f) names.insert(n);
  std::string wrong;
  for (const std::string& n : names) {
    auto version = [&](const Folder& f) -> std::optional<std::string> {
      auto it = f.find(n);
      if (it == f.end()) return std::nullopt;
      return it->second;
    };
    std::optional<std::string> v = version(now);
    if (v != version(before) && v != version(after))
      wrong += " " + n + (v ? " (neither before nor after)" : " (missing)");
  }
  return wrong;
}

// The folder with each index file's version counter (bytes 2 and 3,
// raised each time the file is written) blanked.  A Retry of a build whose
// new file was already in place (its folder sync or its opening failed)
// builds it again: the same pages, the counter one higher.
Folder without_versions(Folder f) {
  for (auto& [name, bytes] : f)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ntx") == 0 && bytes.size() >= 4)
      bytes[2] = bytes[3] = 0;
  return f;
}

// The table's records as a fresh start reads them, with the checks a fresh
// start relies on: the table opens, and the header's count is the number of
// records the file holds.
struct TableState {
  std::string error;  // "" when the table is sound
  std::vector<std::string> records;
};

TableState read_table(const std::string& path) {
  TableState s;
  try {
    auto t = table::DbfFile::open(platform::posix_file_system(), path, false, true);
    if (t->header_record_count() != t->record_count())
      s.error = "header count " + std::to_string(t->header_record_count()) + " but " +
                std::to_string(t->record_count()) + " records in the file";
    std::string rec;
    for (uint32_t i = 1; i <= t->record_count(); ++i) {
      t->read_record(i, rec);
      s.records.push_back(rec);
    }
  } catch (const table::TableError& e) {
    s.error = std::string("the table does not open: ") + e.what();
  }
  return s;
}

// Walks an index file against the table: every record's key present, in key
// order (equal keys in record order), pointing to its record, and nothing
// else.  "" when it holds exactly that.
std::string walk_against_table(const std::string& index_path, const std::string& table_path,
                               const IndexDef& def) {
  try {
    auto& posix = platform::posix_file_system();
    auto t = table::DbfFile::open(posix, table_path, false, true);
    auto ix = table::NtxIndex::open(posix, index_path, false);
    int field = t->field_index(def.field);
    if (field < 0) return "no field " + std::string(def.field);
    table::KeySpec spec = ix->spec();
    if (t->fields()[static_cast<size_t>(field)].type == 'N') spec.type = table::KeyType::Numeric;
    ix->set_key_type(spec.type);
    std::vector<std::pair<std::string, uint32_t>> want;
    std::string rec;
    for (uint32_t i = 1; i <= t->record_count(); ++i) {
      t->read_record(i, rec);
      want.emplace_back(table::encode_key(t->get_field(rec, field), spec), i);
    }
    std::stable_sort(want.begin(), want.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, uint32_t>> got;
    uint32_t recno = 0;
    for (bool ok = ix->first(recno); ok && got.size() <= want.size() + 1; ok = ix->next(recno))
      got.emplace_back(ix->key(), recno);
    if (got != want)
      return "holds " + std::to_string(got.size()) + " entries, not the table's " +
             std::to_string(want.size()) + " keys in order";
  } catch (const table::TableError& e) {
    return std::string("does not open: ") + e.what();
  }
  return "";
}

// ------------------------------------------------------------ the tables

// A few hundred records over a few places, with equal keys, deleted records
// and a negative frequency.
std::vector<FreqRow> loop_rows(int variant) {
  static const char* const cities[] = {"ALTOONA", "ERIE", "BEDFORD", "MEADVILLE", "WARREN"};
  static const char* const counties[] = {"BLAIR", "ERIE", "BEDFORD", "CRAWFORD", "WARREN"};
  std::vector<FreqRow> rows;
  for (int i = 0; i < 300; ++i) {
    int p = (i * 7 + variant) % 5;
    char lic[32];
    std::snprintf(lic, sizeof lic, "LICENSEE %03d", i + 1);
    double f = i == 17 ? -1.5 : 30.0 + ((i * 37 + variant * 11) % 400) * 1.25;
    rows.push_back({f, lic, i % 3 ? "IB" : "POLICE", "K" + std::to_string(1000 + i), cities[p],
                    counties[p], i % 23 == 5});
  }
  // ERIE's records that the printed listing shows: few, so that they fill
  // one page.
  for (FreqRow& r : rows)
    if (r.city == "ERIE") r.city = "ERIE EAST";
  for (int i : {40, 41, 150, 299}) rows[static_cast<size_t>(i)].city = "ERIE";
  return rows;
}

// ------------------------------------------------------------ the harness

enum class Choice { Retry, Default, Quit };

const char* choice_name(Choice c) {
  return c == Choice::Retry ? "Retry" : c == Choice::Default ? "Default" : "Quit";
}

struct Trial {
  enum Kind { Clean, Fail, Crash } kind = Clean;
  uint64_t k = 0;
  int err = 0;
  Choice choice = Choice::Quit;
  FaultFileSystem::Loss loss = FaultFileSystem::Loss::Unsynced;
  FaultFileSystem::FailedSync sync = FaultFileSystem::FailedSync::KeepsWrites;
  bool drops() const { return sync == FaultFileSystem::FailedSync::DropsWrites; }
  std::string describe() const {
    std::ostringstream s;
    if (kind == Clean) return "clean run";
    s << "k=" << k << (kind == Fail ? (err == ENOSPC ? " ENOSPC " : " EIO ") : " crash ")
      << (kind == Fail                              ? choice_name(choice)
          : loss == FaultFileSystem::Loss::Unsynced ? "losing unsynced writes"
                                                    : "keeping part of them")
      << (drops() ? ", the failed sync dropping its writes" : "");
    return s.str();
  }
};

// What one run of an operation met.
struct Outcome {
  int alerts = 0;
  std::vector<Choice> answered;
  bool retry_offered = true, default_offered = true;
  bool quit = false;      // ProgramExit{1} from the Quit choice
  std::string exhausted;  // the program waited for a key the script did not hold
};

// The loops' folder: in memory where the machine has /dev/shm (the loops
// sync often, and a disk's syncs would be most of their time), else beside
// the other tests' folders.  It is the current directory while it lives.
class LoopDir {
 public:
  LoopDir() {
    char tmpl[] = "/dev/shm/kvloops-XXXXXX";
    char fallback[] = "/tmp/kvloops-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    if (!p) p = ::mkdtemp(fallback);
    if (!p) std::abort();
    path_ = p;
    old_cwd_ = fs::current_path().string();
    fs::current_path(path_);
  }
  ~LoopDir() {
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_, old_cwd_;
};

class FaultLoopTest : public test::RuntimeTest {
 protected:
  LoopDir work_;
  // An operation: its folder before, and how it is driven.  drive() runs it
  // in rt() (whose files are the fault file system) and calls answer() where
  // the operation's last key has been typed: from there on alerts are
  // answered as the trial says, and cont() is typed once no alert shows.
  struct Operation {
    std::string name;
    const Folder* before = nullptr;
    std::function<void()> drive = nullptr;
    // A command of the table tool instead (drive unset): run in-process, it
    // answers its exit code; a TableError is its error message and exit 1.
    std::function<int()> tool = nullptr;
    // The folder the run starts from, when the session makes changes of its
    // own before the operation (before is then the folder with them).
    const Folder* start = nullptr;
    // For a command of the tool: the city whose printed listing the program
    // gives after each trial, to be that of the table it finds.
    std::string city{};
  };

  // The folders the operations start from: the table with its indexes built
  // for it, and the same table with index files built for an earlier one.
  void make_folders() {
    test::write_freq_table("frequenc.dbf", loop_rows(1));
    build_indexes_with_posix();
    std::ofstream("printer.out", std::ios::binary) << "EARLIER JOB\r\n";
    indexed_ = snapshot(work_.path());
    restore(work_.path(), {});
    test::write_freq_table("frequenc.dbf", loop_rows(2));
    build_indexes_with_posix();
    Folder old_indexes = snapshot(work_.path());
    stale_ = indexed_;
    for (const IndexDef& ix : kIndexes) stale_[ix.ntx_name] = old_indexes[ix.ntx_name];
    stale_.erase("printer.out");
    restore(work_.path(), {});
  }
  void build_indexes_with_posix() {
    reset_runtime();
    startup_settings();
    for (const IndexDef& ix : kIndexes) {
      DBUSEAREA(rt(), true, Value(), kFreqTable, Value(), Value(), false);
      DBCREATEIN(rt(), ix.file, ix.key_text, FIELDBLOCK(rt(), ix.field), Value());
      close_all_tables(rt());
    }
    rt_.reset();
  }
  void startup_settings() {
    SET(rt(), kSetScoreboard, "OFF");
    SET(rt(), kSetDeleted, "OFF");
    SET(rt(), kSetConfirm, "ON");
    SET(rt(), kSetExact, "ON");
  }

  // The screen's alert, if one shows: its choices.
  bool alert_shown(bool& retry, bool& dflt) {
    bool error_line = false, bar = false;
    retry = dflt = false;
    for (int r = 0; r < 25; ++r) {
      std::string t = row_text(r);
      if (t.find(" error: ") != std::string::npos) error_line = true;
      if (t.find(" Quit ") != std::string::npos) {
        bar = true;
        retry = t.find(" Retry ") != std::string::npos;
        dflt = t.find(" Default ") != std::string::npos;
      }
    }
    return error_line && bar;
  }

  // Called by a driver once the operation's keys are typed: a checkpoint
  // that answers each alert as the trial says (Retry clears the fault first)
  // and, when no alert shows, types cont once.
  void answer(std::vector<int> cont = {}) {
    answer_cont_ = std::move(cont);
    continued_ = false;
    term().checkpoint([this] { on_wait(); });
  }
  void on_wait() {
    bool retry = false, dflt = false;
    if (alert_shown(retry, dflt)) {
      ++outcome_.alerts;
      outcome_.retry_offered = outcome_.retry_offered && retry;
      outcome_.default_offered = outcome_.default_offered && dflt;
      Choice c = trial_.kind == Trial::Fail ? trial_.choice : Choice::Quit;
      if (c == Choice::Retry && !retry) c = Choice::Quit;
      if (c == Choice::Default && !dflt) c = Choice::Quit;
      if (c == Choice::Retry) ffs_->clear();
      outcome_.answered.push_back(c);
      term().key(code_to_keyword(c == Choice::Retry ? 'R' : c == Choice::Default ? 'D' : 'Q'));
      term().checkpoint([this] { on_wait(); });
      return;
    }
    if (continued_) return;  // a wait nobody scripted: the script runs out
    continued_ = true;
    for (int key : answer_cont_) term().key(code_to_keyword(key));
    if (!answer_cont_.empty()) term().checkpoint([this] { on_wait(); });
  }

  // One run of op in a fresh run-time over a fresh fault file system, set up
  // as trial says; the run-time is gone when it returns (files closed).
  // calls gets the count of the operation's calls, syncs which of them were
  // a file's sync.
  Outcome run(const Operation& op, const Trial& trial, uint64_t* calls = nullptr,
              std::vector<bool>* syncs = nullptr) {
    restore(work_.path(), op.start ? *op.start : *op.before);
    FaultFileSystem ffs(platform::posix_file_system());
    ffs_ = &ffs;
    trial_ = trial;
    outcome_ = Outcome{};
    reset_runtime();
    startup_settings();
    rt().host = &ffs;
    if (op.tool) start();
    try {
      if (op.tool)
        run_tool(op);
      else
        op.drive();
    } catch (const ProgramExit& e) {
      outcome_.quit = e.code == 1;
    } catch (const platform::InputExhausted& e) {
      outcome_.exhausted = std::string(e.what()) + ", at this screen:\n";
      for (int r = 0; r < 25; ++r) outcome_.exhausted += row_text(r) + "\n";
    }
    if (calls) *calls = ffs.state_changes();
    if (syncs)
      for (uint64_t k = 1; k <= ffs.state_changes(); ++k) syncs->push_back(ffs.was_sync(k));
    rt_.reset();
    if (trial.kind == Trial::Crash) ffs.settle();
    ffs_ = nullptr;
    return outcome_;
  }

  // Where the operation's counted calls begin: drivers call it once the
  // folder is open as the operation finds it.
  void start() {
    ffs_->reset_count();
    if (trial_.kind == Trial::Fail) ffs_->fail_at(trial_.k, trial_.err, trial_.sync);
    if (trial_.kind == Trial::Crash) ffs_->crash_at(trial_.k, trial_.loss);
  }

  // The tool's error handling: the error is reported and the command ends
  // with 1; the user's Retry is the same command again once the cause is
  // gone, and their Quit is to leave it there.
  void run_tool(const Operation& op) {
    for (;;) {
      int code = 1;
      try {
        code = op.tool();
      } catch (const table::TableError& e) {
        code = 1;
        // The message names the user's file, never the temporary one.
        EXPECT_EQ(std::string(e.what()).find(".tmp"), std::string::npos) << e.what();
      }
      if (code == 0) return;
      ++outcome_.alerts;
      Choice c = trial_.kind == Trial::Fail && trial_.err == ENOSPC ? Choice::Retry : Choice::Quit;
      outcome_.answered.push_back(c);
      if (c == Choice::Quit || outcome_.alerts > 1) {
        outcome_.quit = true;
        return;
      }
      ffs_->clear();
    }
  }

  // The checks of one trial; failures name the operation and the trial.
  void check(const Operation& op, const Trial& t, const Outcome& o, const Folder& after) {
    SCOPED_TRACE(op.name + ", " + t.describe());
    EXPECT_EQ(o.exhausted, "") << "the program waited for a key after the alerts were answered";
    Folder now = snapshot(work_.path());
    if (op.tool && !(t.kind == Trial::Fail && o.alerts == 0)) check_as_a_set(op, now, after);
    if (t.kind == Trial::Fail) {
      if (o.alerts == 0) {
        // A call the operation may pass over (the clean-up of a stale
        // temporary file, the best-effort copy of permissions): then its
        // failure must change nothing of the result.
        EXPECT_FALSE(o.quit);
        EXPECT_EQ(each_file_before_or_after(now, after, after), "")
            << "a failure passed over without a word changed the result; " << describe_table(now)
            << describe_indexes(now, after);
        ++trials_["passed over"];
        return;
      }
      EXPECT_EQ(o.alerts, 1) << "one alert for the failed call";
      Choice answered = o.answered.front();
      if (t.choice == Choice::Retry) {
        EXPECT_TRUE(o.retry_offered) << "no Retry for a full disk";
      }
      if (answered == Choice::Retry) {
        EXPECT_EQ(each_file_before_or_after(without_versions(now), without_versions(after),
                                            without_versions(after)),
                  "")
            << "Retry did not complete the operation exactly once; " << describe_table(now)
            << describe_indexes(now, after);
      } else {
        // A command of the tool may leave index files missing (the set is
        // checked above): the program builds them.
        Folder before = *op.before, done = after;
        for (const IndexDef& ix : kIndexes)
          if (op.tool && !now.count(ix.ntx_name))
            before.erase(ix.ntx_name), done.erase(ix.ntx_name);
        std::string wrong = each_file_before_or_after(now, before, done);
        EXPECT_EQ(wrong, "") << describe_table(now);
      }
      EXPECT_EQ(o.quit, answered == Choice::Quit);
      ++trials_[std::string(t.err == ENOSPC ? "ENOSPC " : "EIO ") + choice_name(t.choice) +
                (answered == t.choice ? "" : " (not offered: Quit)") +
                (t.drops() ? " at a sync that drops its writes" : "")];
      return;
    }
    ++trials_[t.loss == FaultFileSystem::Loss::Unsynced ? "crash, unsynced lost"
                                                        : "crash, part kept"];
    check_fresh_start(op, now, after);
  }

  // What a fresh start finds after a crash.
  void check_fresh_start(const Operation& op, const Folder& now, const Folder& after) {
    TableState t = read_table(work_.file("frequenc.dbf"));
    EXPECT_EQ(t.error, "");
    TableState before_t = records_of(op.before->at("frequenc.dbf"));
    TableState after_t = records_of(after.at("frequenc.dbf"));
    bool sound = t.records == before_t.records || t.records == after_t.records;
    EXPECT_TRUE(sound) << "the table's " << t.records.size()
                       << " records are neither those before nor those after";
    for (const IndexDef& ix : kIndexes) {
      auto it = now.find(ix.ntx_name);
      if (it == now.end()) continue;  // absent: the next start builds it
      auto old = op.before->find(ix.ntx_name);
      if (old != op.before->end() && it->second == old->second) continue;
      auto neu = after.find(ix.ntx_name);
      EXPECT_TRUE(neu != after.end() && it->second == neu->second)
          << ix.ntx_name << " is neither the old file nor the new one";
      EXPECT_EQ(walk_against_table(work_.file(ix.ntx_name), work_.file("frequenc.dbf"), ix), "")
          << ix.ntx_name;
    }
    if (auto p = now.find("printer.out"); p != now.end()) {
      const std::string& full = after.at("printer.out");
      const std::string& was = op.before->count("printer.out") ? op.before->at("printer.out") : "";
      EXPECT_TRUE(p->second.size() >= was.size() &&
                  full.compare(0, p->second.size(), p->second) == 0)
          << "the print file is not the earlier one followed by part of the job";
    }
  }
  // A command of the tool replaces the table and its index files as one
  // set: the table is the old one or the new one, every index file beside
  // it is absent or one made for that table, and the program, started on
  // the folder (its start-up builds the missing index files), prints the
  // listing of that table.
  void check_as_a_set(const Operation& op, const Folder& now, const Folder& after) {
    auto t = now.find("frequenc.dbf");
    ASSERT_TRUE(t != now.end()) << "no table";
    bool old_table = t->second == op.before->at("frequenc.dbf");
    ASSERT_TRUE(old_table || t->second == after.at("frequenc.dbf"))
        << "the table is neither the old one nor the new one";
    const Folder& set = old_table ? *op.before : after;
    for (const IndexDef& ix : kIndexes) {
      auto it = now.find(ix.ntx_name);
      if (it == now.end()) continue;
      auto own = set.find(ix.ntx_name);
      EXPECT_TRUE(own != set.end() && own->second == it->second)
          << ix.ntx_name << " beside the " << (old_table ? "old" : "new")
          << " table was not made for it";
    }
    EXPECT_EQ(program_listing(op.city), old_table ? old_listing_ : new_listing_)
        << "the program's listing of " << op.city << " is not that of the "
        << (old_table ? "old" : "new") << " table";
  }

  // KORVANTE on the folder as the user would start it, through the real
  // files: its start-up, then menu item A printing the listing of city,
  // then Quit.  Answers the printed listing, or what went wrong instead.
  std::string program_listing(const std::string& city) {
    std::string printed = work_.path() + ".prn";
    fs::remove(printed);
    printer_config.destination = printed;
    reset_runtime();
    keys({'a'});
    type(city);
    keys({kEnter, 'Y', kEnter, 'q'});
    std::string fault;
    try {
      KORVANTE(rt());
      fault = "KORVANTE returned";
    } catch (const ProgramExit& e) {
      if (e.code != 0) fault = "exit code " + std::to_string(e.code);
    } catch (const platform::InputExhausted& e) {
      fault = std::string(e.what()) + ", at this screen:\n";
      for (int r = 0; r < 25; ++r) fault += row_text(r) + "\n";
    }
    rt_.reset();
    std::string listing = fault.empty() && fs::exists(printed) ? test::read_file(printed) : "";
    fs::remove(printed);
    return fault.empty() ? listing : "(the program failed: " + fault + ")";
  }

  // The index files that differ from after: their sizes and walks.
  std::string describe_indexes(const Folder& now, const Folder& after) {
    std::string d;
    for (const IndexDef& ix : kIndexes) {
      auto n = now.find(ix.ntx_name);
      auto a = after.find(ix.ntx_name);
      if (n == now.end() || a == after.end() || n->second == a->second) continue;
      size_t first = 0;
      while (first < n->second.size() && first < a->second.size() &&
             n->second[first] == a->second[first])
        ++first;
      d += "; " + std::string(ix.ntx_name) + " " + std::to_string(n->second.size()) +
           " bytes, not " + std::to_string(a->second.size()) + ", first difference at " +
           std::to_string(first) +
           ", walk: " + walk_against_table(work_.file(ix.ntx_name), work_.file("frequenc.dbf"), ix);
    }
    return d;
  }

  // The table of a folder in a few words, for failure messages.
  std::string describe_table(const Folder& f) {
    auto it = f.find("frequenc.dbf");
    if (it == f.end()) return "no table";
    TableState t = records_of(it->second);
    std::string d = "the table: " + std::to_string(t.records.size()) + " records, " +
                    std::to_string(it->second.size()) + " bytes" +
                    (t.error.empty() ? "" : ", " + t.error);
    if (!t.records.empty()) d += ", the last \"" + t.records.back().substr(0, 41) + "\"";
    return d;
  }
  TableState records_of(const std::string& bytes) {
    std::string path = work_.path() + "/../" + fs::path(work_.path()).filename().string() + ".dbf";
    std::ofstream(path, std::ios::binary) << bytes;
    TableState s = read_table(path);
    fs::remove(path);
    return s;
  }

  // The whole loop for one operation; answers N.
  uint64_t loop(const Operation& op) {
    SCOPED_TRACE(op.name);
    uint64_t n = 0;
    std::vector<bool> syncs;
    Outcome clean = run(op, Trial{}, &n, &syncs);
    EXPECT_EQ(clean.alerts, 0) << op.name << ": the clean run met an alert";
    EXPECT_EQ(clean.exhausted, "") << op.name;
    Folder after = snapshot(work_.path());
    last_after_ = after;
    EXPECT_NE(after, *op.before) << op.name << ": the clean run changed nothing";
    EXPECT_GT(n, 0u) << op.name;
    if (op.tool) {
      restore(work_.path(), *op.before);
      old_listing_ = program_listing(op.city);
      restore(work_.path(), after);
      new_listing_ = program_listing(op.city);
      EXPECT_NE(old_listing_, new_listing_)
          << op.name << ": the listings cannot tell the sets apart";
      EXPECT_EQ(new_listing_.find("(the program failed"), std::string::npos) << new_listing_;
    }
    trials_.clear();
    for (uint64_t k = 1; k <= n; ++k) {
      std::vector<std::pair<int, Choice>> fails{{ENOSPC, Choice::Retry}, {EIO, Choice::Quit}};
      // Default where the alert offers it (the printer's errors); the
      // tool has none.
      if (!op.tool) fails.insert(fails.begin() + 1, {ENOSPC, Choice::Default});
      for (auto [err, choice] : fails) {
        Trial t{Trial::Fail, k, err, choice};
        Outcome o = run(op, t);
        check(op, t, o, after);
      }
      // A sync that fails may have dropped the writes it was to keep (and
      // the next one then succeeds without them): Retry must still end with
      // the change made once, and Quit with the folder as before or after.
      if (syncs[k - 1])
        for (auto [err, choice] : {std::pair{ENOSPC, Choice::Retry}, {EIO, Choice::Quit}}) {
          Trial t{Trial::Fail, k, err, choice};
          t.sync = FaultFileSystem::FailedSync::DropsWrites;
          Outcome o = run(op, t);
          check(op, t, o, after);
        }
      for (auto loss : {FaultFileSystem::Loss::Unsynced, FaultFileSystem::Loss::PartOfUnsynced}) {
        Trial t{Trial::Crash, k, 0, Choice::Quit, loss};
        Outcome o = run(op, t);
        check(op, t, o, after);
      }
    }
    int total = 0;
    std::string counts;
    for (const auto& [kind, count] : trials_) {
      total += count;
      counts += ", " + std::to_string(count) + " " + kind;
    }
    std::printf("fault loop %-24s N=%-4llu trials=%d%s\n", op.name.c_str(),
                static_cast<unsigned long long>(n), total, counts.c_str());
    return n;
  }

  // ---------------------------------------------------- the operations

  // The browser on the table, from record 5: keys, then Esc, then the close.
  // The operation's counted calls begin after the keys of confirmed, the
  // changes the session made before it.
  std::function<void()> browse(const std::vector<int>& keys_before,
                               const std::vector<int>& confirmed = {}) {
    return [this, keys_before, confirmed] {
      DBUSEAREA(rt(), false, Value(), "frequenc", Value(), Value(), false);
      DBGOTO(rt(), 5);
      for (int k : confirmed) {
        keys({k});
        at([] {});
      }
      if (confirmed.empty())
        start();
      else
        at([this] { start(); });
      for (int k : keys_before) {
        keys({k});
        at([] {});
      }
      answer({kEsc});
      BROWSE(rt(), {0, 0, 24, 79});
      DBCLOSEALL(rt());
    };
  }

  Folder indexed_, stale_, last_after_;
  std::string old_listing_, new_listing_;
  FaultFileSystem* ffs_ = nullptr;
  Trial trial_;
  Outcome outcome_;
  std::map<std::string, int> trials_;
  std::vector<int> answer_cont_;
  bool continued_ = false;
};

// The checks themselves find what they look for: index files made for an
// earlier table, a record count the file does not hold, a file torn.
TEST_F(FaultLoopTest, TheChecksFindStaleIndexesWrongCountsAndTornFiles) {
  make_folders();
  restore(work_.path(), stale_);
  for (const IndexDef& ix : kIndexes)
    EXPECT_NE(walk_against_table(work_.file(ix.ntx_name), work_.file("frequenc.dbf"), ix), "")
        << ix.ntx_name;
  restore(work_.path(), indexed_);
  for (const IndexDef& ix : kIndexes)
    EXPECT_EQ(walk_against_table(work_.file(ix.ntx_name), work_.file("frequenc.dbf"), ix), "")
        << ix.ntx_name;
  EXPECT_EQ(read_table(work_.file("frequenc.dbf")).error, "");
  std::string bytes = indexed_.at("frequenc.dbf");
  bytes[4] = static_cast<char>(bytes[4] + 1);  // one record more than the file holds
  std::ofstream(work_.file("frequenc.dbf"), std::ios::binary) << bytes;
  EXPECT_NE(read_table(work_.file("frequenc.dbf")).error, "");

  Folder torn = indexed_;
  torn["city.ntx"].resize(torn["city.ntx"].size() / 2);
  EXPECT_NE(each_file_before_or_after(torn, indexed_, stale_), "");
  torn["city.ntx"] = stale_.at("city.ntx");
  EXPECT_EQ(each_file_before_or_after(torn, indexed_, stale_), "");
  torn["city.ntx.tmp"] = "left behind";
  EXPECT_NE(each_file_before_or_after(torn, indexed_, stale_), "");
}

TEST_F(FaultLoopTest, BrowserEditsSurviveEveryFaultedCall) {
  make_folders();
  // The append and its value are one step: no state between them is sound.
  const std::vector<Operation> ops = {
      {"cell edit", &indexed_, browse({kRight, kEnter, 'Z', kEnter})},
      {"deletion mark", &indexed_, browse({kDel})},
      {"append", &indexed_, browse({kCtrlPgDn, kDown, kEnter, '1', '5', '5', '.', '5', kEnter})},
  };
  Folder first_edit;
  for (const Operation& op : ops) {
    loop(op);
    if (&op == &ops[0]) first_edit = last_after_;
  }

  // An edit after one the user has seen made: that one stays whatever
  // becomes of the second.
  Operation second{"cell edit after another", &first_edit,
                   browse({kDown, kEnter, 'Q', kEnter}, {kRight, kEnter, 'Z', kEnter})};
  second.start = &indexed_;
  loop(second);
}

TEST_F(FaultLoopTest, IndexBuildsSurviveEveryFaultedCall) {
  make_folders();
  for (const IndexDef& ix : kIndexes) {
    Operation op{std::string("build of ") + ix.ntx_name, &stale_, [this, ix] {
                   start();
                   answer();
                   DBUSEAREA(rt(), true, Value(), kFreqTable, Value(), Value(), false);
                   DBCREATEIN(rt(), ix.file, ix.key_text, FIELDBLOCK(rt(), ix.field), Value());
                   close_all_tables(rt());
                 }};
    loop(op);
  }
  Operation rebuild{"rebuild (menu item E)", &stale_, [this] {
                      start();
                      keys({kEnter});
                      answer();
                      INDEXER(rt());
                    }};
  loop(rebuild);
}

TEST_F(FaultLoopTest, PrintedListingSurvivesEveryFaultedCall) {
  make_folders();
  Operation listing{"printed listing", &indexed_, [this] {
                      PrinterConfig cfg;
                      cfg.destination = work_.file("printer.out");
                      cfg.bound = std::chrono::milliseconds(200);
                      rt().printer = std::make_unique<Printer>(cfg);
                      Runtime* r = &rt();
                      rt().printer->set_host([r]() -> platform::FileSystem& { return *r->host; });
                      start();
                      // The form's answers once the table is open (an alert
                      // there is answered first).
                      answer({'e', 'r', 'i', 'e', kEnter, 'Y', kEnter});
                      CITYFREQ(rt());
                    }};
  loop(listing);
}

// korvante-table import over the table and its indexes (--force --index):
// a new table and three new index files, each put in place whole.
TEST_F(FaultLoopTest, ImportSurvivesEveryFaultedCall) {
  make_folders();
  Folder before = indexed_;
  before.erase("printer.out");
  std::string csv = "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\n";
  for (const FreqRow& r : loop_rows(3)) {
    if (r.frequency < 0) continue;  // import refuses a negative FREQUENCY
    char f[32];
    std::snprintf(f, sizeof f, "%.4f", r.frequency);
    csv += std::string(f) + "," + r.licensee + "," + r.service + "," + r.callsign + "," + r.city +
           "," + r.county + "\n";
  }
  before["in.csv"] = csv;
  Operation import{"import --force --index", &before, nullptr, [this] {
                     return tools::test::run_command(tools::run_import, *rt().host,
                                                     {"in.csv", "--force", "--index"});
                   }};
  import.city = "ALTOONA";
  loop(import);
}

// korvante-table licences over the table and its indexes: the same, from
// the licence files.
TEST_F(FaultLoopTest, LicencesSurvivesEveryFaultedCall) {
  make_folders();
  Folder before = indexed_;
  before.erase("printer.out");
  std::string source = work_.path() + ".lm";
  tools::test::write_licence_files(source);
  Operation licences{"licences --force --index", &before, nullptr, [this, source] {
                       return tools::test::run_command(
                           tools::run_licences, *rt().host,
                           {source, "--state", "PA", "--force", "--index"});
                     }};
  licences.city = "ALTOONA";
  loop(licences);
  fs::remove_all(source);
}

// korvante-table licences --update over a table it made, which the user has
// edited and in which another program copied a record, and its indexes,
// with records of a state the update does not read: the table and its new
// indexes go in place as one set, or nothing changes.
TEST_F(FaultLoopTest, LicencesUpdateSurvivesEveryFaultedCall) {
  std::string first = work_.path() + ".lm", second = work_.path() + ".lm2";
  tools::test::write_licence_files(first);
  tools::test::write_licence_files(second);
  std::string en = test::read_file(second + "/EN.dat");
  size_t at = en.find("ALTOONA POLICE DEPT");
  ASSERT_NE(at, std::string::npos);
  en.replace(at, 19, "ALTOONA CITY POLICE");
  std::ofstream(second + "/EN.dat", std::ios::binary) << en;
  ASSERT_EQ(tools::test::run_command(tools::run_licences, platform::posix_file_system(),
                                     {first, "--state", "PA,NJ", "--index"}),
            0);
  {
    // One record changed by the user, which the update keeps, and a copy
    // of another, changed, appended as another dBASE program would.
    auto t = table::DbfFile::open(platform::posix_file_system(), work_.file("frequenc.dbf"), true,
                                  false);
    std::string rec;
    t->read_record(1, rec);
    t->put_field(rec, t->field_index("LICENSEE"), "MY OWN NAME");
    t->write_record(1, rec);
    t->read_record(2, rec);
    t->put_field(rec, t->field_index("LICENSEE"), "MY COPY");
    t->append(rec);
  }
  Folder before = snapshot(work_.path());
  {
    // The clean update keeps the New Jersey record and the copy.
    std::string out = work_.path() + ".check";
    fs::create_directories(out);
    for (const auto& [name, bytes] : before)
      std::ofstream(out + "/" + name, std::ios::binary) << bytes;
    ASSERT_EQ(tools::test::run_command(
                  tools::run_licences, platform::posix_file_system(),
                  {second, "--state", "PA", "--update", "--out", out + "/frequenc.dbf"}),
              0);
    auto t =
        table::DbfFile::open(platform::posix_file_system(), out + "/frequenc.dbf", false, true);
    std::set<std::string> seen;
    t->scan([&](uint32_t, const char* rec) {
      for (const char* field : {"LICENSEE", "CITY"})
        seen.insert(t->get_field(rec, t->field_index(field)).str());
    });
    EXPECT_EQ(seen.count("MY COPY" + std::string(17, ' ')), 1u);
    EXPECT_EQ(seen.count("TRENTON" + std::string(5, ' ')), 1u);
    t.reset();
    fs::remove_all(out);
  }
  Operation update{"licences --update --index", &before, nullptr, [this, second] {
                     return tools::test::run_command(
                         tools::run_licences, *rt().host,
                         {second, "--state", "PA", "--update", "--index"});
                   }};
  update.city = "ALTOONA";
  loop(update);
  fs::remove_all(first);
  fs::remove_all(second);
}

// korvante-table sample --force over the table and its indexes: the new
// table in place and the old table's index files gone with the old table.
TEST_F(FaultLoopTest, SampleSurvivesEveryFaultedCall) {
  make_folders();
  Folder before = indexed_;
  before.erase("printer.out");
  Operation sample{"sample --force", &before, nullptr, [this] {
                     return tools::test::run_command(tools::run_sample, *rt().host,
                                                     {"--records", "300", "--force"});
                   }};
  sample.city = "PITTSBURGH";
  loop(sample);
}

}  // namespace
}  // namespace kv
