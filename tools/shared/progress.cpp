// Progress: drawing the bar (see progress.h).
#include "shared/progress.h"

#include <algorithm>
#include <cstdio>

namespace kv::tools {

namespace {

constexpr int64_t kIntervalMs = 100;  // between redraws

}  // namespace

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 left
    // and one with 3 left. The test on i keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string counted(uint64_t n, const std::string& noun) {
  std::string s = grouped(n) + " ";
  if (n == 1) return s + noun;
  // A final "y" becomes "ies", as in "3 entries". Zero takes the plural too, since only 1 returns
  // above.
  if (!noun.empty() && noun.back() == 'y') return s + noun.substr(0, noun.size() - 1) + "ies";
  return s + noun + "s";
}

Progress::Progress(Console& console, platform::Clock& clock, std::string label, uint64_t total)
    : console_(console),
      on_(console.err_is_terminal()),
      label_(std::move(label)),
      total_(total),
      clock_(clock) {
  // Both times start equal, so maybe_draw() waits a full interval after the first bar.
  start_ms_ = last_ms_ = clock_.monotonic_ms();
  if (on_) draw(0, 0);
}

Progress::~Progress() { finish(); }

void Progress::maybe_draw(uint64_t done, uint64_t rows) {
  if (clock_.monotonic_ms() - last_ms_ >= kIntervalMs) draw(done, rows);
}

void Progress::draw(uint64_t done, uint64_t rows) {
  if (!on_) return;
  int64_t now = clock_.monotonic_ms();
  last_ms_ = now;
  double secs = static_cast<double>(now - start_ms_) / 1000.0;
  std::string tail = "  " + grouped(rows) + " rows";
  // No rate is shown for the first 50 ms, which also avoids dividing by zero.
  if (secs > 0.05)
    tail += "  " + grouped(static_cast<uint64_t>(static_cast<double>(rows) / secs)) + " rows/s";
  std::string head = label_ + " ";
  int cols = console_.err_columns();
  if (cols <= 0) cols = 80;
  std::string line = head;
  if (total_ > 0) {
    // The cap at 1.0 keeps filled from exceeding width; otherwise width - filled would go negative
    // and turn into a huge size_t.
    double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    char pct[8];
    std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(share * 100));
    // The 7 is two brackets and the five characters of " 100%"; the 1 leaves the last column free.
    // With 80 columns, a head of 9 and a tail of 20, the bar gets 43.
    int room = cols - 1 - static_cast<int>(head.size() + tail.size() + 7);
    int width = std::clamp(room, 10, 50);
    int filled = static_cast<int>(share * width);
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(width - filled), '.') + "]" + pct;
  }
  line += tail;
  // The bar never shrinks below 10, so a narrow terminal can still overflow. The cut keeps the
  // line from wrapping, as a carriage return goes back only to the start of the current row.
  if (static_cast<int>(line.size()) >= cols)
    line.resize(static_cast<size_t>(std::max(cols - 1, 0)));
  // Carriage return, the line, then erase whatever a longer earlier line left.
  console_.err("\r" + line + "\x1b[K");
}

void Progress::finish() {
  if (!on_) return;
  console_.err("\r\x1b[K");
  // Clearing on_ makes later updates and the destructor's own finish() do nothing, so a summary
  // printed in between is not erased.
  on_ = false;
}

}  // namespace kv::tools
