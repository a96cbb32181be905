// The printer device and the printer side of console output.
//
// Output waits in a buffer and goes out with write(2) a page at a time (to a
// plain file, 64 KiB at a time); the bytes written are removed from the
// buffer as they go, so after a failed write the buffer holds exactly what
// did not go out, and Retry sends that.
//
// The destination is opened non-blocking, so that a printer (a pipe, a
// device) that stops taking output makes a write answer "not now" instead
// of holding the program.  Everything goes through the run-time's host: a
// file or device is opened on its files, a command started by its
// processes (which hand back the command's input as a file).  The printer
// then waits in short slices, calling the wait hook between them; a
// termination signal interrupts the slice, and the hook ends the program.
// A command's end is awaited the same way, and a command that is given up
// on is stopped.
#include "services/printer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codepage/cp437.h"
#include "host/host.h"
#include "services/error.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

constexpr std::chrono::milliseconds kSlice{10};  // one poll of a wait
// The screen while printing: sent every 100 ms, and at the end of each page
// unless it went out less than 20 ms before.  Pages that go out faster than
// that (a file, a fast spooler) would be a blur on the screen, and sending
// each of them costs the terminal far more than the page costs the printer.
constexpr std::chrono::milliseconds kScreenEvery{100};
constexpr std::chrono::milliseconds kScreenPage{20};
constexpr std::chrono::milliseconds kStopGrace{1000};  // SIGTERM, then SIGKILL
constexpr size_t kSendAt = 64u << 10;                  // output waiting that is sent at once

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "10 seconds", "0.5 seconds", "1 second": to the tenth of a second.
std::string seconds_text(std::chrono::milliseconds ms) {
  long long tenths = std::max(1LL, std::llround(static_cast<double>(ms.count()) / 100.0));
  std::string n = std::to_string(tenths / 10);
  if (tenths % 10 != 0) n += "." + std::to_string(tenths % 10);
  return n + (tenths == 10 ? " second" : " seconds");
}

std::string status_text(const platform::ChildEnd& end) {
  if (end.exited) return "exited with status " + std::to_string(end.code);
  return "was killed by signal " + std::to_string(end.signal);
}

bool succeeded(const platform::ChildEnd& end) { return end.exited && end.code == 0; }

}  // namespace

PrinterConfig printer_config_from_env() {
  PrinterConfig cfg;
  std::string dest = env_text("KORVANTE_PRINTER");
  if (!dest.empty()) cfg.destination = dest;

  std::string charset = env_text("KORVANTE_PRINTER_CHARSET");
  std::string cs = UPPER(charset);
  if (cs.empty() || cs == "UTF-8" || cs == "UTF8") {
    cfg.charset = PrinterCharset::Utf8;
  } else if (cs == "CP437" || cs == "437") {
    cfg.charset = PrinterCharset::Cp437;
  } else if (cs == "ASCII") {
    cfg.charset = PrinterCharset::Ascii;
  } else {
    cfg.error_setting = "KORVANTE_PRINTER_CHARSET=" + charset;
    cfg.error_reason = "the printer's character set is one of UTF-8, CP437 and ASCII";
  }

  std::string timeout = env_text("KORVANTE_PRINTER_TIMEOUT");
  if (!timeout.empty()) {
    char* end = nullptr;
    double s = std::strtod(timeout.c_str(), &end);
    if (end != timeout.c_str() && *end == '\0' && std::isfinite(s) && s > 0 && s <= 86400) {
      cfg.bound = std::chrono::milliseconds(std::max(1LL, std::llround(s * 1000)));
    } else if (cfg.error_setting.empty()) {
      cfg.error_setting = "KORVANTE_PRINTER_TIMEOUT=" + timeout;
      cfg.error_reason = "the printer's wait is a number of seconds, more than 0";
    }
  }
  return cfg;
}

Printer::Printer(PrinterConfig config) : cfg_(std::move(config)) {}

platform::FileSystem& Printer::host() const { return host_ ? host_() : platform::posix_host(); }

Printer::~Printer() { abandon(); }

void Printer::start_job() {
  if (file_) return;
  if (child_ > 0) stop_command();  // a command given up on earlier
  if (!cfg_.error_setting.empty()) throw PrinterError{cfg_.error_setting, cfg_.error_reason};
  const std::string& dest = cfg_.destination;
  if (dest[0] != '|') {
    platform::OpenOptions o;
    o.access = platform::Access::Append;
    o.nonblock = true;
    if (int err = host().open(dest, o, file_)) throw PrinterError{dest, std::strerror(err)};
    platform::FileInfo info;
    to_file_ = file_->info(info) == 0 && info.regular;
    return;
  }
  // In a process group of its own, so that stopping it stops what its
  // shell started.
  to_file_ = false;
  if (int err = host().processes().spawn_shell(dest.substr(1), child_, file_))
    throw PrinterError{dest, std::strerror(err)};
}

void Printer::wait_slice(bool output, int64_t since, const char* what) {
  bool stop = hook_ && hook_();
  std::chrono::milliseconds waited(host().clock().monotonic_ms() - since);
  if (stop || waited >= cfg_.bound)
    throw PrinterError{cfg_.destination, what + seconds_text(stop ? waited : cfg_.bound)};
  auto left = cfg_.bound - waited;
  int ms = static_cast<int>(std::min(kSlice, left + std::chrono::milliseconds(1)).count());
  // A signal ends the wait early: the hook looks next.
  if (output) {
    bool ready = false;
    (void)file_->wait_writable(ms, ready);
    return;
  }
  host().clock().sleep_ms(ms);
}

void Printer::flush() {
  if (pending_.empty()) return;
  start_job();
  size_t done = 0;
  int64_t progress = host().clock().monotonic_ms();
  while (done < pending_.size()) {
    size_t put = 0;
    int err = file_->write_some(pending_.data() + done, pending_.size() - done, put);
    if (put > 0) {
      done += put;
      progress = host().clock().monotonic_ms();
      continue;
    }
    if (err == EINTR) continue;
    pending_.erase(0, done);
    done = 0;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw PrinterError{cfg_.destination, std::strerror(err)};
    wait_slice(true, progress, "the printer accepted nothing for ");
  }
  pending_.clear();
}

void Printer::maybe_flush() {
  if (pending_.size() >= kSendAt) flush();
}

void Printer::discard() { pending_.clear(); }

void Printer::text(std::string_view cp437) {
  switch (cfg_.charset) {
    case PrinterCharset::Utf8: {
      // Runs of printable ASCII, the bulk of any line, are their own UTF-8.
      size_t i = 0, n = cp437.size();
      while (i < n) {
        size_t j = i;
        while (j < n && static_cast<unsigned char>(cp437[j]) - 0x20u < 0x5Fu) ++j;
        pending_.append(cp437.data() + i, j - i);
        if (j == n) break;
        cp437::append_utf8(pending_, cp437::kToUnicode[static_cast<unsigned char>(cp437[j])]);
        i = j + 1;
      }
      break;
    }
    case PrinterCharset::Cp437:
      for (unsigned char b : cp437)
        pending_ += b < 0x20 || b == 0x7F ? cp437::kAsciiStandIn[b] : static_cast<char>(b);
      break;
    case PrinterCharset::Ascii:
      for (unsigned char b : cp437) pending_ += cp437::kAsciiStandIn[b];
      break;
  }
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
  start_job();
  if (to_file_) {
    maybe_flush();
  } else {
    flush();
  }
}

void Printer::wait_for_command() {
  int64_t closed = host().clock().monotonic_ms();
  for (;;) {
    bool ended = false;
    platform::ChildEnd end;
    if (host().processes().poll_child(child_, ended, end) == ECHILD) {
      child_ = -1;  // reaped elsewhere: its status is not known
      return;
    }
    if (ended) {
      child_ = -1;
      if (succeeded(end)) return;
      throw PrinterError{cfg_.destination, "the print command " + status_text(end)};
    }
    wait_slice(false, closed, "the print command has not finished after ");
  }
}

void Printer::end_job() {
  flush();
  // A command's input closed: whether the job went through, its exit
  // status tells.
  file_.reset();
  if (child_ > 0) wait_for_command();
}

void Printer::stop_command() {
  int64_t pid = child_;
  child_ = -1;
  host().processes().stop_child(pid, static_cast<int>(kStopGrace.count()));
}

void Printer::abandon() {
  pending_.clear();
  file_.reset();
  if (child_ > 0) stop_command();
}

namespace {

// Sends the screen and hears a termination signal, when `every` has passed
// since the screen last went out.  Asked at every printed line, so the
// clock is read coarsely: its few milliseconds of lag are nothing beside
// the intervals.
void keep_screen_current(Runtime& rt, std::chrono::milliseconds every) {
  int64_t t = rt.host->clock().coarse_ms();
  if (t - rt.printer->screen_sent < every.count()) return;
  rt.printer->screen_sent = t;
  flush_screen(rt);
  check_terminal_exit(rt);
}

// The printer's wait hook: the screen as it stands, a termination signal
// ends the program, and an Esc typed ends the wait.  Other keys stay in the
// type-ahead ring for whoever reads them next.
bool printer_wait_hook(Runtime& rt) {
  flush_screen(rt);
  check_terminal_exit(rt);
  rt.pc.run_pump(0);
  check_terminal_exit(rt);
  uint16_t word = 0;
  if (rt.pc.bios_peek_key(word) && keyword_to_code(word) == kEsc) {
    rt.pc.bios_read_key(word);
    return true;
  }
  return false;
}

// Runs one printer operation under the standard error handling.  Retry
// sends what is still waiting (or, for the job's end, resumes it); Default
// drops the rest of the job.
void printer_op(Runtime& rt, const std::function<void(Printer&)>& op, bool job_end = false) {
  if (rt.printer->dropped) return;
  bool first = true;
  bool ok = guarded(rt, [&] {
    if (first) {
      first = false;
      op(*rt.printer);
    } else if (job_end) {
      rt.printer->end_job();
    } else {
      rt.printer->flush();
    }
  });
  if (!ok) {
    rt.printer->dropped = true;
    rt.printer->discard();
  }
}

}  // namespace

std::unique_ptr<Printer> make_printer(Runtime& rt, PrinterConfig config) {
  auto p = std::make_unique<Printer>(std::move(config));
  Runtime* r = &rt;
  p->set_wait_hook([r] { return printer_wait_hook(*r); });
  p->set_host([r]() -> platform::FileSystem& { return *r->host; });
  return p;
}

void print_echo_text(Runtime& rt, std::string_view cp437) {
  printer_op(rt, [&](Printer& p) { p.text(cp437); });
}

void print_echo_line_break(Runtime& rt) {
  printer_op(rt, [](Printer& p) { p.line_break(); });
  keep_screen_current(rt, kScreenEvery);
}

void EJECT_(Runtime& rt) {
  keep_screen_current(rt, kScreenPage);  // the page just ended is on the screen as it goes out
  printer_op(rt, [](Printer& p) { p.form_feed(); });
}

void end_print_job(Runtime& rt) {
  printer_op(
      rt, [](Printer& p) { p.end_job(); }, true);
  // A job dropped now or earlier ends without a wait: a command still
  // running is stopped rather than awaited.
  if (rt.printer->dropped) rt.printer->abandon();
  rt.printer->dropped = false;
}

}  // namespace kv
