/*
 * Converts game records both ways between a UOP container and a MUL data file with an optional
 * index. Each direction has two steps: a plan function checks the input and fixes sizes and layout
 * without writing, then a write function follows that plan. Plans keep pointers to the containers
 * and files they were made from, so those must stay alive and unchanged until the write ends.
 * Building a container also needs an existing one as a model, which supplies header, hash order,
 * compression and, where contents match, the stored bytes themselves.
 */
#include "engine/uop_mul.h"

#include <algorithm>
#include <cstring>

#include "engine/copier.h"
#include "engine/exceptions.h"
#include "engine/formats.h"
#include "engine/uop_inflate.h"

namespace quorvane {

namespace {

constexpr std::size_t ChunkSize = 1 << 20;

std::string Num(std::uint64_t value) {
    return std::to_string(value);
}

// Only gump entries carry a size prefix that the MUL data lacks. The result is therefore
// subtracted when sizing MUL output and added when sizing container entries; for other kinds it is
// zero and both sums are unchanged.
std::uint32_t PrefixOf(const UopKind& kind) {
    return kind.Id == UopKindId::Gumps ? GumpPrefixBytes : 0;
}

// A record's bytes as a container entry holds them: a gump's size prefix, then its data
// in the MUL data file.
class RecordSource {
  public:
    RecordSource(ReadableFile& data, const UopFromMulPlan::Piece& piece, std::uint32_t prefix,
                 UopGumpOrder order)
        : data_(data), piece_(piece), prefixLength_(prefix) {
        // The index's Extra packs a gump's width in the high 16 bits and its height in the low 16.
        // An undecided order is written width first, like WidthHeight.
        const std::uint32_t width = piece.Extra >> 16;
        const std::uint32_t height = piece.Extra & 0xFFFF;
        const bool widthFirst = order != UopGumpOrder::HeightWidth;
        EncodeFixed32(prefix_, widthFirst ? width : height);
        EncodeFixed32(prefix_ + 4, widthFirst ? height : width);
    }

    std::uint64_t Size() const { return std::uint64_t{prefixLength_} + piece_.Length; }

    // Fills as much of `bytes` as it can and returns the count, which is short only at the end and
    // zero once all is read. With an 8-byte prefix and 100 bytes of data, reads of 64 give 8 + 56,
    // then 44, then 0.
    std::size_t Read(unsigned char* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count && position_ < prefixLength_) {
            bytes[done++] = prefix_[position_++];
        }
        const std::uint64_t left = Size() - position_;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, left));
        // If `count` ran out inside the prefix, n is zero, and skipping the read keeps position_ -
        // prefixLength_ from wrapping below zero.
        if (n > 0) {
            ReadExactly(data_, piece_.Offset + (position_ - prefixLength_), bytes + done, n);
            position_ += n;
            done += n;
        }
        return done;
    }

  private:
    ReadableFile& data_;
    // Held by reference, so the piece must outlive this source and all its copies.
    const UopFromMulPlan::Piece& piece_;
    std::uint32_t prefixLength_;
    // Filled for every kind, but read only as far as prefixLength_, so kinds without a prefix
    // never emit it.
    unsigned char prefix_[GumpPrefixBytes];
    // Counts through prefix and data as one run. Copying a source copies its position, so a copy
    // taken before any read starts at the beginning.
    std::uint64_t position_ = 0;
};

// Whether the like container's entry holds exactly the bytes of `source`.
bool SameBytes(UopContainer& like, const UopEntry& entry, RecordSource source, Buffer& a,
               Buffer& b) {
    if (entry.DecompressedSize != source.Size()) {
        return false;
    }
    UopEntryStream stream(like.File(), entry, like.Name(entry));
    for (;;) {
        std::size_t got = 0;
        // A stream may return less than asked for, so the buffer is filled before comparing; both
        // sides then cover the same range.
        while (got < a.size()) {
            const std::size_t n = stream.Read(a.data() + got, a.size() - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        // The sizes were found equal at the top, so reaching the end of the entry without a
        // difference means the whole record matched.
        if (got == 0) {
            return true;
        }
        const std::size_t theirs = source.Read(b.data(), got);
        if (theirs != got || std::memcmp(a.data(), b.data(), got) != 0) {
            return false;
        }
    }
}

// Streams the source through deflate (or as it is) to `sink`; returns the stored size.
template <typename Sink>
std::uint64_t Store(RecordSource source, std::uint16_t compression, Buffer& chunk, Sink&& sink) {
    return StoreUopData([&](unsigned char* bytes, std::size_t count) { return source.Read(bytes, count); },
                        compression, chunk.data(), chunk.size(), sink);
}

}  // namespace

// Makes every check before any output is written, so a refused container leaves the MUL files
// untouched. `records` asks for a longer index padded with empty records; it can't shorten the
// index.
UopToMulPlan PlanMulFromUop(const UopContainer& container, std::optional<std::uint32_t> records) {
    container.RequireSound();
    const std::string refused = "Refused " + container.File().Path() + ": ";
    const UopKind& kind = container.Kind();
    UopToMulPlan plan;
    plan.Container = &container;
    plan.Entries = container.ByRecord();
    const std::uint32_t prefix = PrefixOf(kind);
    for (const UopEntry* e : plan.Entries) {
        if (!e->Readable()) {
            throw Exception(refused + container.Name(*e) + " has compression " + Num(e->Compression) +
                            ", which this program cannot convert");
        }
        // Width and height must each fit 16 bits, because WriteMulFromUop packs both into one
        // 32-bit Extra.
        if (kind.Id == UopKindId::Gumps && (e->Width > 0xFFFF || e->Height > 0xFFFF)) {
            throw Exception(refused + container.Name(*e) + " is a gump of " + Num(e->Width) + " x " +
                            Num(e->Height) + ", too large for the index's Extra");
        }
        plan.DataSize += e->DecompressedSize - prefix;
    }
    // ByRecord gives ascending records, so the last one sets the minimum length: if it is record
    // 41, the index needs 42 records, gaps included.
    const std::uint32_t needed = plan.Entries.empty() ? 0 : *plan.Entries.back()->Record + 1;
    plan.Records = needed;
    if (records) {
        if (!kind.HasIndex()) {
            throw Exception(refused + "a map has no index to lengthen with empty records");
        }
        if (*records < needed) {
            throw Exception(refused + "its index needs " + Num(needed) + " records, more than the " +
                            Num(*records) + " asked for");
        }
        plan.Records = *records;
    }
    // Kinds without an index skip this limit, since nothing stores their offsets in 32 bits.
    if (kind.HasIndex() && plan.DataSize > 0xFFFFFFFFu) {
        throw Exception(refused + "its records hold " + Num(plan.DataSize) +
                        " bytes, more than an index's 32-bit offsets reach");
    }
    return plan;
}

// Writes data and index in one pass over the entries in record order. `index` may be null, in
// which case only the data is written.
void WriteMulFromUop(const UopToMulPlan& plan, WritableFile* index, WritableFile& data) {
    const UopContainer& container = *plan.Container;
    const std::uint32_t prefix = PrefixOf(container.Kind());
    OutputBuffer dataOut(data);
    std::unique_ptr<OutputBuffer> indexOut;
    if (index != nullptr) {
        indexOut = std::make_unique<OutputBuffer>(*index);
    }
    unsigned char empty[TStaidxRecord::Size];
    TStaidxRecord::Empty().Encode(empty);
    std::uint32_t next = 0;
    // `next` is the first record not yet in the index. With entries at records 2 and 5 and 8
    // records planned, the calls write empties for 0-1, then 3-4, and finally 6-7.
    const auto emptyUpTo = [&](std::uint32_t record) {
        for (; next < record; ++next) {
            if (indexOut) {
                indexOut->Append(empty, sizeof empty);
            }
        }
    };
    Buffer chunk(ChunkSize);
    std::uint64_t offset = 0;
    // Entries inflated ahead on workers, from the one being written on.
    UopInflateAhead ahead(
        container.File(), plan.Entries.size(), [&](std::size_t i) { return plan.Entries[i]; },
        [&](const UopEntry& entry) { return container.Name(entry); });
    for (const UopEntry* e : plan.Entries) {
        // Must be called exactly once per entry, in the loop's order, to stay in step with
        // `plan.Entries`. When it gives no value, the entry is streamed here in chunks instead.
        std::optional<std::string> inflated = ahead.Next();
        emptyUpTo(*e->Record);
        // The prefix may be split across chunks, so `skip` carries over what is still to be
        // dropped. With a prefix of 8, chunks of 5 and 100 bytes lose 5 and 3, leaving a length of
        // 97.
        std::uint64_t skip = prefix;
        std::uint64_t length = 0;
        const auto append = [&](const unsigned char* bytes, std::size_t n) {
            const auto cut = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
            skip -= cut;
            dataOut.Append(bytes + cut, n - cut);
            length += n - cut;
        };
        if (inflated) {
            append(reinterpret_cast<const unsigned char*>(inflated->data()), inflated->size());
        } else {
            UopEntryStream stream(container.File(), *e, container.Name(*e));
            while (std::size_t n = stream.Read(chunk.data(), chunk.size())) {
                append(chunk.data(), n);
            }
        }
        if (indexOut) {
            unsigned char record[TStaidxRecord::Size];
            // Reverses the unpacking in RecordSource: a gump 44 wide and 20 high gives 0x002C0014.
            const std::uint32_t extra =
                container.Kind().Id == UopKindId::Gumps ? (e->Width << 16) | e->Height : 0;
            // The cast of `offset` loses nothing, because the plan refused indexed kinds whose
            // data exceeds 32 bits.
            TStaidxRecord{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length), extra}
                .Encode(record);
            indexOut->Append(record, sizeof record);
        }
        offset += length;
        ++next;
    }
    emptyUpTo(plan.Records);
    dataOut.Flush();
    if (indexOut) {
        indexOut->Flush();
    }
}

// Checks the model, lists the pieces of MUL data, then works out a finished entry for each piece.
// A null `index` means the data is cut into fixed slices, as for maps. Model records with no
// matching piece don't reach the new container.
UopFromMulPlan PlanUopFromMul(const UopKind& kind, ReadableFile* index, ReadableFile& data,
                              UopContainer& like) {
    const std::string refusedLike = "Refused " + like.File().Path() + " as the model: ";
    if (!(like.Kind() == kind)) {
        throw Exception(refusedLike + "it is a container of " + like.Kind().Name() + ", not of " +
                        kind.Name());
    }
    like.RequireSound();
    // Its stored bytes may be copied into the new container: every stream must be whole.
    like.VerifyStreams();
    like.RequireSound();
    if (like.HashOrder() == UopHashOrder::Undecided) {
        throw Exception(refusedLike + "it has no entries, so the order of its hashes cannot be told");
    }
    const UopFieldRule rule = like.SettleFieldRule();
    if (rule == UopFieldRule::None) {
        throw Exception(refusedLike + "no rule holds for the field at +28 of every entry "
                        "(the data header's Adler-32, the stored data's, zero), so a container "
                        "like it cannot be written");
    }

    UopFromMulPlan plan;
    plan.Kind = kind;
    plan.Data = &data;
    plan.Like = &like;
    plan.Header = like.Header().Bytes;
    plan.Capacity = like.Header().Capacity;
    // An order the model can't settle falls back to width first. That is harmless for square
    // gumps, whose prefix is the same either way; others are refused while the index is read.
    plan.GumpOrder = like.GumpOrder() == UopGumpOrder::HeightWidth ? UopGumpOrder::HeightWidth
                                                                    : UopGumpOrder::WidthHeight;

    // The pieces of the MUL files, in record order.
    const std::uint64_t dataSize = data.Size();
    if (index != nullptr) {
        const std::uint64_t indexSize = index->Size();
        if (indexSize % TStaidxRecord::Size != 0) {
            throw Exception("Refused " + index->Path() + ": its " + Num(indexSize) +
                            " bytes are not a whole number of 12-byte records");
        }
        const std::uint64_t count = indexSize / TStaidxRecord::Size;
        Buffer chunk(TStaidxRecord::Size * 8192);
        // Reads the index in batches of 8192 records; 20000 records come as 8192, 8192 and 3616.
        for (std::uint64_t first = 0; first < count; first += 8192) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(8192, count - first));
            ReadExactly(*index, first * TStaidxRecord::Size, chunk.data(), n * TStaidxRecord::Size);
            for (std::size_t i = 0; i < n; ++i) {
                const TStaidxRecord r = TStaidxRecord::Decode(chunk.data() + i * TStaidxRecord::Size);
                const std::uint64_t record = first + i;
                // Skipped before the limit check, so an index may run past the container's record
                // limit as long as the excess is empty.
                if (r.IsEmpty()) {
                    continue;
                }
                if (record >= kind.RecordLimit()) {
                    throw Exception("Refused " + index->Path() + ": record " + Num(record) +
                                    " has data, but a container of " + kind.Name() + " holds only " +
                                    Num(kind.RecordLimit()) + " records");
                }
                // Added in 64 bits, since two 32-bit values could wrap and slip under `dataSize`.
                if (std::uint64_t{r.Offset} + r.Length > dataSize) {
                    throw Exception("Refused " + index->Path() + ": record " + Num(record) +
                                    " lies at offset " + Num(r.Offset) + " (" + Num(r.Length) +
                                    " bytes), beyond the end of " + data.Path() + " (" +
                                    Num(dataSize) + " bytes)");
                }
                if (kind.Id == UopKindId::Gumps && plan.GumpOrder != like.GumpOrder() &&
                    (r.Extra >> 16) != (r.Extra & 0xFFFF)) {
                    throw Exception(refusedLike + "its gumps are all square, so the order of the "
                                    "size prefix cannot be told, and record " + Num(record) +
                                    " of " + index->Path() + " is not square");
                }
                plan.Pieces.push_back({static_cast<std::uint32_t>(record), r.Offset, r.Length,
                                       kind.Id == UopKindId::Gumps ? r.Extra : 0});
            }
        }
    } else {
        // Rounds up, so a file of two and a half slices gives three pieces, the last half as long,
        // and an empty file gives none.
        const std::uint64_t slices = (dataSize + MapSliceBytes - 1) / MapSliceBytes;
        if (slices > kind.RecordLimit()) {
            throw Exception("Refused " + data.Path() + ": its " + Num(slices) +
                            " slices are more than a container holds");
        }
        for (std::uint64_t i = 0; i < slices; ++i) {
            const std::uint64_t offset = i * MapSliceBytes;
            plan.Pieces.push_back({static_cast<std::uint32_t>(i), offset,
                                   static_cast<std::uint32_t>(std::min<std::uint64_t>(MapSliceBytes, dataSize - offset)),
                                   0});
        }
    }

    // The like container's entries by record, and what a record it lacks takes.
    std::vector<const UopEntry*> likeOf(kind.RecordLimit(), nullptr);
    for (const UopEntry* e : like.ByRecord()) {
        likeOf[*e->Record] = e;
    }
    const UopNewEntryModel model = ModelForNewEntries(like);

    const std::uint32_t prefix = PrefixOf(kind);
    Buffer a(ChunkSize);
    Buffer b(ChunkSize);
    plan.Entries.reserve(plan.Pieces.size());
    for (UopFromMulPlan::Piece& piece : plan.Pieces) {
        if (std::uint64_t{piece.Length} + prefix > 0xFFFFFFFFu) {
            throw Exception("Refused " + data.Path() + ": record " + Num(piece.Record) +
                            " is too large for an entry");
        }
        const UopEntry* old = likeOf[piece.Record];
        if (old != nullptr && !old->Readable()) {
            throw Exception(refusedLike + like.Name(*old) + " has compression " + Num(old->Compression) +
                            ", which this program cannot write");
        }
        UopNewEntry e;
        e.Hash = UopHash(kind.EntryName(piece.Record), like.HashOrder());
        // A record the model already has keeps its own compression and data header; the general
        // model serves only new records.
        e.Compression = old != nullptr ? old->Compression : model.Compression;
        e.DataHeader = old != nullptr ? ReadUopDataHeader(like, *old) : model.DataHeader;
        e.DecompressedSize = piece.Length + prefix;
        const RecordSource source(data, piece, prefix, plan.GumpOrder);
        // Matching contents keep the model's stored bytes, size and field, so an unchanged record
        // isn't recompressed and comes out byte for byte as it was.
        if (old != nullptr && SameBytes(like, *old, source, a, b)) {
            piece.Reused = old;
            e.StoredSize = old->StoredSize;
            e.Field = old->Field;
        } else {
            // Adler-32 starts from 1 and is carried from chunk to chunk. This pass discards the
            // compressed bytes and keeps only their size and checksum, which the entry needs
            // before writing starts.
            std::uint32_t adler = 1;
            const std::uint64_t size = Store(source, e.Compression, a, [&](const unsigned char* p, std::size_t n) {
                adler = Adler32(p, n, adler);
            });
            if (size > 0xFFFFFFFFu) {
                throw Exception("Refused " + data.Path() + ": record " + Num(piece.Record) +
                                " is too large for an entry");
            }
            e.StoredSize = static_cast<std::uint32_t>(size);
            e.Field = UopContainer::FieldFor(rule, Adler32(e.DataHeader.data(), e.DataHeader.size()), adler);
        }
        // Entries and Pieces stay parallel: WriteUopFromMul uses one position for both.
        plan.Entries.push_back(std::move(e));
    }
    return plan;
}

void WriteUopFromMul(const UopFromMulPlan& plan, WritableFile& out) {
    const std::uint32_t prefix = PrefixOf(plan.Kind);
    Buffer chunk(ChunkSize);
    // Called with an entry's position to supply its stored bytes, either copied from the model or
    // compressed again from the MUL data.
    WriteUopContainer(out, plan.Header, plan.Capacity, plan.Entries, [&](std::size_t i, OutputBuffer& to) {
        const UopFromMulPlan::Piece& piece = plan.Pieces[i];
        if (piece.Reused != nullptr) {
            to.AppendFrom(plan.Like->File(), piece.Reused->DataOffset(), piece.Reused->StoredSize);
            return;
        }
        const std::uint64_t size =
            Store(RecordSource(*plan.Data, piece, prefix, plan.GumpOrder), plan.Entries[i].Compression,
                  chunk, [&](const unsigned char* p, std::size_t n) { to.Append(p, n); });
        // The entry already states the size found while planning, so a second pass of another
        // length would no longer agree with it.
        if (size != plan.Entries[i].StoredSize) {
            throw Exception("Cannot write " + out.Path() + ": record " + Num(piece.Record) + " of " +
                            plan.Data->Path() + " changed while it was converted");
        }
    });
}

}  // namespace quorvane
