// Table and index services: the work areas as the procedures use them.
//
// These functions act on the current work area of the Runtime and put every
// TableError through the standard error handling (error.h): Retry repeats the
// operation, Default skips it where that is safe, Quit ends the program.
// Callers therefore never test for failure.  File names are given without
// extension; ".dbf" and ".ntx" are added.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/runtime.h"
#include "table/work_area.h"

namespace kv {

bool FILE(Runtime& rt, const std::string& name);
void DBUSEAREA(Runtime& rt, bool new_area, const Value& driver, const std::string& file,
               const Value& alias, const Value& shared, bool readonly);
void DBSELECTAR(Runtime& rt, const Value& area);  // a number, or a text holding one
void DBCLOSEALL(Runtime& rt);
bool USED(Runtime& rt);
void DBGOTOP(Runtime& rt);
void DBGOBOTTOM(Runtime& rt);
void DBGOTO(Runtime& rt, long long recno);
void DBSKIP(Runtime& rt, long long n = 1);
bool DBSEEK(Runtime& rt, const Value& key, bool soft = false);
bool EOF_(Runtime& rt);  // EOF(); the name EOF is taken by <cstdio>
bool BOF(Runtime& rt);
bool FOUND(Runtime& rt);
long long RECNO(Runtime& rt);
long long LASTREC(Runtime& rt);
bool DELETED(Runtime& rt);
void DBDELETE(Runtime& rt);
void DBRECALL(Runtime& rt);
void DBAPPEND(Runtime& rt);
// DBAPPEND and a FIELDPUT of name into the new record as one step of the
// table: the record is written with its value before the table counts it,
// so a failure answered Quit leaves the table as before the append, and
// Retry makes both.
void append_with_field(Runtime& rt, const std::string& name, const Value& v);
int FCOUNT(Runtime& rt);
std::string FIELDNAME(Runtime& rt, int pos);
Value FIELDBLOCK(Runtime& rt, const std::string& name);
Value FIELD(Runtime& rt, const std::string& name);  // a field of the current record by name
void FIELDPUT(Runtime& rt, const std::string& name, const Value& v);
void DBCREATEIN(Runtime& rt, const std::string& file, const std::string& key_text,
                const Value& key_block, const Value& unique);
// DBCREATEIN for several indexes of the current area's table at once, from
// one scan of the table.  Each request leaves pending as its file is in
// place, and built() is called then.  A failure goes to the standard error
// handling: Retry builds what is still pending, Default drops the failed
// request (the first still pending).  Returns with pending empty, or at
// once when no table is open.  The area is left with no index open.
struct IndexRequest {
  std::string file;
  std::string key_text;
  Value key_block;
};
void create_indexes(Runtime& rt, std::vector<IndexRequest>& pending,
                    const std::function<void()>& built = {});
void DBSETINDEX(Runtime& rt, const std::string& file);
std::string INDEXKEY(Runtime& rt, int n);
// The value of the controlling index's key text for the current record
// (evaluated by the same allow-list as stored keys); nothing without an index.
Value eval_controlling_key(Runtime& rt);
// The close-all of the procedures: DBCLOSEALL, DBSELECTAR("1"), SETFORMA_(NIL).
void close_all_tables(Runtime& rt);

table::WorkArea* current_area(Runtime& rt);  // null when no table is open there

}  // namespace kv
