// TBrowse: the grid behind the record browser.
//
// The object keeps a cache of the rows it shows: each row's cells already
// formatted, whether it still has to be read from the data source (stale)
// and whether it has to be drawn (dirty).  Moving the highlight inside the
// window re-reads only the new current row; scrolling by one row shifts the
// cache and reads the one row that came in; panning redraws from the cache
// without reading at all.  A full rebuild (REFRESHALL, a page move, going to
// the top or bottom) first works out where the current record goes and then
// reads the rows over three STABILIZE steps: the current row, the rows below
// it, the rows above it.
//
// Where the current record goes: the window is filled as far as the data
// allows, with the current row as near as possible to where it was asked to
// be.  That needs to know how many rows exist above and below the current
// record, up to one window each; the rebuild finds out by skipping there and
// back.  Each pass that reads rows goes out from the current row one row at
// a time and comes back, so the data source stands on the current row after
// each step and a full redraw moves it over each row about twice.  A skip
// rule that cannot come back (a move forward past the last record is
// refused, say, while the current record is the position past the end)
// leaves the data source on the nearest record it could reach, and that
// record becomes the current one.
#include "services/tbrowse.h"

#include <algorithm>

#include "services/database.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

Value TBCOLUMNNEW(const std::string& heading, const Value& block) {
  return Value(ObjectPtr(std::make_shared<TBColumn>(heading, block)));
}

TBrowse::TBrowse(Runtime& rt, int top, int left, int bottom, int right)
    : rt_(rt), top_(top), left_(left), bottom_(bottom), right_(right) {
  COLORSPEC(SETCOLOR(rt));
}

void TBrowse::HEADSEP(std::string s) {
  head_sep_ = std::move(s);
  configure_ = true;
}

void TBrowse::COLSEP(std::string s) {
  col_sep_ = std::move(s);
  configure_ = true;
}

void TBrowse::COLORSPEC(std::string s) {
  color_spec_ = std::move(s);
  attrs_.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = color_spec_.find(',', start);
    std::string item =
        color_spec_.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    uint8_t a = 0;
    if (!parse_color_pair(item, a)) a = attrs_.empty() ? rt_.colors.attr[kStandard] : attrs_[0];
    attrs_.push_back(a);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  headings_dirty_ = true;
  mark_all_dirty();
}

void TBrowse::ADDCOLUMN(const Value& column) {
  auto c = column.as<TBColumn>();
  if (!c) return;
  cols_.push_back(std::move(c));
  configure_ = true;
  reread_ = true;
}

Value TBrowse::GETCOLUMN(int n) const {
  if (n < 1 || n > COLCOUNT()) return Value();
  return Value(ObjectPtr(cols_[static_cast<size_t>(n - 1)]));
}

int TBrowse::ROWCOUNT() {
  layout();
  return static_cast<int>(rows_.size());
}

int TBrowse::LEFTVISIBLE() {
  layout();
  return left_col_;
}

int TBrowse::RIGHTVISIBLE() {
  layout();
  return right_col_;
}

bool TBrowse::STABLE() const {
  if (configure_ || rebuild_ || headings_dirty_) return false;
  return std::none_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.stale || r.dirty; });
}

long long TBrowse::skip(long long n) {
  return skip_.is_block() ? skip_.call({Value(n)}).integer() : 0;
}

long long TBrowse::record_id() { return RECNO(rt_); }

uint8_t TBrowse::pair_attr(int pair) const {
  if (pair < 1 || static_cast<size_t>(pair) > attrs_.size())
    return attrs_.empty() ? 0x07 : attrs_[0];
  return attrs_[static_cast<size_t>(pair - 1)];
}

std::string TBrowse::cell_text(const TBColumn& col, const Value& v) const {
  if (col.memo()) return "<Memo>";
  if (v.is_string()) return v.str();
  if (v.is_number()) return STR(v);
  if (v.is_date()) return DTOC(v.date(), SET(rt_, kSetDateFormat).str());
  if (v.is_logical()) return v.logical() ? "T" : "F";
  return {};
}

void TBrowse::mark_all_dirty() {
  for (Row& r : rows_) r.dirty = true;
}

// Works out what depends on the columns and the settings: widths, which
// columns fit, the number of data rows.  Evaluates each column once on the
// current record, which is where the data source stands.
void TBrowse::layout() {
  if (!configure_) return;
  configure_ = false;
  numeric_.assign(cols_.size(), false);
  bool headings = false;
  for (size_t j = 0; j < cols_.size(); ++j) {
    TBColumn& c = *cols_[j];
    Value v = c.memo() ? Value() : c.BLOCK().call();
    numeric_[j] = v.is_number() && !c.memo();
    if (c.WIDTH() <= 0) {
      auto w = std::max(cell_text(c, v).size(), c.HEADING().size());
      c.WIDTH(std::max(1, static_cast<int>(w)));
    }
    headings = headings || !c.HEADING().empty();
  }
  data_top_ = top_ + (headings ? 1 : 0) + (headings && !head_sep_.empty() ? 1 : 0);
  auto n = static_cast<size_t>(std::max(0, bottom_ - data_top_ + 1));
  if (n != rows_.size()) {
    rows_.assign(n, Row{});
    rebuild_ = true;
    rebuild_row_ = row_pos_;
  }
  if (reread_) {
    for (Row& r : rows_) r.stale = true;
    reread_ = false;
  }
  col_pos_ = std::clamp(col_pos_, 1, std::max(1, COLCOUNT()));
  place_visible();
  headings_dirty_ = true;
  mark_all_dirty();
}

int TBrowse::right_for(int first) {
  int avail = right_ - left_ + 1, sep = static_cast<int>(col_sep_.size());
  int x = cols_[static_cast<size_t>(first - 1)]->WIDTH(), last = first;
  for (int j = first + 1; j <= COLCOUNT(); ++j) {
    x += sep + cols_[static_cast<size_t>(j - 1)]->WIDTH();
    if (x > avail) break;
    last = j;
  }
  return last;
}

int TBrowse::fit_left_for(int last) {
  int avail = right_ - left_ + 1, sep = static_cast<int>(col_sep_.size());
  int x = cols_[static_cast<size_t>(last - 1)]->WIDTH(), first = last;
  for (int j = last - 1; j >= 1; --j) {
    x += sep + cols_[static_cast<size_t>(j - 1)]->WIDTH();
    if (x > avail) break;
    first = j;
  }
  return first;
}

// Chooses the visible columns so that the current one is among them.
void TBrowse::place_visible() {
  if (cols_.empty()) {
    left_col_ = 1;
    right_col_ = 0;
    return;
  }
  left_col_ = std::clamp(left_col_, 1, COLCOUNT());
  if (col_pos_ < left_col_) left_col_ = col_pos_;
  right_col_ = right_for(left_col_);
  if (col_pos_ > right_col_) {
    left_col_ = fit_left_for(col_pos_);
    right_col_ = right_for(left_col_);
  }
}

// Places the current record in the window and marks every row to be read.
void TBrowse::rebuild(int wanted_row) {
  auto n = static_cast<long long>(rows_.size());
  rebuild_ = false;
  if (n > 0) {
    long long up = -skip(-(n - 1));
    if (up > 0) up = skip(up);
    long long down = skip(n - 1);
    if (down > 0) skip(-down);
    long long lo = std::max(1LL, n - down), hi = std::min(n, up + 1);
    row_pos_ =
        static_cast<int>(lo <= hi ? std::clamp(static_cast<long long>(wanted_row), lo, hi) : hi);
  }
  for (Row& r : rows_) r = Row{};
  id_ = db_ ? record_id() : 0;
  have_id_ = db_;
}

void TBrowse::fill_row(Row& r) {
  r.stale = false;
  r.dirty = true;
  r.has_data = true;
  r.cells.resize(cols_.size());
  for (size_t j = 0; j < cols_.size(); ++j) {
    const TBColumn& c = *cols_[j];
    std::string s = cell_text(c, c.memo() ? Value() : c.BLOCK().call());
    r.cells[j] = numeric_[j] ? PADL(Value(s), c.WIDTH()) : PAD(Value(s), c.WIDTH());
  }
}

// Reads the stale rows on one side of the current row (dir +1 below, -1
// above) in one pass outwards, then comes back.  A row the data source
// cannot reach has no record, and neither has any row beyond it.
void TBrowse::sweep(int dir) {
  auto n = static_cast<int>(rows_.size());
  int pos = row_pos_;  // the row the data source stands on
  for (int k = row_pos_ + dir; k >= 1 && k <= n; k += dir) {
    Row& r = rows_[static_cast<size_t>(k - 1)];
    if (!r.stale) continue;
    long long d = k - pos, m = skip(d);
    pos += static_cast<int>(m);
    if (m != d) {
      for (int i = k; i >= 1 && i <= n; i += dir) {
        Row& e = rows_[static_cast<size_t>(i - 1)];
        e.stale = false;
        e.dirty = true;
        e.has_data = false;
        e.cells.clear();
      }
      break;
    }
    fill_row(r);
  }
  if (pos != row_pos_ && skip(row_pos_ - pos) != row_pos_ - pos) {
    // The skip rule could not bring the data source back: settle the grid
    // around wherever it now stands.
    rebuild_ = true;
    rebuild_row_ = row_pos_;
    id_ = db_ ? record_id() : 0;
  }
}

void TBrowse::put(int row, int col, std::string_view text, uint8_t attr, int limit) {
  if (row < 0 || row >= platform::kRows) return;
  int n = std::min(static_cast<int>(text.size()), limit);
  for (int i = 0; i < n; ++i) {
    int c = col + i;
    if (c < 0 || c >= platform::kCols) continue;
    rt_.screen.cells.at(row, c) =
        platform::Cell{static_cast<uint8_t>(text[static_cast<size_t>(i)]), attr};
  }
}

void TBrowse::draw_row(int k) {
  Row& r = rows_[static_cast<size_t>(k - 1)];
  int row = data_top_ + k - 1, x = left_;
  uint8_t plain = pair_attr(1);
  for (int j = left_col_; j <= right_col_ && x <= right_; ++j) {
    if (j > left_col_) {
      put(row, x, col_sep_, plain, right_ + 1 - x);
      x += static_cast<int>(col_sep_.size());
    }
    const TBColumn& c = *cols_[static_cast<size_t>(j - 1)];
    std::pair<int, int> paint{0, 0};
    if (static_cast<size_t>(j) <= r.paint.size()) paint = r.paint[static_cast<size_t>(j - 1)];
    int pair = (k == row_pos_ && j == col_pos_) ? (paint.second ? paint.second : 2)
                                                : (paint.first ? paint.first : 1);
    std::string blank;
    const std::string* text = &blank;
    if (r.has_data && static_cast<size_t>(j) <= r.cells.size()) {
      text = &r.cells[static_cast<size_t>(j - 1)];
    } else {
      blank = SPACE(c.WIDTH());
      pair = 1;
    }
    put(row, x, *text, pair_attr(pair), right_ + 1 - x);
    x += c.WIDTH();
  }
  if (x <= right_) put(row, x, SPACE(right_ + 1 - x), plain, right_ + 1 - x);
  r.dirty = false;
}

// The heading row, and under it the separator: HEADSEP's last character
// under every column and out to the right edge, the characters before it
// under the column separators.
void TBrowse::draw_headings() {
  headings_dirty_ = false;
  if (data_top_ == top_) return;
  uint8_t plain = pair_attr(1);
  int sep = static_cast<int>(col_sep_.size());
  std::string fill = head_sep_.empty() ? std::string() : head_sep_.substr(head_sep_.size() - 1);
  std::string joint = head_sep_.size() > 1 ? head_sep_.substr(0, head_sep_.size() - 1) : fill;
  joint = PAD(Value(joint), sep, fill.empty() ? ' ' : fill[0]);
  int x = left_;
  for (int j = left_col_; j <= right_col_ && x <= right_; ++j) {
    const TBColumn& c = *cols_[static_cast<size_t>(j - 1)];
    if (j > left_col_) {
      put(top_, x, col_sep_, plain, right_ + 1 - x);
      if (!fill.empty()) put(top_ + 1, x, joint, plain, right_ + 1 - x);
      x += sep;
    }
    const Value h(c.HEADING());
    put(top_, x, numeric_[static_cast<size_t>(j - 1)] ? PADL(h, c.WIDTH()) : PAD(h, c.WIDTH()),
        plain, right_ + 1 - x);
    if (!fill.empty()) put(top_ + 1, x, REPLICATE(fill, c.WIDTH()), plain, right_ + 1 - x);
    x += c.WIDTH();
  }
  if (x <= right_) {
    put(top_, x, SPACE(right_ + 1 - x), plain, right_ + 1 - x);
    if (!fill.empty()) put(top_ + 1, x, REPLICATE(fill, right_ + 1 - x), plain, right_ + 1 - x);
  }
}

bool TBrowse::STABILIZE() {
  layout();
  if (!rebuild_ && db_ && have_id_ && record_id() != id_) {
    rebuild_ = true;
    rebuild_row_ = row_pos_;
  }
  if (rebuild_) rebuild(rebuild_row_);
  if (headings_dirty_) draw_headings();
  if (!rows_.empty() && !cols_.empty()) {
    // One read per step: the current row, then the rows below it, then
    // those above.
    auto stale = [&](int from, int to) {
      for (int k = from; k <= to; ++k)
        if (rows_[static_cast<size_t>(k - 1)].stale) return true;
      return false;
    };
    Row& cur = rows_[static_cast<size_t>(row_pos_ - 1)];
    if (cur.stale)
      fill_row(cur);
    else if (stale(row_pos_ + 1, static_cast<int>(rows_.size())))
      sweep(+1);
    else if (stale(1, row_pos_ - 1))
      sweep(-1);
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].dirty && !rows_[i].stale) draw_row(static_cast<int>(i) + 1);
  } else {
    for (Row& r : rows_) r.stale = r.dirty = false;
  }
  if (!STABLE()) return false;
  int x = left_;
  for (int j = left_col_; j < col_pos_; ++j)
    x += cols_[static_cast<size_t>(j - 1)]->WIDTH() + static_cast<int>(col_sep_.size());
  SETPOS(rt_, data_top_ + row_pos_ - 1, std::min(x, right_));
  return true;
}

void TBrowse::FORCESTABLE() {
  while (!STABILIZE()) {
  }
}

void TBrowse::begin_move() {
  layout();
  if (rebuild_)
    rebuild(rebuild_row_);
  else if (db_ && have_id_ && record_id() != id_)
    rebuild(row_pos_);
  hit_top_ = hit_bottom_ = false;
}

void TBrowse::DOWN() {
  begin_move();
  if (rows_.empty()) return;
  if (skip(1) <= 0) {
    hit_bottom_ = true;
    return;
  }
  if (db_) id_ = record_id();
  if (row_pos_ < static_cast<int>(rows_.size())) {
    rows_[static_cast<size_t>(row_pos_ - 1)].dirty = true;
    ++row_pos_;
    rows_[static_cast<size_t>(row_pos_ - 1)].stale = true;
  } else {
    rows_.erase(rows_.begin());
    rows_.emplace_back();
    mark_all_dirty();
  }
}

void TBrowse::UP() {
  begin_move();
  if (rows_.empty()) return;
  if (skip(-1) >= 0) {
    hit_top_ = true;
    return;
  }
  if (db_) id_ = record_id();
  if (row_pos_ > 1) {
    rows_[static_cast<size_t>(row_pos_ - 1)].dirty = true;
    --row_pos_;
    rows_[static_cast<size_t>(row_pos_ - 1)].stale = true;
  } else {
    rows_.pop_back();
    rows_.insert(rows_.begin(), Row{});
    mark_all_dirty();
  }
}

void TBrowse::PAGEDOWN() {
  begin_move();
  auto n = static_cast<long long>(rows_.size());
  if (n == 0) return;
  long long m = skip(n);
  if (m < n) hit_bottom_ = true;
  if (m > 0) {
    rebuild_ = true;
    rebuild_row_ = row_pos_;
  }
}

void TBrowse::PAGEUP() {
  begin_move();
  auto n = static_cast<long long>(rows_.size());
  if (n == 0) return;
  long long m = -skip(-n);
  if (m < n) hit_top_ = true;
  if (m > 0) {
    rebuild_ = true;
    rebuild_row_ = row_pos_;
  }
}

void TBrowse::GOTOP() {
  begin_move();
  go_top_.call();
  rebuild_ = true;
  rebuild_row_ = 1;
}

void TBrowse::GOBOTTOM() {
  begin_move();
  go_bottom_.call();
  rebuild_ = true;
  rebuild_row_ = static_cast<int>(rows_.size());
}

void TBrowse::set_col(int c) {
  if (cols_.empty()) return;
  int old_left = left_col_;
  col_pos_ = std::clamp(c, 1, COLCOUNT());
  place_visible();
  show_columns(old_left);
}

// After the visible columns may have changed: redraw all when they did,
// else only the current row (the highlight moved within it).
void TBrowse::show_columns(int old_left) {
  if (left_col_ != old_left) {
    headings_dirty_ = true;
    mark_all_dirty();
  } else if (!rows_.empty()) {
    rows_[static_cast<size_t>(row_pos_ - 1)].dirty = true;
  }
}

void TBrowse::RIGHT() {
  begin_move();
  if (col_pos_ < COLCOUNT()) set_col(col_pos_ + 1);
}

void TBrowse::LEFT() {
  begin_move();
  if (col_pos_ > 1) set_col(col_pos_ - 1);
}

void TBrowse::HOME() {
  begin_move();
  set_col(left_col_);
}

void TBrowse::END() {
  begin_move();
  set_col(right_col_);
}

void TBrowse::PANLEFT() {
  begin_move();
  if (cols_.empty() || left_col_ <= 1) return;
  int old_left = left_col_--;
  right_col_ = right_for(left_col_);
  col_pos_ = std::min(col_pos_, right_col_);
  show_columns(old_left);
}

void TBrowse::PANRIGHT() {
  begin_move();
  if (cols_.empty() || right_col_ >= COLCOUNT()) return;
  int old_left = left_col_;
  left_col_ = fit_left_for(right_col_ + 1);
  right_col_ = right_for(left_col_);
  col_pos_ = std::max(col_pos_, left_col_);
  show_columns(old_left);
}

void TBrowse::PANHOME() {
  begin_move();
  if (cols_.empty()) return;
  int old_left = left_col_;
  left_col_ = 1;
  col_pos_ = 1;
  right_col_ = right_for(1);
  show_columns(old_left);
}

void TBrowse::PANEND() {
  begin_move();
  if (cols_.empty()) return;
  int old_left = left_col_;
  col_pos_ = COLCOUNT();
  left_col_ = fit_left_for(col_pos_);
  right_col_ = right_for(left_col_);
  show_columns(old_left);
}

void TBrowse::REFRESHCUR() {
  layout();
  if (rows_.empty()) return;
  Row& r = rows_[static_cast<size_t>(row_pos_ - 1)];
  r.stale = r.dirty = true;
  r.paint.clear();
}

void TBrowse::REFRESHALL() {
  layout();
  rebuild_ = true;
  rebuild_row_ = row_pos_;
  hit_top_ = hit_bottom_ = false;
}

void TBrowse::COLORRECT(const std::array<int, 4>& rect, std::pair<int, int> colors) {
  layout();
  int last_row = std::min(rect[2], static_cast<int>(rows_.size()));
  int last_col = std::min(rect[3], COLCOUNT());
  for (int k = std::max(1, rect[0]); k <= last_row; ++k) {
    Row& r = rows_[static_cast<size_t>(k - 1)];
    r.paint.resize(cols_.size());
    for (int j = std::max(1, rect[1]); j <= last_col; ++j)
      r.paint[static_cast<size_t>(j - 1)] = colors;
    r.dirty = true;
  }
}

Value TBROWSEDB(Runtime& rt, int top, int left, int bottom, int right) {
  auto b = std::make_shared<TBrowse>(rt, top, left, bottom, right);
  Runtime* r = &rt;
  b->GOTOPBLOCK(Value::block([r](const Args&) {
    DBGOTOP(*r);
    return Value();
  }));
  b->GOBOTTOMBLOCK(Value::block([r](const Args&) {
    DBGOBOTTOM(*r);
    return Value();
  }));
  b->SKIPBLOCK(Value::block([r](const Args& a) {
    long long n = a.empty() ? 1 : a[0].integer(), moved = 0;
    if (n == 0) {
      DBSKIP(*r, 0);
    } else if (n > 0) {
      while (moved < n) {
        DBSKIP(*r, 1);
        if (EOF_(*r)) {
          DBSKIP(*r, -1);
          break;
        }
        ++moved;
      }
    } else {
      while (moved > n) {
        DBSKIP(*r, -1);
        if (BOF(*r)) break;
        --moved;
      }
    }
    return Value(moved);
  }));
  b->db_ = true;
  return Value(ObjectPtr(b));
}

}  // namespace kv
