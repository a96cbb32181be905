// libFuzzer target for the table reader.
//
// The input is written as a table file, and again as the memo file beside
// it, so memo pointers in the records land in fuzzed memo data too.  The
// table is opened the way the program opens it (exclusive, read-write) and
// read through DbfFile and through a WorkArea with every kind of move.  Any
// TableError is a sound answer; a crash, a hang, a broken positioning rule or
// a change to the file is a finding (abort).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "table/dbf_file.h"
#include "table/table_error.h"
#include "table/work_area.h"

using kv::table::DbfFile;
using kv::table::TableError;
using kv::table::WorkArea;

namespace {

const std::string& base() {
  static const std::string b = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_dbf_" + std::to_string(::getpid());
  }();
  return b;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_dbf: %s\n", what);
    std::abort();
  }
}

void read_table(const std::string& path) {
  auto t = DbfFile::open(kv::platform::posix_file_system(), path, true, false);
  std::string rec;
  uint32_t n = t->record_count();
  for (uint32_t r = 1; r <= n && r <= 2000; ++r) {
    t->read_record(r, rec);
    check(rec.size() == static_cast<size_t>(t->record_length()), "record of the wrong length");
    for (size_t f = 0; f < t->fields().size(); ++f) (void)t->get_field(rec, static_cast<int>(f));
  }
  for (uint32_t r = n; r >= 1 && r + 50 > n; --r) t->read_record(r, rec);
  uint32_t seen = 0;
  t->scan([&](uint32_t recno, const char*) { check(recno == ++seen, "scan out of order"); });
  check(seen == n, "scan missed records");
}

void move_around(const std::string& path) {
  auto a = WorkArea::open(kv::platform::posix_file_system(), path, "FUZZ", true, false);
  uint32_t last = a->lastrec();
  auto sound = [&] {
    check(a->recno() >= 1 && a->recno() <= last + 1, "record number out of range");
    check(a->eof() == (a->recno() == last + 1), "EOF disagrees with the record number");
    for (int f = 1; f <= a->fcount(); ++f) (void)a->get(f);
    (void)a->deleted();
  };
  sound();
  for (bool filter : {false, true}) {
    a->set_deleted_filter(filter);
    a->go_top();
    sound();
    for (int i = 0; i < 200 && !a->eof(); ++i) {
      a->skip(1);
      sound();
    }
    a->go_bottom();
    sound();
    for (int i = 0; i < 50 && !a->bof(); ++i) {
      a->skip(-1);
      sound();
    }
    for (long long n : {0LL, 7LL, -3LL, 1LL << 40, -(1LL << 40)}) {
      a->skip(n);
      sound();
    }
    a->go_to(last / 2 + 1);
    sound();
    a->go_to(last + 5);
    sound();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dbf = base() + ".dbf", dbt = base() + ".dbt";
  write_file(dbf, data, size);
  write_file(dbt, data, size);
  const std::string original(reinterpret_cast<const char*>(data), size);
  try {
    read_table(dbf);
  } catch (const TableError&) {
  }
  try {
    move_around(dbf);
  } catch (const TableError&) {
  }
  check(read_file(dbf) == original, "reading changed the table file");
  return 0;
}
