// The container layout: a UOP container of art, sound, gumps or the map, one entry per
// record (a map: one per slice of 4,096 blocks). A patch replaces its record's entry
// (a map patch one block inside its slice's entry); every other entry's data header and
// stored bytes are copied as they are. Patched entries are stored uncompressed, which the
// clients read as they read every entry, and which keeps the fold bound by the bytes it
// moves; the header, the capacity of the tables and the order of the entries are kept, and
// the container is laid out compactly as the clients lay it (each table followed by its
// entries' data). A patch past the last record adds an entry (a table when the last is
// full), a patch of Length 0 removes its record's entry, and a gump patch's Extra becomes
// the size prefix in the container's order.
#include <algorithm>
#include <optional>

#include "copier.h"
#include "file.h"
#include "formats.h"
#include "kinds.h"
#include "layout.h"
#include "test_hooks.h"
#include "uop.h"
#include "uop_inflate.h"

namespace quorvane {

namespace {

constexpr std::uint32_t MapBlockBytes = 196;
constexpr std::uint32_t BlocksPerSlice = MapSliceBytes / MapBlockBytes;

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

UopKind ContainerKindOf(const FoldKind& kind) {
    switch (kind.FileId) {
        case 0:
            return {UopKindId::Map, 0};
        case 4:
            return {UopKindId::Art};
        case 8:
            return {UopKindId::Sound};
        case 12:
            return {UopKindId::Gumps};
        default:
            throw Exception("The " + std::string(kind.Name) + " kind has no container");
    }
}

// Where the stored bytes of one entry of the new container come from.
struct Planned {
    enum class From { Old, Record, Slice };
    From Source = From::Old;
    const UopEntry* Old = nullptr;  // Old: the entry copied; Slice: the slice patched
    std::size_t Patch = 0;          // Record: its patch; Slice: its first patch
    std::size_t Patches = 0;        // Slice: how many of its blocks are patched
    std::uint32_t Adler = 1;        // Record and Slice: the Adler-32 of the new bytes
};

class ContainerLayout final : public KindLayout {
  public:
    ContainerLayout(const FoldKind& kind, LayoutFiles files)
        : kind_(kind), uopKind_(ContainerKindOf(kind)), files_(std::move(files)) {}

    FoldResult Check(std::vector<KindPatch> patches) override;
    void Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) override;

  private:
    ReadableFile& Old() const { return *files_.Old[0]; }
    bool IsMap() const { return uopKind_.Id == UopKindId::Map; }
    std::uint32_t Prefix() const { return uopKind_.Id == UopKindId::Gumps ? GumpPrefixBytes : 0; }
    std::string PatchName(const KindPatch& patch) const {
        return "The " + std::string(kind_.Name) + " patch for " + (IsMap() ? "block " : "record ") +
               Text(patch.Block) + " (" + files_.Source.Where(patch) + ")";
    }
    // Checks that a patch lies in the patch data and fits the kind; the check and the
    // write both take it from here.
    void CheckPatch(const KindPatch& patch) const;
    void CheckGumpPatch(const KindPatch& patch) const;
    // The bytes an entry planned from a patch or a patched slice holds, decompressed,
    // read in order into `bytes`; returns 0 at their end.
    class NewBytes;
    std::uint32_t AdlerOf(const Planned& planned);
    void Encode(const KindPatch& patch, unsigned char* prefix) const;

    const FoldKind& kind_;
    UopKind uopKind_;
    LayoutFiles files_;
    std::unique_ptr<UopContainer> container_;
    std::uint64_t oldSize_ = 0;
    std::uint64_t patchSize_ = 0;
    std::uint64_t blocks_ = 0;  // a map's blocks
    UopFieldRule rule_ = UopFieldRule::None;
    // The plan: the applied patches by block, and the new container's entries in order.
    std::vector<KindPatch> patches_;
    std::vector<Planned> planned_;
    std::vector<UopNewEntry> entries_;
    std::uint64_t size_ = 0;
    std::uint64_t dataBytes_ = 0;  // the entries' data headers and stored bytes
};

// The decompressed bytes of a patched record (its gump size prefix, then the patch's data)
// or of a patched slice (the old slice's bytes with its patched blocks overlaid).
class ContainerLayout::NewBytes {
  public:
    // `inflated`: a patched slice's old bytes as the inflate pool gave them; none: they are
    // streamed from the old container.
    NewBytes(const ContainerLayout& layout, const Planned& planned,
             std::optional<std::string> inflated = std::nullopt)
        : layout_(layout), planned_(planned) {
        if (planned.Source == Planned::From::Record) {
            const KindPatch& patch = layout.patches_[planned.Patch];
            prefixLength_ = layout.Prefix();
            layout.Encode(patch, prefix_);
            size_ = std::uint64_t{prefixLength_} + patch.Length;
        } else if (inflated) {
            inflated_ = std::move(*inflated);
            size_ = planned.Old->DecompressedSize;
            Overlay(reinterpret_cast<unsigned char*>(inflated_.data()), 0, inflated_.size());
        } else {
            const UopEntry& old = *planned.Old;
            stream_ = std::make_unique<UopEntryStream>(layout.Old(), old,
                                                       layout.container_->Name(old) + " of " +
                                                           layout.Old().Path());
            size_ = old.DecompressedSize;
        }
    }

    std::uint64_t Size() const { return size_; }

    // All the bytes at once where they are in memory already (a slice inflated ahead, its
    // patched blocks overlaid), so that they are not copied once more; else nullptr.
    const std::string* Whole() const {
        return planned_.Source == Planned::From::Slice && !stream_ ? &inflated_ : nullptr;
    }

    std::size_t Read(unsigned char* bytes, std::size_t count) {
        return planned_.Source == Planned::From::Record ? ReadRecord(bytes, count)
                                                        : ReadSlice(bytes, count);
    }

  private:
    std::size_t ReadRecord(unsigned char* bytes, std::size_t count) {
        const KindPatch& patch = layout_.patches_[planned_.Patch];
        std::size_t done = 0;
        while (done < count && position_ < prefixLength_) {
            bytes[done++] = prefix_[position_++];
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, size_ - position_));
        if (n > 0) {
            ReadExactly(layout_.files_.PatchData, patch.Offset + (position_ - prefixLength_),
                        bytes + done, n);
            position_ += n;
            done += n;
        }
        return done;
    }

    std::size_t ReadSlice(unsigned char* bytes, std::size_t count) {
        if (!stream_) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
                count, inflated_.size() - std::min<std::uint64_t>(position_, inflated_.size())));
            std::copy_n(inflated_.data() + position_, n, bytes);
            position_ += n;
            return n;
        }
        const std::size_t n = stream_->Read(bytes, count);
        Overlay(bytes, position_, position_ + n);
        position_ += n;
        return n;
    }

    // Puts the patched blocks' bytes that fall in [start, end) of the slice over `bytes`,
    // which hold those bytes of the old slice.
    void Overlay(unsigned char* bytes, std::uint64_t start, std::uint64_t end) const {
        const std::uint64_t firstBlock = std::uint64_t{*planned_.Old->Record} * BlocksPerSlice;
        for (std::size_t i = planned_.Patch; i < planned_.Patch + planned_.Patches; ++i) {
            const KindPatch& patch = layout_.patches_[i];
            const std::uint64_t at = (patch.Block - firstBlock) * MapBlockBytes;
            const std::uint64_t from = std::max(at, start);
            const std::uint64_t to = std::min(at + MapBlockBytes, end);
            if (from < to) {
                ReadExactly(layout_.files_.PatchData, patch.Offset + (from - at),
                            bytes + (from - start), static_cast<std::size_t>(to - from));
            }
        }
    }

    const ContainerLayout& layout_;
    const Planned& planned_;
    std::unique_ptr<UopEntryStream> stream_;
    std::string inflated_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t prefixLength_ = 0;
    unsigned char prefix_[GumpPrefixBytes] = {};
};

void ContainerLayout::Encode(const KindPatch& patch, unsigned char* prefix) const {
    const std::uint32_t width = patch.Extra >> 16;
    const std::uint32_t height = patch.Extra & 0xFFFF;
    const bool widthFirst = container_->GumpOrder() != UopGumpOrder::HeightWidth;
    EncodeFixed32(prefix, widthFirst ? width : height);
    EncodeFixed32(prefix + 4, widthFirst ? height : width);
}

void ContainerLayout::CheckPatch(const KindPatch& patch) const {
    // A patch of Length 0 has no bytes: where it points does not matter.
    const std::uint64_t end = std::uint64_t{patch.Offset} + patch.Length;
    if (patch.Length > 0 && end > patchSize_) {
        throw EFoldRefused(PatchName(patch) + " points outside the file (bytes " +
                           Text(patch.Offset) + " to " + Text(end) + " of " + Text(patchSize_) +
                           ")");
    }
    if (IsMap()) {
        if (patch.Block >= blocks_) {
            throw EFoldRefused(PatchName(patch) + " lies outside " + Old().Path() +
                               ", whose slices hold " + Text(blocks_) + " blocks");
        }
        if (patch.Length != MapBlockBytes) {
            throw EFoldRefused(PatchName(patch) + " holds " + Text(patch.Length) +
                               " bytes, but a block of the map holds " + Text(MapBlockBytes));
        }
        return;
    }
    if (patch.Block >= uopKind_.RecordLimit()) {
        throw EFoldRefused(PatchName(patch) + " lies beyond the " + Text(uopKind_.RecordLimit()) +
                           " records a container of " + uopKind_.Name() + " holds");
    }
    if (std::uint64_t{patch.Length} + Prefix() > 0xFFFFFFFFu) {
        throw EFoldRefused(PatchName(patch) + " is too large for an entry");
    }
}

// A gump entry must pass the container's own check afterwards: its first row starts as
// many 4-byte units from the record's start as the gump is high.
void ContainerLayout::CheckGumpPatch(const KindPatch& patch) const {
    if (uopKind_.Id != UopKindId::Gumps || patch.Length == 0) {
        return;
    }
    const std::uint32_t width = patch.Extra >> 16;
    const std::uint32_t height = patch.Extra & 0xFFFF;
    if (patch.Length < 4) {
        throw EFoldRefused(PatchName(patch) + " holds " + Text(patch.Length) +
                           " bytes, too few for a gump's first row");
    }
    unsigned char first[4];
    ReadExactly(files_.PatchData, patch.Offset, first, sizeof first);
    if (DecodeFixed32(first) != height) {
        throw EFoldRefused(PatchName(patch) + " gives the gump a height of " + Text(height) +
                           " in its Extra, but its first row starts at " +
                           Text(DecodeFixed32(first)));
    }
    if (container_->GumpOrder() == UopGumpOrder::Undecided && width != height) {
        throw EFoldRefused(PatchName(patch) + " is a gump of " + Text(width) + " x " +
                           Text(height) + ", but every gump of " + Old().Path() +
                           " is square, so the order of its size prefix cannot be told");
    }
}

std::uint32_t ContainerLayout::AdlerOf(const Planned& planned) {
    NewBytes bytes(*this, planned);
    Buffer chunk(1 << 16);
    std::uint32_t adler = 1;
    while (const std::size_t n = bytes.Read(chunk.data(), chunk.size())) {
        adler = Adler32(chunk.data(), n, adler);
    }
    return adler;
}

FoldResult ContainerLayout::Check(std::vector<KindPatch> patches) {
    FoldResult result;
    oldSize_ = Old().Size();
    container_ = std::make_unique<UopContainer>(Old(), uopKind_);
    if (!container_->Failures().empty()) {
        throw EFoldRefused("The container " + Old().Path() + " did not pass its checks: " +
                           container_->Failures().front() +
                           " (quorvane-uop verify names every failure)");
    }
    const std::vector<const UopEntry*> byRecord = container_->ByRecord();
    if (IsMap()) {
        for (const UopEntry* e : byRecord) {
            blocks_ += e->DecompressedSize / MapBlockBytes;
        }
        if (!byRecord.empty() && byRecord.back()->DecompressedSize % MapBlockBytes != 0) {
            throw EFoldRefused("The container " + Old().Path() + " does not fit the map layout: " +
                               "its last slice holds " + Text(byRecord.back()->DecompressedSize) +
                               " bytes, no whole number of " + Text(MapBlockBytes) + "-byte blocks");
        }
    }
    patchSize_ = files_.PatchData.Size();
    // A wrong patch would silently corrupt the container: every patch, superseded ones
    // included, must lie in the patch data and fit the kind.
    for (const KindPatch& patch : patches) {
        CheckPatch(patch);
    }
    KeepWinners(patches);
    patches_ = std::move(patches);
    for (const KindPatch& patch : patches_) {
        CheckGumpPatch(patch);
    }

    // The entries in the old order: copied, rewritten from a patch, or removed.
    const auto firstPatchOf = [&](std::uint64_t block) {
        return std::lower_bound(patches_.begin(), patches_.end(), block,
                                [](const KindPatch& p, std::uint64_t b) { return p.Block < b; }) -
               patches_.begin();
    };
    std::vector<bool> applied(patches_.size(), false);
    bool rewrites = false;
    for (const UopEntry& e : container_->Entries()) {
        const std::uint64_t record = *e.Record;
        const std::uint64_t first = IsMap() ? record * BlocksPerSlice : record;
        const std::uint64_t last = IsMap() ? first + BlocksPerSlice : first + 1;
        const auto from = static_cast<std::size_t>(firstPatchOf(first));
        const auto to = static_cast<std::size_t>(firstPatchOf(last));
        if (from == to) {
            planned_.push_back({Planned::From::Old, &e});
            UopNewEntry copy;
            copy.Hash = e.Hash;
            copy.StoredSize = e.StoredSize;
            copy.DecompressedSize = e.DecompressedSize;
            copy.Field = e.Field;
            copy.Compression = e.Compression;
            copy.CopiedHeaderLength = e.HeaderLength;
            entries_.push_back(std::move(copy));
            ++result.Copied;
            continue;
        }
        for (std::size_t i = from; i < to; ++i) {
            applied[i] = true;
        }
        if (!e.Readable()) {
            throw EFoldRefused(PatchName(patches_[from]) + " replaces " + container_->Name(e) +
                               " of " + Old().Path() + ", which has compression " +
                               Text(e.Compression) + ", which this program cannot read");
        }
        if (!IsMap() && patches_[from].Length == 0) {
            ++result.Emptied;  // the entry is left out
            continue;
        }
        rewrites = true;
        Planned planned = IsMap() ? Planned{Planned::From::Slice, &e, from, to - from}
                                  : Planned{Planned::From::Record, &e, from};
        UopNewEntry entry;
        entry.Hash = e.Hash;
        entry.DataHeader = ReadUopDataHeader(*container_, e);
        entry.DecompressedSize = static_cast<std::uint32_t>(
            IsMap() ? e.DecompressedSize : std::uint64_t{Prefix()} + patches_[from].Length);
        entry.StoredSize = entry.DecompressedSize;
        planned_.push_back(planned);
        entries_.push_back(std::move(entry));
        ++result.Patched;
    }
    // Patches of records the container has no entry for: new entries, in record order.
    std::optional<UopNewEntryModel> model;
    for (std::size_t i = 0; i < patches_.size(); ++i) {
        if (applied[i]) {
            continue;
        }
        const KindPatch& patch = patches_[i];
        if (patch.Length == 0) {
            ++result.Empty;  // no entry, and none wanted
            continue;
        }
        if (container_->HashOrder() == UopHashOrder::Undecided) {
            throw EFoldRefused(PatchName(patch) + " adds an entry to " + Old().Path() +
                               ", which has none, so the order of its hashes cannot be told");
        }
        if (!model) {
            model = ModelForNewEntries(*container_);
        }
        rewrites = true;
        UopNewEntry entry;
        entry.Hash = UopHash(uopKind_.EntryName(patch.Block), container_->HashOrder());
        entry.DataHeader = model->DataHeader;
        entry.DecompressedSize = static_cast<std::uint32_t>(std::uint64_t{Prefix()} + patch.Length);
        entry.StoredSize = entry.DecompressedSize;
        planned_.push_back({Planned::From::Record, nullptr, i});
        entries_.push_back(std::move(entry));
        ++result.Added;
    }
    if (rewrites) {
        // The field at +28 of each rewritten entry follows the container's rule.
        rule_ = container_->SettleFieldRule();
        if (rule_ == UopFieldRule::None) {
            throw EFoldRefused("No rule holds for the field at +28 of every entry of " +
                               Old().Path() +
                               " (the data header's Adler-32, the stored data's, zero), so it "
                               "cannot be written anew");
        }
        for (std::size_t i = 0; i < planned_.size(); ++i) {
            Planned& planned = planned_[i];
            if (planned.Source == Planned::From::Old) {
                continue;
            }
            UopNewEntry& entry = entries_[i];
            if (rule_ == UopFieldRule::StoredAdler) {
                planned.Adler = AdlerOf(planned);
            }
            entry.Field = UopContainer::FieldFor(
                rule_, Adler32(entry.DataHeader.data(), entry.DataHeader.size()), planned.Adler);
        }
    }
    size_ = UopContainerSize(container_->Header().Bytes.size(), container_->Header().Capacity,
                             entries_);
    for (const UopNewEntry& entry : entries_) {
        dataBytes_ += entry.HeaderLength() + entry.StoredSize;
    }
    result.Records = entries_.size();
    result.DataSize = size_;
    if (IsMap()) {
        result.Groups = blocks_;
        result.GroupsReplaced = patches_.size();
    }
    return result;
}

void ContainerLayout::Write(std::span<WritableFile* const> newFiles, WriteProgress& progress) {
    progress.Begin(dataBytes_);
    RangeCopier oldCopier(Old(), oldSize_, DataWindowSize);
    Buffer chunk(1 << 16);
    // The old bytes of patched compressed slices are inflated on workers ahead of the entry
    // being written, so that a map's fold runs at the speed of its reads and writes rather
    // than of one processor's inflating.
    UopInflateAhead ahead(
        Old(), planned_.size(),
        [&](std::size_t i) {
            return planned_[i].Source == Planned::From::Slice ? planned_[i].Old : nullptr;
        },
        [&](const UopEntry& old) { return container_->Name(old) + " of " + Old().Path(); });
    WriteUopContainer(
        *newFiles[0], container_->Header().Bytes, container_->Header().Capacity, entries_,
        [&](std::size_t i, OutputBuffer& out) {
            TestStep("fold-entry");
            std::optional<std::string> inflated = ahead.Next();
            const Planned& planned = planned_[i];
            const UopNewEntry& entry = entries_[i];
            if (planned.Source == Planned::From::Old) {
                const UopEntry& old = *planned.Old;
                const std::uint64_t length = std::uint64_t{old.HeaderLength} + old.StoredSize;
                if (old.Offset + length > oldSize_) {
                    throw EFoldRefused(container_->Name(old) + " lies outside " + Old().Path());
                }
                oldCopier.CopyTo(old.Offset, length, out);
                progress.Done(length);
                return;
            }
            if (planned.Source == Planned::From::Record) {
                CheckPatch(patches_[planned.Patch]);
            }
            NewBytes bytes(*this, planned, std::move(inflated));
            std::uint32_t adler = 1;
            std::uint64_t written = 0;
            if (const std::string* whole = bytes.Whole()) {
                const auto* data = reinterpret_cast<const unsigned char*>(whole->data());
                out.Append(data, whole->size());
                if (rule_ == UopFieldRule::StoredAdler) {
                    adler = Adler32(data, whole->size(), adler);
                }
                written = whole->size();
            } else {
                while (const std::size_t n = bytes.Read(chunk.data(), chunk.size())) {
                    out.Append(chunk.data(), n);
                    if (rule_ == UopFieldRule::StoredAdler) {
                        adler = Adler32(chunk.data(), n, adler);
                    }
                    written += n;
                }
            }
            if (written != entry.StoredSize ||
                (rule_ == UopFieldRule::StoredAdler && adler != planned.Adler)) {
                throw Exception("Cannot write " + newFiles[0]->Path() + ": the bytes of " +
                                (planned.Old != nullptr ? container_->Name(*planned.Old)
                                                        : "a new entry") +
                                " changed while they were folded");
            }
            progress.Done(entry.HeaderLength() + written);
        });
}

}  // namespace

std::unique_ptr<KindLayout> MakeContainerLayout(const FoldKind& kind, LayoutFiles files) {
    return std::make_unique<ContainerLayout>(kind, std::move(files));
}

}  // namespace quorvane
