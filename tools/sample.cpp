#include "tools/sample.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/exceptions.h"
#include "tools/random.h"

namespace quorvane {

namespace {

// Names of the independent random streams; each takes a block or entry number as index.
enum Stream : std::uint64_t {
    EmptyRuns = 1,
    BlockLayout,
    BlockItems,
    GapBytes,
    PatchTable,
    PatchItems,
    OtherBytes,
};

constexpr std::size_t ItemSize = 7;
// Blocks stay within the formats' nominal 280,000 bytes, as real ones do.
constexpr std::uint32_t MaxItemsPerBlock = 280000 / ItemSize;
constexpr std::size_t WriteBufferSize = std::size_t{4} << 20;

std::string SystemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// A file descriptor that is closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

#if defined(_WIN32)
// The three output files of a run, created in one folder. Until Commit() the destructor
// removes every file that was created, so a failed run leaves no partial sample behind.
// Windows has no folder descriptors: the files are named by their paths.
class OutputFolder {
  public:
    OutputFolder(const std::string& dir, bool force) : dir_(dir), force_(force) {
        DWORD attributes = ::GetFileAttributesA(dir.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            if (::_mkdir(dir.c_str()) != 0) {
                throw Exception(SystemError("Cannot create folder", dir, errno));
            }
            attributes = ::GetFileAttributesA(dir.c_str());
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            throw Exception(SystemError("Cannot open folder", dir, ENOTDIR));
        }
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder() {
        if (!committed_) {
            for (const auto& name : created_) {
                ::_unlink(PathOf(name).c_str());
            }
        }
    }

    std::string PathOf(const std::string& name) const {
        // The last byte counts only as a character of its own, not as the second byte of a
        // double-byte one (which may have a backslash's code).
        bool separator = false;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            const auto byte = static_cast<unsigned char>(dir_[i]);
            separator = byte == '/' || byte == '\\';
            if (::IsDBCSLeadByte(byte) && i + 1 < dir_.size()) {
                separator = false;
                ++i;
            }
        }
        return dir_.empty() || separator ? dir_ + name : dir_ + "\\" + name;
    }

    // Refuses, before anything is written, when one of the names is taken and the run may
    // not replace it.
    void CheckFree(std::initializer_list<const char*> names) const {
        if (force_) {
            return;
        }
        for (const char* name : names) {
            if (::GetFileAttributesA(PathOf(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
                throw Exception(PathOf(name) + " already exists (--force replaces it)");
            }
            if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
                throw Exception(SystemError("Cannot examine", PathOf(name), EACCES));
            }
        }
    }

    // Creates `name` in the folder. A file that is already there is replaced only with
    // force, and then as a name: it is removed first, never written through.
    Descriptor Create(const std::string& name) {
        const std::string path = PathOf(name);
        if (force_ && ::_unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw Exception(SystemError("Cannot replace", path, errno));
        }
        const int fd =
            ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) {
                throw Exception(path + " already exists (--force replaces it)");
            }
            throw Exception(SystemError("Cannot create", path, errno));
        }
        created_.push_back(name);
        return Descriptor(fd);
    }

    void Commit() { committed_ = true; }

  private:
    std::string dir_;
    bool force_;
    std::vector<std::string> created_;
    bool committed_ = false;
};

#else
// The three output files of a run, created in one folder. Until Commit() the destructor
// removes every file that was created, so a failed run leaves no partial sample behind.
class OutputFolder {
  public:
    OutputFolder(const std::string& dir, bool force) : dir_(dir), force_(force) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdir(dir.c_str(), 0777) != 0) {
                throw Exception(SystemError("Cannot create folder", dir, errno));
            }
            fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) {
            throw Exception(SystemError("Cannot open folder", dir, errno));
        }
        fd_ = std::make_unique<Descriptor>(fd);
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder() {
        if (!committed_) {
            for (const auto& name : created_) {
                ::unlinkat(fd_->Get(), name.c_str(), 0);
            }
        }
    }

    std::string PathOf(const std::string& name) const {
        return dir_.empty() || dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
    }

    // Refuses, before anything is written, when one of the names is taken and the run may
    // not replace it.
    void CheckFree(std::initializer_list<const char*> names) const {
        if (force_) {
            return;
        }
        for (const char* name : names) {
            struct stat st;
            if (::fstatat(fd_->Get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                throw Exception(PathOf(name) + " already exists (--force replaces it)");
            }
            if (errno != ENOENT) {
                throw Exception(SystemError("Cannot examine", PathOf(name), errno));
            }
        }
    }

    // Creates `name` in the folder. A file that is already there is replaced only with
    // force, and then as a name: a symbolic link is removed, never followed, so nothing
    // outside the folder is ever written.
    Descriptor Create(const std::string& name) {
        if (force_ && ::unlinkat(fd_->Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            throw Exception(SystemError("Cannot replace", PathOf(name), errno));
        }
        const int fd = ::openat(fd_->Get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                throw Exception(PathOf(name) + " already exists (--force replaces it)");
            }
            throw Exception(SystemError("Cannot create", PathOf(name), errno));
        }
        created_.push_back(name);
        return Descriptor(fd);
    }

    void Commit() { committed_ = true; }

  private:
    std::string dir_;
    bool force_;
    std::unique_ptr<Descriptor> fd_;
    std::vector<std::string> created_;
    bool committed_ = false;
};

#endif

// Sequential output through one large buffer: a system call per few MiB, none per item.
class BufferedFile {
  public:
    BufferedFile(Descriptor fd, std::string path)
        : fd_(fd.Release()), path_(std::move(path)), buffer_(new unsigned char[WriteBufferSize]) {}

    std::uint64_t Size() const { return written_ + used_; }

    // Room for `count` (<= WriteBufferSize) bytes at the end of the file, to be filled by
    // the caller at once.
    unsigned char* Extend(std::size_t count) {
        if (WriteBufferSize - used_ < count) {
            Flush();
        }
        unsigned char* room = buffer_.get() + used_;
        used_ += count;
        return room;
    }

    void Append(const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t piece = std::min(count, WriteBufferSize);
            std::memcpy(Extend(piece), bytes, piece);
            bytes += piece;
            count -= piece;
        }
    }

    void Close() {
        Flush();
        if (::close(fd_.Release()) != 0) {
            throw Exception(SystemError("Cannot write", path_, errno));
        }
    }

  private:
    void Flush() {
        const unsigned char* p = buffer_.get();
        std::size_t left = used_;
        while (left > 0) {
            const ssize_t n = ::write(fd_.Get(), p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw Exception(SystemError("Cannot write", path_, n < 0 ? errno : ENOSPC));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        written_ += used_;
        used_ = 0;
    }

    Descriptor fd_;
    std::string path_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// Number of 7-byte items in a block: 1 + floor(U1 U2 U3 x spread) for three uniform
// fractions, a skewed shape with many small blocks and a few large ones, averaging about
// 0.5 + spread / 8 items. Integer arithmetic only, so every platform draws the same.
std::uint32_t ItemCount(Random& random, std::uint64_t spread) {
    std::uint64_t fraction = (std::uint64_t{random.Next32()} * random.Next32()) >> 32;
    fraction = (fraction * random.Next32()) >> 32;
    return static_cast<std::uint32_t>(1 + ((fraction * spread) >> 32));
}

// Writes `count` statics items: graphic, x and y within the block, altitude, hue.
void WriteItems(BufferedFile& file, Random& random, std::uint32_t count) {
    constexpr std::uint32_t ItemsPerPiece = 4096;
    while (count > 0) {
        const std::uint32_t piece = std::min(count, ItemsPerPiece);
        unsigned char* p = file.Extend(std::size_t{piece} * ItemSize);
        for (std::uint32_t i = 0; i < piece; ++i, p += ItemSize) {
            const std::uint64_t r = random.Next();
            const std::uint32_t graphic = 1 + static_cast<std::uint32_t>(r & 0x3FFF);
            const std::uint32_t hue = ((r >> 40) & 0xF) == 0 ? (r >> 44) & 0x3FF : 0;
            p[0] = static_cast<unsigned char>(graphic);
            p[1] = static_cast<unsigned char>(graphic >> 8);
            p[2] = static_cast<unsigned char>((r >> 16) & 7);
            p[3] = static_cast<unsigned char>((r >> 19) & 7);
            p[4] = static_cast<unsigned char>(static_cast<int>((r >> 24) % 100) - 20);
            p[5] = static_cast<unsigned char>(hue);
            p[6] = static_cast<unsigned char>(hue >> 8);
        }
        count -= piece;
    }
}

void WriteRandomBytes(BufferedFile& file, Random& random, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t piece = std::min<std::uint32_t>(count, 8);
        const std::uint64_t r = random.Next();
        unsigned char* p = file.Extend(piece);
        for (std::uint32_t i = 0; i < piece; ++i) {
            p[i] = static_cast<unsigned char>(r >> (8 * i));
        }
        count -= piece;
    }
}

// Marks the empty blocks: alternating runs of empty and non-empty blocks (oceans, unbuilt
// land), whose mean lengths give the requested share.
std::vector<bool> ChooseEmptyBlocks(const SampleOptions& options) {
    std::vector<bool> empty(options.Blocks, false);
    const std::uint32_t percent = options.EmptyPercent;
    if (percent == 0) {
        return empty;
    }
    if (percent >= 100) {
        empty.assign(options.Blocks, true);
        return empty;
    }
    // Mean run lengths in blocks: together about 40, neither below 1.
    const std::uint32_t minorShare = std::min(percent, 100 - percent);
    const std::uint64_t cycle = std::max<std::uint64_t>(40, (100 + minorShare - 1) / minorShare);
    const std::uint64_t meanEmpty = std::max<std::uint64_t>(1, cycle * percent / 100);
    const std::uint64_t meanFull = std::max<std::uint64_t>(1, cycle * (100 - percent) / 100);
    Random random(StreamSeed(options.Seed, EmptyRuns, 0));
    bool state = random.Below(100) < percent;
    std::uint32_t b = 0;
    while (b < options.Blocks) {
        const std::uint64_t mean = state ? meanEmpty : meanFull;
        // Uniform on [1, 2 x mean - 1], whose mean is `mean`.
        const std::uint32_t run = 1 + random.Below(static_cast<std::uint32_t>(
                                          std::min<std::uint64_t>(2 * mean - 1, 1u << 30)));
        const std::uint32_t end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(options.Blocks, std::uint64_t{b} + run));
        for (; b < end; ++b) {
            empty[b] = state;
        }
        state = !state;
    }
    return empty;
}

// The spread of ItemCount() that makes `blocks` blocks hold about `bytes` bytes.
std::uint64_t SpreadFor(std::uint64_t bytes, std::uint64_t blocks) {
    if (blocks == 0) {
        return 0;
    }
    // mean items = bytes / (7 blocks) = 0.5 + spread / 8
    const std::uint64_t scaled = 8 * bytes;
    const std::uint64_t base = 4 * ItemSize * blocks;
    const std::uint64_t spread = scaled > base ? (scaled - base) / (ItemSize * blocks) : 0;
    return std::min<std::uint64_t>(spread, MaxItemsPerBlock - 1);
}

void StoreRecord(std::vector<unsigned char>& index, std::uint32_t block, const TStaidxRecord& r) {
    r.Encode(index.data() + std::size_t{block} * TStaidxRecord::Size);
}

struct DeferredBlock {
    std::uint32_t Block;
    std::uint32_t Items;
    std::uint32_t Extra;
};

// The statics index and data: empty blocks in all three forms; the data mostly in block
// order with a few gaps, some blocks stored out of order at the end of the file, and a few
// records pointing into another block's bytes.
void WriteStatics(OutputFolder& folder, const SampleOptions& options, std::uint64_t& spreadOut,
                  SampleSummary& summary) {
    const std::vector<bool> empty = ChooseEmptyBlocks(options);
    const auto emptyCount =
        static_cast<std::uint32_t>(std::count(empty.begin(), empty.end(), true));
    const std::uint64_t spread = SpreadFor(options.DataBytes, options.Blocks - emptyCount);
    spreadOut = spread;

    std::vector<unsigned char> index(std::size_t{options.Blocks} * TStaidxRecord::Size);
    BufferedFile data(folder.Create(SampleDataName), folder.PathOf(SampleDataName));
    Random layout(StreamSeed(options.Seed, BlockLayout, 0));
    std::vector<DeferredBlock> deferred;
    std::optional<TStaidxRecord> previous;  // the last block written in order

    const auto checkRoom = [&](std::uint64_t more) {
        if (data.Size() + more >= NoData) {
            throw Exception("The statics data would reach 4 GiB; choose less data (--data-mb)");
        }
    };

    for (std::uint32_t b = 0; b < options.Blocks; ++b) {
        if (empty[b]) {
            const std::uint32_t form = layout.Below(100);
            TStaidxRecord record;  // twelve bytes 0xFF, the usual form
            if (form >= 80 && form < 90) {
                record.Length = layout.Between(1, 4000);
                record.Extra = layout.Next32();
            } else if (form >= 90 && form < 95) {
                record.Offset = layout.Next32();
                record.Extra = layout.Next32();
            } else if (form >= 95) {
                record.Offset = layout.Next32();
                record.Length = 0;
                record.Extra = layout.Next32();
            }
            StoreRecord(index, b, record);
            continue;
        }
        const std::uint32_t items = ItemCount(layout, spread);
        const std::uint32_t extra = layout.Next32();
        const std::uint32_t placement = layout.Below(1000);
        if (placement < 15) {
            deferred.push_back({b, items, extra});
            continue;
        }
        if (placement < 20 && previous) {
            const std::uint32_t previousItems = previous->Length / ItemSize;
            const std::uint32_t skip = layout.Below(previousItems);
            const std::uint32_t shared = std::min(items, previousItems - skip);
            StoreRecord(index, b,
                        {previous->Offset + skip * static_cast<std::uint32_t>(ItemSize),
                         shared * static_cast<std::uint32_t>(ItemSize), extra});
            continue;
        }
        if (placement < 40) {
            const std::uint32_t gap = layout.Between(1, 512);
            checkRoom(gap);
            Random junk(StreamSeed(options.Seed, GapBytes, b));
            WriteRandomBytes(data, junk, gap);
        }
        checkRoom(std::uint64_t{items} * ItemSize);
        const TStaidxRecord record{static_cast<std::uint32_t>(data.Size()),
                                   items * static_cast<std::uint32_t>(ItemSize), extra};
        Random content(StreamSeed(options.Seed, BlockItems, b));
        WriteItems(data, content, items);
        StoreRecord(index, b, record);
        previous = record;
    }
    for (const DeferredBlock& block : deferred) {
        checkRoom(std::uint64_t{block.Items} * ItemSize);
        StoreRecord(index, block.Block,
                    {static_cast<std::uint32_t>(data.Size()),
                     block.Items * static_cast<std::uint32_t>(ItemSize), block.Extra});
        Random content(StreamSeed(options.Seed, BlockItems, block.Block));
        WriteItems(data, content, block.Items);
    }
    summary.DataSize = data.Size();
    data.Close();

    BufferedFile indexFile(folder.Create(SampleIndexName), folder.PathOf(SampleIndexName));
    indexFile.Append(index.data(), index.size());
    indexFile.Close();
    summary.Blocks = options.Blocks;
    summary.EmptyBlocks = emptyCount;
}

// FileIds of the other kinds of entries a patch file carries (map, art, gumps, ...), and a
// few whose low byte is 2 but whose value is not, which only a whole-word comparison skips.
constexpr std::uint32_t OtherFileIds[] = {0, 4, 4, 4, 8, 12, 12, 14, 16, 16, 30, 32};
constexpr std::uint32_t LookAlikeFileIds[] = {0x102, 0x202, 0x20000, 0x2000000};

// The patch file: its table mixes statics patches with entries of other kinds, in no
// particular block order; some statics patches repeat an earlier patch's block (the later
// one counts), some have Length 0 (the block becomes empty) and a few name blocks beyond
// the index. Every entry's data lies inside the file, in table order after the table.
void WritePatchFile(OutputFolder& folder, const SampleOptions& options, std::uint64_t spread,
                    SampleSummary& summary) {
    const std::uint32_t statics = options.Patches;
    const std::uint32_t others = std::min<std::uint32_t>(statics / 2, 5000) + 16;
    const std::uint32_t total = statics + others;
    std::vector<TVerdataEntry> table(total);
    std::vector<std::uint32_t> patchedBlocks;
    patchedBlocks.reserve(statics);
    Random random(StreamSeed(options.Seed, PatchTable, 0));

    std::uint64_t position = 4 + std::uint64_t{total} * TVerdataEntry::Size;
    std::uint32_t staticsLeft = statics;
    for (std::uint32_t j = 0; j < total; ++j) {
        TVerdataEntry& entry = table[j];
        const bool isStatics = random.Below(total - j) < staticsLeft;
        if (isStatics) {
            --staticsLeft;
            entry.FileId = StaticsFileId;
            const std::uint32_t kind = random.Below(1000);
            entry.Length = ItemCount(random, spread) * static_cast<std::uint32_t>(ItemSize);
            if (kind < 30 && !patchedBlocks.empty()) {
                entry.Block =
                    patchedBlocks[random.Below(static_cast<std::uint32_t>(patchedBlocks.size()))];
            } else if (kind < 60) {
                entry.Block = random.Below(options.Blocks);
                entry.Length = 0;
                entry.Offset = random.Next32();
            } else if (kind < 70) {
                entry.Block =
                    random.Below(4) == 0 ? NoData : options.Blocks + random.Below(options.Blocks);
            } else {
                entry.Block = random.Below(options.Blocks);
            }
            patchedBlocks.push_back(entry.Block);
        } else {
            entry.FileId = random.Below(100) == 0
                               ? LookAlikeFileIds[random.Below(std::size(LookAlikeFileIds))]
                               : OtherFileIds[random.Below(std::size(OtherFileIds))];
            entry.Block = random.Below(0x10000);
            entry.Length = random.Between(1, 1024);
        }
        entry.Extra = random.Below(4) == 0 ? random.Next32() : 0;
        if (entry.Length > 0) {
            entry.Offset = static_cast<std::uint32_t>(position);
            position += entry.Length;
            if (position > NoData) {
                throw Exception(
                    "The patch file would exceed 4 GiB; choose fewer patches (--patches) or "
                    "less data (--data-mb)");
            }
        }
    }

    BufferedFile file(folder.Create(SamplePatchName), folder.PathOf(SamplePatchName));
    EncodeFixed32(file.Extend(4), total);
    for (const TVerdataEntry& entry : table) {
        entry.Encode(file.Extend(TVerdataEntry::Size));
    }
    for (std::uint32_t j = 0; j < total; ++j) {
        const TVerdataEntry& entry = table[j];
        if (entry.Length == 0) {
            continue;
        }
        if (entry.FileId == StaticsFileId) {
            Random content(StreamSeed(options.Seed, PatchItems, j));
            WriteItems(file, content, entry.Length / static_cast<std::uint32_t>(ItemSize));
        } else {
            Random content(StreamSeed(options.Seed, OtherBytes, j));
            WriteRandomBytes(file, content, entry.Length);
        }
    }
    summary.Entries = total;
    summary.StaticsPatches = statics;
    summary.PatchSize = file.Size();
    file.Close();
}

}  // namespace

SampleSummary WriteSampleFiles(const std::string& dir, const SampleOptions& options) {
    if (options.Blocks == 0 || options.Blocks > MaxSampleBlocks) {
        throw Exception("The block count must be between 1 and " + std::to_string(MaxSampleBlocks));
    }
    if (options.Patches > MaxSamplePatches) {
        throw Exception("The patch count must be at most " + std::to_string(MaxSamplePatches));
    }
    if (options.EmptyPercent > 100) {
        throw Exception("The share of empty blocks must be between 0 and 100 percent");
    }
    if (options.DataBytes > MaxSampleDataBytes) {
        throw Exception("The data size must be at most " +
                        std::to_string(MaxSampleDataBytes >> 20) + " MiB");
    }
    OutputFolder folder(dir, options.Force);
    folder.CheckFree({SamplePatchName, SampleIndexName, SampleDataName});
    SampleSummary summary;
    std::uint64_t spread = 0;
    WriteStatics(folder, options, spread, summary);
    WritePatchFile(folder, options, spread, summary);
    folder.Commit();
    return summary;
}

}  // namespace quorvane
