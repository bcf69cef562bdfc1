// The convert run's standard small case, shared by the suites on the in-memory file system
// and on real files.
#pragma once

#include <string>

#include "engine/file_memory.h"
#include "fixture.h"

namespace quorvane::testing {

const std::string PatchPath = "verdata.mul";
const std::string IndexPath = "staidx0.mul";
const std::string DataPath = "statics0.mul";
const std::string NewIndexPath = "staidx0.new";
const std::string NewDataPath = "statics0.new";

inline TStaidxRecord RecordAt(const Bytes& index, std::uint32_t block) {
    return TStaidxRecord::Decode(index.data() + std::size_t{block} * TStaidxRecord::Size);
}

// A small pair with every kind of old block, and a patch file that exercises the rules.
struct Scenario {
    Bytes Patch;
    Bytes Index;
    Bytes Data;

    static Scenario Typical() {
        StaticsBuilder statics;
        statics.Add(0, Pattern(21, 1), 0x01020304)
            .Add(1, Pattern(7, 2), 0xAABBCCDD)
            .Gap(13)
            .Add(5, Pattern(70, 3))
            .Add(3, Pattern(14, 4))  // out of block order in the data file
            .Add(6, Pattern(35, 5))  // replaced by a patch
            .Add(7, Pattern(9, 6))   // emptied by a patch of Length 0
            .SetRecord(8, {NoData, 100, 1})
            .SetRecord(9, {5, NoData, 2})
            .SetRecord(10, {0, 0, 3})
            .SetRecord(11, {0, 1, 0x55667788})   // one byte at the start of the file
            .SetRecord(12, {21, 7, 0x11223344})  // the same bytes as block 1
            .Add(StaticsBlockCount - 1, Pattern(28, 7));
        PatchFileBuilder patch;
        patch.Add(StaticsFileId, 6, Pattern(49, 10), 0xFFFFFFFF)
            .Add(1, 2, Pattern(30, 11))  // another FileId: skipped
            .Add(StaticsFileId, 7, {})
            .Add(StaticsFileId, 20, Pattern(5, 12))
            .Add(StaticsFileId, 2, Pattern(14, 13))
            .Add(StaticsFileId, 20, Pattern(8, 14))  // a later patch of block 20 wins
            .Add(StaticsFileId, StaticsBlockCount, Pattern(3, 15))  // beyond the index
            .Add(StaticsFileId, 30, Pattern(6, 16));                // applies after the duplicate
        return {patch.Build(), statics.Index(), statics.Data()};
    }

    void Install(MemoryFileSystem& fs) const {
        fs.SetFile(PatchPath, Patch);
        fs.SetFile(IndexPath, Index);
        fs.SetFile(DataPath, Data);
    }
};

}  // namespace quorvane::testing
