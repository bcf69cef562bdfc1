#include "convert.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "copier.h"
#include "exceptions.h"
#include "file.h"
#include "formats.h"
#include "patch_list.h"
#include "progress.h"
#include "test_hooks.h"

namespace quorvane {

namespace {

// The gauge counts blocks in signed 32 bits.
constexpr std::uint64_t MaxBlocks = std::numeric_limits<std::int32_t>::max();

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// The old index, read whole and once: the check and the rebuild see the same records,
// and the rebuild turns them into the new index in place.
Buffer ReadIndex(ReadableFile& file, std::uint32_t blockCount) {
    const std::size_t bytes = std::size_t{blockCount} * TStaidxRecord::Size;
    std::optional<Buffer> index;
    try {
        index.emplace(bytes);
    } catch (const std::bad_alloc&) {
        throw Exception("Not enough memory to read the statics index " + file.Path() + " (" +
                        Text(bytes) + " bytes)");
    }
    ReadAll(file, 0, index->data(), bytes);
    return std::move(*index);
}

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

// Walks all blocks in order, calling visit(block, record bytes, applied patch or nullptr).
template <typename Record, typename Visit>
void ForEachBlock(Record* index, std::uint32_t blockCount, std::span<const TStaticsPatch> patches,
                  Visit&& visit) {
    auto next = patches.begin();
    for (std::uint32_t block = 0; block < blockCount; ++block) {
        const TStaticsPatch* patch = nullptr;
        if (next != patches.end() && next->Block == block) {
            patch = &*next++;
        }
        visit(block, index + std::size_t{block} * TStaidxRecord::Size, patch);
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
    // A new data file with data but without a new index is what a run leaves that replaced
    // the index but not the data file (it died or failed between the two renames). It is
    // then the only copy of the data that the index now needs: creating the new files would
    // empty it. An empty one holds nothing to lose.
    const bool isInput =
        newDataPath == patchPath || newDataPath == indexPath || newDataPath == dataPath;
    if (!isInput && !fs.FileExists(newIndexPath) && fs.FileExists(newDataPath) &&
        fs.OpenExclusive(newDataPath)->Size() > 0) {
        throw Exception("The new statics data file " + newDataPath +
                        " is left from an earlier run that replaced the statics index " +
                        indexPath + " but not " + dataPath + "; put it in place of " + dataPath +
                        " before converting again");
    }
    const auto newIndex = fs.CreateExclusive(newIndexPath, indexPath);
    const auto newData = fs.CreateExclusive(newDataPath, dataPath);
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
    Buffer index = ReadIndex(*oldIndex, blockCount);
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
    } check{patchPath, indexPath, dataPath, patchSize, dataSize};
    ForEachBlock<const unsigned char>(index.data(), blockCount, list.Slots, check);
    if (check.Total >= NoData) {
        throw Exception("The new statics data file " + newDataPath + " would hold " +
                        Text(check.Total) +
                        " bytes, more than a statics index can address (4 GiB less one byte)");
    }
    TestStep("validated");

    // Stage 2: the block rebuild. Each old record is rewritten in place into the new one;
    // the whole new index is written once all blocks are done.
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
    } rebuild{progress, out, patchCopier, dataCopier, {}};
    ForEachBlock<unsigned char>(index.data(), blockCount, list.Slots, rebuild);
    out.Flush();
    WriteFully(*newIndex, index.data(), index.size());
    TestStep("written");

    // The old files' cached pages go when they are replaced; dropping them while the new
    // files are still on their way to the disk takes that work out of the replacement.
    oldData->DropCache();
    oldIndex->DropCache();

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
