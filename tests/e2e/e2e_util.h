// Helpers of the end-to-end tests: a working folder with a sample table and
// the real binary started in it in a pseudo-terminal.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "support/fixture.h"
#include "support/pty_session.h"

namespace kv::test {

// Writes a sample table of n records into the current folder with the table tool.
inline void make_sample_table(int records, const std::string& out = "frequenc.dbf") {
  std::string cmd = std::string(KV_TABLE_TOOL) + " sample --records " + std::to_string(records) +
                    " --out " + out + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

inline std::unique_ptr<PtySession> start_korvante(const std::string& cwd,
                                                  PtySession::Options opt = {}) {
  opt.cwd = cwd;
  opt.env.emplace_back("KORVANTE_PRINTER", cwd + "/printer.out");
  return std::make_unique<PtySession>(std::vector<std::string>{KV_BINARY}, opt);
}

// Waits until the main menu is painted whole (its last item shown and the
// output at rest).
inline bool wait_menu(PtySession& s, int timeout_ms = 20000) {
  return s.wait_for("Q - QUIT TO DOS", timeout_ms) && s.wait_quiet(50);
}

}  // namespace kv::test
