#include "progress.h"

#include <cmath>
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
    const int before = PercentDone();
    progress_ = value;
    if (PercentDone() != before) {
        Paint();
    }
}

int ProgressDisplay::PercentDone() const {
    if (max_ == min_) {
        return 0;
    }
    const double done = static_cast<double>(std::int64_t{progress_} - min_) * 100.0 /
                        static_cast<double>(std::int64_t{max_} - min_);
    return static_cast<int>(std::floor(done));
}

}  // namespace quorvane
