// The fold of every kind, on the in-memory file system, against the fixture's model of
// both fold kinds.
#include "engine/fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "fixture.h"
#include "long_names.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::ClaimedSize;
using testing::ExpectedGroupFold;
using testing::ExpectedIndexDataFold;
using testing::IndexDataFold;
using testing::MessageOf;
using testing::PatchFileBuilder;
using testing::Pattern;
using testing::RecordingDisplay;
using testing::StaticsBuilder;
using Op = MemoryFileSystem::Op;

const std::string PatchPath = "verdata.mul";
const std::string Dir = "client";

std::string In(const std::string& name) {
    return Dir + "/" + name;
}

const FoldKind& Kind(std::string_view name) {
    const FoldKind* kind = FindFoldKind(name);
    EXPECT_NE(kind, nullptr) << name;
    return *kind;
}

// ---- Fixtures ----------------------------------------------------------------------

// An index + data pair with every kind of old record, and patches exercising each rule.
struct IndexDataCase {
    Bytes Patch;
    Bytes Index;
    Bytes Data;

    static IndexDataCase Typical(std::uint32_t fileId) {
        StaticsBuilder pair(12);
        pair.Add(0, Pattern(21, 1), 0x01020304)
            .Add(1, Pattern(7, 2), 0xAABBCCDD)
            .Gap(13)
            .Add(5, Pattern(70, 3), 0x00200010)
            .Add(3, Pattern(14, 4))  // out of order in the data file
            .Add(6, Pattern(35, 5))  // replaced by a patch
            .Add(7, Pattern(9, 6))   // emptied by a patch of Length 0
            .SetRecord(8, {NoData, 100, 1})
            .SetRecord(9, {5, NoData, 2})
            .SetRecord(10, {0, 0, 3})
            .SetRecord(11, {21, 7, 0x11223344});  // the same bytes as record 1
        PatchFileBuilder patch;
        patch.Add(fileId, 6, Pattern(49, 10), 0x00400030)
            .Add(fileId + 1, 2, Pattern(30, 11))  // the index's own FileId: not this kind
            .Add(fileId, 7, {})
            .Add(fileId, 2, Pattern(5, 12), 7)
            .Add(fileId, 2, Pattern(8, 14), 9)   // the later patch of record 2 wins
            .Add(fileId, 15, Pattern(6, 16), 5)  // beyond the end: the index grows
            .Add(fileId, 9, Pattern(4, 17), 1);  // an empty record takes data
        return {patch.Build(), pair.Index(), pair.Data()};
    }
};

struct Installed {
    MemoryFileSystem Fs;
    std::vector<std::string> Paths;
};

void InstallPair(MemoryFileSystem& fs, const FoldKind& kind, const IndexDataCase& c) {
    fs.SetFile(PatchPath, c.Patch);
    fs.SetFile(In(std::string(kind.Files[0])), c.Index);
    fs.SetFile(In(std::string(kind.Files[1])), c.Data);
}

std::vector<std::string> PathsOf(const FoldKind& kind) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kind.FileCount(); ++i) {
        paths.push_back(In(std::string(kind.Files[i])));
    }
    return paths;
}

FoldResult Fold(MemoryFileSystem& fs, const FoldKind& kind, FoldOptions options = {}) {
    RecordingDisplay progress;
    return FoldKindFiles(KindPaths(kind, PathsOf(kind)), PatchPath, options, progress, fs);
}

// Every file of the memory file system, to show that a run changed nothing.
std::map<std::string, Bytes> Snapshot(const MemoryFileSystem& fs,
                                      const std::vector<std::string>& paths) {
    std::map<std::string, Bytes> files;
    for (const std::string& path : paths) {
        if (fs.HasFile(path)) {
            files[path] = fs.File(path);
        }
    }
    return files;
}

// ---- The kinds table ---------------------------------------------------------------

TEST(FoldKinds, TableHoldsEveryKindWithItsFiles) {
    struct Row {
        std::uint32_t FileId;
        const char* Name;
        FoldLayout Layout;
        const char* First;
        const char* Second;
    };
    const Row rows[] = {
        {0, "map", FoldLayout::FixedGroups, "map0.mul", ""},
        {2, "statics", FoldLayout::IndexData, "staidx0.mul", "statics0.mul"},
        {4, "art", FoldLayout::IndexData, "artidx.mul", "art.mul"},
        {6, "anim", FoldLayout::IndexData, "anim.idx", "anim.mul"},
        {8, "sound", FoldLayout::IndexData, "soundidx.mul", "sound.mul"},
        {10, "texmaps", FoldLayout::IndexData, "texidx.mul", "texmaps.mul"},
        {12, "gumps", FoldLayout::IndexData, "gumpidx.mul", "gumpart.mul"},
        {14, "multi", FoldLayout::IndexData, "multi.idx", "multi.mul"},
        {16, "skills", FoldLayout::IndexData, "skills.idx", "skills.mul"},
        {30, "tiledata", FoldLayout::FixedGroups, "tiledata.mul", ""},
        {31, "animdata", FoldLayout::FixedGroups, "animdata.mul", ""},
    };
    ASSERT_EQ(FoldKinds().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const FoldKind& kind = FoldKinds()[i];
        EXPECT_EQ(kind.FileId, rows[i].FileId);
        EXPECT_EQ(kind.Name, rows[i].Name);
        EXPECT_EQ(kind.Layout, rows[i].Layout);
        EXPECT_EQ(kind.Files[0], rows[i].First);
        EXPECT_EQ(kind.Files[1], rows[i].Second);
        EXPECT_EQ(FindFoldKind(rows[i].FileId), &kind);
    }
    EXPECT_EQ(FindFoldKind(std::string_view("TileData")), FindFoldKind(30u));
    EXPECT_EQ(FindFoldKind(std::string_view("tiles")), nullptr);
    for (std::uint32_t other : {1u, 3u, 5u, 17u, 32u, 0x100u}) {
        EXPECT_EQ(FindFoldKind(other), nullptr) << other;
    }
}

// A kind's paths are one per file of the kind: too few or too many can never reach a fold.
TEST(KindPaths, HoldExactlyOnePathPerFileOfTheKind) {
    EXPECT_EQ(MessageOf([] { KindPaths(Kind("art"), {"artidx.mul"}); }),
              "The art kind has 2 files, but 1 path was given");
    EXPECT_EQ(MessageOf([] { KindPaths(Kind("map"), {"map0.mul", "map1.mul"}); }),
              "The map kind has 1 file, but 2 paths were given");
    EXPECT_EQ(KindPaths(Kind("art"), {"a", "b"}).Paths().size(), 2u);
}

// ---- Index + data kinds ------------------------------------------------------------

TEST(FoldIndexData, EveryKindMatchesTheModel) {
    for (const FoldKind& kind : FoldKinds()) {
        if (kind.Index != &IndexDataRules) {
            continue;
        }
        SCOPED_TRACE(std::string(kind.Name));
        const IndexDataCase c = IndexDataCase::Typical(kind.FileId);
        MemoryFileSystem fs;
        InstallPair(fs, kind, c);
        const FoldResult result = Fold(fs, kind);

        const IndexDataFold expected = ExpectedIndexDataFold(c.Patch, c.Index, c.Data, kind.FileId);
        const auto paths = PathsOf(kind);
        EXPECT_EQ(fs.File(paths[0]), expected.Index);
        EXPECT_EQ(fs.File(paths[1]), expected.Data);
        EXPECT_EQ(fs.File(PatchPath), c.Patch);
        EXPECT_FALSE(fs.HasFile(paths[0] + ".new"));
        EXPECT_FALSE(fs.HasFile(paths[1] + ".new"));
        EXPECT_EQ(fs.OpenFiles(), 0);

        EXPECT_EQ(result.Patches, 6u);
        EXPECT_EQ(result.Records, 16u);
        EXPECT_EQ(result.Added, 4u);
        EXPECT_EQ(result.Patched, 4u);  // 2, 6, 9, 15
        EXPECT_EQ(result.Emptied, 1u);  // 7
        EXPECT_EQ(result.Copied, 5u);   // 0, 1, 3, 5, 11
        EXPECT_EQ(result.Empty, 6u);    // 4, 8, 10 and the added 12, 13, 14
        EXPECT_EQ(result.DataSize, expected.Data.size());
    }
}

TEST(FoldIndexData, RecordsFollowTheRules) {
    const FoldKind& gumps = Kind("gumps");
    const IndexDataCase c = IndexDataCase::Typical(gumps.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, gumps, c);
    Fold(fs, gumps);
    const Bytes& index = fs.File(In("gumpidx.mul"));
    auto record = [&](std::uint32_t r) { return TStaidxRecord::Decode(index.data() + r * 12); };
    auto raw = [&](std::uint32_t r) {
        return Bytes(index.begin() + r * 12, index.begin() + r * 12 + 12);
    };
    EXPECT_EQ(record(0), (TStaidxRecord{0, 21, 0x01020304}));
    EXPECT_EQ(record(1), (TStaidxRecord{21, 7, 0xAABBCCDD}));
    EXPECT_EQ(record(2), (TStaidxRecord{28, 8, 9}));  // the later patch, with its Extra
    EXPECT_EQ(record(6).Extra, 0x00400030u);          // a gump's width and height
    EXPECT_EQ(raw(7), Bytes(12, 0xFF));               // patch of Length 0
    // Old empty records are carried as they are.
    EXPECT_EQ(raw(8), Bytes(c.Index.begin() + 8 * 12, c.Index.begin() + 9 * 12));
    EXPECT_EQ(record(8), (TStaidxRecord{NoData, 100, 1}));
    EXPECT_EQ(record(10), (TStaidxRecord{0, 0, 3}));
    EXPECT_EQ(record(9).Length, 4u);  // an empty record that took a patch's data
    EXPECT_EQ(record(9).Extra, 1u);
    for (std::uint32_t r : {12u, 13u, 14u}) {
        EXPECT_EQ(raw(r), Bytes(12, 0xFF)) << r;
    }
    EXPECT_EQ(record(15).Length, 6u);
    EXPECT_EQ(record(11).Extra, 0x11223344u);  // bytes shared with record 1 are written twice
}

TEST(FoldIndexData, ShortTransfersAndLargeRecordsGiveTheModelsBytes) {
    const FoldKind& art = Kind("art");
    StaticsBuilder pair(3);
    pair.Add(0, Pattern(3 << 20, 1)).Add(2, Pattern(9 << 20, 2)).Add(1, Pattern(300, 3));
    PatchFileBuilder patch;
    patch.Add(art.FileId, 20000, Pattern(5 << 20, 4), 1);  // grows the index across chunks
    const IndexDataCase c{patch.Build(), pair.Index(), pair.Data()};
    const IndexDataFold expected = ExpectedIndexDataFold(c.Patch, c.Index, c.Data, art.FileId);
    for (std::size_t limit : {0u, 7u, 4099u}) {
        MemoryFileSystem fs;
        InstallPair(fs, art, c);
        fs.MaxTransfer = limit;
        Fold(fs, art);
        EXPECT_EQ(fs.File(In("artidx.mul")), expected.Index) << limit;
        EXPECT_EQ(fs.File(In("art.mul")), expected.Data) << limit;
    }
}

TEST(FoldIndexData, ShowsOneStepPerRecord) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, art, c);
    RecordingDisplay progress;
    FoldKindFiles(KindPaths(art, PathsOf(art)), PatchPath, {}, progress, fs);
    EXPECT_EQ(progress.MinValue(), 0);
    EXPECT_EQ(progress.MaxValue(), 16);
    EXPECT_EQ(progress.Progress(), 16);
    ASSERT_FALSE(progress.Frames.empty());
    EXPECT_EQ(progress.Frames.back().Percent, 100);
}

// An index grown by exactly one record, many patches for one record (the last in table
// order wins, whatever the sort does with equal blocks) and an old index whose new one
// spans several output buffers: the model's bytes in each.
TEST(FoldIndexData, GrowthByOneManyPatchesOfOneRecordAndALongIndexFollowTheModel) {
    const FoldKind& anim = Kind("anim");
    struct Case {
        const char* Name;
        std::uint32_t Records;
        std::function<void(PatchFileBuilder&, std::uint32_t)> Patches;
    } cases[] = {
        {"grown by one", 40,
         [](PatchFileBuilder& p, std::uint32_t id) { p.Add(id, 40, Pattern(9, 1), 5); }},
        {"a thousand patches of one record", 40,
         [](PatchFileBuilder& p, std::uint32_t id) {
             for (std::uint32_t i = 0; i < 1000; ++i) {
                 p.Add(id, i % 3 == 0 ? 7 : 30 - i % 20, Pattern(1 + i % 17, i), i);
             }
         }},
        {"an index of 200000 records", 200000,
         [](PatchFileBuilder& p, std::uint32_t id) {
             for (std::uint32_t b = 5; b < 200000; b += 9973) {
                 p.Add(id, b, Pattern(b % 50, b), b);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StaticsBuilder pair(c.Records);
        for (std::uint32_t r = 0; r < c.Records; r += 3) {
            pair.Add(r, Pattern(r % 11 + 1, r), r);
        }
        PatchFileBuilder patch;
        c.Patches(patch, anim.FileId);
        const IndexDataCase files{patch.Build(), pair.Index(), pair.Data()};
        const IndexDataFold expected =
            ExpectedIndexDataFold(files.Patch, files.Index, files.Data, anim.FileId);
        MemoryFileSystem fs;
        InstallPair(fs, anim, files);
        Fold(fs, anim);
        EXPECT_TRUE(fs.File(In("anim.idx")) == expected.Index);
        EXPECT_TRUE(fs.File(In("anim.mul")) == expected.Data);
    }
}

// The most records an index may have is allowed, one more is refused; the fold's dry run
// makes the same check as the real one without writing 200 MB of index.
TEST(FoldIndexData, AnIndexMayGrowToExactlyTheRecordLimit) {
    const FoldKind& skills = Kind("skills");
    for (const std::uint32_t block : {MaxFoldRecords - 1, MaxFoldRecords}) {
        SCOPED_TRACE(block);
        StaticsBuilder pair(4);
        pair.Add(1, Pattern(5, 1));
        PatchFileBuilder patch;
        patch.Add(skills.FileId, block, Pattern(3, 2));
        MemoryFileSystem fs;
        InstallPair(fs, skills, {patch.Build(), pair.Index(), pair.Data()});
        FoldResult result;
        const std::string message =
            MessageOf([&] { result = Fold(fs, skills, {.DryRun = true}); });
        if (block < MaxFoldRecords) {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(result.Records, std::uint64_t{MaxFoldRecords});
            EXPECT_EQ(result.Added, std::uint64_t{MaxFoldRecords} - 4);
        } else {
            EXPECT_EQ(message, "The skills patch for record 16777216 (table entry 0 of "
                               "verdata.mul) would grow the index client/skills.idx past "
                               "16777216 records");
        }
    }
}

// A new data file of exactly 4 GiB less one byte is addressable (every record's offset
// stays below 0xFFFFFFFF); one byte more is refused, in the words of the bound.
TEST(FoldIndexData, TheDataFileMayHoldExactlyFourGibLessOneByte) {
    const FoldKind& gumps = Kind("gumps");
    for (const std::uint32_t second : {0x7FFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(second);
        PatchFileBuilder patch;
        patch.AddRaw({gumps.FileId, 0, 0, 0x80000000u, 0}).AddRaw({gumps.FileId, 1, 0, second, 0});
        MemoryFileSystem memory;
        InstallPair(memory, gumps, {patch.Build(), StaticsBuilder(2).Index(), {}});
        ClaimedSize fs(memory, PatchPath, std::uint64_t{1} << 33);
        RecordingDisplay progress;
        FoldResult result;
        const std::string message = MessageOf([&] {
            result = FoldKindFiles(KindPaths(gumps, PathsOf(gumps)), PatchPath, {.DryRun = true},
                                   progress, fs);
        });
        if (second == 0x7FFFFFFFu) {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(result.DataSize, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(message, "The new data file for client/gumpart.mul would hold 4294967296 "
                               "bytes, more than an index can address (4 GiB less one byte)");
        }
    }
}

// Cancelling stops the kind between two records: its old files stay, its new files go,
// and the fold says it was cancelled.
TEST(FoldIndexData, ACancelledFoldLeavesTheOldFilesAndNoNewFile) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    for (const int at : {0, 1, 9, 16}) {
        SCOPED_TRACE(at);
        MemoryFileSystem fs;
        InstallPair(fs, art, c);
        const auto before = Snapshot(fs, PathsOf(art));
        std::atomic<bool> cancel = at == 0;
        // Each of the 16 records moves the percentage, so every step paints.
        struct CancellingDisplay final : ProgressDisplay {
            std::atomic<bool>* Cancel = nullptr;
            int At = 0;
            void Paint() override {
                if (At > 0 && Progress() >= At) {
                    Cancel->store(true);
                }
            }
        } progress;
        progress.Cancel = &cancel;
        progress.At = at;
        std::string kind;
        try {
            FoldKindFiles(KindPaths(art, PathsOf(art)), PatchPath, {.Cancel = &cancel}, progress,
                          fs);
        } catch (const EFoldCancelled& e) {
            kind = e.Message();
        }
        EXPECT_EQ(kind, "Cancelled");
        EXPECT_EQ(progress.Progress(), at) << "the write went on after the cancel";
        EXPECT_EQ(Snapshot(fs, PathsOf(art)), before);
        EXPECT_FALSE(fs.HasFile(In("artidx.mul.new")));
        EXPECT_FALSE(fs.HasFile(In("art.mul.new")));
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// ---- Fixed-group kinds -------------------------------------------------------------

struct GroupCase {
    const char* Kind;
    std::size_t FileSize;
    std::vector<std::pair<std::uint32_t, std::size_t>> Patches;  // block, length
};

TEST(FoldFixedGroups, EveryKindMatchesTheModel) {
    const GroupCase cases[] = {
        {"map", 196 * 40, {{0, 196}, {17, 196}, {39, 196}, {17, 196}}},
        {"animdata", 548 * 9, {{8, 548}, {3, 548}, {3, 548}}},
        // The last land group, the first static group and the file's last group.
        {"tiledata", 428032 + 1188 * 6, {{511, 836}, {512, 1188}, {517, 1188}, {0, 836}}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        const FoldKind& kind = Kind(c.Kind);
        const Bytes old = Pattern(c.FileSize, 5);
        PatchFileBuilder patch;
        unsigned seed = 20;
        for (const auto& [block, length] : c.Patches) {
            patch.Add(kind.FileId, block, Pattern(length, seed++));
            patch.Add(kind.FileId + 100, block, Pattern(3, seed++));  // another FileId
        }
        const Bytes patchBytes = patch.Build();
        MemoryFileSystem fs;
        fs.SetFile(PatchPath, patchBytes);
        fs.SetFile(In(std::string(kind.Files[0])), old);
        RecordingDisplay progress;
        const FoldResult result = FoldKindFiles(KindPaths(kind, PathsOf(kind)), PatchPath, {}, progress, fs);

        const Bytes expected = ExpectedGroupFold(patchBytes, old, c.Kind, kind.FileId);
        EXPECT_EQ(fs.File(In(std::string(kind.Files[0]))), expected);
        EXPECT_NE(expected, old);
        EXPECT_FALSE(fs.HasFile(In(std::string(kind.Files[0])) + ".new"));
        EXPECT_EQ(fs.OpenFiles(), 0);
        std::set<std::uint32_t> blocks;
        for (const auto& p : c.Patches) {
            blocks.insert(p.first);
        }
        EXPECT_EQ(result.Patches, c.Patches.size());
        EXPECT_EQ(result.GroupsReplaced, blocks.size());
        EXPECT_EQ(progress.Progress(), progress.MaxValue());
        EXPECT_EQ(static_cast<std::size_t>(progress.MaxValue()), c.FileSize);
    }
}

// The bar follows the copy of the old bytes, not only the patched groups.
TEST(FoldFixedGroups, TheBarMovesWhileTheOldBytesAreCopied) {
    const FoldKind& map = Kind("map");
    PatchFileBuilder patch;
    patch.Add(map.FileId, 0, Pattern(196, 1));
    MemoryFileSystem fs;
    fs.SetFile(PatchPath, patch.Build());
    fs.SetFile(In("map0.mul"), Bytes(196 * 50000, 7));
    RecordingDisplay progress;
    FoldKindFiles(KindPaths(map, PathsOf(map)), PatchPath, {}, progress, fs);
    std::set<int> percents;
    for (const auto& frame : progress.Frames) {
        percents.insert(frame.Percent);
    }
    EXPECT_GE(percents.size(), 8u);
    EXPECT_EQ(progress.Frames.back().Percent, 100);
}

TEST(FoldFixedGroups, GroupCountsFollowTheLayouts) {
    struct Case {
        const char* Kind;
        std::size_t Size;
        std::uint64_t Groups;
    };
    for (const Case& c :
         {Case{"map", 196 * 7, 7}, Case{"animdata", 548 * 2, 2}, Case{"tiledata", 428032, 512},
          Case{"tiledata", 428032 + 1188 * 3, 515}}) {
        const FoldKind& kind = Kind(c.Kind);
        PatchFileBuilder patch;
        patch.Add(kind.FileId, 0, Pattern(kind.Groups[0].Size, 1));
        MemoryFileSystem fs;
        fs.SetFile(PatchPath, patch.Build());
        fs.SetFile(In(std::string(kind.Files[0])), Pattern(c.Size, 2));
        EXPECT_EQ(Fold(fs, kind).Groups, c.Groups) << c.Kind << " " << c.Size;
    }
}

// ---- Damaged inputs ----------------------------------------------------------------

struct Damage {
    const char* What;
    const char* Kind;
    std::function<void(MemoryFileSystem&, const FoldKind&)> Make;
    std::string Message;
};

// An index + data pair of three records and a patch file with one patch of record 1.
void GoodPair(MemoryFileSystem& fs, const FoldKind& kind) {
    StaticsBuilder pair(3);
    pair.Add(0, Pattern(10, 1)).Add(2, Pattern(20, 2));
    PatchFileBuilder patch;
    patch.Add(kind.FileId, 1, Pattern(5, 3));
    fs.SetFile(PatchPath, patch.Build());
    fs.SetFile(In(std::string(kind.Files[0])), pair.Index());
    fs.SetFile(In(std::string(kind.Files[1])), pair.Data());
}

void WithPatch(MemoryFileSystem& fs, PatchFileBuilder patch) {
    fs.SetFile(PatchPath, patch.Build());
}

TEST(FoldDamaged, RefusesTheKindWritingNothing) {
    const Damage cases[] = {
        {"index not whole records", "art",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             Bytes index = fs.File(In("artidx.mul"));
             index.push_back(0);
             fs.SetFile(In("artidx.mul"), index);
         },
         "The index client/artidx.mul is damaged: its 37 bytes are no whole number of 12-byte "
         "records"},
        {"old record outside the data file", "sound",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             StaticsBuilder pair(3);
             pair.Add(0, Pattern(10, 1)).SetRecord(2, {8, 5, 0});
             fs.SetFile(In("soundidx.mul"), pair.Index());
             fs.SetFile(In("sound.mul"), pair.Data());
         },
         "Record 2 of the index client/soundidx.mul points outside client/sound.mul (bytes 8 "
         "to 13 of 10)"},
        {"patch outside the patch file", "multi",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             PatchFileBuilder patch;
             patch.Add(k.FileId, 0, Pattern(4, 1)).AddRaw({k.FileId, 2, 30, 20, 0});
             WithPatch(fs, patch);
         },
         "The multi patch for record 2 (table entry 1 of verdata.mul) points outside the file "
         "(bytes 30 to 50 of 48)"},
        {"a superseded patch outside the patch file", "skills",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             PatchFileBuilder patch;
             patch.AddRaw({k.FileId, 1, 1000, 4, 0}).Add(k.FileId, 1, Pattern(4, 1));
             WithPatch(fs, patch);
         },
         "The skills patch for record 1 (table entry 0 of verdata.mul) points outside the file "
         "(bytes 1000 to 1004 of 48)"},
        {"growth past the most records", "anim",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             PatchFileBuilder patch;
             patch.Add(k.FileId, 1, Pattern(4, 1)).Add(k.FileId, MaxFoldRecords, Pattern(4, 2));
             WithPatch(fs, patch);
         },
         "The anim patch for record 16777216 (table entry 1 of verdata.mul) would grow the "
         "index client/anim.idx past 16777216 records"},
        {"new data file past 4 GiB", "texmaps",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             GoodPair(fs, k);
             // 4,096 records sharing one MiB of data besides the patched one: 4 GiB in the
             // new data file.
             StaticsBuilder pair(4097);
             for (std::uint32_t r = 0; r < 4097; ++r) {
                 pair.SetRecord(r, {0, 1 << 20, 0});
             }
             fs.SetFile(In("texidx.mul"), pair.Index());
             fs.SetFile(In("texmaps.mul"), Bytes(1 << 20, 1));
         },
         "The new data file for client/texmaps.mul would hold 4294967301 bytes, more than an "
         "index can address (4 GiB less one byte)"},
        {"map size no whole number of groups", "map",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 0, Pattern(196, 1));
             WithPatch(fs, patch);
             fs.SetFile(In("map0.mul"), Pattern(196 * 3 + 1, 2));
         },
         "The file client/map0.mul does not fit the map layout: its 589 bytes are no whole "
         "number of 196-byte groups"},
        {"tiledata shorter than its land groups", "tiledata",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 0, Pattern(836, 1));
             WithPatch(fs, patch);
             fs.SetFile(In("tiledata.mul"), Pattern(428031, 2));
         },
         "The file client/tiledata.mul does not fit the tiledata layout: its 428031 bytes are "
         "not 428032 + k x 1188"},
        {"tiledata with a partial static group", "tiledata",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 0, Pattern(836, 1));
             WithPatch(fs, patch);
             fs.SetFile(In("tiledata.mul"), Pattern(428032 + 1188 + 836, 2));
         },
         "The file client/tiledata.mul does not fit the tiledata layout: its 430056 bytes are "
         "not 428032 + k x 1188"},
        {"tiledata patch of a land group's size for a static group", "tiledata",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 511, Pattern(836, 1)).Add(k.FileId, 512, Pattern(836, 2));
             WithPatch(fs, patch);
             fs.SetFile(In("tiledata.mul"), Pattern(428032 + 1188, 2));
         },
         "The tiledata patch for block 512 (table entry 1 of verdata.mul) holds 836 bytes, but "
         "its group in client/tiledata.mul holds 1188"},
        {"animdata patch beyond the file", "animdata",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 1, Pattern(548, 1)).Add(k.FileId, 2, Pattern(548, 2));
             WithPatch(fs, patch);
             fs.SetFile(In("animdata.mul"), Pattern(548 * 2, 2));
         },
         "The animdata patch for block 2 (table entry 1 of verdata.mul) lies outside "
         "client/animdata.mul, which holds 2 groups"},
        {"a superseded map patch of the wrong size", "map",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 1, Pattern(195, 1)).Add(k.FileId, 1, Pattern(196, 2));
             WithPatch(fs, patch);
             fs.SetFile(In("map0.mul"), Pattern(196 * 2, 2));
         },
         "The map patch for block 1 (table entry 0 of verdata.mul) holds 195 bytes, but its "
         "group in client/map0.mul holds 196"},
        {"map patch of Length 0", "map",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.Add(k.FileId, 0, {});
             WithPatch(fs, patch);
             fs.SetFile(In("map0.mul"), Pattern(196, 2));
         },
         "The map patch for block 0 (table entry 0 of verdata.mul) holds 0 bytes, but its group "
         "in client/map0.mul holds 196"},
        {"map patch outside the patch file", "map",
         [](MemoryFileSystem& fs, const FoldKind& k) {
             PatchFileBuilder patch;
             patch.AddRaw({k.FileId, 0, 10, 196, 0});
             WithPatch(fs, patch);
             fs.SetFile(In("map0.mul"), Pattern(196, 2));
         },
         "The map patch for block 0 (table entry 0 of verdata.mul) points outside the file "
         "(bytes 10 to 206 of 24)"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.What);
        const FoldKind& kind = Kind(c.Kind);
        MemoryFileSystem fs;
        c.Make(fs, kind);
        std::vector<std::string> paths = PathsOf(kind);
        paths.push_back(PatchPath);
        const auto before = Snapshot(fs, paths);
        bool refused = false;
        std::string message;
        try {
            Fold(fs, kind);
        } catch (const EFoldRefused& e) {
            refused = true;
            message = e.Message();
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(Snapshot(fs, paths), before);
        for (const std::string& path : PathsOf(kind)) {
            EXPECT_FALSE(fs.HasFile(path + ".new")) << path;
        }
        EXPECT_EQ(fs.OpenFiles(), 0);
        // The dry run refuses it the same way.
        EXPECT_EQ(MessageOf([&] { Fold(fs, kind, {.DryRun = true}); }), c.Message);
    }
}

TEST(FoldDamaged, AnIndexLongerThanAnIndexMayBeIsRefused) {
    const FoldKind& anim = Kind("anim");
    MemoryFileSystem memory;
    GoodPair(memory, anim);
    const Bytes index = memory.File(In("anim.idx"));
    for (const std::uint64_t records :
         {std::uint64_t{MaxFoldRecords} + 1, std::uint64_t{1} << 32}) {
        ClaimedSize fs(memory, In("anim.idx"), records * 12);
        RecordingDisplay progress;
        std::string message;
        try {
            FoldKindFiles(KindPaths(anim, PathsOf(anim)), PatchPath, {}, progress, fs);
        } catch (const EFoldRefused& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, "The index client/anim.idx holds " + std::to_string(records) +
                               " records, more than the 16777216 an index may have");
        EXPECT_EQ(memory.File(In("anim.idx")), index);
        EXPECT_FALSE(memory.HasFile(In("anim.idx.new")));
    }
}

TEST(FoldDamaged, APatchFileShorterThanItsTableFailsNamingIt) {
    const FoldKind& art = Kind("art");
    MemoryFileSystem fs;
    GoodPair(fs, art);
    Bytes patch = fs.File(PatchPath);
    patch.resize(20);
    fs.SetFile(PatchPath, patch);
    EXPECT_EQ(MessageOf([&] { Fold(fs, art); }),
              "The patch file verdata.mul is damaged: its table of 1 entries needs 24 bytes, but "
              "the file has 20");
    EXPECT_FALSE(fs.HasFile(In("artidx.mul.new")));
}

// ---- Twice, dry runs, backups ------------------------------------------------------

TEST(Fold, FoldingTwiceGivesTheSameBytes) {
    for (const char* name : {"art", "gumps", "map", "tiledata"}) {
        SCOPED_TRACE(name);
        const FoldKind& kind = Kind(name);
        MemoryFileSystem fs;
        if (kind.Index == &IndexDataRules) {
            InstallPair(fs, kind, IndexDataCase::Typical(kind.FileId));
        } else {
            PatchFileBuilder patch;
            patch.Add(kind.FileId, 1, Pattern(kind.Groups[0].Size, 1))
                .Add(kind.FileId, 1, Pattern(kind.Groups[0].Size, 2));
            fs.SetFile(PatchPath, patch.Build());
            fs.SetFile(PathsOf(kind)[0],
                       Pattern(name == std::string("map") ? 196 * 4 : 428032 + 1188 * 2, 3));
        }
        Fold(fs, kind);
        const auto once = Snapshot(fs, PathsOf(kind));
        Fold(fs, kind);
        EXPECT_EQ(Snapshot(fs, PathsOf(kind)), once);
    }
}

TEST(Fold, DryRunChecksAndCountsButWritesNothing) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, art, c);
    std::vector<Op> ops;
    fs.BeforeOp = [&](Op op, const std::string&) { ops.push_back(op); };
    const FoldResult dry = Fold(fs, art, {.DryRun = true});
    for (Op op : ops) {
        EXPECT_TRUE(op == Op::Exists || op == Op::Open || op == Op::Size || op == Op::Read ||
                    op == Op::Check || op == Op::ResolveLink || op == Op::IsShared ||
                    op == Op::FreeSpace)
            << static_cast<int>(op);
    }
    EXPECT_EQ(fs.File(In("artidx.mul")), c.Index);
    EXPECT_EQ(fs.File(In("art.mul")), c.Data);
    EXPECT_EQ(fs.OpenFiles(), 0);

    fs.BeforeOp = nullptr;
    const FoldResult real = Fold(fs, art);
    EXPECT_EQ(dry.Records, real.Records);
    EXPECT_EQ(dry.Patched, real.Patched);
    EXPECT_EQ(dry.Copied, real.Copied);
    EXPECT_EQ(dry.DataSize, real.DataSize);
    EXPECT_EQ(real.DataSize, fs.File(In("art.mul")).size());
}

using testing::InLongFolder;
using testing::LongFolder;
using testing::Room;
using testing::TooLong;

// A dry run refuses a name too long for the system as the real run does, before either
// opens anything.
TEST(Fold, ADryRunRefusesANameTooLongAsTheRealRunDoes) {
    const FoldKind& art = Kind("art");
    const FoldKind& tiledata = Kind("tiledata");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    struct Case {
        const FoldKind& kind;
        std::vector<std::string> paths;
        bool backup;
        std::string message;
    };
    const std::string index = InLongFolder(Room - 4);
    const std::string single = InLongFolder(Room - 7);
    const Case cases[] = {
        {art, {index, InLongFolder(5)}, false, TooLong(index + ".commit", 3)},
        {tiledata, {single}, true, TooLong(single + ".bak.tmp", 1)},
    };
    for (const Case& k : cases) {
        for (const bool dryRun : {true, false}) {
            MemoryFileSystem fs;
            fs.SetFile(PatchPath, c.Patch);
            fs.SetFile(k.paths[0], c.Index);
            if (k.paths.size() > 1) {
                fs.SetFile(k.paths[1], c.Data);
            }
            std::vector<std::string> opened;
            fs.BeforeOp = [&](Op op, const std::string& path) {
                if (op == Op::Create || (op == Op::Open && path != PatchPath)) {
                    opened.push_back(path);
                }
            };
            RecordingDisplay progress;
            EXPECT_EQ(MessageOf([&] {
                          FoldKindFiles(KindPaths(k.kind, k.paths), PatchPath,
                                        {.DryRun = dryRun, .Backup = k.backup}, progress, fs);
                      }),
                      k.message)
                << k.kind.Name << (dryRun ? ", dry run" : "");
            EXPECT_TRUE(opened.empty()) << k.kind.Name << ": " << opened.front();
            EXPECT_EQ(fs.File(k.paths[0]), c.Index);
        }
    }
}

TEST(Fold, BackupKeepsEachReplacedFileAsBak) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, art, c);
    const Bytes older = Pattern(15, 9);
    fs.SetFile(In("art.mul.bak"), older);  // kept as it is
    const FoldResult folded = Fold(fs, art, {.Backup = true});
    EXPECT_EQ(fs.File(In("artidx.mul.bak")), c.Index);
    EXPECT_EQ(fs.File(In("art.mul.bak")), older);
    EXPECT_EQ(folded.BackupsKept, std::vector<std::string>{In("art.mul.bak")});
    EXPECT_EQ(fs.File(In("artidx.mul")),
              ExpectedIndexDataFold(c.Patch, c.Index, c.Data, art.FileId).Index);

    const FoldKind& map = Kind("map");
    PatchFileBuilder patch;
    patch.Add(map.FileId, 0, Pattern(196, 1));
    fs.SetFile(PatchPath, patch.Build());
    const Bytes oldMap = Pattern(196 * 2, 2);
    fs.SetFile(In("map0.mul"), oldMap);
    Fold(fs, map, {.Backup = true});
    EXPECT_EQ(fs.File(In("map0.mul.bak")), oldMap);
    EXPECT_NE(fs.File(In("map0.mul")), oldMap);
}

TEST(Fold, AReplacementInterruptedBetweenItsRenamesIsFinishedByTheNextRun) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    const IndexDataFold expected = ExpectedIndexDataFold(c.Patch, c.Index, c.Data, art.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, art, c);
    int replaces = 0;
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (op == Op::Replace && ++replaces == 2) {
            throw Exception("Cannot replace file " + path + " (Input/output error)");
        }
    };
    EXPECT_EQ(MessageOf([&] { Fold(fs, art); }),
              "Cannot replace file client/art.mul (Input/output error). The art index "
              "client/artidx.mul was already replaced and no longer matches client/art.mul; "
              "the complete new art data file is client/art.mul.new");
    EXPECT_EQ(fs.File(In("artidx.mul")), expected.Index);
    EXPECT_EQ(fs.File(In("art.mul")), c.Data);
    fs.BeforeOp = nullptr;

    EXPECT_EQ(MessageOf([&] { Fold(fs, art, {.DryRun = true}); }),
              "An earlier run left the replacement of client/artidx.mul unfinished "
              "(client/artidx.mul.commit); a real run finishes it first, so a dry run cannot "
              "tell what it would fold");
    const FoldResult result = Fold(fs, art);
    EXPECT_EQ(result.Finished,
              "Finished the replacement an earlier run left unfinished: client/art.mul.new was "
              "put in place of client/art.mul");
    EXPECT_EQ(fs.File(In("artidx.mul")), expected.Index);
    EXPECT_EQ(fs.File(In("art.mul")), expected.Data);
    EXPECT_FALSE(fs.HasFile(In("artidx.mul.commit")));
    EXPECT_FALSE(fs.HasFile(In("art.mul.new")));
}

// Every operation of a fold failing in turn: the kind's old files stay as they were unless
// the message says otherwise, nothing stays open, and the next run gives the model's files.
TEST(Fold, EveryFailingOperationLeavesTheOldFilesAndTheNextRunCompletes) {
    for (const char* name : {"gumps", "animdata"}) {
        const FoldKind& kind = Kind(name);
        MemoryFileSystem clean;
        if (kind.Index == &IndexDataRules) {
            InstallPair(clean, kind, IndexDataCase::Typical(kind.FileId));
        } else {
            PatchFileBuilder patch;
            patch.Add(kind.FileId, 2, Pattern(548, 1)).Add(kind.FileId, 0, Pattern(548, 2));
            clean.SetFile(PatchPath, patch.Build());
            clean.SetFile(PathsOf(kind)[0], Pattern(548 * 3, 3));
        }
        std::vector<std::string> paths = PathsOf(kind);
        const auto before = Snapshot(clean, paths);
        MemoryFileSystem reference = clean;
        Fold(reference, kind);
        const auto expected = Snapshot(reference, paths);

        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(std::string(name) + " operation " + std::to_string(failAt));
            MemoryFileSystem fs = clean;
            int count = 0;
            fs.BeforeOp = [&](Op, const std::string& path) {
                if (++count == failAt) {
                    throw Exception("Injected failure on " + path);
                }
            };
            const std::string message = MessageOf([&] { Fold(fs, kind); });
            fs.BeforeOp = nullptr;
            if (message == "(no exception)") {
                EXPECT_EQ(Snapshot(fs, paths), expected);
                break;
            }
            EXPECT_EQ(message.find("Injected failure on "), 0u) << message;
            const bool saysReplaced = message.find(" replaced") != std::string::npos &&
                                      message.find("Nothing was replaced") == std::string::npos;
            if (!saysReplaced) {
                EXPECT_EQ(Snapshot(fs, paths), before) << message;
            }
            EXPECT_EQ(fs.OpenFiles(), 0);
            Fold(fs, kind);
            EXPECT_EQ(Snapshot(fs, paths), expected);
            for (const std::string& path : paths) {
                EXPECT_FALSE(fs.HasFile(path + ".new")) << path;
            }
            EXPECT_FALSE(fs.HasFile(paths[0] + ".commit"));
        }
    }
}

TEST(Fold, AFailureAfterFinishingAnEarlierReplacementSaysSo) {
    const FoldKind& art = Kind("art");
    const IndexDataCase c = IndexDataCase::Typical(art.FileId);
    const IndexDataFold expected = ExpectedIndexDataFold(c.Patch, c.Index, c.Data, art.FileId);
    MemoryFileSystem fs;
    InstallPair(fs, art, c);
    int replaces = 0;
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (op == Op::Replace && ++replaces == 2) {
            throw Exception("Cannot replace file " + path + " (Input/output error)");
        }
    };
    MessageOf([&] { Fold(fs, art); });
    fs.BeforeOp = nullptr;
    // The next run finishes that replacement, then finds the patch file damaged.
    PatchFileBuilder damaged;
    damaged.Add(art.FileId, 1, Pattern(4, 1)).AddRaw({art.FileId, 3, 5000, 10, 0});
    fs.SetFile(PatchPath, damaged.Build());
    std::string message;
    try {
        Fold(fs, art);
    } catch (const EFoldRefused& e) {
        message = e.Message();
    }
    EXPECT_EQ(message,
              "The art patch for record 3 (table entry 1 of verdata.mul) points outside the file "
              "(bytes 5000 to 5010 of 48). Before that, the run finished the replacement an "
              "earlier run left unfinished: client/art.mul.new was put in place of "
              "client/art.mul");
    EXPECT_EQ(fs.File(In("artidx.mul")), expected.Index);
    EXPECT_EQ(fs.File(In("art.mul")), expected.Data);
    EXPECT_FALSE(fs.HasFile(In("artidx.mul.commit")));
}

TEST(Fold, WithoutBackupNoBakIsMade) {
    const FoldKind& map = Kind("map");
    PatchFileBuilder patch;
    patch.Add(map.FileId, 0, Pattern(196, 1));
    MemoryFileSystem fs;
    fs.SetFile(PatchPath, patch.Build());
    fs.SetFile(In("map0.mul"), Pattern(196, 2));
    Fold(fs, map);
    EXPECT_FALSE(fs.HasFile(In("map0.mul.bak")));
}

// ---- Census and discovery ----------------------------------------------------------

TEST(TakeCensus, CountsEntriesBytesAndDistinctBlocksPerFileId) {
    PatchFileBuilder patch;
    patch.Add(4, 7, Pattern(10, 1))
        .Add(30, 600, Pattern(1188, 2))
        .Add(4, 7, Pattern(5, 3))
        .Add(4, 9, {})
        .Add(3, 1, Pattern(2, 4))
        .AddRaw({0xFFFFFFFF, 5, 0, 0xFFFFFFFF, 0});  // Length counted as it stands
    MemoryFileSystem fs;
    fs.SetFile(PatchPath, patch.Build());
    const auto census = TakeCensus(PatchPath, fs);
    ASSERT_EQ(census.size(), 4u);
    EXPECT_EQ(census[0].FileId, 3u);
    EXPECT_EQ(census[0].Kind, nullptr);
    EXPECT_EQ(census[0].Entries, 1u);
    EXPECT_EQ(census[1].FileId, 4u);
    EXPECT_EQ(census[1].Kind, &Kind("art"));
    EXPECT_EQ(census[1].Entries, 3u);
    EXPECT_EQ(census[1].Bytes, 15u);
    EXPECT_EQ(census[1].Blocks, 2u);
    EXPECT_EQ(census[2].FileId, 30u);
    EXPECT_EQ(census[2].Bytes, 1188u);
    EXPECT_EQ(census[3].FileId, 0xFFFFFFFFu);
    EXPECT_EQ(census[3].Bytes, 0xFFFFFFFFu);
    EXPECT_EQ(fs.OpenFiles(), 0);
}

TEST(FindKindFiles, MatchesNamesWithoutRegardToCase) {
    const std::vector<std::string> names = {"ArtIdx.mul",  "ART.MUL",     "Anim.idx",   "map0.MUL",
                                            "gumpidx.mul", "GumpIdx.mul", "gumpart.mul"};
    const KindFiles art = FindKindFiles(Kind("art"), "/c", names);
    EXPECT_EQ(art.Paths, (std::vector<std::string>{"/c/ArtIdx.mul", "/c/ART.MUL"}));
    EXPECT_EQ(art.Names, (std::vector<std::string>{"ArtIdx.mul", "ART.MUL"}));
    EXPECT_TRUE(art.Missing.empty());

    const KindFiles anim = FindKindFiles(Kind("anim"), "/c/", names);
    EXPECT_TRUE(anim.Paths.empty());
    EXPECT_EQ(anim.Missing, (std::vector<std::string>{"anim.mul"}));

    EXPECT_EQ(FindKindFiles(Kind("map"), "c", names).Paths,
              (std::vector<std::string>{"c/map0.MUL"}));

    const KindFiles gumps = FindKindFiles(Kind("gumps"), "/c", names);
    EXPECT_TRUE(gumps.Paths.empty());
    EXPECT_EQ(gumps.Ambiguous, "GumpIdx.mul and gumpidx.mul");
}

}  // namespace
}  // namespace quorvane
