// Inflating a container's entries ahead of the one being written, on worker threads, so
// that a conversion runs at the speed of its reads and writes rather than of one
// processor's inflating. Every file access stays on the calling thread: it reads an
// entry's stored bytes, a worker inflates them in memory with the same checks as
// UopEntryStream, and the caller takes the entries back in the order it gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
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

// A writer's items in order, each with the entry it inflates (or none), the entries
// inflated on a pool's workers ahead of the item being written: a few per worker, and at
// most MaxBytes of stored and inflated bytes held at once.
class UopInflateAhead {
  public:
    static constexpr std::uint64_t MaxBytes = std::uint64_t{16} << 20;

    // `entryOf(i)`: the entry that item i (of `items`) inflates, or nullptr; `nameOf` names
    // an entry in messages. Every entry is read from `file`, on the calling thread.
    UopInflateAhead(ReadableFile& file, std::size_t items,
                    std::function<const UopEntry*(std::size_t)> entryOf,
                    std::function<std::string(const UopEntry&)> nameOf);

    // The next item's inflated bytes, or nothing where the writer streams its entry itself
    // (none, or one that TakesAhead declines). Raises the Exception its inflating raised.
    std::optional<std::string> Next();

  private:
    struct Ahead {
        std::optional<std::future<std::string>> Bytes;
        std::uint64_t Weight = 0;
    };

    ReadableFile& file_;
    std::size_t items_;
    std::function<const UopEntry*(std::size_t)> entryOf_;
    std::function<std::string(const UopEntry&)> nameOf_;
    UopInflatePool pool_;
    std::deque<Ahead> ahead_;
    std::size_t scheduled_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace quorvane
