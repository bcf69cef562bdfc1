#include "kind_fold.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "file.h"
#include "kinds.h"
#include "patch_source.h"
#include "paths.h"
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
            // The names a real run would make, checked as its transaction checks them.
            CheckNewPaths(Transaction::NamesMade(files_, options_));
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

// "812 MB": millions of bytes, with a tenth below ten.
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / 1e6;
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
    return text;
}

// The sizes of the new files the plan of `result` writes, in the kind's order: an index of
// 12-byte records and its data, a container of the planned size, or a fixed-group file as
// long as the old one.
std::vector<std::uint64_t> NewSizes(const FoldKind& kind, const FoldResult& result,
                                    const HeldFiles& held) {
    switch (kind.Layout) {
        case FoldLayout::IndexData:
            return {result.Records * 12, result.DataSize};
        case FoldLayout::Container:
            return {result.DataSize};
        case FoldLayout::FixedGroups:
            break;
    }
    return {held.Old()[0]->Size()};
}

// The new files must fit their folders' free space, with a margin for what the system
// needs on the way (1 MB and 1 %), before anything is written. Raises EFoldRefused
// "needs N MB, M MB free on <folder>".
void CheckFreeSpace(FileSystem& fs, const std::vector<std::uint64_t>& sizes,
                    const std::vector<std::string>& newPaths) {
    std::map<std::string, std::uint64_t> needs;
    for (std::size_t i = 0; i < sizes.size() && i < newPaths.size(); ++i) {
        needs[FolderOf(newPaths[i])] += sizes[i];
    }
    for (const auto& [folder, need] : needs) {
        const std::uint64_t withMargin = need + need / 100 + 1000000;
        const std::uint64_t free = fs.FreeSpace(folder);
        if (free < withMargin) {
            throw EFoldRefused("needs " + Megabytes(withMargin) + ", " + Megabytes(free) +
                               " free on " + folder);
        }
    }
}



// A new file that is never written: each piece of the write is compared with the old
// file's bytes at the same place, and the first that differs ends the write.
class SameBytesCheck final : public WritableFile {
  public:
    // Thrown through the layout's write at the first difference; no failure.
    struct Differs {};

    SameBytesCheck(ReadableFile& old, std::string path) : old_(old), path_(std::move(path)) {}
    const std::string& Path() const override { return path_; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        for (std::size_t done = 0; done < count;) {
            const std::size_t piece = std::min(count - done, old_piece_.size());
            if (!TryReadExactly(old_, offset_, old_piece_.data(), piece) ||
                std::memcmp(old_piece_.data(), bytes + done, piece) != 0) {
                throw Differs{};
            }
            done += piece;
            offset_ += piece;
        }
        return count;
    }
    void Sync() override {}
    std::uint64_t Written() const { return offset_; }

  private:
    ReadableFile& old_;
    std::string path_;
    std::uint64_t offset_ = 0;
    std::vector<unsigned char> old_piece_ = std::vector<unsigned char>(1 << 16);
};

// Whether the fold by `patches` would give the old files byte for byte: the new files'
// sizes are the old ones', and a second plan of the same patches, written through
// SameBytesCheck, reads what the write would read and finds every byte in place. Writes
// nothing.
bool SameAsTheOldFiles(const FoldKind& kind, const LayoutFiles& files,
                       std::vector<KindPatch> patches, const std::vector<std::uint64_t>& sizes,
                       ProgressDisplay& progress, const std::atomic<bool>* cancel) {
    // A change of size is a change, found without reading.
    for (std::size_t i = 0; i < files.Old.size(); ++i) {
        if (i >= sizes.size() || sizes[i] != files.Old[i]->Size()) {
            return false;
        }
    }
    const std::unique_ptr<KindLayout> layout = MakeLayout(kind, files);
    layout->Check(std::move(patches));
    std::vector<std::unique_ptr<SameBytesCheck>> checks;
    std::vector<WritableFile*> sinks;
    for (std::size_t i = 0; i < files.Old.size(); ++i) {
        checks.push_back(std::make_unique<SameBytesCheck>(*files.Old[i], files.NewPaths[i]));
        sinks.push_back(checks.back().get());
    }
    FoldProgress steps(progress, cancel);
    try {
        layout->Write(sinks, steps);
    } catch (const SameBytesCheck::Differs&) {
        return false;
    }
    // Every byte written was in place; the old files must also end where the new ones do.
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i]->Written() != files.Old[i]->Size()) {
            return false;
        }
    }
    return true;
}

FoldResult FoldHeld(const FoldKind& kind, KindSource& source, ReadableFile& data,
                    HeldFiles& held, const FoldOptions& options, ProgressDisplay& progress,
                    FileSystem& fs) {
    std::vector<KindPatch> patches = source.Patches(data, fs);
    const std::uint64_t count = patches.size();
    OrderByBlock(patches);
    const std::uint64_t repeated = RepeatedBlocks(patches);
    std::vector<KindPatch> again = patches;
    const LayoutFiles files{source, data, held.Old(), held.NewPaths()};
    const std::unique_ptr<KindLayout> layout = MakeLayout(kind, files);
    FoldResult result = layout->Check(std::move(patches));
    result.Patches = count;
    result.Repeated = repeated;
    TestStep("fold-validated");
    if (SameAsTheOldFiles(kind, files, std::move(again), NewSizes(kind, result, held), progress,
                          options.Cancel)) {
        result.Unchanged = true;
        return result;
    }
    held.CheckReplaceable();
    CheckFreeSpace(fs, NewSizes(kind, result, held), held.NewPaths());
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
    const std::string name(kind.Noun.empty() ? kind.Name : kind.Noun);
    std::vector<TransactionFile> result;
    for (std::size_t i = 0; i < files.Paths().size(); ++i) {
        const std::string noun = kind.Layout == FoldLayout::FixedGroups ? name + " file"
                                 : kind.Layout == FoldLayout::Container ? name + " container"
                                 : i == 0                               ? name + " index"
                                                                        : name + " data file";
        result.push_back({noun, files.Paths()[i], kind.NewPath(files.Paths()[i])});
    }
    return result;
}

KindPaths::KindPaths(const FoldKind& kind, std::vector<std::string> paths)
    : kind_(&kind), paths_(std::move(paths)) {
    if (paths_.size() != kind.FileCount()) {
        const std::size_t files = kind.FileCount();
        const std::size_t given = paths_.size();
        throw Exception("The " + std::string(kind.Name) + " kind has " + std::to_string(files) +
                        (files == 1 ? " file" : " files") + ", but " + std::to_string(given) +
                        (given == 1 ? " path was" : " paths were") + " given");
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
