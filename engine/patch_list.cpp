/*
 * Walks the entry table at the start of a patch file, hands each entry to a callback, and on top
 * of that collects and orders the statics patches. ReadStaticsPatches fills the list and
 * SortStaticsPatches then works on it in place. The sort must be stable, because table order tells
 * which of several patches for one block came later.
 */
#include "patch_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "exceptions.h"
#include "file.h"
#include "formats.h"
#include "progress.h"

namespace quorvane {

namespace {

[[noreturn]] void Damaged(const ReadableFile& file, const std::string& detail) {
    throw Exception("The patch file " + file.Path() + " is damaged: " + detail);
}

}  // namespace

void ReadPatchTable(ReadableFile& patchFile,
                    const std::function<void(std::uint32_t, const TVerdataEntry&)>& visit) {
    const std::uint64_t size = patchFile.Size();
    unsigned char head[4];
    if (size < sizeof head || !TryReadExactly(patchFile, 0, head, sizeof head)) {
        Damaged(patchFile, "it is shorter than the 4 bytes of its entry count");
    }
    const std::uint32_t count = DecodeFixed32(head);
    // Widened to 64 bits before multiplying: a count of 0xFFFFFFFF needs 85,899,345,904 bytes,
    // which would wrap in 32 bits and could slip past the size check.
    const std::uint64_t tableEnd = 4 + std::uint64_t{count} * TVerdataEntry::Size;
    if (tableEnd > size) {
        Damaged(patchFile, "its table of " + std::to_string(count) + " entries needs " +
                               std::to_string(tableEnd) + " bytes, but the file has " +
                               std::to_string(size));
    }

    // The table is read in chunks of whole entries rather than one read per entry.
    constexpr std::size_t ChunkEntries = 4096;
    std::array<unsigned char, ChunkEntries * TVerdataEntry::Size> chunk;
    std::uint64_t position = 4;
    std::uint32_t number = 0;
    while (number < count) {
        // The last chunk may be partial: 5000 entries are read as 4096, then 904.
        const std::size_t entries = std::min<std::size_t>(count - number, ChunkEntries);
        const std::size_t bytes = entries * TVerdataEntry::Size;
        if (!TryReadExactly(patchFile, position, chunk.data(), bytes)) {
            Damaged(patchFile, "it ended inside its table");
        }
        for (std::size_t j = 0; j < entries; ++j) {
            // The increment here is also what ends the outer loop; numbering runs on across
            // chunks.
            visit(number++, TVerdataEntry::Decode(chunk.data() + j * TVerdataEntry::Size));
        }
        position += bytes;
    }
}

void ReadStaticsPatches(ReadableFile& patchFile, StaticsPatchList& list) {
    // Drops the result of an earlier read. If the read raises midway, the list keeps the entries
    // collected so far.
    list.Slots.clear();
    ReadPatchTable(patchFile, [&](std::uint32_t, const TVerdataEntry& entry) {
        if (entry.FileId != StaticsFileId) {
            return;
        }
        // Tested before adding, so the size stays within a signed 32-bit value and LastPatchIndex
        // can convert it without overflow.
        if (list.Slots.size() >=
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            Damaged(patchFile, "it holds more statics patches than can be counted");
        }
        // The order here is Block, Length, Offset, whereas KindPatch puts Offset before Length;
        // swapping them would still compile.
        list.Slots.push_back({entry.Block, entry.Length, entry.Offset});
    });
}

void SortStaticsPatches(StaticsPatchList& list, ProgressDisplay& progress) {
    const std::int32_t last = list.LastPatchIndex();
    progress.SetMinValue(0);
    progress.SetProgress(0);
    progress.SetMaxValue(last);  // refused for an empty list: the run ends here

    // A stable sort gives exactly the order of an exchange sort that never swaps equal
    // blocks; the display still takes one step per pass that such a sort would make.
    std::stable_sort(
        list.Slots.begin(), list.Slots.end(),
        [](const TStaticsPatch& a, const TStaticsPatch& b) { return a.Block < b.Block; });
    // Five patches give a last index of 4, so four steps bring the display from 0 to its maximum;
    // a single patch takes none.
    for (std::int32_t pass = 0; pass < last; ++pass) {
        progress.SetProgress(progress.Progress() + 1);
    }
}

}  // namespace quorvane
