#include "trio.h"

namespace quorvane::testing {

Trio MakeTrio(std::size_t dataBytes) {
    StaticsBuilder statics;
    // Blocks of a few hundred bytes to a few KiB every 97 blocks across the map, in block
    // order, with a gap now and then; one block larger than the block buffer.
    std::size_t added = 0;
    unsigned seed = 1;
    for (std::uint32_t block = 5; block < StaticsBlockCount && added < dataBytes; block += 97) {
        const std::size_t length =
            block == 5 + 5 * 97 ? MaxBlockSize + 1234 : 200 + (seed * 977) % 3000;
        statics.Add(block, Pattern(length, seed), seed * 31);
        ++seed;
        added += length;
        if (seed % 16 == 0) {
            statics.Gap(100);
        }
    }
    // Two blocks that share the bytes of another, and the three forms of an empty record.
    statics.SetRecord(1, {0, 64, 0x01020304});
    statics.SetRecord(StaticsBlockCount - 1, {0, 64, 0x0A0B0C0D});
    statics.SetRecord(2, {NoData, 100, 7});
    statics.SetRecord(3, {5, NoData, 7});
    statics.SetRecord(4, {5, 0, 7});

    PatchFileBuilder patch;
    patch.Add(1, 10, Pattern(50, 900));  // another file's entry
    for (unsigned i = 0; i < 40; ++i) {
        const std::uint32_t block = (i * 9973 + 11) % StaticsBlockCount;
        patch.Add(StaticsFileId, block, Pattern(100 + i * 37, 1000 + i));
    }
    patch.Add(StaticsFileId, 5 + 97, {});                        // empties a block with data
    patch.Add(StaticsFileId, 200, Pattern(10, 2000));            // two patches for one block:
    patch.Add(StaticsFileId, 200, Pattern(20, 2001));            // the later one wins
    patch.Add(StaticsFileId, StaticsBlockCount, Pattern(8, 3));  // beyond the index
    patch.Add(4, 7, Pattern(30, 901));

    Trio trio;
    trio.Patch = patch.Build();
    trio.Index = statics.Index();
    trio.Data = statics.Data();
    trio.Expected = ExpectedConversion(trio.Patch, trio.Index, trio.Data);
    return trio;
}

TrioFiles TrioPaths(const std::string& folder) {
    return {folder + "/verdata.mul", folder + "/staidx0.mul", folder + "/statics0.mul",
            folder + "/staidx0.new", folder + "/statics0.new"};
}

TrioFiles TrioPaths(const TempDir& dir) {
    return {dir.Path("verdata.mul"), dir.Path("staidx0.mul"), dir.Path("statics0.mul"),
            dir.Path("staidx0.new"), dir.Path("statics0.new")};
}

void WriteTrio(const TrioFiles& files, const Trio& trio) {
    WriteBytes(files.Patch, trio.Patch);
    WriteBytes(files.Index, trio.Index);
    WriteBytes(files.Data, trio.Data);
}

}  // namespace quorvane::testing
