// The application shell: start-up (KORVANTE) and the main menu (MAINMENU,
// MENMAIN).
#pragma once

#include "data/waitsec.h"
#include "services/runtime.h"

namespace kv {

// The program's main procedure; ends only through the menu's Quit
// (ProgramExit{0}) or the error alert's Quit.
void KORVANTE(Runtime& rt);
[[noreturn]] void MAINMENU(Runtime& rt);
void MENMAIN(Runtime& rt);

// True once start-up has shown the table-missing notice: main names the
// folder on standard error when the program has ended.
bool table_missing_shown(Runtime& rt);

// The blue colour setting of colour displays.
inline constexpr const char* kBlueColors = "w+/b, W+/R,,, w+/b";

// The public variable holding the colour setting found at start-up, put
// back at Quit.
inline constexpr std::string_view kDosColor = "DOS_COLOR";

}  // namespace kv
