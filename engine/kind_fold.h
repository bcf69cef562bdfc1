// The driver of one kind's fold, the same for every source and layout: hold the source's
// data file and the kind's old files, check everything into a plan, stop there for a dry
// run, check that the old files can be replaced, create the new files, write the plan and
// commit the replacement (transaction.h).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "layout.h"
#include "transaction.h"

namespace quorvane {

class FileSystem;
class KindSource;
class ProgressDisplay;
struct FoldKind;

struct FoldOptions {
    bool DryRun = false;  // every check, nothing written
    bool Backup = false;  // keep each replaced file as NAME.bak
    // Set (from another thread or a signal handler) to stop the fold at the next safe
    // point: the kind under way keeps its old files (its new files removed) and no further
    // kind starts.
    const std::atomic<bool>* Cancel = nullptr;
};

// The kind under way was stopped through FoldOptions::Cancel before its replacement
// began; its new files were removed and its old files are as they were.
class EFoldCancelled : public Exception {
  public:
    using Exception::Exception;
};

// A kind with the paths of its files: exactly one per file of the kind, in its order.
class KindPaths {
  public:
    // Raises Exception when `paths` does not hold one path per file of the kind.
    KindPaths(const FoldKind& kind, std::vector<std::string> paths);
    const FoldKind& Kind() const { return *kind_; }
    const std::vector<std::string>& Paths() const { return paths_; }

  private:
    const FoldKind* kind_;
    std::vector<std::string> paths_;
};

// The kind's files as the files of its transaction: their nouns in messages ("art index",
// "art data file", "map file") and their new paths by the kind's rule.
std::vector<TransactionFile> TransactionFiles(const KindPaths& files);

// Folds the patches `source` yields for the kind into its files, showing the write's
// progress on `progress`. A file given as a symbolic link is followed to the file it points
// at, which is rewritten (its new file beside it) while the link stays. Everything is checked, including that each old file can be
// replaced, before anything is written. Raises EFoldRefused when the files or the patches
// break the kind's rules, EFoldCancelled when cancelled, and Exception for every other
// failure, each naming the patch or the file; the kind's old files are then left as they
// were unless the message says otherwise. The source's files are never changed. The new
// files are written beside the old ones (the kind's NewPath), and a replacement an earlier
// run left unfinished is finished first. A dry run opens the files as a real run does,
// makes every check and writes nothing; it fails when a replacement was left unfinished,
// as it cannot tell what would be folded.
FoldResult FoldKindFrom(const KindPaths& files, KindSource& source, const FoldOptions& options,
                        ProgressDisplay& progress, FileSystem& fileSystem);

}  // namespace quorvane
