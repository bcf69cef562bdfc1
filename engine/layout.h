// Layouts: how a kind's files hold its records or groups, and so how patches replace them.
// A layout supplies the two halves of a kind's fold that differ by layout: the check,
// which reads the old files and the patches, refuses what breaks the kind's rules and
// keeps a plan, and the write of that plan into the new files. Everything else (holding
// the files, the dry run, creating, committing) is the driver's (kind_fold.h), the same
// for every layout.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exceptions.h"
#include "patch_source.h"

namespace quorvane {

class ReadableFile;
class WritableFile;
struct FoldKind;

// What the fold of one kind did (or, in a dry run, would do).
struct FoldResult {
    std::uint64_t Patches = 0;   // the kind's patches in the source
    std::uint64_t Repeated = 0;  // patches whose block a later patch names again
    // Index + data kinds: the new index's records and how each came about.
    std::uint64_t Records = 0;
    std::uint64_t Patched = 0;   // took a patch's data
    std::uint64_t Emptied = 0;   // made empty by a patch of Length 0
    std::uint64_t Copied = 0;    // kept their old data
    std::uint64_t Empty = 0;     // empty as before, or added empty by the index's growth
    std::uint64_t Added = 0;     // records beyond the old index's end
    std::uint64_t DataSize = 0;  // size of the new data file
    // Fixed-group kinds.
    std::uint64_t Groups = 0;          // groups in the file
    std::uint64_t GroupsReplaced = 0;  // groups that took a patch's bytes
    // What the run finished of an earlier run's interrupted replacement, or empty.
    std::string Finished;
    // With backups kept: the backups that existed already and were kept as they were.
    std::vector<std::string> BackupsKept;
    // The fold would give the old files byte for byte: nothing was written (nor, in a dry
    // run, would be).
    bool Unchanged = false;
    // The files (their links followed) that had other names or another owner
    // (FileSystem::IsShared): their other names keep the old bytes.
    std::vector<std::string> Shared;
};

// The fold refused a kind because its files or its patches do not fit the kind's rules;
// nothing of the kind was written.
class EFoldRefused : public Exception {
  public:
    using Exception::Exception;
};

// The files a layout works on, all held by the driver for the whole fold of the kind.
struct LayoutFiles {
    const KindSource& Source;             // names the patches in messages
    ReadableFile& PatchData;              // the source's data file
    std::vector<ReadableFile*> Old;       // the kind's old files, in the kind's order
    std::vector<std::string> NewPaths;    // where their new files go, in the same order
};

// The progress of a layout's write: Begin once with the number of items the write goes
// through, then Done as they are done. The fold's driver also stops a cancelled fold here.
class WriteProgress {
  public:
    virtual ~WriteProgress() = default;
    virtual void Begin(std::uint64_t items) = 0;
    virtual void Done(std::uint64_t items) = 0;
};

class KindLayout {
  public:
    virtual ~KindLayout() = default;
    // Checks the old files and `patches` (ordered by block, equal blocks in the source's
    // order) against the kind's layout and rules before anything is written, and keeps
    // the plan the write follows; reads what it checks once. Raises EFoldRefused naming
    // the patch or the file, Exception when a file cannot be read.
    virtual FoldResult Check(std::vector<KindPatch> patches) = 0;
    // Writes the new files by the plan, sequentially, each file's bytes in order, reading
    // each old file once. Re-checks every bound it relies on as it goes (ranges inside
    // their files, offsets addressable), raising as the check would. Called once, after
    // Check.
    virtual void Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) = 0;
};

// The layout of `kind` over `files`.
std::unique_ptr<KindLayout> MakeLayout(const FoldKind& kind, LayoutFiles files);

}  // namespace quorvane
