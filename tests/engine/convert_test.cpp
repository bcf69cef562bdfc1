/*
 * Converts a small statics map held in a memory file system and compares the files left behind
 * with those that ExpectedConversion computes from the same input. A test usually installs a
 * Scenario (patch file, index and data), may set the BeforeOp hook to record operations or to
 * throw at a chosen one, and then runs the conversion and looks at contents, messages, leftover
 * files and open handles. The tests on earlier runs do this twice on one file system: a first run
 * is made to fail and its files are perhaps altered, then a second run must finish the work, start
 * afresh or refuse. Hooks capture locals by reference, so they must not outlive the scope that set
 * them.
 */
#include "engine/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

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
using testing::MaxBlockSize;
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

// Runs ConvertStatics on the three fixed paths under which a scenario is installed. An exception
// passes straight through, so tests that expect a failure wrap the call in MessageOf. Tests that
// need other paths or a wrapping file system call ConvertStatics themselves.
ConvertResult Convert(MemoryFileSystem& fs, ProgressDisplay& progress) {
    return ConvertStatics(PatchPath, IndexPath, DataPath, progress, fs);
}

// The cut goes by character count and looks at neither dots nor folders: "staidx" keeps "sta", and
// "dir/ab" loses "/ab" with its separator and becomes "dirnew".
TEST(MakeNewFileName, ReplacesTheLastThreeCharacters) {
    EXPECT_EQ(MakeNewFileName("C:\\Game\\Statics0.mul"), "C:\\Game\\Statics0.new");
    EXPECT_EQ(MakeNewFileName("staidx"), "stanew");
    EXPECT_EQ(MakeNewFileName("abc"), "new");
    EXPECT_EQ(MakeNewFileName("dir/ab"), "dirnew");
    // Fewer than three characters leave nothing to replace, which is an error rather than a
    // shorter name. Text and type are checked apart, since MessageOf yields only the text.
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

    // The model works from the scenario's own copies, because by now the run has replaced the
    // index and data files in the file system.
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
    EXPECT_EQ(fs.File(PatchPath), s.Patch);
    EXPECT_FALSE(fs.HasFile(NewIndexPath));
    EXPECT_FALSE(fs.HasFile(NewDataPath));
    EXPECT_EQ(fs.OpenFiles(), 0);

    // Spot checks of the rules the model encodes.
    const Bytes& index = fs.File(IndexPath);
    // Offsets add up the lengths before them: block 0 takes 21 bytes from 0, block 1 takes 7 from
    // 21, so block 2 starts at 28.
    EXPECT_EQ(RecordAt(index, 0), (TStaidxRecord{0, 21, 0x01020304}));
    EXPECT_EQ(RecordAt(index, 1), (TStaidxRecord{21, 7, 0xAABBCCDD}));
    EXPECT_EQ(RecordAt(index, 2), (TStaidxRecord{28, 14, 0}));  // patched: Extra 0
    EXPECT_EQ(RecordAt(index, 7), TStaidxRecord::Empty());      // patch of Length 0
    for (std::uint32_t b : {8u, 9u, 10u, 4u}) {
        EXPECT_EQ(RecordAt(index, b), TStaidxRecord::Empty()) << b;
    }
    // 8 and 6 are no multiples of 7, unlike the lengths above: the run carries a length as it
    // finds it and does not round it.
    EXPECT_EQ(RecordAt(index, 20).Length, 8u);
    EXPECT_EQ(RecordAt(index, 30).Length, 6u);
    EXPECT_EQ(index.size(), std::size_t{StaticsBlockCount} * 12);

    // The three counts cover each block once: 4 patched and 7 copied make 11, and the remaining
    // 393216 - 11 = 393205 are empty. Block 7, whose patch has length 0, counts as empty and not
    // as patched.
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
    // One byte at a time is the extreme case. 11 is one less than the 12 bytes of an index record,
    // so a record cannot arrive in one piece, and 4095 keeps transfers out of step with
    // power-of-two buffers. A caller that took a short transfer for a complete one would fail
    // here.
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
    // Block 2 is added before block 1, so the large block also lies out of block order in the old
    // data. Block 0 is one byte over MaxBlockSize, and the patch of 3 MiB takes a large block
    // through the patch file as well.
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
        // One block in ten, 2000 of the 20000, leaves a hole of 210 bytes where it would have been
        // and is added again after the loop. Walking the blocks in order therefore jumps to the
        // tail of the file at blocks 3, 13, 23 and so on, and back again.
        if (block % 10 == 3) {
            statics.Gap(210);
            appended.push_back(block);
        } else {
            statics.Add(block, Pattern(210, block));
        }
    }
    for (std::uint32_t block : appended) {
        // These block numbers end in 3, so the lengths run from 143 to 233 and the second stream
        // does not advance in equal steps.
        statics.Add(block, Pattern(140 + block % 100, block));
    }
    // A run needs at least one statics patch, or it fails with a range message. This one goes to
    // block 20001, which is empty in the old map, so it takes none of the old blocks out of the
    // read pattern.
    PatchFileBuilder patch;
    patch.Add(StaticsFileId, Blocks + 1, Pattern(7, 1));
    MemoryFileSystem fs;
    Scenario s{patch.Build(), statics.Index(), statics.Data()};
    s.Install(fs);
    int dataReads = 0;
    // Counts reads of the old data file alone; reads of the patch file and the index do not enter
    // the limit below.
    fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string& path) {
        dataReads += op == MemoryFileSystem::Op::Read && path == DataPath;
    };
    RecordingDisplay gauge;
    Convert(fs, gauge);
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(fs.File(IndexPath), expected.Index);
    EXPECT_EQ(fs.File(DataPath), expected.Data);
    // A separate read for each block out of order would come to at least 2000, so a limit of 50
    // tells window reads apart from that while leaving room to change the window size.
    EXPECT_LT(dataReads, 50) << appended.size() << " blocks lie out of order";
}

TEST(ConvertStatics, CarriesEveryBlockOfALargerMap) {
    constexpr std::uint32_t Blocks = 458752;
    StaticsBuilder statics(Blocks);
    statics.Add(0, Pattern(10, 1)).Add(Blocks - 1, Pattern(12, 2)).Add(400000, Pattern(5, 3));
    PatchFileBuilder patch;
    // Block 420000 lies above the 393216 blocks of the usual map, so its patch shows up only if
    // the run takes the block count from the size of the index. Block 458752 is one past the last,
    // 458751, and has no record to patch.
    patch.Add(StaticsFileId, 420000, Pattern(6, 4)).Add(StaticsFileId, Blocks, Pattern(6, 5));
    Scenario s{patch.Build(), statics.Index(), statics.Data()};
    s.Index.resize(s.Index.size() + 7, 0x42);  // a trailing partial record is no record
    MemoryFileSystem fs;
    s.Install(fs);
    RecordingDisplay gauge;
    Convert(fs, gauge);
    // The 7 extra bytes are cut off before the model is asked, so the expected index consists of
    // whole records only and the run's output must have dropped them too.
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
    // The single entry meets the demand for at least one statics patch yet adds no bytes. Each
    // record of the result is the empty one, 12 bytes of 0xFF, including the last four, and the
    // new data file has size 0.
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
    // Either hook may be null, and the loop tests for that. Edit works on the scenario before it
    // is installed, Tweak on the file system afterwards.
    std::function<void(Scenario&)> Edit;           // changes the files' contents
    std::function<void(MemoryFileSystem&)> Tweak;  // changes the file system once installed
    std::string Message;
    // True in the six cases with bad contents, which are noticed only after both new files exist,
    // and false in the four where an input cannot be found or opened.
    bool NewFilesCreated;  // the run got as far as creating both new files (and removed them)
};

TEST(ConvertStatics, FailuresLeaveTheOldFilesUntouched) {
    // The "held by another program" case parks its handle here so that the file stays held while
    // the conversion runs. It is declared before the cases because their lambda captures it by
    // reference.
    std::unique_ptr<ReadableFile> held;
    const FailureCase cases[] = {
        {"no statics entry",
         [](Scenario& s) { s.Patch = PatchFileBuilder().Add(4, 1, {1}).Build(); }, nullptr,
         "Value must be between 1 and 2147483647", true},
        {"entry count 0",
         [](Scenario& s) {
             // Four zero bytes are a complete entry count with the value 0; the next case has only
             // two bytes and so no count at all.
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
             // The count takes 4 bytes and the one entry 20, which makes a file of 24 bytes. A
             // patch of 5 bytes at offset 20 would end at 25, one byte too far.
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
             // The data file holds the 4 bytes of block 0, and the record of block 77 covers bytes
             // 2 to 5. Sharing bytes with block 0 is allowed; passing the end is what stops the
             // run.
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
        // One handle is already open in the case with a held file and none in the others, so the
        // run must return to this number rather than to 0.
        const int heldBefore = fs.OpenFiles();
        const Bytes oldIndex = fs.File(IndexPath);
        const Bytes oldData = fs.HasFile(DataPath) ? fs.File(DataPath) : Bytes{};
        std::vector<std::pair<Op, std::string>> made;
        // Set after Tweak, so that the files a case removes itself are not taken for the run's own
        // removals.
        fs.BeforeOp = [&made](Op op, const std::string& path) {
            if (op == Op::Create || op == Op::Remove) {
                made.emplace_back(op, path);
            }
        };
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), c.Message);
        EXPECT_EQ(fs.File(IndexPath), oldIndex);
        if (fs.HasFile(DataPath)) {
            EXPECT_EQ(fs.File(DataPath), oldData);
        }
        // The new files it created go with the failed run.
        using Made = std::vector<std::pair<Op, std::string>>;
        // The order counts as well as the set: the index comes before the data file both when
        // creating and when cleaning up.
        const Made createdAndRemoved = {{Op::Create, NewIndexPath},
                                        {Op::Create, NewDataPath},
                                        {Op::Remove, NewIndexPath},
                                        {Op::Remove, NewDataPath}};
        EXPECT_EQ(made, c.NewFilesCreated ? createdAndRemoved : Made{});
        EXPECT_FALSE(fs.HasFile(NewIndexPath));
        EXPECT_FALSE(fs.HasFile(NewDataPath));
        EXPECT_EQ(fs.OpenFiles(), heldBefore);
        // Releases the handle at the end of each round, while the file system it came from still
        // exists, since the variable outlives the loop body.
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
    // Paths are checked in the order patch, index, data, and each is tested for being chosen and
    // for existing before the next is looked at. That is why a missing patch file is reported even
    // when no index was chosen, and a missing index before a missing data file.
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        Scenario::Typical().Install(fs);
        std::vector<Op> ops;
        fs.BeforeOp = [&](Op op, const std::string&) { ops.push_back(op); };
        RecordingDisplay gauge;
        // A value of 42 with an empty frame list makes a reset visible: a run that set the gauge
        // to 0 before checking its inputs would fail both checks at the end of the loop.
        gauge.SetProgress(42);
        gauge.Frames.clear();
        EXPECT_EQ(MessageOf([&] { ConvertStatics(c.Patch, c.Index, c.Data, gauge, fs); }),
                  c.Message);
        // Asking whether a file exists is the only operation permitted here; an open, create or
        // check would show up in the list.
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
        // The new index would be the old index itself: it is held, so never emptied. The
        // new index created before a failing new data file goes with the run.
        {"staidx0.new", DataPath, "Cannot create file staidx0.new", false},
        {IndexPath, "statics0.new", "Cannot create file statics0.new", false},
        // Index and data differ only in their last three characters.
        {"map.idx", "map.mul", "Cannot create file map.new", false},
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
        // A path under three characters has no new name, and MakeNewFileName would throw in the
        // test itself. Where the new name equals the old one, as with "staidx0.new", the file must
        // of course still exist, so the check for leftovers is skipped.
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
class MisreportedSize final : public FileSystemWrapper {
  public:
    MisreportedSize(MemoryFileSystem& inner, std::uint64_t size)
        : FileSystemWrapper(inner), size_(size) {}
    // Only the data file gets the false size; any other path is handed on as the inner file system
    // opened it.
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& p) override {
        auto file = Inner().OpenExclusive(p);
        if (p != DataPath) {
            return file;
        }
        // Size gives the claimed number while ReadAt goes to the real file. Bounds checks thus
        // pass against the claim, and the truth comes out only when bytes are read. The wrapper
        // owns the inner handle, so the file stays held as long as the wrapper lives.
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

  private:
    std::uint64_t size_;
};

// Every file of a memory file system (they all lie in one folder here).
std::map<std::string, Bytes> Snapshot(MemoryFileSystem& fs) {
    std::map<std::string, Bytes> files;
    // Contents are stored by value under their names, so comparing two snapshots shows a changed,
    // an added and a removed file alike.
    for (const std::string& name : fs.ListFolder("")) {
        files[name] = fs.File(name);
    }
    return files;
}

// The record appends to the whole index name, giving "staidx0.mul.commit", whereas the new files
// replace its last three characters.
const std::string RecordPath = IndexPath + ".commit";

// What an earlier run left: it failed at the first operation `Fails` picks (a crash there
// leaves the same files, but for the commit record, which a failure before any rename
// removes and `KeepRecord` keeps), and then someone changed the files by hand.
struct EarlierRun {
    const char* Name;
    std::function<bool(Op, const std::string&)> Fails;
    // Makes the removal of the record fail too, so that it stays behind as it would after a crash.
    bool KeepRecord;
    std::function<void(MemoryFileSystem&)> ByHand;
};

void LeaveEarlierRun(MemoryFileSystem& fs, const EarlierRun& earlier) {
    // Two rules share the hook: one protects the record from the failing run's own cleanup, the
    // other stops the run at the chosen operation. Operations that match neither go ahead, so the
    // rest of the cleanup still takes place.
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (earlier.KeepRecord && op == Op::Remove && path == RecordPath) {
            throw Exception("killed");
        }
        if (earlier.Fails && earlier.Fails(op, path)) {
            throw Exception("killed");
        }
    };
    RecordingDisplay gauge;
    // The earlier run must really have failed. If the chosen operation never came up, the files
    // would be those of a completed run and the test would prove nothing.
    EXPECT_NE(MessageOf([&] { Convert(fs, gauge); }), "(no exception)");
    // The hook refers to this function's parameter and would also stop the next run, so it goes
    // before the changes by hand are made.
    fs.BeforeOp = nullptr;
    if (earlier.ByHand) {
        earlier.ByHand(fs);
    }
}

// The `nth` operation `failing` on `failingPath`, counting from 1.
auto At(Op failing, const std::string& failingPath, int nth = 1) {
    // The count rises only when both operation and path match, and the result is true for that one
    // match alone. With nth = 2 on the check of the data file, the check before creation passes
    // and the one after the flushes fails. The count lives in the closure and is not reset, so a
    // case used for a second run would no longer fire.
    return [failing, failingPath, nth, seen = 0](Op op, const std::string& path) mutable {
        return op == failing && path == failingPath && ++seen == nth;
    };
}

// The next run knows from the commit record whether an earlier run replaced a file: it
// finishes that replacement and then converts; anything else left is a mere leftover.
TEST(ConvertStatics, FinishesTheReplacementAnEarlierRunLeftAndRewritesMereLeftovers) {
    const Scenario s = Scenario::Typical();
    const auto once = ExpectedConversion(s.Patch, s.Index, s.Data);
    struct Case {
        EarlierRun Earlier;
        // Expected text of FinishedEarlier, empty where the run had nothing to put in place.
        std::string Finished;
    } cases[] = {
        {{"stopped between the two renames", At(Op::Replace, DataPath), false, nullptr},
         "Finished the replacement an earlier run left unfinished: statics0.new was put in "
         "place of statics0.mul"},
        // A file system that reorders renames may keep the second and lose the first.
        {{"a power cut kept the data file's rename but not the index's", At(Op::Replace, DataPath),
          false,
          [&](MemoryFileSystem& fs) {
              // When the run stopped, the new index was in place and the new data file was not.
              // These three steps turn that round: the new index goes back to its new name, the
              // old index returns to its place, and the new data file is moved over the old one.
              fs.Replace(IndexPath, NewIndexPath);
              fs.SetFile(IndexPath, s.Index);
              fs.Replace(NewDataPath, DataPath);
          }},
         "Finished the replacement an earlier run left unfinished: staidx0.new was put in place "
         "of staidx0.mul"},
        {{"stopped after both renames, before the folder flush", At(Op::SyncFolder, IndexPath),
          false, nullptr},
         ""},
        {{"stopped after its record, before the renames", At(Op::Replace, IndexPath), true,
          nullptr},
         ""},
        {{"stopped while writing its record", At(Op::Write, RecordPath), true, nullptr}, ""},
        // Nothing was replaced; with the new index deleted by hand, the new data file with
        // data is still only a leftover.
        {{"stopped before the renames, the new index then deleted", At(Op::Check, DataPath, 2),
          false,
          [](MemoryFileSystem& fs) { fs.Remove(NewIndexPath); }},
         ""},
        {{"a new data file with data and nothing else", nullptr, false, nullptr}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Earlier.Name);
        MemoryFileSystem fs;
        s.Install(fs);
        // Without a failure to inject there was no earlier run and so no record, just a stray new
        // data file. It holds valid data on purpose: even then it must not be put in place.
        if (c.Earlier.Fails) {
            LeaveEarlierRun(fs, c.Earlier);
        } else {
            fs.SetFile(NewDataPath, once.Data);
        }
        RecordingDisplay gauge;
        ConvertResult result;
        EXPECT_EQ(MessageOf([&] { result = Convert(fs, gauge); }), "(no exception)");
        EXPECT_EQ(result.FinishedEarlier, c.Finished);
        // The finished pair, converted once more by this run's own conversion.
        const auto twice = ExpectedConversion(s.Patch, once.Index, once.Data);
        EXPECT_EQ(fs.File(IndexPath), twice.Index);
        EXPECT_EQ(fs.File(DataPath), twice.Data);
        // The three are the patch file, the index and the data file.
        EXPECT_EQ(fs.ListFolder("").size(), 3u) << "a new file or the record was left";
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// A run that finishes an earlier run's replacement and then fails says that the replacement
// was finished: the old files are no longer those it began with.
TEST(ConvertStatics, AFailureAfterFinishingAnEarlierReplacementSaysSo) {
    const Scenario s = Scenario::Typical();
    const auto once = ExpectedConversion(s.Patch, s.Index, s.Data);
    MemoryFileSystem fs;
    s.Install(fs);
    LeaveEarlierRun(fs,
                    {"stopped between the two renames", At(Op::Replace, DataPath), false, nullptr});
    // The patch file is swapped only after the earlier run, whose new files are already complete.
    // This run can therefore finish the replacement, and then its own conversion fails for want of
    // a statics patch. The pair it leaves is that of the earlier run.
    fs.SetFile(PatchPath, PatchFileBuilder().Add(4, 1, {1}).Build());  // no statics patch
    RecordingDisplay gauge;
    EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }),
              "Value must be between 1 and 2147483647. Before that, the run finished the "
              "replacement an earlier run left unfinished: statics0.new was put in place of "
              "statics0.mul");
    EXPECT_EQ(fs.File(IndexPath), once.Index);
    EXPECT_EQ(fs.File(DataPath), once.Data);
    EXPECT_EQ(fs.ListFolder("").size(), 3u) << "a new file or the record was left";
    EXPECT_EQ(fs.OpenFiles(), 0);
}

// Files that fit neither case stop the run before it changes anything, saying what it found.
TEST(ConvertStatics, AnEarlierRunsRecordThatTheFilesNoLongerFitStopsTheRun) {
    const Scenario s = Scenario::Typical();
    // The message has a fixed opening and ending, and only the middle names which of the two files
    // does not fit and why.
    const std::string unfinished =
        "An earlier run left the replacement of the statics index staidx0.mul and the statics "
        "data file statics0.mul unfinished (recorded in staidx0.mul.commit), but the files "
        "have changed since: ";
    const std::string advice =
        ". Nothing was changed; put the files back as the record describes them, or remove "
        "staidx0.mul.commit to convert the files as they are";
    std::unique_ptr<ReadableFile> held;
    struct Case {
        EarlierRun Earlier;
        std::string Message;
    } cases[] = {
        {{"the new data file deleted after the index was replaced", At(Op::Replace, DataPath),
          false, [](MemoryFileSystem& fs) { fs.Remove(NewDataPath); }},
         unfinished +
             "the statics data file statics0.mul is not the new one and statics0.new is "
             "missing" +
             advice},
        {{"the new data file changed", At(Op::Replace, DataPath), false,
          [](MemoryFileSystem& fs) {
              // After the stop the index is new, the data file is old and the complete data waits
              // in statics0.new. Three other bytes there mean that neither name holds the recorded
              // contents, so nothing can be finished.
              fs.SetFile(NewDataPath, Bytes{1, 2, 3});
          }},
         unfinished + "neither the statics data file statics0.mul nor statics0.new is the new one" +
             advice},
        {{"the old index put back by hand", At(Op::Replace, DataPath), false,
          [&](MemoryFileSystem& fs) { fs.SetFile(IndexPath, s.Index); }},
         unfinished +
             "the statics index staidx0.mul is not the new one and staidx0.new is missing" +
             advice},
        {{"the new data file held by another program", At(Op::Replace, DataPath), false,
          [&](MemoryFileSystem& fs) { held = fs.OpenExclusive(NewDataPath); }},
         "Cannot read the new statics data file statics0.new, which an earlier run left to be "
         "put in place of statics0.mul (it cannot be opened or is held by another program); "
         "nothing was changed"},
        {{"another file at the record's name", nullptr, false,
          [](MemoryFileSystem& fs) { fs.SetFile(RecordPath, std::string("my notes")); }},
         "The file staidx0.mul.commit is no replacement record of this program; nothing was "
         "changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Earlier.Name);
        MemoryFileSystem fs;
        s.Install(fs);
        if (c.Earlier.Fails) {
            LeaveEarlierRun(fs, c.Earlier);
        } else {
            // Only the case with a foreign file at the record's name comes here. A case without
            // Fails must have a ByHand, which is called unchecked.
            c.Earlier.ByHand(fs);
        }
        // Taken after the earlier run and the changes by hand, so it is the second run alone that
        // must leave names and contents as they are. The handle count likewise allows for the new
        // data file held by the test.
        const auto before = Snapshot(fs);
        const int open = fs.OpenFiles();
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), c.Message);
        EXPECT_EQ(Snapshot(fs), before);
        EXPECT_EQ(fs.OpenFiles(), open);
        held.reset();
    }
}

// A failed run removes only what it created: never a file that was there before it or
// that another program holds.
TEST(ConvertStatics, AFailedRunRemovesOnlyTheNewFilesItCreated) {
    const Scenario s = Scenario::Typical();
    {
        // Failing before the new files are created: a leftover stays as it was.
        MemoryFileSystem fs;
        s.Install(fs);
        fs.SetFile(NewIndexPath, Bytes{7, 7});
        // Holding the data file makes the run fail while opening its inputs, before it would
        // create or empty the leftover index.
        const auto held = fs.OpenExclusive(DataPath);
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), "Cannot open file statics0.mul");
        EXPECT_EQ(fs.File(NewIndexPath), (Bytes{7, 7}));
    }
    {
        // The new data file held by another program: the new index created goes, the held
        // file stays.
        MemoryFileSystem fs;
        s.Install(fs);
        fs.SetFile(NewDataPath, Bytes{8});
        const auto held = fs.CreateExclusive(NewDataPath, "");
        // The byte marks the file as the holder's: finding 'x' afterwards shows that the run
        // neither emptied nor removed it. The one handle still open is the test's own.
        WriteFully(*held, "x", 1);
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), "Cannot create file statics0.new");
        EXPECT_FALSE(fs.HasFile(NewIndexPath));
        EXPECT_EQ(fs.File(NewDataPath), (Bytes{'x'}));
        EXPECT_EQ(fs.OpenFiles(), 1);
    }
}

TEST(ConvertStatics, RefusesANewDataFileBeyondThirtyTwoBitOffsets) {
    // Two old blocks of 2 GiB each: checked against the sizes before any byte is read.
    StaticsBuilder statics;
    // The blocks cover bytes 0 to 2147483648 and on to 4294967296, which is 2^32 and one more than
    // the largest size allowed. Both end within the claimed size, so the check of old records lets
    // them pass.
    statics.SetRecord(1, {0, 0x80000000u, 0}).SetRecord(2, {0x80000000u, 0x80000000u, 0});
    MemoryFileSystem memory;
    // The patch of length 0 satisfies the need for a statics entry without adding to the total.
    // The real data file is empty, so a run that read before checking the sum would fail with
    // another message.
    Scenario{PatchFileBuilder().Add(StaticsFileId, 0, {}).Build(), statics.Index(), {}}.Install(
        memory);
    MisreportedSize fs(memory, std::uint64_t{1} << 32);
    RecordingDisplay gauge;
    EXPECT_EQ(MessageOf([&] { ConvertStatics(PatchPath, IndexPath, DataPath, gauge, fs); }),
              "The new statics data file statics0.new would hold 4294967296 bytes, more than a "
              "statics index can address (4 GiB less one byte)");
    EXPECT_FALSE(memory.HasFile(NewDataPath));
}

TEST(ConvertStatics, ADataFileThatShrinksDuringTheRunStopsIt) {
    // The data file claims 100 bytes but holds 40, as if cut after it was opened.
    StaticsBuilder statics;
    // SetRecord adds a record but no bytes: block 9 claims bytes 40 to 100, within the claimed
    // size but behind the real end. The record passes the bounds check, and the run notices the
    // loss only when it reads.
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
        // Only flushes, checks and renames are recorded, so creates, reads and writes may be
        // reordered without breaking this test.
        if (op == Op::Sync || op == Op::Check || op == Op::Replace || op == Op::SyncFolder) {
            tail.emplace_back(op, path);
        }
    };
    RecordingDisplay gauge;
    Convert(fs, gauge);
    // The old files are checked before anything is created, and again once the new files
    // are flushed. Between those checks and the renames: the new files' folder is flushed,
    // then the commit record and its name.
    const std::string record = IndexPath + ".commit";
    // The order is what makes the replacement recoverable: contents must be on disk before the
    // record that vouches for them, and the record before the first rename. Flushing the record
    // after a rename could leave a half-replaced pair with nothing to tell the next run. The last
    // two entries flush the folder once for each file, though both lie in the same one here.
    const std::vector<std::pair<Op, std::string>> expected = {
        {Op::Check, IndexPath},      {Op::Check, DataPath},          {Op::Sync, NewDataPath},     {Op::Sync, NewIndexPath},       {Op::Check, IndexPath},
        {Op::Check, DataPath},       {Op::SyncFolder, NewIndexPath}, {Op::Sync, record},
        {Op::SyncFolder, record},    {Op::Replace, IndexPath},       {Op::Replace, DataPath},
        {Op::SyncFolder, IndexPath}, {Op::SyncFolder, DataPath},
    };
    EXPECT_EQ(tail, expected);
}

TEST(ConvertStatics, ReplacementFailuresSayWhatHappenedAndWhereTheNewFilesAre) {
    struct Case {
        const char* Name;
        Op FailingOp;
        std::string FailingPath;
        std::string Message;
        bool IndexReplaced;
        bool DataReplaced;
    } cases[] = {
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
        // Throws before the operation takes effect, so a failing rename leaves its target as it
        // was. In the last case the folder flush for the index has already gone through and only
        // the one for the data file fails.
        fs.BeforeOp = [&](Op op, const std::string& path) {
            if (op == c.FailingOp && path == c.FailingPath) {
                throw Exception("disk on fire");
            }
        };
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }), c.Message);
        EXPECT_EQ(fs.File(IndexPath), c.IndexReplaced ? expected.Index : s.Index);
        EXPECT_EQ(fs.File(DataPath), c.DataReplaced ? expected.Data : s.Data);
        if (c.FailingOp == Op::Sync) {
            // A failed flush loses the new files' data: they go with the run.
            EXPECT_FALSE(fs.HasFile(NewIndexPath));
            EXPECT_FALSE(fs.HasFile(NewDataPath));
        } else {
            // A new file that was put in place no longer exists under its new name, so only those
            // not yet renamed are looked for, and they must be complete.
            if (!c.IndexReplaced) {
                EXPECT_EQ(fs.File(NewIndexPath), expected.Index);
            }
            if (!c.DataReplaced) {
                EXPECT_EQ(fs.File(NewDataPath), expected.Data);
            }
        }
        // The commit record stays only where a rename was made and its folder may not be
        // flushed: the next run then finishes the work.
        EXPECT_EQ(fs.HasFile(IndexPath + ".commit"), c.IndexReplaced);
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// An old file that cannot be replaced is found before any new file exists: the refusal
// costs no write and leaves nothing behind.
TEST(ConvertStatics, AnOldFileThatCannotBeReplacedIsRefusedBeforeAnythingIsCreated) {
    // Each file is made read-only in turn, so a run that checked only the first of them would be
    // caught by the second round.
    for (const std::string& readOnly : {IndexPath, DataPath}) {
        SCOPED_TRACE(readOnly);
        const Scenario s = Scenario::Typical();
        MemoryFileSystem fs;
        s.Install(fs);
        fs.SetReadOnly(readOnly, true);
        std::vector<Op> ops;
        fs.BeforeOp = [&](Op op, const std::string&) { ops.push_back(op); };
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { Convert(fs, gauge); }),
                  "Cannot replace file " + readOnly + ": it is read-only");
        EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::Create), 0);
        EXPECT_EQ(fs.File(IndexPath), s.Index);
        EXPECT_EQ(fs.File(DataPath), s.Data);
        EXPECT_FALSE(fs.HasFile(NewIndexPath));
        EXPECT_FALSE(fs.HasFile(NewDataPath));
        // The refusal also comes before the gauge is touched, so a user sees no progress for a run
        // that never began.
        EXPECT_TRUE(gauge.Frames.empty());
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
        // The names are captured as copies because a structured binding cannot be captured like an
        // ordinary variable in every language version. The thrown text is the same for reads and
        // writes: what matters is that it reaches the caller unaltered, with the path in it.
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
