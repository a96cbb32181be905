// Test fixture: temporary folders, scripted run-times and small tables.
#include "support/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/keyboard.h"
#include "services/screen.h"

namespace kv::test {

// Gives a test its own empty working folder and a fresh run-time over a headless terminal, and
// feeds key codes or text into that terminal's script. TempDir enters its folder when made and
// goes back before deleting it. RuntimeTest keeps a plain pointer to the terminal its run-time
// owns, so reset_runtime() replaces both together.
TempDir::TempDir() {
  char tmpl[] = "/tmp/kvtest-XXXXXX";
  char* p = ::mkdtemp(tmpl);
  if (!p) std::abort();
  path_ = p;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
  if (::chdir(path_.c_str()) != 0) std::abort();
}

TempDir::~TempDir() {
  if (!old_cwd_.empty() && ::chdir(old_cwd_.c_str()) != 0) std::abort();
  std::error_code ec;
  // Owner rights come back first, or a folder the test made read-only could not be emptied. Errors
  // land in ec and are dropped.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

RuntimeTest::RuntimeTest() { reset_runtime(); }
RuntimeTest::~RuntimeTest() { rt_.reset(); }

void RuntimeTest::reset_runtime(bool colors) {
  rt_.reset();
  auto term = std::make_unique<platform::HeadlessTerminal>(colors);
  // Taken before the move, which leaves term empty.
  term_ = term.get();
  rt_ = std::make_unique<Runtime>(std::move(term), printer_config, host);
}

void RuntimeTest::keys(std::initializer_list<int> codes) {
  for (int c : codes) term_->key(code_to_keyword(c));
}

void RuntimeTest::type(const std::string& text) {
  for (unsigned char c : text) term_->key(code_to_keyword(c));
}

std::string RuntimeTest::row_text(int row, int col, int len) {
  return screen_text(*rt_, row, col, len);
}
uint8_t RuntimeTest::attr(int row, int col) { return screen_attr(*rt_, row, col); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kv::test
