// The alert box and the standard error handling of failed operations.
#include "services/error.h"

#include <algorithm>

#include "codepage/cp437.h"
#include "services/database.h"
#include "services/keyboard.h"
#include "services/printer.h"
#include "services/scoped.h"
#include "services/screen.h"
#include "services/settings.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv {

namespace {

// How many abandonable() calls are running: Menu is offered while one is.
struct MenuBehind {
  int depth = 0;
};

constexpr size_t kAlertText = platform::kCols - 6;  // the widest line ALERT shows whole

// Breaks text at blanks into lines that ALERT shows whole.
void add_wrapped(std::vector<std::string>& lines, const std::string& text) {
  size_t at = 0;
  while (text.size() - at > kAlertText) {
    size_t cut = text.rfind(' ', at + kAlertText);
    if (cut == std::string::npos || cut <= at) cut = at + kAlertText;
    lines.push_back(text.substr(at, cut - at));
    at = cut < text.size() && text[cut] == ' ' ? cut + 1 : cut;
  }
  lines.push_back(text.substr(at));
}

}  // namespace

int ALERT(Runtime& rt, const std::vector<std::string>& lines,
          const std::vector<std::string>& choices) {
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.size());
  std::string bar;
  for (const auto& c : choices) bar += "  " + c + "  ";
  width = std::min<size_t>(std::max(width, bar.size()) + 4, platform::kCols - 2);
  int height = static_cast<int>(lines.size()) + 4;
  int top = (platform::kRows - height) / 2;
  int left = (platform::kCols - static_cast<int>(width)) / 2;
  int bottom = top + height - 1, right = left + static_cast<int>(width) - 1;

  // The alert comes over any screen, in the middle of any operation: what
  // it covers, the cursor and its shape are put back however it is left.
  const ScopedRegion covered(rt, top, left, bottom, right);
  const ScopedPosition position(rt);
  const ScopedCursor hidden(rt, 0);
  uint8_t std_attr = rt.colors.attr[kStandard], enh_attr = rt.colors.attr[kEnhanced];

  DISPBOX(rt, top, left, bottom, right, Value("┌─┐│┘─└│ "_cp), std_attr);
  for (size_t i = 0; i < lines.size(); ++i) {
    DEVPOS(rt, top + 1 + static_cast<int>(i), left + 2);
    DEVOUT(rt, PAD(lines[i], static_cast<long long>(width) - 4), std_attr);
  }
  int choice = 0;
  auto draw_bar = [&] {
    int col = left + (static_cast<int>(width) - static_cast<int>(bar.size())) / 2;
    for (size_t i = 0; i < choices.size(); ++i) {
      DEVPOS(rt, bottom - 1, col + 1);
      DEVOUT(rt, " " + choices[i] + " ", static_cast<int>(i) == choice ? enh_attr : std_attr);
      col += static_cast<int>(choices[i].size()) + 4;
    }
  };
  int result = -1;
  while (result < 0) {
    draw_bar();
    int key = INKEY(rt, 0);
    int n = static_cast<int>(choices.size());
    if (key == kLeft || key == kUp) {
      choice = (choice + n - 1) % n;
    } else if (key == kRight || key == kDown || key == kTab) {
      choice = (choice + 1) % n;
    } else if (key == kEnter) {
      result = choice + 1;
    } else if (key == kEsc) {
      result = 0;
    } else if (key > 32 && key < 256) {
      for (int i = 0; i < n; ++i)
        if (!choices[static_cast<size_t>(i)].empty() &&
            UPPER(std::string(1, choices[static_cast<size_t>(i)][0]))[0] ==
                UPPER(std::string(1, static_cast<char>(key)))[0]) {
          result = i + 1;
          break;
        }
    }
  }
  return result;
}

ErrorChoice standard_error(Runtime& rt, const ErrorInfo& info) {
  std::vector<std::string> lines{info.description + ": " + info.file};
  if (!info.reason.empty()) add_wrapped(lines, info.reason);
  if (!info.remedy.empty()) add_wrapped(lines, info.remedy);
  std::vector<std::string> choices{"Quit"};
  std::vector<ErrorChoice> meaning{ErrorChoice::Quit};
  if (info.can_retry) {
    choices.push_back("Retry");
    meaning.push_back(ErrorChoice::Retry);
  }
  if (info.can_default) {
    choices.push_back("Default");
    meaning.push_back(ErrorChoice::Default);
  }
  bool menu = info.can_menu && rt.module<MenuBehind>().depth > 0;
  if (menu) choices.push_back("Menu");
  for (;;) {
    int c = ALERT(rt, lines, choices);
    if (c == 0) continue;  // Esc does not dismiss an error: a choice must be made
    if (menu && static_cast<size_t>(c) == choices.size()) throw BackToMenu{};
    ErrorChoice choice = meaning[static_cast<size_t>(c - 1)];
    if (choice == ErrorChoice::Quit) throw ProgramExit{1};
    return choice;
  }
}

bool abandonable(Runtime& rt, const std::function<void()>& op) {
  struct Depth {
    int& n;
    explicit Depth(int& d) : n(d) { ++n; }
    ~Depth() { --n; }
  };
  try {
    Depth d(rt.module<MenuBehind>().depth);
    op();
    return true;
  } catch (const BackToMenu&) {
  }
  // The operation is left as Quit would leave it, minus the exit: the print
  // job ends and the tables close, so the menu holds nothing open.
  SET(rt, kSetPrinter, "OFF");
  close_all_tables(rt);
  return false;
}

bool guarded(Runtime& rt, const std::function<void()>& op) {
  for (;;) {
    ErrorInfo info;
    try {
      op();
      return true;
    } catch (const table::TableError& e) {
      info =
          ErrorInfo{table::op_name(e.op), e.file, e.reason, e.can_retry, e.can_default, false, ""};
      // An index error leaves the operation nothing to go on with, but the
      // rest of the program may still serve: the user can go back to the menu.
      info.can_menu = e.op == table::TableOp::Index;
      if (e.rebuild_mends) info.remedy = "rebuild the index files with menu item E";
      if (e.nothing_written) info.remedy = "the change was not saved";
    } catch (const PrinterError& e) {
      info = ErrorInfo{"Print error", e.file, e.reason, true, true, false, ""};
    }
    if (standard_error(rt, info) == ErrorChoice::Default) return false;
  }
}

}  // namespace kv
