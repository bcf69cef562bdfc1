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

// Which files a kind is folded into when the folder holds both its MUL files and its UOP
// container: by default the container, the one the clients that have it read.
enum class FoldPrefer { Container, Mul };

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

// Which files of a kind a fold of the folder goes into: the kind's own or its container's
// (kinds.h), with the files found, and the other form's files left alone when the folder
// holds both. Without either form, Files says what of the kind's own is missing.
struct FoldTarget {
    const FoldKind* Into = nullptr;
    KindFiles Files;
    std::vector<std::string> LeftAlone;
};
FoldTarget ChooseFoldFiles(const FoldKind& kind, const std::string& dir,
                           const std::vector<std::string>& names, FoldPrefer prefer);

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
    // The files folded into, when not the kind's own: its container (kinds.h).
    const FoldKind* Into = nullptr;
    // The other form of a kind the folder holds both ways, as the folder spells it: not
    // folded, left as it is.
    std::vector<std::string> LeftAlone;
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
    FoldPrefer Prefer = FoldPrefer::Container;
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

// ---- The diff files of the facets ---------------------------------------------------

enum class DiffKind;

struct DiffRequest {
    std::string Dir;
    FoldOptions Options;
    std::vector<int> Facets;       // empty: every facet that has diff files
    std::vector<DiffKind> Only;    // empty: map and statics
    // A facet to write anew from facet 0's files and its own diffs (its files must not be
    // there yet), leaving facet 0 as it is; -1: none.
    int MakeFacet = -1;
};

// Folds each facet's map diffs and statics diffs (each a kind of its own, one transaction
// each) into the facet's files in the folder; the diff files are only read. A facet whose
// diffs are damaged is refused and the others go on. Facet 1's diffs are never folded into
// facet 0's files: without map1.mul (or staidx1.mul and statics1.mul) they are refused
// unless MakeFacet names facet 1. Raises Exception naming the folder only when it cannot
// be read. The census of the summary is empty.
FoldSummary FoldDiffs(const DiffRequest& request, FoldObserver& observer, FileSystem& fileSystem);

// One facet's diff files as --list shows them.
struct DiffListing {
    int Facet = 0;
    std::vector<std::string> Files;  // as the folder spells them
    bool HasMap = false, HasStatics = false;
    std::uint64_t MapBlocks = 0, MapRepeated = 0;
    std::uint64_t StaticsBlocks = 0, StaticsRepeated = 0, StaticsEmpty = 0;
    // Blocks that the folder's patch file (verdata.mul) also patches, for facet 0.
    std::uint64_t MapAlsoPatched = 0, StaticsAlsoPatched = 0;
    std::string Damage;  // why the diffs cannot be read, if so
};

// Every facet of the folder that has diff files (or only those of `facets`).
std::vector<DiffListing> ListDiffs(const std::string& dir, const std::vector<int>& facets,
                                   FileSystem& fileSystem);

}  // namespace quorvane
