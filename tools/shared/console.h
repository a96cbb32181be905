// Console: a command's standard output and standard error, handed to it by
// the tool's entry point like the host, so that no command writes to the
// process's streams itself and a test can run one in-process and read what
// it said.
//
// out() is the command's answer (rows, summaries), sent in order and
// checked: flush_out() sends what is held and throws TableError (op Write,
// "standard output") when any of it could not be written, so a command
// does not report success it did not show.  err() carries messages and the
// progress bar; a failed write there is not worth failing the work for.
#pragma once

#include <string>
#include <string_view>

namespace kv::tools {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void flush_out() = 0;
  virtual void err(std::string_view text) = 0;
  // Whether standard output, standard error is a terminal.
  virtual bool out_is_terminal() = 0;
  virtual bool err_is_terminal() = 0;
  // The width of standard error's terminal, 0 when it is unknown.
  virtual int err_columns() = 0;
};

// The process's standard output and error, through the C library's streams
// (standard output buffered, standard error not).  Only the entry point
// takes it.
Console& standard_console();

// A console for tests: what is written is kept in out_text and err_text;
// neither stream is a terminal unless the test says so, and flush_out()
// fails with out_error when that is set (a full disk, a closed pipe).
class CapturedConsole : public Console {
 public:
  void out(std::string_view text) override { out_text.append(text); }
  void flush_out() override;
  void err(std::string_view text) override { err_text.append(text); }
  bool out_is_terminal() override { return out_terminal; }
  bool err_is_terminal() override { return err_terminal; }
  int err_columns() override { return err_terminal ? 80 : 0; }

  std::string out_text, err_text;
  bool out_terminal = false, err_terminal = false;
  int out_error = 0;
};

}  // namespace kv::tools
