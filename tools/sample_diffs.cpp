/*
 * Adds generated map and statics diffs for facets 0 to 2 to a folder that already holds facet 0's
 * files, along with base files for facet 2 and, unless left out, facet 1. WriteDiffSample reads
 * facet 0 into memory, takes the block counts from the file sizes, checks the target names, and
 * only then builds and writes one file after another. A single Random runs through all the steps
 * in a fixed order, so adding, dropping or moving a draw changes the bytes of everything built
 * after it. Writer and the diff functions fill the same summary.
 */
#include "tools/sample_diffs.h"

#include <algorithm>

#include "engine/copier.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/formats.h"
#include "engine/fold.h"
#include "tools/random.h"

namespace quorvane {

namespace {

constexpr std::uint32_t MapBlockSize = 196;
constexpr std::uint32_t StaticSize = 7;
// Ilshenar: 288 x 200 blocks.
constexpr std::uint32_t Facet2Blocks = 288 * 200;

using Bytes = std::vector<unsigned char>;

// Appends to the end, so the order of the calls is the order of the fields: three calls make one
// index record of 12 bytes.
void Put32(Bytes& bytes, std::uint32_t value) {
    unsigned char word[4];
    EncodeFixed32(word, value);
    bytes.insert(bytes.end(), word, word + 4);
}

Bytes ReadWhole(FileSystem& fs, const std::string& path) {
    const auto file = fs.OpenExclusive(path);
    Bytes bytes(static_cast<std::size_t>(file->Size()));
    ReadExactly(*file, 0, bytes.data(), bytes.size());
    return bytes;
}

// Holds the summary by reference, so the summary must outlive the Writer.
class Writer {
  public:
    Writer(FileSystem& fs, std::string dir, DiffSampleSummary& summary)
        : fs_(fs), dir_(std::move(dir)), summary_(summary) {}
    void Write(const std::string& name, const Bytes& bytes) {
        const std::string path = JoinPath(dir_, name);
        const auto file = fs_.CreateExclusive(path, "");
        WriteFully(*file, bytes.data(), bytes.size());
        file->Sync();
        // Reached only after the write and the sync have returned, so a name in Files stands for a
        // finished file.
        summary_.Files.push_back(name);
    }

  private:
    FileSystem& fs_;
    std::string dir_;
    DiffSampleSummary& summary_;
};

// Block numbers for `count` diffs of a facet of `blocks` blocks: spread over the facet,
// some named twice (the later entry wins), the last block among them.
std::vector<std::uint32_t> DiffBlocks(Random& random, std::uint32_t blocks, std::uint32_t count) {
    // The callers cap count at twice the blocks or pass a facet of fixed size. For a facet without
    // blocks count is therefore 0, and neither Below(0) nor blocks - 1 is reached.
    std::vector<std::uint32_t> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The copied entry may itself be a repeat, so a block can occur more than twice.
        if (!list.empty() && random.Chance(50)) {
            list.push_back(list[random.Below(static_cast<std::uint32_t>(list.size()))]);
        } else {
            list.push_back(random.Below(blocks));
        }
    }
    if (!list.empty()) {
        // Overwrites an entry instead of adding one, which keeps the list at exactly count
        // entries. With 57,600 blocks the value is 57,599.
        list[random.Below(static_cast<std::uint32_t>(list.size()))] = blocks - 1;
    }
    return list;
}

void RandomBytes(Random& random, Bytes& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>(random.Below(256)));
    }
}

// A facet's map diffs: the list and a 196-byte block for each entry.
void WriteMapDiffs(Writer& out, Random& random, int facet, std::uint32_t blocks,
                   std::uint32_t count, DiffSampleSummary& summary) {
    const std::vector<std::uint32_t> list = DiffBlocks(random, blocks, count);
    Bytes listBytes, data;
    // List and data grow in step because position is all that links them: entry 2 of the list owns
    // the 196 bytes from offset 392.
    for (const std::uint32_t block : list) {
        Put32(listBytes, block);
        RandomBytes(random, data, MapBlockSize);
    }
    const std::string n = std::to_string(facet);
    out.Write("mapdifl" + n + ".mul", listBytes);
    out.Write("mapdif" + n + ".mul", data);
    summary.MapDiffs += list.size();
}

// A facet's statics diffs: the list, an index record for each entry (some empty, in both
// ways) and their statics, some shared by two records, with a gap.
void WriteStaticsDiffs(Writer& out, Random& random, int facet, std::uint32_t blocks,
                       std::uint32_t count, DiffSampleSummary& summary) {
    const std::vector<std::uint32_t> list = DiffBlocks(random, blocks, count);
    Bytes listBytes, index, data;
    // The last statics written, for a later record to share. A length of 0 means there are none
    // yet, and a roll of 5 to 7 then falls through to the last branch.
    std::uint32_t lastOffset = 0, lastLength = 0;
    for (const std::uint32_t block : list) {
        Put32(listBytes, block);
        const std::uint32_t roll = random.Below(100);
        // Of the rolls 0 to 99, 0 to 2 give a record marked NoData, 3 and 4 a plain offset with
        // length 0, 5 to 7 a shared record, and the rest new statics.
        if (roll < 3) {
            Put32(index, NoData), Put32(index, 0), Put32(index, NoData);  // no statics
        } else if (roll < 5) {
            Put32(index, random.Below(1000)), Put32(index, 0), Put32(index, 0);
        } else if (roll < 8 && lastLength > 0) {
            Put32(index, lastOffset), Put32(index, lastLength), Put32(index, random.Next32());
        } else {
            if (random.Chance(20)) {
                RandomBytes(random, data, 5);  // bytes no record points at
            }
            // Taken after the gap and before the new bytes. With 14 bytes of data and a gap of 5,
            // the offset is 19; three statics then give length 21 and the data ends at 40.
            lastOffset = static_cast<std::uint32_t>(data.size());
            // Always whole statics, from 1 to 12 of them, so 7 to 84 bytes.
            lastLength = StaticSize * (1 + random.Below(12));
            RandomBytes(random, data, lastLength);
            Put32(index, lastOffset), Put32(index, lastLength), Put32(index, random.Next32());
        }
    }
    const std::string n = std::to_string(facet);
    out.Write("stadifl" + n + ".mul", listBytes);
    out.Write("stadifi" + n + ".mul", index);
    out.Write("stadif" + n + ".mul", data);
    summary.StaticsDiffs += list.size();
}

// A facet's own map and statics of `blocks` blocks.
void WriteFacetFiles(Writer& out, Random& random, int facet, std::uint32_t blocks) {
    Bytes map;
    // Widened before multiplying, so the product is computed in size_t. For facet 2 it is 57,600 x
    // 196 = 11,289,600 bytes, reserved at once to avoid regrowth.
    map.reserve(std::size_t{blocks} * MapBlockSize);
    RandomBytes(random, map, std::size_t{blocks} * MapBlockSize);
    Bytes index, data;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // An empty block still gets its record, since a record's position in the index is its
        // block number.
        if (random.Chance(400)) {
            Put32(index, NoData), Put32(index, NoData), Put32(index, NoData);
            continue;
        }
        const std::uint32_t length = StaticSize * (1 + random.Below(6));
        // The offset is the size of the data before this block's statics are appended, so the
        // order of these steps matters. If the first block with statics has 14 bytes, its offset
        // is 0 and the next one's is 14.
        Put32(index, static_cast<std::uint32_t>(data.size())), Put32(index, length),
            Put32(index, random.Next32());
        RandomBytes(random, data, length);
    }
    const std::string n = std::to_string(facet);
    out.Write("map" + n + ".mul", map);
    out.Write("staidx" + n + ".mul", index);
    out.Write("statics" + n + ".mul", data);
}

}  // namespace

DiffSampleSummary WriteDiffSample(const std::string& dir, const DiffSampleOptions& options) {
    FileSystem& fs = DefaultFileSystem();
    // Facet 0's files, in the folder's spelling.
    const std::vector<std::string> present = fs.ListFolder(dir);
    const KindFiles map0Files = FindKindFiles(*FindFoldKind(0u), dir, present);
    const KindFiles statics0Files = FindKindFiles(*FindFoldKind(StaticsFileId), dir, present);
    if (map0Files.Paths.empty() || statics0Files.Paths.empty()) {
        throw Exception("The folder " + dir + " holds no map0.mul, staidx0.mul and statics0.mul "
                        "for the diff files to patch");
    }
    // For statics the index comes first in Paths and the data file second.
    const Bytes map0 = ReadWhole(fs, map0Files.Paths[0]);
    const Bytes staidx0 = ReadWhole(fs, statics0Files.Paths[0]);
    const Bytes statics0 = ReadWhole(fs, statics0Files.Paths[1]);
    // The division drops an incomplete block at the end: 400 bytes count as 2 blocks.
    const auto mapBlocks = static_cast<std::uint32_t>(map0.size() / MapBlockSize);
    const auto staticsBlocks = static_cast<std::uint32_t>(staidx0.size() / TStaidxRecord::Size);

    // Must name every file written below, because the check for existing files sees only this
    // list.
    std::vector<std::string> names = {"mapdifl0.mul", "mapdif0.mul", "stadifl0.mul",
                                      "stadifi0.mul", "stadif0.mul",  "mapdifl1.mul",
                                      "mapdif1.mul",  "stadifl1.mul", "stadifi1.mul",
                                      "stadif1.mul",  "mapdifl2.mul", "mapdif2.mul",
                                      "stadifl2.mul", "stadifi2.mul", "stadif2.mul",
                                      "map2.mul",     "staidx2.mul",  "statics2.mul"};
    // Facet 1's base files are checked only when they will be written, so an existing map1.mul
    // does not stop a run that leaves them out.
    if (!options.WithoutFacet1Files) {
        names.insert(names.end(), {"map1.mul", "staidx1.mul", "statics1.mul"});
    }
    if (!options.Force) {
        for (const std::string& name : names) {
            if (fs.FileExists(JoinPath(dir, name))) {
                throw Exception("The file " + JoinPath(dir, name) +
                                " exists already (--force replaces it)");
            }
        }
    }

    DiffSampleSummary summary;
    Writer out(fs, dir, summary);
    // The multiplier is odd, so different seeds still give different starting values after
    // wrapping at 64 bits.
    Random random(options.Seed * 0x9E3779B97F4A7C15u + 0xD1FF);
    // A few thousand diff blocks on facet 0, fewer on the others.
    WriteMapDiffs(out, random, 0, mapBlocks, std::min<std::uint32_t>(2400, mapBlocks * 2), summary);
    WriteStaticsDiffs(out, random, 0, staticsBlocks, std::min<std::uint32_t>(3000, staticsBlocks * 2),
                      summary);
    // Copying draws nothing from random, so the diff files come out the same with or without these
    // three files.
    if (!options.WithoutFacet1Files) {
        // Trammel began as a copy of Felucca.
        out.Write("map1.mul", map0);
        out.Write("staidx1.mul", staidx0);
        out.Write("statics1.mul", statics0);
    }
    // Facet 1 takes facet 0's block counts, as its base is facet 0's data in either case. The cap
    // keeps small maps in proportion: 100 blocks get 200 entries, not 800.
    WriteMapDiffs(out, random, 1, mapBlocks, std::min<std::uint32_t>(800, mapBlocks * 2), summary);
    WriteStaticsDiffs(out, random, 1, staticsBlocks, std::min<std::uint32_t>(900, staticsBlocks * 2),
                      summary);
    WriteFacetFiles(out, random, 2, Facet2Blocks);
    WriteMapDiffs(out, random, 2, Facet2Blocks, 500, summary);
    WriteStaticsDiffs(out, random, 2, Facet2Blocks, 600, summary);
    return summary;
}

}  // namespace quorvane
