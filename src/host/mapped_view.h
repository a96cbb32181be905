// Read-only mappings of files for the POSIX file system, and the handling
// of a fault on a mapped page another program cut off the file (see
// mapped_view.cpp).
#pragma once

#include <cstdint>
#include <memory>

namespace kv::platform {

class MappedView;  // file_system.h

// Maps the first size bytes of the open descriptor fd (which stays the
// caller's); nullptr when it cannot (no free slot, mmap refused).
std::unique_ptr<MappedView> map_descriptor(int fd, uint64_t size);

// For SIGBUS handlers: when addr lies in a live view, maps zeros over the
// view from that page on, marks it cut and answers true (the read that
// faulted may then complete).  Safe to call in a signal handler.
bool absorb_mapped_fault(const void* addr);

}  // namespace kv::platform
