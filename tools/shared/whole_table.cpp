// Tables read whole or refused (see whole_table.h).
#include "shared/whole_table.h"

#include "shared/progress.h"
#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools {

// The fault is judged by size alone. With a header of 100 bytes and 10 records of 20, the data
// ends at 300; a file of 250 bytes is cut short, with (250 - 100) % 20 = 10 bytes of the next
// record.
std::string truncation_fault(const table::DbfFile& t, uint64_t file_size) {
  uint64_t hl = static_cast<uint64_t>(t.header_length()),
           rl = static_cast<uint64_t>(t.record_length());
  uint64_t in_header = t.header_record_count();
  uint64_t data_end = hl + in_header * rl;
  if (file_size >= data_end) return "";
  // A file that ends within the header has no partial record; the test also keeps the unsigned
  // subtraction from wrapping.
  uint64_t partial = file_size > hl ? (file_size - hl) % rl : 0;
  return "truncated: the header counts " + counted(in_header, "record") + ", the file holds " +
         grouped(t.record_count()) +
         (partial ? " and " + std::to_string(partial) + " of the " + std::to_string(rl) +
                        " bytes of the next"
                  : "") +
         " (" + grouped(file_size) + " bytes where " + grouped(data_end + 1) +
         " are needed); the records after record " + grouped(t.record_count()) +
         " are not in the file";
}

void refuse_truncated(platform::FileSystem& fs, const table::DbfFile& t, const std::string& hint) {
  // When the table can read as many records as its header counts, the file's size need not be
  // asked for.
  if (t.record_count() >= t.header_record_count()) return;
  platform::FileInfo info;
  if (int err = fs.info(t.path(), info)) table::throw_os_error(table::TableOp::Read, t.path(), err);
  std::string fault = truncation_fault(t, info.size);
  if (!fault.empty()) throw table::TableError(table::TableOp::Read, t.path(), fault + hint);
}

std::unique_ptr<table::DbfFile> open_whole_table(platform::FileSystem& fs, const std::string& path,
                                                 bool salvage, const std::string& hint) {
  auto t = table::DbfFile::open(fs, path, false, true);
  // The table must be open first, since the test compares its counts. A refusal throws, and t is
  // released on the way out; with salvage the short table is returned as it is.
  if (!salvage) refuse_truncated(fs, *t, hint);
  return t;
}

}  // namespace kv::tools
