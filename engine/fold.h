// The fold: every kind of patch of a patch file merged into the files of a client folder,
// each kind in its own transaction. A kind's fold is a source of patches (patch_source.h)
// applied to its layout (layout.h) by one driver (kind_fold.h); this unit finds each
// kind's files in a folder and folds the kinds one after another.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"
#include "kind_fold.h"
#include "kinds.h"
#include "layout.h"

namespace quorvane {

class FileSystem;
class ProgressDisplay;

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

// Folds the kind's patches of the patch file at `patchPath` into `files`, as
// FoldKindFrom (kind_fold.h) does with the patch file's table as the source.
FoldResult FoldKindFiles(const KindPaths& files, const std::string& patchPath,
                         const FoldOptions& options, ProgressDisplay& progress,
                         FileSystem& fileSystem);

// How the fold of one kind of a folder ended.
enum class FoldStatus {
    Folded,     // folded (in a dry run: would be)
    NoPatches,  // the patch file has no entry of the kind
    Missing,    // patches, but some of the kind's files are not in the folder
    Refused,    // the files or the patches break the kind's rules; nothing written
    Failed,     // any other failure
    Cancelled,  // stopped through FoldOptions::Cancel; its files are as they were
};

struct KindOutcome {
    const FoldKind* Kind = nullptr;
    FoldStatus Status = FoldStatus::NoPatches;
    std::uint64_t Patches = 0;       // the kind's entries in the table
    std::vector<std::string> Files;  // Folded: the files' names as found; Missing: the names
                                     // not found
    FoldResult Result;               // Folded only
    std::string Message;             // Refused and Failed: why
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
    bool Cancelled = false;  // a kind was cancelled; the kinds after it have no outcome
};

// Folds every kind of the request (one after another, each its own transaction) into the
// files of the folder. A kind's failure is its outcome and the others go on; a cancelled
// kind is the last. Raises
// Exception naming the file only when the patch file's table or the folder cannot be read;
// nothing is then written.
FoldSummary FoldFolder(const FoldRequest& request, FoldObserver& observer, FileSystem& fileSystem);

}  // namespace quorvane
