// The restore: every backup NAME.bak that a fold with backups kept in a client folder put
// back in place of NAME, kind by kind, each kind in its own transaction.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quorvane {

class FileSystem;
struct FoldKind;

// How the restore of one kind ended.
struct RestoreOutcome {
    enum class Status {
        Restored,   // every file of the kind that has a backup holds its backup's bytes
        NoBackup,   // none of the kind's files in the folder has a backup
        Failed,     // the kind's files are as they were unless the message says otherwise
        Cancelled,  // stopped through the cancel flag; its files are as they were
    };
    const FoldKind* Kind = nullptr;
    Status What = Status::NoBackup;
    std::vector<std::string> Files;  // Restored: the names restored, as the folder spells them
    std::string Message;             // Failed: why
};

// The kinds that a restore of the folder `dir`, whose file names are `names`, goes
// through, in order: every kind of the patch file, then the map and the statics of each of
// facets 1 to 5 that has a backup there, as a fold of the diff files with backups keeps
// (facet 0's map and statics are the patch file's).
std::vector<const FoldKind*> RestoreKindsIn(const std::string& dir,
                                            const std::vector<std::string>& names);

// Puts the backups of the kinds' files in `dir` back (`only` empty: the kinds of
// RestoreKindsIn; else those of `only`, any kind of the fold's), one kind
// after another, a kind's MUL files and its container (kinds.h) each in a replacement of
// its own: the backup's bytes are copied to a new file beside the old one, which
// replaces it as a fold's new file does (transaction.h), and only once that replacement is
// on disk is the backup removed; a run stopped at any point leaves each file as it was or
// restored, and its backup in place until then (a replacement cut short between its renames
// is finished by the next run). A kind's failure is its outcome and the others go on; when
// `cancel` is set the kind under way is stopped before its replacement begins and no
// further kind starts. Raises Exception naming the folder only when it cannot be read.
std::vector<RestoreOutcome> RestoreFolder(const std::string& dir,
                                          const std::vector<const FoldKind*>& only,
                                          const std::atomic<bool>* cancel, FileSystem& fileSystem);

}  // namespace quorvane
