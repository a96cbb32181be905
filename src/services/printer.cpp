// The printer device and the printer side of console output.
//
// Each piece of output (a text, a line break, a form feed) is written with
// write(2) at once, so a failure is reported for the piece that did not go
// out, and Retry writes that piece again.
#include "services/printer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "services/error.h"
#include "services/settings.h"

namespace kv {

struct PrinterState {
  bool dropped = false;  // the user chose Default: the rest of this job is not printed
};

std::string printer_destination_from_env() {
  const char* env = std::getenv("KORVANTE_PRINTER");
  return env && *env ? std::string(env) : std::string("korvante.prn");
}

Printer::Printer(std::string destination) : dest_(std::move(destination)) {}

Printer::~Printer() {
  try {
    end_job();
  } catch (const PrinterError&) {  // at program end there is no one left to tell
  }
}

void Printer::start_job() {
  if (out_) return;
  pipe_ = !dest_.empty() && dest_[0] == '|';
  if (pipe_) {
    out_ = popen(dest_.c_str() + 1, "w");
  } else {
    int fd = ::open(dest_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    out_ = fd < 0 ? nullptr : fdopen(fd, "a");
    if (!out_ && fd >= 0) ::close(fd);
  }
  if (!out_) throw PrinterError{dest_, std::strerror(errno)};
}

void Printer::write_raw(std::string_view bytes) {
  start_job();
  int fd = fileno(out_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PrinterError{dest_, std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Printer::text(std::string_view cp437) {
  write_raw(cp437::to_utf8(cp437));
  pcol += static_cast<int>(cp437.size());
}

void Printer::line_break() {
  write_raw("\r\n");
  ++prow;
  pcol = 0;
}

void Printer::form_feed() {
  write_raw("\f\r");
  prow = 0;
  pcol = 0;
}

void Printer::end_job() {
  if (!out_) return;
  FILE* f = out_;
  out_ = nullptr;
  if (pipe_) {
    int status = pclose(f);
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      throw PrinterError{dest_, "the print command failed (status " + std::to_string(status) + ")"};
  } else if (std::fclose(f) != 0) {
    throw PrinterError{dest_, std::strerror(errno)};
  }
}

namespace {

// Runs one printer operation under the standard error handling; Default
// drops the rest of the job.
void printer_op(Runtime& rt, const std::function<void(Printer&)>& op) {
  auto& st = rt.module<PrinterState>();
  if (st.dropped) return;
  if (!guarded(rt, [&] { op(*rt.printer); })) st.dropped = true;
}

}  // namespace

void print_echo_text(Runtime& rt, std::string_view cp437) {
  std::string text(cp437);
  printer_op(rt, [&](Printer& p) { p.text(text); });
}

void print_echo_line_break(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.line_break(); });
}

void __EJECT(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.form_feed(); });
}

void end_print_job(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.end_job(); });
  rt.module<PrinterState>().dropped = false;
}

}  // namespace kv
