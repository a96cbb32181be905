// The run-time's 25 x 80 screen cells, with a scroll that costs one row.
//
// Console output scrolls the whole screen up a line for every line it
// writes at the bottom, which with a plain grid is a copy of 24 rows per
// line: a printed listing of 40,000 lines spent most of its time there.
// The rows are kept in a buffer several screens tall and the screen is a
// window of 25 consecutive rows in it, so a scroll moves the window down a
// row and blanks the row it uncovers; only when the window reaches the
// buffer's end are its rows moved back to the start, once every few
// hundred scrolls.  grid() gives the screen as one Grid for the terminal
// and the tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "terminal/terminal.h"

namespace kv {

class ScreenCells {
 public:
  platform::Cell& at(int row, int col) { return cells_[index(row, col)]; }
  const platform::Cell& at(int row, int col) const { return cells_[index(row, col)]; }

  void fill(platform::Cell c) {
    std::fill(cells_.begin() + index(0, 0), cells_.begin() + index(platform::kRows, 0), c);
  }

  // Rows 1 .. 24 move up one, the bottom row becomes `blank`.
  void scroll_up(platform::Cell blank) {
    if (top_ + platform::kRows == kBufferRows) {
      std::copy(cells_.begin() + index(1, 0), cells_.begin() + index(platform::kRows, 0),
                cells_.begin());
      top_ = 0;
    } else {
      ++top_;
    }
    std::fill_n(cells_.begin() + index(platform::kRows - 1, 0), platform::kCols, blank);
  }

  // The screen as one grid, row by row (a copy, valid until the next call).
  const platform::Grid& grid() const {
    std::copy_n(cells_.begin() + index(0, 0), grid_.size(), grid_.begin());
    return grid_;
  }

 private:
  static constexpr int kBufferRows = platform::kRows * 8;

  size_t index(int row, int col) const {
    return static_cast<size_t>((top_ + row) * platform::kCols + col);
  }

  static constexpr size_t kBufferCells = static_cast<size_t>(kBufferRows) * platform::kCols;

  std::array<platform::Cell, kBufferCells> cells_{};
  mutable platform::Grid grid_{};
  int top_ = 0;
};

}  // namespace kv
