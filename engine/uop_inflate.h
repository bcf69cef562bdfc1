// Inflating a container's entries ahead of the one being written, on worker threads, so
// that a conversion runs at the speed of its reads and writes rather than of one
// processor's inflating. Every file access stays on the calling thread: it reads an
// entry's stored bytes, a worker inflates them in memory with the same checks as
// UopEntryStream, and the caller takes the entries back in the order it gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "uop.h"

namespace quorvane {

class UopInflatePool {
  public:
    // Entries larger than this are not inflated ahead: the caller streams them.
    static constexpr std::uint32_t MaxEntryBytes = 4u << 20;

    // `threads` workers (0: none, every entry is streamed by the caller).
    explicit UopInflatePool(unsigned threads);
    ~UopInflatePool();
    UopInflatePool(const UopInflatePool&) = delete;
    UopInflatePool& operator=(const UopInflatePool&) = delete;

    // Whether `entry` is inflated ahead (zlib, and small enough).
    static bool TakesAhead(const UopEntry& entry);

    // Reads the entry's stored bytes from `file` now and inflates them on a worker. The
    // result is the entry's decompressed bytes, or the Exception UopEntryStream would
    // raise, naming the entry by `name` and the file by its path.
    std::future<std::string> Submit(ReadableFile& file, const UopEntry& entry, std::string name);

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void Run();

    struct State;
    std::unique_ptr<State> state_;
    std::vector<std::thread> threads_;
};

// The number of workers a conversion uses: the processors but one, at most 8.
unsigned UopInflateThreads();

}  // namespace quorvane
