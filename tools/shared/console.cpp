// The consoles of console.h: the process's streams, and the one tests read.
#include "shared/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "table/table_error.h"

namespace kv::tools {

namespace {

// Writes through the C library's streams and keeps the first failed write to standard output in
// error_, so out() returns nothing and flush_out() throws later. error_ is never cleared: once a
// write has failed, every later flush_out() throws again. The captured console throws the same
// way, from an out_error set beforehand.
class StandardConsole : public Console {
 public:
  void out(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && error_ == 0)
      error_ = errno ? errno : EIO;
  }
  void flush_out() override {
    // Cleared so that a flush without an error number of its own reports EIO, not a stale one.
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && error_ == 0)
      error_ = errno ? errno : EIO;
    if (error_) table::throw_os_error(table::TableOp::Write, "standard output", error_);
  }
  void err(std::string_view text) override {
    (void)!std::fwrite(text.data(), 1, text.size(), stderr);
  }
  bool out_is_terminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool err_is_terminal() override { return ::isatty(STDERR_FILENO) == 1; }
  int err_columns() override {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
    return 0;
  }

 private:
  int error_ = 0;  // of the first write that failed
};

}  // namespace

Console& standard_console() {
  static StandardConsole console;
  return console;
}

void CapturedConsole::flush_out() {
  if (out_error) table::throw_os_error(table::TableOp::Write, "standard output", out_error);
}

}  // namespace kv::tools
