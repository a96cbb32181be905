// Printer services and the printer device.
//
// A print job runs from the first output after printer echo (setting 23) is
// turned on until echo is turned off or the program ends.  The destination
// comes from the environment variable KORVANTE_PRINTER: unset, each job is
// appended to "korvante.prn" in the current folder; a path names another
// file or device; "|command" starts the command (through /bin/sh) and one
// job is one run of it, fed on its standard input.  Text goes out in UTF-8
// with every CP437 byte as its glyph, so a byte from the table never reaches
// the printer as a control byte; only the printer's own line breaks (CR LF)
// and form feeds are control bytes.  A destination that cannot be opened or
// written raises a print error through the standard error handling.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "services/runtime.h"

namespace kv {

class Printer {
 public:
  explicit Printer(std::string destination);
  ~Printer();  // ends a running job
  const std::string& destination() const { return dest_; }

  // The device operations.  Output is collected and sent at each form feed,
  // at the end of the job and whenever 64 KiB are waiting; a send that
  // cannot complete throws PrinterError and keeps what did not go out, so
  // calling flush() again (Retry) sends exactly the rest.
  void text(std::string_view cp437);  // the bytes as glyphs
  void line_break();                  // CR LF
  void form_feed();                   // FF CR, then flush()
  void flush();
  void discard();  // drops what is waiting (the user chose Default)
  void end_job();  // flush(), then close the destination

  int prow = 0, pcol = 0;

 private:
  void start_job();
  void maybe_flush();
  std::string dest_;
  std::string pending_;
  std::FILE* out_ = nullptr;
  bool pipe_ = false;
};

struct PrinterError {
  std::string file;
  std::string reason;
};

// Printer destination from the environment (KORVANTE_PRINTER).
std::string printer_destination_from_env();

void EJECT_(Runtime& rt);
// Console text to the printer while echo is on (used by QOUT/QQOUT).
void print_echo_text(Runtime& rt, std::string_view cp437);
void print_echo_line_break(Runtime& rt);
// Ends the running job (echo turned off, program end).
void end_print_job(Runtime& rt);

}  // namespace kv
