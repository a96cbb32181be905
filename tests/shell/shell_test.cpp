// Start-up and the main menu, as the user sees them.
#include <gtest/gtest.h>

#include <fstream>

#include "codepage/cp437.h"
#include "pc/sim_video.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/settings.h"
#include "shell/korvante.h"
#include "shell/program_test_base.h"
#include "support/fixture.h"
#include "value/text.h"

namespace kv {
namespace {

using platform::Adapter;

constexpr uint8_t kBlue = 0x1F, kRedBar = 0x4F;

class ShellTest : public test::ProgramTest {
 protected:
  void touch(const std::string& name) { std::ofstream(name) << "x"; }
  void expect_menu_screen() {
    EXPECT_EQ(row_text(0, 0, 2), "╔═"_cp);
    EXPECT_EQ(row_text(0, 78, 2), "═╗"_cp);
    for (int r : {7, 9, 22}) EXPECT_EQ(row_text(r, 0, 2), "╠═"_cp) << r;
    EXPECT_EQ(row_text(24, 0, 1), "╚"_cp);
    EXPECT_EQ(row_text(2, 18, 43), " V E L T A  K O R V A N T E  S C A N N E R ");
    EXPECT_EQ(row_text(4, 30, 20), " UNDER CONSTRUCTION ");
    EXPECT_EQ(row_text(6, 36, 8), "02/29/24");  // the fixture's clock
    EXPECT_EQ(row_text(8, 26, 28), " KORVANTE SCANNER MAIN MENU ");
    const char* items[] = {"A - FREQ BY CITY     ", "B - FREQ BY COUNTY   ",
                           "C - BROWSE ALL FREQ  ", "D - LOOKUP BY FREQ   ",
                           "E - RECREATE INDEXES ", "Q - QUIT TO DOS      "};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(row_text(11 + i, 29, 21), items[i]);
    EXPECT_EQ(row_text(20, 21, 38), "MOVE THE SELECTION BAR WITH ARROW KEYS");
    EXPECT_EQ(row_text(21, 19, 42), "PRESS [ENTER] WHEN YOUR CHOICE IS HI-LITED");
    EXPECT_EQ(row_text(23, 0, 1), "║"_cp);
    EXPECT_EQ(row_text(23, 79, 1), "║"_cp);
    EXPECT_NE(row_text(23, 1, 78), std::string(78, ' '));  // the author's notice
    EXPECT_EQ(SETCURSOR(rt()), 0);
  }
  // The item the bar is on, by its enhanced colour.
  int bar_item() {
    for (int i = 0; i < 6; ++i)
      if (attr(11 + i, 29) == rt().colors.attr[kEnhanced]) return i + 1;
    return 0;
  }
  void make_indexes_present() {
    for (const char* n : {"city.ntx", "county.ntx", "freq.ntx"}) touch(n);
  }
};

TEST_F(ShellTest, MenuScreenAndQuit) {
  make_indexes_present();  // the table is missing too: nothing is shown before the menu
  rt().pc.set_adapter(Adapter::VGAColor);
  at([&] {
    expect_menu_screen();
    EXPECT_EQ(bar_item(), 1);
    EXPECT_EQ(attr(11, 29), kRedBar);
    EXPECT_EQ(attr(12, 29), kBlue);
    EXPECT_EQ(attr(5, 5), kBlue);
    EXPECT_TRUE(set_on(rt(), kSetExact));
    EXPECT_TRUE(set_on(rt(), kSetConfirm));
    EXPECT_FALSE(set_on(rt(), kSetScoreboard));
    EXPECT_FALSE(set_on(rt(), kSetDeleted));
  });
  keys({'Q'});
  EXPECT_EQ(run_program(), 0);
  // Quit leaves the start-up colours, the normal cursor and a cleared screen.
  EXPECT_EQ(SETCOLOR(rt()), var_get(rt(), "DOS_COLOR").str());
  EXPECT_EQ(rt().colors.attr[kStandard], 0x07);
  EXPECT_EQ(SETCURSOR(rt()), 1);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(row_text(r), std::string(80, ' ')) << r;
  EXPECT_EQ(ROW(rt()), 0);
  EXPECT_FALSE(USED(rt()));
}

TEST_F(ShellTest, ColourChoiceByDisplayCode) {
  struct Case {
    Adapter adapter;
    int code;
    bool blue;
  } cases[] = {{Adapter::MDA, 1, false},       {Adapter::VGAMono, 7, false},
               {Adapter::MCGAMono, 11, false}, {Adapter::EGAMono, 5, true},
               {Adapter::None, -1, true},      {Adapter::VGAColor, 8, true}};
  for (const Case& c : cases) {
    reset_runtime();
    make_indexes_present();
    rt().pc.set_adapter(c.adapter);
    at([&] {
      EXPECT_EQ(rt().colors.attr[kStandard], c.blue ? kBlue : 0x07) << c.code;
      EXPECT_EQ(bar_item(), 1);
    });
    keys({'q'});
    EXPECT_EQ(run_program(), 0);
  }
}

TEST_F(ShellTest, TableAndIndexesMissingShowTheNoticeThreeTimes) {
  for (int i = 0; i < 3; ++i) {
    at([&] {
      EXPECT_EQ(row_text(10, 29, 22), "FREQUENC.DBF NOT FOUND");
      EXPECT_EQ(row_text(10, 28, 1), " ");
      EXPECT_EQ(row_text(23, 33, 13), "PRESS ANY KEY");
      EXPECT_EQ(row_text(0, 0, 1), "╔"_cp);
    });
    keys({i == 0 ? static_cast<int>(kEsc) : 'x'});
  }
  at([&] { expect_menu_screen(); });
  keys({'q'});
  EXPECT_EQ(run_program(), 0);
}

TEST_F(ShellTest, BarKeysEscAndTheLastChoice) {
  make_indexes_present();
  rt().pc.set_adapter(Adapter::VGAColor);
  at([&] { EXPECT_EQ(bar_item(), 1); });
  keys({kUp});  // stays on item 1
  at([&] { EXPECT_EQ(bar_item(), 1); });
  keys({kEnd});
  at([&] { EXPECT_EQ(bar_item(), 6); });
  keys({kDown});  // no wrap
  at([&] { EXPECT_EQ(bar_item(), 6); });
  keys({'z'});  // matches no item
  at([&] { EXPECT_EQ(bar_item(), 6); });
  keys({kEsc});  // repaint, bar back on item 1
  at([&] {
    expect_menu_screen();
    EXPECT_EQ(bar_item(), 1);
  });
  keys({'d'});  // LOOKUP: its form is read first; Esc returns to the menu
  at([&] { EXPECT_EQ(row_text(10, 2, 10), "FREQUENCY?"); });
  keys({kEsc});
  at([&] {
    expect_menu_screen();
    EXPECT_EQ(bar_item(), 4);  // the bar starts on the last choice
  });
  keys({kHome, kPgDn});  // PgDn chooses like Enter: the city listing reports its missing files
  at([&] { EXPECT_EQ(row_text(10, 20, 39), "FREQUENC.DBF AND/OR CITY.NTX IS MISSING"); });
  keys({kEnter});
  at([&] { EXPECT_EQ(bar_item(), 1); });
  keys({'Q'});
  EXPECT_EQ(run_program(), 0);
}

}  // namespace
}  // namespace kv
