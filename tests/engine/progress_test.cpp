/*
 * Pins down the progress gauge: which ranges it accepts, how progress follows them and when it
 * paints. RecordingDisplay keeps a frame for each paint, so a test can count the paints and read
 * the percentage and progress shown in them. Changing the range can paint too, which is why
 * several tests clear the frames after their setup. The sorting of the patch list relies on these
 * rules, above all on a maximum of 0 being ignored and a negative one refused.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/exceptions.h"
#include "fixture.h"

namespace quorvane {
namespace {

using testing::RecordingDisplay;

TEST(ProgressDisplay, StartsAtZeroOfHundred) {
    RecordingDisplay p;
    EXPECT_EQ(p.MinValue(), 0);
    EXPECT_EQ(p.MaxValue(), 100);
    EXPECT_EQ(p.Progress(), 0);
    EXPECT_EQ(p.PercentDone(), 0);
    // Construction alone paints nothing.
    EXPECT_TRUE(p.Frames.empty());
}

TEST(ProgressDisplay, RefusesRangesWithTheGaugesMessages) {
    RecordingDisplay p;
    // The bounds in the messages come from the other end of the current range: MinValue + 1 for a
    // new maximum, MaxValue - 1 for a new minimum. With the range 0 to 100 that gives 1 and 99.
    EXPECT_EQ(testing::MessageOf([&] { p.SetMaxValue(-5); }),
              "Value must be between 1 and 2147483647");
    EXPECT_EQ(testing::MessageOf([&] { p.SetMinValue(150); }),
              "Value must be between -2147483647 and 99");
    // MaxValue itself is accepted as a minimum; the message still names MaxValue - 1.
    EXPECT_EQ(testing::MessageOf([&] { p.SetMinValue(100); }), "(no exception)");
    EXPECT_EQ(testing::MessageOf([&] { p.SetMaxValue(99); }),
              "Value must be between 101 and 2147483647");
    EXPECT_EQ(p.MinValue(), 100);
    EXPECT_EQ(p.MaxValue(), 100);

    RecordingDisplay top;
    // The maximum has to go up first, because a minimum above the current maximum is refused. With
    // the minimum at 2147483647, the MinValue + 1 in the message is expected as -2147483648.
    top.SetMaxValue(2147483647);
    top.SetMinValue(2147483647);
    EXPECT_EQ(testing::MessageOf([&] { top.SetMaxValue(5); }),
              "Value must be between -2147483648 and 2147483647");
}

TEST(ProgressDisplay, RefusalChangesNothing) {
    RecordingDisplay p;
    p.SetProgress(40);
    const auto frames = p.Frames.size();
    EXPECT_THROW(p.SetMaxValue(-1), Exception);
    // 101 is the smallest minimum refused here, as 100 equals the maximum and would be taken.
    EXPECT_THROW(p.SetMinValue(101), Exception);
    EXPECT_EQ(p.MinValue(), 0);
    EXPECT_EQ(p.MaxValue(), 100);
    EXPECT_EQ(p.Progress(), 40);
    EXPECT_EQ(p.Frames.size(), frames);
}

TEST(ProgressDisplay, ClampsProgressAndMovesItWithTheRange) {
    RecordingDisplay p;
    p.SetMaxValue(10);
    // Progress outside the range is moved to the nearer end without an exception, unlike a bad
    // minimum or maximum.
    p.SetProgress(12);
    EXPECT_EQ(p.Progress(), 10);
    p.SetProgress(-3);
    EXPECT_EQ(p.Progress(), 0);
    p.SetProgress(8);
    p.SetMaxValue(5);  // lowers Progress
    EXPECT_EQ(p.Progress(), 5);
    p.SetMinValue(3);
    p.SetProgress(1);
    EXPECT_EQ(p.Progress(), 3);
    p.SetMaxValue(20);
    p.SetMinValue(7);  // raises Progress
    EXPECT_EQ(p.Progress(), 7);
}

TEST(ProgressDisplay, MaxValueZeroAndUnchangedMinimumDoNothing) {
    RecordingDisplay p;
    p.SetProgress(50);
    p.Frames.clear();
    // 0 is neither taken nor refused, although -1 throws. The sort of a single patch depends on
    // this to keep the old maximum.
    p.SetMaxValue(0);
    p.SetMinValue(0);
    p.SetProgress(50);
    EXPECT_EQ(p.MaxValue(), 100);
    EXPECT_EQ(p.Progress(), 50);
    EXPECT_TRUE(p.Frames.empty());
    // An unchanged maximum is still taken and painted.
    p.SetMaxValue(100);
    EXPECT_EQ(p.Frames.size(), 1u);
}

TEST(ProgressDisplay, PaintsOnlyWhenThePercentageChanges) {
    RecordingDisplay p;
    p.SetMaxValue(393216);
    // Setting the maximum paints, and that frame would upset the count of exactly 100 below.
    p.Frames.clear();
    for (int i = 1; i <= 393216; ++i) {
        p.SetProgress(p.Progress() + 1);
    }
    // Percentages 1 to 100 get one frame each; 0 gets none because the gauge already stands there.
    // The assertion also guards the front and back calls that follow.
    ASSERT_EQ(p.Frames.size(), 100u);
    for (std::size_t k = 0; k < p.Frames.size(); ++k) {
        EXPECT_EQ(p.Frames[k].Percent, static_cast<int>(k) + 1);
    }
    // 1% of 393,216 is 3,932.16 steps: the first paint comes at the 3,933rd.
    EXPECT_EQ(p.Frames.front().Progress, 3933);
    EXPECT_EQ(p.Frames.back().Progress, 393216);
}

// The percentage is the floor of a floating-point quotient; the display must paint
// exactly when that value changes, whatever the range and the jumps.
TEST(ProgressDisplay, PaintsExactlyWhenTheFloatingPointPercentageChanges) {
    // Works in 64 bits because the widest range spans 4294967294. The product with 100.0 is still
    // exact in a double, so only the division rounds; dividing first could move the floor at a
    // boundary.
    auto percent = [](std::int64_t p, std::int64_t lo, std::int64_t hi) {
        return lo == hi ? 0
                        : static_cast<int>(std::floor(static_cast<double>(p - lo) * 100.0 /
                                                      static_cast<double>(hi - lo)));
    };
    struct Range {
        std::int32_t Min, Max;
    } ranges[] = {{0, 1}, {0, 7}, {-50, 49}, {0, 393216}, {-2147483647, 2147483647}, {5, 5}};
    // A fixed seed with unsigned wraparound gives the same sequence on each run, so a failure can
    // be repeated. The state carries over from one range to the next.
    std::uint32_t x = 7;
    for (const Range& r : ranges) {
        RecordingDisplay p;
        p.SetMaxValue(r.Max == 0 ? 1 : r.Max);
        // Comes after the maximum so that the minimum is checked against the new upper end; for
        // 5..5 it lands exactly on it, which is allowed.
        p.SetMinValue(r.Min);
        p.SetMaxValue(r.Max == 0 ? 1 : r.Max);
        for (int i = 0; i < 5000; ++i) {
            x = x * 1664525u + 1013904223u;
            // Counts both ends, so the remainder can reach the maximum and is never taken by zero:
            // 5..5 gives 1. The widest range gives 4294967295, hence the 64-bit type.
            const std::int64_t span = std::int64_t{p.MaxValue()} - p.MinValue() + 1;
            const auto target = static_cast<std::int32_t>(
                i % 3 == 0 ? p.MinValue() + static_cast<std::int64_t>(x % span)
                           : std::min<std::int64_t>(p.Progress() + 1 + x % 3, p.MaxValue()));
            const int before = percent(p.Progress(), p.MinValue(), p.MaxValue());
            const auto frames = p.Frames.size();
            p.SetProgress(target);
            const int after = percent(p.Progress(), p.MinValue(), p.MaxValue());
            ASSERT_EQ(p.PercentDone(), after) << r.Min << ".." << r.Max << " at " << target;
            // Checks both directions: a changed percentage paints exactly once, and an unchanged
            // one not at all, even if progress moved.
            ASSERT_EQ(p.Frames.size() - frames, before != after ? 1u : 0u)
                << r.Min << ".." << r.Max << " at " << target;
        }
    }
}

TEST(ProgressDisplay, PercentageIsTheFloorAndZeroForAnEmptyRange) {
    RecordingDisplay p;
    p.SetMaxValue(3);
    p.SetProgress(2);
    // 2 * 100 / 3 is 66.67, and rounding to nearest would give 67.
    EXPECT_EQ(p.PercentDone(), 66);
    p.SetMinValue(-3);
    EXPECT_EQ(p.PercentDone(), 83);  // 5 * 100 / 6
    // Raises progress from 2 to 3 as well. The range is then empty, and the percentage is 0 even
    // though progress stands at the maximum.
    p.SetMinValue(3);
    EXPECT_EQ(p.MinValue(), p.MaxValue());
    EXPECT_EQ(p.PercentDone(), 0);
}

}  // namespace
}  // namespace quorvane
