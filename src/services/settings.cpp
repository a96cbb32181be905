// The settings table of SET and the colour setting of SETCOLOR.
#include "services/settings.h"

#include "services/printer.h"
#include "value/text.h"

namespace kv {

namespace {

// Settings listed here start as false and accept only logicals or texts in SET; the others store
// whatever value they are given.
bool is_logical_setting(int n) {
  switch (n) {
    case kSetExact:
    case kSetExclusive:
    case kSetUnique:
    case kSetDeleted:
    case kSetPrinter:
    case kSetBell:
    case kSetConfirm:
    case kSetEscape:
    case kSetInsert:
    case kSetExit:
    case kSetIntensity:
    case kSetScoreboard:
    case kSetWrap:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Must run before SET and set_on, which check n against kSetCount and not against the table's
// actual size. Slots given no default stay nil.
void init_settings(Runtime& rt) {
  rt.settings.assign(kSetCount, Value());
  for (int n = 0; n < kSetCount; ++n)
    if (is_logical_setting(n)) rt.settings[static_cast<size_t>(n)] = false;
  rt.settings[kSetDateFormat] = "mm/dd/yy";
  rt.settings[kSetExclusive] = true;
  rt.settings[kSetEscape] = true;
  rt.settings[kSetIntensity] = true;
  rt.settings[kSetScoreboard] = true;
  rt.settings[kSetMessage] = 0;
}

Value SET(Runtime& rt, int n) {
  if (n < 0 || n >= kSetCount) return Value();
  return rt.settings[static_cast<size_t>(n)];
}

Value SET(Runtime& rt, int n, const Value& v) {
  if (n < 0 || n >= kSetCount) return Value();
  Value before = rt.settings[static_cast<size_t>(n)];
  if (v.is_nil()) return before;
  Value next = v;
  if (is_logical_setting(n)) {
    // rfind from position 0 tests the prefix alone: "on" and "Only" give true, "OFF" gives false.
    if (v.is_string())
      next = UPPER(v.str()).rfind("ON", 0) == 0;
    else if (!v.is_logical())
      return before;
  }
  rt.settings[static_cast<size_t>(n)] = next;
  // Ends the job only on a change from on to off, so switching off twice ends it once. The new
  // value is stored first, so set_on already reports off while the job is being ended.
  if (n == kSetPrinter && before.logical() && !next.logical()) end_print_job(rt);
  return before;
}

bool set_on(Runtime& rt, int n) {
  // Asked for every line a listing writes: the setting is read in place.
  return n >= 0 && n < kSetCount && rt.settings[static_cast<size_t>(n)].logical();
}

std::string SETCOLOR(Runtime& rt) { return rt.colors.text(); }

std::string SETCOLOR(Runtime& rt, std::string_view spec) {
  // Taken before apply(), which changes the same colour object.
  std::string before = rt.colors.text();
  rt.colors.apply(spec);
  return before;
}

}  // namespace kv
