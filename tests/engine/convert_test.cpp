#include "engine/convert.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "fixture.h"
#include "scenario.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::DataPath;
using testing::ExpectedConversion;
using testing::IndexPath;
using testing::MessageOf;
using testing::NewDataPath;
using testing::NewIndexPath;
using testing::PatchFileBuilder;
using testing::PatchPath;
using testing::Pattern;
using testing::RecordAt;
using testing::RecordingDisplay;
using testing::Scenario;
using testing::StaticsBuilder;
using Op = MemoryFileSystem::Op;

ConvertResult Convert(MemoryFileSystem& fs, ProgressDisplay& progress) {
    return ConvertStatics(PatchPath, IndexPath, DataPath, progress, fs);
}

TEST(MakeNewFileName, ReplacesTheLastThreeCharacters) {
    EXPECT_EQ(MakeNewFileName("C:\\Game\\Statics0.mul"), "C:\\Game\\Statics0.new");
    EXPECT_EQ(MakeNewFileName("staidx"), "stanew");
    EXPECT_EQ(MakeNewFileName("abc"), "new");
    EXPECT_EQ(MakeNewFileName("dir/ab"), "dirnew");
    for (const char* shortPath : {"", "a", "ab"}) {
        EXPECT_EQ(MessageOf([&] { MakeNewFileName(shortPath); }), "Range check error");
        EXPECT_THROW(MakeNewFileName(shortPath), ERangeError);
    }
}

TEST(ConvertStatics, WritesTheExpectedPairAndReplacesTheOldOne) {
    const Scenario s = Scenario::Typical();
    MemoryFileSystem fs;
    s.Install(fs);
    RecordingDisplay gauge;
    const ConvertResult result = Convert(fs, gauge);

    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
    EXPECT_EQ(fs.File(PatchPath), s.Patch);
    EXPECT_FALSE(fs.HasFile(NewIndexPath));
    EXPECT_FALSE(fs.HasFile(NewDataPath));
    EXPECT_EQ(fs.OpenFiles(), 0);

    // Spot checks of the rules the model encodes.
    const Bytes& index = fs.File(IndexPath);
    EXPECT_EQ(RecordAt(index, 0), (TStaidxRecord{0, 21, 0x01020304}));
    EXPECT_EQ(RecordAt(index, 1), (TStaidxRecord{21, 7, 0xAABBCCDD}));
    EXPECT_EQ(RecordAt(index, 2), (TStaidxRecord{28, 14, 0}));  // patched: Extra 0
    EXPECT_EQ(RecordAt(index, 7), TStaidxRecord::Empty());      // patch of Length 0
    for (std::uint32_t b : {8u, 9u, 10u, 4u}) {
        EXPECT_EQ(RecordAt(index, b), TStaidxRecord::Empty()) << b;
    }
    EXPECT_EQ(RecordAt(index, 20).Length, 8u);
    EXPECT_EQ(RecordAt(index, 30).Length, 6u);
    EXPECT_EQ(index.size(), std::size_t{StaticsBlockCount} * 12);

    EXPECT_EQ(result.BlocksPatched, 4u);  // 2, 6, 20, 30
    EXPECT_EQ(result.BlocksCopied, 7u);   // 0, 1, 3, 5, 11, 12, last
    EXPECT_EQ(result.BlocksEmpty, StaticsBlockCount - 11u);
    EXPECT_EQ(result.DataSize, expected.Data.size());

    EXPECT_EQ(gauge.MinValue(), 0);
    EXPECT_EQ(gauge.MaxValue(), static_cast<std::int32_t>(StaticsBlockCount));
    EXPECT_EQ(gauge.Progress(), static_cast<std::int32_t>(StaticsBlockCount));
    EXPECT_EQ(gauge.Frames.back().Percent, 100);
}

TEST(ConvertStatics, ShortTransfersGiveTheSameBytes) {
    const Scenario s = Scenario::Typical();
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    for (std::size_t limit : {1u, 11u, 4095u}) {
        MemoryFileSystem fs;
        s.Install(fs);
        fs.MaxTransfer = limit;
        RecordingDisplay gauge;
        Convert(fs, gauge);
        EXPECT_EQ(fs.File(IndexPath), expected.Index) << limit;
        EXPECT_EQ(fs.File(DataPath), expected.Data) << limit;
    }
}

TEST(ConvertStatics, CopiesBlocksLargerThanTheBuffersWhole) {
    StaticsBuilder statics;
    statics.Add(0, Pattern(MaxBlockSize + 1, 1))
        .Add(2, Pattern(9 << 20, 2))  // larger than every buffer of the run
        .Add(1, Pattern(300, 3));
    PatchFileBuilder patch;
    patch.Add(StaticsFileId, 5, Pattern(3 << 20, 4));
    MemoryFileSystem fs;
    Scenario s{patch.Build(), statics.Index(), statics.Data()};
    s.Install(fs);
    RecordingDisplay gauge;
    Convert(fs, gauge);
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
}

// Blocks rewritten by an editor end up appended behind the others: the run then follows
// two streams through the data file, with window reads rather than a read per block.
TEST(ConvertStatics, ReadsOldDataInTwoInterleavedStreamsByWindows) {
    constexpr std::uint32_t Blocks = 20000;
    StaticsBuilder statics;
    std::vector<std::uint32_t> appended;
    for (std::uint32_t block = 0; block < Blocks; ++block) {
        if (block % 10 == 3) {
            statics.Gap(210);
            appended.push_back(block);
        } else {
            statics.Add(block, Pattern(210, block));
        }
    }
    for (std::uint32_t block : appended) {
        statics.Add(block, Pattern(140 + block % 100, block));
    }
    PatchFileBuilder patch;
    patch.Add(StaticsFileId, Blocks + 1, Pattern(7, 1));
    MemoryFileSystem fs;
    Scenario s{patch.Build(), statics.Index(), statics.Data()};
    s.Install(fs);
    int dataReads = 0;
    fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string& path) {
        dataReads += op == MemoryFileSystem::Op::Read && path == DataPath;
    };
    RecordingDisplay gauge;
    Convert(fs, gauge);
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
    EXPECT_LT(dataReads, 50) << appended.size() << " blocks lie out of order";
}

TEST(ConvertStatics, CarriesEveryBlockOfALargerMap) {
    constexpr std::uint32_t Blocks = 458752;
    StaticsBuilder statics(Blocks);
    statics.Add(0, Pattern(10, 1)).Add(Blocks - 1, Pattern(12, 2)).Add(400000, Pattern(5, 3));
    PatchFileBuilder patch;
    patch.Add(StaticsFileId, 420000, Pattern(6, 4)).Add(StaticsFileId, Blocks, Pattern(6, 5));
    Scenario s{patch.Build(), statics.Index(), statics.Data()};
    s.Index.resize(s.Index.size() + 7, 0x42);  // a trailing partial record is no record
    MemoryFileSystem fs;
    s.Install(fs);
    RecordingDisplay gauge;
    Convert(fs, gauge);
    s.Index.resize(std::size_t{Blocks} * 12);
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
    EXPECT_EQ(RecordAt(fs.File(IndexPath), 420000).Length, 6u);
    EXPECT_EQ(gauge.MaxValue(), static_cast<std::int32_t>(Blocks));
    EXPECT_EQ(gauge.Progress(), static_cast<std::int32_t>(Blocks));
}

TEST(ConvertStatics, OnlyPatchOfLengthZeroOnAnEmptyIndexGivesAnEmptyMap) {
    MemoryFileSystem fs;
    fs.SetFile(PatchPath, PatchFileBuilder().Add(StaticsFileId, 0, {}).Build());
    fs.SetFile(IndexPath, StaticsBuilder().Index());
    fs.SetFile(DataPath, Bytes{});
    RecordingDisplay gauge;
    Convert(fs, gauge);
    EXPECT_EQ(fs.File(IndexPath), Bytes(std::size_t{StaticsBlockCount} * 12, 0xFF));
    EXPECT_TRUE(fs.File(DataPath).empty());
}

// Failures before the replacement: the message, and the old files exactly as they were.
struct FailureCase {
    const char* Name;
    std::function<void(Scenario&)> Edit;           // changes the files' contents
    std::function<void(MemoryFileSystem&)> Tweak;  // changes the file system once installed
    std::string Message;
    bool NewFilesExist;  // both new files exist (and hold no data)
};

TEST(ConvertStatics, FailuresLeaveTheOldFilesUntouched) {
    std::unique_ptr<ReadableFile> held;
    const FailureCase cases[] = {
        {"no statics entry",
         [](Scenario& s) { s.Patch = PatchFileBuilder().Add(4, 1, {1}).Build(); }, nullptr,
         "Value must be between 1 and 2147483647", true},
        {"entry count 0",
         [](Scenario& s) {
             s.Patch = {0, 0, 0, 0};
         },
         nullptr, "Value must be between 1 and 2147483647", true},
        {"patch file shorter than its count",
         [](Scenario& s) {
             s.Patch = {1, 0};
         },
         nullptr,
         "The patch file verdata.mul is damaged: it is shorter than the 4 bytes of its entry "
         "count",
         true},
        {"applied patch outside the patch file",
         [](Scenario& s) {
             s.Patch = PatchFileBuilder().AddRaw({StaticsFileId, 9, 20, 5, 0}).Build();
         },
         nullptr,
         "The statics patch for block 9 in verdata.mul points outside the file (bytes 20 to 25 "
         "of 24)",
         true},
        {"old index too short", [](Scenario& s) { s.Index.resize(s.Index.size() - 1); }, nullptr,
         "The statics index staidx0.mul is damaged: it holds 4718591 bytes, fewer than the "
         "4718592 of its 393216 blocks",
         true},
        {"old record outside the data file",
         [](Scenario& s) {
             StaticsBuilder statics;
             statics.Add(0, Pattern(4, 1)).SetRecord(77, {2, 3, 0});
             s.Index = statics.Index();
             s.Data = statics.Data();
         },
         nullptr,
         "Block 77 of the statics index staidx0.mul points outside statics0.mul (bytes 2 to 5 "
         "of 4)",
         true},
        {"missing patch file", nullptr, [](MemoryFileSystem& fs) { fs.Remove(PatchPath); },
         "Cannot find file verdata.mul", false},
        {"missing data file", nullptr, [](MemoryFileSystem& fs) { fs.Remove(DataPath); },
         "Cannot find file statics0.mul", false},
        {"input held by another program", nullptr,
         [&held](MemoryFileSystem& fs) { held = fs.OpenExclusive(DataPath); },
         "Cannot open file statics0.mul", false},
        {"index and data are one file", nullptr,
         [](MemoryFileSystem& fs) { fs.Link(IndexPath, DataPath); },
         "Cannot open file statics0.mul", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Scenario s = Scenario::Typical();
        if (c.Edit) {
            c.Edit(s);
        }
        MemoryFileSystem fs;
        s.Install(fs);
        if (c.Tweak) {
            c.Tweak(fs);
        }
        const int heldBefore = fs.OpenFiles();
        const Bytes oldIndex = fs.File(IndexPath);
        const Bytes oldData = fs.HasFile(DataPath) ? fs.File(DataPath) : Bytes{};
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), c.Message);
        EXPECT_EQ(fs.File(IndexPath), oldIndex);
        if (fs.HasFile(DataPath)) {
            EXPECT_EQ(fs.File(DataPath), oldData);
        }
        EXPECT_EQ(fs.HasFile(NewIndexPath), c.NewFilesExist);
        EXPECT_EQ(fs.HasFile(NewDataPath), c.NewFilesExist);
        if (c.NewFilesExist) {
            EXPECT_TRUE(fs.File(NewIndexPath).empty());
            EXPECT_TRUE(fs.File(NewDataPath).empty());
        }
        EXPECT_EQ(fs.OpenFiles(), heldBefore);
        held.reset();
    }
}

TEST(ConvertStatics, MissingOrUnchosenInputsOpenNothingAndLeaveTheGauge) {
    struct Case {
        std::string Patch, Index, Data, Message;
    } cases[] = {
        {"", IndexPath, DataPath, "No patch file chosen"},
        {PatchPath, "", DataPath, "No statics index file chosen"},
        {PatchPath, IndexPath, "", "No statics data file chosen"},
        {"", "", "", "No patch file chosen"},
        {"nothing.mul", "", DataPath, "Cannot find file nothing.mul"},
        {PatchPath, "nothing.mul", "nothing2.mul", "Cannot find file nothing.mul"},
        {PatchPath, IndexPath, "nothing.mul", "Cannot find file nothing.mul"},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        Scenario::Typical().Install(fs);
        std::vector<Op> ops;
        fs.BeforeOp = [&](Op op, const std::string&) { ops.push_back(op); };
        RecordingDisplay gauge;
        gauge.SetProgress(42);
        gauge.Frames.clear();
        EXPECT_EQ(MessageOf([&] { ConvertStatics(c.Patch, c.Index, c.Data, gauge, fs); }),
                  c.Message);
        for (Op op : ops) {
            EXPECT_EQ(op, Op::Exists);
        }
        EXPECT_TRUE(gauge.Frames.empty());
        EXPECT_EQ(gauge.Progress(), 42);
    }
}

TEST(ConvertStatics, NewPathsThatCollideAreRefusedWithoutHarm) {
    struct Case {
        std::string Index, Data, Message;
        bool NewIndexLeft;
    } cases[] = {
        // The new index would be the old index itself: it is held, so never emptied.
        {"staidx0.new", DataPath, "Cannot create file staidx0.new", false},
        {IndexPath, "statics0.new", "Cannot create file statics0.new", true},
        // Index and data differ only in their last three characters.
        {"map.idx", "map.mul", "Cannot create file map.new", true},
        {"ab", DataPath, "Range check error", false},
        {IndexPath, "ab", "Range check error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        const Scenario s = Scenario::Typical();
        MemoryFileSystem fs;
        fs.SetFile(PatchPath, s.Patch);
        fs.SetFile(c.Index, s.Index);
        fs.SetFile(c.Data, s.Data);
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { ConvertStatics(PatchPath, c.Index, c.Data, gauge, fs); }),
                  c.Message);
        EXPECT_EQ(fs.File(c.Index), s.Index);
        EXPECT_EQ(fs.File(c.Data), s.Data);
        if (c.Index.size() >= 3) {
            const std::string newIndex = MakeNewFileName(c.Index);
            if (newIndex != c.Index) {
                EXPECT_EQ(fs.HasFile(newIndex), c.NewIndexLeft);
            }
        }
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// A memory file system whose data file claims a size other than what it holds: as a
// file that another program grows or cuts while the run has it open.
class MisreportedSize final : public FileSystem {
  public:
    MisreportedSize(MemoryFileSystem& inner, std::uint64_t size) : inner_(inner), size_(size) {}
    bool FileExists(const std::string& p) override { return inner_.FileExists(p); }
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& p) override {
        auto file = inner_.OpenExclusive(p);
        if (p != DataPath) {
            return file;
        }
        struct Sized final : ReadableFile {
            std::unique_ptr<ReadableFile> Inner;
            std::uint64_t Claimed = 0;
            const std::string& Path() const override { return Inner->Path(); }
            std::uint64_t Size() override { return Claimed; }
            std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
                return Inner->ReadAt(offset, buffer, count);
            }
        };
        auto sized = std::make_unique<Sized>();
        sized->Inner = std::move(file);
        sized->Claimed = size_;
        return sized;
    }
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& p,
                                                  const std::string& model) override {
        return inner_.CreateExclusive(p, model);
    }
    void Remove(const std::string& p) override { inner_.Remove(p); }
    void CheckReplaceable(const std::string& s, const std::string& t) override {
        inner_.CheckReplaceable(s, t);
    }
    void Replace(const std::string& s, const std::string& t) override { inner_.Replace(s, t); }
    void SyncFolder(const std::string& p) override { inner_.SyncFolder(p); }
    std::vector<std::string> ListFolder(const std::string& f) override {
        return inner_.ListFolder(f);
    }
    void LinkBackup(const std::string& p, const std::string& b) override {
        inner_.LinkBackup(p, b);
    }

  private:
    MemoryFileSystem& inner_;
    std::uint64_t size_;
};

// What a run that stopped between its two renames leaves: the new data file is then the
// only copy of the data the replaced index needs, and must not be emptied. An empty one,
// or one beside a new index, is just a leftover to overwrite.
TEST(ConvertStatics, KeepsANewDataFileLeftBetweenTheTwoRenames) {
    const Scenario s = Scenario::Typical();
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    {
        MemoryFileSystem fs;
        s.Install(fs);
        fs.SetFile(NewDataPath, expected.Data);
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }),
                  "The new statics data file statics0.new is left from an earlier run that "
                  "replaced the statics index staidx0.mul but not statics0.mul; put it in place "
                  "of statics0.mul before converting again");
        EXPECT_EQ(fs.File(NewDataPath), expected.Data);
        EXPECT_FALSE(fs.HasFile(NewIndexPath));
        EXPECT_EQ(fs.File(IndexPath), s.Index);
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
    for (const bool withNewIndex : {false, true}) {
        MemoryFileSystem fs;
        s.Install(fs);
        fs.SetFile(NewDataPath, withNewIndex ? Bytes{1, 2, 3} : Bytes{});
        if (withNewIndex) {
            fs.SetFile(NewIndexPath, Bytes{4});
        }
        RecordingDisplay gauge;
        Convert(fs, gauge);
        EXPECT_EQ(fs.File(IndexPath), expected.Index) << withNewIndex;
        EXPECT_EQ(fs.File(DataPath), expected.Data) << withNewIndex;
    }
}

TEST(ConvertStatics, RefusesANewDataFileBeyondThirtyTwoBitOffsets) {
    // Two old blocks of 2 GiB each: checked against the sizes before any byte is read.
    StaticsBuilder statics;
    statics.SetRecord(1, {0, 0x80000000u, 0}).SetRecord(2, {0x80000000u, 0x80000000u, 0});
    MemoryFileSystem memory;
    Scenario{PatchFileBuilder().Add(StaticsFileId, 0, {}).Build(), statics.Index(), {}}.Install(
        memory);
    MisreportedSize fs(memory, std::uint64_t{1} << 32);
    RecordingDisplay gauge;
    EXPECT_EQ(MessageOf([&] { ConvertStatics(PatchPath, IndexPath, DataPath, gauge, fs); }),
              "The new statics data file statics0.new would hold 4294967296 bytes, more than a "
              "statics index can address (4 GiB less one byte)");
    EXPECT_TRUE(memory.File(NewDataPath).empty());
}

TEST(ConvertStatics, ADataFileThatShrinksDuringTheRunStopsIt) {
    // The data file claims 100 bytes but holds 40, as if cut after it was opened.
    StaticsBuilder statics;
    statics.Add(0, Pattern(40, 1)).SetRecord(9, {40, 60, 0});
    MemoryFileSystem memory;
    const Scenario s{PatchFileBuilder().Add(StaticsFileId, 3, Pattern(5, 2)).Build(),
                     statics.Index(), statics.Data()};
    s.Install(memory);
    MisreportedSize fs(memory, 100);
    RecordingDisplay gauge;
    EXPECT_EQ(MessageOf([&] { ConvertStatics(PatchPath, IndexPath, DataPath, gauge, fs); }),
              "Cannot read file statics0.mul: it ended before byte 100, so another program "
              "changed it during the run");
    EXPECT_EQ(memory.File(IndexPath), s.Index);
    EXPECT_EQ(memory.File(DataPath), s.Data);
    EXPECT_EQ(memory.OpenFiles(), 0);
}

TEST(ConvertStatics, FlushesAndChecksBothFilesBeforeReplacingEither) {
    MemoryFileSystem fs;
    Scenario::Typical().Install(fs);
    std::vector<std::pair<Op, std::string>> tail;
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (op == Op::Sync || op == Op::Check || op == Op::Replace || op == Op::SyncFolder) {
            tail.emplace_back(op, path);
        }
    };
    RecordingDisplay gauge;
    Convert(fs, gauge);
    const std::vector<std::pair<Op, std::string>> expected = {
        {Op::Sync, NewDataPath},     {Op::Sync, NewIndexPath},   {Op::Check, IndexPath},
        {Op::Check, DataPath},       {Op::Replace, IndexPath},   {Op::Replace, DataPath},
        {Op::SyncFolder, IndexPath}, {Op::SyncFolder, DataPath},
    };
    EXPECT_EQ(tail, expected);
}

TEST(ConvertStatics, ReplacementFailuresSayWhatHappenedAndWhereTheNewFilesAre) {
    struct Case {
        const char* Name;
        Op FailingOp;
        std::string FailingPath;  // empty: make the data file read-only instead
        std::string Message;
        bool IndexReplaced;
        bool DataReplaced;
    } cases[] = {
        {"read-only data file", Op::Check, "",
         "Cannot replace file statics0.mul: it is read-only. Nothing was replaced; the complete "
         "new files are staidx0.new and statics0.new",
         false, false},
        {"flush of the new data file", Op::Sync, NewDataPath, "disk on fire", false, false},
        {"rename of the index", Op::Replace, IndexPath,
         "disk on fire. Nothing was replaced; the complete new files are staidx0.new and "
         "statics0.new",
         false, false},
        {"rename of the data file", Op::Replace, DataPath,
         "disk on fire. The statics index staidx0.mul was already replaced and no longer "
         "matches statics0.mul; the complete new statics data file is statics0.new",
         true, false},
        {"flush of the folder", Op::SyncFolder, DataPath,
         "disk on fire. Both files were replaced, but the change may not survive a power cut", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Scenario s = Scenario::Typical();
        const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
        MemoryFileSystem fs;
        s.Install(fs);
        if (c.FailingPath.empty()) {
            fs.SetReadOnly(DataPath, true);
        } else {
            fs.BeforeOp = [&](Op op, const std::string& path) {
                if (op == c.FailingOp && path == c.FailingPath) {
                    throw Exception("disk on fire");
                }
            };
        }
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), c.Message);
        EXPECT_EQ(fs.File(IndexPath), c.IndexReplaced ? expected.Index : s.Index);
        EXPECT_EQ(fs.File(DataPath), c.DataReplaced ? expected.Data : s.Data);
        if (!c.IndexReplaced) {
            EXPECT_EQ(fs.File(NewIndexPath), expected.Index);
        }
        if (!c.DataReplaced) {
            EXPECT_EQ(fs.File(NewDataPath), expected.Data);
        }
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

TEST(ConvertStatics, WriteAndReadFailuresNameTheFile) {
    for (const auto& [op, path] :
         {std::pair{Op::Write, NewDataPath}, std::pair{Op::Write, NewIndexPath},
          std::pair{Op::Read, DataPath}, std::pair{Op::Read, PatchPath}}) {
        const Scenario s = Scenario::Typical();
        MemoryFileSystem fs;
        s.Install(fs);
        fs.BeforeOp = [&, op = op, path = path](Op o, const std::string& p) {
            if (o == op && p == path) {
                throw Exception("Cannot write file " + p + " (No space left on device)");
            }
        };
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }),
                  "Cannot write file " + path + " (No space left on device)");
        EXPECT_EQ(fs.File(IndexPath), s.Index);
        EXPECT_EQ(fs.File(DataPath), s.Data);
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

}  // namespace
}  // namespace quorvane
