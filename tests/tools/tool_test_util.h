// Helpers of the table tool tests: korvante-table run as a subprocess in a
// scratch folder, or in this process over a host the test gives, with its
// exit code, standard output and standard error kept apart, and tables read
// back through the engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "host/file_system.h"
#include "shared/console.h"
#include "table/dbf_file.h"
#include "table/table_test_util.h"

namespace kv::tools::test {

using table::test::ScratchDir;
using table::test::slurp;
using table::test::spit;

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs korvante-table with args in folder (its current directory).
inline Result tool(const ScratchDir& dir, const std::vector<std::string>& args,
                   const std::string& stdin_file = "/dev/null") {
  std::string cmd = "cd " + shell_quote(dir.path()) + " && " + shell_quote(KV_TABLE_TOOL);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  std::string out =
      dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + ".out";
  std::string err = out + ".err";
  cmd += " < " + shell_quote(stdin_file) + " > " + shell_quote(out) + " 2> " + shell_quote(err);
  int status = std::system(cmd.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// Runs korvante-table's command line in this process over host, as its
// entry point runs it, with standard output and error captured; console,
// when given, is the one used (a test's failing or terminal one).
inline Result in_process(platform::FileSystem& host, const std::vector<std::string>& args,
                         CapturedConsole* console = nullptr) {
  CapturedConsole own;
  CapturedConsole& c = console ? *console : own;
  Context cx{host, c};
  Result r;
  r.code = tools::main(args, cx);
  r.out = c.out_text;
  r.err = c.err_text;
  return r;
}

// Runs one command's run function in this process over host, its output
// dropped, for tests that look at what it did to the files; a TableError
// reaches the caller.
inline int run_command(int (*run)(Context&, const std::vector<std::string>&),
                       platform::FileSystem& host, const std::vector<std::string>& args) {
  CapturedConsole console;
  Context cx{host, console};
  return run(cx, args);
}

// The names in a folder, sorted.
inline std::vector<std::string> listing(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every record of a table as its raw bytes (deletion byte first).
inline std::vector<std::string> records_of(const std::string& path) {
  auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  std::vector<std::string> recs;
  t->scan([&](uint32_t, const char* r) {
    recs.emplace_back(r, static_cast<size_t>(t->record_length()));
  });
  return recs;
}

// The trimmed text of a field by name in every record.
inline std::vector<std::string> column_of(const std::string& path, const std::string& field) {
  auto t = table::DbfFile::open(kv::platform::posix_file_system(), path, false, true);
  int i = t->field_index(field);
  std::vector<std::string> vals;
  if (i < 0) return vals;
  const table::FieldDesc& f = t->fields()[static_cast<size_t>(i)];
  t->scan([&](uint32_t, const char* r) {
    std::string v(r + f.offset, static_cast<size_t>(f.length));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    vals.push_back(v);
  });
  return vals;
}

constexpr const char* kHeader = "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\n";

class ToolTest : public ::testing::Test {
 protected:
  // Writes name in the scratch folder.
  std::string write(const std::string& name, const std::string& bytes) {
    spit(dir_.file(name), bytes);
    return dir_.file(name);
  }
  Result run(const std::vector<std::string>& args) { return tool(dir_, args); }
  ScratchDir dir_;
};

}  // namespace kv::tools::test
