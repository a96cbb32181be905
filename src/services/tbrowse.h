// TBrowse and TBColumn: the browse object and its columns, a scrolling grid
// of records drawn incrementally.
//
// A TBrowse shows one row per record and one column per TBColumn inside its
// rectangle: a heading row, a separator row (when HEADSEP is not empty), and
// data rows below.  The current cell is drawn in colour pair 2 of COLORSPEC,
// every other cell in pair 1, unless COLORRECT painted it otherwise.
//
// Contract:
//  - The object reaches the data only through its blocks: SKIPBLOCK(n) moves
//    the data source n rows and answers how many it moved; GOTOPBLOCK and
//    GOBOTTOMBLOCK go to the first and last row.  TBROWSEDB sets them for the
//    table of the current work area.  It never computes a position from a
//    record number, so any order works.
//  - Between any two calls the data source stands on the current row, even
//    while the display is incomplete, so a caller may act on the current
//    record after any STABILIZE step.  (TBROWSEDB also notes the record
//    number of the current row: when the table was moved under it, as by an
//    outside DBGOBOTTOM, the next movement or step rebuilds the grid around
//    the record it then finds current.)
//  - Movement messages take effect at once (the data source moves, HITTOP
//    and HITBOTTOM tell whether the move fell short); drawing is deferred.
//    STABILIZE performs one step of redisplay (the current row; then the
//    rows below it in one pass; then those above) and answers true when the
//    display is complete; the screen cursor then stands at the start of the
//    current cell.
//  - Column widths come from the heading and the first value read (a text
//    field's full width, a number's own width, the date format's length, one
//    for a logical, "<Memo>" for a memo column).  Columns that do not fit
//    scroll sideways; the current column is always shown.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/runtime.h"

namespace kv {

class TBColumn : public Object {
 public:
  TBColumn(std::string heading, Value block)
      : heading_(std::move(heading)), block_(std::move(block)) {}
  const char* class_name() const override { return "TBCOLUMN"; }

  const std::string& HEADING() const { return heading_; }
  void HEADING(std::string h) { heading_ = std::move(h); }
  // Reads the cell's value when called without an argument, stores one with it.
  const Value& BLOCK() const { return block_; }
  void BLOCK(Value b) { block_ = std::move(b); }
  // Display width; 0 until the browse object works it out.
  int WIDTH() const { return width_; }
  void WIDTH(int w) { width_ = w; }
  // A memo column shows "<Memo>" instead of its text.
  bool memo() const { return memo_; }
  void memo(bool m) { memo_ = m; }

 private:
  std::string heading_;
  Value block_;
  int width_ = 0;
  bool memo_ = false;
};

Value TBCOLUMNNEW(const std::string& heading, const Value& block);

class TBrowse : public Object {
 public:
  // The rectangle, both corners included.
  TBrowse(Runtime& rt, int top, int left, int bottom, int right);
  const char* class_name() const override { return "TBROWSE"; }

  int NTOP() const { return top_; }
  int NLEFT() const { return left_; }
  int NBOTTOM() const { return bottom_; }
  int NRIGHT() const { return right_; }

  const std::string& HEADSEP() const { return head_sep_; }
  void HEADSEP(std::string s);
  const std::string& COLSEP() const { return col_sep_; }
  void COLSEP(std::string s);
  const std::string& COLORSPEC() const { return color_spec_; }
  void COLORSPEC(std::string s);
  const Value& SKIPBLOCK() const { return skip_; }
  void SKIPBLOCK(Value b) { skip_ = std::move(b); }
  const Value& GOTOPBLOCK() const { return go_top_; }
  void GOTOPBLOCK(Value b) { go_top_ = std::move(b); }
  const Value& GOBOTTOMBLOCK() const { return go_bottom_; }
  void GOBOTTOMBLOCK(Value b) { go_bottom_ = std::move(b); }

  void ADDCOLUMN(const Value& column);  // a TBColumn
  Value GETCOLUMN(int n) const;         // 1-based; nothing outside
  int COLCOUNT() const { return static_cast<int>(cols_.size()); }

  int ROWPOS() const { return row_pos_; }
  int COLPOS() const { return col_pos_; }
  int ROWCOUNT();  // data rows in the rectangle
  int LEFTVISIBLE();
  int RIGHTVISIBLE();

  bool HITTOP() const { return hit_top_; }
  void HITTOP(bool b) { hit_top_ = b; }
  bool HITBOTTOM() const { return hit_bottom_; }
  void HITBOTTOM(bool b) { hit_bottom_ = b; }
  bool STABLE() const;

  // Movements: each clears HITTOP and HITBOTTOM first.
  void DOWN();
  void UP();
  void PAGEDOWN();
  void PAGEUP();
  void GOTOP();
  void GOBOTTOM();
  void RIGHT();
  void LEFT();
  void HOME();      // leftmost visible column
  void END();       // rightmost visible column
  void PANLEFT();   // one more column shown on the left
  void PANRIGHT();  // one more column shown on the right
  void PANHOME();   // first column
  void PANEND();    // last column

  // REFRESHCUR: the current row is read again and redrawn.  REFRESHALL: every
  // row is, around the current record (the grid is rebuilt; the hit flags
  // are cleared).  Both drop COLORRECT paint from the rows they cover.
  void REFRESHCUR();
  void REFRESHALL();
  // Paints cells of rows rect[0]..rect[2], columns rect[1]..rect[3] with
  // colour pair colors.first, and the current cell among them with
  // colors.second.  The paint stays until the rows are refreshed.
  void COLORRECT(const std::array<int, 4>& rect, std::pair<int, int> colors);

  bool STABILIZE();
  void FORCESTABLE();

 private:
  struct Row {
    bool stale = true;  // to be read from the data source
    bool dirty = true;  // to be drawn
    bool has_data = false;
    std::vector<std::string> cells;          // one per column, at the column's width
    std::vector<std::pair<int, int>> paint;  // COLORRECT pairs per column; {0, 0}: none
  };

  long long skip(long long n);
  long long record_id();
  void begin_move();
  void layout();
  void place_visible();
  void set_col(int c);
  void show_columns(int old_left);
  int fit_left_for(int last);
  int right_for(int first);
  void rebuild(int wanted_row);
  void fill_row(Row& r);
  void sweep(int dir);
  void draw_row(int k);
  void draw_headings();
  void mark_all_dirty();
  uint8_t pair_attr(int pair) const;
  std::string cell_text(const TBColumn& col, const Value& v) const;
  void put(int row, int col, std::string_view text, uint8_t attr, int limit);

  Runtime& rt_;
  int top_, left_, bottom_, right_;
  std::string head_sep_, col_sep_ = " ", color_spec_;
  Value skip_, go_top_, go_bottom_;
  std::vector<std::shared_ptr<TBColumn>> cols_;
  std::vector<Row> rows_;
  std::vector<uint8_t> attrs_;  // colour pairs of COLORSPEC
  std::vector<bool> numeric_;   // per column: numbers, right-aligned
  int row_pos_ = 1, col_pos_ = 1, left_col_ = 1, right_col_ = 0;
  int data_top_ = 0;
  bool hit_top_ = false, hit_bottom_ = false;
  bool configure_ = true;  // widths, rows and visible columns to be worked out
  bool reread_ = true;     // every row to be read again (columns changed)
  bool headings_dirty_ = true;
  bool rebuild_ = true;  // the grid to be placed around the current record
  int rebuild_row_ = 1;
  long long id_ = 0;  // record number of the current row when last placed
  bool have_id_ = false;
  bool db_ = false;  // over the table of a work area (TBROWSEDB)

  friend Value TBROWSEDB(Runtime& rt, int top, int left, int bottom, int right);
};

// A browse object over the table of the current work area: go-top and
// go-bottom are DBGOTOP and DBGOBOTTOM, the skip block moves with DBSKIP one
// record at a time and counts the moves that landed on a record, and the
// colour spec is the colour setting in force now.
Value TBROWSEDB(Runtime& rt, int top, int left, int bottom, int right);

}  // namespace kv
