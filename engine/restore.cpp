#include "restore.h"

#include <algorithm>
#include <vector>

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

}  // namespace

std::vector<RestoreOutcome> RestoreFolder(const std::string& dir,
                                          const std::vector<const FoldKind*>& only,
                                          const std::atomic<bool>* cancel, FileSystem& fs) {
    const std::vector<std::string> names = fs.ListFolder(dir);
    std::vector<RestoreOutcome> outcomes;
    for (const FoldKind& kind : FoldKinds()) {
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
            // The form's files that have a backup, as the folder spells them.
            const KindFiles found = FindKindFiles(*form, dir, names);
            std::vector<TransactionFile> files;
            std::vector<std::string> restored;
            if (!found.Paths.empty()) {
                const std::vector<TransactionFile> all =
                    TransactionFiles(KindPaths(*form, found.Paths));
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (std::find(names.begin(), names.end(), found.Names[i] + ".bak") !=
                        names.end()) {
                        files.push_back(all[i]);
                        restored.push_back(found.Names[i]);
                    }
                }
            }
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
