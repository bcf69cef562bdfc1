// The index + data layout: an index of 12-byte records and a data file that holds their
// bytes. The rewrite writes every record in index order and the data back to back; the
// kinds differ only in their IndexRules.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "copier.h"
#include "file.h"
#include "formats.h"
#include "kinds.h"
#include "layout.h"
#include "test_hooks.h"

namespace quorvane {

namespace {

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// The end is exclusive, the offset just past the range: 8 bytes at offset 100 of a 104-byte file
// read " (bytes 100 to 108 of 104)".
std::string Range(std::uint64_t offset, std::uint64_t end, std::uint64_t size) {
    return " (bytes " + Text(offset) + " to " + Text(end) + " of " + Text(size) + ")";
}

// What becomes of one record of the new index; the check and the write both decide by
// this one function.
enum class Fate { Patched, Emptied, Copied, Empty };

// A patch wins over whatever the old record holds, and one of Length 0 deletes the record's data
// instead of copying nothing. A null old record means one beyond the old end; without a patch it
// is as empty as an old record marked so.
Fate FateOf(const unsigned char* oldRecord, const KindPatch* patch) {
    if (patch != nullptr) {
        return patch->Length == 0 ? Fate::Emptied : Fate::Patched;
    }
    if (oldRecord == nullptr || TStaidxRecord::Decode(oldRecord).IsEmpty()) {
        return Fate::Empty;
    }
    return Fate::Copied;
}

// Check must run before Write: it fills the plan below, from which Write works without reading the
// index again. Each object keeps its own plan, so a second layout over the same files needs its
// own Check.
class IndexDataLayout final : public KindLayout {
  public:
    IndexDataLayout(const FoldKind& kind, LayoutFiles files)
        : kind_(kind), rules_(*kind.Index), files_(std::move(files)) {}

    FoldResult Check(std::vector<KindPatch> patches) override;
    void Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) override;

  private:
    // The order of the files is fixed: index first, data second. NewPaths and the files given to
    // Write follow the same order.
    ReadableFile& OldIndex() const { return *files_.Old[0]; }
    ReadableFile& OldData() const { return *files_.Old[1]; }

    // Visits the records of the new index in order: visit(record number, old record bytes
    // or nullptr beyond the old end, applied patch or nullptr).
    template <typename Visit>
    void Walk(Visit&& visit) const;

    void CheckRecordCount() const;
    void CheckPatchData(const KindPatch& patch) const;
    void CheckOldRange(std::uint32_t record, std::uint64_t offset, std::uint64_t end) const;
    void CheckDataSize(std::uint64_t size) const;
    void ReadOldIndex();

    // Messages, in the wording of the kind's rules.
    std::string PatchName(const KindPatch& patch) const;
    std::string IndexName() const;

    // Both references point into the caller's kind, which must have IndexRules and outlive this
    // object. The old files and the patch data are likewise borrowed, not owned.
    const FoldKind& kind_;
    const IndexRules& rules_;
    LayoutFiles files_;
    // The plan: the applied patches, the old index read whole, and the files' sizes.
    std::vector<KindPatch> patches_;
    // Empty until Check has judged the record count, since the buffer is sized by it.
    std::optional<Buffer> index_;
    std::uint64_t oldCount_ = 0;
    std::uint64_t newCount_ = 0;
    std::uint64_t patchSize_ = 0;
    std::uint64_t dataSize_ = 0;
};

std::string IndexDataLayout::PatchName(const KindPatch& patch) const {
    if (rules_.StaticsWording) {
        return "The statics patch for block " + Text(patch.Block) + " in " +
               files_.Source.DataPath();
    }
    return "The " + std::string(kind_.Name) + " patch for record " + Text(patch.Block) + " (" +
           files_.Source.Where(patch) + ")";
}

std::string IndexDataLayout::IndexName() const {
    return (rules_.StaticsWording ? "the statics index " : "the index ") + OldIndex().Path();
}

// The sum is made in 64 bits: Offset 0xFFFFFFF0 with Length 0x20 ends at 0x100000010, where 32
// bits would wrap to 0x10 and pass. A range that ends exactly at the file's end is accepted, and
// the Offset of a patch of Length 0 is ignored because nothing is read for it.
void IndexDataLayout::CheckPatchData(const KindPatch& patch) const {
    const std::uint64_t end = std::uint64_t{patch.Offset} + patch.Length;
    if (patch.Length != 0 && end > patchSize_) {
        throw EFoldRefused(PatchName(patch) + " points outside the file" +
                           Range(patch.Offset, end, patchSize_));
    }
}

void IndexDataLayout::CheckOldRange(std::uint32_t record, std::uint64_t offset,
                                    std::uint64_t end) const {
    if (end > dataSize_) {
        throw EFoldRefused((rules_.StaticsWording ? "Block " : "Record ") + Text(record) + " of " +
                           IndexName() + " points outside " + OldData().Path() +
                           Range(offset, end, dataSize_));
    }
}

// An index record holds its offset in 32 bits. Keeping the total within this limit is what makes
// the narrowing of the running offset in Write lossless.
void IndexDataLayout::CheckDataSize(std::uint64_t size) const {
    if (size <= MaxIndexedDataSize) {
        return;
    }
    const std::string file = rules_.StaticsWording ? "The new statics data file " + files_.NewPaths[1]
                                                   : "The new data file for " + OldData().Path();
    throw EFoldRefused(file + " would hold " + Text(size) + " bytes, more than " +
                       (rules_.StaticsWording ? "a statics index" : "an index") +
                       " can address (4 GiB less one byte)");
}

void IndexDataLayout::CheckRecordCount() const {
    const std::uint64_t indexSize = OldIndex().Size();
    // For kinds without this rule the division in Check drops a partial record at the end: 30
    // bytes count as 2 records, and the last 6 bytes are neither read nor carried over.
    if (rules_.WholeRecordsOnly && indexSize % TStaidxRecord::Size != 0) {
        throw EFoldRefused("The index " + OldIndex().Path() + " is damaged: its " + Text(indexSize) +
                           " bytes are no whole number of 12-byte records");
    }
    if (oldCount_ < rules_.MinRecords) {
        throw EFoldRefused("The statics index " + OldIndex().Path() + " is damaged: it holds " +
                           Text(indexSize) + " bytes, fewer than the " +
                           Text(rules_.MinRecords * TStaidxRecord::Size) + " of its " +
                           Text(rules_.MinRecords) + " blocks");
    }
    if (oldCount_ > rules_.MaxRecords) {
        throw EFoldRefused(rules_.StaticsWording
                               ? "The statics index " + OldIndex().Path() + " is damaged: it holds " +
                                     Text(oldCount_) + " blocks, more than a map can have"
                               : "The index " + OldIndex().Path() + " holds " + Text(oldCount_) +
                                     " records, more than the " + Text(rules_.MaxRecords) +
                                     " an index may have");
    }
}

// Runs after CheckRecordCount, so the size asked for is bounded by the kind's MaxRecords. A failed
// allocation becomes a message that names the index, and is no refusal of the fold.
void IndexDataLayout::ReadOldIndex() {
    const std::size_t bytes = static_cast<std::size_t>(oldCount_) * TStaidxRecord::Size;
    try {
        index_.emplace(bytes);
    } catch (const std::bad_alloc&) {
        throw Exception("Not enough memory to read " + IndexName() + " (" + Text(bytes) +
                        " bytes)");
    }
    ReadAll(OldIndex(), 0, index_->data(), bytes);
}

// Merges two ordered sequences, the record numbers and the patches. It relies on patches_ being in
// ascending order of Block, with one patch per block and none at or past newCount_; a second patch
// for a block would never match again and would hold up all those after it.
template <typename Visit>
void IndexDataLayout::Walk(Visit&& visit) const {
    auto next = patches_.begin();
    for (std::uint64_t record = 0; record < newCount_; ++record) {
        const KindPatch* patch = nullptr;
        if (next != patches_.end() && next->Block == record) {
            patch = &*next++;
        }
        // Records past the old end have no bytes in the buffer, so visitors must expect a null
        // pointer here.
        const unsigned char* raw =
            record < oldCount_ ? index_->data() + record * TStaidxRecord::Size : nullptr;
        visit(static_cast<std::uint32_t>(record), raw, patch);
    }
}

// Expects the patches in order of Block, as FoldHeld passes them. Counts and sizes come from the
// same walk and the same FateOf that Write uses, so the result describes what Write will produce.
FoldResult IndexDataLayout::Check(std::vector<KindPatch> patches) {
    FoldResult result;
    patchSize_ = files_.PatchData.Size();
    if (rules_.CheckSuperseded) {
        // A superseded patch that points outside the file shows a damaged table as well.
        for (const KindPatch& patch : patches) {
            CheckPatchData(patch);
        }
    }
    oldCount_ = OldIndex().Size() / TStaidxRecord::Size;
    CheckRecordCount();
    newCount_ = oldCount_;
    if (rules_.GrowIndex) {
        // The last patch has the highest block. With 10 old records and a last block of 14 the new
        // index has 15; records 10 to 13 become empty unless patched, and Added is 5. The sum is
        // made in 64 bits so that the highest block number cannot wrap to 0.
        if (!patches.empty() && patches.back().Block >= newCount_) {
            newCount_ = std::uint64_t{patches.back().Block} + 1;
            if (newCount_ > rules_.MaxRecords) {
                throw EFoldRefused(PatchName(patches.back()) + " would grow the index " +
                                   OldIndex().Path() + " past " + Text(rules_.MaxRecords) +
                                   " records");
            }
        }
    } else {
        // An index that may not grow ignores patches beyond its end. As the list is ordered, all
        // from the first such patch on go: with 100 old records, blocks 5, 99, 100 and 250 leave 5
        // and 99.
        patches.erase(std::find_if(patches.begin(), patches.end(),
                                   [&](const KindPatch& p) { return p.Block >= oldCount_; }),
                      patches.end());
    }
    // Comes after the check of superseded patches, which needs the full list, and before Walk,
    // which needs one patch per block.
    KeepWinners(patches);
    patches_ = std::move(patches);
    ReadOldIndex();

    // Every range the write will copy lies inside its file, and the new data file stays
    // addressable by 32-bit offsets.
    dataSize_ = OldData().Size();
    Walk([&](std::uint32_t record, const unsigned char* raw, const KindPatch* patch) {
        switch (FateOf(raw, patch)) {
            case Fate::Patched:
                // With CheckSuperseded set, every patch has been checked above, this one included.
                if (!rules_.CheckSuperseded) {
                    CheckPatchData(*patch);
                }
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
                CheckOldRange(record, old.Offset, std::uint64_t{old.Offset} + old.Length);
                ++result.Copied;
                result.DataSize += old.Length;
                break;
            }
        }
    });
    // Old records may share bytes, and each gets its own copy, so the total can exceed the old
    // data file's size and has to be checked as a sum.
    CheckDataSize(result.DataSize);
    result.Records = newCount_;
    result.Added = newCount_ - oldCount_;
    return result;
}

// May be left by an exception between two records, when progress reports a cancelled fold, or from
// a file's own write; the new files are then incomplete.
void IndexDataLayout::Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) {
    progress.Begin(newCount_);
    OutputBuffer indexOut(*newFiles[0]);
    OutputBuffer dataOut(*newFiles[1]);
    RangeCopier patchCopier(files_.PatchData, patchSize_, PatchWindowSize);
    RangeCopier dataCopier(OldData(), dataSize_, DataWindowSize);
    std::uint64_t written = 0;
    unsigned char out[TStaidxRecord::Size];
    Walk([&](std::uint32_t record, const unsigned char* raw, const KindPatch* patch) {
        TestStep(rules_.RecordStep);
        progress.Done(1);
        switch (FateOf(raw, patch)) {
            case Fate::Patched:
                CheckPatchData(*patch);
                CheckDataSize(written + patch->Length);
                patchCopier.CopyTo(patch->Offset, patch->Length, dataOut);
                // The record takes the offset before this patch's bytes are added. A patch of 40
                // bytes, an empty record and a copy of 24 bytes give offset 0, no data and offset
                // 40, and leave written at 64.
                TStaidxRecord{static_cast<std::uint32_t>(written), patch->Length,
                              rules_.ExtraFromPatch ? patch->Extra : 0}
                    .Encode(out);
                written += patch->Length;
                break;
            case Fate::Emptied:
                TStaidxRecord::Empty().Encode(out);
                break;
            case Fate::Empty:
                // Some kinds keep an empty record's old bytes, for example Offset 0 and Length 0,
                // where others get twelve bytes 0xFF. The choice also decides whether a fold that
                // alters no data compares as unchanged. A record emptied by a patch gets the 0xFF
                // form in either case.
                if (raw != nullptr && rules_.CarryEmptyRecords) {
                    std::memcpy(out, raw, sizeof out);
                } else {
                    TStaidxRecord::Empty().Encode(out);
                }
                break;
            case Fate::Copied: {
                const TStaidxRecord old = TStaidxRecord::Decode(raw);
                CheckOldRange(record, old.Offset, std::uint64_t{old.Offset} + old.Length);
                CheckDataSize(written + old.Length);
                dataCopier.CopyTo(old.Offset, old.Length, dataOut);
                // Only the offset changes: Length and Extra stay as they were read.
                std::memcpy(out, raw, sizeof out);
                EncodeFixed32(out, static_cast<std::uint32_t>(written));
                written += old.Length;
                break;
            }
        }
        indexOut.Append(out, sizeof out);
    });
    // Must happen before returning: SameAsTheOldFiles compares the byte counts as soon as Write
    // ends, and a real run goes on to commit the files.
    dataOut.Flush();
    indexOut.Flush();
}

}  // namespace

std::unique_ptr<KindLayout> MakeIndexDataLayout(const FoldKind& kind, LayoutFiles files) {
    return std::make_unique<IndexDataLayout>(kind, std::move(files));
}

}  // namespace quorvane
