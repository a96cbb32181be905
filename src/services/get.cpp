// Get: edit buffer, picture templates, cursor movement and the value the
// buffer stands for.
//
// The buffer always holds what the user sees, template characters
// included, so that displaying it is one write and the cursor column is
// the field's column plus the buffer position.  A value is made from the
// buffer only when it is asked for (Assign, Changed), by reading the mask
// cells back in the way the value's kind is shown.
#include "services/get.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Template characters that take input, by the kind of value edited.
bool is_mask(char type, char t) {
  // A character picture has the widest set of input cells; the other kinds accept a few signs
  // each, and what is no cell is a literal that the cursor skips. The signs count in upper case,
  // so "x" in a picture is a literal.
  switch (type) {
    case 'C':
      // strchr also finds the terminating NUL of its list, so a NUL in the template is ruled out
      // first.
      return t != '\0' && std::strchr("9#XA!NLY", t) != nullptr;
    case 'N':
      return t == '9' || t == '#';
    case 'D':
      return t == '9';
    case 'L':
      return t == 'L' || t == 'Y';
    default:
      return false;
  }
}

bool has_mask(char type, const std::string& tmpl) {
  for (char t : tmpl)
    if (is_mask(type, t)) return true;
  return false;
}

// A thousands separator shows only with a digit on its left.
void render_commas(std::string& cells, const std::string& tmpl) {
  size_t dot = tmpl.find('.');
  // Commas after the decimal point are left as they stand.
  for (size_t i = 0; i < tmpl.size() && (dot == std::string::npos || i < dot); ++i) {
    if (tmpl[i] != ',') continue;
    // Steps left over literals to the nearest input cell. With "999,999", 1234 shows as "  1,234",
    // while for 42 the cell before the comma is blank and the comma turns into a blank.
    size_t j = i;
    while (j > 0 && !is_mask('N', tmpl[j - 1])) --j;
    cells[i] = (j > 0 && is_digit(cells[j - 1])) ? ',' : ' ';
  }
}

// The number in the cells of a numeric template.
std::string number_cells(double v, const std::string& tmpl) {
  // Splits the cells into whole and decimal places, formats the number to that size and deals the
  // characters out to the cells. 1234.5 in "999,999.99" has 6 and 2 places, is formatted 9 wide as
  // "  1234.50" and ends as "  1,234.50".
  size_t dot = tmpl.find('.');
  int nint = 0, ndec = 0;
  for (size_t i = 0; i < tmpl.size(); ++i)
    if (is_mask('N', tmpl[i])) ++(dot != std::string::npos && i > dot ? ndec : nint);
  std::string out = tmpl;
  if (nint + ndec == 0) return out;
  std::string ip, dp;
  bool over = false;
  if (ndec > 0) {
    // The width counts the point, and one more place for the leading zero when the template has no
    // whole places. ".99" asks for 4, gets "0.50" for one half and drops the zero; 1.5 does not
    // start with "0." and counts as overflow.
    std::string t = format_number(v, nint + ndec + 1 + (nint == 0 ? 1 : 0), ndec);
    if (nint == 0) {  // ".99": no room for the leading zero
      if (t.rfind("0.", 0) == 0)
        t.erase(0, 1);
      else
        over = true;
    }
    over = over || t[0] == '*';
    if (!over) {
      ip = t.substr(0, static_cast<size_t>(nint));
      dp = t.substr(static_cast<size_t>(nint) + 1);
    }
  } else {
    ip = format_number(v, nint, 0);
    over = ip[0] == '*';
  }
  if (over) {
    // A number too large for its cells fills them with asterisks, so that a cut-off number is not
    // mistaken for the real one. The point stays in place.
    ip.assign(static_cast<size_t>(nint), '*');
    dp.assign(static_cast<size_t>(ndec), '*');
  }
  size_t ki = 0, kd = 0;
  for (size_t i = 0; i < tmpl.size(); ++i)
    if (is_mask('N', tmpl[i])) out[i] = (dot != std::string::npos && i > dot) ? dp[kd++] : ip[ki++];
  render_commas(out, tmpl);
  return out;
}

// Compares values, not their display width or decimals. Kinds without a case here are unequal even
// to themselves, so the caller has to sort them out beforehand.
bool same_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Number:
      return a.num() == b.num();
    case Kind::Character:
      return a.str() == b.str();
    case Kind::Date:
      return a.date().jd == b.date().jd;
    case Kind::Logical:
      return a.logical() == b.logical();
    default:
      return false;
  }
}

// Day, month and year digits of a date text laid out as the format says.
// partial: some of the three has no digit at all while another has one.
struct DateFields {
  int y = 0, m = 0, d = 0;
  bool blank = true, four = false, partial = false;
};

// Takes each part from the place where its letters stand in the format: with "mm/dd/yy",
// "12/31/99" gives month 12, day 31 and year 99. Ranges are not checked here.
DateFields date_fields(const std::string& text, const std::string& format) {
  DateFields f;
  std::string up = UPPER(format);
  bool some_empty = false;
  auto field = [&](std::string_view key) {
    size_t p = up.find(key);
    int v = 0;
    // A part the format does not have counts neither as filled nor as empty.
    if (p == std::string::npos) return 0;
    bool digits = false;
    for (size_t k = 0; k < key.size() && p + k < text.size(); ++k) {
      char c = text[p + k];
      // Blanks are passed over, so " 5" and "5 " both give 5.
      if (is_digit(c)) {
        v = v * 10 + (c - '0');
        digits = true;
      }
    }
    f.blank = f.blank && !digits;
    some_empty = some_empty || !digits;
    return v;
  };
  f.four = up.find("YYYY") != std::string::npos;
  // The long key must be used when the format has it; "YY" would match the first two letters of
  // "YYYY" and lose half of the year.
  f.y = field(f.four ? "YYYY" : "YY");
  f.m = field("MM");
  f.d = field("DD");
  // Needs all three parts to be read first. A wholly empty date is blank, not partial.
  f.partial = !f.blank && some_empty;
  return f;
}

}  // namespace

Get::Get(Runtime& rt, int row, int col, Value block, std::string name, std::string picture,
         const ColorSetting& colors)
    : rt_(&rt),
      row_(row),
      col_(col),
      block_(std::move(block)),
      name_(std::move(name)),
      picture_(std::move(picture)),
      standard_(colors.attr[kStandard]),
      unselected_(colors.attr[kUnselected]),
      enhanced_(colors.attr[kEnhanced]) {
  // Splits the picture at its first blank: "@!S10 XXXX" has the functions "!S10" and the template
  // "XXXX". Functions are folded to upper case, the template keeps its case. Without "@" the whole
  // picture is the template.
  if (!picture_.empty() && picture_[0] == '@') {
    size_t sp = picture_.find(' ');
    functions_ = UPPER(picture_.substr(1, sp == std::string::npos ? std::string::npos : sp - 1));
    if (sp != std::string::npos) template_ = picture_.substr(sp + 1);
  } else {
    template_ = picture_;
  }
  // atoi stops at the first character that is no digit, and gives 0 for an "S" without a number,
  // which Display treats as no scrolling.
  if (size_t s = functions_.find('S'); s != std::string::npos)
    scroll_ = std::atoi(functions_.c_str() + s + 1);
}

std::string Get::date_format() const {
  std::string f = SET(*rt_, kSetDateFormat).str();
  return f.empty() ? "mm/dd/yy" : f;
}

// The shape follows the kind the value has now, not a declared type, and is therefore worked out
// again at each load.
Get::Shape Get::shape_of(const Value& v) const {
  Shape s;
  switch (v.kind()) {
    case Kind::Character:
      s.type = 'C';
      // Without a template the field is as wide as the present text, one free cell per character;
      // an empty text gives a field that takes no input.
      s.tmpl = template_.empty() ? std::string(v.str().size(), 'X') : template_;
      break;
    case Kind::Number:
      s.type = 'N';
      // A template without a numeric cell could show no number, so the layout then comes from the
      // number's own text: "123.45" gives "999.99".
      if (has_mask('N', template_)) {
        s.tmpl = template_;
      } else {
        std::string t = STR(v);
        s.tmpl.assign(t.size(), '9');
        if (size_t dot = t.find('.'); dot != std::string::npos) s.tmpl[dot] = '.';
      }
      break;
    case Kind::Date:
      s.type = 'D';
      s.tmpl = date_format();
      // "mm/dd/yy" becomes "99/99/99": the letters turn into digit cells, and the separators stay
      // as literals at the same positions that date_fields reads.
      for (char& c : s.tmpl)
        if (is_letter(c)) c = '9';
      break;
    case Kind::Logical: {
      s.type = 'L';
      // A logical field is one cell wide whatever the picture says: Y/N when the first such letter
      // is a Y, T/F otherwise.
      size_t p = template_.find_first_of("LYly");
      s.tmpl = std::string(1, p == std::string::npos ? 'L' : ascii_upper(template_[p]));
      break;
    }
    default:
      break;
  }
  return s;
}

std::string Get::format(const Value& v, const Shape& s) const {
  const bool caps = functions_.find('!') != std::string::npos;
  switch (s.type) {
    case 'C': {
      const std::string& text = v.str();
      if (template_.empty()) return caps ? UPPER(text) : text;
      const bool r = functions_.find('R') != std::string::npos;
      std::string out = s.tmpl;
      size_t k = 0;
      for (size_t i = 0; i < s.tmpl.size(); ++i) {
        if (!is_mask('C', s.tmpl[i])) continue;
        // With R the literals use up no characters of the value: "123456" under "999-999" shows as
        // "123-456". Without it a literal covers the character at its position, giving "123-56 ",
        // where the 4 is hidden.
        size_t from = r ? k++ : i;
        // A text shorter than the template is filled up with blanks.
        char c = from < text.size() ? text[from] : ' ';
        out[i] = (caps || s.tmpl[i] == '!') ? ascii_upper(c) : c;
      }
      return out;
    }
    case 'N':
      return number_cells(v.num(), s.tmpl);
    case 'D':
      return DTOC(v.date(), date_format());
    case 'L':
      return s.tmpl[0] == 'Y' ? (v.logical() ? "Y" : "N") : (v.logical() ? "T" : "F");
    default:
      return {};
  }
}

Value Get::value_of_buffer() const {
  const std::string& t = shape_.tmpl;
  switch (shape_.type) {
    case 'C': {
      // Without R the literals are part of the value, so the buffer is the value as it stands.
      if (functions_.find('R') == std::string::npos) return buffer_;
      std::string out;
      for (size_t i = 0; i < t.size(); ++i)
        if (is_mask('C', t[i])) out += buffer_[i];
      return out;
    }
    case 'N': {
      size_t dot = t.find('.');
      bool neg = false;
      std::string ip, dp;
      int nint = 0, ndec = 0;
      // Gathers the digits on each side of the point. Blanks and commas drop out, so "1 2" reads
      // as 12, and a minus in any cell makes the number negative.
      for (size_t i = 0; i < t.size(); ++i) {
        if (!is_mask('N', t[i])) continue;
        bool decimal = dot != std::string::npos && i > dot;
        ++(decimal ? ndec : nint);
        char c = buffer_[i];
        if (c == '-') neg = true;
        if (is_digit(c)) (decimal ? dp : ip) += c;
      }
      // Zeros stand in for an empty side, so strtod has a digit on both sides of the point.
      std::string text =
          std::string(neg ? "-" : "") + (ip.empty() ? "0" : ip) + "." + (dp.empty() ? "0" : dp);
      double v = std::strtod(text.c_str(), nullptr);
      if (v == 0) v = 0;  // no negative zero
      // The variable's own width and decimals are kept when it has them, so editing does not alter
      // how the number is shown elsewhere. Otherwise they come from the template: "999.99" gives
      // width 6 with 2 decimals, and commas are not counted.
      Number cur = VarGet().number_info();
      if (VarGet().is_number() && cur.width >= 0) return Value::number(v, cur.width, cur.decimals);
      bool has_dot = dot != std::string::npos;
      return Value::number(v, nint + (has_dot && ndec > 0 ? ndec + 1 : 0), has_dot ? ndec : 0);
    }
    case 'D': {
      DateFields f = date_fields(buffer_, date_format());
      if (f.blank || f.partial) return Date{};  // a part left blank: no such date
      int year = f.y;
      if (!f.four) {
        // A two-digit year falls in the century of the date the field held when it got focus: if
        // that was in 2014, "99" means 2099. If there was no date, the 1900s are taken.
        int oy = 0, om = 0, od = 0;
        int century = split_date(original_.date(), oy, om, od) ? oy / 100 * 100 : 1900;
        year += century;
      }
      return make_date(year, f.m, f.d);
    }
    case 'L':
      for (size_t i = 0; i < t.size(); ++i)
        if (is_mask('L', t[i])) return buffer_[i] == 'T' || buffer_[i] == 'Y';
      return false;
    default:
      return VarGet();
  }
}

// The variable is reached through its block: a call without arguments reads it, a call with one
// argument sets it. Setting it leaves the edit buffer alone until UpdateBuffer or Reset loads it
// again.
Value Get::VarGet() const { return block_.call(); }
void Get::VarPut(const Value& v) { block_.call({v}); }

char Get::Type() const { return focus_ ? shape_.type : shape_of(VarGet()).type; }

bool Get::TypeOut() const { return type_out_; }

// True for a date begun but not valid, such as "12/  /99". A wholly blank field is not bad, since
// it stands for the empty date.
bool Get::BadDate() const {
  if (!focus_ || shape_.type != 'D') return false;
  DateFields f = date_fields(buffer_, date_format());
  return !f.blank && value_of_buffer().date().jd == 0;
}

bool Get::Changed() const {
  if (!focus_ || shape_.type == 'U') return false;
  Value cur = VarGet();
  Shape s = shape_of(cur);
  // Compares what is shown before comparing values. 1.239 in "9.99" shows as 1.24, so reading the
  // buffer back would report a change although nothing was typed.
  if (s.type == shape_.type && format(cur, s) == buffer_) return false;
  // A bad date reads back as the empty date and would look unchanged against an empty variable.
  if (BadDate()) return true;
  return !same_value(value_of_buffer(), cur);
}

// Tests the range too, so callers may ask about -1 or one past the end; run_end relies on this to
// stop at the last cell.
bool Get::editable(int i) const {
  return i >= 0 && i < static_cast<int>(shape_.tmpl.size()) &&
         is_mask(shape_.type, shape_.tmpl[static_cast<size_t>(i)]);
}

int Get::first_editable() const { return next_editable(-1); }

int Get::last_editable() const {
  for (int i = static_cast<int>(buffer_.size()) - 1; i >= 0; --i)
    if (editable(i)) return i;
  return -1;
}

int Get::next_editable(int i) const {
  for (int j = i + 1; j < static_cast<int>(buffer_.size()); ++j)
    if (editable(j)) return j;
  return -1;
}

int Get::prev_editable(int i) const {
  for (int j = i - 1; j >= 0; --j)
    if (editable(j)) return j;
  return -1;
}

// The last cell of the unbroken run that holds i. Inserting and deleting shift characters within
// such a run, so in "99/99/99" the month never spills into the day.
int Get::run_end(int i) const {
  while (editable(i + 1)) ++i;
  return i;
}

void Get::load(const Value& v) {
  // The shape comes first, because the buffer is laid out by it and both are indexed by the same
  // cell positions.
  shape_ = shape_of(v);
  buffer_ = format(v, shape_);
}

void Get::Display() {
  uint8_t attr = focus_ ? enhanced_ : unselected_;
  // With intensity off, focused and unfocused fields look alike in the standard colour.
  if (!set_on(*rt_, kSetIntensity)) attr = standard_;
  std::string text;
  if (focus_) {
    text = buffer_;
  } else {
    // Without focus the variable is read afresh, so a value changed elsewhere shows at the next
    // Display.
    Value v = VarGet();
    text = format(v, shape_of(v));
  }
  int offset = 0;
  if (const auto n = static_cast<int>(text.size()); scroll_ > 0 && n > scroll_) {
    // The window moves only as far as it must to show the cursor.
    if (focus_) {
      // For 30 characters in a window of 10 with the cursor at 12, an offset of 0 becomes 3, and
      // the cursor stands in the last window column. The upper bound keeps the window from running
      // past the end of the text.
      offset_ = std::clamp(offset_, std::max(0, pos_ - scroll_ + 1), std::min(pos_, n - scroll_));
      offset = offset_;
    }
    text = text.substr(static_cast<size_t>(offset), static_cast<size_t>(scroll_));
  }
  DEVPOS(*rt_, row_, col_);
  DISPOUT(*rt_, Value(text), attr);
  if (focus_) SETPOS(*rt_, row_, col_ + pos_ - offset);
}

void Get::SetFocus() {
  // Focus must be on before Reset, which does nothing without it. The original value is kept for
  // Undo and for the century of two-digit years.
  focus_ = true;
  offset_ = 0;
  original_ = VarGet();
  Reset();
}

void Get::KillFocus() {
  // The buffer is dropped without being stored: Assign has to come before this, or the edit is
  // lost. Display runs last and then shows the variable's value.
  focus_ = false;
  buffer_.clear();
  shape_ = Shape{};
  pos_ = 0;
  offset_ = 0;
  type_out_ = false;
  clear_ = false;
  Display();
}

void Get::Assign() {
  // A bad date is not stored, and the variable keeps its value.
  if (!focus_ || shape_.type == 'U' || BadDate()) return;
  VarPut(value_of_buffer());
}

void Get::UpdateBuffer() {
  if (focus_) {
    load(VarGet());
    // Unlike Reset, this keeps the cursor where it is if that is still a cell, and does not arm
    // the clearing of the field by the next key.
    if (!editable(pos_)) pos_ = std::max(first_editable(), 0);
    type_out_ = first_editable() < 0;
  }
  Display();
}

void Get::Reset() {
  if (!focus_) return;
  load(VarGet());
  // Position 0 stands in when the field has no cell, so the cursor has a valid place; type_out_
  // then marks the field as done at once.
  pos_ = std::max(first_editable(), 0);
  type_out_ = first_editable() < 0;
  // Armed for numbers and for K: the first character accepted in the first cell replaces the old
  // content instead of editing it.
  clear_ = shape_.type == 'N' || functions_.find('K') != std::string::npos;
  Display();
}

void Get::Undo() {
  if (!focus_) return;
  // Restores the buffer alone. A value already stored by Assign stays in the variable until the
  // next Assign.
  load(original_);
  pos_ = std::max(first_editable(), 0);
  type_out_ = first_editable() < 0;
  clear_ = shape_.type == 'N' || functions_.find('K') != std::string::npos;
  Display();
}

// Any movement or edit other than typing at the start ends the chance of
// the first typed character clearing the field.
void Get::moved() { clear_ = false; }

void Get::Home() {
  if (!focus_) return;
  moved();
  pos_ = std::max(first_editable(), 0);
  type_out_ = first_editable() < 0;
  Display();
}

void Get::End() {
  if (!focus_) return;
  moved();
  // Goes to the cell after the last character that is not blank: position 3 in "ABC   ". In a full
  // field it stays on the last cell.
  int last = -1;
  for (int i = 0; i < static_cast<int>(buffer_.size()); ++i)
    if (editable(i) && buffer_[static_cast<size_t>(i)] != ' ') last = i;
  if (last < 0) {
    pos_ = std::max(first_editable(), 0);
  } else {
    int n = next_editable(last);
    pos_ = n >= 0 ? n : last;
  }
  type_out_ = first_editable() < 0;
  Display();
}

void Get::Right() {
  if (!focus_) return;
  moved();
  int n = next_editable(pos_);
  // At the last cell, or in a field without cells, there is nowhere to go: the cursor stays and
  // TypeOut reports the end.
  if (n < 0 || !editable(pos_)) {
    type_out_ = true;
  } else {
    pos_ = n;
    type_out_ = false;
  }
  Display();
}

void Get::Left() {
  if (!focus_) return;
  moved();
  int p = prev_editable(pos_);
  if (p >= 0) pos_ = p;
  type_out_ = first_editable() < 0;
  Display();
}

void Get::WordRight() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  auto size = static_cast<int>(buffer_.size());
  // Words are parted by blanks. In "NEW YORK  " the cursor goes from 0 to 4, and from 4 to the
  // last cell, as no word follows.
  int i = pos_;
  while (i < size && buffer_[static_cast<size_t>(i)] != ' ') ++i;
  while (i < size && buffer_[static_cast<size_t>(i)] == ' ') ++i;
  int n = editable(i) ? i : next_editable(i);
  pos_ = (i >= size || n < 0) ? last_editable() : n;
  type_out_ = false;
  Display();
}

void Get::WordLeft() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  // Starting one to the left makes the cursor leave a word whose first letter it is on: in "NEW
  // YORK" it goes from 6 to 4, and from 4 to 0.
  int i = pos_ - 1;
  while (i >= 0 && buffer_[static_cast<size_t>(i)] == ' ') --i;
  while (i >= 0 && buffer_[static_cast<size_t>(i)] != ' ') --i;
  int start = i + 1;
  int n = editable(start) ? start : next_editable(start);
  // If the nearest cell lies to the right of the cursor, this would move forward, so the first
  // cell is taken instead.
  pos_ = (n < 0 || n > pos_) ? first_editable() : n;
  type_out_ = false;
  Display();
}

void Get::delete_at(int i) {
  if (!editable(i)) return;
  // Closes the gap within the run and leaves a blank at its end: deleting at 0 in "12/31/99" gives
  // "2 /31/99".
  int j = run_end(i);
  for (int k = i; k < j; ++k) buffer_[static_cast<size_t>(k)] = buffer_[static_cast<size_t>(k) + 1];
  buffer_[static_cast<size_t>(j)] = ' ';
}

// After typing into the last cell the cursor stays on it with TypeOut set,
// so BackSpace then takes back that last character.
void Get::BackSpace() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  if (type_out_) {
    delete_at(pos_);
    type_out_ = false;
  } else if (int p = prev_editable(pos_); p >= 0) {
    pos_ = p;
    delete_at(p);
  }
  Display();
}

void Get::Delete() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  delete_at(pos_);
  type_out_ = false;
  Display();
}

void Get::DelWordRight() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  // Counts the word and the blanks after it before deleting, since each deletion shifts the rest
  // under the cursor. "NEW YORK  " from 0 takes four deletions and leaves "YORK" with blanks
  // behind it.
  int j = run_end(pos_);
  int n = 0;
  while (pos_ + n <= j && buffer_[static_cast<size_t>(pos_ + n)] != ' ') ++n;
  while (pos_ + n <= j && buffer_[static_cast<size_t>(pos_ + n)] == ' ') ++n;
  for (int k = 0; k < n; ++k) delete_at(pos_);
  type_out_ = false;
  Display();
}

void Get::DelEnd() {
  if (!focus_ || first_editable() < 0) return;
  moved();
  // Works across all runs to the end of the field; literals stay and the cursor does not move.
  for (int i = pos_; i < static_cast<int>(buffer_.size()); ++i)
    if (editable(i)) buffer_[static_cast<size_t>(i)] = ' ';
  type_out_ = false;
  Display();
}

void Get::clear_buffer() {
  // The commas of a number go as well, since they show only beside digits; the point stays.
  for (int i = 0; i < static_cast<int>(buffer_.size()); ++i)
    if (editable(i) || (shape_.type == 'N' && shape_.tmpl[static_cast<size_t>(i)] == ','))
      buffer_[static_cast<size_t>(i)] = ' ';
}

// The whole part typed so far moves to the right of its cells and the
// cursor to the first decimal place.  A number without decimal places has
// its whole part ended here: the field is full (TypeOut), so what is typed
// after the point is refused and "12.3" gives 12.
void Get::ToDecPos() {
  if (!focus_ || shape_.type != 'N' || first_editable() < 0) return;
  const std::string& t = shape_.tmpl;
  size_t dot = t.find('.');
  const bool decimals = dot != std::string::npos && next_editable(static_cast<int>(dot)) >= 0;
  // A point typed first into a fresh number clears the old one, so ".5" does not keep the former
  // whole part.
  if (clear_ && pos_ == first_editable()) clear_buffer();
  clear_ = false;
  const int end_int = dot == std::string::npos ? static_cast<int>(t.size()) : static_cast<int>(dot);
  std::string typed;
  for (int i = 0; i < end_int; ++i)
    if (editable(i) && buffer_[static_cast<size_t>(i)] != ' ')
      typed += buffer_[static_cast<size_t>(i)];
  // Filled from the right: "12" typed into "999.99" stands as "12 ." and becomes " 12.", with the
  // cursor at position 4. Blanks were left out when gathering, so the text fits the cells.
  for (int i = end_int - 1, k = static_cast<int>(typed.size()) - 1; i >= 0; --i)
    if (editable(i))
      buffer_[static_cast<size_t>(i)] = k >= 0 ? typed[static_cast<size_t>(k--)] : ' ';
  render_commas(buffer_, t);
  if (decimals) {
    pos_ = next_editable(static_cast<int>(dot));
    type_out_ = false;
  } else {
    pos_ = last_editable();
    type_out_ = true;
  }
  Display();
}

// Tells whether cell i takes the character, and may change it to the form that is stored, such as
// upper case; the caller must store c as it comes back.
bool Get::accept(char& c, int i) const {
  char t = shape_.tmpl[static_cast<size_t>(i)];
  char u = ascii_upper(c);
  switch (shape_.type) {
    case 'N':
      return is_digit(c) || c == '-' || c == '+' || (t == '#' && c == ' ');
    case 'D':
      return is_digit(c);
    case 'L':
      // T and F typed into a Y cell become Y and N, and the reverse in an L cell, so either pair
      // of keys works.
      if (t == 'Y') u = u == 'T' ? 'Y' : u == 'F' ? 'N' : u;
      if (t == 'L') u = u == 'Y' ? 'T' : u == 'N' ? 'F' : u;
      c = u;
      return t == 'Y' ? (u == 'Y' || u == 'N') : (u == 'T' || u == 'F');
    case 'C': {
      bool ok = true;
      switch (t) {
        case '9':
          ok = is_digit(c);
          break;
        case '#':
          ok = is_digit(c) || c == ' ' || c == '-' || c == '+';
          break;
        case 'A':
          ok = is_letter(c);
          break;
        case 'N':
          ok = is_letter(c) || is_digit(c);
          break;
        case 'L':
          ok = std::strchr("TFYN", u) != nullptr && u != '\0';
          c = u;
          break;
        case 'Y':
          ok = u == 'Y' || u == 'N';
          c = u;
          break;
        case '!':
          c = u;
          break;
        default:
          break;
      }
      // The "!" function changes the case of what is stored, not which characters the cell takes.
      if (functions_.find('!') != std::string::npos) c = ascii_upper(c);
      return ok;
    }
    default:
      return false;
  }
}

// With TypeOut set the cursor is past the last cell: a character typed then
// has no cell to go into and is ignored.
void Get::put(char c, bool insert) {
  if (!focus_) return;
  if (first_editable() < 0) {
    type_out_ = true;
    return;
  }
  // The check comes before any clearing, so a refused key leaves the old content untouched and the
  // clearing still armed.
  if (type_out_ || !editable(pos_) || !accept(c, pos_)) return;
  if (clear_ && pos_ == first_editable()) clear_buffer();
  clear_ = false;
  // Runs from the right so that each character is copied before it is overwritten. The last one of
  // the run falls off: X inserted before "ABC" in three cells gives "XAB".
  if (insert)
    for (int k = run_end(pos_); k > pos_; --k)
      buffer_[static_cast<size_t>(k)] = buffer_[static_cast<size_t>(k) - 1];
  buffer_[static_cast<size_t>(pos_)] = c;
  // Moves on over literals: after the second month digit of "99/99/99" the cursor is on the first
  // day digit.
  if (int n = next_editable(pos_); n >= 0) {
    pos_ = n;
    type_out_ = false;
  } else {
    type_out_ = true;
  }
  Display();
}

void Get::Insert(char c) { put(c, true); }
void Get::Overstrike(char c) { put(c, false); }

Value GET_(Runtime& rt, const Value& block, std::string_view name, std::string_view picture,
           const Value& valid, const Value& when) {
  // Without a block the variable is found by its name. The field takes the cursor position and
  // colours of this moment; later changes to either do not affect it.
  Value b = block.is_block() ? block : MEMVARBLOCK(rt, name);
  auto g = std::make_shared<Get>(rt, ROW(rt), COL(rt), b, std::string(name), std::string(picture),
                                 rt.colors);
  if (valid.is_block()) g->PostBlock(valid);
  if (when.is_block()) g->PreBlock(when);
  return Value(ObjectPtr(g));
}

Value GETNEW(Runtime& rt, int row, int col, const Value& block, std::string_view name,
             std::string_view picture, std::string_view colorspec) {
  // The colour setting is applied to a copy, so the runtime's own colours stay as they are, and
  // pairs left out of it keep the current ones.
  ColorSetting colors = rt.colors;
  if (!colorspec.empty()) colors.apply(colorspec);
  auto g =
      std::make_shared<Get>(rt, row, col, block, std::string(name), std::string(picture), colors);
  return Value(ObjectPtr(g));
}

}  // namespace kv
