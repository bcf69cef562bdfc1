// The UOP container reader, its checks and refusals, and the conversions to and from MUL,
// on small containers built here by a writer of the tests' own.
#include "engine/uop.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <optional>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/lookup3.h"
#include "engine/uop_mul.h"

namespace quorvane {
namespace {

// ---- A container writer of the tests' own -------------------------------------------

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    // Writes the low byte first over bytes that are already there, so s must reach at least to at
    // + 4. The damage cases below use it in the same way to overwrite fields of a finished
    // container.
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i));
    }
}

void Put64(std::string& s, std::size_t at, std::uint64_t v) {
    // The low word goes first, which makes the eight bytes one little-endian number.
    Put32(s, at, static_cast<std::uint32_t>(v));
    Put32(s, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast to unsigned char keeps a byte from 0x80 up from being sign-extended, which
        // would set the bits of the bytes already shifted in.
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    }
    return v;
}

// Gives the four bytes as a string of their own, to be joined to others, where Put32 overwrites in
// place.
std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    Put32(s, 0, v);
    return s;
}

std::string Deflated(const std::string& data) {
    // compressBound gives the worst case. compress2 then replaces size with the length it really
    // wrote, and the resize below drops the unused tail.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

std::uint32_t TestAdler(const std::string& s) {
    // 1 is the starting value of an Adler-32, so an empty string gives 1 and not 0.
    return static_cast<std::uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Bytes 0..n-1 of a pattern that differs per seed.
std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // i * 7 alone would repeat after 256 bytes; the i >> 8 term moves each block of 256 on by
        // one. With seed 1, byte 0 is 31 and byte 256 is 32, so data taken from a wrong offset is
        // unlikely to compare equal.
        s[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    }
    return s;
}

// The length is given because the text holds zero bytes; without it the string would end after its
// first byte.
const std::string FileTimeHeader("\x03\x00\x08\x00\xDB\xC7\x03\xF6\xD1\xBA\xC8\x01", 12);

struct TRecord {
    TRecord(std::uint32_t record, std::string data, std::uint16_t compression = 0)
        : Record(record), Data(std::move(data)), Compression(compression) {}

    std::uint32_t Record = 0;
    std::string Data;  // as the entry holds it decompressed
    // Build deflates Data for the value 1 and stores it unchanged for others, so 3 gives an entry
    // of unknown compression whose bytes are still plain.
    std::uint16_t Compression = 0;
    std::string Header = FileTimeHeader;
    // A Field of 0 is a value that gets written; an unset one makes Build compute the checksum.
    std::optional<std::uint32_t> Field;  // default: the data header's Adler-32
};

// What Build lays out. As it stands it describes an empty sound container of version 4, and a test
// changes just the members it is about.
struct TContainer {
    UopKind Kind{UopKindId::Sound};
    std::uint32_t Version = 4;
    std::uint32_t Signature = 0xFD23EC43;
    // Also the length of the zero-filled area the header is written into, so it must be at least
    // 28, where the last header field ends.
    std::uint32_t FirstTable = 40;
    // Must be above 0 when there are records: Build advances by the number of records a table
    // takes.
    std::uint32_t Capacity = 4;
    // Which half of the lookup3 result becomes the high word of the entry hashes.
    bool BHigh = false;
    std::vector<TRecord> Records;
};

// The finished bytes with the places in them that a test may want to damage. Slots and Stored run
// parallel to TContainer::Records, so index 1 is the second record listed, whatever its record
// number.
struct Built {
    std::string Bytes;
    std::vector<std::size_t> Tables;   // offset of each table
    std::vector<std::size_t> Slots;    // offset of each record's table slot
    // Points past the data header; the offset written in the slot is smaller by the header's
    // length, 12 bytes by default.
    std::vector<std::size_t> Stored;   // offset of each record's stored data
};

// Hashes the name as given, without lowering its case, so it relies on EntryName giving lower-case
// names. Each half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::uint64_t TestHash(const std::string& name, bool bHigh) {
    const Lookup3Pair h = HashLittle2(name);
    return bHigh ? std::uint64_t{h.B} << 32 | h.C : std::uint64_t{h.C} << 32 | h.B;
}

// Lays the file out front to back: the header, a table, the data of that table's records, then the
// next table with its data. Records are placed in the order listed, not by number. With the
// defaults the table lies at 40 and takes 148 bytes, so the first entry starts at 188 and its
// stored data at 200.
Built Build(const TContainer& c) {
    Built b;
    std::string& s = b.Bytes;
    s.assign(c.FirstTable, '\0');
    Put32(s, 0, 0x0050594D);
    Put32(s, 4, c.Version);
    Put32(s, 8, c.Signature);
    Put64(s, 12, c.FirstTable);
    Put32(s, 20, c.Capacity);
    Put32(s, 24, static_cast<std::uint32_t>(c.Records.size()));
    // A table is a count of 4 bytes and a next pointer of 8, then slots of 34 bytes: 12 + 34 * 4 =
    // 148. Widening Capacity first keeps the product from wrapping at 32 bits.
    const std::size_t tableSize = 12 + 34 * std::size_t{c.Capacity};
    std::size_t i = 0;
    // The body runs once even without records, so an empty container still has a table. Records
    // that exactly fill the last table do not bring an empty one after it.
    do {
        const std::size_t table = s.size();
        b.Tables.push_back(table);
        const std::size_t count = std::min<std::size_t>(c.Capacity, c.Records.size() - i);
        // The whole table is appended as zeros before any data. Unused slots thus stay zero, as
        // the reader demands, and s.size() becomes the offset of the first entry.
        s.append(tableSize, '\0');
        Put32(s, table, static_cast<std::uint32_t>(count));
        for (std::size_t k = 0; k < count; ++k) {
            const TRecord& r = c.Records[i + k];
            const std::string stored = r.Compression == 1 ? Deflated(r.Data) : r.Data;
            const std::size_t slot = table + 12 + 34 * k;
            b.Slots.push_back(slot);
            // Must be taken before the header is appended: an entry's offset is that of its data
            // header, not of the stored data behind it.
            Put64(s, slot, s.size());
            Put32(s, slot + 8, static_cast<std::uint32_t>(r.Header.size()));
            Put32(s, slot + 12, static_cast<std::uint32_t>(stored.size()));
            // Size after inflating; for a record that is not deflated it equals the stored size in
            // the field before.
            Put32(s, slot + 16, static_cast<std::uint32_t>(r.Data.size()));
            Put64(s, slot + 20, TestHash(c.Kind.EntryName(r.Record), c.BHigh));
            Put32(s, slot + 28, r.Field ? *r.Field : TestAdler(r.Header));
            s[slot + 32] = static_cast<char>(r.Compression);
            s += r.Header;
            b.Stored.push_back(s.size());
            s += stored;
        }
        i += count;
        // The pointer is filled in once the data is written, as the next table starts where that
        // data ends. In the last table it stays 0, which marks the end of the chain.
        if (i < c.Records.size()) {
            Put64(s, table + 4, s.size());
        }
    } while (i < c.Records.size());
    return b;
}

// A gump record whose first row offset is its height, as gumpart.mul holds them.
std::string GumpRecord(std::uint32_t height, unsigned seed) {
    std::string r;
    for (std::uint32_t row = 0; row < height; ++row) {
        r += Le32(height + row);
    }
    return r + Pattern(4 * height, seed);
}

// ---- Reading it back ----------------------------------------------------------------

struct Opened {
    MemoryFileSystem Fs;
    std::unique_ptr<ReadableFile> File;
    std::unique_ptr<UopContainer> Container;

    // The path turns up in the messages of refusals, which is why tests that leave it out expect
    // "c.uop" there.
    Opened(const std::string& bytes, UopKind kind, const std::string& path = "c.uop") {
        Fs.SetFile(path, bytes);
        File = Fs.OpenExclusive(path);
        // Construction runs the structural checks and gathers what they find instead of throwing,
        // so a damaged container can still be opened and asked for its failures.
        Container = std::make_unique<UopContainer>(*File, kind);
    }
    UopContainer& operator*() { return *Container; }
    UopContainer* operator->() { return Container.get(); }
};

// Each failure ends in a newline, so comparing with "" means there were none, and comparing with a
// full text also checks that no further failure came up.
std::string FailuresOf(const UopContainer& c) {
    std::string all;
    for (const std::string& f : c.Failures()) {
        all += f + "\n";
    }
    return all;
}

TContainer ThreeSounds() {
    TContainer c;
    // The record numbers leave gaps, the middle record is deflated, and one of the four slots
    // stays unused; the damage cases rely on all three.
    c.Records = {{0, Pattern(50, 1)}, {2, Pattern(300, 2), 1}, {5, Pattern(7, 3)}};
    return c;
}

// ---- lookup3 and Adler-32 -----------------------------------------------------------

TEST(UopHashes, Lookup3MatchesItsPublishedVectors) {
    struct Case {
        std::string Key;
        std::uint32_t C, B;
    };
    // The empty key gives the same value in both halves, so it is the second key that would show C
    // and B exchanged.
    for (const Case& k : {Case{"", 0xdeadbeef, 0xdeadbeef},
                          Case{"Four score and seven years ago", 0x17770551, 0xce7226e6}}) {
        const Lookup3Pair h = HashLittle2(k.Key);
        EXPECT_EQ(h.C, k.C) << k.Key;
        EXPECT_EQ(h.B, k.B) << k.Key;
    }
}

TEST(UopHashes, TheNameIsHashedInLowerCaseWithTheHalvesInEitherOrder) {
    // The reference is hashed from a name already in lower case, and the first check passes mixed
    // case, so it holds only if UopHash lowers the name itself.
    const Lookup3Pair h = HashLittle2("build/artlegacymul/00000012.tga");
    EXPECT_EQ(UopHash("Build/ArtLegacyMUL/00000012.TGA", UopHashOrder::CHigh),
              std::uint64_t{h.C} << 32 | h.B);
    EXPECT_EQ(UopHash("build/artlegacymul/00000012.tga", UopHashOrder::BHigh),
              std::uint64_t{h.B} << 32 | h.C);
}

TEST(UopHashes, Adler32OfTheWorkedDataHeader) {
    // The wrong Adler-32 case below depends on this value: it writes 0x18AC04FA, one less, and
    // expects both numbers in the message.
    EXPECT_EQ(Adler32(FileTimeHeader.data(), FileTimeHeader.size()), 0x18AC04FBu);
}

// ---- Kinds --------------------------------------------------------------------------

TEST(UopKinds, NamesOfEachKind) {
    struct Case {
        UopKind Kind;
        const char* Name;
        const char* Container;
        const char* Entry12;
        // The index file comes before the data file; a map has the data file alone.
        std::vector<std::string> Mul;
    };
    const Case cases[] = {
        {{UopKindId::Art}, "art", "artLegacyMUL.uop", "build/artlegacymul/00000012.tga",
         {"artidx.mul", "art.mul"}},
        {{UopKindId::Gumps}, "gumps", "gumpartLegacyMUL.uop", "build/gumpartlegacymul/00000012.tga",
         {"gumpidx.mul", "gumpart.mul"}},
        {{UopKindId::Sound}, "sound", "soundLegacyMUL.uop", "build/soundlegacymul/00000012.dat",
         {"soundidx.mul", "sound.mul"}},
        {{UopKindId::Map, 2}, "map2", "map2LegacyMUL.uop", "build/map2legacymul/00000012.dat",
         {"map2.mul"}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.Kind.Name(), k.Name);
        EXPECT_EQ(k.Kind.ContainerName(), k.Container);
        EXPECT_EQ(k.Kind.EntryName(12), k.Entry12);
        EXPECT_EQ(k.Kind.MulNames(), k.Mul);
        // Name and ParseUopKind must undo each other, and the container's file name must lead back
        // to the same kind, including the number of a map.
        EXPECT_EQ(ParseUopKind(k.Name), k.Kind);
        EXPECT_EQ(UopKindOfPath(std::string("client/") + k.Container), k.Kind);
    }
    // For a path, letter case does not matter and either kind of slash ends the folder part.
    EXPECT_EQ(UopKindOfPath("x/ARTLEGACYMUL.UOP"), UopKind{UopKindId::Art});
    EXPECT_EQ(UopKindOfPath("x\\Map11LegacyMul.uop"), (UopKind{UopKindId::Map, 11}));
    // A map needs a decimal number without a leading zero; a bare "map" or "map01" is no kind.
    for (const char* name : {"art.uop", "mapLegacyMUL.uop", "map01LegacyMUL.uop", "mapxLegacyMUL.uop"}) {
        EXPECT_FALSE(UopKindOfPath(name)) << name;
    }
    // Unlike the file names, the names of kinds are matched with their case, so "Art" is not one.
    for (const char* name : {"Art", "map", "map01", "maps", "statics"}) {
        EXPECT_FALSE(ParseUopKind(name)) << name;
    }
}

// ---- Reading a sound container ------------------------------------------------------

TEST(UopRead, SettlesTheHashOrderAndResolvesEveryRecord) {
    for (const bool bHigh : {false, true}) {
        TContainer t = ThreeSounds();
        t.BHigh = bHigh;
        const Built b = Build(t);
        Opened c(b.Bytes, t.Kind);
        EXPECT_EQ(FailuresOf(*c), "");
        EXPECT_EQ(c->HashOrder(), bHigh ? UopHashOrder::BHigh : UopHashOrder::CHigh);
        EXPECT_EQ(c->Header().Version, 4u);
        EXPECT_EQ(c->Header().Signature, 0xFD23EC43u);
        // The kept header reaches up to the first table, here 40 bytes, and not just to the end of
        // the known fields at 28.
        EXPECT_EQ(c->Header().Bytes, b.Bytes.substr(0, 40));
        ASSERT_EQ(c->Entries().size(), 3u);
        EXPECT_EQ(c->Entries()[1].Record, 2u);
        EXPECT_EQ(c->Entries()[1].Compression, 1);
        EXPECT_EQ(c->Entries()[1].DecompressedSize, 300u);
        EXPECT_EQ(c->Entries()[2].Record, 5u);
        // Entries keep the order of the table, and Offset is the start of the data header, 12
        // bytes before the stored data.
        EXPECT_EQ(c->Entries()[2].Offset, b.Stored[2] - 12);
        EXPECT_EQ(c->VerifyStreams(), 0u);
        EXPECT_EQ(c->SettleFieldRule(), UopFieldRule::HeaderAdler);
    }
}

TEST(UopRead, ResolvesTheLastRecordsOfTheKindToo) {
    for (const bool bHigh : {false, true}) {
        TContainer t;
        t.Kind = {UopKindId::Art};
        t.BHigh = bHigh;
        // Numbers far apart and out of order: the hashes must be matched against names right up to
        // record 81919, and the entries must still come out in table order.
        t.Records = {{3, "a"}, {81919, "b"}, {70000, "c"}};
        Opened c(Build(t).Bytes, t.Kind);
        EXPECT_EQ(FailuresOf(*c), "");
        EXPECT_EQ(c->HashOrder(), bHigh ? UopHashOrder::BHigh : UopHashOrder::CHigh);
        EXPECT_EQ(c->Entries()[1].Record, 81919u);
        EXPECT_EQ(c->Entries()[2].Record, 70000u);
    }
}

TEST(UopRead, FollowsTablesAcrossFullOnes) {
    TContainer t = ThreeSounds();
    // With one slot a table, three records give three full tables, so the later two can be reached
    // only through the next pointers.
    t.Capacity = 1;
    const Built b = Build(t);
    Opened c(b.Bytes, t.Kind);
    EXPECT_EQ(FailuresOf(*c), "");
    ASSERT_EQ(c->Tables().size(), 3u);
    EXPECT_EQ(c->Tables()[1].Offset, b.Tables[1]);
    EXPECT_EQ(c->Tables()[2].Next, 0u);
    EXPECT_EQ(c->Entries()[2].Table, 2u);
}

// Each damage of a sound container and the failure it must bring.
TEST(UopRead, RefusesDamagedContainersWithTheReason) {
    struct Case {
        const char* What;
        std::function<void(Built&)> Damage;
        const char* Failure;
    };
    // Some expected numbers are worked out from the damage. 'X' over the first byte reads back as
    // 0x505958. A table of 4294967295 slots takes 12 + 34 * 4294967295 = 146028888042 bytes. The
    // entry at 18446744073709551607 is 12 + 7 = 19 bytes long, so its end would wrap round to 10
    // and pass a plain comparison of the end with the file size.
    const Case cases[] = {
        {"short", [](Built& b) { b.Bytes.resize(20); },
         "the file is 20 bytes, too short for a container's header (28 bytes)"},
        {"magic", [](Built& b) { b.Bytes[0] = 'X'; },
         "it does not start with a container's mark MYP (found 0x505958)"},
        {"version", [](Built& b) { Put32(b.Bytes, 4, 6); },
         "its version is 6; only versions 4 and 5 are known"},
        {"no slots", [](Built& b) { Put32(b.Bytes, 20, 0); }, "its tables have no slots (capacity 0)"},
        {"tables larger than the file", [](Built& b) { Put32(b.Bytes, 20, 0xFFFFFFFF); },
         "its tables of 4294967295 slots (146028888042 bytes each) are larger than the file (" },
        {"first table in the header", [](Built& b) { Put64(b.Bytes, 12, 8); },
         "its first table at offset 8 lies inside the header"},
        {"table pointer out of the file",
         [](Built& b) { Put64(b.Bytes, b.Tables[0] + 4, b.Bytes.size() + 1); },
         "ends beyond the end of the file"},
        {"table running out of the file",
         [](Built& b) { Put64(b.Bytes, b.Tables[0] + 4, b.Bytes.size() - 10); },
         "(148 bytes) ends beyond the end of the file"},
        {"loop of tables", [](Built& b) { Put64(b.Bytes, b.Tables[0] + 4, b.Tables[0]); },
         "the tables form a loop: table 0 points back to the table at offset 40"},
        {"more used than slots", [](Built& b) { Put32(b.Bytes, b.Tables[0], 5); },
         "the table at offset 40 has 5 entries used, more than its 4 slots"},
        {"header count", [](Built& b) { Put32(b.Bytes, 24, 4); },
         "the header counts 4 entries but the tables hold 3"},
        {"unused slot not zero", [](Built& b) { b.Bytes[b.Slots[2] + 34 + 5] = 1; },
         "slot 3 of the table at offset 40 lies beyond its 3 entries used but is not zero"},
        {"entry beyond the file", [](Built& b) { Put64(b.Bytes, b.Slots[2], b.Bytes.size() - 5); },
         "the entry of record 5 lies at offset"},
        {"entry whose end wraps around", [](Built& b) { Put64(b.Bytes, b.Slots[2], ~std::uint64_t{0} - 8); },
         "the entry of record 5 lies at offset 18446744073709551607 (19 bytes), beyond the end"},
        {"entry overlapping another", [](Built& b) { Put64(b.Bytes, b.Slots[2], b.Stored[0] + 10); },
         "the data of the entry of record 5 (offset"},
        {"entry overlapping the table", [](Built& b) { Put64(b.Bytes, b.Slots[0], b.Tables[0] + 20); },
         "overlaps the table at offset 40"},
        {"uncompressed sizes differ", [](Built& b) { Put32(b.Bytes, b.Slots[0] + 16, 51); },
         "the entry of record 0 is stored uncompressed in 50 bytes but gives its decompressed size as 51"},
        {"wrong Adler-32", [](Built& b) { Put32(b.Bytes, b.Slots[1] + 28, 0x18AC04FA); },
         "the entry of record 2 gives the Adler-32 0x18AC04FA but its data header's is 0x18AC04FB"},
        {"no name of the kind", [](Built& b) { b.Bytes[b.Slots[1] + 20] ^= 1; },
         "no order of the hash makes every entry a name of sound: 1 of 3 entries are none with c "
         "high, 3 with b high"},
        {"two entries of one record",
         [](Built& b) { std::memcpy(&b.Bytes[b.Slots[2] + 20], &b.Bytes[b.Slots[0] + 20], 8); },
         "entry 2 of table 0 and the entry of record 0 both name record 0"},
    };
    for (const Case& k : cases) {
        Built b = Build(ThreeSounds());
        k.Damage(b);
        // A path with a folder, so that the refusal is seen to name the file as it was opened.
        Opened c(b.Bytes, UopKind{UopKindId::Sound}, "client/soundLegacyMUL.uop");
        const std::string failures = FailuresOf(*c);
        EXPECT_NE(failures.find(k.Failure), std::string::npos) << k.What << ":\n" << failures;
        try {
            c->RequireSound();
            ADD_FAILURE() << k.What << " not refused";
        } catch (const Exception& e) {
            // RequireSound throws with the first failure alone, however many were gathered.
            EXPECT_EQ(e.Message(), "Refused client/soundLegacyMUL.uop: " + c->Failures().front())
                << k.What;
        }
    }
}

TEST(UopRead, HoldsNoMoreEntriesThanTheKindHasRecords) {
    TContainer t;
    // More slots than the 65537 entries claimed below, so the check of used entries against slots
    // passes and the limit of the kind is what refuses.
    t.Capacity = 70000;
    t.FirstTable = 28;
    Built b = Build(t);
    // The table and the header are given the same count, or the mismatch between them could add a
    // second failure to the exact text expected.
    Put32(b.Bytes, b.Tables[0], 65537);
    Put32(b.Bytes, 24, 65537);
    Opened c(b.Bytes, t.Kind);
    EXPECT_EQ(FailuresOf(*c),
              "the tables hold more entries than the 65536 records a container of sound can have\n");
    // The limit must stop the reading before any entry is kept, not after filling the list.
    EXPECT_TRUE(c->Entries().empty());
}

// Each damage of a stream and what inflating it to its end finds.
TEST(UopRead, VerifyInflatesEveryStreamToItsSize) {
    struct Case {
        const char* What;
        std::function<void(Built&)> Damage;
        const char* Failure;
    };
    // The record inflates to 300 bytes, so giving 301 or 299 misses by one on either side. 0x11 as
    // the first byte breaks the check value in zlib's two-byte header. Cutting 3 bytes reaches
    // only into the stream's closing checksum of 4, so the data may be whole and the stream still
    // counts as unfinished.
    const Case cases[] = {
        {"inflates short", [](Built& b) { Put32(b.Bytes, b.Slots[1] + 16, 301); },
         "the entry of record 2 of c.uop: its zlib stream inflates to 300 bytes, short of its "
         "decompressed size 301"},
        {"inflates long", [](Built& b) { Put32(b.Bytes, b.Slots[1] + 16, 299); },
         "the entry of record 2 of c.uop: its zlib stream inflates to more than its decompressed "
         "size 299"},
        {"damaged", [](Built& b) { b.Bytes[b.Stored[1]] = 0x11; },
         "the entry of record 2 of c.uop: its zlib stream is damaged (incorrect header check)"},
        {"cut short",
         [](Built& b) { Put32(b.Bytes, b.Slots[1] + 12, Get32(b.Bytes, b.Slots[1] + 12) - 3); },
         "the entry of record 2 of c.uop: its zlib stream ends unfinished after"},
        {"bytes after the stream",
         [](Built& b) {
             // The stored size and the file grow by the same 2 bytes, so the entry still ends at
             // the end of the file and the structural checks have nothing to report.
             Put32(b.Bytes, b.Slots[1] + 12, Get32(b.Bytes, b.Slots[1] + 12) + 2);
             b.Bytes += "zz";
         },
         "the entry of record 2 of c.uop: 2 stored bytes lie after the end of its zlib stream"},
    };
    for (const Case& k : cases) {
        TContainer t;
        t.Records = {{0, Pattern(50, 1)}, {2, Pattern(300, 2), 1}};  // the stream last
        Built b = Build(t);
        k.Damage(b);
        Opened c(b.Bytes, t.Kind);
        // The damages must pass the checks made on opening, so that what is found afterwards comes
        // from VerifyStreams.
        ASSERT_EQ(FailuresOf(*c), "") << k.What;
        // The return value is the number of entries that failed; the reasons are added to
        // Failures.
        EXPECT_EQ(c->VerifyStreams(), 1u) << k.What;
        const std::string failures = FailuresOf(*c);
        EXPECT_NE(failures.find(k.Failure), std::string::npos) << k.What << ":\n" << failures;
    }
}

TEST(UopRead, AnEntryOfUnknownCompressionIsReadButNotInflated) {
    TContainer t = ThreeSounds();
    // The bytes are stored plain and both sizes agree, so the compression number is the one odd
    // thing about the entry.
    t.Records[0].Compression = 3;
    Opened c(Build(t).Bytes, t.Kind);
    EXPECT_EQ(FailuresOf(*c), "");
    // An entry that cannot be inflated is passed over, and does not count as a failed one.
    EXPECT_EQ(c->VerifyStreams(), 0u);
    EXPECT_EQ(c->Entries()[0].Compression, 3);
    try {
        // The refusal comes from the plan, before there is any output to write to.
        PlanMulFromUop(*c, std::nullopt);
        ADD_FAILURE() << "converted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Refused c.uop: the entry of record 0 has compression 3, which this program "
                  "cannot convert");
    }
}

// ---- Facts of the kinds ---------------------------------------------------------------

TEST(UopRead, SettlesTheGumpSizeOrder) {
    struct Case {
        bool HeightFirst;
        UopGumpOrder Order;
    };
    for (const Case& k : {Case{false, UopGumpOrder::WidthHeight}, Case{true, UopGumpOrder::HeightWidth}}) {
        TContainer t;
        t.Kind = {UopKindId::Gumps};
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Width and height differ in every record (10 by 3, 11 by 4, 12 by 5); equal sizes
            // would fit both orders and settle nothing.
            const std::uint32_t width = 10 + i;
            const std::uint32_t height = 3 + i;
            const std::string prefix =
                k.HeightFirst ? Le32(height) + Le32(width) : Le32(width) + Le32(height);
            // Every other record is deflated, so the prefix and the first row offset must be found
            // in deflated entries too.
            t.Records.push_back({i * 2, prefix + GumpRecord(height, i), static_cast<std::uint16_t>(i % 2)});
        }
        Opened c(Build(t).Bytes, t.Kind);
        EXPECT_EQ(FailuresOf(*c), "");
        EXPECT_EQ(c->GumpOrder(), k.Order);
        EXPECT_EQ(c->Entries()[2].Width, 12u);
        EXPECT_EQ(c->Entries()[2].Height, 5u);
    }
}

TEST(UopRead, RefusesGumpsThatNoPrefixOrderFits) {
    TContainer t;
    t.Kind = {UopKindId::Gumps};
    // The first row offset is 4 in both full records, so 4 is the height: it stands second in the
    // first record and first in the other. The third ends after its prefix; it brings a failure of
    // its own and is left out of the "of 2" counts.
    t.Records = {{0, Le32(9) + Le32(4) + GumpRecord(4, 1)},   // width first
                 {1, Le32(4) + Le32(9) + GumpRecord(4, 2)},   // height first
                 {2, Le32(5) + Le32(6)}};                     // too short to tell
    Opened c(Build(t).Bytes, t.Kind);
    EXPECT_EQ(FailuresOf(*c),
              "the entry of record 2 holds 8 bytes, too few for a gump's size and its first row\n"
              "no order of the gumps' size prefix matches every gump's first row: width first 1 "
              "of 2, height first 1 of 2\n");
}

TEST(UopRead, ChecksTheMapSlices) {
    struct Case {
        const char* What;
        std::vector<std::pair<std::uint32_t, std::size_t>> Slices;  // record, bytes
        const char* Failures;
    };
    // MapSliceBytes is 802816, which is 4096 * 196. One step of 196 less gives 802620, too short
    // for a slice with another after it, and one step more gives 803012, too long even for the
    // last.
    const Case cases[] = {
        {"whole", {{0, MapSliceBytes}, {1, MapSliceBytes}, {2, 196}}, ""},
        {"one short slice", {{0, 196 * 3}}, ""},
        {"gap", {{0, MapSliceBytes}, {2, 196}},
         "the map's slices are not numbered without a gap: slice 1 is missing\n"},
        {"short inside", {{0, MapSliceBytes - 196}, {1, 196}},
         "slice 0 of the map holds 802620 bytes; every slice but the last holds 802816\n"},
        {"long last", {{0, MapSliceBytes + 196}},
         "slice 0 of the map holds 803012 bytes; the last slice holds 1 to 802816\n"},
    };
    for (const Case& k : cases) {
        TContainer t;
        t.Kind = {UopKindId::Map, 1};
        for (const auto& [record, bytes] : k.Slices) {
            // The slices are deflated, so the sizes in the messages must be the decompressed ones.
            t.Records.push_back({record, Pattern(bytes, record), 1});
        }
        Opened c(Build(t).Bytes, t.Kind);
        EXPECT_EQ(FailuresOf(*c), k.Failures) << k.What;
    }
}

TEST(UopRead, SettlesTheVersion5FieldRulePerFile) {
    struct Case {
        const char* What;
        std::function<std::uint32_t(const TRecord&)> Field;
        UopFieldRule Rule;
    };
    // The stored rule covers the bytes as they lie in the file, so a deflated record is deflated
    // again here, which gives the same bytes as in Build. In the last case record 2 has 7 and the
    // others 0, which fits none of the rules.
    const Case cases[] = {
        {"header", [](const TRecord& r) { return TestAdler(r.Header); }, UopFieldRule::HeaderAdler},
        {"stored",
         [](const TRecord& r) { return TestAdler(r.Compression == 1 ? Deflated(r.Data) : r.Data); },
         UopFieldRule::StoredAdler},
        {"zero", [](const TRecord&) { return 0u; }, UopFieldRule::Zero},
        {"none", [](const TRecord& r) { return r.Record == 2 ? 7u : 0u; }, UopFieldRule::None},
    };
    for (const Case& k : cases) {
        TContainer t = ThreeSounds();
        // In version 4 a field that is not the data header's Adler-32 is a failure; in version 5
        // it is not, and even a file that follows no rule opens without one.
        t.Version = 5;
        for (TRecord& r : t.Records) {
            r.Field = k.Field(r);
        }
        Opened c(Build(t).Bytes, t.Kind);
        EXPECT_EQ(FailuresOf(*c), "") << k.What;
        EXPECT_EQ(c->SettleFieldRule(), k.Rule) << k.What;
    }
}

// ---- To MUL -------------------------------------------------------------------------

struct MulFiles {
    std::string Index;
    std::string Data;
};

// Converts in memory by the two steps a caller takes, plan and then write. Both outputs are
// created for every kind, but a map gets a null index, so its Index comes back empty.
MulFiles ToMul(UopContainer& c, std::optional<std::uint32_t> records = std::nullopt) {
    MemoryFileSystem out;
    const UopToMulPlan plan = PlanMulFromUop(c, records);
    {
        // The inner block ends the life of both output files before their contents are read below.
        auto index = out.CreateExclusive("idx", "");
        auto data = out.CreateExclusive("data", "");
        WriteMulFromUop(plan, c.Kind().HasIndex() ? index.get() : nullptr, *data);
    }
    const auto text = [&](const char* p) {
        const MemoryFileSystem::Bytes& bytes = out.File(p);
        return std::string(bytes.begin(), bytes.end());
    };
    return {text("idx"), text("data")};
}

// An index record is three words: where the data starts, its length, and an extra value that for
// gumps holds the size.
std::string IndexRecord(std::uint32_t offset, std::uint32_t length, std::uint32_t extra) {
    return Le32(offset) + Le32(length) + Le32(extra);
}

// A record without data has all bits set in its offset, length and extra.
const std::string EmptyRecord(12, '\xFF');

TEST(UopToMul, WritesRecordsInOrderWithEmptyOnesBetween) {
    TContainer t = ThreeSounds();
    std::swap(t.Records[0], t.Records[2]);  // the tables need not be in record order
    Opened c(Build(t).Bytes, t.Kind);
    const MulFiles m = ToMul(*c);
    EXPECT_EQ(m.Data, Pattern(50, 1) + Pattern(300, 2) + Pattern(7, 3));
    // The data follows record numbers, not table order, so the offsets are 0, 50 and 50 + 300 =
    // 350, with empty records at 1, 3 and 4.
    EXPECT_EQ(m.Index, IndexRecord(0, 50, 0) + EmptyRecord + IndexRecord(50, 300, 0) + EmptyRecord +
                           EmptyRecord + IndexRecord(350, 7, 0));
    // Asking for 8 records adds two empty ones after record 5; the data stays as it was.
    const MulFiles longer = ToMul(*c, 8);
    EXPECT_EQ(longer.Index, m.Index + EmptyRecord + EmptyRecord);
    EXPECT_EQ(longer.Data, m.Data);
    try {
        // The highest record is 5, so the index needs 6 records and a request for 5 would lose the
        // last.
        ToMul(*c, 5);
        ADD_FAILURE() << "a shorter index was written";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Refused c.uop: its index needs 6 records, more than the 5 asked for");
    }
}

TEST(UopToMul, GumpsGiveTheirSizeAsExtraAndLoseThePrefix) {
    for (const bool heightFirst : {false, true}) {
        TContainer t;
        t.Kind = {UopKindId::Gumps};
        const std::string a = GumpRecord(3, 1);
        const std::string b = GumpRecord(40, 2);
        const auto prefix = [&](std::uint32_t w, std::uint32_t h) {
            return heightFirst ? Le32(h) + Le32(w) : Le32(w) + Le32(h);
        };
        t.Records = {{1, prefix(20, 3) + a, 1}, {2, prefix(0x1234, 40) + b}};
        Opened c(Build(t).Bytes, t.Kind);
        ASSERT_EQ(FailuresOf(*c), "");
        const MulFiles m = ToMul(*c);
        EXPECT_EQ(m.Data, a + b);
        // The extra value has the width in its upper 16 bits and the height in its lower,
        // whichever way the prefix is ordered. The lengths leave out the 8 bytes of the prefix: a
        // takes 24 bytes and b 320, so b starts at 24.
        EXPECT_EQ(m.Index, EmptyRecord + IndexRecord(0, static_cast<std::uint32_t>(a.size()), 20 << 16 | 3) +
                               IndexRecord(static_cast<std::uint32_t>(a.size()),
                                           static_cast<std::uint32_t>(b.size()), 0x1234u << 16 | 40));
    }
}

TEST(UopToMul, MapSlicesFollowEachOther) {
    TContainer t;
    t.Kind = {UopKindId::Map, 0};
    // The slices are listed in reverse and just one is deflated, so the result shows that they are
    // put in order by number and inflated where needed.
    t.Records = {{1, Pattern(392, 2)}, {0, Pattern(MapSliceBytes, 1), 1}};
    Opened c(Build(t).Bytes, t.Kind);
    EXPECT_EQ(ToMul(*c).Data, Pattern(MapSliceBytes, 1) + Pattern(392, 2));
    try {
        ToMul(*c, 3);
        ADD_FAILURE() << "--records taken for a map";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Refused c.uop: a map has no index to lengthen with empty records");
    }
}

// ---- From MUL -----------------------------------------------------------------------

std::string FromMul(const UopKind& kind, const MulFiles& mul, const std::string& like) {
    MemoryFileSystem fs;
    fs.SetFile("idx", mul.Index);
    fs.SetFile("data", mul.Data);
    fs.SetFile("like.uop", like);
    auto index = fs.OpenExclusive("idx");
    auto data = fs.OpenExclusive("data");
    auto likeFile = fs.OpenExclusive("like.uop");
    UopContainer model(*likeFile, kind);
    // What cannot be converted is refused here, before out.uop is created.
    const UopFromMulPlan plan = PlanUopFromMul(kind, kind.HasIndex() ? index.get() : nullptr, *data, model);
    {
        auto out = fs.CreateExclusive("out.uop", "");
        WriteUopFromMul(plan, *out);
    }
    const MemoryFileSystem::Bytes& bytes = fs.File("out.uop");
    return std::string(bytes.begin(), bytes.end());
}

// A container without failures for any kind. Two slots a table make the records run over into a
// second one, and stored and deflated records are mixed. No gump is square, so the order of the
// prefix can be told.
TContainer EveryKindOf(UopKind kind, bool bHigh, std::uint32_t version) {
    TContainer t;
    t.Kind = kind;
    t.BHigh = bHigh;
    t.Version = version;
    t.Capacity = 2;
    if (kind.Id == UopKindId::Map) {
        t.Records = {{0, Pattern(MapSliceBytes, 1), 1}, {1, Pattern(MapSliceBytes, 2)},
                     {2, Pattern(196 * 5, 3), 1}};
    } else if (kind.Id == UopKindId::Gumps) {
        t.Records = {{0, Le32(4) + Le32(2) + GumpRecord(2, 1), 1},
                     {3, Le32(9) + Le32(7) + GumpRecord(7, 2)},
                     {4, Le32(1) + Le32(30) + GumpRecord(30, 3), 1}};
    } else {
        t.Records = {{1, Pattern(33, 1), 1}, {2, Pattern(2000, 2)}, {7, Pattern(5000, 3), 1},
                     {8, Pattern(1, 4)}};
    }
    // Version 5 is given the Adler-32 of the stored data and version 4 keeps that of the data
    // header, so the round trip covers both rules.
    if (version == 5) {
        for (TRecord& r : t.Records) {
            r.Field = TestAdler(r.Compression == 1 ? Deflated(r.Data) : r.Data);
        }
    }
    return t;
}

TEST(UopRoundTrip, ToMulThenFromMulGivesTheContainerBack) {
    for (const UopKind kind : {UopKind{UopKindId::Art}, UopKind{UopKindId::Gumps},
                               UopKind{UopKindId::Sound}, UopKind{UopKindId::Map, 3}}) {
        for (const bool bHigh : {false, true}) {
            for (const std::uint32_t version : {4u, 5u}) {
                const std::string original = Build(EveryKindOf(kind, bHigh, version)).Bytes;
                Opened c(original, kind);
                ASSERT_EQ(FailuresOf(*c), "") << kind.Name();
                const MulFiles mul = ToMul(*c);
                // The original is its own model: the MUL files keep neither the hash order, the
                // table capacity nor the compression of a record, so these must come from it.
                const std::string again = FromMul(kind, mul, original);
                // Compared as a truth value, so a mismatch does not print whole containers, which
                // for a map run to more than 800000 bytes.
                EXPECT_TRUE(again == original) << kind.Name() << " " << bHigh << " " << version;
                Opened back(again, kind);
                const MulFiles mulAgain = ToMul(*back);
                EXPECT_TRUE(mulAgain.Index == mul.Index && mulAgain.Data == mul.Data) << kind.Name();
            }
        }
    }
}

// Changed and new records are compressed anew, as the model's entries of those records
// were or as most of its entries are, and laid out as the model's tables are.
TEST(UopFromMul, ChangedAndNewRecordsAreWrittenLikeTheModel) {
    TContainer model = EveryKindOf(UopKind{UopKindId::Sound}, true, 5);
    const std::string like = Build(model).Bytes;
    MulFiles mul;
    // Record 1 changed (compressed in the model), record 2 unchanged, record 7 gone, record 8
    // changed to bytes of the same size (stored), records 9 and 10 new; the data out of
    // record order.
    const std::string r1 = Pattern(40, 9);
    const std::string r2 = Pattern(2000, 2);
    const std::string r8 = Pattern(1, 5);
    const std::string r9 = Pattern(100, 6);
    const std::string r10 = Pattern(10, 7);
    // The offsets follow from this order: r9 at 0, r1 at 100, r2 at 140, r8 at 2140 and r10 at
    // 2141.
    mul.Data = r9 + r1 + r2 + r8 + r10;
    // Record 7 has length 0 and is left out like the records with all bits set. Record 10 has an
    // extra value, which has no place in a sound container and must leave no trace.
    mul.Index = EmptyRecord + IndexRecord(100, 40, 0) + IndexRecord(140, 2000, 0) +
                EmptyRecord + EmptyRecord + EmptyRecord + EmptyRecord + IndexRecord(0, 0, 0) +
                IndexRecord(2140, 1, 0) + IndexRecord(0, 100, 0) + IndexRecord(2141, 10, 0xABCD);

    TContainer expected = model;
    // Records 1, 2 and 8 keep the compression they have in the model. The model has two deflated
    // and two stored entries, and with this tie the new records 9 and 10 are expected deflated.
    expected.Records = {{1, r1, 1}, {2, r2, 0}, {8, r8, 0}, {9, r9, 1}, {10, r10, 1}};
    for (TRecord& r : expected.Records) {
        r.Field = TestAdler(r.Compression == 1 ? Deflated(r.Data) : r.Data);
    }
    // Equal bytes require the writer to deflate r1, r9 and r10 to just what Deflated gives, and to
    // spread five records over three tables of two slots.
    EXPECT_TRUE(FromMul(model.Kind, mul, like) == Build(expected).Bytes);
}

TEST(UopFromMul, GumpSizesGoIntoThePrefixInTheModelsOrder) {
    TContainer model;
    model.Kind = {UopKindId::Gumps};
    model.Records = {{0, Le32(2) + Le32(5) + GumpRecord(2, 1)}};  // height first
    MulFiles mul;
    const std::string g = GumpRecord(6, 4);
    mul.Data = g;
    // The extra value 0x00110006 is width 0x11 and height 6; the model has the height first, so
    // the prefix expected below is 6 and then 0x11.
    mul.Index = EmptyRecord + IndexRecord(0, static_cast<std::uint32_t>(g.size()), 0x00110006);
    TContainer expected = model;
    expected.Records = {{1, Le32(6) + Le32(0x11) + g}};
    EXPECT_TRUE(FromMul(model.Kind, mul, Build(model).Bytes) == Build(expected).Bytes);
}

TEST(UopFromMul, RefusesWhatItCannotTellOrWrite) {
    // Gives the message of the refusal, or "written" if the conversion went through, so a refusal
    // that fails to come shows up in the comparison.
    const auto refusal = [](const UopKind& kind, const MulFiles& mul, const std::string& like) {
        try {
            FromMul(kind, mul, like);
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string("written");
    };
    const UopKind sound{UopKindId::Sound};
    const MulFiles one{IndexRecord(0, 3, 0), "abc"};
    // Build still gives this one a table, so it opens without failures and is refused only as a
    // model.
    TContainer empty;
    EXPECT_EQ(refusal(sound, one, Build(empty).Bytes),
              "Refused like.uop as the model: it has no entries, so the order of its hashes cannot "
              "be told");
    TContainer unknown = ThreeSounds();
    unknown.Records[0].Compression = 3;
    EXPECT_EQ(refusal(sound, one, Build(unknown).Bytes),
              "Refused like.uop as the model: the entry of record 0 has compression 3, which this "
              "program cannot write");
    TContainer noRule = ThreeSounds();
    noRule.Version = 5;
    // The other two records keep the data header's Adler-32, so a single odd field is enough to
    // leave the file without a rule.
    noRule.Records[1].Field = 9;
    EXPECT_EQ(refusal(sound, one, Build(noRule).Bytes),
              "Refused like.uop as the model: no rule holds for the field at +28 of every entry (the "
              "data header's Adler-32, the stored data's, zero), so a container like it cannot be "
              "written");
    // These are sounds opened as art. The message does not say "as the model", because the
    // container itself already fails its checks under that kind.
    EXPECT_EQ(refusal(UopKind{UopKindId::Art}, one, Build(ThreeSounds()).Bytes),
              "Refused like.uop: no order of the hash makes every entry a name of art: 3 of 3 "
              "entries are none with c high, 3 with b high");
    EXPECT_EQ(refusal(sound, {IndexRecord(0, 3, 0) + "x", "abc"}, Build(ThreeSounds()).Bytes),
              "Refused idx: its 13 bytes are not a whole number of 12-byte records");
    // One byte too far: 1 + 3 = 4, and the data has 3 bytes.
    EXPECT_EQ(refusal(sound, {IndexRecord(1, 3, 0), "abc"}, Build(ThreeSounds()).Bytes),
              "Refused idx: record 0 lies at offset 1 (3 bytes), beyond the end of data (3 bytes)");
    TContainer square;
    square.Kind = {UopKindId::Gumps};
    // With 2 by 2 both readings of the prefix match the first row, so the model leaves the order
    // open. The new record is 2 wide and 3 high, for which the order matters.
    square.Records = {{0, Le32(2) + Le32(2) + GumpRecord(2, 1)}};
    EXPECT_EQ(refusal(square.Kind, {IndexRecord(0, 3, 0x00020003), "abc"}, Build(square).Bytes),
              "Refused like.uop as the model: its gumps are all square, so the order of the size "
              "prefix cannot be told, and record 0 of idx is not square");
}

}  // namespace
}  // namespace quorvane
