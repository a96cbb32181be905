// The selection bar of MENUTO_ over the items of ATPROMPT_.
#include "services/menu.h"

#include "services/keyboard.h"
#include "services/scoped.h"
#include "services/screen.h"
#include "services/settings.h"
#include "value/text.h"

namespace kv {

namespace {

struct MenuItem {
  int row, col;
  std::string text;
  Value message;
};

// Shared through the Runtime: ATPROMPT_ appends in call order, and that order gives the item
// numbers MENUTO_ returns.
struct MenuState {
  std::vector<MenuItem> items;  // registered since the last bar ran
};

void draw_item(Runtime& rt, const MenuItem& item, bool highlighted) {
  DEVPOS(rt, item.row, item.col);
  DEVOUT(rt, item.text, rt.colors.attr[highlighted ? kEnhanced : kStandard]);
}

// Padding to the screen width makes a short message wipe out a longer one before it.
void show_message(Runtime& rt, const MenuItem& item) {
  int row = static_cast<int>(SET(rt, kSetMessage).integer());
  if (row <= 0 || !item.message.is_string()) return;
  DEVPOS(rt, row, 0);
  DEVOUT(rt, PAD(item.message, MAXCOL(rt) + 1));
}

// Blank text gives '\0', which no typed key can match.
char first_char(const std::string& text) {
  std::string t = LTRIM(text);
  return t.empty() ? '\0' : UPPER(t.substr(0, 1))[0];
}

}  // namespace

void ATPROMPT_(Runtime& rt, int row, int col, const std::string& text, const Value& message) {
  MenuItem item{row, col, text, message};
  // Drawn before the push, which moves the text out of item.
  draw_item(rt, item, false);
  rt.module<MenuState>().items.push_back(std::move(item));
}

int MENUTO_(Runtime& rt, const Value& accessor, const std::string&) {
  // Taken before the accessor runs, so items registered from then on belong to the next menu.
  std::vector<MenuItem> items = std::move(rt.module<MenuState>().items);
  rt.module<MenuState>().items.clear();
  int n = static_cast<int>(items.size());
  // Without items the variable is neither read nor stored.
  if (n == 0) return 0;
  auto at = [&](int i) -> MenuItem& { return items[static_cast<size_t>(i - 1)]; };

  // The starting item is clamped to 1..n: with 4 items, 0 starts at 1 and 9 at 4.
  int cur = static_cast<int>(accessor.call().integer());
  if (cur < 1) cur = 1;
  if (cur > n) cur = n;
  const ScopedCursor hidden(rt, 0);
  bool wrap = set_on(rt, kSetWrap);
  // -1 means still choosing, since 0 is the result of Esc.
  int result = -1;
  while (result < 0) {
    draw_item(rt, at(cur), true);
    show_message(rt, at(cur));
    int key = INKEY(rt, 0);
    int next = cur;
    switch (key) {
      case kUp:
      case kLeft:
        next = cur > 1 ? cur - 1 : (wrap ? n : 1);
        break;
      case kDown:
      case kRight:
        next = cur < n ? cur + 1 : (wrap ? 1 : n);
        break;
      case kHome:
        next = 1;
        break;
      case kEnd:
        next = n;
        break;
      case kEnter:
      case kPgUp:
      case kPgDn:
        result = cur;
        break;
      case kEsc:
        result = 0;
        break;
      default:
        // Function keys (F2 is -1) and codes from 256 up are not characters. A matching letter
        // chooses at once, without Enter; of items sharing a letter the first wins.
        if (key > 0 && key < 256) {
          char c = UPPER(std::string(1, static_cast<char>(key)))[0];
          for (int i = 1; i <= n; ++i)
            if (first_char(at(i).text) == c) {
              next = i;
              result = i;
              break;
            }
        }
    }
    // A letter choice ends the loop, so the new bar must be drawn here and not left to the next
    // pass.
    if (next != cur) {
      draw_item(rt, at(cur), false);
      cur = next;
      draw_item(rt, at(cur), true);
    }
  }
  SETPOS(rt, 23, 0);
  // Esc stores 0 too, replacing the starting value.
  accessor.call({Value(result)});
  return result;
}

}  // namespace kv
