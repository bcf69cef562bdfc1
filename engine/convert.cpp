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
#include "fold.h"
#include "formats.h"
#include "patch_list.h"
#include "progress.h"
#include "test_hooks.h"
#include "transaction.h"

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

// Where a block's new data comes from. The check before the rebuild and the rebuild itself
// both take it from Classify, so the run copies exactly the byte ranges it checked.
enum class BlockKind {
    Patched,  // the patch's bytes [Offset, Offset + Length) of the patch file
    Emptied,  // a patch of length 0: the block loses its data
    Empty,    // no patch, and the old record has no data
    Copied,   // no patch: the old bytes [Offset, Offset + Length) of the old data file
};

struct BlockSource {
    BlockKind Kind;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
};

BlockSource Classify(const unsigned char* record, const TStaticsPatch* patch) {
    if (patch != nullptr) {
        return patch->Length == 0 ? BlockSource{BlockKind::Emptied}
                                  : BlockSource{BlockKind::Patched, patch->Offset, patch->Length};
    }
    const TStaidxRecord old = TStaidxRecord::Decode(record);
    return old.IsEmpty() ? BlockSource{BlockKind::Empty}
                         : BlockSource{BlockKind::Copied, old.Offset, old.Length};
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

// The number of blocks: every record of the old index is carried; a longer index than the
// standard one is a larger map, and a trailing partial record is no record.
std::uint32_t BlockCountOf(ReadableFile& oldIndex) {
    const std::uint64_t indexSize = oldIndex.Size();
    const std::uint64_t records = indexSize / TStaidxRecord::Size;
    if (records < StaticsBlockCount) {
        throw EFoldRefused("The statics index " + oldIndex.Path() + " is damaged: it holds " +
                        Text(indexSize) + " bytes, fewer than the " +
                        Text(std::uint64_t{StaticsBlockCount} * TStaidxRecord::Size) + " of its " +
                        Text(StaticsBlockCount) + " blocks");
    }
    if (records > MaxBlocks) {
        throw EFoldRefused("The statics index " + oldIndex.Path() + " is damaged: it holds " +
                        Text(records) + " blocks, more than a map can have");
    }
    return static_cast<std::uint32_t>(records);
}

// The files of a run and what it has read of them.
struct Run {
    ReadableFile& Patch;
    ReadableFile& OldIndex;
    ReadableFile& OldData;
    WritableFile& NewIndex;
    WritableFile& NewData;
    const std::string& NewDataPath;
    std::uint64_t PatchSize = 0;
    std::uint64_t DataSize = 0;
    std::uint32_t BlockCount = 0;
    StaticsPatchList List{};  // ordered by block, the applied patches only
};

// Stage 1: the statics patch list, ordered by block, then only the patch that applies to
// each block of the index.
void ReadPatchList(Run& run, ProgressDisplay& progress) {
    ReadStaticsPatches(run.Patch, run.List);
    SortStaticsPatches(run.List, progress);
    TestStep("sorted");
    run.BlockCount = BlockCountOf(run.OldIndex);
    KeepAppliedPatches(run.List.Slots, run.BlockCount);
}

// Before anything is written, every block's data must lie inside its file and the new
// data file must stay addressable by 32-bit offsets (0xFFFFFFFF means no data).
void CheckBlocks(Run& run, const Buffer& index) {
    run.PatchSize = run.Patch.Size();
    run.DataSize = run.OldData.Size();
    std::uint64_t total = 0;
    ForEachBlock<const unsigned char>(
        index.data(), run.BlockCount, run.List.Slots,
        [&](std::uint32_t block, const unsigned char* raw, const TStaticsPatch* patch) {
            const BlockSource source = Classify(raw, patch);
            const std::uint64_t end = std::uint64_t{source.Offset} + source.Length;
            if (source.Kind == BlockKind::Patched && end > run.PatchSize) {
                throw EFoldRefused("The statics patch for block " + Text(block) + " in " +
                                run.Patch.Path() + " points outside the file (bytes " +
                                Text(source.Offset) + " to " + Text(end) + " of " +
                                Text(run.PatchSize) + ")");
            }
            if (source.Kind == BlockKind::Copied && end > run.DataSize) {
                throw EFoldRefused("Block " + Text(block) + " of the statics index " +
                                run.OldIndex.Path() + " points outside " + run.OldData.Path() +
                                " (bytes " + Text(source.Offset) + " to " + Text(end) + " of " +
                                Text(run.DataSize) + ")");
            }
            total += source.Length;
        });
    if (total >= NoData) {
        throw EFoldRefused("The new statics data file " + run.NewDataPath + " would hold " +
                        Text(total) +
                        " bytes, more than a statics index can address (4 GiB less one byte)");
    }
    TestStep("validated");
}

// Stage 2: the block rebuild. Each old record is rewritten in place into the new one and
// each block's bytes go to the new data file, back to back.
ConvertResult RebuildBlocks(Run& run, Buffer& index, ProgressDisplay& progress) {
    progress.SetMinValue(0);
    progress.SetProgress(0);
    progress.SetMaxValue(static_cast<std::int32_t>(run.BlockCount));

    ConvertResult result;
    OutputBuffer out(run.NewData);
    RangeCopier patchCopier(run.Patch, run.PatchSize, PatchWindowSize);
    RangeCopier dataCopier(run.OldData, run.DataSize, DataWindowSize);
    ForEachBlock<unsigned char>(index.data(), run.BlockCount, run.List.Slots,
                                [&](std::uint32_t, unsigned char* raw, const TStaticsPatch* patch) {
                                    TestStep("block");
                                    progress.SetProgress(progress.Progress() + 1);
                                    const BlockSource source = Classify(raw, patch);
                                    const auto offset = static_cast<std::uint32_t>(result.DataSize);
                                    switch (source.Kind) {
                                        case BlockKind::Emptied:
                                        case BlockKind::Empty:
                                            TStaidxRecord::Empty().Encode(raw);
                                            ++result.BlocksEmpty;
                                            return;
                                        case BlockKind::Patched:
                                            patchCopier.CopyTo(source.Offset, source.Length, out);
                                            TStaidxRecord{offset, source.Length, 0}.Encode(raw);
                                            ++result.BlocksPatched;
                                            break;
                                        case BlockKind::Copied:
                                            dataCopier.CopyTo(source.Offset, source.Length, out);
                                            // Only the offset changes: Length and the Extra bytes
                                            // stay as they were.
                                            EncodeFixed32(raw, offset);
                                            ++result.BlocksCopied;
                                            break;
                                    }
                                    result.DataSize += source.Length;
                                });
    out.Flush();
    return result;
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
                             const std::string& dataPath, ProgressDisplay& progress, FileSystem& fs,
                             const TransactionOptions& options) {
    CheckInputs(fs, {{patchPath, "No patch file chosen"},
                     {indexPath, "No statics index file chosen"},
                     {dataPath, "No statics data file chosen"}});

    // Opening. All five files stay held until the run ends, through the replacement, so
    // no other run can open or empty them in between. A replacement that an earlier run
    // left unfinished is finished first.
    const auto patchFile = fs.OpenExclusive(patchPath);
    const std::string newIndexPath = MakeNewFileName(indexPath);
    const std::string newDataPath = MakeNewFileName(dataPath);
    Transaction replacement(
        fs,
        {{"statics index", indexPath, newIndexPath}, {"statics data file", dataPath, newDataPath}},
        options);
    try {
        replacement.Create();
        TestStep("created");
        Run run{.Patch = *patchFile,
                .OldIndex = replacement.Old(0),
                .OldData = replacement.Old(1),
                .NewIndex = replacement.New(0),
                .NewData = replacement.New(1),
                .NewDataPath = newDataPath};

        ReadPatchList(run, progress);
        Buffer index = ReadIndex(run.OldIndex, run.BlockCount);
        CheckBlocks(run, index);
        ConvertResult result = RebuildBlocks(run, index, progress);
        WriteFully(run.NewIndex, index.data(), index.size());
        TestStep("written");

        replacement.Commit();
        result.FinishedEarlier = replacement.Finished();
        return result;
    } catch (const Exception& e) {
        // The earlier run's replacement stands: the message must say that the old files
        // are no longer as they were when this run began.
        std::string finished = replacement.Finished();
        if (finished.empty()) {
            throw;
        }
        finished[0] = 'f';  // "Finished ..." continues the sentence
        const std::string message = e.Message() + ". Before that, the run " + finished;
        if (dynamic_cast<const EFoldRefused*>(&e) != nullptr) {
            throw EFoldRefused(message);
        }
        throw Exception(message);
    }
}

}  // namespace quorvane
