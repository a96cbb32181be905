// The plan of an import (see import_plan.h).
#include "csv/import_plan.h"

#include <cstring>

#include "cli/table_tool.h"
#include "table/field_text.h"
#include "value/text.h"

namespace kv::tools::csv_import {

// Cuts the text into sign, whole part and fraction without converting it, so no digit is lost to
// rounding. " -007.50 " gives negative, "7" and "5". A comma, an exponent or a blank after the
// sign makes it fail. The views in n point into the text behind s, which must outlive n. After
// false, n may hold a sign but no digits.
bool parse_number(std::string_view s, Number& n) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  n = Number{};
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    n.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only the first point splits the text; a second one stays in the fraction, where the digit test
  // refuses it.
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Tested before the zeros are stripped, so "0" is a number while "", "+" and "." are not. One
  // empty side is allowed: ".5" and "5." both pass.
  if (whole.empty() && fraction.empty()) return false;
  if (!digits(whole) || !digits(fraction)) return false;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  n.whole = whole;
  n.fraction = fraction;
  if (whole.empty() && fraction.empty()) n.negative = false;  // -0 is 0
  return true;
}

// Writes exactly width bytes and no terminator. With width 10 and 4 decimals, -76.88 becomes
// "-76.8800" behind two blanks. When decimals is 0 the fraction is not written at all.
void put_number(const Number& n, char* out, int width, int decimals) {
  std::string t = n.negative ? "-" : "";
  // parse_number leaves the whole part empty for values below one, so the zero before the point is
  // put back here.
  t += n.whole.empty() ? std::string_view("0") : n.whole;
  if (decimals > 0) {
    t += '.';
    t += n.fraction;
    // The fraction must not be longer than decimals, nor the finished text longer than width: both
    // differences are unsigned and would wrap to huge counts.
    t.append(static_cast<size_t>(decimals) - n.fraction.size(), '0');
  }
  size_t w = static_cast<size_t>(width);
  std::memset(out, ' ', w - t.size());
  std::memcpy(out + (w - t.size()), t.data(), t.size());
}

// Takes off blanks and tabs only. The result is a view into the caller's text, and is empty when
// there is nothing else in it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lower-case letters fail, so names are upper-cased before they get here, by split_assignment or
// name_from_header.
bool dbase_name(const std::string& n) {
  return !n.empty() && n.size() <= 10 && n[0] >= 'A' && n[0] <= 'Z' &&
         std::all_of(n.begin(), n.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// "Freq (MHz)" becomes "FREQ__MHZ_". The work is done byte by byte, so a UTF-8 letter of two bytes
// gives two underscores. A blank header gives an empty name, which dbase_name then refuses.
std::string name_from_header(std::string_view h) {
  std::string n;
  for (char c : trim(h)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    n += ok ? c : '_';
  }
  // The letter goes in before the cut to ten, so it counts toward the limit: "2nd use" becomes
  // "F2ND_USE".
  if (!n.empty() && !(n[0] >= 'A' && n[0] <= 'Z')) n = "F" + n;
  if (n.size() > 10) n.resize(10);
  return n;
}

// Splits at the first "=", so the value may hold further ones. The field name is trimmed and
// upper-cased to match the names in the plan; the value is kept as typed.
std::pair<std::string, std::string> split_assignment(const std::string& option,
                                                     const std::string& v) {
  size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
    throw UsageError(option + " needs FIELD=VALUE, not \"" + v + "\"");
  return {UPPER(std::string(trim(v.substr(0, eq)))), v.substr(eq + 1)};
}

Options parse_options(const std::vector<std::string>& raw) {
  std::vector<std::string> args = split_long_options(raw);
  Options o;
  // A flag of its own rather than a test for an empty o.csv, so that an empty argument also counts
  // as the one file given.
  bool have_csv = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out") {
      o.out = out_value(args, i);
      o.out_given = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--extra") {
      o.extra = true;
    } else if (a == "--upper") {
      o.upper = true;
    } else if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--index") {
      o.index = true;
    } else if (a == "--raw-cells") {
      o.guard = false;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--no-index") {
      o.no_index = true;
    } else if (a == "--map") {
      // Repeated options are all kept in order: mapped_column picks the last --map of a field, and
      // make_plan applies each --width in turn, so the last one stands.
      o.maps.push_back(split_assignment(a, option_value(args, i)));
    } else if (a == "--width") {
      o.widths.push_back(split_assignment(a, option_value(args, i)));
    } else if (a == "--deleted") {
      o.deleted = option_value(args, i);
    } else if (a == "--separator") {
      // The size test below lets a lone "-" through as the CSV argument, which stands for standard
      // input.
      o.sep = separator_value(args, i);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option \"" + a + "\"");
    } else if (have_csv) {
      throw UsageError("one CSV file only (\"" + o.csv + "\" and \"" + a + "\")");
    } else {
      o.csv = a;
      have_csv = true;
    }
  }
  if (!have_csv) throw UsageError("which CSV file?  (- reads standard input)");
  return o;
}

std::string header_list(const std::vector<std::string>& header) {
  std::string s;
  for (size_t c = 0; c < header.size() && c < 12; ++c) s += (c ? ", " : "") + header[c];
  if (header.size() > 12) s += ", ...";
  return s;
}

// The "#N" form is tried first and counts from 1, so "#3" answers index 2 and a column headed "#3"
// cannot be reached by that name. It does not look at which columns are taken, so one column may
// fill several fields.
std::optional<size_t> find_column(const std::vector<std::string>& header, const std::string& want,
                                  const std::string& field, bool named, Problems& problems) {
  if (want.size() > 1 && want[0] == '#' &&
      want.find_first_not_of("0123456789", 1) == std::string::npos) {
    // More than nine digits are turned into 0, which the range test refuses, because std::stoul
    // would throw on a number too large for it.
    size_t n = want.size() > 10 ? 0 : std::stoul(want.substr(1));
    if (n >= 1 && n <= header.size()) return n - 1;
    problems.add(1, "",
                 "there is no column " + want + " for " + field + " (the header has " +
                     std::to_string(header.size()) + ")");
    return std::nullopt;
  }
  // Every match is collected, not just the first, so that a header used twice is reported instead
  // of one column being picked silently.
  std::vector<size_t> hits;
  for (size_t c = 0; c < header.size(); ++c)
    if (table::iequal(trim(header[c]), trim(want))) hits.push_back(c);
  if (hits.size() == 1) return hits[0];
  if (hits.empty())
    problems.add(1, "",
                 "no column " + (named ? "\"" + want + "\" " : std::string()) + "for " + field +
                     " (the header has: " + header_list(header) + ")" +
                     (named ? "" : "; name it with --map " + field + "=COLUMN"));
  else
    problems.add(1, "",
                 "columns " + std::to_string(hits[0] + 1) + " and " + std::to_string(hits[1] + 1) +
                     " are both headed \"" + want + "\"; say which one " + field +
                     " takes, e.g. --map " + field + "=#" + std::to_string(hits[0] + 1));
  return std::nullopt;
}

// The pointer leads into o.maps, so it holds only while the options live and their list is not
// changed.
const std::string* mapped_column(const Options& o, const std::string& field) {
  const std::string* c = nullptr;
  for (const auto& m : o.maps)
    if (m.first == field) c = &m.second;  // the last --map of a field counts
  return c;
}

void plan_program_fields(const Options& o, const std::vector<std::string>& header,
                         std::vector<bool>& used, Plan& plan, Problems& problems) {
  // A target is added for each field even when its column is not found. Its column then stays 0,
  // which is no real choice; the entry in problems tells the two cases apart. Keeping the target
  // lets apply_width still find the field.
  for (const table::FreqField& s : table::kFreqFields) {
    Target t;
    t.name = s.name;
    t.type = s.type;
    // Numbers get 0 here because apply_width checks them against kFreqIntPlaces and kFreqDecimals
    // instead.
    t.min_width = s.type == 'C' ? std::max(s.prompt, 1) : 0;
    bool place = t.name == table::kCityField.name || t.name == table::kCountyField.name;
    t.upper = o.upper && place;
    t.ascii = o.ascii && place;
    const std::string* m = mapped_column(o, t.name);
    if (auto c = find_column(header, m ? *m : t.name, t.name, m != nullptr, problems)) {
      t.column = *c;
      used[t.column] = true;
    }
    plan.targets.push_back(t);
  }
}

void plan_mapped_fields(const Options& o, const std::vector<std::string>& header,
                        std::vector<bool>& used, Plan& plan, Problems& problems) {
  for (const auto& map : o.maps) {
    const std::string& field = map.first;
    // Fields that already have a target are passed over. With --map NOTE=A --map NOTE=B, the first
    // makes the field and sets its place in the table, mapped_column gives it column B, and the
    // second is skipped here.
    bool six = std::any_of(table::kFreqFields.begin(), table::kFreqFields.end(),
                           [&](const table::FreqField& s) { return field == s.name; });
    if (six || std::any_of(plan.targets.begin(), plan.targets.end(),
                           [&](const Target& t) { return t.name == field; }))
      continue;
    // The type stays at Target's default, so these are character fields.
    Target t;
    t.name = field;
    if (auto c = find_column(header, *mapped_column(o, field), field, true, problems)) {
      t.column = *c;
      used[t.column] = true;
    }
    plan.targets.push_back(t);
  }
}

void plan_other_columns(const Options& o, const std::vector<std::string>& header,
                        const std::vector<bool>& used, Plan& plan, Problems& problems) {
  for (size_t c = 0; c < header.size(); ++c) {
    if (used[c]) continue;
    if (!o.extra) {
      plan.ignored.push_back(header[c]);
      continue;
    }
    Target t;
    t.name = name_from_header(header[c]);
    t.column = c;
    // Fails only for a header that is empty or all blanks, since name_from_header makes a usable
    // name of anything else.
    if (!dbase_name(t.name)) {
      problems.add(1, "column " + std::to_string(c + 1),
                   "the header \"" + header[c] +
                       "\" gives no field name; name it with --map NAME=#" + std::to_string(c + 1));
      continue;
    }
    // Different headers can meet once cut to ten characters: "Remarks from A" and "Remarks from B"
    // both give REMARKS_FR. The target is added all the same, so a third such column is reported
    // against both earlier ones.
    for (const Target& other : plan.targets)
      if (other.name == t.name)
        problems.add(1, "column " + std::to_string(c + 1),
                     "the header \"" + header[c] + "\" gives the field name " + t.name +
                         ", which another field has; name it with --map NAME=#" +
                         std::to_string(c + 1));
    plan.targets.push_back(t);
  }
}

// Needs every target in place, so it runs after the columns are planned. It throws at once rather
// than adding to problems.
void apply_width(Plan& plan, const std::string& field, const std::string& spec) {
  auto it = std::find_if(plan.targets.begin(), plan.targets.end(),
                         [&](const Target& t) { return t.name == field; });
  if (it == plan.targets.end()) throw UsageError("--width " + field + ": no such field");
  Target& t = *it;
  size_t point = spec.find('.');
  std::string w = spec.substr(0, point),
              d = point == std::string::npos ? "" : spec.substr(point + 1);
  auto number = [&](const std::string& s) {
    return static_cast<int>(parse_count("--width " + field, s, 999));
  };
  if (t.type == 'C') {
    if (point != std::string::npos)
      throw UsageError("--width " + field + ": a character field has no decimals");
    t.width = number(w);
    if (t.width < std::max(t.min_width, 1) || t.width > kMaxCharWidth)
      throw UsageError("--width " + field + " must be from " +
                       std::to_string(std::max(t.min_width, 1)) + " to " +
                       std::to_string(kMaxCharWidth) +
                       (t.min_width > 1 ? " (the program's prompt for it takes " +
                                              std::to_string(t.min_width) + " characters)"
                                        : ""));
  } else {
    if (point == std::string::npos)
      throw UsageError("--width " + field + " needs WIDTH.DECIMALS, such as 12.4");
    t.width = number(w);
    t.decimals = number(d);
    // The 1 is the decimal point. 12.4 leaves 12 - 4 - 1 = 7 places and passes; 12.5 leaves 6 and
    // is refused. Number::int_places counts a minus sign as one of these places.
    if (t.decimals < kFreqDecimals || t.width - t.decimals - 1 < kFreqIntPlaces ||
        t.width > kMaxNumWidth)
      throw UsageError("--width " + field +
                       " must leave 7 places before the point and 4 after it (the lookup's "
                       "prompt takes 9999999.9999), within 20 in all");
  }
}

// The order matters: each step marks the columns it takes in used, and plan_other_columns reads
// those marks last. Option errors throw, while header problems are collected so that several can
// be shown together.
Plan make_plan(const Options& o, const std::vector<std::string>& header, Problems& problems) {
  Plan plan;
  plan.unguard = o.guard;
  std::vector<bool> used(header.size(), false);
  for (const auto& [field, column] : o.maps)
    if (!dbase_name(field) || column.empty())
      throw UsageError("--map " + field + "=...: \"" + field +
                       "\" is not a field name (a letter, then letters, digits or _, at most 10)");
  plan_program_fields(o, header, used, plan, problems);
  plan_mapped_fields(o, header, used, plan, problems);
  // Claimed before the remaining columns are planned, so that with --extra the deletion column
  // does not become a field as well.
  if (!o.deleted.empty()) {
    if (auto c = find_column(header, o.deleted, "--deleted", true, problems)) {
      plan.deleted_column = *c;
      plan.has_deleted = true;
      used[*c] = true;
    }
  }
  plan_other_columns(o, header, used, plan, problems);
  for (const auto& [field, spec] : o.widths) apply_width(plan, field, spec);
  return plan;
}

}  // namespace kv::tools::csv_import
