// MAINMENU, the dispatcher, and MENMAIN, the frame of the menu screen.
//
// Each pass repaints the whole screen, runs the selection bar starting on
// the last choice, and calls the chosen procedure (an index error's Menu
// choice abandons it and comes back here); Quit puts the start-up
// colours back, shows the cursor, clears the screen, closes all tables and
// ends the program with exit code 0.
#include <string>

#include "codepage/cp437.h"
#include "data/indexer.h"
#include "lookups/cityfreq.h"
#include "lookups/lookfreq.h"
#include "lookups/lookup.h"
#include "services/database.h"
#include "services/error.h"
#include "services/menu.h"
#include "services/screen.h"
#include "services/settings.h"
#include "shell/korvante.h"
#include "value/text.h"

namespace kv {

namespace {

// The menu's choice, as MENU TO names it.
constexpr std::string_view kChoice = "CHOICE";

// The author's notice of row 23: exactly 78 characters, columns 1 to 78.
constexpr const char* kAuthorNotice =
    "   KORVANTE SCANNER  -  FREQUENCY ASSIGNMENTS BY CITY, COUNTY AND FREQUENCY   ";
static_assert(std::char_traits<char>::length(kAuthorNotice) == 78);

struct MenuItemDef {
  int row;
  const char* text;
};
constexpr MenuItemDef kItems[] = {
    {11, "A - FREQ BY CITY     "}, {12, "B - FREQ BY COUNTY   "}, {13, "C - BROWSE ALL FREQ  "},
    {14, "D - LOOKUP BY FREQ   "}, {15, "E - RECREATE INDEXES "}, {16, "Q - QUIT TO DOS      "},
};

}  // namespace

void MAINMENU(Runtime& rt) {
  Procedure proc(rt, "MAINMENU");
  SETCURSOR(rt, 0);
  var_set(rt, kChoice, 1);
  CLS(rt);
  for (;;) {
    SETCURSOR(rt, 0);
    MENMAIN(rt);
    DEVPOS(rt, 8, 2);
    DEVOUT(rt, PADC(" KORVANTE SCANNER MAIN MENU ", 76));
    for (const MenuItemDef& item : kItems) ATPROMPT_(rt, item.row, 29, item.text, Value());
    Runtime* r = &rt;
    Value accessor = Value::block([r](const Args& args) {
      if (!args.empty()) var_set(*r, kChoice, args[0]);
      return var_get(*r, kChoice);
    });
    var_set(rt, kChoice, MENUTO_(rt, accessor, std::string(kChoice)));
    // The error alert's Menu choice abandons the item and comes back here.
    switch (var_get(rt, kChoice).integer()) {
      case 1:
        abandonable(rt, [&] { CITYFREQ(rt); });
        break;
      case 2:
        abandonable(rt, [&] { COUNFREQ(rt); });
        break;
      case 3:
        abandonable(rt, [&] { LOOKFREQ(rt); });
        break;
      case 4:
        abandonable(rt, [&] { LOOKUP(rt); });
        break;
      case 5:
        abandonable(rt, [&] { INDEXER(rt); });
        break;
      case 6:
        SETCOLOR(rt, var_get(rt, kDosColor).str());
        SETCURSOR(rt, 1);
        CLEAR(rt);
        close_all_tables(rt);
        QUIT_(rt);
      default:
        break;  // Esc, or anything unexpected: paint the menu again
    }
  }
}

void MENMAIN(Runtime& rt) {
  Procedure proc(rt, "MENMAIN");
  CLEAR(rt);
  const std::string rule = REPLICATE("═"_cp, 78);
  const std::string blank = "║"_cp + SPACE(78) + "║"_cp;
  const std::string top = "╔"_cp + rule + "╗"_cp;
  const std::string sep = "╠"_cp + rule + "╣"_cp;
  const std::string bottom = "╚"_cp + rule + "╝"_cp;
  auto line = [&](int row, const std::string& text) {
    DEVPOS(rt, row, 0);
    DEVOUT(rt, text);
  };
  auto centred = [&](int row, const Value& text) {
    DEVPOS(rt, row, 2);
    DEVOUT(rt, PADC(text, 76));
  };
  for (int row = 0; row <= 24; ++row) {
    if (row == 0)
      line(row, top);
    else if (row == 7 || row == 9 || row == 22)
      line(row, sep);
    else if (row == 24)
      line(row, bottom);
    else if (row == 20)
      line(row, "║"_cp + SPACE(20) + "MOVE THE SELECTION BAR WITH ARROW KEYS" + SPACE(20) + "║"_cp);
    else if (row == 21)
      line(row,
           "║"_cp + SPACE(18) + "PRESS [ENTER] WHEN YOUR CHOICE IS HI-LITED" + SPACE(18) + "║"_cp);
    else
      line(row, blank);
    if (row == 2) centred(row, " V E L T A  K O R V A N T E  S C A N N E R ");
    if (row == 4) centred(row, " UNDER CONSTRUCTION ");
    if (row == 6) centred(row, Value(DTOC(DATE(rt), SET(rt, kSetDateFormat).str())));
  }
  DEVPOS(rt, 23, 1);
  DEVOUT(rt, kAuthorNotice);
  CLEAR_GETS(rt);
}

}  // namespace kv
