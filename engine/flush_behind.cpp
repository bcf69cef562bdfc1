/*
 * Reported bytes add up under a mutex, and the helper thread starts only once they reach the
 * threshold, so a small file never gets one. Run() flushes with the mutex released, letting
 * Wrote() keep counting meanwhile. Finish() ends the thread by flag and join, and may be called
 * again, as the destructor does.
 */
#include "flush_behind.h"

#include <system_error>
#include <utility>

#include "file_errors.h"

namespace quorvane {

FlushBehind::FlushBehind(std::function<int()> flush, std::uint64_t threshold)
    : flush_(std::move(flush)), threshold_(threshold) {}

FlushBehind::~FlushBehind() {
    Finish();
}

void FlushBehind::Wrote(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    written_ += count;
    if (finishing_ || noThread_ || error_ != 0) {
        return;
    }
    if (!thread_.joinable()) {
        if (written_ < threshold_) {
            return;
        }
        try {
            thread_ = std::thread(&FlushBehind::Run, this);
        } catch (const std::system_error&) {
            noThread_ = true;
            return;
        }
    }
    wake_.notify_one();
}

int FlushBehind::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Needs no lock: after the join no other thread can set it.
    return error_;
}

void FlushBehind::Run() {
    std::unique_lock lock(mutex_);
    std::uint64_t flushed = 0;
    for (;;) {
        wake_.wait(lock, [&] { return finishing_ || written_ - flushed >= threshold_; });
        if (finishing_) {
            return;
        }
        // Taken before unlocking, since bytes reported during the flush may miss it. With
        // threshold 100, a flush begun at 120 that ends at 230 leaves 110 uncovered, so the next
        // starts without waiting.
        const std::uint64_t covered = written_;
        lock.unlock();
        const int error = flush_();
        lock.lock();
        flushed = covered;
        if (error != 0) {
            // Later flushes may not report it again; it is kept for Finish().
            error_ = error;
            return;
        }
    }
}

void FinishFlushes(const std::string& path, FlushBehind& early, const std::function<int()>& flush) {
    int error = early.Finish();
    if (error == 0) {
        error = flush();
    }
    if (error != 0) {
        throw FlushError(path, SystemReason(static_cast<unsigned long>(error)));
    }
}

}  // namespace quorvane
