// The printer device and the printer side of console output.
//
// Output waits in a buffer and goes out with write(2) a page at a time; the
// bytes written are removed from the buffer as they go, so after a failed
// write the buffer holds exactly what did not go out, and Retry sends that.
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

void Printer::flush() {
  if (pending_.empty()) return;
  start_job();
  int fd = fileno(out_);
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      pending_.erase(0, done);
      throw PrinterError{dest_, std::strerror(err)};
    }
    done += static_cast<size_t>(n);
  }
  pending_.clear();
}

void Printer::maybe_flush() {
  if (pending_.size() >= (64u << 10)) flush();
}

void Printer::discard() { pending_.clear(); }

void Printer::text(std::string_view cp437) {
  pending_ += cp437::to_utf8(cp437);
  pcol += static_cast<int>(cp437.size());
  maybe_flush();
}

void Printer::line_break() {
  pending_ += "\r\n";
  ++prow;
  pcol = 0;
  maybe_flush();
}

void Printer::form_feed() {
  pending_ += "\f\r";
  prow = 0;
  pcol = 0;
  flush();
}

void Printer::end_job() {
  flush();
  if (!out_) return;
  std::FILE* f = out_;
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

// Runs one printer operation under the standard error handling.  Retry
// sends what is still waiting; Default drops the rest of the job.
void printer_op(Runtime& rt, const std::function<void(Printer&)>& op) {
  auto& st = rt.module<PrinterState>();
  if (st.dropped) return;
  bool first = true;
  bool ok = guarded(rt, [&] {
    if (first) {
      first = false;
      op(*rt.printer);
    } else {
      rt.printer->flush();
    }
  });
  if (!ok) {
    st.dropped = true;
    rt.printer->discard();
  }
}

}  // namespace

void print_echo_text(Runtime& rt, std::string_view cp437) {
  std::string text(cp437);
  printer_op(rt, [&](Printer& p) { p.text(text); });
}

void print_echo_line_break(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.line_break(); });
}

void EJECT_(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.form_feed(); });
}

void end_print_job(Runtime& rt) {
  auto& st = rt.module<PrinterState>();
  if (st.dropped) rt.printer->discard();  // the job still ends: the destination is closed
  st.dropped = false;
  printer_op(rt, [](Printer& p) { p.end_job(); });
  rt.module<PrinterState>().dropped = false;
}

}  // namespace kv
