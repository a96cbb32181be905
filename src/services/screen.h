// Screen services: the 25 x 80 cell grid, the cursor and console output.
//
// Text written with DEVOUT and DISPOUT goes at the cursor in the standard
// colour and never scrolls (text past column 79 continues on the next row
// and is cut at the bottom right).  QOUT and QQOUT are console output: a
// line break moves to the next row and scrolls the screen up at the bottom,
// a long line continues on the next row, and while printer echo is on the
// same text goes to the printer.
#pragma once

#include <string>
#include <string_view>

#include "services/runtime.h"

namespace kv {

inline constexpr int kMaxRow = platform::kRows - 1;
inline constexpr int kMaxCol = platform::kCols - 1;

int MAXROW(Runtime& rt);
int MAXCOL(Runtime& rt);
int ROW(Runtime& rt);
int COL(Runtime& rt);
void SETPOS(Runtime& rt, int row, int col);
void DEVPOS(Runtime& rt, int row, int col);
void DEVOUT(Runtime& rt, const Value& x);  // in the standard colour
void DEVOUT(Runtime& rt, const Value& x, uint8_t attr);
void DISPOUT(Runtime& rt, const Value& x);
void DISPOUT(Runtime& rt, const Value& x, uint8_t attr);
// SCROLL() with no arguments blanks the whole screen in the standard colour;
// with a region and a count, scrolls it up (n > 0) or down (n < 0); 0 blanks it.
void SCROLL(Runtime& rt);
void SCROLL(Runtime& rt, int top, int left, int bottom, int right, int n = 0);
// Frame style 1 single line, 2 double line; or a text of 8 box characters
// (top-left, top, top-right, right, bottom-right, bottom, bottom-left, left)
// drawn around the inside, or of 9 whose last fills the inside.
void DISPBOX(Runtime& rt, int top, int left, int bottom, int right, const Value& frame);
void DISPBOX(Runtime& rt, int top, int left, int bottom, int right, const Value& frame,
             uint8_t attr);
int SETCURSOR(Runtime& rt);         // the current shape
int SETCURSOR(Runtime& rt, int n);  // sets it, returns the shape before
std::string SAVESCREEN(Runtime& rt, int top, int left, int bottom, int right);
void RESTSCREEN(Runtime& rt, int top, int left, int bottom, int right, const std::string& saved);
// Paints a rectangle's attributes, leaving the characters.
void paint_attr(Runtime& rt, int top, int left, int bottom, int right, uint8_t attr);

void QOUT(Runtime& rt);
void QOUT(Runtime& rt, const Value& x);
void QQOUT(Runtime& rt, const Value& x);
// QOUT of a text, without the Value (the listings write one per line).
void qout_text(Runtime& rt, std::string_view text);

// Clears the screen and drops pending input fields (CLEAR): SCROLL,
// SETPOS(0, 0), KILLREAD_ and an empty GETLIST.
void CLEAR(Runtime& rt);
// Drops pending input fields: KILLREAD_ and an empty GETLIST.
void CLEAR_GETS(Runtime& rt);
// Clear screen only (CLEAR SCREEN / CLS): SCROLL and SETPOS(0, 0).
void CLS(Runtime& rt);

// Screen inspection for tests and the alert.
std::string screen_text(Runtime& rt, int row, int col = 0, int len = platform::kCols);
uint8_t screen_attr(Runtime& rt, int row, int col);

// Sends the grid and cursor to the terminal (at each wait for a key, and
// while printing: see printer.h).
void flush_screen(Runtime& rt);

}  // namespace kv

namespace kv {
// The notice screen of the file-missing and not-found messages: cleared
// screen, double frame around it, the message centred in 76 columns at row
// 10, column 2, "PRESS ANY KEY" centred likewise at row 23, then a wait for
// any key (discarded).
void notice_screen(Runtime& rt, const std::string& message);
}  // namespace kv
