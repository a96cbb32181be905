// The entry point of korvante-table: the one place that takes the machine
// itself (its files, clock and processes, its standard output and error)
// and hands it to the commands, which are in the kv_tools library.
#include <string>
#include <vector>

#include "cli/table_tool.h"
#include "host/host.h"
#include "shared/console.h"
#include "shared/new_file.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output is a write error to report, not a
  // signal that ends the command before it can say so; the ending signals
  // remove the temporary files.
  kv::tools::handle_ending_signals();
  kv::platform::Host host(kv::platform::posix_file_system(), kv::platform::system_clock(),
                          kv::platform::posix_processes());
  kv::tools::Context cx{host, kv::tools::standard_console()};
  return kv::tools::main(std::vector<std::string>(argv + 1, argv + argc), cx);
}
