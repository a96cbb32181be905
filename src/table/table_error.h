// TableError: the one failure type of the table engine.
//
// Every failing table or index operation throws a TableError naming what
// failed, the file and the reason (the operating system's, or what is wrong
// with the file), and whether repeating the operation (Retry) or skipping it
// (Default) makes sense.  The engine never reports failure any other way;
// the run-time turns a TableError into the standard error alert.
#pragma once

#include <stdexcept>
#include <string>

namespace kv::table {

enum class TableOp { Open, Create, Read, Write, Lock, Index, Close };

const char* op_name(TableOp op);  // "Open error", "Write error" ...

class TableError : public std::runtime_error {
 public:
  TableError(TableOp op, std::string file, std::string reason, int os_error = 0,
             bool can_retry = false, bool can_default = false);
  TableOp op;
  std::string file;    // the file concerned, as named by the caller
  std::string reason;  // "No such file or directory", "in use by another program", "not a dBASE III
                       // table" ...
  int os_error;        // errno, 0 when the file itself is at fault
  bool can_retry;
  bool can_default;
  // An index file that cannot be used as it stands (damaged, or made for
  // another table) but that a rebuild of the index files writes anew.
  bool rebuild_mends = false;
  // A write refused before any of it reached the file (the table open is
  // no longer the one its name shows): the change is not in the table.
  bool nothing_written = false;
};

// Throws a TableError for the current errno (no file, permission, disk full,
// read-only file system ...); Retry is offered for the errors that a user can
// mend (in use, permission, disk full, read-only, and at an open a file that
// is not there: it may have been moved away for a while).
[[noreturn]] void throw_os_error(TableOp op, const std::string& file, int err);

}  // namespace kv::table
