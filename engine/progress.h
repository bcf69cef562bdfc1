// The progress display that a convert run drives: a gauge with a range and a position.
// The rules below are the gauge's own and every display shares them; a concrete display
// (window gauge, terminal bar, test recorder) only overrides Paint() to draw.
#pragma once

#include <cstdint>

namespace quorvane {

class ProgressDisplay {
  public:
    ProgressDisplay() = default;
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    virtual ~ProgressDisplay() = default;

    // A new display holds MinValue 0, MaxValue 100 and Progress 0.
    std::int32_t MinValue() const { return min_; }
    std::int32_t MaxValue() const { return max_; }
    std::int32_t Progress() const { return progress_; }

    // The same value does nothing. A value above MaxValue raises Exception
    // "Value must be between -2147483647 and <MaxValue - 1>" and changes nothing.
    // Otherwise MinValue takes it, Progress is raised to it if lower, and the display paints.
    void SetMinValue(std::int32_t value);

    // 0 does nothing at all. A value below MinValue raises Exception
    // "Value must be between <MinValue + 1> and 2147483647" and changes nothing.
    // Otherwise MaxValue takes it (also when unchanged), Progress is lowered to it if
    // higher, and the display paints.
    void SetMaxValue(std::int32_t value);

    // The value is clamped into [MinValue, MaxValue]. An unchanged Progress does nothing;
    // otherwise Progress takes it and the display paints only if PercentDone() changed.
    void SetProgress(std::int32_t value);

    // Whole-number percentage: 0 for an empty range, else the floor of
    // (Progress - MinValue) * 100 / (MaxValue - MinValue).
    int PercentDone() const;

  protected:
    // Draws the display now, before the setter that asked for it returns. The default
    // draws nothing.
    virtual void Paint() {}

  private:
    // Finds the Progress values that show the same percentage as now, so that stepping
    // Progress costs a comparison rather than a division.
    void UpdateSamePercent();

    std::int32_t min_ = 0;
    std::int32_t max_ = 100;
    std::int32_t progress_ = 0;
    std::int64_t samePercentLow_ = 0;
    std::int64_t samePercentHigh_ = 0;
};

}  // namespace quorvane
