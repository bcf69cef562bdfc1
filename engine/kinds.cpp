/*
 * Supplies the constant data that steers a fold: sets of index rules, a table of kinds stored in
 * MUL files, a table of container kinds, and the lookups over them. Rows hold pointers to the rule
 * sets and to the function naming the new file, so a changed rule set affects each row that points
 * at it. FindFoldKind searches the MUL table alone; container rows are reached through
 * ContainerKinds or ContainerFormOf. The tables have static storage, so the pointers and spans
 * handed out stay valid while the program runs and must not be freed.
 */
#include "kinds.h"

#include <algorithm>

#include "convert.h"
#include "formats.h"
#include "text.h"

namespace quorvane {

const IndexRules StaticsRules{
    .MinRecords = StaticsBlockCount,
    .MaxRecords = 0x7FFFFFFF,  // the gauge counts blocks in signed 32 bits
    .WholeRecordsOnly = false,
    .GrowIndex = false,
    .ExtraFromPatch = false,
    .CarryEmptyRecords = false,
    .CheckSuperseded = false,
    .StaticsWording = true,
    .Record = "block",
    .RecordCapital = "Block",
    .RecordStep = "block",
};

// CheckSuperseded is left at its default of true, unlike in StaticsRules, so the data of a patch
// that a later one overrides is checked too.
const IndexRules StaticsDiffRules{
    .MaxRecords = 0x7FFFFFFF,
    .GrowIndex = false,
    .CarryEmptyRecords = false,
    .RefusePastEnd = true,
    .Record = "block",
    .RecordCapital = "Block",
};

const IndexRules IndexDataRules{};

namespace {

using Layout = FoldLayout;

constexpr FoldKind IndexKind(std::uint32_t fileId, std::string_view name, std::string_view index,
                             std::string_view data) {
    return {.FileId = fileId,
            .Name = name,
            .Layout = Layout::IndexData,
            .Files = {index, data},
            .Index = &IndexDataRules,
            .NewPath = &AppendNew};
}

constexpr FoldKind GroupKind(std::uint32_t fileId, std::string_view name, std::string_view file,
                             std::array<GroupRun, 2> groups) {
    // The empty second name is what makes FileCount() return 1.
    return {.FileId = fileId,
            .Name = name,
            .Layout = Layout::FixedGroups,
            .Files = {file, ""},
            .Groups = groups,
            .NewPath = &AppendNew};
}

// Rows stay in ascending FileId order, which FoldKinds() promises. In the tiledata row the first
// run fills 512 x 836 = 428,032 bytes, so the second run starts at that offset.
const FoldKind Kinds[] = {
    GroupKind(0, "map", "map0.mul", {{{0, 196}, {}}}),
    // The statics pair is folded exactly as the statics conversion rewrites it.
    {.FileId = 2,
     .Name = "statics",
     .Layout = Layout::IndexData,
     .Files = {"staidx0.mul", "statics0.mul"},
     .Index = &StaticsRules,
     .NewPath = &MakeNewFileName},
    IndexKind(4, "art", "artidx.mul", "art.mul"),
    IndexKind(6, "anim", "anim.idx", "anim.mul"),
    IndexKind(8, "sound", "soundidx.mul", "sound.mul"),
    IndexKind(10, "texmaps", "texidx.mul", "texmaps.mul"),
    IndexKind(12, "gumps", "gumpidx.mul", "gumpart.mul"),
    IndexKind(14, "multi", "multi.idx", "multi.mul"),
    IndexKind(16, "skills", "skills.idx", "skills.mul"),
    // 512 land groups (a header and 32 land tiles), then static groups (a header and 32
    // static tiles) to the end of the file.
    GroupKind(30, "tiledata", "tiledata.mul", {{{512, 836}, {0, 1188}}}),
    GroupKind(31, "animdata", "animdata.mul", {{{0, 548}, {}}}),
};

constexpr FoldKind ContainerKind(std::uint32_t fileId, std::string_view name,
                                 std::string_view file) {
    return {.FileId = fileId,
            .Name = name,
            .Layout = Layout::Container,
            .Files = {file, ""},
            .NewPath = &AppendNew};
}

// FileId and Name must repeat those of the matching row in Kinds, or ContainerFormOf no longer
// pairs the two.
const FoldKind Containers[] = {
    ContainerKind(0, "map", "map0LegacyMUL.uop"),
    ContainerKind(4, "art", "artLegacyMUL.uop"),
    ContainerKind(8, "sound", "soundLegacyMUL.uop"),
    ContainerKind(12, "gumps", "gumpartLegacyMUL.uop"),
};

}  // namespace

std::span<const FoldKind> ContainerKinds() {
    return Containers;
}

const FoldKind* ContainerFormOf(const FoldKind& kind) {
    for (const FoldKind& form : Containers) {
        // Both fields must match, the name with its case, so a kind that shares only the FileId
        // gets nullptr.
        if (form.FileId == kind.FileId && form.Name == kind.Name) {
            return &form;
        }
    }
    return nullptr;
}

std::string AppendNew(const std::string& path) {
    // Keeping the old extension keeps a pair apart: anim.idx and anim.mul give anim.idx.new and
    // anim.mul.new, where replacing the extension would give both the same name.
    return path + ".new";
}

std::span<const FoldKind> FoldKinds() {
    return Kinds;
}

const FoldKind* FindFoldKind(std::uint32_t fileId) {
    for (const FoldKind& kind : Kinds) {
        if (kind.FileId == fileId) {
            return &kind;
        }
    }
    return nullptr;
}

const FoldKind* FindFoldKind(std::string_view name) {
    for (const FoldKind& kind : Kinds) {
        if (SameWithoutCase(kind.Name, name)) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace quorvane
