#include "restore.h"

#include <algorithm>
#include <vector>

#include "diff_source.h"
#include "exceptions.h"
#include "file.h"
#include "fold.h"
#include "kind_fold.h"
#include "kinds.h"
#include "transaction.h"

namespace quorvane {

namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Copies the whole file at `from` into `to`, checking the cancel flag between pieces.
void CopyInto(FileSystem& fs, const std::string& from, WritableFile& to,
              const std::atomic<bool>* cancel) {
    const auto source = fs.OpenExclusive(from);
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t offset = 0;
    for (;;) {
        if (Cancelled(cancel)) {
            throw EFoldCancelled("Cancelled");
        }
        const std::size_t got = source->ReadAt(offset, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        WriteFully(to, buffer.data(), got);
        offset += got;
    }
}

// The restore of one kind whose files with a backup are `files`.
void RestoreKind(FileSystem& fs, const std::vector<TransactionFile>& files,
                 const std::atomic<bool>* cancel) {
    {
        Transaction replacement(fs, files);
        replacement.Create();
        for (std::size_t i = 0; i < files.size(); ++i) {
            CopyInto(fs, BackupPathOf(files[i]), replacement.New(i), cancel);
        }
        if (Cancelled(cancel)) {
            throw EFoldCancelled("Cancelled");
        }
        replacement.Commit();
    }
    // The restored files are on disk: only now may the backups go.
    for (const TransactionFile& file : files) {
        fs.Remove(BackupPathOf(file));
    }
    fs.SyncFolderOf(files.front().Path);
}

// The names, as the folder spells them, of the files of `form` that have a backup among
// `names`, and their transaction files.
struct WithBackups {
    std::vector<TransactionFile> Files;
    std::vector<std::string> Names;
};

WithBackups FilesWithBackups(const FoldKind& form, const std::string& dir,
                             const std::vector<std::string>& names) {
    WithBackups with;
    const KindFiles found = FindKindFiles(form, dir, names);
    if (found.Paths.empty()) {
        return with;
    }
    const std::vector<TransactionFile> all = TransactionFiles(KindPaths(form, found.Paths));
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::find(names.begin(), names.end(), found.Names[i] + ".bak") != names.end()) {
            with.Files.push_back(all[i]);
            with.Names.push_back(found.Names[i]);
        }
    }
    return with;
}

// Every kind a restore knows, in its order: the patch file's, then facets 1 to 5's.
std::vector<const FoldKind*> AllRestoreKinds() {
    std::vector<const FoldKind*> kinds;
    for (const FoldKind& kind : FoldKinds()) {
        kinds.push_back(&kind);
    }
    for (int facet = 1; facet < FacetCount; ++facet) {
        kinds.push_back(&FacetMapKind(facet));
        kinds.push_back(&FacetStaticsKind(facet));
    }
    return kinds;
}

}  // namespace

std::vector<const FoldKind*> RestoreKindsIn(const std::string& dir,
                                            const std::vector<std::string>& names) {
    std::vector<const FoldKind*> kinds;
    const std::size_t patchFileKinds = FoldKinds().size();
    const std::vector<const FoldKind*> all = AllRestoreKinds();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i < patchFileKinds || !FilesWithBackups(*all[i], dir, names).Files.empty()) {
            kinds.push_back(all[i]);
        }
    }
    return kinds;
}

std::vector<RestoreOutcome> RestoreFolder(const std::string& dir,
                                          const std::vector<const FoldKind*>& only,
                                          const std::atomic<bool>* cancel, FileSystem& fs) {
    const std::vector<std::string> names = fs.ListFolder(dir);
    std::vector<RestoreOutcome> outcomes;
    const std::vector<const FoldKind*> kinds =
        only.empty() ? RestoreKindsIn(dir, names) : AllRestoreKinds();
    for (const FoldKind* each : kinds) {
        const FoldKind& kind = *each;
        if (!only.empty() && std::find(only.begin(), only.end(), &kind) == only.end()) {
            continue;
        }
        RestoreOutcome outcome;
        outcome.Kind = &kind;
        // The kind's MUL files and its container, each form in a replacement of its own,
        // as each is folded.
        for (const FoldKind* form : {&kind, ContainerFormOf(kind)}) {
            if (form == nullptr || outcome.What == RestoreOutcome::Status::Cancelled) {
                continue;
            }
            const WithBackups with = FilesWithBackups(*form, dir, names);
            const std::vector<TransactionFile>& files = with.Files;
            const std::vector<std::string>& restored = with.Names;
            if (files.empty()) {
                continue;
            }
            try {
                if (Cancelled(cancel)) {
                    throw EFoldCancelled("Cancelled");
                }
                RestoreKind(fs, files, cancel);
                if (outcome.What != RestoreOutcome::Status::Failed) {
                    outcome.What = RestoreOutcome::Status::Restored;
                }
                outcome.Files.insert(outcome.Files.end(), restored.begin(), restored.end());
            } catch (const EFoldCancelled&) {
                outcome.What = RestoreOutcome::Status::Cancelled;
            } catch (const Exception& e) {
                outcome.What = RestoreOutcome::Status::Failed;
                // A file that cannot be opened or created says why, as the fold's lines do.
                if (outcome.Message.empty()) {
                    outcome.Message = Explained(e);
                }
            }
        }
        outcomes.push_back(std::move(outcome));
        if (outcomes.back().What == RestoreOutcome::Status::Cancelled) {
            break;
        }
    }
    return outcomes;
}

}  // namespace quorvane
