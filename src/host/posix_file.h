// The POSIX File for a descriptor opened elsewhere in this library (the
// write end of a print command's pipe); private to the host's own code.
#pragma once

#include <memory>

#include "host/file_system.h"

namespace kv::platform {

// Takes fd over: the File closes it.
std::unique_ptr<File> adopt_descriptor(int fd);

}  // namespace kv::platform
