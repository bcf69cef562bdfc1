#include "engine/progress.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"

namespace quorvane {
namespace {

TEST(ProgressDisplay, StartsAtZeroOfHundred) {
    ProgressDisplay p;
    EXPECT_EQ(p.MinValue(), 0);
    EXPECT_EQ(p.MaxValue(), 100);
    EXPECT_EQ(p.Progress(), 0);
}

}  // namespace
}  // namespace quorvane
