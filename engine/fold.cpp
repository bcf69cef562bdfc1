#include "fold.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "convert.h"
#include "copier.h"
#include "file.h"
#include "formats.h"
#include "patch_list.h"
#include "progress.h"
#include "test_hooks.h"
#include "transaction.h"

namespace quorvane {

namespace {

using Layout = FoldLayout;

constexpr FoldKind Kinds[] = {
    {0, "map", Layout::FixedGroups, {"map0.mul", ""}, {{{0, 196}, {}}}},
    {2, "statics", Layout::Statics, {"staidx0.mul", "statics0.mul"}, {}},
    {4, "art", Layout::IndexData, {"artidx.mul", "art.mul"}, {}},
    {6, "anim", Layout::IndexData, {"anim.idx", "anim.mul"}, {}},
    {8, "sound", Layout::IndexData, {"soundidx.mul", "sound.mul"}, {}},
    {10, "texmaps", Layout::IndexData, {"texidx.mul", "texmaps.mul"}, {}},
    {12, "gumps", Layout::IndexData, {"gumpidx.mul", "gumpart.mul"}, {}},
    {14, "multi", Layout::IndexData, {"multi.idx", "multi.mul"}, {}},
    {16, "skills", Layout::IndexData, {"skills.idx", "skills.mul"}, {}},
    // 512 land groups (a header and 32 land tiles), then static groups (a header and 32
    // static tiles) to the end of the file.
    {30, "tiledata", Layout::FixedGroups, {"tiledata.mul", ""}, {{{512, 836}, {0, 1188}}}},
    {31, "animdata", Layout::FixedGroups, {"animdata.mul", ""}, {{{0, 548}, {}}}},
};

// Records of an old index read at a time: the index is streamed, never held whole.
constexpr std::uint32_t IndexChunkRecords = 8192;

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// One patch of the kind being folded, with its place in the patch file's table.
struct KindPatch {
    std::uint32_t Entry = 0;  // number in the table, from 0
    std::uint32_t Block = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    std::uint32_t Extra = 0;
};

// The kind's patches, ordered by block with equal blocks in table order.
std::vector<KindPatch> ReadKindPatches(ReadableFile& patchFile, std::uint32_t fileId) {
    std::vector<KindPatch> patches;
    ReadPatchTable(patchFile, [&](std::uint32_t number, const TVerdataEntry& entry) {
        if (entry.FileId == fileId) {
            patches.push_back({number, entry.Block, entry.Offset, entry.Length, entry.Extra});
        }
    });
    std::stable_sort(patches.begin(), patches.end(),
                     [](const KindPatch& a, const KindPatch& b) { return a.Block < b.Block; });
    return patches;
}

// Keeps of each block's patches the last in table order.
void KeepLastPatches(std::vector<KindPatch>& patches) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (i + 1 < patches.size() && patches[i + 1].Block == patches[i].Block) {
            continue;
        }
        patches[kept++] = patches[i];
    }
    patches.resize(kept);
}

std::string Describe(const FoldKind& kind, const KindPatch& patch, const std::string& patchPath,
                     const char* what) {
    return "The " + std::string(kind.Name) + " patch for " + what + " " + Text(patch.Block) +
           " (table entry " + Text(patch.Entry) + " of " + patchPath + ")";
}

// Every patch's data, superseded ones included, must lie inside the patch file: one that
// does not shows a damaged table.
void CheckPatchData(const FoldKind& kind, std::span<const KindPatch> patches,
                    const std::string& patchPath, std::uint64_t patchSize, const char* what) {
    for (const KindPatch& patch : patches) {
        const std::uint64_t end = std::uint64_t{patch.Offset} + patch.Length;
        if (patch.Length != 0 && end > patchSize) {
            throw EFoldRefused(Describe(kind, patch, patchPath, what) +
                               " points outside the file (bytes " + Text(patch.Offset) + " to " +
                               Text(end) + " of " + Text(patchSize) + ")");
        }
    }
}

// Steps a display through `total` items in at most 2^31 - 1 steps.
class Steps {
  public:
    Steps(ProgressDisplay& progress, std::uint64_t total)
        : progress_(progress), unit_(total / std::numeric_limits<std::int32_t>::max() + 1) {
        progress_.SetMinValue(0);
        progress_.SetProgress(0);
        progress_.SetMaxValue(static_cast<std::int32_t>(total / unit_));
    }
    void Done(std::uint64_t items) {
        done_ += items;
        progress_.SetProgress(static_cast<std::int32_t>(done_ / unit_));
    }

  private:
    ProgressDisplay& progress_;
    std::uint64_t unit_;
    std::uint64_t done_ = 0;
};

// The new file written beside an old one before it takes the old one's place. The name
// keeps the whole old name, as both files of some kinds differ only in their extension.
std::string NewPathOf(const std::string& path) {
    return path + ".new";
}

// A dry run over files whose replacement an earlier run left unfinished: a real run would
// first finish it and then fold other files than the ones there, so what it would do
// cannot be told.
void RefuseUnfinished(FileSystem& fs, const std::vector<TransactionFile>& files) {
    const std::string record = Transaction::RecordPath(files);
    if (fs.FileExists(record)) {
        throw Exception("An earlier run left the replacement of " + files[0].Path +
                        " unfinished (" + record +
                        "); a real run finishes it first, so a dry run cannot tell what it "
                        "would fold");
    }
}

// A kind's old files: held by the transaction in a real run, opened on their own in a dry
// run, which must change nothing (not even finish an earlier run's replacement).
class OldFiles {
  public:
    OldFiles(FileSystem& fs, std::vector<TransactionFile> files, const FoldOptions& options)
        : fs_(fs) {
        if (options.DryRun) {
            // The names a real run would make, checked as its transaction checks them.
            CheckNewPaths(Transaction::NamesMade(files, TransactionOptions{options.Backup}));
            for (const TransactionFile& file : files) {
                own_.push_back(fs.OpenExclusive(file.Path));
            }
            RefuseUnfinished(fs, files);
        } else {
            transaction_ = std::make_unique<Transaction>(fs, std::move(files),
                                                         TransactionOptions{options.Backup});
        }
    }
    ReadableFile& Old(std::size_t i) { return transaction_ ? transaction_->Old(i) : *own_[i]; }
    Transaction& Replacement() { return *transaction_; }
    std::string Finished() const { return transaction_ ? transaction_->Finished() : ""; }

    // A dry run's last check, the one a real run makes before its renames: each old file
    // can be replaced (there is no new file to check beside it).
    void CheckReplaceable() const {
        for (const auto& old : own_) {
            fs_.CheckReplaceable("", old->Path());
        }
    }

  private:
    FileSystem& fs_;
    std::unique_ptr<Transaction> transaction_;
    std::vector<std::unique_ptr<ReadableFile>> own_;
};

// Holds the patch file and a kind's old files while `fold` folds them. A failure after the
// transaction finished an earlier run's replacement says so: the old files are then no
// longer those the run began with.
template <typename Fold>
FoldResult WithKindFiles(FileSystem& fs, const std::string& patchPath,
                         std::vector<TransactionFile> kindFiles, const FoldOptions& options,
                         Fold&& fold) {
    const auto patchFile = fs.OpenExclusive(patchPath);
    OldFiles files(fs, std::move(kindFiles), options);
    try {
        FoldResult result = fold(patchFile.get(), files);
        if (options.DryRun) {
            files.CheckReplaceable();
        }
        result.Finished = files.Finished();
        return result;
    } catch (const Exception& e) {
        std::string finished = files.Finished();
        if (finished.empty()) {
            throw;
        }
        finished[0] = 'f';  // "Finished ..." continues the sentence
        const std::string message = e.Message() + ". Before that, the run " + finished;
        if (dynamic_cast<const EFoldRefused*>(&e) != nullptr) {
            throw EFoldRefused(message);
        }
        throw Exception(message);
    }
}

// ---- Index + data kinds ------------------------------------------------------------

// What becomes of one record of the new index; the check and the rewrite both decide by
// this one function.
enum class Fate { Patched, Emptied, Copied, Empty };

Fate FateOf(const unsigned char* oldRecord, const KindPatch* patch) {
    if (patch != nullptr) {
        return patch->Length == 0 ? Fate::Emptied : Fate::Patched;
    }
    if (oldRecord == nullptr || TStaidxRecord::Decode(oldRecord).IsEmpty()) {
        return Fate::Empty;
    }
    return Fate::Copied;
}

// Walks the records of the new index in order, streaming the old index in chunks, and
// calls visit(record number, old record bytes or nullptr beyond the old end, applied
// patch or nullptr).
template <typename Visit>
void WalkIndex(ReadableFile& index, std::uint32_t oldCount, std::uint32_t newCount,
               std::span<const KindPatch> patches, Buffer& chunk, Visit&& visit) {
    auto next = patches.begin();
    for (std::uint32_t first = 0; first < newCount; first += IndexChunkRecords) {
        const std::uint32_t count = std::min(IndexChunkRecords, newCount - first);
        const std::uint32_t old = first < oldCount ? std::min(count, oldCount - first) : 0;
        ReadExactly(index, std::uint64_t{first} * TStaidxRecord::Size, chunk.data(),
                std::size_t{old} * TStaidxRecord::Size);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t record = first + i;
            const KindPatch* patch = nullptr;
            if (next != patches.end() && next->Block == record) {
                patch = &*next++;
            }
            visit(record, i < old ? chunk.data() + std::size_t{i} * TStaidxRecord::Size : nullptr,
                  patch);
        }
    }
}

FoldResult FoldIndexData(const FoldKind& kind, const std::string& patchPath,
                         const std::vector<std::string>& paths, const FoldOptions& options,
                         ProgressDisplay& progress, ReadableFile* const patchFile,
                         OldFiles& files) {
    const std::string& indexPath = paths[0];
    const std::string& dataPath = paths[1];
    ReadableFile* const oldIndex = &files.Old(0);
    ReadableFile* const oldData = &files.Old(1);

    std::vector<KindPatch> patches = ReadKindPatches(*patchFile, kind.FileId);
    FoldResult result;
    result.Patches = patches.size();
    const std::uint64_t patchSize = patchFile->Size();
    CheckPatchData(kind, patches, patchPath, patchSize, "record");
    KeepLastPatches(patches);

    const std::uint64_t indexSize = oldIndex->Size();
    if (indexSize % TStaidxRecord::Size != 0) {
        throw EFoldRefused("The index " + indexPath + " is damaged: its " + Text(indexSize) +
                           " bytes are no whole number of 12-byte records");
    }
    const std::uint64_t oldCount = indexSize / TStaidxRecord::Size;
    if (oldCount > MaxFoldRecords) {
        throw EFoldRefused("The index " + indexPath + " holds " + Text(oldCount) +
                           " records, more than the " + Text(MaxFoldRecords) +
                           " an index may have");
    }
    std::uint64_t newCount = oldCount;
    if (!patches.empty() && patches.back().Block >= newCount) {
        newCount = std::uint64_t{patches.back().Block} + 1;
        if (newCount > MaxFoldRecords) {
            throw EFoldRefused(Describe(kind, patches.back(), patchPath, "record") +
                               " would grow the index " + indexPath + " past " +
                               Text(MaxFoldRecords) + " records");
        }
    }
    result.Records = newCount;
    result.Added = newCount - oldCount;

    // The check: every old record's data inside the data file, and the new data file
    // addressable by 32-bit offsets (0xFFFFFFFF means no data).
    const std::uint64_t dataSize = oldData->Size();
    Buffer chunk(std::size_t{IndexChunkRecords} * TStaidxRecord::Size);
    const auto old32 = static_cast<std::uint32_t>(oldCount);
    const auto new32 = static_cast<std::uint32_t>(newCount);
    WalkIndex(*oldIndex, old32, new32, patches, chunk,
              [&](std::uint32_t record, const unsigned char* raw, const KindPatch* patch) {
                  switch (FateOf(raw, patch)) {
                      case Fate::Patched:
                          ++result.Patched;
                          result.DataSize += patch->Length;
                          break;
                      case Fate::Emptied:
                          ++result.Emptied;
                          break;
                      case Fate::Empty:
                          ++result.Empty;
                          break;
                      case Fate::Copied: {
                          const TStaidxRecord old = TStaidxRecord::Decode(raw);
                          const std::uint64_t end = std::uint64_t{old.Offset} + old.Length;
                          if (end > dataSize) {
                              throw EFoldRefused("Record " + Text(record) + " of the index " +
                                                 indexPath + " points outside " + dataPath +
                                                 " (bytes " + Text(old.Offset) + " to " +
                                                 Text(end) + " of " + Text(dataSize) + ")");
                          }
                          ++result.Copied;
                          result.DataSize += old.Length;
                          break;
                      }
                  }
              });
    if (result.DataSize >= NoData) {
        throw EFoldRefused("The new data file for " + dataPath + " would hold " +
                           Text(result.DataSize) +
                           " bytes, more than an index can address (4 GiB less one byte)");
    }
    TestStep("fold-validated");
    if (options.DryRun) {
        return result;
    }

    Transaction& replacement = files.Replacement();
    replacement.Create();
    TestStep("fold-created");
    Steps steps(progress, newCount);
    OutputBuffer indexOut(replacement.New(0));
    OutputBuffer dataOut(replacement.New(1));
    RangeCopier patchCopier(*patchFile, patchSize, PatchWindowSize);
    RangeCopier dataCopier(*oldData, dataSize, DataWindowSize);
    std::uint64_t written = 0;
    unsigned char out[TStaidxRecord::Size];
    WalkIndex(*oldIndex, old32, new32, patches, chunk,
              [&](std::uint32_t, const unsigned char* raw, const KindPatch* patch) {
                  TestStep("fold-record");
                  switch (FateOf(raw, patch)) {
                      case Fate::Patched:
                          patchCopier.CopyTo(patch->Offset, patch->Length, dataOut);
                          TStaidxRecord{static_cast<std::uint32_t>(written), patch->Length,
                                        patch->Extra}
                              .Encode(out);
                          written += patch->Length;
                          break;
                      case Fate::Emptied:
                          TStaidxRecord::Empty().Encode(out);
                          break;
                      case Fate::Empty:
                          // An old empty record is carried as it stands.
                          if (raw != nullptr) {
                              std::memcpy(out, raw, sizeof out);
                          } else {
                              TStaidxRecord::Empty().Encode(out);
                          }
                          break;
                      case Fate::Copied: {
                          const TStaidxRecord old = TStaidxRecord::Decode(raw);
                          dataCopier.CopyTo(old.Offset, old.Length, dataOut);
                          // Only the offset changes: Length and Extra stay as they were read.
                          std::memcpy(out, raw, sizeof out);
                          EncodeFixed32(out, static_cast<std::uint32_t>(written));
                          written += old.Length;
                          break;
                      }
                  }
                  indexOut.Append(out, sizeof out);
                  steps.Done(1);
              });
    indexOut.Flush();
    dataOut.Flush();
    TestStep("fold-written");
    replacement.Commit();
    return result;
}

// ---- Fixed-group kinds -------------------------------------------------------------

// Where a group lies in its file.
struct GroupPlace {
    std::uint64_t Offset = 0;
    std::uint32_t Size = 0;
};

GroupPlace PlaceOf(const FoldKind& kind, std::uint32_t block) {
    std::uint64_t base = 0;
    std::uint64_t rest = block;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0 || rest < run.Count) {
            return {base + rest * run.Size, run.Size};
        }
        base += std::uint64_t{run.Count} * run.Size;
        rest -= run.Count;
    }
    return {base, 0};  // not reached: the last run of a layout has Count 0
}

// The number of groups in a file of `size` bytes, or nothing when the size does not fit
// the layout.
std::optional<std::uint64_t> GroupsIn(const FoldKind& kind, std::uint64_t size) {
    std::uint64_t groups = 0;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0) {
            if (size % run.Size != 0) {
                return std::nullopt;
            }
            return groups + size / run.Size;
        }
        const std::uint64_t bytes = std::uint64_t{run.Count} * run.Size;
        if (size < bytes) {
            return std::nullopt;
        }
        size -= bytes;
        groups += run.Count;
    }
    return std::nullopt;
}

std::string LayoutText(const FoldKind& kind) {
    std::uint64_t fixed = 0;
    for (const GroupRun& run : kind.Groups) {
        if (run.Count == 0) {
            return fixed == 0 ? "no whole number of " + Text(run.Size) + "-byte groups"
                              : "not " + Text(fixed) + " + k x " + Text(run.Size);
        }
        fixed += std::uint64_t{run.Count} * run.Size;
    }
    return "";
}

FoldResult FoldFixedGroups(const FoldKind& kind, const std::string& patchPath,
                           const std::vector<std::string>& paths, const FoldOptions& options,
                           ProgressDisplay& progress, ReadableFile* const patchFile,
                           OldFiles& files) {
    const std::string& path = paths[0];
    ReadableFile* const oldFile = &files.Old(0);

    std::vector<KindPatch> patches = ReadKindPatches(*patchFile, kind.FileId);
    FoldResult result;
    result.Patches = patches.size();
    const std::uint64_t size = oldFile->Size();
    const std::optional<std::uint64_t> groups = GroupsIn(kind, size);
    if (!groups) {
        throw EFoldRefused("The file " + path + " does not fit the " + std::string(kind.Name) +
                           " layout: its " + Text(size) + " bytes are " + LayoutText(kind));
    }
    result.Groups = *groups;
    // A wrong layout would silently corrupt the file: every patch, superseded ones
    // included, must be exactly its group and lie inside the file.
    for (const KindPatch& patch : patches) {
        if (patch.Block >= *groups) {
            throw EFoldRefused(Describe(kind, patch, patchPath, "block") + " lies outside " + path +
                               ", which holds " + Text(*groups) + " groups");
        }
        const GroupPlace place = PlaceOf(kind, patch.Block);
        if (patch.Length != place.Size) {
            throw EFoldRefused(Describe(kind, patch, patchPath, "block") + " holds " +
                               Text(patch.Length) + " bytes, but its group in " + path + " holds " +
                               Text(place.Size));
        }
    }
    const std::uint64_t patchSize = patchFile->Size();
    CheckPatchData(kind, patches, patchPath, patchSize, "block");
    KeepLastPatches(patches);
    result.GroupsReplaced = patches.size();
    TestStep("fold-validated");
    if (options.DryRun) {
        return result;
    }

    Transaction& replacement = files.Replacement();
    replacement.Create();
    TestStep("fold-created");
    // The bar follows the new file's bytes: most of them are old bytes copied in pieces.
    Steps steps(progress, size);
    OutputBuffer out(replacement.New(0));
    RangeCopier patchCopier(*patchFile, patchSize, PatchWindowSize);
    std::uint64_t position = 0;
    auto copyOld = [&](std::uint64_t end) {
        while (position < end) {
            const std::uint64_t count = std::min<std::uint64_t>(end - position, OutputBufferSize);
            out.AppendFrom(*oldFile, position, count);
            position += count;
            steps.Done(count);
        }
    };
    for (const KindPatch& patch : patches) {
        TestStep("fold-group");
        const GroupPlace place = PlaceOf(kind, patch.Block);
        copyOld(place.Offset);
        patchCopier.CopyTo(patch.Offset, patch.Length, out);
        position += place.Size;
        steps.Done(place.Size);
    }
    copyOld(size);
    out.Flush();
    TestStep("fold-written");
    replacement.Commit();
    return result;
}

// ---- Statics ----------------------------------------------------------------------

// A new file whose bytes go nowhere.
class DiscardedFile final : public WritableFile {
  public:
    explicit DiscardedFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const override { return path_; }
    std::size_t Write(const void*, std::size_t count) override { return count; }
    void Sync() override {}

  private:
    std::string path_;
};

// The statics conversion has no checking mode of its own: for a dry run it reads through
// this view, in which every file is read as it is and nothing is written, replaced or
// removed.
class DryRunFileSystem final : public FileSystemWrapper {
  public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string&) override {
        return std::make_unique<DiscardedFile>(path);
    }
    void CheckReplaceable(const std::string&, const std::string&) override {}
    void Replace(const std::string&, const std::string&) override {}
    void Remove(const std::string&) override {}
    void SyncFolderOf(const std::string&) override {}
    void LinkBackup(const std::string&, const std::string&) override {}
    void WriteInPlace(const std::string&, const std::string&) override {}
};

FoldResult FoldStatics(const FoldKind& kind, const std::string& patchPath,
                       const std::vector<std::string>& paths, const FoldOptions& options,
                       ProgressDisplay& progress, FileSystem& fs) {
    FoldResult result;
    {
        const auto patchFile = fs.OpenExclusive(patchPath);
        result.Patches = ReadKindPatches(*patchFile, kind.FileId).size();
    }
    if (options.DryRun) {
        RefuseUnfinished(fs, {{"statics index", paths[0], MakeNewFileName(paths[0])},
                              {"statics data file", paths[1], MakeNewFileName(paths[1])}});
    }
    DryRunFileSystem dryRun(fs);
    FileSystem& view = options.DryRun ? static_cast<FileSystem&>(dryRun) : fs;
    const ConvertResult converted = ConvertStatics(patchPath, paths[0], paths[1], progress, view,
                                                   TransactionOptions{options.Backup});
    if (options.DryRun) {
        // The check a real run makes before its renames, of the old files alone: the
        // conversion's own would name new files that a dry run never made.
        for (const std::string& path : paths) {
            fs.CheckReplaceable("", path);
        }
    }
    result.Patched = converted.BlocksPatched;
    result.Copied = converted.BlocksCopied;
    result.Empty = converted.BlocksEmpty;
    result.Records = converted.BlocksPatched + converted.BlocksCopied + converted.BlocksEmpty;
    result.DataSize = converted.DataSize;
    result.Finished = converted.FinishedEarlier;
    return result;
}

}  // namespace

std::span<const FoldKind> FoldKinds() {
    return Kinds;
}

const FoldKind* FindFoldKind(std::uint32_t fileId) {
    for (const FoldKind& kind : Kinds) {
        if (kind.FileId == fileId) {
            return &kind;
        }
    }
    return nullptr;
}

const FoldKind* FindFoldKind(std::string_view name) {
    for (const FoldKind& kind : Kinds) {
        if (SameWithoutCase(kind.Name, name)) {
            return &kind;
        }
    }
    return nullptr;
}

std::vector<CensusLine> TakeCensus(const std::string& patchPath, FileSystem& fs) {
    const auto patchFile = fs.OpenExclusive(patchPath);
    // Each entry as its FileId and block in one number: sorted, the FileIds' entries stand
    // together and equal blocks side by side.
    std::vector<std::uint64_t> keys;
    std::map<std::uint32_t, std::uint64_t> bytes;
    ReadPatchTable(*patchFile, [&](std::uint32_t, const TVerdataEntry& entry) {
        keys.push_back(std::uint64_t{entry.FileId} << 32 | entry.Block);
        bytes[entry.FileId] += entry.Length;
    });
    std::sort(keys.begin(), keys.end());
    std::vector<CensusLine> census;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto fileId = static_cast<std::uint32_t>(keys[i] >> 32);
        if (census.empty() || census.back().FileId != fileId) {
            census.push_back({fileId, FindFoldKind(fileId), 0, bytes[fileId], 0});
        }
        ++census.back().Entries;
        if (i == 0 || keys[i] != keys[i - 1]) {
            ++census.back().Blocks;
        }
    }
    return census;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

KindFiles FindKindFiles(const FoldKind& kind, const std::string& dir,
                        const std::vector<std::string>& names) {
    KindFiles found;
    std::vector<std::string> paths;
    std::vector<std::string> foundNames;
    for (std::size_t i = 0; i < kind.FileCount(); ++i) {
        std::vector<const std::string*> matches;
        for (const std::string& name : names) {
            if (SameWithoutCase(name, kind.Files[i])) {
                matches.push_back(&name);
            }
        }
        if (matches.empty()) {
            found.Missing.emplace_back(kind.Files[i]);
        } else if (matches.size() > 1 && found.Ambiguous.empty()) {
            std::sort(matches.begin(), matches.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            for (const std::string* match : matches) {
                found.Ambiguous += (found.Ambiguous.empty() ? "" : " and ") + *match;
            }
        } else {
            paths.push_back(JoinPath(dir, *matches.front()));
            foundNames.push_back(*matches.front());
        }
    }
    if (found.Missing.empty() && found.Ambiguous.empty()) {
        found.Paths = std::move(paths);
        found.Names = std::move(foundNames);
    }
    return found;
}

FoldResult FoldKindFiles(const FoldKind& kind, const std::string& patchPath,
                         const std::vector<std::string>& paths, const FoldOptions& options,
                         ProgressDisplay& progress, FileSystem& fs) {
    switch (kind.Layout) {
        case Layout::Statics:
            return FoldStatics(kind, patchPath, paths, options, progress, fs);
        case Layout::IndexData: {
            const std::string noun(kind.Name);
            return WithKindFiles(fs, patchPath,
                                 {{noun + " index", paths[0], NewPathOf(paths[0])},
                                  {noun + " data file", paths[1], NewPathOf(paths[1])}},
                                 options, [&](ReadableFile* patchFile, OldFiles& files) {
                                     return FoldIndexData(kind, patchPath, paths, options, progress,
                                                          patchFile, files);
                                 });
        }
        case Layout::FixedGroups:
            return WithKindFiles(
                fs, patchPath, {{std::string(kind.Name) + " file", paths[0], NewPathOf(paths[0])}},
                options, [&](ReadableFile* patchFile, OldFiles& files) {
                    return FoldFixedGroups(kind, patchPath, paths, options, progress, patchFile,
                                           files);
                });
    }
    return {};
}

FoldSummary FoldFolder(const FoldRequest& request, FoldObserver& observer, FileSystem& fs) {
    FoldSummary summary;
    summary.Census = TakeCensus(request.PatchPath, fs);
    const std::vector<std::string> names = fs.ListFolder(request.Dir);
    for (const FoldKind& kind : Kinds) {
        if (!request.Only.empty() &&
            std::find(request.Only.begin(), request.Only.end(), &kind) == request.Only.end()) {
            continue;
        }
        KindOutcome outcome;
        outcome.Kind = &kind;
        for (const CensusLine& line : summary.Census) {
            if (line.FileId == kind.FileId) {
                outcome.Patches = line.Entries;
            }
        }
        if (outcome.Patches == 0) {
            outcome.Status = FoldStatus::NoPatches;
        } else {
            const KindFiles files = FindKindFiles(kind, request.Dir, names);
            if (!files.Missing.empty()) {
                outcome.Status = FoldStatus::Missing;
                outcome.Files = files.Missing;
            } else if (!files.Ambiguous.empty()) {
                outcome.Status = FoldStatus::Refused;
                outcome.Message = "the folder " + request.Dir + " holds both " + files.Ambiguous +
                                  ", which differ only in case";
            } else {
                ProgressDisplay& progress = observer.StartKind(kind);
                try {
                    outcome.Result = FoldKindFiles(kind, request.PatchPath, files.Paths,
                                                   request.Options, progress, fs);
                    outcome.Status = FoldStatus::Folded;
                    outcome.Files = files.Names;
                } catch (const EFoldRefused& e) {
                    outcome.Status = FoldStatus::Refused;
                    outcome.Message = e.Message();
                } catch (const EFileError& e) {
                    outcome.Status = FoldStatus::Failed;
                    outcome.Message = e.Message();
                    outcome.Reason = e.Reason();
                } catch (const Exception& e) {
                    outcome.Status = FoldStatus::Failed;
                    outcome.Message = e.Message();
                } catch (const std::exception& e) {
                    // Not the engine's own (out of memory, for one): still a failed kind.
                    outcome.Status = FoldStatus::Failed;
                    outcome.Message = e.what();
                }
            }
        }
        if (outcome.Status != FoldStatus::Folded && outcome.Status != FoldStatus::NoPatches) {
            summary.AllFolded = false;
        }
        observer.KindDone(outcome);
        summary.Outcomes.push_back(std::move(outcome));
    }
    return summary;
}

}  // namespace quorvane
