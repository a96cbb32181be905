// TableError: the message text and the mapping of operating-system errors.
//
// The reason is kept apart from the message so that the error alert can show
// the operation, the file and the reason on lines of their own; what() joins
// them for logs and test output.
#include "table/table_error.h"

#include <cerrno>
#include <cstring>

namespace kv::table {

const char* op_name(TableOp op) {
  switch (op) {
    case TableOp::Open:
      return "Open error";
    case TableOp::Create:
      return "Create error";
    case TableOp::Read:
      return "Read error";
    case TableOp::Write:
      return "Write error";
    case TableOp::Lock:
      return "Lock error";
    case TableOp::Index:
      return "Index error";
    case TableOp::Close:
      return "Close error";
  }
  return "Table error";
}

TableError::TableError(TableOp op_, std::string file_, std::string reason_, int os_error_,
                       bool can_retry_, bool can_default_)
    : std::runtime_error(std::string(op_name(op_)) + ": " + file_ + ": " + reason_),
      op(op_),
      file(std::move(file_)),
      reason(std::move(reason_)),
      os_error(os_error_),
      can_retry(can_retry_),
      can_default(can_default_) {}

void throw_os_error(TableOp op, const std::string& file, int err) {
  bool retry = false;
  std::string reason;
  switch (err) {
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      reason = "in use by another program";
      retry = true;
      break;
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case EINTR:
      retry = true;
      reason = std::strerror(err);
      break;
    case ENOENT:
      // A file moved away while the program runs may be put back.
      retry = op == TableOp::Open;
      reason = std::strerror(err);
      break;
    default:
      reason = std::strerror(err);
      break;
  }
  throw TableError(op, file, reason, err, retry, false);
}

}  // namespace kv::table
