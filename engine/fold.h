// The fold: every kind of patch of a patch file merged into the files of a client folder,
// each kind in its own transaction. The kinds are one table; a kind is folded by one of
// three ways: the statics conversion, the generic index + data fold, or the fixed-group
// fold.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace quorvane {

class FileSystem;
class ProgressDisplay;

enum class FoldLayout {
    Statics,      // the statics conversion, exactly as quorvane-convert runs it
    IndexData,    // an index of 12-byte records and a data file, rewritten back to back
    FixedGroups,  // one file of fixed-size groups, patched groups replaced in place
};

// A run of groups of one size in a fixed-group file; Count 0: as many as the file holds
// (only the last run).
struct GroupRun {
    std::uint32_t Count = 0;
    std::uint32_t Size = 0;
};

// One kind of patch: the FileId of its patch file entries and the files it is folded
// into (for index + data kinds and statics the index, then the data file).
struct FoldKind {
    std::uint32_t FileId = 0;
    std::string_view Name;
    FoldLayout Layout = FoldLayout::IndexData;
    std::array<std::string_view, 2> Files;  // the second empty for a fixed-group file
    std::array<GroupRun, 2> Groups;         // fixed-group kinds only; unused runs are {0, 0}

    std::size_t FileCount() const { return Files[1].empty() ? 1 : 2; }
};

// Every kind the fold knows, in FileId order.
std::span<const FoldKind> FoldKinds();
// The kind of a FileId, or nullptr.
const FoldKind* FindFoldKind(std::uint32_t fileId);
// The kind of a name, compared without regard to case, or nullptr.
const FoldKind* FindFoldKind(std::string_view name);

// The most records an index of an index + data kind may have after the fold.
inline constexpr std::uint32_t MaxFoldRecords = 16777216;

// One FileId of the patch file's table: its kind (nullptr for a FileId the fold does not
// know), how many entries it has, the sum of their Lengths and how many distinct blocks
// they name.
struct CensusLine {
    std::uint32_t FileId = 0;
    const FoldKind* Kind = nullptr;
    std::uint64_t Entries = 0;
    std::uint64_t Bytes = 0;
    std::uint64_t Blocks = 0;
};

// The census of the patch file at `patchPath`, one line per FileId present, in FileId
// order. Reads only the table; the file is held only while it is read. Raises Exception
// naming the file when it cannot be opened or is shorter than its table.
std::vector<CensusLine> TakeCensus(const std::string& patchPath, FileSystem& fileSystem);

// A kind's files found in a folder by name without regard to case.
struct KindFiles {
    std::vector<std::string> Paths;    // the found files' paths, in the kind's order; empty
                                       // unless every file was found
    std::vector<std::string> Names;    // their names as the folder spells them
    std::vector<std::string> Missing;  // the kind's names of the files not found
    std::string Ambiguous;             // names that differ only in case, when found
};
// Looks up the kind's files among `names` (a folder's file names) in the folder `dir`.
KindFiles FindKindFiles(const FoldKind& kind, const std::string& dir,
                        const std::vector<std::string>& names);

// `dir` and `name` as one path.
std::string JoinPath(const std::string& dir, const std::string& name);

struct FoldOptions {
    bool DryRun = false;  // every check, nothing written
    bool Backup = false;  // keep each replaced file as NAME.bak
};

// What the fold of one kind did (or, in a dry run, would do).
struct FoldResult {
    std::uint64_t Patches = 0;  // the kind's entries in the patch file's table
    // Index + data kinds and statics: the new index's records and how each came about.
    std::uint64_t Records = 0;
    std::uint64_t Patched = 0;   // took a patch's data
    std::uint64_t Emptied = 0;   // made empty by a patch of Length 0 (statics: among Empty)
    std::uint64_t Copied = 0;    // kept their old data
    std::uint64_t Empty = 0;     // empty as before, or added empty by the index's growth
    std::uint64_t Added = 0;     // records beyond the old index's end
    std::uint64_t DataSize = 0;  // size of the new data file
    // Fixed-group kinds.
    std::uint64_t Groups = 0;          // groups in the file
    std::uint64_t GroupsReplaced = 0;  // groups that took a patch's bytes
    // What the run finished of an earlier run's interrupted replacement, or empty.
    std::string Finished;
};

// The fold refused a kind because its files or its patches do not fit the kind's rules;
// nothing of the kind was written.
class EFoldRefused : public Exception {
  public:
    using Exception::Exception;
};

// Folds the kind's patches of the patch file into `paths` (the kind's files, as
// FindKindFiles gives them), showing progress on `progress`. Everything is checked
// before anything is written. Raises EFoldRefused when the files or the patches break
// the kind's rules and Exception for every other failure, each naming the entry or the
// file; the kind's old files are then left as they were unless the message says
// otherwise. The patch file is never changed. Each kind is one Transaction (transaction.h):
// its new files are NAME.new beside the old ones (statics: as the statics conversion names
// them), and a replacement an earlier run left unfinished is finished first. A dry run
// opens the files as a real run does, makes every check of the fold and writes nothing; it
// fails when a replacement was left unfinished, as it cannot tell what would be folded.
FoldResult FoldKindFiles(const FoldKind& kind, const std::string& patchPath,
                         const std::vector<std::string>& paths, const FoldOptions& options,
                         ProgressDisplay& progress, FileSystem& fileSystem);

// How the fold of one kind of a folder ended.
enum class FoldStatus {
    Folded,     // folded (in a dry run: would be)
    NoPatches,  // the patch file has no entry of the kind
    Missing,    // patches, but some of the kind's files are not in the folder
    Refused,    // the files or the patches break the kind's rules; nothing written
    Failed,     // any other failure
};

struct KindOutcome {
    const FoldKind* Kind = nullptr;
    FoldStatus Status = FoldStatus::NoPatches;
    std::uint64_t Patches = 0;       // the kind's entries in the table
    std::vector<std::string> Files;  // Folded: the files' names as found; Missing: the names
                                     // not found
    FoldResult Result;               // Folded only
    std::string Message;             // Refused and Failed: why
    std::string Reason;              // Failed: the reason its failure carries, if any
};

// Follows a folder's fold kind by kind.
class FoldObserver {
  public:
    virtual ~FoldObserver() = default;
    // Called before a kind that has patches is folded; its display shows that kind's
    // progress until KindDone.
    virtual ProgressDisplay& StartKind(const FoldKind& kind) = 0;
    // Called once for every kind, in table order, when it is done.
    virtual void KindDone(const KindOutcome& outcome) = 0;
};

struct FoldRequest {
    std::string PatchPath;
    std::string Dir;
    FoldOptions Options;
    std::vector<const FoldKind*> Only;  // empty: every kind
};

struct FoldSummary {
    std::vector<CensusLine> Census;
    std::vector<KindOutcome> Outcomes;  // one per kind folded or looked at, in table order
    bool AllFolded = true;              // every kind that has patches was folded
};

// Folds every kind of the request (one after another, each its own transaction) into the
// files of the folder. A kind's failure is its outcome and the others go on. Raises
// Exception naming the file only when the patch file's table or the folder cannot be read;
// nothing is then written.
FoldSummary FoldFolder(const FoldRequest& request, FoldObserver& observer, FileSystem& fileSystem);

}  // namespace quorvane
