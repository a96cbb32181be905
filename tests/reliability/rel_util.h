// Helpers of the reliability tests: the real (sanitizer) binary in a
// pseudo-terminal with its sanitizer reports caught in files, sample folders
// copied from one made per process, and the checks that a table and its
// index files came through whole.
//
// Each test has a short form for the normal run and a long one (test names
// containing "Long", run with KV_LONG=1 under the CTest label `long`).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/pty_session.h"
#include "table/bytes.h"
#include "table/dbf_file.h"
#include "table/ntx_index.h"
#include "table/table_error.h"

namespace kv::test::rel {

inline bool long_run() {
  const char* e = std::getenv("KV_LONG");
  return e != nullptr && e[0] == '1';
}

// A number from the environment, else the default.
inline long env_number(const char* name, long fallback) {
  const char* e = std::getenv(name);
  return e != nullptr && *e != '\0' ? std::strtol(e, nullptr, 10) : fallback;
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Folders made once per test process (samples, prepared folders), removed
// when the process ends.
class ProcessFolders {
 public:
  static std::string make(const std::string& tag) {
    static ProcessFolders all;
    std::string tmpl = "/tmp/kvrel-" + tag + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp: " + tmpl);
    all.dirs_.push_back(tmpl);
    return tmpl;
  }
  ~ProcessFolders() {
    std::error_code ec;
    for (const std::string& d : dirs_) std::filesystem::remove_all(d, ec);
  }

 private:
  std::vector<std::string> dirs_;
};

// A sample table of n records made once per process with the table tool, copied into dir.
inline void sample_into(const std::string& dir, int records) {
  static std::string cache = ProcessFolders::make("cache");
  std::string master = cache + "/sample" + std::to_string(records) + ".dbf";
  if (!exists(master)) {
    std::string cmd = std::string(KV_TABLE_TOOL) + " sample --fields six --records " +
                      std::to_string(records) + " --out " + master + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot run: " + cmd);
  }
  std::filesystem::copy_file(master, dir + "/frequenc.dbf",
                             std::filesystem::copy_options::overwrite_existing);
}

// Where a run's sanitizer reports go: ASan and UBSan write a file each when
// they find something (the program's terminal would lose them).
struct SanitizerLogs {
  std::string dir;
  explicit SanitizerLogs(std::string d) : dir(std::move(d)) {
    std::filesystem::create_directories(dir);
  }
  // extra_asan: further ASan options ("quarantine_size_mb=4" ...).
  void add_env(PtySession::Options& opt, const std::string& extra_asan = "") const {
    opt.env.emplace_back("ASAN_OPTIONS", "log_path=" + dir +
                                             "/asan:detect_leaks=1:abort_on_error=1" +
                                             (extra_asan.empty() ? "" : ":" + extra_asan));
    opt.env.emplace_back("UBSAN_OPTIONS",
                         "log_path=" + dir + "/ubsan:print_stacktrace=1:halt_on_error=1");
  }
  // Every report written so far, joined; empty when there is none.
  std::string reports() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      all += "== " + e.path().string() + "\n" + read_all(e.path().string());
    return all;
  }
};

inline PtySession::Options korvante_options(const std::string& cwd, const SanitizerLogs& logs,
                                            const std::string& extra_asan = "") {
  PtySession::Options opt;
  opt.cwd = cwd;
  opt.max_output = 1 << 20;
  opt.env.emplace_back("KORVANTE_PRINTER", cwd + "/printer.out");
  logs.add_env(opt, extra_asan);
  return opt;
}

// The program under test: this build's, or another build's named in
// KV_KORVANTE (to compare a build without sanitizers).
inline std::string korvante_binary() {
  const char* e = std::getenv("KV_KORVANTE");
  return e != nullptr && *e != '\0' ? e : KV_BINARY;
}

inline std::unique_ptr<PtySession> start(const std::string& cwd, const SanitizerLogs& logs,
                                         const std::string& extra_asan = "") {
  return std::make_unique<PtySession>(std::vector<std::string>{korvante_binary()},
                                      korvante_options(cwd, logs, extra_asan));
}

inline bool menu_shown(PtySession& s) {
  return s.contains("Q - QUIT TO DOS") && s.contains("KORVANTE SCANNER MAIN MENU") &&
         !s.contains(" Quit ");
}

inline bool wait_menu(PtySession& s, int timeout_ms = 30000) {
  return s.wait_for([&] { return menu_shown(s); }, timeout_ms) && s.wait_quiet(40, timeout_ms);
}

// The standard error alert is on the screen.
inline bool alert_shown(PtySession& s) { return s.contains(" Quit ") && s.contains("┌"); }

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), -1 when unreadable.
inline long proc_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// What is wrong with a table file, "" when it opens and its record count
// matches its size.  With stray_allowed, one record beyond the header's
// count (a kill between an append's record write and its count) is allowed.
inline std::string table_problem(const std::string& path, bool stray_allowed = false) {
  try {
    auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, false, true);
    struct stat st {};
    ::stat(path.c_str(), &st);
    uint64_t want =
        static_cast<uint64_t>(t->header_length()) +
        static_cast<uint64_t>(t->record_count()) * static_cast<uint64_t>(t->record_length());
    if (t->header_record_count() != t->record_count())
      return "header counts " + std::to_string(t->header_record_count()) +
             " records, the file holds " + std::to_string(t->record_count());
    uint64_t size = static_cast<uint64_t>(st.st_size);
    bool exact = size == want + 1;
    bool stray = stray_allowed && size == want + static_cast<uint64_t>(t->record_length()) + 1;
    if (!exact && !stray)
      return "size " + std::to_string(size) + " does not match " +
             std::to_string(t->record_count()) + " records (" + std::to_string(want + 1) +
             " bytes with the end-of-file byte)";
    std::string last(1, '\0');
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 1));
    in.read(last.data(), 1);
    if (last[0] != 0x1A) return "no end-of-file byte at the end";
    return "";
  } catch (const table::TableError& e) {
    return e.what();
  }
}

// What is wrong with an index file, "" when it opens and walks whole both
// ways over the same number of entries, each a record of the table.
inline std::string index_problem(const std::string& path, uint32_t records) {
  try {
    auto ix = table::NtxIndex::open(kv::platform::posix_file_system(), path, false);
    uint32_t r = 0, forward = 0, backward = 0;
    for (bool ok = ix->first(r); ok; ok = ix->next(r)) {
      if (r < 1 || r > records)
        return "entry for record " + std::to_string(r) + " of " + std::to_string(records);
      if (++forward > 4 * records + 8) return "the forward walk does not end";
    }
    for (bool ok = ix->last(r); ok; ok = ix->prev(r))
      if (++backward > 4 * records + 8) return "the backward walk does not end";
    if (forward != backward)
      return "walks differ: " + std::to_string(forward) + " forward, " + std::to_string(backward) +
             " back";
    return "";
  } catch (const table::TableError& e) {
    return e.what();
  }
}

// Runs `korvante-table check` on dir: its output and exit code.
inline std::pair<std::string, int> run_check(const std::string& dir) {
  std::string out = dir + "/.check.txt";
  std::string cmd = std::string(KV_TABLE_TOOL) + " check " + dir + " > " + out + " 2>&1";
  int st = std::system(cmd.c_str());
  std::string text = read_all(out);
  std::filesystem::remove(out);
  return {text, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// The check's problems other than stale indexes (the browser's edits are
// not in the indexes until they are rebuilt).
inline std::string check_problems_but_stale(const std::string& dir) {
  auto [text, code] = run_check(dir);
  if (code == 0) return "";
  std::istringstream in(text);
  std::string line, bad;
  while (std::getline(in, line)) {
    if (line.rfind("note:", 0) == 0 || line.rfind(dir + ":", 0) == 0) continue;
    if (line.find(".ntx: does not hold the table's current keys") != std::string::npos) continue;
    bad += line + "\n";
  }
  return code == 1 ? bad : "exit code " + std::to_string(code) + ": " + text;
}

// The record bytes of a table file read straight from the file (no lock:
// the program may hold the table open).
inline std::vector<std::string> raw_records(const std::string& path) {
  std::string b = read_all(path);
  std::vector<std::string> out;
  if (b.size() < 32) return out;
  uint32_t n = table::get32(b, 4);
  size_t hl = table::get16(b, 8), rl = table::get16(b, 10);
  if (rl == 0) return out;
  for (uint32_t i = 0; i < n && hl + (i + 1) * rl <= b.size(); ++i)
    out.push_back(b.substr(hl + i * rl, rl));
  return out;
}

// Files of a folder with their bytes, to show that nothing was written.
inline std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file())
      out.emplace_back(e.path().filename().string(), read_all(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kv::test::rel
