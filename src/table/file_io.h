// Whole reads and writes at an offset of the table and index files, through
// the file interface, with failures turned into TableError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/file_system.h"
#include "table/table_error.h"

namespace kv::table {

// The bytes read: fewer than n only at the end of the file.  A failure
// throws the operating system's error as op.
inline size_t read_at(platform::File& f, void* buf, size_t n, uint64_t off, TableOp op,
                      const std::string& path) {
  size_t got = 0;
  if (int err = f.read_at(buf, n, off, got)) throw_os_error(op, path, err);
  return got;
}

inline void write_at(platform::File& f, const void* buf, size_t n, uint64_t off,
                     const std::string& path, TableOp op = TableOp::Write) {
  if (int err = f.write_at(buf, n, off)) throw_os_error(op, path, err);
}

inline void sync(platform::File& f, const std::string& path) {
  if (int err = f.sync()) throw_os_error(TableOp::Write, path, err);
}

inline uint64_t file_size(platform::File& f, TableOp op, const std::string& path) {
  platform::FileInfo fi;
  if (int err = f.info(fi)) throw_os_error(op, path, err);
  return fi.size;
}

}  // namespace kv::table
