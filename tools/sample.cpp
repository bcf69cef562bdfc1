#include "tools/sample.h"

#include <algorithm>
#include <array>
#include <functional>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exceptions.h"
#include "engine/fold.h"
#include "engine/text.h"
#include "tools/random.h"
#include "tools/sample_folder.h"
#include "tools/sample_uop.h"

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
    KindSeed,
    FixedBytes,
};

constexpr std::size_t ItemSize = 7;
// Blocks stay within the formats' nominal 280,000 bytes, as real ones do.
constexpr std::uint32_t MaxItemsPerBlock = 280000 / ItemSize;
constexpr std::size_t WriteBufferSize = std::size_t{4} << 20;

// Sequential output through one large buffer: a system call per few MiB, none per item.
class BufferedFile {
  public:
    explicit BufferedFile(std::unique_ptr<SampleFile> file)
        : file_(std::move(file)), buffer_(new unsigned char[WriteBufferSize]) {}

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
        file_->Close();
    }

  private:
    void Flush() {
        file_->Write(buffer_.get(), used_);
        written_ += used_;
        used_ = 0;
    }

    std::unique_ptr<SampleFile> file_;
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

// Marks the empty records: alternating runs of empty and non-empty records (oceans,
// unbuilt land, unused numbers), whose mean lengths give the requested share.
std::vector<bool> ChooseEmptyRecords(std::uint64_t seed, std::uint32_t records,
                                     std::uint32_t percent) {
    std::vector<bool> empty(records, false);
    if (percent == 0) {
        return empty;
    }
    if (percent >= 100) {
        empty.assign(records, true);
        return empty;
    }
    // Mean run lengths in records: together about 40, neither below 1.
    const std::uint32_t minorShare = std::min(percent, 100 - percent);
    const std::uint64_t cycle = std::max<std::uint64_t>(40, (100 + minorShare - 1) / minorShare);
    const std::uint64_t meanEmpty = std::max<std::uint64_t>(1, cycle * percent / 100);
    const std::uint64_t meanFull = std::max<std::uint64_t>(1, cycle * (100 - percent) / 100);
    Random random(StreamSeed(seed, EmptyRuns, 0));
    bool state = random.Below(100) < percent;
    std::uint32_t b = 0;
    while (b < records) {
        const std::uint64_t mean = state ? meanEmpty : meanFull;
        // Uniform on [1, 2 x mean - 1], whose mean is `mean`.
        const std::uint32_t run = 1 + random.Below(static_cast<std::uint32_t>(
                                          std::min<std::uint64_t>(2 * mean - 1, 1u << 30)));
        const std::uint32_t end =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(records, std::uint64_t{b} + run));
        for (; b < end; ++b) {
            empty[b] = state;
        }
        state = !state;
    }
    return empty;
}

// The spread of ItemCount() that makes `records` records of `itemSize`-byte items hold
// about `bytes` bytes, with at most `maxItems` items in a record.
std::uint64_t SpreadFor(std::uint64_t bytes, std::uint64_t records, std::uint32_t itemSize,
                        std::uint32_t maxItems) {
    if (records == 0) {
        return 0;
    }
    // mean items = bytes / (itemSize x records) = 0.5 + spread / 8
    const std::uint64_t scaled = 8 * bytes;
    const std::uint64_t base = 4 * std::uint64_t{itemSize} * records;
    const std::uint64_t spread = scaled > base ? (scaled - base) / (itemSize * records) : 0;
    return std::min<std::uint64_t>(spread, maxItems - 1);
}

void StoreRecord(std::vector<unsigned char>& index, std::uint32_t block, const TStaidxRecord& r) {
    r.Encode(index.data() + std::size_t{block} * TStaidxRecord::Size);
}

struct DeferredBlock {
    std::uint32_t Block;
    std::uint32_t Items;
    std::uint32_t Extra;
};

// What a record's Extra holds: any word (statics, art, ...), the picture's width and height
// (gumps), or 0.
enum class ExtraForm { Any, PictureSize, Zero };

std::uint32_t ShapeExtra(ExtraForm form, std::uint32_t word) {
    switch (form) {
        case ExtraForm::Any:
            return word;
        case ExtraForm::PictureSize:
            return (1 + (word >> 16) % 640) << 16 | (1 + (word & 0xFFFF) % 480);
        case ExtraForm::Zero:
            break;
    }
    return 0;
}

// One index + data pair to write.
struct IndexedLayout {
    std::uint64_t Seed = 0;  // of the pair's own random streams
    std::uint32_t Records = 0;
    std::uint64_t DataBytes = 0;
    std::uint32_t EmptyPercent = 0;
    std::uint32_t ItemSize = 1;  // 7: statics items; 1: bytes of no structure
    std::uint32_t MaxItems = 1;  // in one record
    ExtraForm Extra = ExtraForm::Any;
    std::string IndexName, DataName;
};

struct IndexedResult {
    std::uint64_t Spread = 0;  // of the record sizes, for patches of the same sizes
    std::uint32_t EmptyRecords = 0;
    std::uint64_t DataSize = 0;
    std::uint64_t IndexSize = 0;
};

void WriteRecordData(BufferedFile& file, Random& random, std::uint32_t itemSize,
                     std::uint32_t items) {
    if (itemSize == ItemSize) {
        WriteItems(file, random, items);
    } else {
        WriteRandomBytes(file, random, items * itemSize);
    }
}

// An index and its data: empty records in all three forms; the data mostly in record
// order with a few gaps, some records stored out of order at the end of the file, and a
// few records pointing into another record's bytes.
IndexedResult WriteIndexed(OutputFolder& folder, const IndexedLayout& layout) {
    const std::vector<bool> empty =
        ChooseEmptyRecords(layout.Seed, layout.Records, layout.EmptyPercent);
    IndexedResult result;
    result.EmptyRecords = static_cast<std::uint32_t>(std::count(empty.begin(), empty.end(), true));
    const std::uint64_t spread = SpreadFor(layout.DataBytes, layout.Records - result.EmptyRecords,
                                           layout.ItemSize, layout.MaxItems);
    result.Spread = spread;
    const std::uint32_t itemSize = layout.ItemSize;

    std::vector<unsigned char> index(std::size_t{layout.Records} * TStaidxRecord::Size);
    BufferedFile data(folder.Create(layout.DataName));
    Random random(StreamSeed(layout.Seed, BlockLayout, 0));
    std::vector<DeferredBlock> deferred;
    std::optional<TStaidxRecord> previous;  // the last record written in order

    const auto checkRoom = [&](std::uint64_t more) {
        if (data.Size() + more >= NoData) {
            throw Exception("The data of " + layout.DataName +
                            " would reach 4 GiB; choose less data (--data-mb)");
        }
    };

    for (std::uint32_t b = 0; b < layout.Records; ++b) {
        if (empty[b]) {
            const std::uint32_t form = random.Below(100);
            TStaidxRecord record;  // twelve bytes 0xFF, the usual form
            if (form >= 80 && form < 90) {
                record.Length = random.Between(1, 4000);
                record.Extra = random.Next32();
            } else if (form >= 90 && form < 95) {
                record.Offset = random.Next32();
                record.Extra = random.Next32();
            } else if (form >= 95) {
                record.Offset = random.Next32();
                record.Length = 0;
                record.Extra = random.Next32();
            }
            StoreRecord(index, b, record);
            continue;
        }
        const std::uint32_t items = ItemCount(random, spread);
        const std::uint32_t extra = ShapeExtra(layout.Extra, random.Next32());
        const std::uint32_t placement = random.Below(1000);
        if (placement < 15) {
            deferred.push_back({b, items, extra});
            continue;
        }
        if (placement < 20 && previous) {
            const std::uint32_t previousItems = previous->Length / itemSize;
            const std::uint32_t skip = random.Below(previousItems);
            const std::uint32_t shared = std::min(items, previousItems - skip);
            StoreRecord(index, b, {previous->Offset + skip * itemSize, shared * itemSize, extra});
            continue;
        }
        if (placement < 40) {
            const std::uint32_t gap = random.Between(1, 512);
            checkRoom(gap);
            Random junk(StreamSeed(layout.Seed, GapBytes, b));
            WriteRandomBytes(data, junk, gap);
        }
        checkRoom(std::uint64_t{items} * itemSize);
        const TStaidxRecord record{static_cast<std::uint32_t>(data.Size()), items * itemSize,
                                   extra};
        Random content(StreamSeed(layout.Seed, BlockItems, b));
        WriteRecordData(data, content, itemSize, items);
        StoreRecord(index, b, record);
        previous = record;
    }
    for (const DeferredBlock& block : deferred) {
        checkRoom(std::uint64_t{block.Items} * itemSize);
        StoreRecord(index, block.Block,
                    {static_cast<std::uint32_t>(data.Size()), block.Items * itemSize, block.Extra});
        Random content(StreamSeed(layout.Seed, BlockItems, block.Block));
        WriteRecordData(data, content, itemSize, block.Items);
    }
    result.DataSize = data.Size();
    data.Close();

    BufferedFile indexFile(folder.Create(layout.IndexName));
    indexFile.Append(index.data(), index.size());
    result.IndexSize = indexFile.Size();
    indexFile.Close();
    return result;
}

// The statics index and data of the three-file sample.
void WriteStatics(OutputFolder& folder, const SampleOptions& options, std::uint64_t& spreadOut,
                  SampleSummary& summary) {
    IndexedLayout layout;
    layout.Seed = options.Seed;
    layout.Records = options.Blocks;
    layout.DataBytes = options.DataBytes;
    layout.EmptyPercent = options.EmptyPercent;
    layout.ItemSize = ItemSize;
    layout.MaxItems = MaxItemsPerBlock;
    layout.IndexName = SampleIndexName;
    layout.DataName = SampleDataName;
    const IndexedResult result = WriteIndexed(folder, layout);
    spreadOut = result.Spread;
    summary.Blocks = options.Blocks;
    summary.EmptyBlocks = result.EmptyRecords;
    summary.DataSize = result.DataSize;
}

// One statics entry of a patch file: some repeat an earlier patch's block (the later one
// counts), some have Length 0 (the block becomes empty) and a few name blocks beyond the
// index. `patchedBlocks` collects the blocks named so far.
void DrawStaticsEntry(TVerdataEntry& entry, Random& random, std::uint32_t blocks,
                      std::uint64_t spread, std::vector<std::uint32_t>& patchedBlocks) {
    entry.FileId = StaticsFileId;
    const std::uint32_t kind = random.Below(1000);
    entry.Length = ItemCount(random, spread) * static_cast<std::uint32_t>(ItemSize);
    if (kind < 30 && !patchedBlocks.empty()) {
        entry.Block = patchedBlocks[random.Below(static_cast<std::uint32_t>(patchedBlocks.size()))];
    } else if (kind < 60) {
        entry.Block = random.Below(blocks);
        entry.Length = 0;
        entry.Offset = random.Next32();
    } else if (kind < 70) {
        entry.Block = random.Below(4) == 0 ? NoData : blocks + random.Below(blocks);
    } else {
        entry.Block = random.Below(blocks);
    }
    patchedBlocks.push_back(entry.Block);
}

// The entries of one source in the patch file's table: how many, and how each is drawn.
struct EntrySource {
    std::uint32_t Count = 0;
    // Draws the source's entry number `nth` (from 0) into `entry`. `earlier` holds the
    // source's entries before it that have data, as placed in the file; an entry that
    // shares the bytes of one of them clears `ownsData`.
    std::function<void(TVerdataEntry& entry, Random& random, std::uint32_t nth,
                       const std::vector<TVerdataEntry>& earlier, bool& ownsData)>
        Draw;
    // Writes the data of one of the source's entries, entry.Length bytes from `random`;
    // none: statics items or random bytes, by the entry's FileId.
    std::function<void(BufferedFile& file, Random& random, const TVerdataEntry& entry)> Bytes = {};
};

// The statics entries of a patch file (see DrawStaticsEntry), `patchedBlocks` collecting
// their blocks.
EntrySource StaticsEntries(std::uint32_t count, std::uint32_t blocks, std::uint64_t spread,
                           std::vector<std::uint32_t>& patchedBlocks) {
    return {count,
            [blocks, spread, &patchedBlocks](TVerdataEntry& entry, Random& random, std::uint32_t,
                                             const std::vector<TVerdataEntry>&, bool&) {
                DrawStaticsEntry(entry, random, blocks, spread, patchedBlocks);
                entry.Extra = random.Below(4) == 0 ? random.Next32() : 0;
            }};
}

struct PatchFileResult {
    std::uint32_t Entries = 0;
    std::uint64_t Size = 0;
};

// The patch file: its table takes the entries of all sources mixed, each entry's source
// drawn in proportion to the entries each has left, so in no particular block order. Every
// entry's own data lies inside the file, in table order after the table: statics items for
// statics patches, random bytes for the others.
PatchFileResult WritePatchFile(OutputFolder& folder, std::uint64_t seed,
                               const std::vector<EntrySource>& sources) {
    std::vector<std::uint32_t> left;
    std::uint32_t total = 0;
    for (const EntrySource& source : sources) {
        left.push_back(source.Count);
        total += source.Count;
    }
    std::vector<TVerdataEntry> table(total);
    std::vector<bool> ownsData(total, true);
    std::vector<std::size_t> sourceOf(total, 0);
    std::vector<std::vector<TVerdataEntry>> earlier(sources.size());
    Random random(StreamSeed(seed, PatchTable, 0));

    std::uint64_t position = 4 + std::uint64_t{total} * TVerdataEntry::Size;
    for (std::uint32_t j = 0; j < total; ++j) {
        std::uint32_t pick = random.Below(total - j);
        std::size_t k = 0;
        while (pick >= left[k]) {
            pick -= left[k];
            ++k;
        }
        --left[k];
        sourceOf[j] = k;
        TVerdataEntry& entry = table[j];
        bool owns = true;
        sources[k].Draw(entry, random, sources[k].Count - 1 - left[k], earlier[k], owns);
        if (entry.Length > 0 && owns) {
            entry.Offset = static_cast<std::uint32_t>(position);
            position += entry.Length;
            if (position > NoData) {
                throw Exception(
                    "The patch file would exceed 4 GiB; choose fewer patches (--patches) or "
                    "less data (--data-mb)");
            }
        }
        ownsData[j] = owns;
        if (entry.Length > 0) {
            earlier[k].push_back(entry);
        }
    }

    BufferedFile file(folder.Create(SamplePatchName));
    EncodeFixed32(file.Extend(4), total);
    for (const TVerdataEntry& entry : table) {
        entry.Encode(file.Extend(TVerdataEntry::Size));
    }
    for (std::uint32_t j = 0; j < total; ++j) {
        const TVerdataEntry& entry = table[j];
        if (entry.Length == 0 || !ownsData[j]) {
            continue;
        }
        if (sources[sourceOf[j]].Bytes) {
            Random content(StreamSeed(seed, OtherBytes, j));
            sources[sourceOf[j]].Bytes(file, content, entry);
        } else if (entry.FileId == StaticsFileId) {
            Random content(StreamSeed(seed, PatchItems, j));
            WriteItems(file, content, entry.Length / static_cast<std::uint32_t>(ItemSize));
        } else {
            Random content(StreamSeed(seed, OtherBytes, j));
            WriteRandomBytes(file, content, entry.Length);
        }
    }
    const PatchFileResult result{total, file.Size()};
    file.Close();
    return result;
}

// The other kinds of entries a patch file carries, some more often than others; the empty
// name stands for a FileId past every kind's (NoKindFileId).
constexpr std::string_view OtherKinds[] = {"map",    "art",    "art",      "art",
                                           "sound",  "gumps",  "gumps",    "multi",
                                           "skills", "skills", "tiledata", ""};
constexpr std::uint32_t NoKindFileId = 32;
// FileIds whose low byte is that of the statics but whose value is not, which only a
// whole-word comparison skips.
constexpr std::uint32_t LookAlikeFileIds[] = {StaticsFileId | 0x100, StaticsFileId | 0x200,
                                              StaticsFileId << 16, StaticsFileId << 24};

// The FileIds of OtherKinds, from the engine's table of kinds.
std::vector<std::uint32_t> OtherFileIds() {
    std::vector<std::uint32_t> ids;
    for (const std::string_view name : OtherKinds) {
        if (name.empty()) {
            ids.push_back(NoKindFileId);
            continue;
        }
        const FoldKind* kind = FindFoldKind(name);
        if (kind == nullptr) {
            throw Exception("The fold has no kind " + std::string(name));
        }
        ids.push_back(kind->FileId);
    }
    return ids;
}

// The patch file of the three-file sample: statics patches among entries of other kinds.
void WriteStaticsPatchFile(OutputFolder& folder, const SampleOptions& options, std::uint64_t spread,
                           SampleSummary& summary) {
    const std::uint32_t statics = options.Patches;
    const std::uint32_t others = std::min<std::uint32_t>(statics / 2, 5000) + 16;
    std::vector<std::uint32_t> patchedBlocks;
    patchedBlocks.reserve(statics);
    const std::vector<std::uint32_t> otherFileIds = OtherFileIds();
    const EntrySource otherEntries{
        others, [&otherFileIds](TVerdataEntry& entry, Random& random, std::uint32_t,
                                const std::vector<TVerdataEntry>&, bool&) {
            entry.FileId =
                random.Below(100) == 0
                    ? LookAlikeFileIds[random.Below(std::size(LookAlikeFileIds))]
                    : otherFileIds[random.Below(static_cast<std::uint32_t>(otherFileIds.size()))];
            entry.Block = random.Below(0x10000);
            entry.Length = random.Between(1, 1024);
            entry.Extra = random.Below(4) == 0 ? random.Next32() : 0;
        }};
    const PatchFileResult written = WritePatchFile(
        folder, options.Seed,
        {StaticsEntries(statics, options.Blocks, spread, patchedBlocks), otherEntries});
    summary.Entries = written.Entries;
    summary.StaticsPatches = statics;
    summary.PatchSize = written.Size;
}

// ---- The client folder ----

// A kind of a client folder as the sample fills it. The kind itself (its FileId, its
// files' names as the client's installer writes them in lower case, its groups) is the
// engine's, found by name; the sample adds how a copy from Windows spells the names and
// how full the files are.
struct ClientKind {
    std::string_view Name;                      // of the engine's kind
    std::array<const char*, 2> WindowsNames{};  // the index (or only file), the data
    // Index + data kinds but statics (which takes them from the options): the index's
    // records and the share of them that is empty.
    std::uint32_t Records = 0;
    std::uint32_t EmptyPercent = 0;
    // The size of the data: a share of the folder's data, or where that is 0 FixedBytes.
    std::uint32_t SharePerMille = 0;
    std::uint64_t FixedBytes = 0;
    std::uint32_t MaxItems = 0;         // bytes in one record
    ExtraForm Extra = ExtraForm::Zero;  // of the records and patches
    std::uint32_t Patches = 0;          // entries in the patch file (statics: the options')
    // Fixed-group kinds: the groups of the run that the engine lets reach the file's end;
    // 0 for the map, which has as many as its blocks.
    std::uint32_t OpenGroups = 0;
};

// Record counts as the client's files have them, in FileId order.
constexpr ClientKind ClientKinds[] = {
    {.Name = "map", .WindowsNames = {"Map0.mul"}, .Patches = 150},
    {.Name = "statics",
     .WindowsNames = {"Staidx0.mul", "Statics0.mul"},
     .SharePerMille = 250,
     .MaxItems = MaxItemsPerBlock,
     .Extra = ExtraForm::Any},
    {.Name = "art",
     .WindowsNames = {"ArtIdx.mul", "Art.mul"},
     .Records = 0x14000,
     .EmptyPercent = 35,
     .SharePerMille = 200,
     .MaxItems = 1 << 20,
     .Extra = ExtraForm::Any,
     .Patches = 300},
    {.Name = "anim",
     .WindowsNames = {"Anim.idx", "Anim.mul"},
     .Records = 105000,
     .EmptyPercent = 70,
     .SharePerMille = 250,
     .MaxItems = 1 << 20,
     .Extra = ExtraForm::Any,
     .Patches = 400},
    {.Name = "sound",
     .WindowsNames = {"SoundIdx.mul", "Sound.mul"},
     .Records = 4095,
     .EmptyPercent = 25,
     .SharePerMille = 120,
     .MaxItems = 1 << 22,
     .Extra = ExtraForm::Any,
     .Patches = 40},
    {.Name = "texmaps",
     .WindowsNames = {"TexIdx.mul", "TexMaps.mul"},
     .Records = 0x4000,
     .EmptyPercent = 85,
     .SharePerMille = 60,
     .MaxItems = 1 << 16,
     .Extra = ExtraForm::Any,
     .Patches = 60},
    {.Name = "gumps",
     .WindowsNames = {"GumpIdx.mul", "GumpArt.mul"},
     .Records = 0x10000,
     .EmptyPercent = 90,
     .SharePerMille = 105,
     .MaxItems = 1 << 20,
     .Extra = ExtraForm::PictureSize,
     .Patches = 500},
    {.Name = "multi",
     .WindowsNames = {"Multi.idx", "Multi.mul"},
     .Records = 0x2200,
     .EmptyPercent = 95,
     .SharePerMille = 15,
     .MaxItems = 1 << 18,
     .Patches = 30},
    {.Name = "skills",
     .WindowsNames = {"Skills.idx", "Skills.mul"},
     .Records = 58,
     .EmptyPercent = 5,
     .FixedBytes = 1200,
     .MaxItems = 64,
     .Patches = 5},
    // 512 land groups, then 2048 static groups: 65,536 static tiles.
    {.Name = "tiledata", .WindowsNames = {"TileData.mul"}, .Patches = 40, .OpenGroups = 2048},
    {.Name = "animdata", .WindowsNames = {"AnimData.mul"}, .Patches = 30, .OpenGroups = 2048},
};

enum class KindForm { Statics, Indexed, Groups };

// A kind of the folder: the engine's kind, how the sample fills it, and which of the
// sample's ways of writing it takes.
struct FolderKind {
    const FoldKind* Fold = nullptr;
    const ClientKind* Sample = nullptr;
    KindForm Form = KindForm::Indexed;
};

FolderKind ResolveKind(const ClientKind& kind) {
    const FoldKind* fold = FindFoldKind(kind.Name);
    if (fold == nullptr) {
        throw Exception("The fold has no kind " + std::string(kind.Name));
    }
    const KindForm form = fold->FileId == StaticsFileId ? KindForm::Statics
                          : fold->FileCount() == 1      ? KindForm::Groups
                                                        : KindForm::Indexed;
    return {fold, &kind, form};
}

// FileIds of no kind the folder has: the index files' own numbers, numbers past the known
// ones, and a few whose low byte is that of a kind but whose value is not.
constexpr std::uint32_t UnknownFileIds[] = {
    1, 3, 5, 7, 9, 11, 13, 15, 17, 18, 19, 20, 32, 0x104, 0x20C, 0x10000, 0x2000000, NoData};
constexpr std::uint32_t UnknownEntries = 60;

// The file names of the folder, each in one of three spellings (lower case, Windows, upper
// case) taken in turn from the seed on, so that every folder mixes them and an index may be
// spelt otherwise than its data file.
std::vector<std::string> ClientFileNames(const FolderKind& kind, std::size_t firstFile,
                                         std::uint64_t seed) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kind.Fold->FileCount(); ++i) {
        const std::uint64_t style = (firstFile + i + seed) % 3;
        const std::string lower(kind.Fold->Files[i]);
        names.push_back(style == 1   ? std::string(kind.Sample->WindowsNames[i])
                        : style == 2 ? AsciiUpperCase(lower)
                                     : lower);
    }
    return names;
}

// The groups of a fixed-group kind's file: the engine's runs, the last one as long as the
// sample's OpenGroups (the map: `mapBlocks`) where the engine lets it reach the file's end.
std::uint32_t RunGroups(const FolderKind& kind, const GroupRun& run, std::uint32_t mapBlocks) {
    if (run.Count != 0) {
        return run.Count;
    }
    return kind.Sample->OpenGroups != 0 ? kind.Sample->OpenGroups : mapBlocks;
}

std::uint32_t GroupCount(const FolderKind& kind, std::uint32_t mapBlocks) {
    std::uint32_t count = 0;
    for (const GroupRun& run : kind.Fold->Groups) {
        if (run.Size != 0) {
            count += RunGroups(kind, run, mapBlocks);
        }
    }
    return count;
}

std::uint64_t GroupFileSize(const FolderKind& kind, std::uint32_t mapBlocks) {
    std::uint64_t size = 0;
    for (const GroupRun& run : kind.Fold->Groups) {
        size += std::uint64_t{RunGroups(kind, run, mapBlocks)} * run.Size;
    }
    return size;
}

// The size of the group `block`, one of the file's.
std::uint32_t GroupSize(const FolderKind& kind, std::uint32_t block) {
    const auto& runs = kind.Fold->Groups;
    if (runs[1].Size == 0 || block < runs[0].Count) {
        return runs[0].Size;
    }
    return runs[1].Size;
}

// A kind as written, for its patches.
struct WrittenKind {
    const FolderKind* Kind = nullptr;
    std::uint32_t Records = 0;  // index records or groups
    std::uint32_t ItemSize = 1;
    std::uint64_t Spread = 0;
    std::uint32_t Patches = 0;
    // With UopOnly: the container that holds the kind instead of its MUL files.
    const SampleUopRecords* Container = nullptr;
};

// The file of a fixed-group kind: random bytes, as many groups as the kind has.
void WriteGroupKind(OutputFolder& folder, const SampleOptions& options, const FolderKind& kind,
                    const std::vector<std::string>& names, WrittenKind& written,
                    SampleKindSummary& out) {
    const std::uint32_t mapBlocks = options.MapBlocks != 0 ? options.MapBlocks : options.Blocks;
    BufferedFile file(folder.Create(names[0]));
    Random random(StreamSeed(options.Seed, FixedBytes, kind.Fold->FileId));
    std::uint64_t left = GroupFileSize(kind, mapBlocks);
    while (left > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 1 << 20));
        WriteRandomBytes(file, random, piece);
        left -= piece;
    }
    out.Bytes = file.Size();
    file.Close();
    written.Records = GroupCount(kind, mapBlocks);
    out.Records = written.Records;
}

// The index and data of an index + data kind; the statics take their records, their empty
// share and their items from the options, as the three-file sample does.
void WriteIndexedKind(OutputFolder& folder, const SampleOptions& options, const FolderKind& kind,
                      const std::vector<std::string>& names, WrittenKind& written,
                      SampleKindSummary& out) {
    const ClientKind& sample = *kind.Sample;
    IndexedLayout layout;
    if (kind.Form == KindForm::Statics) {
        layout.Seed = options.Seed;
        layout.Records = options.Blocks;
        layout.EmptyPercent = options.EmptyPercent;
        layout.ItemSize = ItemSize;
    } else {
        layout.Seed = StreamSeed(options.Seed, KindSeed, kind.Fold->FileId);
        layout.Records = sample.Records;
        layout.EmptyPercent = sample.EmptyPercent;
    }
    layout.DataBytes = sample.SharePerMille != 0 ? options.DataBytes * sample.SharePerMille / 1000
                                                 : sample.FixedBytes;
    layout.MaxItems = sample.MaxItems;
    layout.Extra = sample.Extra;
    layout.IndexName = names[0];
    layout.DataName = names[1];
    const IndexedResult result = WriteIndexed(folder, layout);
    written.Records = layout.Records;
    written.ItemSize = layout.ItemSize;
    written.Spread = result.Spread;
    out.Records = layout.Records;
    out.EmptyRecords = result.EmptyRecords;
    out.Bytes = result.IndexSize + result.DataSize;
}

WrittenKind WriteClientKind(OutputFolder& folder, const SampleOptions& options,
                            const FolderKind& kind, const std::vector<std::string>& names,
                            SampleKindSummary& out) {
    WrittenKind written;
    written.Kind = &kind;
    written.Patches = kind.Form == KindForm::Statics ? options.Patches : kind.Sample->Patches;
    out.Kind = std::string(kind.Fold->Name);
    out.FileId = kind.Fold->FileId;
    out.Names = names;
    out.Patches = written.Patches;
    if (kind.Form == KindForm::Groups) {
        WriteGroupKind(folder, options, kind, names, written, out);
    } else {
        WriteIndexedKind(folder, options, kind, names, written, out);
    }
    return written;
}

// One entry of an index + data kind: mostly a record inside the index, some repeating an
// earlier patch's record (the later one counts), some of Length 0 (the record becomes
// empty), a few for records just beyond the index's end (which grow it), and a few sharing
// an earlier entry's bytes in the patch file. The kind's first five entries (`nth` counts
// them) are one of each, so that even a kind of few patches has every case.
void DrawIndexedEntry(TVerdataEntry& entry, Random& random, const WrittenKind& kind,
                      std::uint32_t nth, std::vector<std::uint32_t>& patchedBlocks,
                      const std::vector<TVerdataEntry>& earlier, bool& ownsData) {
    constexpr std::uint32_t FirstDraws[] = {999, 50, 75, 0, 90};
    entry.FileId = kind.Kind->Fold->FileId;
    const std::uint32_t drawn = random.Below(1000);
    const std::uint32_t draw = nth < std::size(FirstDraws) ? FirstDraws[nth] : drawn;
    entry.Length = ItemCount(random, kind.Spread) * kind.ItemSize;
    entry.Extra = ShapeExtra(kind.Kind->Sample->Extra, random.Next32());
    entry.Block = random.Below(kind.Records);
    if (draw < 40 && !patchedBlocks.empty()) {
        entry.Block = patchedBlocks[random.Below(static_cast<std::uint32_t>(patchedBlocks.size()))];
    } else if (draw < 70) {
        entry.Length = 0;
        entry.Offset = random.Next32();
    } else if (draw < 85) {
        entry.Block = kind.Records + random.Below(64);
    } else if (draw < 100 && !earlier.empty()) {
        const TVerdataEntry& other =
            earlier[random.Below(static_cast<std::uint32_t>(earlier.size()))];
        if (other.Length > 0) {
            entry.Offset = other.Offset;
            entry.Length = other.Length;
            ownsData = false;
        }
    }
    patchedBlocks.push_back(entry.Block);
}

// One entry of a kind of fixed groups: exactly its group's size and inside the file, as
// anything else would refuse the whole kind; some (the second among them) repeat an
// earlier patch's group.
void DrawGroupEntry(TVerdataEntry& entry, Random& random, const WrittenKind& kind,
                    std::uint32_t nth, std::vector<std::uint32_t>& patchedBlocks) {
    entry.FileId = kind.Kind->Fold->FileId;
    const auto& runs = kind.Kind->Fold->Groups;
    if ((random.Below(100) < 5 || nth == 1) && !patchedBlocks.empty()) {
        entry.Block = patchedBlocks[random.Below(static_cast<std::uint32_t>(patchedBlocks.size()))];
    } else if (runs[1].Size != 0 && random.Below(2) == 0) {
        // A file of two runs (the tile data: land, then statics) gets as many patches in
        // its first run as in its second.
        entry.Block = random.Below(runs[0].Count);
    } else {
        entry.Block = random.Below(kind.Records);
    }
    entry.Length = GroupSize(*kind.Kind, entry.Block);
    entry.Extra = random.Below(4) == 0 ? random.Next32() : 0;
    patchedBlocks.push_back(entry.Block);
}

// Gump patches: a width and height of the picture, and its record's row data in runs of at
// most GumpRun pixels, so that the record's size follows from the two.
constexpr std::uint32_t GumpRun = 16;

std::uint32_t GumpRecordBytes(std::uint32_t width, std::uint32_t height) {
    return 4 * height * (1 + (width + GumpRun - 1) / GumpRun);
}

// A gump record as a patch carries it: the row table (`height` offsets in 4-byte units from
// the record's start, the first equal to the height), then each row's runs of (color,
// length) covering its width.
void WriteGumpRecord(BufferedFile& file, Random& random, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t runsPerRow = (width + GumpRun - 1) / GumpRun;
    for (std::uint32_t row = 0; row < height; ++row) {
        EncodeFixed32(file.Extend(4), height + row * runsPerRow);
    }
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t left = width; left > 0;) {
            const std::uint32_t run = std::min(left, GumpRun);
            EncodeFixed32(file.Extend(4), random.Below(8) * 0x0421 | run << 16);
            left -= run;
        }
    }
}

// One entry of a kind held only in its container: mostly a record the container has, some
// repeating an earlier patch's record (the later one counts), some of Length 0 for a
// record it has (the entry is removed), and some past its last record (an entry is added),
// all below the kind's record limit. Art and sound carry bytes of any size, gumps a gump
// record of the size in their Extra. The first four entries are one of each.
void DrawContainerEntry(TVerdataEntry& entry, Random& random, const WrittenKind& kind,
                        std::uint32_t nth, std::vector<std::uint32_t>& patchedBlocks) {
    constexpr std::uint32_t FirstDraws[] = {999, 0, 50, 80};
    const SampleUopRecords& container = *kind.Container;
    const std::vector<std::uint32_t>& records = container.Records;
    entry.FileId = container.FileId;
    const std::uint32_t drawn = random.Below(1000);
    const std::uint32_t draw = nth < std::size(FirstDraws) ? FirstDraws[nth] : drawn;
    if (container.Kind == "gumps") {
        const std::uint32_t width = random.Between(8, 160);
        const std::uint32_t height = random.Between(4, 120);
        entry.Length = GumpRecordBytes(width, height);
        entry.Extra = width << 16 | height;
    } else {
        entry.Length = container.Kind == "sound" ? random.Between(400, 24000)
                                                       : random.Between(80, 6000);
        entry.Extra = random.Below(4) == 0 ? random.Next32() : 0;
    }
    entry.Block = records[random.Below(static_cast<std::uint32_t>(records.size()))];
    if (draw < 40 && !patchedBlocks.empty()) {
        entry.Block = patchedBlocks[random.Below(static_cast<std::uint32_t>(patchedBlocks.size()))];
    } else if (draw < 70) {
        entry.Length = 0;
        entry.Offset = random.Next32();
    } else if (draw < 100) {
        entry.Block = std::min(container.RecordLimit - 1, container.LastRecord + random.Between(1, 64));
    }
    patchedBlocks.push_back(entry.Block);
}

// The client folder's patch file: patches of every kind, and entries of unknown FileIds,
// mixed in no particular order.
void WriteClientPatchFile(OutputFolder& folder, const SampleOptions& options,
                          const std::vector<WrittenKind>& kinds, SampleSummary& summary) {
    std::vector<std::vector<std::uint32_t>> patchedBlocks(kinds.size());
    std::vector<EntrySource> sources;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const WrittenKind& kind = kinds[k];
        std::vector<std::uint32_t>& blocks = patchedBlocks[k];
        if (kind.Kind->Form == KindForm::Statics) {
            sources.push_back(StaticsEntries(kind.Patches, kind.Records, kind.Spread, blocks));
        } else if (kind.Container != nullptr && kind.Kind->Form == KindForm::Indexed) {
            EntrySource source{
                kind.Patches, [&kind, &blocks](TVerdataEntry& entry, Random& random, std::uint32_t nth,
                                               const std::vector<TVerdataEntry>&, bool&) {
                    DrawContainerEntry(entry, random, kind, nth, blocks);
                }};
            if (kind.Container->Kind == "gumps") {
                source.Bytes = [](BufferedFile& file, Random& random, const TVerdataEntry& entry) {
                    WriteGumpRecord(file, random, entry.Extra >> 16, entry.Extra & 0xFFFF);
                };
            }
            sources.push_back(std::move(source));
        } else if (kind.Kind->Form == KindForm::Indexed) {
            sources.push_back(
                {kind.Patches,
                 [&kind, &blocks](TVerdataEntry& entry, Random& random, std::uint32_t nth,
                                  const std::vector<TVerdataEntry>& earlier, bool& ownsData) {
                     DrawIndexedEntry(entry, random, kind, nth, blocks, earlier, ownsData);
                 }});
        } else {
            sources.push_back(
                {kind.Patches,
                 [&kind, &blocks](TVerdataEntry& entry, Random& random, std::uint32_t nth,
                                  const std::vector<TVerdataEntry>&,
                                  bool&) { DrawGroupEntry(entry, random, kind, nth, blocks); }});
        }
    }
    // Each unknown FileId once, then any of them.
    sources.push_back({UnknownEntries, [](TVerdataEntry& entry, Random& random, std::uint32_t nth,
                                          const std::vector<TVerdataEntry>&, bool&) {
                           const auto drawn = random.Below(std::size(UnknownFileIds));
                           entry.FileId =
                               UnknownFileIds[nth < std::size(UnknownFileIds) ? nth : drawn];
                           entry.Block = random.Below(0x10000);
                           entry.Length = random.Below(8) == 0 ? 0 : random.Between(1, 1024);
                           entry.Extra = random.Next32();
                       }});
    const PatchFileResult written = WritePatchFile(folder, options.Seed, sources);
    summary.Entries = written.Entries;
    summary.StaticsPatches = options.Patches;
    summary.UnknownEntries = UnknownEntries;
    summary.PatchSize = written.Size;
}

// A kind held only in its container (UopOnly): no files, its records the container's.
WrittenKind ContainerOnlyKind(const SampleOptions& options, const FolderKind& kind,
                              const SampleUopRecords& container, SampleKindSummary& out) {
    WrittenKind written;
    written.Kind = &kind;
    written.Patches = kind.Sample->Patches;
    written.Container = &container;
    written.Records = kind.Form == KindForm::Groups
                          ? GroupCount(kind, options.MapBlocks != 0 ? options.MapBlocks : options.Blocks)
                          : static_cast<std::uint32_t>(container.Records.size());
    out.Kind = std::string(kind.Fold->Name);
    out.FileId = kind.Fold->FileId;
    out.Container = container.Name;
    out.Records = written.Records;
    out.Patches = written.Patches;
    return written;
}

void WriteClientFolder(OutputFolder& folder, const SampleOptions& options, SampleSummary& summary) {
    std::vector<std::vector<std::string>> names;
    std::vector<std::string> all = {SamplePatchName};
    std::size_t files = 0;
    std::vector<FolderKind> kinds;
    for (const ClientKind& kind : ClientKinds) {
        kinds.push_back(ResolveKind(kind));
    }
    const std::vector<SampleUopRecords> containers =
        options.UopOnly ? SampleUopContainerRecords(options) : std::vector<SampleUopRecords>{};
    const auto containerOf = [&](const FolderKind& kind) -> const SampleUopRecords* {
        for (const SampleUopRecords& c : containers) {
            if (c.FileId == kind.Fold->FileId) {
                return &c;
            }
        }
        return nullptr;
    };
    for (const FolderKind& kind : kinds) {
        names.push_back(ClientFileNames(kind, files, options.Seed));
        files += names.back().size();
        if (containerOf(kind) == nullptr) {
            all.insert(all.end(), names.back().begin(), names.back().end());
        }
    }
    folder.ClaimIgnoringCase(all);
    std::vector<WrittenKind> written;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        summary.Kinds.emplace_back();
        const SampleUopRecords* container = containerOf(kinds[k]);
        written.push_back(container != nullptr
                              ? ContainerOnlyKind(options, kinds[k], *container, summary.Kinds.back())
                              : WriteClientKind(folder, options, kinds[k], names[k],
                                                summary.Kinds.back()));
        if (kinds[k].Form == KindForm::Statics) {
            summary.Blocks = options.Blocks;
            summary.EmptyBlocks = summary.Kinds.back().EmptyRecords;
            summary.DataSize =
                summary.Kinds.back().Bytes - std::uint64_t{options.Blocks} * TStaidxRecord::Size;
        }
    }
    WriteClientPatchFile(folder, options, written, summary);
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
    if (options.MapBlocks > MaxSampleBlocks) {
        throw Exception("The map's block count must be at most " + std::to_string(MaxSampleBlocks));
    }
    OutputFolder folder(dir, options.Force);
    SampleSummary summary;
    if (options.Client) {
        WriteClientFolder(folder, options, summary);
        folder.Commit();
        return summary;
    }
    folder.CheckFree({SamplePatchName, SampleIndexName, SampleDataName});
    std::uint64_t spread = 0;
    WriteStatics(folder, options, spread, summary);
    WriteStaticsPatchFile(folder, options, spread, summary);
    folder.Commit();
    return summary;
}

}  // namespace quorvane
