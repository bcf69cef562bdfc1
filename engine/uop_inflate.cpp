/*
 * Reads entries' stored bytes on the calling thread, inflates them on worker threads and hands the
 * results back in item order. Next tops up a queue of futures through Submit, which queues a job;
 * a worker in Run inflates it, and Next waits on the front future. The mutex guards the job queue
 * and the stop flag, while the futures and the byte count belong to the thread that calls Next.
 * Next must be called once per item, in order, since an item that is not inflated ahead still
 * takes a place.
 */
#include "engine/uop_inflate.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/copier.h"

namespace quorvane {

namespace {

// An entry's stored bytes as a file of their own, for UopEntryStream.
class StoredBytes final : public ReadableFile {
  public:
    StoredBytes(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

    const std::string& Path() const override { return path_; }
    std::uint64_t Size() override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Also keeps the subtraction below from wrapping when the offset lies past the end.
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
        std::copy_n(bytes_.data() + offset, n, static_cast<char*>(buffer));
        return n;
    }

  private:
    std::string path_;
    std::string bytes_;
};

}  // namespace

struct UopInflatePool::State {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::packaged_task<std::string()>> Jobs;
    bool Stop = false;
};

UopInflatePool::UopInflatePool(unsigned threads) : state_(std::make_unique<State>()) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back(&UopInflatePool::Run, this);
    }
}

// Jobs still queued are run before the workers end, because Run returns only once the queue is
// empty.
UopInflatePool::~UopInflatePool() {
    {
        const std::lock_guard lock(state_->Mutex);
        // Set under the lock so that a worker about to sleep cannot miss the change.
        state_->Stop = true;
    }
    state_->Wake.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

bool UopInflatePool::TakesAhead(const UopEntry& entry) {
    return entry.Compression == UopZlib && entry.StoredSize <= MaxEntryBytes &&
           entry.DecompressedSize <= MaxEntryBytes;
}

std::future<std::string> UopInflatePool::Submit(ReadableFile& file, const UopEntry& entry, std::string name) {
    std::string stored(entry.StoredSize, '\0');
    ReadExactly(file, entry.DataOffset(), reinterpret_cast<unsigned char*>(stored.data()), stored.size());
    UopEntry inMemory = entry;
    // The copy in memory starts at the first stored byte, without the data header, so DataOffset()
    // must come to 0.
    inMemory.Offset = 0;
    inMemory.HeaderLength = 0;
    // The task keeps an exception raised while inflating and rethrows it from the future's get().
    std::packaged_task<std::string()> job(
        [path = file.Path(), stored = std::move(stored), inMemory, name = std::move(name)]() mutable {
            StoredBytes bytes(path, std::move(stored));
            UopEntryStream stream(bytes, inMemory, name);
            std::string data(inMemory.DecompressedSize, '\0');
            std::size_t done = 0;
            auto* out = reinterpret_cast<unsigned char*>(data.data());
            // The last read, of nothing left, checks the end of the stream.
            while (const std::size_t n = stream.Read(out + done, data.size() - done)) {
                done += n;
            }
            return data;
        });
    std::future<std::string> result = job.get_future();
    {
        const std::lock_guard lock(state_->Mutex);
        state_->Jobs.push_back(std::move(job));
    }
    state_->Wake.notify_one();
    return result;
}

void UopInflatePool::Run() {
    for (;;) {
        std::packaged_task<std::string()> job;
        {
            std::unique_lock lock(state_->Mutex);
            state_->Wake.wait(lock, [&] { return state_->Stop || !state_->Jobs.empty(); });
            // Awake with no job means Stop is set.
            if (state_->Jobs.empty()) {
                return;
            }
            job = std::move(state_->Jobs.front());
            state_->Jobs.pop_front();
        }
        // Runs outside the lock, so that workers inflate side by side and Submit is not held up.
        job();
    }
}

unsigned UopInflateThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    // 4 processors give 3 workers and 16 give 8; one, or an unknown count (0), gives none.
    return std::min(8u, processors > 1 ? processors - 1 : 0u);
}

UopInflateAhead::UopInflateAhead(ReadableFile& file, std::size_t items,
                                 std::function<const UopEntry*(std::size_t)> entryOf,
                                 std::function<std::string(const UopEntry&)> nameOf)
    : file_(file),
      items_(items),
      entryOf_(std::move(entryOf)),
      nameOf_(std::move(nameOf)),
      pool_(UopInflateThreads()) {}

std::optional<std::string> UopInflateAhead::Next() {
    // 8 workers look 16 items ahead; without workers the window is 0, nothing is scheduled and
    // every call returns nothing.
    const std::size_t window = std::size_t{pool_.Threads()} * 2;
    while (scheduled_ < items_ && ahead_.size() < window && bytes_ < MaxBytes) {
        const UopEntry* coming = entryOf_(scheduled_++);
        if (coming != nullptr && UopInflatePool::TakesAhead(*coming)) {
            const std::uint64_t weight = std::uint64_t{coming->StoredSize} + coming->DecompressedSize;
            ahead_.push_back({pool_.Submit(file_, *coming, nameOf_(*coming)), weight});
            bytes_ += weight;
        } else {
            // An empty place keeps the queue in step with the caller's items.
            ahead_.push_back({});
        }
    }
    if (ahead_.empty()) {
        return std::nullopt;
    }
    Ahead taken = std::move(ahead_.front());
    ahead_.pop_front();
    if (!taken.Bytes) {
        return std::nullopt;
    }
    // Taken off before get(), which may raise, so the count matches what is still queued.
    bytes_ -= taken.Weight;
    return taken.Bytes->get();
}

}  // namespace quorvane
