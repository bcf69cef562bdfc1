#include "kind_fold.h"

#include <limits>
#include <memory>

#include "file.h"
#include "kinds.h"
#include "patch_source.h"
#include "progress.h"
#include "test_hooks.h"
#include "transaction.h"

namespace quorvane {

namespace {

// Steps a display through `total` items in at most 2^31 - 1 steps, and stops a cancelled
// fold between two items.
class FoldProgress final : public WriteProgress {
  public:
    FoldProgress(ProgressDisplay& progress, const std::atomic<bool>* cancel)
        : progress_(progress), cancel_(cancel) {}
    void Begin(std::uint64_t total) override {
        unit_ = total / std::numeric_limits<std::int32_t>::max() + 1;
        progress_.SetMinValue(0);
        progress_.SetProgress(0);
        progress_.SetMaxValue(static_cast<std::int32_t>(total / unit_));
    }
    void Done(std::uint64_t items) override {
        StopIfCancelled(cancel_);
        done_ += items;
        progress_.SetProgress(static_cast<std::int32_t>(done_ / unit_));
    }
    static void StopIfCancelled(const std::atomic<bool>* cancel) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            throw EFoldCancelled("Cancelled");
        }
    }

  private:
    ProgressDisplay& progress_;
    const std::atomic<bool>* cancel_;
    std::uint64_t unit_ = 1;
    std::uint64_t done_ = 0;
};

// A kind's old files: held by the transaction in a real run, opened on their own in a dry
// run, which must change nothing (not even finish an earlier run's replacement).
class HeldFiles {
  public:
    HeldFiles(FileSystem& fs, std::vector<TransactionFile> files, const FoldOptions& options)
        : fs_(fs), files_(files), options_{options.Backup} {
        if (options.DryRun) {
            for (const TransactionFile& file : files_) {
                own_.push_back(fs.OpenExclusive(file.Path));
            }
            RefuseUnfinished();
        } else {
            transaction_ = std::make_unique<Transaction>(fs, std::move(files), options_);
        }
    }

    std::vector<ReadableFile*> Old() const {
        std::vector<ReadableFile*> old;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            old.push_back(transaction_ ? &transaction_->Old(i) : own_[i].get());
        }
        return old;
    }
    std::vector<std::string> NewPaths() const {
        std::vector<std::string> paths;
        for (const TransactionFile& file : files_) {
            paths.push_back(file.NewPath);
        }
        return paths;
    }
    // The check a real run makes before it creates anything, and a dry run as its last.
    void CheckReplaceable() const { CheckReplaceableFiles(fs_, files_, options_); }
    Transaction* Replacement() const { return transaction_.get(); }
    std::string Finished() const { return transaction_ ? transaction_->Finished() : ""; }

  private:
    // A dry run over files whose replacement an earlier run left unfinished: a real run
    // would first finish it and then fold other files than the ones there, so what it
    // would do cannot be told.
    void RefuseUnfinished() const {
        const std::string record = Transaction::RecordPath(files_);
        if (fs_.FileExists(record)) {
            throw Exception("An earlier run left the replacement of " + files_[0].Path +
                            " unfinished (" + record +
                            "); a real run finishes it first, so a dry run cannot tell what it "
                            "would fold");
        }
    }

    FileSystem& fs_;
    std::vector<TransactionFile> files_;
    TransactionOptions options_;
    std::unique_ptr<Transaction> transaction_;
    std::vector<std::unique_ptr<ReadableFile>> own_;
};


FoldResult FoldHeld(const FoldKind& kind, KindSource& source, ReadableFile& data,
                    HeldFiles& held, const FoldOptions& options, ProgressDisplay& progress,
                    FileSystem& fs) {
    std::vector<KindPatch> patches = source.Patches(data, fs);
    const std::uint64_t count = patches.size();
    OrderByBlock(patches);
    const std::unique_ptr<KindLayout> layout =
        MakeLayout(kind, {source, data, held.Old(), held.NewPaths()});
    FoldResult result = layout->Check(std::move(patches));
    result.Patches = count;
    TestStep("fold-validated");
    held.CheckReplaceable();
    if (options.DryRun) {
        return result;
    }

    Transaction& replacement = *held.Replacement();
    replacement.Create();
    TestStep("fold-created");
    std::vector<WritableFile*> newFiles;
    for (std::size_t i = 0; i < replacement.FileCount(); ++i) {
        newFiles.push_back(&replacement.New(i));
    }
    FoldProgress steps(progress, options.Cancel);
    layout->Write(newFiles, steps);
    TestStep("fold-written");
    FoldProgress::StopIfCancelled(options.Cancel);
    replacement.Commit();
    result.BackupsKept = replacement.BackupsKept();
    return result;
}

}  // namespace

std::vector<TransactionFile> TransactionFiles(const KindPaths& files) {
    const FoldKind& kind = files.Kind();
    const std::string name(kind.Name);
    std::vector<TransactionFile> result;
    for (std::size_t i = 0; i < files.Paths().size(); ++i) {
        const std::string noun = kind.Layout == FoldLayout::FixedGroups ? name + " file"
                                 : i == 0                              ? name + " index"
                                                                       : name + " data file";
        result.push_back({noun, files.Paths()[i], kind.NewPath(files.Paths()[i])});
    }
    return result;
}

KindPaths::KindPaths(const FoldKind& kind, std::vector<std::string> paths)
    : kind_(&kind), paths_(std::move(paths)) {
    if (paths_.size() != kind.FileCount()) {
        throw Exception("The " + std::string(kind.Name) + " kind has " +
                        std::to_string(kind.FileCount()) + " files, but " +
                        std::to_string(paths_.size()) + " were given");
    }
}

FoldResult FoldKindFrom(const KindPaths& given, KindSource& source, const FoldOptions& options,
                        ProgressDisplay& progress, FileSystem& fs) {
    FoldProgress::StopIfCancelled(options.Cancel);
    // A symbolic link stays a link: the file it points at is the one rewritten, its new
    // file written beside it.
    std::vector<std::string> targets;
    for (const std::string& path : given.Paths()) {
        targets.push_back(fs.ResolveLink(path));
    }
    const KindPaths files(given.Kind(), targets);
    std::vector<std::string> shared;
    for (const std::string& path : files.Paths()) {
        if (fs.IsShared(path)) {
            shared.push_back(path);
        }
    }
    const auto data = fs.OpenExclusive(source.DataPath());
    HeldFiles held(fs, TransactionFiles(files), options);
    try {
        FoldResult result =
            FoldHeld(files.Kind(), source, *data, held, options, progress, fs);
        result.Finished = held.Finished();
        result.Shared = std::move(shared);
        return result;
    } catch (Exception& e) {
        // The old files are no longer those the run began with: the message says so.
        if (const Transaction* replacement = held.Replacement()) {
            SayEarlierReplacementFinished(e, *replacement);
        }
        throw;
    }
}

}  // namespace quorvane
