// Screen services over the cell grid of the Runtime.
#include "services/screen.h"

#include <algorithm>

#include "codepage/cp437.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/read_state.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

using platform::Cell;
using platform::kCols;
using platform::kRows;

// Unchecked access: at() computes an index without testing it, so callers must first test inside()
// or clip row and column to the grid.
Cell& cell(Runtime& rt, int row, int col) { return rt.screen.cells.at(row, col); }

bool inside(int row, int col) { return row >= 0 && row < kRows && col >= 0 && col < kCols; }

std::string display_text(Runtime& rt, const Value& x) {
  if (x.is_date()) return DTOC(x.date(), SET(rt, kSetDateFormat).str());
  return TRANSFORM(x, "", SET(rt, kSetDateFormat).str());
}

// Writes text at the cursor without scrolling: past column 79 it goes on at
// the start of the next row; past the bottom-right cell it is cut.
void put_text(Runtime& rt, std::string_view text, uint8_t attr) {
  // Works on local copies, which may run one past the last row or column while writing; the cursor
  // in rt.screen is set only at the end, clamped back onto the grid.
  int row = rt.screen.row, col = rt.screen.col;
  for (unsigned char c : text) {
    if (col >= kCols) {
      col = 0;
      ++row;
    }
    if (row >= kRows) break;
    if (inside(row, col)) cell(rt, row, col) = Cell{c, attr};
    ++col;
  }
  // A text that exactly fills its row leaves the cursor at the start of the next one: 5 characters
  // from row 3, column 75 end at row 4, column 0. On the last row it stays at column 79 instead.
  // When text was cut there, the wrap has already set col to 0, so the cursor ends at row 24,
  // column 0.
  if (col >= kCols && row < kRows - 1) {
    col = 0;
    ++row;
  }
  rt.screen.row = std::min(row, kRows - 1);
  rt.screen.col = std::min(col, kCols - 1);
}

void scroll_up_one(Runtime& rt) { rt.screen.cells.scroll_up(Cell{' ', rt.colors.attr[kStandard]}); }

// Console output: like put_text, but the screen scrolls up at the bottom.
// The text goes a row's worth at a time (a listing writes a line per call).
void console_text(Runtime& rt, std::string_view text) {
  uint8_t attr = rt.colors.attr[kStandard];
  while (!text.empty()) {
    // The wrap waits until more text arrives, so col may rest at 80 between calls. That way a line
    // of exactly 80 characters followed by a line break moves down one row, not two.
    if (rt.screen.col >= kCols) {
      rt.screen.col = 0;
      if (++rt.screen.row >= kRows) {
        scroll_up_one(rt);
        rt.screen.row = kRows - 1;
      }
    }
    // After the wrap above at least one column is free, so n is at least 1 and the loop ends.
    size_t n = std::min(text.size(), static_cast<size_t>(kCols - rt.screen.col));
    // Cells of one row are adjacent in the buffer, which allows plain pointer writes up to the
    // row's end. The pointer must be taken after any scroll, since scrolling shifts which buffer
    // row a screen row maps to.
    Cell* out = &cell(rt, rt.screen.row, rt.screen.col);
    for (size_t i = 0; i < n; ++i) out[i] = Cell{static_cast<uint8_t>(text[i]), attr};
    rt.screen.col += static_cast<int>(n);
    text.remove_prefix(n);
  }
}

void console_line_break(Runtime& rt) {
  rt.screen.col = 0;
  if (++rt.screen.row >= kRows) {
    scroll_up_one(rt);
    rt.screen.row = kRows - 1;
  }
}

}  // namespace

int MAXROW(Runtime&) { return kMaxRow; }
int MAXCOL(Runtime&) { return kMaxCol; }
int ROW(Runtime& rt) { return rt.screen.row; }
// Hides the pending wrap of console_text: a stored column of 80 is reported as 79.
int COL(Runtime& rt) { return std::min(rt.screen.col, kCols - 1); }

void SETPOS(Runtime& rt, int row, int col) {
  rt.screen.row = std::clamp(row, 0, kRows - 1);
  rt.screen.col = std::clamp(col, 0, kCols - 1);
}

void DEVPOS(Runtime& rt, int row, int col) { SETPOS(rt, row, col); }

void DEVOUT(Runtime& rt, const Value& x) { DEVOUT(rt, x, rt.colors.attr[kStandard]); }
void DEVOUT(Runtime& rt, const Value& x, uint8_t attr) { put_text(rt, display_text(rt, x), attr); }
void DISPOUT(Runtime& rt, const Value& x) { DISPOUT(rt, x, rt.colors.attr[kStandard]); }
void DISPOUT(Runtime& rt, const Value& x, uint8_t attr) { put_text(rt, display_text(rt, x), attr); }

void SCROLL(Runtime& rt) { SCROLL(rt, 0, 0, kMaxRow, kMaxCol, 0); }

void SCROLL(Runtime& rt, int top, int left, int bottom, int right, int n) {
  // Clipping comes first, so the height, and with it the test for a full blanking, is that of the
  // visible part of the region.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kMaxRow);
  right = std::min(right, kMaxCol);
  if (top > bottom || left > right) return;
  Cell blank{' ', rt.colors.attr[kStandard]};
  int height = bottom - top + 1;
  // A shift by the whole height or more leaves nothing to keep. For rows 5 to 9 the height is 5,
  // so n = 5 and n = -5 both blank the region.
  if (n == 0 || n >= height || -n >= height) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cell(rt, r, c) = blank;
    return;
  }
  if (n > 0) {
    // Copies in place, so rows go top to bottom: each source row r + n is read before it is
    // overwritten. With rows 2 to 6 and n = 2, row 2 takes row 4, row 4 takes row 6, and rows 5
    // and 6 become blank.
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        cell(rt, r, c) = r + n <= bottom ? cell(rt, r + n, c) : blank;
  } else {
    // Here n is negative and the sources lie above, so the order is reversed for the same reason.
    for (int r = bottom; r >= top; --r)
      for (int c = left; c <= right; ++c)
        cell(rt, r, c) = r + n >= top ? cell(rt, r + n, c) : blank;
  }
}

void DISPBOX(Runtime& rt, int top, int left, int bottom, int right, const Value& frame) {
  DISPBOX(rt, top, left, bottom, right, frame, rt.colors.attr[kStandard]);
}

void DISPBOX(Runtime& rt, int top, int left, int bottom, int right, const Value& frame,
             uint8_t attr) {
  std::string chars;
  if (frame.is_string()) {
    chars = frame.str();
  } else if (frame.is_number() && frame.integer() == 2) {
    chars = "╔═╗║╝═╚║"_cp;
  } else {
    chars = "┌─┐│┘─└│"_cp;
  }
  // An inverted rectangle draws nothing and also leaves the cursor where it was.
  if (top > bottom || left > right) return;
  // Skips cells off the screen, so a box that is partly outside is drawn clipped rather than
  // refused.
  auto put = [&](int r, int c, size_t i) {
    if (inside(r, c) && i < chars.size())
      cell(rt, r, c) = Cell{static_cast<uint8_t>(chars[i]), attr};
  };
  // A frame text shorter than 8 draws no border, yet the cursor still moves to the inside corner
  // below.
  if (chars.size() >= 8) {
    put(top, left, 0);
    put(top, right, 2);
    put(bottom, right, 4);
    put(bottom, left, 6);
    for (int c = left + 1; c < right; ++c) {
      put(top, c, 1);
      put(bottom, c, 5);
    }
    for (int r = top + 1; r < bottom; ++r) {
      put(r, right, 3);
      put(r, left, 7);
    }
  }
  if (chars.size() >= 9)
    for (int r = top + 1; r < bottom; ++r)
      for (int c = left + 1; c < right; ++c) put(r, c, 8);
  SETPOS(rt, top + 1, left + 1);
}

int SETCURSOR(Runtime& rt) { return static_cast<int>(rt.screen.shape); }

int SETCURSOR(Runtime& rt, int n) {
  int before = SETCURSOR(rt);
  // An n outside 0 to 2 changes nothing, so the call then acts as a query.
  if (n >= 0 && n <= 2) rt.screen.shape = static_cast<platform::CursorShape>(n);
  return before;
}

std::string SAVESCREEN(Runtime& rt, int top, int left, int bottom, int right) {
  std::string s;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      // Each cell takes two bytes, character then attribute, and off-screen cells are stored too.
      // Offsets therefore depend only on the rectangle's shape: in a 2 by 3 area the last cell
      // starts at byte (1 * 3 + 2) * 2 = 10.
      Cell k = inside(r, c) ? cell(rt, r, c) : Cell{};
      s += static_cast<char>(k.ch);
      s += static_cast<char>(k.attr);
    }
  return s;
}

void RESTSCREEN(Runtime& rt, int top, int left, int bottom, int right, const std::string& saved) {
  size_t i = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c, i += 2) {
      // The rectangle needs the width used when saving, or cells land in the wrong columns. A text
      // that is too short ends the restore early, leaving the remaining cells as they are.
      if (i + 1 >= saved.size()) return;
      if (inside(r, c))
        cell(rt, r, c) = Cell{static_cast<uint8_t>(saved[i]), static_cast<uint8_t>(saved[i + 1])};
    }
}

void paint_attr(Runtime& rt, int top, int left, int bottom, int right, uint8_t attr) {
  for (int r = std::max(top, 0); r <= std::min(bottom, kMaxRow); ++r)
    for (int c = std::max(left, 0); c <= std::min(right, kMaxCol); ++c) cell(rt, r, c).attr = attr;
}

void QOUT(Runtime& rt) {
  console_line_break(rt);
  if (set_on(rt, kSetPrinter)) print_echo_line_break(rt);
}

void QOUT(Runtime& rt, const Value& x) {
  QOUT(rt);
  QQOUT(rt, x);
}

namespace {

void qqout_text(Runtime& rt, std::string_view text) {
  // Only a text that is exactly this one byte beeps, and it returns before the printer echo.
  if (text == "\a") {  // the bell of the form reader; any other byte is shown as its glyph
    rt.term().beep();
    return;
  }
  console_text(rt, text);
  if (set_on(rt, kSetPrinter)) print_echo_text(rt, text);
}

}  // namespace

void QQOUT(Runtime& rt, const Value& x) {
  // A text is shown as it stands (what display_text would give, without
  // its copies).
  if (x.is_string()) {
    qqout_text(rt, x.str());
  } else {
    qqout_text(rt, display_text(rt, x));
  }
}

void qout_text(Runtime& rt, std::string_view text) {
  QOUT(rt);
  qqout_text(rt, text);
}

void CLEAR(Runtime& rt) {
  CLS(rt);
  CLEAR_GETS(rt);
}

void CLEAR_GETS(Runtime& rt) {
  rt.module<ReadState>().kill = true;
  var_set(rt, kGetList, Value::array());
}

void CLS(Runtime& rt) {
  // SCROLL leaves the cursor alone, hence the separate SETPOS.
  SCROLL(rt);
  SETPOS(rt, 0, 0);
}

std::string screen_text(Runtime& rt, int row, int col, int len) {
  std::string s;
  // The result may be shorter than len: column 75 with len 10 gives 5 characters. A row outside
  // the grid reads as blanks.
  for (int c = col; c < col + len && c < kCols; ++c)
    s += inside(row, c) ? static_cast<char>(cell(rt, row, c).ch) : ' ';
  return s;
}

uint8_t screen_attr(Runtime& rt, int row, int col) {
  return inside(row, col) ? cell(rt, row, col).attr : 0;
}

void flush_screen(Runtime& rt) {
  rt.term().present(rt.screen.cells.grid(), rt.screen.row, rt.screen.col, rt.screen.shape);
}

}  // namespace kv

namespace kv {

void notice_screen(Runtime& rt, const std::string& message) {
  CLS(rt);
  DISPBOX(rt, 0, 0, kMaxRow, kMaxCol, Value(2));
  DEVPOS(rt, 10, 2);
  // 76 columns from column 2 end at column 77, clear of the frame at columns 0 and 79.
  DEVOUT(rt, PADC(message, 76));
  DEVPOS(rt, 23, 2);
  DEVOUT(rt, PADC("PRESS ANY KEY", 76));
  INKEY(rt, 0);
}

}  // namespace kv
