// The fold into UOP containers: small containers written here by a writer of the tests'
// own (its tables behind the data, unlike the clients' layout), patches from a patch file,
// and the result read back record by record against a model of what each record holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <optional>

#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/fold_lines.h"
#include "engine/kinds.h"
#include "engine/uop.h"
#include "fixture.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::PatchFileBuilder;
using testing::Pattern;
using testing::RecordingDisplay;

const std::string Folder = "c";
const std::string PatchPath = "c/verdata.mul";
// The data header WriteContainer puts in front of every record's stored bytes. Its size goes into
// each entry, and its Adler-32 is the entry's Field unless a version 5 plan asks for another rule.
const Bytes FileTime = {0x03, 0x00, 0x08, 0x00, 0xDB, 0xC7, 0x03, 0xF6, 0xD1, 0xBA, 0xC8, 0x01};

// Writes the low byte first, in place: the buffer must already reach at + 4, since nothing here
// grows it.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t ZAdler(const Bytes& b) {
    return static_cast<std::uint32_t>(adler32(1, b.data(), static_cast<uInt>(b.size())));
}

// Starts from compressBound, the worst case for this input, so compress2 cannot run out of room.
// It then sets size to the length it really used, and the buffer is cut to that.
Bytes Deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// One record of a plan. Only UopZlib makes WriteContainer deflate Data; with any other value, 3
// included, the bytes go into the file as they are and just the entry names the compression.
struct Record {
    std::uint32_t Number = 0;
    Bytes Data;  // decompressed
    std::uint16_t Compression = 0;
};

// What WriteContainer is to write. The defaults give a version 4 container, where each Field is
// the checksum of the data header and Rule is not looked at. With a Capacity of 4, a fifth record
// needs a second table.
struct ContainerPlan {
    explicit ContainerPlan(UopKind kind) : Kind(kind) {}
    UopKind Kind;
    std::uint32_t Version = 4;
    std::uint32_t Capacity = 4;
    UopHashOrder Order = UopHashOrder::CHigh;
    UopFieldRule Rule = UopFieldRule::HeaderAdler;  // version 5 only
    // Their order here is both the order of the data in the file and the order of the entries in
    // the tables; it need not follow Number.
    std::vector<Record> Records;
};

// The first table right after the header, then the data of every record, then the other
// tables at the end of the file, chained.
Bytes WriteContainer(const ContainerPlan& plan) {
    constexpr std::size_t FirstTable = 40;
    const std::size_t tableSize = UopTableHeaderSize + UopEntrySize * plan.Capacity;
    // Rounds up: the 6 records of ArtPlan at 4 to a table give (6 + 3) / 4 = 2 tables. A plan
    // without records still gets one table, which is empty.
    const std::size_t tables =
        plan.Records.empty() ? 1 : (plan.Records.size() + plan.Capacity - 1) / plan.Capacity;
    // Room for the header and the first table is taken before any data is appended, so that the
    // offsets noted below are final. The table itself is filled in last, when they are known.
    Bytes file(FirstTable + tableSize, 0);
    Put32(file, 0, UopMagic);
    Put32(file, 4, plan.Version);
    Put32(file, 8, 0xFD23EC43);
    Put64(file, 12, FirstTable);
    Put32(file, 20, plan.Capacity);
    Put32(file, 24, static_cast<std::uint32_t>(plan.Records.size()));
    file[FirstTable - 1] = 0x5A;  // a byte of the header the fold must keep
    struct Placed {
        std::uint64_t Offset;
        std::uint32_t Stored, Decompressed, Field;
    };
    // Where each record's data went, at the same index as in plan.Records; the table loop reads it
    // from there.
    std::vector<Placed> placed;
    for (const Record& r : plan.Records) {
        const Bytes stored = r.Compression == UopZlib ? Deflated(r.Data) : r.Data;
        // This value stays for version 4 under any Rule, and for version 5 under HeaderAdler.
        std::uint32_t field = ZAdler(FileTime);
        if (plan.Version == 5 && plan.Rule == UopFieldRule::StoredAdler) {
            field = ZAdler(stored);
        } else if (plan.Version == 5 && plan.Rule == UopFieldRule::Zero) {
            field = 0;
        }
        // Noted before the inserts, so Offset is that of the data header and the stored bytes
        // begin FileTime.size() bytes later.
        placed.push_back({file.size(), static_cast<std::uint32_t>(stored.size()),
                          static_cast<std::uint32_t>(r.Data.size()), field});
        file.insert(file.end(), FileTime.begin(), FileTime.end());
        file.insert(file.end(), stored.begin(), stored.end());
    }
    std::size_t at = FirstTable;
    for (std::size_t t = 0; t < tables; ++t) {
        // The second table goes to the present end of the file and each further one right behind
        // the table before it; the last gets 0, which ends the chain. The end of the file serves
        // only at t == 0: at t == 1 it still equals `at`, because the resize comes below, and
        // would link the table to itself.
        const std::size_t next = t + 1 < tables ? (t == 0 ? file.size() : at + tableSize) : 0;
        const std::size_t first = t * plan.Capacity;
        // Tables before the last are full and the last takes the rest: for 6 records, 4 and then
        // 2. The entries left over stay all zero bytes.
        const std::size_t count = std::min<std::size_t>(plan.Capacity, plan.Records.size() - first);
        // Grows the file for the tables behind the data; the first table already has its room.
        if (file.size() < at + tableSize) {
            file.resize(at + tableSize, 0);
        }
        Put32(file, at, static_cast<std::uint32_t>(count));
        Put64(file, at + 4, next);
        for (std::size_t i = 0; i < count; ++i) {
            const Record& r = plan.Records[first + i];
            const Placed& p = placed[first + i];
            const std::size_t e = at + UopTableHeaderSize + i * UopEntrySize;
            Put64(file, e, p.Offset);
            Put32(file, e + 8, static_cast<std::uint32_t>(FileTime.size()));
            Put32(file, e + 12, p.Stored);
            Put32(file, e + 16, p.Decompressed);
            // An entry carries no record number, just the hash of its name. A reader finds the
            // record again by hashing the kind's names, so the number and the order of the hash
            // both have to fit the kind.
            Put64(file, e + 20, UopHash(plan.Kind.EntryName(r.Number), plan.Order));
            Put32(file, e + 28, p.Field);
            file[e + 32] = static_cast<unsigned char>(r.Compression);
        }
        at = next;
    }
    return file;
}

// A gump record of `width` x `height`: its row table (each row's start in 4-byte units),
// then one run per row.
Bytes Gump(std::uint32_t width, std::uint32_t height, unsigned seed) {
    // Four bytes per row for the row table and four more for the row's single run.
    Bytes data(std::size_t{height} * 8, 0);
    for (std::uint32_t row = 0; row < height; ++row) {
        // The table itself is `height` units long, so row 0 starts at unit `height`. The first
        // value of a gump's data thus tells its height, which the refusal for a wrong height below
        // relies on. For a height of 3 the rows start at 3, 4 and 5.
        Put32(data, row * 4, height + row);
        // The low half is the length of the run, here the whole width, and the high half a value
        // that differs by row and seed. Gump(10, 3, 1) begins with the run 1 << 16 | 10.
        Put32(data, std::size_t{height} * 4 + row * 4, (seed + row) << 16 | width);
    }
    return data;
}
// Puts two numbers in front of a gump's data. The caller chooses which of width and height comes
// first, as containers of both orders are tested.
Bytes Prefixed(std::uint32_t first, std::uint32_t second, const Bytes& data) {
    Bytes out(8 + data.size(), 0);
    Put32(out, 0, first);
    Put32(out, 4, second);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return out;
}

// What a container holds, read back through the engine's reader.
struct ReadBack {
    std::vector<std::string> Failures;
    // Holds just the entries that are Readable(); the others still show up in Stored, Compression,
    // Field and Order.
    std::map<std::uint32_t, Bytes> Records;       // decompressed
    std::map<std::uint32_t, Bytes> Stored;        // data header and stored bytes
    std::map<std::uint32_t, std::uint16_t> Compression;
    std::map<std::uint32_t, std::uint32_t> Field;
    std::vector<std::uint32_t> Order;             // records in table order
    Bytes HeaderBytes;
    std::uint32_t Capacity = 0;
    std::size_t Tables = 0;
};

// Opens the container with the engine's reader and also takes the raw bytes from the file system,
// so that a test can compare both what a record means and how it is stored. The file is closed
// again on return, before the next fold opens it.
ReadBack Read(MemoryFileSystem& fs, const std::string& path, UopKind kind) {
    ReadBack back;
    const auto file = fs.OpenExclusive(path);
    UopContainer container(*file, kind);
    back.Failures = container.Failures();
    back.HeaderBytes.assign(container.Header().Bytes.begin(), container.Header().Bytes.end());
    back.Capacity = container.Header().Capacity;
    back.Tables = container.Tables().size();
    const Bytes& all = fs.File(path);
    for (const UopEntry& e : container.Entries()) {
        // An entry that could not be tied to a record number has no key for the maps and is left
        // out of Order too.
        if (!e.Record) {
            continue;
        }
        const std::uint32_t r = *e.Record;
        back.Order.push_back(r);
        back.Compression[r] = e.Compression;
        back.Field[r] = e.Field;
        // From the data header to the end of the stored bytes, so a copied record whose header
        // alone had changed would also be noticed.
        back.Stored[r].assign(all.begin() + static_cast<std::ptrdiff_t>(e.Offset),
                              all.begin() + static_cast<std::ptrdiff_t>(e.End()));
        if (e.Readable()) {
            UopEntryStream stream(*file, e, container.Name(e));
            // One byte more than the entry declares: a stream that gives too much then shows as a
            // longer record instead of being cut to the right size, and the last read still asks
            // for a byte when it meets the end.
            Bytes bytes(e.DecompressedSize + 1);
            std::size_t got = 0;
            while (std::size_t n = stream.Read(bytes.data() + got, bytes.size() - got)) {
                got += n;
            }
            bytes.resize(got);
            back.Records[r] = bytes;
        }
    }
    return back;
}

// Looks the kind up by name and then takes its container form, since FindFoldKind by itself gives
// the form that folds into MUL files.
const FoldKind& Container(std::string_view name) {
    const FoldKind* kind = FindFoldKind(name);
    EXPECT_NE(kind, nullptr);
    return *ContainerFormOf(*kind);
}

std::string PathOf(const FoldKind& kind) {
    return JoinPath(Folder, std::string(kind.Files[0]));
}

// Folds the patch file at PatchPath into the kind's one container. What the fold throws, be it a
// refusal or a cancellation, goes through to the caller.
FoldResult FoldContainer(MemoryFileSystem& fs, const FoldKind& kind, FoldOptions options = {}) {
    RecordingDisplay progress;
    return FoldKindFiles(KindPaths(kind, {PathOf(kind)}), PatchPath, options, progress, fs);
}

// Catches refusals alone, so that any other exception fails the test by itself. The text for a
// fold that went through contains none of the phrases the cases look for, so it fails their search
// as well.
std::string RefusalOf(MemoryFileSystem& fs, const FoldKind& kind) {
    try {
        FoldContainer(fs, kind);
    } catch (const EFoldRefused& e) {
        return e.Message();
    }
    return "(not refused)";
}

// Art: records stored and compressed, one of compression 3, a table that is full; patches
// that replace, repeat, remove, add beyond the last entry and empty a record that has none.
ContainerPlan ArtPlan() {
    ContainerPlan plan(UopKind{UopKindId::Art});
    // At 4 entries to a table, records 0, 5, 2 and 9 fill the first one and 7 and 11 go into the
    // second. They are out of number order on purpose: the fold has to keep the order of the
    // tables, not sort them.
    plan.Records = {{0, Pattern(300, 1), UopStored},  {5, Pattern(700, 2), UopZlib},
                    {2, Pattern(50, 3), UopStored},   {9, Pattern(4000, 4), UopZlib},
                    {7, Pattern(20, 5), 3},           {11, Pattern(90, 6), UopStored}};
    return plan;
}

// Follows every old entry and every patch to its count: 0 and 5 patched, 2 emptied, 9, 7 and 11
// copied, 14 and 20 added. That leaves 2 + 3 + 2 = 7 records. The empty patch of record 3, which
// has no entry, is in none of the counts.
TEST(FoldContainer, ArtEntriesArePatchedRemovedAddedAndTheOthersCopiedAsTheyAre) {
    const FoldKind& art = Container("art");
    const ContainerPlan plan = ArtPlan();
    MemoryFileSystem fs;
    fs.SetFile(PathOf(art), WriteContainer(plan));
    PatchFileBuilder patch;
    patch.Add(4, 5, Pattern(10, 40))    // a compressed record, replaced twice: the later wins
        .Add(4, 0, Pattern(64, 41))     // a stored record
        .Add(4, 5, Pattern(900, 42))
        .Add(4, 2, {})                   // removed
        .Add(4, 20, Pattern(33, 43))     // beyond the last entry: added, in a new table
        .Add(4, 14, Pattern(8, 44))
        .Add(4, 3, {});                  // no entry, and none wanted
    fs.SetFile(PatchPath, patch.Build());
    // Read before the fold, which puts a new file at the same path; the copied records and the
    // header are compared with this state.
    const ReadBack before = Read(fs, PathOf(art), plan.Kind);

    const FoldResult result = FoldContainer(fs, art);
    EXPECT_EQ(result.Patched, 2u);
    EXPECT_EQ(result.Emptied, 1u);
    EXPECT_EQ(result.Copied, 3u);
    EXPECT_EQ(result.Added, 2u);
    EXPECT_EQ(result.Records, 7u);
    EXPECT_EQ(result.DataSize, fs.File(PathOf(art)).size());
    EXPECT_FALSE(fs.FileExists(PathOf(art) + ".new"));

    const ReadBack after = Read(fs, PathOf(art), plan.Kind);
    EXPECT_EQ(after.Failures, std::vector<std::string>{});
    // The old entries stay in table order with record 2 taken out. The added ones follow by
    // number, 14 before 20, although the patch file names 20 first.
    EXPECT_EQ(after.Order, (std::vector<std::uint32_t>{0, 5, 9, 7, 11, 14, 20}));
    EXPECT_EQ(after.Records.at(5), Pattern(900, 42));
    EXPECT_EQ(after.Records.at(0), Pattern(64, 41));
    EXPECT_EQ(after.Records.at(14), Pattern(8, 44));
    EXPECT_EQ(after.Records.at(20), Pattern(33, 43));
    EXPECT_EQ(after.Records.count(2), 0u);
    // A patched record is written stored even where its old entry was compressed with zlib.
    EXPECT_EQ(after.Compression.at(5), UopStored);
    // The others' data headers and stored bytes as they were, compression 3 included.
    for (std::uint32_t r : {9u, 7u, 11u}) {
        EXPECT_EQ(after.Stored.at(r), before.Stored.at(r)) << r;
        EXPECT_EQ(after.Compression.at(r), before.Compression.at(r)) << r;
        EXPECT_EQ(after.Field.at(r), before.Field.at(r)) << r;
    }
    // The header up to the first table kept but for its count of entries, the tables'
    // capacity kept, and a second table made.
    Bytes header = before.HeaderBytes;
    // The count of entries lies at byte 24 of the header, where WriteContainer put 6. Every other
    // byte must be as before, the odd one in front of the first table included.
    Put32(header, 24, 7);
    EXPECT_EQ(after.HeaderBytes, header);
    EXPECT_EQ(after.Capacity, 4u);
    EXPECT_EQ(after.Tables, 2u);
    // An added record has no old data header to copy, so this shows that the fold gives it one
    // with the same checksum as the others'.
    EXPECT_EQ(after.Field.at(20), ZAdler(FileTime));
}

// Three folds of the same patches. The dry run has to announce a change and the very size the real
// run then writes, without touching the file; the third run finds that each patched record already
// holds its patch and reports Unchanged.
TEST(FoldContainer, FoldingAgainFindsNothingToChangeAndADryRunWritesNothing) {
    const FoldKind& art = Container("art");
    MemoryFileSystem fs;
    fs.SetFile(PathOf(art), WriteContainer(ArtPlan()));
    fs.SetFile(PatchPath, PatchFileBuilder().Add(4, 9, Pattern(100, 7)).Add(4, 30, Pattern(5, 8)).Build());
    const Bytes old = fs.File(PathOf(art));
    const FoldResult dry = FoldContainer(fs, art, {.DryRun = true});
    EXPECT_EQ(fs.File(PathOf(art)), old);
    EXPECT_FALSE(dry.Unchanged);

    const FoldResult real = FoldContainer(fs, art);
    EXPECT_EQ(dry.DataSize, real.DataSize);
    EXPECT_EQ(real.DataSize, fs.File(PathOf(art)).size());
    const Bytes once = fs.File(PathOf(art));
    const FoldResult again = FoldContainer(fs, art);
    EXPECT_TRUE(again.Unchanged);
    EXPECT_EQ(fs.File(PathOf(art)), once);
}

// The gump size prefix follows the container's order, settled from its gumps.
TEST(FoldContainer, AGumpPatchsExtraBecomesTheSizePrefixInTheContainersOrder) {
    const FoldKind& gumps = Container("gumps");
    for (const bool heightFirst : {false, true}) {
        SCOPED_TRACE(heightFirst ? "height first" : "width first");
        ContainerPlan plan(UopKind{UopKindId::Gumps});
        plan.Version = 5;
        plan.Rule = UopFieldRule::Zero;
        const auto prefixed = [&](std::uint32_t w, std::uint32_t h, const Bytes& data) {
            return heightFirst ? Prefixed(h, w, data) : Prefixed(w, h, data);
        };
        // Neither gump is square, so the two orders give different prefixes and the container
        // shows which one it uses. One holding just square gumps is refused further down.
        plan.Records = {{1, prefixed(10, 3, Gump(10, 3, 1)), UopZlib},
                        {4, prefixed(2, 6, Gump(2, 6, 2)), UopStored}};
        MemoryFileSystem fs;
        fs.SetFile(PathOf(gumps), WriteContainer(plan));
        // A gump patch's Extra has the width in its high half and the height in its low half: 7 <<
        // 16 | 5 means 7 wide and 5 high. The patch data has no prefix of its own; the fold must
        // make it. Gump 1 is replaced and gump 8 added, so both ways of writing a record are
        // covered.
        fs.SetFile(PatchPath, PatchFileBuilder()
                                  .Add(12, 1, Gump(7, 5, 3), 7 << 16 | 5)
                                  .Add(12, 8, Gump(9, 2, 4), 9 << 16 | 2)
                                  .Build());
        FoldContainer(fs, gumps);
        const ReadBack after = Read(fs, PathOf(gumps), plan.Kind);
        EXPECT_EQ(after.Failures, std::vector<std::string>{});
        EXPECT_EQ(after.Records.at(1), prefixed(7, 5, Gump(7, 5, 3)));
        EXPECT_EQ(after.Records.at(8), prefixed(9, 2, Gump(9, 2, 4)));
        // An added entry follows the rule the container's other entries show, here a Field of 0.
        EXPECT_EQ(after.Field.at(8), 0u);
    }
}

// A map patch replaces one block inside its slice; the slice is read through its zlib
// stream and written stored.
TEST(FoldContainer, MapPatchesReplaceTheirBlocksInsideTheirSlices) {
    const FoldKind& map = Container("map");
    ContainerPlan plan(UopKind{UopKindId::Map, 0});
    const Bytes slice0 = Pattern(MapSliceBytes, 1);
    // A slice need not be full: this one has 10 blocks of 196 bytes, so the map ends at block 4096
    // + 9.
    const Bytes slice1 = Pattern(196 * 10, 2);
    plan.Records = {{0, slice0, UopZlib}, {1, slice1, UopStored}};
    plan.Version = 5;
    plan.Rule = UopFieldRule::StoredAdler;
    MemoryFileSystem fs;
    fs.SetFile(PathOf(map), WriteContainer(plan));
    // The edges of the slices: blocks 0 and 4095 are the first and last of slice 0, and 4096 + 9
    // is the last of slice 1. A block's number divided by 4096 gives its slice, and the remainder
    // its place inside.
    fs.SetFile(PatchPath, PatchFileBuilder()
                              .Add(0, 0, Pattern(196, 10))
                              .Add(0, 4095, Pattern(196, 11))
                              .Add(0, 4096 + 9, Pattern(196, 12))
                              .Build());
    const FoldResult result = FoldContainer(fs, map);
    // Counts blocks, not slices: 4096 in slice 0 and 10 in slice 1.
    EXPECT_EQ(result.Groups, 4106u);
    EXPECT_EQ(result.GroupsReplaced, 3u);

    Bytes expected0 = slice0;
    Bytes expected1 = slice1;
    const Bytes a = Pattern(196, 10), b = Pattern(196, 11), c = Pattern(196, 12);
    std::copy(a.begin(), a.end(), expected0.begin());
    std::copy(b.begin(), b.end(), expected0.begin() + 4095 * 196);
    std::copy(c.begin(), c.end(), expected1.begin() + 9 * 196);
    const ReadBack after = Read(fs, PathOf(map), plan.Kind);
    EXPECT_EQ(after.Failures, std::vector<std::string>{});
    EXPECT_EQ(after.Records.at(0), expected0);
    EXPECT_EQ(after.Records.at(1), expected1);
    EXPECT_EQ(after.Compression.at(0), UopStored);
    // Under StoredAdler the Field covers the bytes as stored. The slice is now written
    // uncompressed, so those are the patched slice itself and the checksum of the old zlib stream
    // no longer fits.
    EXPECT_EQ(after.Field.at(0), ZAdler(expected0));
}

// Each refusal writes nothing and says what did not fit.
TEST(FoldContainer, RefusesWhatTheContainerCannotTakeWritingNothing) {
    // Make starts from ArtPlan and an empty patch file and changes either or both. Says is a part
    // of the message, enough to show that the fold was refused for this reason and not for
    // another.
    struct Case {
        const char* Name;
        const char* Kind;
        std::function<void(ContainerPlan&, PatchFileBuilder&)> Make;
        const char* Says;
    };
    const Case cases[] = {
        {"a record beyond the kind's records", "art",
         [](ContainerPlan&, PatchFileBuilder& p) { p.Add(4, 81920, Pattern(4, 1)); },
         "lies beyond the 81920 records a container of art holds"},
        {"an entry of compression 3 patched", "art",
         [](ContainerPlan&, PatchFileBuilder& p) { p.Add(4, 7, Pattern(4, 1)); },
         "which has compression 3"},
        {"a map block outside the slices", "map",
         [](ContainerPlan& s, PatchFileBuilder& p) {
             // Replaces the whole art plan. The slice has blocks 0 to 2, so block 3 is the first
             // one outside.
             s = ContainerPlan(UopKind{UopKindId::Map, 0});
             s.Records = {{0, Pattern(196 * 3, 1), UopStored}};
             p.Add(0, 3, Pattern(196, 2));
         },
         "whose slices hold 3 blocks"},
        {"a map patch not of one block", "map",
         [](ContainerPlan& s, PatchFileBuilder& p) {
             s = ContainerPlan(UopKind{UopKindId::Map, 0});
             s.Records = {{0, Pattern(196 * 3, 1), UopStored}};
             p.Add(0, 1, Pattern(195, 2));
         },
         "holds 195 bytes, but a block of the map holds 196"},
        {"a gump whose first row does not match its height", "gumps",
         [](ContainerPlan& s, PatchFileBuilder& p) {
             // The patch data is 3 rows high, so its first row starts at 3, while the low half of
             // its Extra says 5.
             s = ContainerPlan(UopKind{UopKindId::Gumps});
             s.Records = {{1, Prefixed(4, 3, Gump(4, 3, 1)), UopStored}};
             p.Add(12, 1, Gump(4, 3, 1), 4 << 16 | 5);
         },
         "gives the gump a height of 5 in its Extra, but its first row starts at 3"},
        {"a gump not square where the order cannot be told", "gumps",
         [](ContainerPlan& s, PatchFileBuilder& p) {
             // The only gump is 3 by 3 and its prefix reads 3, 3 in either order, yet the 4 by 3
             // patch needs to know which number goes first.
             s = ContainerPlan(UopKind{UopKindId::Gumps});
             s.Records = {{1, Prefixed(3, 3, Gump(3, 3, 1)), UopStored}};
             p.Add(12, 2, Gump(4, 3, 1), 4 << 16 | 3);
         },
         "is square, so the order of its size prefix cannot be told"},
        {"a damaged container", "art",
         [](ContainerPlan& s, PatchFileBuilder& p) {
             s.Order = UopHashOrder::BHigh;
             s.Records.push_back({3, Pattern(10, 9), UopStored});
             // The number is set past the kind's last record, 81919, so the entry's name hash
             // matches none that the reader knows.
             s.Records.back().Number = 81925;  // no name of the kind under either order
             p.Add(4, 0, Pattern(4, 1));
         },
         "did not pass its checks"},
        {"patch bytes outside the patch file", "art",
         [](ContainerPlan&, PatchFileBuilder& p) {
             // The patch entry is well formed, but its offset of 1048576 lies far behind the end
             // of this small patch file.
             p.AddRaw({.FileId = 4, .Block = 0, .Offset = 1 << 20, .Length = 10});
         },
         "points outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ContainerPlan plan = ArtPlan();
        PatchFileBuilder patch;
        c.Make(plan, patch);
        const FoldKind& kind = Container(c.Kind);
        MemoryFileSystem fs;
        fs.SetFile(PathOf(kind), WriteContainer(plan));
        fs.SetFile(PatchPath, patch.Build());
        // A copy, as the comparison after the fold needs the bytes from before it.
        const Bytes old = fs.File(PathOf(kind));
        EXPECT_NE(RefusalOf(fs, kind).find(c.Says), std::string::npos) << RefusalOf(fs, kind);
        EXPECT_EQ(fs.File(PathOf(kind)), old);
        EXPECT_FALSE(fs.FileExists(PathOf(kind) + ".new"));
    }
}

// The cancellation comes in the middle of the work: the flag is set from the hook of the first
// write, when the new file is already being written, so the fold has something to clean up.
TEST(FoldContainer, ACancelledFoldLeavesTheOldContainerAndNoNewFile) {
    const FoldKind& art = Container("art");
    MemoryFileSystem fs;
    fs.SetFile(PathOf(art), WriteContainer(ArtPlan()));
    fs.SetFile(PatchPath, PatchFileBuilder().Add(4, 0, Pattern(10, 1)).Build());
    const Bytes old = fs.File(PathOf(art));
    // The options hold just a pointer to the flag, so it has to outlive the fold.
    std::atomic<bool> cancel{false};
    int writes = 0;
    fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string&) {
        // The order of the two conditions matters: writes goes up for Write operations alone.
        if (op == MemoryFileSystem::Op::Write && ++writes == 1) {
            cancel = true;
        }
    };
    EXPECT_THROW(FoldContainer(fs, art, {.Cancel = &cancel}), EFoldCancelled);
    EXPECT_EQ(fs.File(PathOf(art)), old);
    EXPECT_FALSE(fs.FileExists(PathOf(art) + ".new"));
}

// ---- A folder's kinds in their MUL files or their containers ------------------------

class Observer final : public FoldObserver {
  public:
    // Returns a reference, so the display has to be a member that lives as long as the observer.
    ProgressDisplay& StartKind(const FoldKind&) override { return display_; }
    // The test reads the outcomes from the summary FoldFolder returns.
    void KindDone(const KindOutcome&) override {}

  private:
    RecordingDisplay display_;
};

TEST(FoldContainer, AFolderWithBothFormsFoldsThePreferredOneAndSaysSo) {
    struct Case {
        bool Mul, Uop;
        std::optional<FoldPrefer> Prefer;
        const char* Line;
    };
    const Case cases[] = {
        {false, true, std::nullopt, "into artLegacyMUL.uop ("},
        {true, true, std::nullopt, "; artidx.mul and art.mul left as they are"},
        {true, true, FoldPrefer::Mul, "into artidx.mul and art.mul ("},
        {true, false, FoldPrefer::Container, "into artidx.mul and art.mul ("},
        {false, false, std::nullopt, "files missing in c: artidx.mul, art.mul"},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        const Bytes container = WriteContainer(ArtPlan());
        // Three index records of 12 bytes, all 0xFF. Record 1, the one patched, lies inside, so a
        // fold into the MUL files must change the index.
        const Bytes index(12 * 3, 0xFF);
        if (c.Uop) {
            fs.SetFile("c/artLegacyMUL.uop", container);
        }
        if (c.Mul) {
            fs.SetFile("c/artidx.mul", index);
            fs.SetFile("c/art.mul", Bytes{});
        }
        fs.SetFile(PatchPath, PatchFileBuilder().Add(4, 1, Pattern(10, 1)).Build());
        FoldRequest request{PatchPath, Folder, {}, {FindFoldKind("art")}};
        // Left alone where a case has no preference, so the request's own default is tested: with
        // both forms there, the container.
        if (c.Prefer) {
            request.Prefer = *c.Prefer;
        }
        Observer observer;
        const FoldSummary summary = FoldFolder(request, observer, fs);
        ASSERT_EQ(summary.Outcomes.size(), 1u);
        const std::string line = OutcomeLine(summary.Outcomes[0], request);
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(c.Line), std::string::npos);
        // The outcome names the kind that was asked for, even when the fold went into its
        // container form.
        EXPECT_EQ(summary.Outcomes[0].Kind, FindFoldKind("art"));
        // A preference decides only where both forms exist; otherwise the form that is there is
        // used. An empty Prefer compares unequal to Mul and so counts for the container. With
        // neither form there, both checks below are passed over and the line alone is tested.
        const bool intoContainer = c.Uop && (!c.Mul || c.Prefer != FoldPrefer::Mul);
        if (c.Uop) {
            EXPECT_EQ(fs.File("c/artLegacyMUL.uop") != container, intoContainer);
        }
        if (c.Mul) {
            EXPECT_EQ(fs.File("c/artidx.mul") != index, !intoContainer);
        }
    }
}

// The backups a restore puts back: a kind's MUL files' and its container's, each only where
// all the form's files are there.
TEST(FoldContainer, TheBackupsOfContainersAreAmongThoseARestorePutsBack) {
    // Names match without regard to case and come back as the folder spells them. ART.MUL.bak
    // counts because index and data file are both there, though the index has no backup. The
    // backups of map0 and soundidx drop out, since the files they belong to are not in the folder.
    const std::vector<std::string> names = {"ArtIdx.mul", "ART.MUL", "ART.MUL.bak",
                                            "artLegacyMUL.uop", "artLegacyMUL.uop.bak",
                                            "map0LegacyMUL.uop.bak", "soundidx.mul.bak"};
    EXPECT_EQ(BackupsInFolder(Folder, names),
              (std::vector<std::string>{"ART.MUL.bak", "artLegacyMUL.uop.bak"}));
}

}  // namespace
}  // namespace quorvane
