// Printer services and the printer device.
//
// A print job runs from the first output after printer echo (setting 23) is
// turned on until echo is turned off or the program ends.  The destination
// comes from the environment variable KORVANTE_PRINTER: unset, each job is
// appended to "korvante.prn" in the current folder; a path names another
// file or device; "|command" starts the command (through /bin/sh, in a
// process group of its own) and one job is one run of it, fed on its
// standard input.  KORVANTE_PRINTER_CHARSET chooses what the table's CP437
// bytes become: UTF-8 (the default) every byte as its glyph, CP437 the bytes
// as stored, ASCII plain stand-ins; in every set a control byte from the
// table prints as a stand-in, so only the printer's own line breaks (CR LF)
// and form feeds are control bytes.
//
// The printer never holds the program for ever.  A write that makes no
// progress for the bound (10 seconds; KORVANTE_PRINTER_TIMEOUT in seconds
// changes it) and a command that has not finished that long after its input
// was closed raise a print error, as does a destination that cannot be
// opened or written; the standard error handling then offers Retry (wait or
// send again), Default (drop the rest of the job) and Quit.  While it waits
// the printer calls its wait hook every few milliseconds: the run-time's
// hook sends the screen, ends the program on a termination signal and lets
// Esc end the wait at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/runtime.h"

namespace kv {

enum class PrinterCharset { Utf8, Cp437, Ascii };

struct PrinterConfig {
  std::string destination = "korvante.prn";
  PrinterCharset charset = PrinterCharset::Utf8;
  std::chrono::milliseconds bound{10000};  // the longest wait without progress
  // The state the listings' headings name ("FREQUENCY LIST FOR ERIE, PA."):
  // two capitals, from KORVANTE_STATE, which main reads and checks; empty
  // when it is not set, and the listing then takes the state from the table
  // (PA where the table does not tell).
  std::string state;
  // A setting that could not be read ("KORVANTE_PRINTER_CHARSET=EBCDIC") and
  // why; every job then fails with it, so the user learns of it when printing.
  std::string error_setting, error_reason;
};

// The configuration from KORVANTE_PRINTER, KORVANTE_PRINTER_CHARSET and
// KORVANTE_PRINTER_TIMEOUT.
PrinterConfig printer_config_from_env();

class Printer {
 public:
  explicit Printer(PrinterConfig config);
  ~Printer();  // cuts a running job short: abandon()
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  const std::string& destination() const { return cfg_.destination; }
  const std::string& state() const { return cfg_.state; }

  // Called before each wait and every few milliseconds during it; it may
  // throw (to end the program), and returning true ends the wait at once
  // with the print error.
  void set_wait_hook(std::function<bool()> hook) { hook_ = std::move(hook); }
  // The host (host/host.h) the destination is opened on, a command
  // started on and every wait measured by, asked at each use (the
  // operating system's until set).
  void set_host(std::function<platform::FileSystem&()> host) { host_ = std::move(host); }

  // The device operations.  Output is collected and sent at the end of the
  // job, whenever 64 KiB are waiting and, to a device or a command, at each
  // form feed, so that a printer starts on a page as soon as it is whole (a
  // file gets its pages in 64 KiB writes); a send that cannot complete
  // throws PrinterError and keeps what did not go out, so calling flush()
  // again (Retry) sends exactly the rest.
  void text(std::string_view cp437);  // the bytes in the printer's character set
  void line_break();                  // CR LF
  void form_feed();                   // FF CR, then flush() unless to a file
  void flush();
  void discard();  // drops what is waiting (the user chose Default)
  // flush(), close the destination and wait for a command to finish; a
  // failure throws PrinterError, and calling end_job() again resumes where
  // it stopped (Retry waits for the command once more).
  void end_job();
  // Ends the job without waiting: what is waiting is dropped, the
  // destination closed and a command still running stopped.
  void abandon();

  int prow = 0, pcol = 0;
  // Kept by the printer services: the user chose Default, so the rest of
  // this job is not printed; when the screen was last sent while printing.
  bool dropped = false;
  int64_t screen_sent = 0;  // on the host's monotonic clock, in ms

 private:
  void start_job();
  void maybe_flush();
  // Waits up to one slice for the destination to take output (output
  // true) or for a slice to pass; throws PrinterError with `what` once
  // `since` lies the bound back, or when the hook asks to stop.
  void wait_slice(bool output, int64_t since, const char* what);
  platform::FileSystem& host() const;
  void wait_for_command();
  void stop_command();

  PrinterConfig cfg_;
  std::function<bool()> hook_;
  std::function<platform::FileSystem&()> host_;
  std::string pending_;
  std::unique_ptr<platform::File> file_;  // the destination: a file, a device or a command's input
  bool to_file_ = false;                  // file_ is a plain file: pages need not go out one by one
  int64_t child_ = -1;                    // the running print command, -1 when none
};

struct PrinterError {
  std::string file;
  std::string reason;
};

// The run-time's printer: the configuration given, and the wait hook that
// keeps the screen current and hears signals and Esc.
std::unique_ptr<Printer> make_printer(Runtime& rt, PrinterConfig config);

void EJECT_(Runtime& rt);
// Console text to the printer while echo is on (used by QOUT/QQOUT).
void print_echo_text(Runtime& rt, std::string_view cp437);
void print_echo_line_break(Runtime& rt);
// Ends the running job (echo turned off, program end).
void end_print_job(Runtime& rt);

}  // namespace kv
