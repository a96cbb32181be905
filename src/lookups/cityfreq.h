// CITYFREQ and COUNFREQ: menu items A and B, every assignment of one city or
// one county in the order of its index, on the screen or on the printer.
//
// The two procedures are one flow, told once in cityfreq.cpp, over a table
// of what they differ in.  The print answer field and the paged listing (23 records to a screen
// page, 58 to a printed page under a heading) are shared with LOOKUP and live here too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/runtime.h"

namespace kv {

void CITYFREQ(Runtime& rt);
void COUNFREQ(Runtime& rt);

// The six fields of the frequency table in the open work area, and STATE
// where the table has it (0 when not), found by name once per listing
// rather than once per record, and read from the current record (blank or
// zero at the end position).
struct FreqFields {
  explicit FreqFields(Runtime& rt);
  Value get(int pos) const;
  std::string text(int pos) const { return get(pos).str(); }
  // The text of field pos as text() gives it, without a copy where the
  // field is a character field (the view lasts until the record changes;
  // `keep` holds the text of another kind of field).
  std::string_view view(int pos, std::string& keep) const;

  Runtime* rt;
  int frequency, licensee, service, callsign, city, county, state;
};

// Places the input field for PRINT_DATA one column right of the cursor,
// picture "@!", valid only when the answer is one of the letters "YN".
void print_answer_field(Runtime& rt);

// The paged listing of the lookups.  From the current record on, while
// matches() holds, writes line() of each record with QOUT: on the screen,
// 23 records to a page with "PRESS ANY KEY" on row 24 after each page and
// after a last partial page; on the printer (printer echo on for the
// listing, off after it), 58 records to a page, each page opened by the
// heading() centred in 76 columns and an empty line and ended by a form
// feed.  A heading that depends on the records listed comes with
// heading_known, called on each record as it is read, before it moves on:
// until it answers true (or the records end) the lines are held back, and
// heading() is asked only then.  COUNTER, a private variable of the calling
// procedure, counts the records of the current page.  Returns false when
// Esc at a pause ended the listing; the screen and pending input fields are
// then cleared.
bool page_listing(Runtime& rt, bool to_printer, const std::function<std::string()>& heading,
                  const std::function<bool()>& matches, const std::function<std::string()>& line,
                  const std::function<bool()>& heading_known = {});

}  // namespace kv
