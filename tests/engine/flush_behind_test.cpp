#include "engine/flush_behind.h"

#include "engine/exceptions.h"
#include "engine/file_errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace quorvane {
namespace {

constexpr std::uint64_t Threshold = 100;

TEST(FlushBehind, FlushesOnlyOnceThresholdMoreBytesAreWritten) {
    std::atomic<int> flushes = 0;
    {
        FlushBehind flusher([&] { return ++flushes, 0; }, Threshold);
        flusher.Wrote(Threshold - 1);
        EXPECT_EQ(flusher.Finish(), 0);
        EXPECT_EQ(flushes, 0);
    }

    std::promise<void> flushed;
    FlushBehind flusher(
        [&] {
            if (++flushes == 1) {
                flushed.set_value();
            }
            return 0;
        },
        Threshold);
    flusher.Wrote(Threshold);
    flushed.get_future().wait();
    EXPECT_EQ(flusher.Finish(), 0);
    EXPECT_GE(flushes, 1);
    // Once finished, more writing starts no flush: the final one is the caller's.
    const int before = flushes;
    flusher.Wrote(10 * Threshold);
    EXPECT_EQ(flusher.Finish(), 0);
    EXPECT_EQ(flushes, before);
}

TEST(FlushBehind, FinishWaitsForAFlushUnderWay) {
    std::promise<void> started;
    std::atomic<bool> done = false;
    FlushBehind flusher(
        [&] {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
            return 0;
        },
        Threshold);
    flusher.Wrote(Threshold);
    started.get_future().wait();
    EXPECT_EQ(flusher.Finish(), 0);
    EXPECT_TRUE(done);
}

TEST(FlushBehind, AFailedFlushIsReportedByFinishAndEndsEarlyFlushing) {
    std::atomic<int> flushes = 0;
    std::promise<void> failed;
    FlushBehind flusher(
        [&] {
            ++flushes;
            failed.set_value();
            return EIO;
        },
        Threshold);
    flusher.Wrote(Threshold);
    failed.get_future().wait();
    flusher.Wrote(5 * Threshold);
    EXPECT_EQ(flusher.Finish(), EIO);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(flusher.Finish(), EIO);
}

// The end of a file's flushes: an early flush that failed decides even where the final
// flush passes (the system reports a writeback error once); otherwise the final one does.
TEST(FinishFlushes, AnEarlyFailureCountsAsTheFlushFailing) {
    struct Case {
        const char* Name;
        int Early;  // the early flush's result
        int Final;  // the final flush's result
        int Reported;
    } const cases[] = {
        {"both pass", 0, 0, 0},
        {"the early flush failed", EIO, 0, EIO},
        {"the final flush failed", 0, ENOSPC, ENOSPC},
        {"both failed: the first failure is told", EIO, ENOSPC, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::promise<void> flushed;
        FlushBehind flusher(
            [&] {
                flushed.set_value();
                return c.Early;
            },
            Threshold);
        flusher.Wrote(Threshold);
        flushed.get_future().wait();
        flusher.Wrote(Threshold - 1);  // no second early flush
        try {
            FinishFlushes("dir/new.mul", flusher, [&] { return c.Final; });
            EXPECT_EQ(c.Reported, 0) << "no failure reported";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Cannot flush file dir/new.mul to disk (" +
                                       SystemReason(static_cast<unsigned long>(c.Reported)) + ")");
        }
    }
}

}  // namespace
}  // namespace quorvane
