// Temporary files beside a target, as the table tool and the index build
// write a new file before it takes the target's name, and the clean-up of
// those their makers left.
//
// A temporary is named target.kvtmp-<16 hex digits>: a fixed pattern and a
// random part, with nothing after it, so that no file of the user's matches
// by chance.  Its maker holds an exclusive claim (File::claim) on it from
// the moment it is made until it is renamed or removed; a process that ends
// in any way, SIGKILL and a crash included, lets go of the claim.  The
// sweep of a target's folder therefore removes a temporary of the pattern
// only when it can take a shared claim on it itself: its maker is gone.
// That holds across PID namespaces (a container sharing the folder), where
// a process number says nothing.  The sweep never follows or removes a
// symbolic link, and never touches a name with anything past the pattern.
#pragma once

#include <memory>
#include <string>

#include "host/file_system.h"

namespace kv::platform {

// Makes a new temporary of target (mode as the open's, before the umask),
// claimed, and answers its path; file is the handle that holds the claim,
// opened for reading and writing.  Errors are the open's.
int make_temp(FileSystem& fs, const std::string& target, unsigned mode, std::string& path,
              std::unique_ptr<File>& file);

// Whether name (a name in a folder, no slash) is a temporary of the
// pattern, of any target.
bool is_temp_name(const std::string& name);

// Removes the temporaries of target whose makers are gone.
void sweep_temps(FileSystem& fs, const std::string& target);

}  // namespace kv::platform
