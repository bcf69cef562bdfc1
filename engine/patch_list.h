// The statics patches of a patch file: read from its table, then ordered by block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane {

class ProgressDisplay;
class ReadableFile;
struct TVerdataEntry;

// Reads the patch file's table from the start of the file and calls `visit` with each
// entry's number in the table (from 0) and the entry, in table order. Raises Exception
// naming the file when the file is shorter than its table (fewer than 4 bytes, or fewer
// than 4 + 20 x entry count). Exceptions of `visit` pass through.
void ReadPatchTable(ReadableFile& patchFile,
                    const std::function<void(std::uint32_t, const TVerdataEntry&)>& visit);

// One statics patch: the block it replaces and where its data lies in the patch file.
struct TStaticsPatch {
    std::uint32_t Block = 0;
    std::uint32_t Length = 0;
    std::uint32_t Offset = 0;

    friend bool operator==(const TStaticsPatch&, const TStaticsPatch&) = default;
};

// The statics patches of one run, in table order after reading and in ascending block
// order after sorting. It holds as many patches as the table has statics entries.
struct StaticsPatchList {
    std::vector<TStaticsPatch> Slots;

    // Index of the last filled slot; -1 while the list is empty.
    std::int32_t LastPatchIndex() const { return static_cast<std::int32_t>(Slots.size()) - 1; }
};

// Reads the patch file's table and collects every entry whose FileId is StaticsFileId,
// in table order. Raises Exception naming the file as ReadPatchTable does.
void ReadStaticsPatches(ReadableFile& patchFile, StaticsPatchList& list);

// Orders the list by ascending Block, keeping the table order of equal blocks, and shows
// the ordering on the display as one step per pass of an exchange sort: MinValue := 0,
// Progress := 0, MaxValue := LastPatchIndex, then LastPatchIndex steps of Progress + 1.
// An empty list makes the display refuse MaxValue -1; that Exception passes through.
void SortStaticsPatches(StaticsPatchList& list, ProgressDisplay& progress);

}  // namespace quorvane
