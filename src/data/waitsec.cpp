// WAITSEC: the working box shown before a long table operation.
//
// A fixed, multi-coloured box with "WORKING!" in the middle of a black
// screen; it stays until the next screen is painted.  The colours are fixed
// literals, whatever the display; the colour setting in force on entry is
// put back however it ends (an error or the program's end may pass through
// the drawing), and the cursor is left hidden.
#include "data/waitsec.h"

#include "codepage/cp437.h"
#include "services/scoped.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

void WAITSEC(Runtime& rt) {
  Procedure proc(rt, "WAITSEC");
  SETCURSOR(rt, 0);
  const ScopedColor colors(rt);

  SETCOLOR(rt, "W+/N");
  CLS(rt);
  SETCOLOR(rt, "*+GR/N");
  DISPBOX(rt, 7, 21, 17, 56, Value("┌─┐│┘─└│"_cp));
  SETCOLOR(rt, "*GR/B");
  DISPBOX(rt, 8, 22, 16, 55, Value(SPACE(9)));
  const std::string top = "╔"_cp + REPLICATE("═"_cp, 28) + "╗"_cp;
  const std::string side = "║"_cp + SPACE(28) + "║"_cp;
  const std::string word = "║"_cp + std::string("          WORKING!          ") + "║"_cp;
  const std::string bottom = "╚"_cp + REPLICATE("═"_cp, 28) + "╝"_cp;
  const std::string lines[] = {top, side, side, word, side, side, bottom};
  for (int i = 0; i < 7; ++i) {
    DEVPOS(rt, 9 + i, 24);
    DEVOUT(rt, lines[i]);
  }
  SETCOLOR(rt, "W/N");
  DISPBOX(rt, 9, 24, 15, 53, Value("╔═╗║╝═╚║"_cp));
  SETCOLOR(rt, "*+GR/R");
  DISPBOX(rt, 10, 25, 14, 52, Value(SPACE(9)));
  DEVPOS(rt, 12, 35);
  DEVOUT(rt, "WORKING!");
  // The box announces a long operation that waits for no key: show it now.
  flush_screen(rt);
}

}  // namespace kv
