#include "convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "exceptions.h"
#include "file.h"
#include "formats.h"
#include "patch_list.h"
#include "progress.h"
#include "test_hooks.h"

namespace quorvane {

namespace {

constexpr std::size_t OutputBufferSize = 4 << 20;
constexpr std::size_t DataWindowSize = 4 << 20;
constexpr std::size_t PatchWindowSize = 4 << 20;
constexpr std::uint32_t IndexChunkRecords = 65536;
// The gauge counts blocks in signed 32 bits.
constexpr std::uint64_t MaxBlocks = std::numeric_limits<std::int32_t>::max();

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

void WriteAll(WritableFile& file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t put = file.Write(bytes, count);
        TestStep("write");
        bytes += put;
        count -= put;
    }
}

void ReadAll(ReadableFile& file, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t got = file.ReadAt(offset, bytes, count);
        if (got == 0) {
            throw Exception("Cannot read file " + file.Path() + ": it ends before byte " +
                            Text(offset + count) + "; was it changed during the run?");
        }
        offset += got;
        bytes += got;
        count -= got;
    }
}

// A buffer reserved once per run. Its bytes are not cleared: each is written before it
// is read.
class Buffer {
  public:
    explicit Buffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)), size_(size) {}
    unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

// The new data file's bytes, gathered in one large buffer and written when it is full.
class OutputBuffer {
  public:
    explicit OutputBuffer(WritableFile& file) : file_(file), buffer_(OutputBufferSize) {}

    void Append(const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            if (used_ == buffer_.size()) {
                Flush();
            }
            const std::size_t n = std::min(count, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, bytes, n);
            used_ += n;
            bytes += n;
            count -= n;
        }
    }

    // Reads `count` bytes of `file` at `offset` straight into the buffer.
    void AppendFrom(ReadableFile& file, std::uint64_t offset, std::uint64_t count) {
        while (count > 0) {
            if (used_ == buffer_.size()) {
                Flush();
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size() - used_));
            ReadAll(file, offset, buffer_.data() + used_, n);
            used_ += n;
            offset += n;
            count -= n;
        }
    }

    void Flush() {
        WriteAll(file_, buffer_.data(), used_);
        used_ = 0;
    }

  private:
    WritableFile& file_;
    Buffer buffer_;
    std::size_t used_ = 0;
};

// Copies byte ranges of one input file to the output. Ranges that follow each other in
// the file, gaps included, are served from a window that streams forward through it, so
// a file laid out mostly in block order costs one read per window, and a file no larger
// than the window is read once. A range far from the previous one, or a large one, is
// read on its own and leaves the window where it is.
class RangeCopier {
  public:
    RangeCopier(ReadableFile& file, std::uint64_t fileSize, std::size_t windowSize)
        : file_(file), fileSize_(fileSize), window_(windowSize) {}

    void CopyTo(std::uint64_t offset, std::uint64_t length, OutputBuffer& out) {
        const std::uint64_t end = offset + length;
        if (offset >= start_ && end <= start_ + filled_) {
            out.Append(window_.data() + (offset - start_), static_cast<std::size_t>(length));
        } else if (fileSize_ <= window_.size()) {
            // A file that fits the window is read whole, once.
            start_ = 0;
            filled_ = static_cast<std::size_t>(fileSize_);
            ReadAll(file_, 0, window_.data(), filled_);
            out.Append(window_.data() + offset, static_cast<std::size_t>(length));
        } else if (length <= window_.size() / 2 && offset >= lastEnd_ &&
                   offset - lastEnd_ < window_.size()) {
            start_ = offset;
            filled_ = static_cast<std::size_t>(
                std::min<std::uint64_t>(window_.size(), fileSize_ - offset));
            ReadAll(file_, start_, window_.data(), filled_);
            out.Append(window_.data(), static_cast<std::size_t>(length));
        } else {
            out.AppendFrom(file_, offset, length);
        }
        lastEnd_ = end;
    }

  private:
    ReadableFile& file_;
    std::uint64_t fileSize_;
    Buffer window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t lastEnd_ = 0;
};

// Reads the old index a chunk of records at a time.
class IndexReader {
  public:
    explicit IndexReader(ReadableFile& file)
        : file_(file), chunk_(std::size_t{IndexChunkRecords} * TStaidxRecord::Size) {}

    // The records of blocks first .. first + count - 1, which the caller may rewrite.
    std::span<unsigned char> Load(std::uint32_t first, std::uint32_t count) {
        const std::size_t bytes = std::size_t{count} * TStaidxRecord::Size;
        ReadAll(file_, std::uint64_t{first} * TStaidxRecord::Size, chunk_.data(), bytes);
        return {chunk_.data(), bytes};
    }

  private:
    ReadableFile& file_;
    Buffer chunk_;
};

// Keeps of each block's statics patches the last in table order, and drops the patches
// for blocks beyond the index; the list is sorted by block, equal blocks in table order.
void KeepAppliedPatches(std::vector<TStaticsPatch>& patches, std::uint32_t blockCount) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (patches[i].Block >= blockCount) {
            break;
        }
        if (i + 1 < patches.size() && patches[i + 1].Block == patches[i].Block) {
            continue;
        }
        patches[kept++] = patches[i];
    }
    patches.resize(kept);
}

// Walks all blocks in order, a chunk of old index records at a time, calling
// visit(block, record bytes, applied patch or nullptr) for each.
template <typename Visit>
void ForEachBlock(IndexReader& index, std::uint32_t blockCount,
                  std::span<const TStaticsPatch> patches, Visit&& visit) {
    auto next = patches.begin();
    for (std::uint32_t first = 0; first < blockCount; first += IndexChunkRecords) {
        const std::uint32_t count = std::min(IndexChunkRecords, blockCount - first);
        const std::span<unsigned char> records = index.Load(first, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t block = first + i;
            const TStaticsPatch* patch = nullptr;
            if (next != patches.end() && next->Block == block) {
                patch = &*next++;
            }
            visit(block, records.data() + std::size_t{i} * TStaidxRecord::Size, patch);
        }
        visit.EndOfChunk(records);
    }
}

struct Inputs {
    const std::string& Path;
    const char* Missing;  // message for an empty path
};

void CheckInputs(FileSystem& fs, std::initializer_list<Inputs> inputs) {
    for (const Inputs& input : inputs) {
        if (input.Path.empty()) {
            throw Exception(input.Missing);
        }
        if (!fs.FileExists(input.Path)) {
            throw Exception("Cannot find file " + input.Path);
        }
    }
}

}  // namespace

std::string MakeNewFileName(const std::string& path) {
    if (path.size() < 3) {
        throw ERangeError("Range check error");
    }
    return path.substr(0, path.size() - 3) + "new";
}

ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress) {
    return ConvertStatics(patchPath, indexPath, dataPath, progress, DefaultFileSystem());
}

ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress,
                             FileSystem& fs) {
    CheckInputs(fs, {{patchPath, "No patch file chosen"},
                     {indexPath, "No statics index file chosen"},
                     {dataPath, "No statics data file chosen"}});

    // Opening. All five files stay held until the run ends, through the replacement, so
    // no other run can open or empty them in between.
    const auto patchFile = fs.OpenExclusive(patchPath);
    const auto oldIndex = fs.OpenExclusive(indexPath);
    const auto oldData = fs.OpenExclusive(dataPath);
    const std::string newIndexPath = MakeNewFileName(indexPath);
    const std::string newDataPath = MakeNewFileName(dataPath);
    // A new data file without a new index is what a run leaves that replaced the index but
    // not the data file (it died or failed between the two renames). It is then the only
    // copy of the data that the index now needs: creating the new files would empty it.
    const bool isInput =
        newDataPath == patchPath || newDataPath == indexPath || newDataPath == dataPath;
    if (!isInput && fs.FileExists(newDataPath) && !fs.FileExists(newIndexPath)) {
        throw Exception("The new statics data file " + newDataPath +
                        " is left from an earlier run that replaced the statics index " +
                        indexPath + " but not " + dataPath + "; put it in place of " + dataPath +
                        " before converting again");
    }
    const auto newIndex = fs.CreateExclusive(newIndexPath);
    const auto newData = fs.CreateExclusive(newDataPath);
    TestStep("created");

    // Stage 1: the statics patch list, ordered by block.
    StaticsPatchList list;
    ReadStaticsPatches(*patchFile, list);
    SortStaticsPatches(list, progress);
    TestStep("sorted");

    // Every record of the old index is carried; a longer index than the standard one is a
    // larger map, and a trailing partial record is no record.
    const std::uint64_t indexSize = oldIndex->Size();
    const std::uint64_t records = indexSize / TStaidxRecord::Size;
    if (records < StaticsBlockCount) {
        throw Exception("The statics index " + indexPath + " is damaged: it holds " +
                        Text(indexSize) + " bytes, fewer than the " +
                        Text(std::uint64_t{StaticsBlockCount} * TStaidxRecord::Size) + " of its " +
                        Text(StaticsBlockCount) + " blocks");
    }
    if (records > MaxBlocks) {
        throw Exception("The statics index " + indexPath + " is damaged: it holds " +
                        Text(records) + " blocks, more than a map can have");
    }
    const auto blockCount = static_cast<std::uint32_t>(records);
    KeepAppliedPatches(list.Slots, blockCount);

    // Before anything is written, every block's data must lie inside its file and the new
    // data file must stay addressable by 32-bit offsets (0xFFFFFFFF means no data).
    IndexReader index(*oldIndex);
    const std::uint64_t patchSize = patchFile->Size();
    const std::uint64_t dataSize = oldData->Size();
    struct Check {
        const std::string& PatchPath;
        const std::string& IndexPath;
        const std::string& DataPath;
        std::uint64_t PatchSize;
        std::uint64_t DataSize;
        std::uint64_t Total = 0;

        void operator()(std::uint32_t block, const unsigned char* raw, const TStaticsPatch* patch) {
            if (patch != nullptr) {
                if (patch->Length == 0) {
                    return;
                }
                const std::uint64_t end = std::uint64_t{patch->Offset} + patch->Length;
                if (end > PatchSize) {
                    throw Exception("The statics patch for block " + Text(block) + " in " +
                                    PatchPath + " points outside the file (bytes " +
                                    Text(patch->Offset) + " to " + Text(end) + " of " +
                                    Text(PatchSize) + ")");
                }
                Total += patch->Length;
                return;
            }
            const TStaidxRecord record = TStaidxRecord::Decode(raw);
            if (record.IsEmpty()) {
                return;
            }
            const std::uint64_t end = std::uint64_t{record.Offset} + record.Length;
            if (end > DataSize) {
                throw Exception("Block " + Text(block) + " of the statics index " + IndexPath +
                                " points outside " + DataPath + " (bytes " + Text(record.Offset) +
                                " to " + Text(end) + " of " + Text(DataSize) + ")");
            }
            Total += record.Length;
        }
        void EndOfChunk(std::span<unsigned char>) {}
    } check{patchPath, indexPath, dataPath, patchSize, dataSize};
    ForEachBlock(index, blockCount, list.Slots, check);
    if (check.Total >= NoData) {
        throw Exception("The new statics data file " + newDataPath + " would hold " +
                        Text(check.Total) +
                        " bytes, more than a statics index can address (4 GiB less one byte)");
    }
    TestStep("validated");

    // Stage 2: the block rebuild. Each old record is rewritten in place into the new one,
    // and the chunk goes to the new index once all its blocks are done.
    progress.SetMinValue(0);
    progress.SetProgress(0);
    progress.SetMaxValue(static_cast<std::int32_t>(blockCount));

    OutputBuffer out(*newData);
    RangeCopier patchCopier(*patchFile, patchSize, PatchWindowSize);
    RangeCopier dataCopier(*oldData, dataSize, DataWindowSize);
    struct Rebuild {
        ProgressDisplay& Progress;
        OutputBuffer& Out;
        RangeCopier& PatchCopier;
        RangeCopier& DataCopier;
        WritableFile& NewIndex;
        ConvertResult Result;

        void operator()(std::uint32_t, unsigned char* raw, const TStaticsPatch* patch) {
            TestStep("block");
            Progress.SetProgress(Progress.Progress() + 1);
            if (patch != nullptr) {
                if (patch->Length == 0) {
                    TStaidxRecord::Empty().Encode(raw);
                    ++Result.BlocksEmpty;
                    return;
                }
                PatchCopier.CopyTo(patch->Offset, patch->Length, Out);
                TStaidxRecord{static_cast<std::uint32_t>(Result.DataSize), patch->Length, 0}.Encode(
                    raw);
                Result.DataSize += patch->Length;
                ++Result.BlocksPatched;
                return;
            }
            const TStaidxRecord record = TStaidxRecord::Decode(raw);
            if (record.IsEmpty()) {
                TStaidxRecord::Empty().Encode(raw);
                ++Result.BlocksEmpty;
                return;
            }
            DataCopier.CopyTo(record.Offset, record.Length, Out);
            // Only the offset changes: Length and the Extra bytes stay as they were read.
            EncodeFixed32(raw, static_cast<std::uint32_t>(Result.DataSize));
            Result.DataSize += record.Length;
            ++Result.BlocksCopied;
        }
        void EndOfChunk(std::span<unsigned char> records) {
            WriteAll(NewIndex, records.data(), records.size());
        }
    } rebuild{progress, out, patchCopier, dataCopier, *newIndex, {}};
    ForEachBlock(index, blockCount, list.Slots, rebuild);
    out.Flush();
    TestStep("written");

    // Replacing. Both new files reach the disk, and both old files are known to be
    // replaceable, before either is replaced; a failed flush is final (no retry). The two
    // atomic renames then follow each other directly.
    newData->Sync();
    TestStep("data-synced");
    newIndex->Sync();
    TestStep("synced");
    const std::string whereNew =
        "; the complete new files are " + newIndexPath + " and " + newDataPath;
    try {
        fs.CheckReplaceable(newIndexPath, indexPath);
        fs.CheckReplaceable(newDataPath, dataPath);
        TestStep("checked");
        fs.Replace(newIndexPath, indexPath);
    } catch (const Exception& e) {
        throw Exception(e.Message() + ". Nothing was replaced" + whereNew);
    }
    TestStep("index-replaced");
    try {
        fs.Replace(newDataPath, dataPath);
    } catch (const Exception& e) {
        throw Exception(e.Message() + ". The statics index " + indexPath +
                        " was already replaced and no longer matches " + dataPath +
                        "; the complete new statics data file is " + newDataPath);
    }
    TestStep("data-replaced");
    try {
        fs.SyncFolder(indexPath);
        TestStep("index-folder-synced");
        fs.SyncFolder(dataPath);
    } catch (const Exception& e) {
        throw Exception(e.Message() + ". Both files were replaced, but the change may not " +
                        "survive a power cut");
    }
    TestStep("folders-synced");
    return rebuild.Result;
}

}  // namespace quorvane
