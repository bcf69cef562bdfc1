/*
 * Draws a progress bar on one terminal line. Paint remembers the text it last drew, which lets it
 * skip identical repaints and tells Finish whether a line needs ending.
 */
#include "cli/terminal_progress.h"

#include <algorithm>

namespace quorvane {

namespace {
constexpr int BarCells = 40;
}

std::string TerminalProgress::BarText(int percent) {
    // The clamp keeps both fill counts from going negative and the number within its buffer.
    percent = std::clamp(percent, 0, 100);
    // Rounds down: 42 percent fills 16 cells, and 99 fills 39.
    const int filled = percent * BarCells / 100;
    std::string text = "[";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(BarCells - filled), ' ');
    char number[8];
    std::snprintf(number, sizeof number, "] %3d%%", percent);
    return text + number;
}

void TerminalProgress::Paint() {
    if (!enabled_) {
        return;
    }
    std::string text = BarText(PercentDone());
    if (text == shown_) {
        return;
    }
    // One write per repaint: a carriage return brings the cursor back over the old bar.
    const std::string line = "\r" + label_ + text;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    shown_ = std::move(text);
}

void TerminalProgress::Finish() {
    if (!shown_.empty()) {
        std::fputc('\n', out_);
        std::fflush(out_);
        // Forgetting the bar makes a second call do nothing.
        shown_.clear();
    }
}

}  // namespace quorvane
