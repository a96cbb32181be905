// Small frequency tables for tests.
#include "schema/freq_schema.h"
#include "support/fixture.h"
#include "table/dbf_file.h"

namespace kv::test {

// Creates the table, reopens it and adds the rows in order: append a blank record, read it, fill
// its six fields by position, write it back. A deleted row gets '*' in byte 0, the dBASE deletion
// mark, and still uses up a record number.
void write_freq_table(const std::string& path, const std::vector<FreqRow>& rows) {
  using table::DbfFile;
  DbfFile::create(kv::platform::posix_file_system(), path, table::freq_layout());
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  for (const FreqRow& r : rows) {
    uint32_t n = t->append_blank();
    t->read_record(n, rec);
    t->put_field(rec, 0, Value::number(r.frequency, 12, 4));
    t->put_field(rec, 1, Value(r.licensee));
    t->put_field(rec, 2, Value(r.service));
    t->put_field(rec, 3, Value(r.callsign));
    t->put_field(rec, 4, Value(r.city));
    t->put_field(rec, 5, Value(r.county));
    if (r.deleted) rec[0] = '*';
    t->write_record(n, rec);
  }
}

}  // namespace kv::test
