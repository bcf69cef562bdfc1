#include "progress.h"

#include <limits>
#include <string>

#include "exceptions.h"

namespace quorvane {

namespace {

// The bounds of the refusal are computed as the gauge computes them: in 32 bits, wrapping.
std::int32_t Wrap(std::int64_t value) {
    return static_cast<std::int32_t>(value);
}

[[noreturn]] void Refuse(std::int32_t low, std::int32_t high) {
    throw Exception("Value must be between " + std::to_string(low) + " and " +
                    std::to_string(high));
}

}  // namespace

void ProgressDisplay::SetMinValue(std::int32_t value) {
    if (value == min_) {
        return;
    }
    if (value > max_) {
        Refuse(-2147483647, Wrap(std::int64_t{max_} - 1));
    }
    min_ = value;
    if (progress_ < min_) {
        progress_ = min_;
    }
    UpdateSamePercent();
    Paint();
}

void ProgressDisplay::SetMaxValue(std::int32_t value) {
    if (value == 0) {
        return;
    }
    if (value < min_) {
        Refuse(Wrap(std::int64_t{min_} + 1), 2147483647);
    }
    max_ = value;
    if (progress_ > max_) {
        progress_ = max_;
    }
    UpdateSamePercent();
    Paint();
}

void ProgressDisplay::SetProgress(std::int32_t value) {
    if (value < min_) {
        value = min_;
    }
    if (value > max_) {
        value = max_;
    }
    if (value == progress_) {
        return;
    }
    progress_ = value;
    if (value < samePercentLow_ || value > samePercentHigh_) {
        UpdateSamePercent();
        Paint();
    }
}

// Progress lies within [MinValue, MaxValue], so the quotient is never negative, and the
// integer division gives exactly the floor of the real quotient.
int ProgressDisplay::PercentDone() const {
    if (max_ == min_) {
        return 0;
    }
    return static_cast<int>((std::int64_t{progress_} - min_) * 100 / (std::int64_t{max_} - min_));
}

void ProgressDisplay::UpdateSamePercent() {
    const std::int64_t range = std::int64_t{max_} - min_;
    if (range == 0) {
        samePercentLow_ = std::numeric_limits<std::int64_t>::min();
        samePercentHigh_ = std::numeric_limits<std::int64_t>::max();
        return;
    }
    // Percentage k holds for k * range <= (p - min) * 100 < (k + 1) * range.
    const std::int64_t k = PercentDone();
    auto ceilDiv = [](std::int64_t a) { return (a + 99) / 100; };
    samePercentLow_ = min_ + ceilDiv(k * range);
    samePercentHigh_ = min_ + ceilDiv((k + 1) * range) - 1;
}

}  // namespace quorvane
