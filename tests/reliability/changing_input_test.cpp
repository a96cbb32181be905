// korvante-table import of a CSV file that changes while the command reads
// it: cut, rewritten in place or grown between the pass that checks it and
// the pass that writes the table.  The command is run in-process over a file
// system whose CSV file is changed on disk as the second pass begins; it
// must end with an error naming the file and the reason, and leave the
// folder as it was (the old table and its index files, nothing beside).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "host/file_system.h"
#include "support/forwarding_files.h"
#include "table/table_error.h"
#include "table/table_test_util.h"
#include "tools/tool_test_util.h"

namespace kv {
namespace {

using table::test::ScratchDir;
using table::test::slurp;
using table::test::spit;

// The operating system's files, but the file named watched gets change()
// applied to it on disk the second time it is read from its start: when
// the import's second pass begins.
class ChangingFileSystem : public test::ForwardingFileSystem {
 public:
  ChangingFileSystem(std::string watched, std::function<void()> change)
      : watched_(std::move(watched)), change_(std::move(change)) {}
  bool changed() const { return starts_ >= 2; }

 private:
  class Watched : public test::ForwardingFile {
   public:
    Watched(std::unique_ptr<platform::File> f, ChangingFileSystem& fs)
        : ForwardingFile(std::move(f)), fs_(fs) {}
    int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
      if (off == 0 && ++fs_.starts_ == 2) fs_.change_();
      return ForwardingFile::read_at(buf, n, off, got);
    }

   private:
    ChangingFileSystem& fs_;
  };

  std::unique_ptr<platform::File> wrap(const std::string& path,
                                       std::unique_ptr<platform::File> f) override {
    if (path == watched_) return std::make_unique<Watched>(std::move(f), *this);
    return f;
  }

  std::string watched_;
  std::function<void()> change_;
  int starts_ = 0;
};

std::map<std::string, std::string> folder_files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = slurp(e.path().string());
  return out;
}

// A CSV of n rows, each with a long column the import leaves out, so that
// a few thousand rows take several of the reader's blocks.
std::string csv_of(int n, const std::string& licensee) {
  std::string csv = "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,NOTES\n";
  const std::string notes(240, 'n');
  for (int i = 0; i < n; ++i)
    csv += std::to_string(150 + i % 300) + ".125," + licensee + " " + std::to_string(i) +
           ",POLICE,K" + std::to_string(1000 + i) + ",ALTOONA,BLAIR," + notes + "\n";
  return csv;
}

TEST(ChangingInput, ACsvChangedBetweenThePassesIsRefusedAndNothingIsWritten) {
  const std::string csv = csv_of(4500, "ACME RADIO");  // about 1.3 MiB: two blocks
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;  // the file's new bytes
  };
  const std::vector<Case> cases = {
      {"cut to half", [](const std::string& c) { return c.substr(0, c.size() / 2); }},
      {"cut inside a record", [](const std::string& c) { return c.substr(0, c.size() - 7); }},
      {"one value rewritten, same size",
       [](const std::string& c) {
         std::string d = c;
         d.replace(d.find("ACME RADIO 4400"), 4, "ZETA");
         return d;
       }},
      {"a digit where a letter was (still a valid row)",
       [](const std::string& c) {
         std::string d = c;
         d[d.find("ACME RADIO 4000")] = '9';
         return d;
       }},
      {"rows added", [](const std::string& c) { return c + "155.5,LATE,FIRE,K9,ERIE,ERIE\n"; }},
      {"emptied", [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string in = dir.file("in.csv"), out = dir.file("frequenc.dbf");
    spit(in, csv);
    spit(out, "the old table");
    spit(dir.file("city.ntx"), "its index");
    auto before = folder_files(dir.path());
    ChangingFileSystem fs(in, [&] { spit(in, c.change(csv)); });
    std::string error;
    int code = -1;
    try {
      code =
          tools::test::run_command(tools::run_import, fs, {in, "--out", out, "--force", "--index"});
    } catch (const table::TableError& e) {
      error = e.what();
    }
    EXPECT_TRUE(fs.changed());
    EXPECT_EQ(code, -1);
    EXPECT_EQ(error, "Read error: " + in +
                         ": the file changed while it was read (is it still being written?); "
                         "nothing written");
    auto now = folder_files(dir.path());
    now.erase("in.csv");
    before.erase("in.csv");
    EXPECT_EQ(now, before);
  }

  // Unchanged, the same run imports every row.
  ScratchDir dir;
  std::string in = dir.file("in.csv");
  spit(in, csv);
  ChangingFileSystem fs(in, [] {});
  EXPECT_EQ(
      tools::test::run_command(tools::run_import, fs, {in, "--out", dir.file("frequenc.dbf")}), 0);
  EXPECT_TRUE(fs.changed());
}

}  // namespace
}  // namespace kv
