/*
 * Collects one kind's patches from the patch file's table and reduces a list to one patch per
 * block. OrderByBlock must run before KeepWinners, which compares neighbours only.
 */
#include "patch_source.h"

#include <algorithm>

#include "formats.h"
#include "kinds.h"
#include "patch_list.h"

namespace quorvane {

PatchFileSource::PatchFileSource(const FoldKind& kind, std::string patchPath)
    : fileId_(kind.FileId), patchPath_(std::move(patchPath)) {}

std::vector<KindPatch> PatchFileSource::Patches(ReadableFile& data, FileSystem&) {
    std::vector<KindPatch> patches;
    ReadPatchTable(data, [&](std::uint32_t number, const TVerdataEntry& entry) {
        if (entry.FileId == fileId_) {
            // The number counts entries of all kinds, so Where points at the real place in the
            // table.
            patches.push_back({number, entry.Block, entry.Offset, entry.Length, entry.Extra});
        }
    });
    return patches;
}

std::string PatchFileSource::Where(const KindPatch& patch) const {
    return "table entry " + std::to_string(patch.Entry) + " of " + patchPath_;
}

void OrderByBlock(std::vector<KindPatch>& patches) {
    std::stable_sort(patches.begin(), patches.end(),
                     [](const KindPatch& a, const KindPatch& b) { return a.Block < b.Block; });
}

void KeepWinners(std::vector<KindPatch>& patches) {
    // Compacts in place; kept does not pass i, so no unread patch is overwritten. Blocks 3, 3, 7
    // keep the second and third patches, moved to slots 0 and 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (i + 1 < patches.size() && patches[i + 1].Block == patches[i].Block) {
            continue;
        }
        patches[kept++] = patches[i];
    }
    patches.resize(kept);
}

}  // namespace quorvane
