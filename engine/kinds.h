// The kinds of patch the fold knows: one table, each row naming a kind's FileId, its files
// and its layout, with the rules by which its files are rewritten. The statics conversion
// is the statics row's layout with the statics rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// How a kind's files are laid out, and so how a patch replaces a record or a group.
enum class FoldLayout {
    IndexData,    // an index of 12-byte records and a data file, rewritten back to back
    FixedGroups,  // one file of fixed-size groups, patched groups replaced in place
    Container,    // a UOP container: one entry per record, patched entries rewritten
};

// The most records an index of an index + data kind may have after the fold.
inline constexpr std::uint32_t MaxFoldRecords = 16777216;

// The largest data file a 32-bit index can address: every offset of a non-empty record
// stays below it, so none is mistaken for 0xFFFFFFFF, "no data".
inline constexpr std::uint64_t MaxIndexedDataSize = 0xFFFFFFFF;

// How the index + data layout rewrites one kind's pair. The rewrite is one; the kinds
// differ only in these rules.
struct IndexRules {
    std::uint64_t MinRecords = 0;             // fewer records: the index is damaged
    std::uint64_t MaxRecords = MaxFoldRecords;  // more, before or after growing: refused
    bool WholeRecordsOnly = true;   // a trailing partial record is damage (else: no record)
    bool GrowIndex = true;          // a patch past the end grows the index (else: dropped)
    bool ExtraFromPatch = true;     // a patched record takes the patch's Extra (else: 0)
    bool CarryEmptyRecords = true;  // an old empty record is kept as it stands (else: 0xFF)
    bool CheckSuperseded = true;    // every patch's data is checked (else: the applied only)
    bool RefusePastEnd = false;     // a patch past the end is refused (over GrowIndex)
    bool StaticsWording = false;    // messages name blocks of the statics index
    const char* Record = "record";  // what messages call a record
    const char* RecordCapital = "Record";
    const char* RecordStep = "fold-record";  // the test step at each record of the rewrite
};

// The statics conversion's rules: every whole record of an index of at least the standard
// map's blocks is carried, patches beyond it are never applied, and empty blocks are
// written as the empty record.
extern const IndexRules StaticsRules;
// The rules of every other index + data kind of the patch file.
extern const IndexRules IndexDataRules;
// The rules of a facet's statics diffs: as the statics conversion's, but for an index of
// any size in whole records, diff blocks that carry their own Extra, and a block beyond
// the index refused rather than dropped.
extern const IndexRules StaticsDiffRules;

// A run of groups of one size in a fixed-group file; Count 0: as many as the file holds
// (only the last run).
struct GroupRun {
    std::uint32_t Count = 0;
    std::uint32_t Size = 0;
};

// The path of the new file written beside `path` before it takes the old one's place.
using NewPathRule = std::string (*)(const std::string& path);

// One kind of patch: the FileId of its patch file entries, its files (for index + data
// kinds the index, then the data file) and how they are rewritten.
struct FoldKind {
    std::uint32_t FileId = 0;
    std::string_view Name;
    FoldLayout Layout = FoldLayout::IndexData;
    std::array<std::string_view, 2> Files;  // the second empty for a fixed-group file
    const IndexRules* Index = nullptr;      // index + data kinds only
    std::array<GroupRun, 2> Groups{};       // fixed-group kinds only; unused runs are {0, 0}
    NewPathRule NewPath = nullptr;
    // What the replacement's messages and commit record call the kind's files ("statics"
    // gives "statics index", "statics data file"); empty: its Name. Kinds of two sources
    // that rewrite the same files share it, so that either finishes the other's
    // interrupted replacement.
    std::string_view Noun = {};

    std::size_t FileCount() const { return Files[1].empty() ? 1 : 2; }
};

// Every kind the fold knows, in FileId order.
std::span<const FoldKind> FoldKinds();
// The kind of a FileId, or nullptr.
const FoldKind* FindFoldKind(std::uint32_t fileId);
// The kind of a name, compared without regard to case, or nullptr.
const FoldKind* FindFoldKind(std::string_view name);

// The kinds whose records newer clients keep in a UOP container instead of their MUL
// files (art, sound, gumps, map): one row each, with the FileId and the name of the kind
// it stands for, the container as its one file and the Container layout.
std::span<const FoldKind> ContainerKinds();
// The container form of a kind of FoldKinds(), or nullptr when it has none.
const FoldKind* ContainerFormOf(const FoldKind& kind);

// The new file's name for kinds whose two files may differ only in their extension: the
// whole old name and ".new".
std::string AppendNew(const std::string& path);

}  // namespace quorvane
