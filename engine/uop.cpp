/*
 * Reads and checks MYP containers, whose entries are named only by a 64-bit hash, and writes new
 * ones. Constructing a UopContainer runs the whole chain: the header, the linked tables, the match
 * of hashes to record numbers, then the checks that rely on those numbers. Problems in the
 * container go to Fail and checking goes on where it can; RequireSound later turns the first one
 * into an exception. UopEntryStream gives an entry's bytes decompressed, and UopDeflater does the
 * reverse into a sink. WriteUopContainer lays out tables and data in a single forward pass, so
 * sizes, hashes and fields must be settled before it is called.
 */
#include "engine/uop.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "engine/copier.h"
#include "engine/exceptions.h"
#include "engine/formats.h"
#include "engine/lookup3.h"
#include "engine/text.h"

namespace quorvane {

namespace {

// The size of zlib's input and output buffers and of the buffer for summing data headers.
constexpr std::size_t ChunkSize = 64 * 1024;

// The low half comes first. Each half is widened before the shift, since shifting a 32-bit value
// by 32 is undefined: the words 2 and 1 give 0x100000002.
std::uint64_t DecodeFixed64(const unsigned char* p) {
    return std::uint64_t{DecodeFixed32(p)} | std::uint64_t{DecodeFixed32(p + 4)} << 32;
}

void EncodeFixed64(unsigned char* p, std::uint64_t value) {
    EncodeFixed32(p, static_cast<std::uint32_t>(value));
    EncodeFixed32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// Low byte first: the bytes 0x34 0x12 give 0x1234. The arithmetic is done in int, hence the cast
// back.
std::uint16_t DecodeFixed16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void EncodeFixed16(unsigned char* p, std::uint16_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

// The longest result is "0x", 16 digits and the terminator, 19 characters in all, so 24 are
// enough.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Num(std::uint64_t value) {
    return std::to_string(value);
}

// The record numbers of every name of a kind by hash, under one order: sorted pairs,
// made once per kind and order in a run and shared by every container read.
using NameMap = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The count is part of the key because ResolveNames asks for a short list first and perhaps the
// full one later. The returned reference stays valid for the rest of the run: lists are held by
// pointer in a static map and are not changed or removed once made.
const NameMap& NamesOf(const UopKind& kind, UopHashOrder order, std::uint32_t count) {
    static std::mutex mutex;
    static std::map<std::tuple<UopKindId, std::uint32_t, UopHashOrder, std::uint32_t>, std::unique_ptr<NameMap>>
        made;
    // The lock is held while a list is built, so a second reader that wants the same list waits
    // for it instead of building it again.
    const std::lock_guard lock(mutex);
    std::unique_ptr<NameMap>& names = made[{kind.Id, kind.MapNumber, order, count}];
    if (!names) {
        names = std::make_unique<NameMap>();
        names->reserve(count);
        for (std::uint32_t record = 0; record < count; ++record) {
            names->emplace_back(UopHash(kind.EntryName(record), order), record);
        }
        // RecordOf searches by halving, so the pairs must be in order of hash, then of record.
        std::sort(names->begin(), names->end());
    }
    return *names;
}

std::optional<std::uint32_t> RecordOf(const NameMap& names, std::uint64_t hash) {
    // Record 0 is the smallest possible second half, so the search lands on the first pair with
    // this hash. If two names ever shared a hash, the lower record would be found.
    const auto found = std::lower_bound(names.begin(), names.end(), std::make_pair(hash, std::uint32_t{0}));
    if (found == names.end() || found->first != hash) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace

std::string UopKind::Name() const {
    switch (Id) {
        case UopKindId::Art:
            return "art";
        case UopKindId::Gumps:
            return "gumps";
        case UopKindId::Sound:
            return "sound";
        case UopKindId::Map:
            return "map" + Num(MapNumber);
    }
    return "";
}

std::string UopKind::ContainerName() const {
    switch (Id) {
        case UopKindId::Art:
            return "artLegacyMUL.uop";
        case UopKindId::Gumps:
            return "gumpartLegacyMUL.uop";
        case UopKindId::Sound:
            return "soundLegacyMUL.uop";
        case UopKindId::Map:
            return "map" + Num(MapNumber) + "LegacyMUL.uop";
    }
    return "";
}

// The hash is taken over this exact text, so the padding, folder and ending all matter. Record 5
// of map 0 gives "build/map0legacymul/00000005.dat": the container's name without its
// four-character ".uop", in lower case, then the record in at least eight digits.
std::string UopKind::EntryName(std::uint32_t record) const {
    char number[16];
    std::snprintf(number, sizeof number, "%08u", record);
    const bool tga = Id == UopKindId::Art || Id == UopKindId::Gumps;
    return "build/" + AsciiLowerCase(ContainerName().substr(0, ContainerName().size() - 4)) + "/" +
           number + (tga ? ".tga" : ".dat");
}

// One more than the highest record number. It bounds the entries ReadTables accepts, the longest
// name list and the owner table in ResolveNames, so these must all keep to the same limit.
std::uint32_t UopKind::RecordLimit() const {
    // Art's records are documented; the others' numbers are 16-bit in the client.
    return Id == UopKindId::Art ? 81920 : 65536;
}

// Where there are two files, the index comes before the data. A map has a data file only.
std::vector<std::string> UopKind::MulNames() const {
    switch (Id) {
        case UopKindId::Art:
            return {"artidx.mul", "art.mul"};
        case UopKindId::Gumps:
            return {"gumpidx.mul", "gumpart.mul"};
        case UopKindId::Sound:
            return {"soundidx.mul", "sound.mul"};
        case UopKindId::Map:
            return {"map" + Num(MapNumber) + ".mul"};
    }
    return {};
}

namespace {

// Digits only, no leading zeros but "0", small enough for a map's number.
std::optional<std::uint32_t> MapNumberOf(std::string_view digits) {
    // Three digits keep the value at 999 or less, so the sum below cannot overflow. Refusing
    // leading zeros gives each map one spelling: "7" is taken, "07" is not.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    std::uint32_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

}  // namespace

// The inverse of Name(), matched with case: "map12" gives map 12, while "Map12", "map" and
// "map012" give nothing.
std::optional<UopKind> ParseUopKind(std::string_view name) {
    if (name == "art") {
        return UopKind{UopKindId::Art};
    }
    if (name == "gumps") {
        return UopKind{UopKindId::Gumps};
    }
    if (name == "sound") {
        return UopKind{UopKindId::Sound};
    }
    if (name.starts_with("map")) {
        if (const auto n = MapNumberOf(name.substr(3))) {
            return UopKind{UopKindId::Map, *n};
        }
    }
    return std::nullopt;
}

// Recognises a container by its file name alone, whatever its folder and case; the content is not
// looked at. Both kinds of slash count as separators.
std::optional<UopKind> UopKindOfPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = AsciiLowerCase(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (const UopKindId id : {UopKindId::Art, UopKindId::Gumps, UopKindId::Sound}) {
        if (name == AsciiLowerCase(UopKind{id}.ContainerName())) {
            return UopKind{id};
        }
    }
    constexpr std::string_view suffix = "legacymul.uop";
    // The start and the suffix cannot share characters, as the suffix begins with an "l" that
    // "map" lacks. The length taken for the digits therefore cannot go below zero; when it is
    // zero, MapNumberOf refuses it.
    if (name.starts_with("map") && name.ends_with(suffix)) {
        if (const auto n = MapNumberOf(std::string_view(name).substr(3, name.size() - 3 - suffix.size()))) {
            return UopKind{UopKindId::Map, *n};
        }
    }
    return std::nullopt;
}

const char* Describe(UopHashOrder order) {
    switch (order) {
        case UopHashOrder::CHigh:
            return "c high, b low";
        case UopHashOrder::BHigh:
            return "b high, c low";
        case UopHashOrder::Undecided:
            break;
    }
    return "undecided";
}

const char* Describe(UopGumpOrder order) {
    switch (order) {
        case UopGumpOrder::WidthHeight:
            return "width, height";
        case UopGumpOrder::HeightWidth:
            return "height, width";
        case UopGumpOrder::Undecided:
            break;
    }
    return "undecided";
}

const char* Describe(UopFieldRule rule) {
    switch (rule) {
        case UopFieldRule::HeaderAdler:
            return "Adler-32 of the data header";
        case UopFieldRule::StoredAdler:
            return "Adler-32 of the stored data";
        case UopFieldRule::Zero:
            return "zero";
        case UopFieldRule::None:
            break;
    }
    return "no rule holds for every entry";
}

// Joins the two 32-bit halves of the lookup3 hash in the chosen order: with b = 1 and c = 2, BHigh
// gives 0x100000002 and the other order 0x200000001. Undecided is treated as CHigh. The name is
// lower-cased first, so case does not change the hash.
std::uint64_t UopHash(std::string_view name, UopHashOrder order) {
    const Lookup3Pair h = HashLittle2(AsciiLowerCase(name));
    return order == UopHashOrder::BHigh ? std::uint64_t{h.B} << 32 | h.C
                                        : std::uint64_t{h.C} << 32 | h.B;
}

// Continues a running checksum, so data can be summed piece by piece by passing the last result
// back in; a new sum starts from 1. A count of 0 returns the value passed in.
std::uint32_t Adler32(const void* bytes, std::size_t count, std::uint32_t adler) {
    const auto* p = static_cast<const Bytef*>(bytes);
    while (count > 0) {
        // zlib takes its length as a uInt, which may be narrower than size_t, so longer data goes
        // in pieces of at most 1 GiB.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        adler = static_cast<std::uint32_t>(::adler32(adler, p, piece));
        p += piece;
        count -= piece;
    }
    return adler;
}

// --- Reading ---------------------------------------------------------------------------

UopContainer::UopContainer(ReadableFile& file, UopKind kind)
    : file_(file), kind_(kind), size_(file.Size()) {
    // Without a readable header and table chain there is nothing to check further. The checks
    // after this accept an incomplete result, so that a container's problems are reported
    // together.
    if (!ReadHeader() || !ReadTables()) {
        return;
    }
    // This must come before the gump and map checks, which look only at entries with a record
    // number. It also lets later messages name entries by record.
    ResolveNames();
    CheckRanges();
    if (kind_.Id == UopKindId::Gumps) {
        CheckGumps();
    }
    // With the order undecided no entry has a record, so the slices would look absent although the
    // real problem, the hashes, is already reported.
    if (kind_.Id == UopKindId::Map && hashOrder_ != UopHashOrder::Undecided) {
        CheckMapSlices();
    }
    if (header_.Version == 4) {
        CheckVersion4Fields();
    }
}

bool UopContainer::ReadHeader() {
    unsigned char bytes[UopHeaderSize];
    if (size_ < UopHeaderSize || !TryReadExactly(file_, 0, bytes, sizeof bytes)) {
        Fail("the file is " + Num(size_) + " bytes, too short for a container's header (" +
             Num(UopHeaderSize) + " bytes)");
        return false;
    }
    const std::uint32_t magic = DecodeFixed32(bytes);
    // The fields lie back to back, low byte first: mark at 0, version at 4, signature at 8, first
    // table at 12 (eight bytes), capacity at 20 and entry count at 24.
    header_.Version = DecodeFixed32(bytes + 4);
    header_.Signature = DecodeFixed32(bytes + 8);
    header_.FirstTable = DecodeFixed64(bytes + 12);
    header_.Capacity = DecodeFixed32(bytes + 20);
    header_.TotalEntries = DecodeFixed32(bytes + 24);
    if (magic != UopMagic) {
        Fail("it does not start with a container's mark MYP (found " + Hex(magic) + ")");
        return false;
    }
    if (header_.Version != 4 && header_.Version != 5) {
        Fail("its version is " + Num(header_.Version) + "; only versions 4 and 5 are known");
        return false;
    }
    if (header_.Capacity == 0) {
        Fail("its tables have no slots (capacity 0)");
        return false;
    }
    // An offset equal to the file's size passes here and is refused by ReadTables, since no table
    // fits after it.
    if (header_.FirstTable < UopHeaderSize || header_.FirstTable > size_) {
        Fail("its first table at offset " + Num(header_.FirstTable) +
             (header_.FirstTable < UopHeaderSize ? " lies inside the header"
                                                 : " lies beyond the end of the file (" +
                                                       Num(size_) + " bytes)"));
        return false;
    }
    // The header up to the first table is kept as it is; it is small in every client.
    if (header_.FirstTable > (1u << 20)) {
        Fail("its first table at offset " + Num(header_.FirstTable) +
             " leaves more than 1 MiB of header before it");
        return false;
    }
    header_.Bytes.resize(static_cast<std::size_t>(header_.FirstTable));
    ReadExactly(file_, 0, reinterpret_cast<unsigned char*>(header_.Bytes.data()), header_.Bytes.size());
    return true;
}

// Follows the chain of tables and collects their used slots as entries. False means the chain
// could not be followed; faults that leave it readable are reported and the walk goes on.
bool UopContainer::ReadTables() {
    // Worked out in 64 bits, as a capacity near 2^32 would overflow 32. Comparing it with the
    // file's size before the buffer is made keeps a wild capacity from asking for gigabytes.
    const std::uint64_t tableSize = UopTableHeaderSize + std::uint64_t{UopEntrySize} * header_.Capacity;
    if (tableSize > size_) {
        Fail("its tables of " + Num(header_.Capacity) + " slots (" + Num(tableSize) +
             " bytes each) are larger than the file (" + Num(size_) + " bytes)");
        return false;
    }
    Buffer table(static_cast<std::size_t>(tableSize));
    std::uint64_t offset = header_.FirstTable;
    std::uint64_t total = 0;
    std::vector<std::uint64_t> seen;
    // A next offset of 0 ends the chain. The first offset is not 0, as ReadHeader requires it to
    // lie past the header.
    while (offset != 0) {
        const std::string where = "the table at offset " + Num(offset);
        // Compared by subtraction because offset + tableSize could wrap round for an offset near
        // 2^64. The first half of the test keeps the subtraction from going below zero.
        if (offset > size_ || tableSize > size_ - offset) {
            Fail(where + " (" + Num(tableSize) + " bytes) ends beyond the end of the file (" +
                 Num(size_) + " bytes)");
            return false;
        }
        if (std::find(seen.begin(), seen.end(), offset) != seen.end()) {
            Fail("the tables form a loop: table " + Num(tables_.size() - 1) +
                 " points back to " + where);
            return false;
        }
        // Tables lie after one another in every file; one that lies inside another is
        // caught as an overlap, a loop only by the offsets seen.
        seen.push_back(offset);
        ReadExactly(file_, offset, table.data(), static_cast<std::size_t>(tableSize));
        // A table starts with its used count in four bytes, then the next table's offset in eight.
        // The slots follow.
        UopTable t{offset, DecodeFixed32(table.data()), DecodeFixed64(table.data() + 4)};
        if (t.Used > header_.Capacity) {
            Fail(where + " has " + Num(t.Used) + " entries used, more than its " +
                 Num(header_.Capacity) + " slots");
            return false;
        }
        total += t.Used;
        // Tested before the slots are read, so the entry list cannot outgrow the kind's record
        // limit however long the chain is.
        if (total > kind_.RecordLimit()) {
            Fail("the tables hold more entries than the " + Num(kind_.RecordLimit()) +
                 " records a container of " + kind_.Name() + " can have");
            return false;
        }
        const auto number = static_cast<std::uint32_t>(tables_.size());
        for (std::uint32_t slot = 0; slot < header_.Capacity; ++slot) {
            const unsigned char* p = table.data() + UopTableHeaderSize + std::size_t{slot} * UopEntrySize;
            // Used slots come first in a table and the rest must be all zero bytes. A stray byte
            // is reported but does not stop the reading, as the slot is skipped either way.
            if (slot >= t.Used) {
                if (std::any_of(p, p + UopEntrySize, [](unsigned char b) { return b != 0; })) {
                    Fail("slot " + Num(slot) + " of " + where + " lies beyond its " +
                         Num(t.Used) + " entries used but is not zero");
                }
                continue;
            }
            UopEntry e;
            e.Table = number;
            e.Slot = slot;
            // Slot layout: offset at 0 (eight bytes), data header length at 8, stored size at 12,
            // decompressed size at 16, hash at 20 (eight bytes), field at 28, compression at 32
            // (two bytes).
            e.Offset = DecodeFixed64(p);
            e.HeaderLength = DecodeFixed32(p + 8);
            e.StoredSize = DecodeFixed32(p + 12);
            e.DecompressedSize = DecodeFixed32(p + 16);
            e.Hash = DecodeFixed64(p + 20);
            e.Field = DecodeFixed32(p + 28);
            e.Compression = DecodeFixed16(p + 32);
            entries_.push_back(e);
        }
        tables_.push_back(t);
        offset = t.Next;
    }
    // A wrong count is reported but does not end the checks: the entries come from the tables, not
    // from this number.
    if (total != header_.TotalEntries) {
        Fail("the header counts " + Num(header_.TotalEntries) + " entries but the tables hold " +
             Num(total));
    }
    return true;
}

// True when both the data header and the stored data lie inside the file. In a file of 1000 bytes,
// an entry at 900 with a 20-byte header and 80 stored bytes just fits. The lengths are added in 64
// bits, so two large ones cannot wrap.
bool UopContainer::InFile(const UopEntry& e) const {
    return e.Offset <= size_ && std::uint64_t{e.HeaderLength} + e.StoredSize <= size_ - e.Offset;
}

// Names the entry for messages: by record once ResolveNames has given it one, otherwise by its
// place in the tables.
std::string UopContainer::Name(const UopEntry& e) const {
    if (e.Record) {
        return "the entry of record " + Num(*e.Record);
    }
    return "entry " + Num(e.Slot) + " of table " + Num(e.Table);
}

void UopContainer::CheckRanges() {
    // Every piece of the file that something points at, to find those that overlap.
    struct Piece {
        std::uint64_t Start;
        std::uint64_t End;
        std::size_t Entry;  // NotEntry: the header or a table
    };
    constexpr std::size_t NotEntry = static_cast<std::size_t>(-1);
    std::vector<Piece> pieces;
    pieces.reserve(entries_.size() + tables_.size() + 1);
    pieces.push_back({0, header_.FirstTable, NotEntry});
    const std::uint64_t tableSize = UopTableHeaderSize + std::uint64_t{UopEntrySize} * header_.Capacity;
    for (const UopTable& t : tables_) {
        pieces.push_back({t.Offset, t.Offset + tableSize, NotEntry});
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const UopEntry& e = entries_[i];
        const std::uint64_t length = std::uint64_t{e.HeaderLength} + e.StoredSize;
        // An entry outside the file is reported once and left out of the pieces, so it causes no
        // overlap messages as well.
        if (e.Offset > size_ || length > size_ - e.Offset) {
            Fail(Name(e) + " lies at offset " + Num(e.Offset) + " (" + Num(length) +
                 " bytes), beyond the end of the file (" + Num(size_) + " bytes)");
            continue;
        }
        if (e.Compression == UopStored && e.StoredSize != e.DecompressedSize) {
            Fail(Name(e) + " is stored uncompressed in " + Num(e.StoredSize) +
                 " bytes but gives its decompressed size as " + Num(e.DecompressedSize));
        }
        // Empty entries take up no bytes, so they may share an offset with anything and are not
        // compared.
        if (length > 0) {
            pieces.push_back({e.Offset, e.Offset + length, i});
        }
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.Start < b.Start; });
    const auto what = [&](const Piece& p) {
        if (p.Entry != NotEntry) {
            return "the data of " + Name(entries_[p.Entry]);
        }
        // Start 0 can only be the header, since no table has offset 0: that value ends the chain.
        return p.Start == 0 ? std::string("the header") : "the table at offset " + Num(p.Start);
    };
    // Comparing only neighbours would miss overlaps with a long earlier piece. With pieces 0 to
    // 100, 10 to 20 and 50 to 60, the third is clear of the second but lies inside the first,
    // which is still the furthest.
    std::size_t furthest = 0;  // the piece that reaches furthest so far
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Strictly less, so a piece may start at the byte where another ends.
        if (pieces[i].Start < pieces[furthest].End) {
            Fail(what(pieces[i]) + " (offset " + Num(pieces[i].Start) + ") overlaps " +
                 what(pieces[furthest]) + " (offsets " + Num(pieces[furthest].Start) + " to " +
                 Num(pieces[furthest].End) + ")");
        }
        if (pieces[i].End > pieces[furthest].End) {
            furthest = i;
        }
    }
}

// Finds which half of the hash is high by trying both orders, then gives each entry its record
// number. Just one order must name every entry; otherwise hashOrder_ stays undecided, no entry
// gets a record, and the reason is reported.
void UopContainer::ResolveNames() {
    if (entries_.empty()) {
        return;
    }
    // The names of the first records first, which is where a file's records lie when they
    // are numbered with few gaps; all of the kind's names only where those leave entries
    // unnamed under both orders, or name every entry under both. (Names beyond the first
    // could then only add a second order by a collision of 64-bit hashes.)
    const auto few = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        kind_.RecordLimit(), std::max<std::uint64_t>(4096, 4 * std::uint64_t{entries_.size()})));
    std::size_t cMissing = 0;
    std::size_t bMissing = 0;
    const NameMap* cHighNames = nullptr;
    const NameMap* bHighNames = nullptr;
    // With 100 entries the first round tries 4096 names, with 5000 it tries 20000; the second
    // tries all of the kind's. The missing counts start again each round, so after the loop they
    // belong to the lists last used.
    for (const std::uint32_t count : {few, kind_.RecordLimit()}) {
        cHighNames = &NamesOf(kind_, UopHashOrder::CHigh, count);
        bHighNames = &NamesOf(kind_, UopHashOrder::BHigh, count);
        cMissing = 0;
        bMissing = 0;
        for (const UopEntry& e : entries_) {
            cMissing += RecordOf(*cHighNames, e.Hash) ? 0 : 1;
            bMissing += RecordOf(*bHighNames, e.Hash) ? 0 : 1;
        }
        // True when one order names every entry and the other does not, which settles the
        // question.
        if ((cMissing == 0) != (bMissing == 0)) {
            break;
        }
    }
    const NameMap& cHigh = *cHighNames;
    const NameMap& bHigh = *bHighNames;
    if (cMissing == 0 && bMissing == 0) {
        Fail("every entry's hash names a record of " + kind_.Name() +
             " under both orders of the hash, so the order cannot be told");
        return;
    }
    if (cMissing != 0 && bMissing != 0) {
        Fail("no order of the hash makes every entry a name of " + kind_.Name() + ": " +
             Num(cMissing) + " of " + Num(entries_.size()) + " entries are none with c high, " +
             Num(bMissing) + " with b high");
        return;
    }
    hashOrder_ = cMissing == 0 ? UopHashOrder::CHigh : UopHashOrder::BHigh;
    const NameMap& names = cMissing == 0 ? cHigh : bHigh;
    // The index of the entry that holds each record, or -1 while it is free.
    std::vector<std::int64_t> owner(kind_.RecordLimit(), -1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        UopEntry& e = entries_[i];
        // This lookup cannot come back empty: the chosen order had no entry missing from this same
        // list.
        const std::uint32_t record = *RecordOf(names, e.Hash);
        if (owner[record] >= 0) {
            // The first entry keeps the record. The later one stays without a number, so ByRecord
            // gives each record at most once.
            Fail("entry " + Num(e.Slot) + " of table " + Num(e.Table) + " and " +
                 Name(entries_[static_cast<std::size_t>(owner[record])]) +
                 " both name record " + Num(record));
            continue;
        }
        owner[record] = static_cast<std::int64_t>(i);
        e.Record = record;
    }
}

// Works out whether the size prefix holds width or height first. The value after the prefix, where
// the first row starts, must equal the height: 44, 20, 20 means width first, 20, 44, 20 height
// first. Only an order that fits every gump checked is accepted.
void UopContainer::CheckGumps() {
    std::size_t widthHeight = 0;
    std::size_t heightWidth = 0;
    std::size_t checked = 0;
    for (UopEntry& e : entries_) {
        if (!e.Record || !e.Readable() || !InFile(e)) {
            continue;
        }
        if (e.DecompressedSize < GumpPrefixBytes + 4) {
            Fail(Name(e) + " holds " + Num(e.DecompressedSize) +
                 " bytes, too few for a gump's size and its first row");
            continue;
        }
        unsigned char start[GumpPrefixBytes + 4];
        try {
            UopEntryStream stream(file_, e, Name(e));
            std::size_t got = 0;
            // A stream may return fewer bytes than asked for, so it is read until the start is
            // full. Only these bytes are decoded here; the rest of each stream is tested by
            // VerifyStreams.
            while (got < sizeof start) {
                const std::size_t n = stream.Read(start + got, sizeof start - got);
                if (n == 0) {
                    break;
                }
                got += n;
            }
        } catch (const Exception& error) {
            Fail(error.Message());
            continue;
        }
        const std::uint32_t first = DecodeFixed32(start);
        const std::uint32_t second = DecodeFixed32(start + 4);
        const std::uint32_t firstRow = DecodeFixed32(start + 8);
        // Filled in as if the width came first, and swapped at the end if the other order wins.
        e.Width = first;
        e.Height = second;
        widthHeight += firstRow == second ? 1 : 0;
        heightWidth += firstRow == first ? 1 : 0;
        ++checked;
    }
    if (checked == 0) {
        return;
    }
    if (widthHeight == checked && heightWidth == checked) {
        return;  // every gump is square: both orders give the same sizes
    }
    if (widthHeight != checked && heightWidth != checked) {
        Fail("no order of the gumps' size prefix matches every gump's first row: width first " +
             Num(widthHeight) + " of " + Num(checked) + ", height first " + Num(heightWidth) +
             " of " + Num(checked));
        return;
    }
    // Exactly one order fits every checked gump by now, so testing one of them is enough.
    gumpOrder_ = widthHeight == checked ? UopGumpOrder::WidthHeight : UopGumpOrder::HeightWidth;
    if (gumpOrder_ == UopGumpOrder::HeightWidth) {
        for (UopEntry& e : entries_) {
            std::swap(e.Width, e.Height);
        }
    }
}

// Requires slices 0, 1, 2 and so on without a gap, each full except the last, which may be shorter
// but not empty.
void UopContainer::CheckMapSlices() {
    const std::vector<const UopEntry*> slices = ByRecord();
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const UopEntry& e = *slices[i];
        // ByRecord is sorted and has no duplicates, so the first mismatch is the first gap:
        // records 0, 1, 3 fail at index 2. Checking stops there because every later slice would be
        // out of step too.
        if (*e.Record != i) {
            Fail("the map's slices are not numbered without a gap: slice " + Num(i) +
                 " is missing");
            return;
        }
        const bool last = i + 1 == slices.size();
        if (last ? (e.DecompressedSize == 0 || e.DecompressedSize > MapSliceBytes)
                 : e.DecompressedSize != MapSliceBytes) {
            Fail("slice " + Num(i) + " of the map holds " + Num(e.DecompressedSize) +
                 " bytes; " + (last ? "the last slice holds 1 to " : "every slice but the last holds ") +
                 Num(MapSliceBytes));
        }
    }
}

// Checksums the data header in the file. An entry without one gives 1, the Adler-32 of no bytes.
// Callers test InFile first, so that the reads stay inside the file.
std::uint32_t UopContainer::HeaderAdler(const UopEntry& e) {
    std::array<unsigned char, ChunkSize> chunk;
    std::uint32_t adler = 1;
    for (std::uint64_t done = 0; done < e.HeaderLength;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), e.HeaderLength - done));
        ReadExactly(file_, e.Offset + done, chunk.data(), n);
        adler = Adler32(chunk.data(), n, adler);
        done += n;
    }
    return adler;
}

// Covers the bytes as they lie in the file, without inflating them, and leaves out the data
// header.
std::uint32_t UopContainer::StoredAdler(const UopEntry& e) {
    Buffer chunk(1 << 20);
    std::uint32_t adler = 1;
    for (std::uint64_t done = 0; done < e.StoredSize;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), e.StoredSize - done));
        ReadExactly(file_, e.DataOffset() + done, chunk.data(), n);
        adler = Adler32(chunk.data(), n, adler);
        done += n;
    }
    return adler;
}

// In version 4 the field has a single accepted meaning, so a mismatch is a failure. For version 5
// SettleFieldRule finds the meaning.
void UopContainer::CheckVersion4Fields() {
    for (const UopEntry& e : entries_) {
        if (!InFile(e)) {
            continue;
        }
        const std::uint32_t adler = HeaderAdler(e);
        if (adler != e.Field) {
            Fail(Name(e) + " gives the Adler-32 " + Hex(e.Field) + " but its data header's is " +
                 Hex(adler));
        }
    }
}

// Finds the first rule that explains the field of every entry. The data header's sum is tried
// before the stored data's, which may mean reading much of the file. A container without entries
// satisfies the first rule, so it gives HeaderAdler.
UopFieldRule UopContainer::SettleFieldRule() {
    const auto holds = [&](auto&& expected) {
        for (const UopEntry& e : entries_) {
            // The range test comes first because the expected value may be read from the file. One
            // entry outside the file is therefore enough to fail every rule.
            if (!InFile(e) || expected(e) != e.Field) {
                return false;
            }
        }
        return true;
    };
    if (holds([&](const UopEntry& e) { return HeaderAdler(e); })) {
        return UopFieldRule::HeaderAdler;
    }
    // The other rules are considered for version 5 only.
    if (header_.Version == 4) {
        return UopFieldRule::None;
    }
    if (holds([&](const UopEntry& e) { return StoredAdler(e); })) {
        return UopFieldRule::StoredAdler;
    }
    if (holds([](const UopEntry&) { return std::uint32_t{0}; })) {
        return UopFieldRule::Zero;
    }
    return UopFieldRule::None;
}

// Gives the value to store for an entry under a settled rule. Zero and None both give 0.
std::uint32_t UopContainer::FieldFor(UopFieldRule rule, std::uint32_t headerAdler,
                                     std::uint32_t storedAdler) {
    switch (rule) {
        case UopFieldRule::HeaderAdler:
            return headerAdler;
        case UopFieldRule::StoredAdler:
            return storedAdler;
        case UopFieldRule::Zero:
        case UopFieldRule::None:
            break;
    }
    return 0;
}

// For callers that need a container without failures. Only the first one is given, which is often
// the cause of later ones.
void UopContainer::RequireSound() const {
    if (!failures_.empty()) {
        throw Exception("Refused " + file_.Path() + ": " + failures_.front());
    }
}

// Leaves out entries without a record. The pointers lead into entries_, so they last only as long
// as that list is unchanged.
std::vector<const UopEntry*> UopContainer::ByRecord() const {
    std::vector<const UopEntry*> sorted;
    sorted.reserve(entries_.size());
    for (const UopEntry& e : entries_) {
        if (e.Record) {
            sorted.push_back(&e);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const UopEntry* a, const UopEntry* b) { return *a->Record < *b->Record; });
    return sorted;
}

// Decodes every readable entry to its end and returns how many failed. Progress counts stored
// bytes, not decoded ones; failed entries are included in it and skipped ones are not.
std::size_t UopContainer::VerifyStreams(const std::function<void(std::uint64_t)>& progress) {
    Buffer chunk(1 << 20);
    std::size_t failed = 0;
    std::uint64_t done = 0;
    for (const UopEntry& e : entries_) {
        if (!e.Readable() || !InFile(e)) {
            continue;
        }
        try {
            UopEntryStream stream(file_, e, Name(e));
            // The bytes are dropped; the decoding is the test. The last call, which returns 0, is
            // the one that makes the stream check its end.
            while (stream.Read(chunk.data(), chunk.size()) > 0) {
            }
        } catch (const Exception& error) {
            Fail(error.Message());
            ++failed;
        }
        done += e.StoredSize;
        if (progress) {
            progress(done);
        }
    }
    return failed;
}

// --- Streams ---------------------------------------------------------------------------

struct UopEntryStream::Inflater {
    // Zeroed because inflateInit reads the allocator and input fields; null there means zlib's own
    // allocator and no input yet.
    z_stream Z{};
    std::array<unsigned char, ChunkSize> Input;
    std::uint64_t Consumed = 0;  // stored bytes read from the file
    bool StreamEnded = false;

    // If this throws, the destructor does not run, so inflateEnd is called only on a stream that
    // was started.
    Inflater() {
        if (inflateInit(&Z) != Z_OK) {
            throw Exception("Cannot start zlib's inflating (out of memory)");
        }
    }
    ~Inflater() { inflateEnd(&Z); }
};

UopEntryStream::UopEntryStream(ReadableFile& file, const UopEntry& entry, std::string name)
    : file_(file), entry_(entry), name_(std::move(name)) {
    if (!entry_.Readable()) {
        throw Exception(name_ + " of " + file_.Path() + " has compression " +
                        Num(entry_.Compression) + ", which this program cannot read");
    }
    // Entries stored as they are get no inflater, and its absence is how Read and CheckEnd tell
    // the two cases apart.
    if (entry_.Compression == UopZlib) {
        inflater_ = std::make_unique<Inflater>();
    }
}

// Defined here because deleting the inflater needs its full type.
UopEntryStream::~UopEntryStream() = default;

// Gives up to count bytes and returns 0 at the end. The end is checked by the first call after the
// last byte, so a caller that stops exactly at the last byte misses that check. An entry that
// decodes to nothing is checked on its first read.
std::size_t UopEntryStream::Read(unsigned char* bytes, std::size_t count) {
    const std::uint64_t left = entry_.DecompressedSize - delivered_;
    if (left == 0 || count == 0) {
        if (left == 0 && !ended_) {
            CheckEnd();
            ended_ = true;
        }
        return 0;
    }
    // Keeps the caller from getting more than the declared size. It also makes the count fit
    // zlib's uInt, since that size comes from a 32-bit field.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    const std::size_t n = inflater_ ? ReadInflated(bytes, count) : ReadStored(bytes, count);
    delivered_ += n;
    return n;
}

std::size_t UopEntryStream::ReadStored(unsigned char* bytes, std::size_t count) {
    ReadExactly(file_, entry_.DataOffset() + delivered_, bytes, count);
    return count;
}

std::size_t UopEntryStream::ReadInflated(unsigned char* bytes, std::size_t count) {
    Inflater& in = *inflater_;
    // Read comes here only while bytes are still due, so a stream that has already ended is too
    // short.
    if (in.StreamEnded) {
        throw Exception(name_ + " of " + file_.Path() + ": its zlib stream inflates to " +
                        Num(delivered_) + " bytes, short of its decompressed size " +
                        Num(entry_.DecompressedSize));
    }
    in.Z.next_out = bytes;
    in.Z.avail_out = static_cast<uInt>(count);
    while (in.Z.avail_out > 0) {
        // Refilled only when zlib has used up the whole buffer, as loading more would overwrite
        // unread input. Consumed counts bytes loaded, which can run ahead of what zlib has used.
        if (in.Z.avail_in == 0 && in.Consumed < entry_.StoredSize) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(in.Input.size(), entry_.StoredSize - in.Consumed));
            ReadExactly(file_, entry_.DataOffset() + in.Consumed, in.Input.data(), n);
            in.Consumed += n;
            in.Z.next_in = in.Input.data();
            in.Z.avail_in = static_cast<uInt>(n);
        }
        const int status = inflate(&in.Z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            in.StreamEnded = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible. It is fatal when all the stored
        // bytes are used up; otherwise the loop goes round and supplies more.
        if (status == Z_BUF_ERROR && in.Z.avail_in == 0 && in.Consumed == entry_.StoredSize) {
            throw Exception(name_ + " of " + file_.Path() + ": its zlib stream ends unfinished after " +
                            Num(entry_.StoredSize) + " stored bytes");
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            // zlib's error codes are negative, so the sign is turned for printing: -3 shows as
            // "error 3" when zlib gives no text.
            throw Exception(name_ + " of " + file_.Path() + ": its zlib stream is damaged (" +
                            (in.Z.msg != nullptr ? in.Z.msg : "error " + Num(static_cast<std::uint64_t>(-status))) +
                            ")");
        }
    }
    // A stream that ended short is reported by the next read, which still expects bytes.
    return count - in.Z.avail_out;
}

// Makes sure the stream stops exactly at the declared size and that its stored bytes are used up.
// Entries without compression need none of this; CheckRanges compares their two sizes.
void UopEntryStream::CheckEnd() {
    if (!inflater_) {
        return;
    }
    Inflater& in = *inflater_;
    // ReadInflated stops as soon as its output is full, which can be before zlib has read the
    // stream's closing checksum. In that case the end has not been seen yet.
    if (!in.StreamEnded) {
        // The stream must end here: one more byte out would be one too many.
        unsigned char extra = 0;
        in.Z.next_out = &extra;
        in.Z.avail_out = 1;
        for (;;) {
            if (in.Z.avail_in == 0 && in.Consumed < entry_.StoredSize) {
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(in.Input.size(), entry_.StoredSize - in.Consumed));
                ReadExactly(file_, entry_.DataOffset() + in.Consumed, in.Input.data(), n);
                in.Consumed += n;
                in.Z.next_in = in.Input.data();
                in.Z.avail_in = static_cast<uInt>(n);
            }
            const int status = inflate(&in.Z, Z_NO_FLUSH);
            // The end counts only with the spare byte untouched. If the stream ends but has filled
            // that byte, the next test reports it as too long.
            if (status == Z_STREAM_END && in.Z.avail_out == 1) {
                in.StreamEnded = true;
                break;
            }
            if (in.Z.avail_out == 0) {
                throw Exception(name_ + " of " + file_.Path() +
                                ": its zlib stream inflates to more than its decompressed size " +
                                Num(entry_.DecompressedSize));
            }
            if (status == Z_BUF_ERROR && in.Z.avail_in == 0 && in.Consumed == entry_.StoredSize) {
                throw Exception(name_ + " of " + file_.Path() +
                                ": its zlib stream ends unfinished after " +
                                Num(entry_.StoredSize) + " stored bytes");
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                throw Exception(name_ + " of " + file_.Path() + ": its zlib stream is damaged (" +
                                (in.Z.msg != nullptr ? in.Z.msg : "error") + ")");
            }
        }
    }
    // What zlib was given but did not use, plus what was never loaded. With 100000 bytes stored,
    // 65536 loaded and 30 of those unused, 30 + 34464 = 34494 bytes are left over.
    const std::uint64_t left = in.Z.avail_in + (entry_.StoredSize - in.Consumed);
    if (left > 0) {
        throw Exception(name_ + " of " + file_.Path() + ": " + Num(left) +
                        " stored bytes lie after the end of its zlib stream");
    }
}

struct UopDeflater::State {
    z_stream Z{};
    std::function<void(const unsigned char*, std::size_t)> Sink;
    std::array<unsigned char, ChunkSize> Output;
    // Compressed bytes handed to the sink so far; Finish returns it as the stored size.
    std::uint64_t Total = 0;
};

// The sink is called during Write and Finish with a buffer that is used again afterwards, so it
// must write or copy the bytes before it returns.
UopDeflater::UopDeflater(std::function<void(const unsigned char*, std::size_t)> sink)
    : state_(std::make_unique<State>()) {
    state_->Sink = std::move(sink);
    if (deflateInit(&state_->Z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw Exception("Cannot start zlib's deflating (out of memory)");
    }
}

UopDeflater::~UopDeflater() {
    deflateEnd(&state_->Z);
}

// Runs zlib until it has nothing more to give for this call, passing each buffer on as it fills.
// With Z_FINISH the only normal way out is Z_STREAM_END.
void UopDeflater::Run(int flush) {
    State& s = *state_;
    for (;;) {
        s.Z.next_out = s.Output.data();
        s.Z.avail_out = static_cast<uInt>(s.Output.size());
        const int status = deflate(&s.Z, flush);
        const std::size_t produced = s.Output.size() - s.Z.avail_out;
        if (produced > 0) {
            s.Sink(s.Output.data(), produced);
            s.Total += produced;
        }
        if (status == Z_STREAM_END) {
            return;
        }
        // Z_BUF_ERROR is no failure here: it can come when the last round filled the output
        // exactly and nothing was waiting behind it.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw Exception("zlib's deflating failed");
        }
        // Input used up is not enough to stop, as a full output buffer may mean that more is
        // waiting. Room left over shows that zlib has given all it will for now.
        if (flush == Z_NO_FLUSH && s.Z.avail_in == 0 && s.Z.avail_out > 0) {
            return;
        }
    }
}

void UopDeflater::Write(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        // The cast is for zlib's field type; deflate only reads its input. Run uses up the whole
        // piece before it returns, so the caller's bytes need not outlive this call.
        state_->Z.next_in = const_cast<unsigned char*>(bytes);
        state_->Z.avail_in = piece;
        Run(Z_NO_FLUSH);
        bytes += piece;
        count -= piece;
    }
}

// Writes out what zlib still holds and the closing checksum, and returns the whole compressed
// size. It ends the stream, so it must be the last call.
std::uint64_t UopDeflater::Finish() {
    state_->Z.next_in = nullptr;
    state_->Z.avail_in = 0;
    Run(Z_FINISH);
    return state_->Total;
}

// --- Writing ---------------------------------------------------------------------------

std::string MakeUopHeader(std::uint32_t version, std::uint32_t signature,
                          std::uint64_t firstTable, std::uint32_t capacity) {
    // Never shorter than the fixed header, and zero wherever no field is set. The entry count
    // stays zero here; WriteUopContainer fills it in.
    std::string bytes(static_cast<std::size_t>(std::max<std::uint64_t>(firstTable, UopHeaderSize)), '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    EncodeFixed32(p, UopMagic);
    EncodeFixed32(p + 4, version);
    EncodeFixed32(p + 8, signature);
    EncodeFixed64(p + 12, firstTable);
    EncodeFixed32(p + 20, capacity);
    return bytes;
}

// Writes the header, then each table followed by its entries' data. Offsets are worked out from
// the sizes in entries before any data is written, so writeStored must append exactly the promised
// number of bytes; one byte too many or too few would shift everything after it.
void WriteUopContainer(WritableFile& file, std::string headerBytes, std::uint32_t capacity,
                       const std::vector<UopNewEntry>& entries,
                       const std::function<void(std::size_t, OutputBuffer&)>& writeStored) {
    // With a capacity of 0 the loop below would place no entries and never end.
    if (headerBytes.size() < UopHeaderSize || capacity == 0) {
        throw Exception("Cannot write container " + file.Path() + ": no header or no slots");
    }
    auto* header = reinterpret_cast<unsigned char*>(headerBytes.data());
    // These fields are set from the actual values whatever the given bytes say. Version, signature
    // and anything else in the header are kept as passed in.
    EncodeFixed64(header + 12, headerBytes.size());
    EncodeFixed32(header + 20, capacity);
    EncodeFixed32(header + 24, static_cast<std::uint32_t>(entries.size()));
    OutputBuffer out(file);
    out.Append(header, headerBytes.size());

    const std::uint64_t tableSize = UopTableHeaderSize + std::uint64_t{UopEntrySize} * capacity;
    std::vector<unsigned char> table(static_cast<std::size_t>(tableSize));
    std::uint64_t position = headerBytes.size();
    std::size_t first = 0;
    // The body runs at least once, so a container without entries still gets one empty table for
    // the header to point at.
    do {
        const std::size_t count = std::min<std::size_t>(capacity, entries.size() - first);
        // The offsets of this table's data, then of the next table behind it.
        std::uint64_t offset = position + tableSize;
        // The buffer is used for every table. Clearing it keeps old slots out of a last table that
        // is not full, and ReadTables reports unused slots that are not zero.
        std::fill(table.begin(), table.end(), 0);
        EncodeFixed32(table.data(), static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const UopNewEntry& e = entries[first + i];
            unsigned char* p = table.data() + UopTableHeaderSize + i * UopEntrySize;
            EncodeFixed64(p, offset);
            EncodeFixed32(p + 8, static_cast<std::uint32_t>(e.HeaderLength()));
            EncodeFixed32(p + 12, e.StoredSize);
            EncodeFixed32(p + 16, e.DecompressedSize);
            EncodeFixed64(p + 20, e.Hash);
            EncodeFixed32(p + 28, e.Field);
            EncodeFixed16(p + 32, e.Compression);
            // For a table at 1000 that takes 500 bytes, the first data lies at 1500. Entries of
            // 100 and 50 bytes put the second at 1600 and the next table at 1650.
            offset += e.HeaderLength() + std::uint64_t{e.StoredSize};
        }
        const bool last = first + count >= entries.size();
        EncodeFixed64(table.data() + 4, last ? 0 : offset);
        out.Append(table.data(), table.size());
        for (std::size_t i = 0; i < count; ++i) {
            const UopNewEntry& e = entries[first + i];
            // When CopiedHeaderLength is set the data header is not written here, so writeStored
            // has to supply it ahead of the stored data.
            if (e.CopiedHeaderLength == 0) {
                out.Append(reinterpret_cast<const unsigned char*>(e.DataHeader.data()),
                           e.DataHeader.size());
            }
            writeStored(first + i, out);
        }
        position = offset;
        first += count;
    } while (first < entries.size());
    out.Flush();
}

// Gives the size WriteUopContainer will produce, so the two must change together. The table count
// is rounded up: 250 entries at a capacity of 100 need (250 + 99) / 100 = 3 tables, and no entries
// still need one. The capacity must not be 0.
std::uint64_t UopContainerSize(std::uint64_t headerBytes, std::uint32_t capacity,
                               const std::vector<UopNewEntry>& entries) {
    const std::uint64_t tables = entries.empty() ? 1 : (entries.size() + capacity - 1) / capacity;
    std::uint64_t size = headerBytes + tables * (UopTableHeaderSize + std::uint64_t{UopEntrySize} * capacity);
    for (const UopNewEntry& e : entries) {
        size += e.HeaderLength() + e.StoredSize;
    }
    return size;
}

// The data header lies at the entry's offset, directly before the stored data. The limit is tested
// before the string is made, so a huge length in the file cannot cause a huge allocation; exactly
// 65536 bytes still pass.
std::string ReadUopDataHeader(const UopContainer& container, const UopEntry& entry) {
    constexpr std::uint32_t MaxDataHeader = 1 << 16;
    if (entry.HeaderLength > MaxDataHeader) {
        throw Exception("Refused " + container.File().Path() + ": " + container.Name(entry) +
                        " has a data header of " + Num(entry.HeaderLength) +
                        " bytes, more than this program writes");
    }
    std::string header(entry.HeaderLength, '\0');
    ReadExactly(container.File(), entry.Offset, reinterpret_cast<unsigned char*>(header.data()),
                header.size());
    return header;
}

// Takes the compression that more of the named entries use, and the data header of the one with
// the lowest record. The container must have at least one entry with a record, as the first is
// used without a test.
UopNewEntryModel ModelForNewEntries(const UopContainer& container) {
    const std::vector<const UopEntry*> entries = container.ByRecord();
    std::size_t zlib = 0;
    std::size_t stored = 0;
    for (const UopEntry* e : entries) {
        zlib += e->Compression == UopZlib ? 1 : 0;
        stored += e->Compression == UopStored ? 1 : 0;
    }
    UopNewEntryModel model;
    model.Compression =
        zlib > stored || (zlib == stored && entries.front()->Compression == UopZlib) ? UopZlib
                                                                                      : UopStored;
    model.DataHeader = ReadUopDataHeader(container, *entries.front());
    return model;
}

// Passes data from read to sink, compressed unless the compression is UopStored, and returns the
// number of bytes the sink received, which is the entry's stored size. The caller lends the chunk
// as working space, and read returns 0 at the end of the data.
std::uint64_t StoreUopData(const std::function<std::size_t(unsigned char*, std::size_t)>& read,
                           std::uint16_t compression, unsigned char* chunk, std::size_t chunkSize,
                           const std::function<void(const unsigned char*, std::size_t)>& sink) {
    if (compression == UopStored) {
        std::uint64_t total = 0;
        while (const std::size_t n = read(chunk, chunkSize)) {
            sink(chunk, n);
            total += n;
        }
        return total;
    }
    UopDeflater deflater(sink);
    while (const std::size_t n = read(chunk, chunkSize)) {
        deflater.Write(chunk, n);
    }
    // Needed for empty data too: it still yields a complete, if tiny, zlib stream, which
    // UopEntryStream expects when it checks the end.
    return deflater.Finish();
}

}  // namespace quorvane
