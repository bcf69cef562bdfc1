// The fixed-group layout: one file of groups of fixed sizes (the map's blocks, the tile
// data's land and static groups, the animation data's groups). A patch replaces one whole
// group in place; every other byte of the file stays as it was.
#include <algorithm>
#include <optional>

#include "copier.h"
#include "file.h"
#include "kinds.h"
#include "layout.h"
#include "test_hooks.h"

namespace quorvane {

namespace {

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// Where a group lies in its file.
struct GroupPlace {
    std::uint64_t Offset = 0;
    std::uint32_t Size = 0;
};

GroupPlace PlaceOf(const FoldKind& kind, std::uint32_t block) {
    std::uint64_t base = 0;
    std::uint64_t rest = block;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0 || rest < run.Count) {
            return {base + rest * run.Size, run.Size};
        }
        base += std::uint64_t{run.Count} * run.Size;
        rest -= run.Count;
    }
    return {base, 0};  // not reached: the last run of a layout has Count 0
}

// The number of groups in a file of `size` bytes, or nothing when the size does not fit
// the layout.
std::optional<std::uint64_t> GroupsIn(const FoldKind& kind, std::uint64_t size) {
    std::uint64_t groups = 0;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0) {
            if (size % run.Size != 0) {
                return std::nullopt;
            }
            return groups + size / run.Size;
        }
        const std::uint64_t bytes = std::uint64_t{run.Count} * run.Size;
        if (size < bytes) {
            return std::nullopt;
        }
        size -= bytes;
        groups += run.Count;
    }
    return std::nullopt;
}

std::string LayoutText(const FoldKind& kind) {
    std::uint64_t fixed = 0;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0) {
            return fixed == 0 ? "no whole number of " + Text(run.Size) + "-byte groups"
                              : "not " + Text(fixed) + " + k x " + Text(run.Size);
        }
        fixed += std::uint64_t{run.Count} * run.Size;
    }
    return "";
}

class FixedGroupsLayout final : public KindLayout {
  public:
    FixedGroupsLayout(const FoldKind& kind, LayoutFiles files)
        : kind_(kind), files_(std::move(files)) {}

    FoldResult Check(std::vector<KindPatch> patches) override;
    void Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) override;

  private:
    ReadableFile& Old() const { return *files_.Old[0]; }
    std::string PatchName(const KindPatch& patch) const {
        return "The " + std::string(kind_.Name) + " patch for block " + Text(patch.Block) + " (" +
               files_.Source.Where(patch) + ")";
    }
    // The group a patch replaces, once the patch is known to fit it exactly and to lie in
    // both files; the check and the write both take it from here.
    GroupPlace CheckedPlace(const KindPatch& patch) const;

    const FoldKind& kind_;
    LayoutFiles files_;
    // The plan: the applied patches in block order and the files' sizes.
    std::vector<KindPatch> patches_;
    std::uint64_t size_ = 0;
    std::uint64_t groups_ = 0;
    std::uint64_t patchSize_ = 0;
};

GroupPlace FixedGroupsLayout::CheckedPlace(const KindPatch& patch) const {
    if (patch.Block >= groups_) {
        throw EFoldRefused(PatchName(patch) + " lies outside " + Old().Path() + ", which holds " +
                           Text(groups_) + " groups");
    }
    const GroupPlace place = PlaceOf(kind_, patch.Block);
    if (patch.Length != place.Size) {
        throw EFoldRefused(PatchName(patch) + " holds " + Text(patch.Length) +
                           " bytes, but its group in " + Old().Path() + " holds " +
                           Text(place.Size));
    }
    return place;
}

FoldResult FixedGroupsLayout::Check(std::vector<KindPatch> patches) {
    FoldResult result;
    size_ = Old().Size();
    const std::optional<std::uint64_t> groups = GroupsIn(kind_, size_);
    if (!groups) {
        throw EFoldRefused("The file " + Old().Path() + " does not fit the " +
                           std::string(kind_.Name) + " layout: its " + Text(size_) + " bytes are " +
                           LayoutText(kind_));
    }
    groups_ = *groups;
    // A wrong layout would silently corrupt the file: every patch, superseded ones
    // included, must be exactly its group and lie inside the file.
    for (const KindPatch& patch : patches) {
        CheckedPlace(patch);
    }
    patchSize_ = files_.PatchData.Size();
    for (const KindPatch& patch : patches) {
        const std::uint64_t end = std::uint64_t{patch.Offset} + patch.Length;
        if (end > patchSize_) {
            throw EFoldRefused(PatchName(patch) + " points outside the file (bytes " +
                               Text(patch.Offset) + " to " + Text(end) + " of " +
                               Text(patchSize_) + ")");
        }
    }
    KeepWinners(patches);
    patches_ = std::move(patches);
    result.Groups = groups_;
    result.GroupsReplaced = patches_.size();
    return result;
}

void FixedGroupsLayout::Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) {
    // The progress follows the new file's bytes: most of them are old bytes copied in
    // pieces.
    progress.Begin(size_);
    OutputBuffer out(*newFiles[0]);
    RangeCopier patchCopier(files_.PatchData, patchSize_, PatchWindowSize);
    std::uint64_t position = 0;
    auto copyOld = [&](std::uint64_t end) {
        while (position < end) {
            const std::uint64_t count = std::min<std::uint64_t>(end - position, OutputBufferSize);
            out.AppendFrom(Old(), position, count);
            position += count;
            progress.Done(count);
        }
    };
    for (const KindPatch& patch : patches_) {
        TestStep("fold-group");
        const GroupPlace place = CheckedPlace(patch);
        copyOld(place.Offset);
        patchCopier.CopyTo(patch.Offset, patch.Length, out);
        position += place.Size;
        progress.Done(place.Size);
    }
    copyOld(size_);
    out.Flush();
}

}  // namespace

std::unique_ptr<KindLayout> MakeFixedGroupsLayout(const FoldKind& kind, LayoutFiles files) {
    return std::make_unique<FixedGroupsLayout>(kind, std::move(files));
}

}  // namespace quorvane
