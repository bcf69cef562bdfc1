// The progress display of the command line: a bar with the percentage, drawn over itself
// on one line of a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "engine/progress.h"

namespace quorvane {

class TerminalProgress final : public ProgressDisplay {
  public:
    // Draws on `out` when `enabled`; a disabled display keeps the rules but draws nothing.
    // A `label` stands before the bar, to tell one bar of a run from the next.
    TerminalProgress(std::FILE* out, bool enabled, std::string label = "")
        : out_(out), enabled_(enabled), label_(std::move(label)) {}

    // Ends the bar's line, if one was drawn, so that what follows starts on a fresh line.
    void Finish();

    // The line drawn for a percentage: "[#####...     ]  42%", 40 cells wide.
    static std::string BarText(int percent);

  protected:
    // Called by the display's rules whenever the gauge repaints; writes the bar over the
    // previous one unless it would look the same.
    void Paint() override;

  private:
    std::FILE* out_;
    bool enabled_;
    std::string label_;
    std::string shown_;  // the bar on the terminal now; empty before the first one
};

}  // namespace quorvane
