// The error of a command line the tool cannot run: a command throws it, and
// the dispatcher prints its message and the command's usage and exits
// with 2.  Apart from the commands' interface (cli/table_tool.h) so that
// what the commands share can report bad usage without standing on it.
#pragma once

#include <stdexcept>

namespace kv::tools {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kv::tools
