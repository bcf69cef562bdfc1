// Flushing a file to the disk while it is still being written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane {

// Runs a file's flush on a helper thread each time `threshold` more bytes have been
// written than the last flush covered; the writer never waits for it. Disks that keep
// writes in a cache spend a large file's time in the final flush, which then only has the
// last few megabytes left. Where no thread can be started, nothing is flushed early.
class FlushBehind {
  public:
    // `flush` flushes the file's data and returns 0 or the error number of its failure.
    FlushBehind(std::function<int()> flush, std::uint64_t threshold);
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;
    ~FlushBehind();

    // Tells that `count` more bytes have been written to the file.
    void Wrote(std::uint64_t count);

    // Stops flushing early, waits for a flush under way and returns the error number of
    // the first flush that failed, or 0. The final flush is the caller's.
    int Finish();

  private:
    void Run();

    std::function<int()> flush_;
    std::uint64_t threshold_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::uint64_t written_ = 0;
    bool finishing_ = false;
    bool noThread_ = false;
    int error_ = 0;
};

// The flush of a new file at its end: stops `early`, then flushes with `flush` (0 or the
// system's error code). An early flush that failed counts as this one failing, since the
// system may report lost writes only once. Raises FlushError naming `path` when either
// failed.
void FinishFlushes(const std::string& path, FlushBehind& early, const std::function<int()>& flush);

}  // namespace quorvane
