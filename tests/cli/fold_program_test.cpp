// quorvane-fold: its arguments, its lines and exit statuses on an in-memory client folder,
// and the real program as a process on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/fold_program.h"
#include "engine/exceptions.h"
#include "engine/file_errors.h"
#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/copier.h"
#include "engine/formats.h"
#include "engine/uop.h"
#include "fixture.h"
#include "tests/cli/program_support.h"

namespace quorvane {
namespace {

using programs::Contents;

using testing::Bytes;
using testing::PatchFileBuilder;
using testing::Pattern;
using testing::StaticsBuilder;

// ---- Arguments ---------------------------------------------------------------------

TEST(FoldArguments, OptionsKindsAndOperands) {
    using Action = FoldArguments::Action;
    // A row that expects UsageError is checked only for a non-empty Error, and the Help and
    // Version rows only for What and Only, so their other fields stay blank.
    struct Case {
        std::vector<const char*> Args;
        Action What;
        std::vector<std::string> Only;
        std::string Patch, Dir;
    };
    // Kinds come back in the table's order and without repeats, whatever the command line says:
    // gumps,ART gives art, gumps, and map named twice gives one map. Kind names ignore case but
    // the values of --prefer do not, so ART is taken and MUL refused. A trailing comma in a list,
    // a repeated --prefer and a value given to a flag such as --backup are errors, while --help
    // wins even over an operand too many.
    const Case cases[] = {
        {{"v.mul", "dir"}, Action::Fold, {}, "v.mul", "dir"},
        {{"--only", "gumps,ART", "v.mul", "dir"}, Action::Fold, {"art", "gumps"}, "v.mul", "dir"},
        {{"--only=map", "--only", "map,statics", "v", "d"},
         Action::Fold,
         {"map", "statics"},
         "v",
         "d"},
        {{"--list", "v.mul"}, Action::List, {}, "v.mul", ""},
        {{"v.mul", "dir", "--list"}, Action::List, {}, "v.mul", "dir"},
        {{"--", "-v.mul", "-dir"}, Action::Fold, {}, "-v.mul", "-dir"},
        {{"-qV"}, Action::Version, {}, "", ""},
        {{"v", "--help", "d", "e"}, Action::Help, {}, "", ""},
        {{"v.mul"}, Action::UsageError, {}, "", ""},
        {{}, Action::UsageError, {}, "", ""},
        {{"v", "d", "e"}, Action::UsageError, {}, "", ""},
        {{"--list"}, Action::UsageError, {}, "", ""},
        {{"--only", "tiles", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"--only", "art,", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"v", "d", "--only"}, Action::UsageError, {}, "", ""},
        {{"--backup=yes", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"-x", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"--restore", "d"}, Action::Restore, {}, "", "d"},
        {{"--only", "art", "--restore=d"}, Action::Restore, {"art"}, "", "d"},
        {{"--restore", "d", "v"}, Action::UsageError, {}, "", ""},
        {{"--restore", "d", "--backup"}, Action::UsageError, {}, "", ""},
        {{"--restore", "d", "--dry-run"}, Action::UsageError, {}, "", ""},
        {{"--restore", "d", "--list"}, Action::UsageError, {}, "", ""},
        {{"--restore"}, Action::UsageError, {}, "", ""},
        {{"--prefer", "mul", "v", "d"}, Action::Fold, {}, "v", "d"},
        {{"--prefer", "MUL", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"--prefer=uop", "--prefer=mul", "v", "d"}, Action::UsageError, {}, "", ""},
        {{"--prefer", "uop", "--restore", "d"}, Action::UsageError, {}, "", ""},
        {{"--prefer", "uop", "--diffs", "d"}, Action::UsageError, {}, "", ""},
    };
    for (const Case& c : cases) {
        // The program's name fills argv[0], so the arguments under test start at index 1 as they
        // do in main.
        std::vector<const char*> argv = {"quorvane-fold"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        const FoldArguments parsed = ParseFoldArguments(static_cast<int>(argv.size()), argv.data());
        std::string joined;
        for (const char* arg : c.Args) {
            joined += std::string(arg) + " ";
        }
        // Every row runs through the same assertions, so the joined arguments are what tells a
        // failing row apart.
        SCOPED_TRACE(joined);
        EXPECT_EQ(parsed.What, c.What);
        if (c.What == Action::UsageError) {
            EXPECT_NE(parsed.Error, "");
            continue;
        }
        std::vector<std::string> only;
        for (const FoldKind* kind : parsed.Only) {
            only.emplace_back(kind->Name);
        }
        EXPECT_EQ(only, c.Only);
        if (c.What == Action::Fold || c.What == Action::List || c.What == Action::Restore) {
            EXPECT_EQ(parsed.PatchPath, c.Patch);
            EXPECT_EQ(parsed.Dir, c.Dir);
        }
    }
    // The flags are checked apart from the table, which has no columns for them. The count passed
    // must match the array, program name included: six here and four below. Without --prefer the
    // container is the choice, so the second call has to ask for Mul to see a difference.
    const char* flags[] = {"quorvane-fold", "--dry-run", "--backup", "-q", "p", "d"};
    const FoldArguments parsed = ParseFoldArguments(6, flags);
    EXPECT_TRUE(parsed.DryRun);
    EXPECT_TRUE(parsed.Backup);
    EXPECT_TRUE(parsed.Quiet);
    EXPECT_EQ(parsed.Prefer, FoldPrefer::Container);
    const char* mul[] = {"quorvane-fold", "--prefer=mul", "p", "d"};
    EXPECT_EQ(ParseFoldArguments(4, mul).Prefer, FoldPrefer::Mul);
}

// ---- The program on an in-memory folder ----------------------------------------------

struct FoldRun {
    // None of the statuses that the tests expect, so a run that did not set it cannot pass for a
    // real one.
    int Status = -1;
    std::string Out;      // without the closing line
    std::string Closing;  // with its time as "T s"
    std::string Err;
};

// Runs the program inside this process against fs and collects what it printed. args must outlive
// the call because argv only points into its strings. The closing line is split off since it
// carries the elapsed time; Out can then be compared exactly, and only the tests that care for the
// totals look at Closing.
FoldRun RunFold(MemoryFileSystem& fs, std::vector<std::string> args) {
    std::vector<const char*> argv = {"quorvane-fold"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::FILE* out = programs::TempStream();
    std::FILE* err = programs::TempStream();
    FoldRun run;
    run.Status = RunFoldProgram(static_cast<int>(argv.size()), argv.data(), out, err, false, fs);
    const programs::FoldOutput printed = programs::SplitFoldOutput(Contents(out));
    run.Out = printed.Lines;
    run.Closing = printed.Closing;
    run.Err = Contents(err);
    return run;
}

// A client folder with names as a Windows copy spells them, and a patch file with
// patches for art, map and tiledata, one for sound (whose files are missing), entries of
// the index's own FileId and of unknown FileIds.
struct Client {
    MemoryFileSystem Fs;
    // The bytes as they were before a fold. Tests compare against them after Fs has changed, so
    // they must not be refreshed from it.
    Bytes Patch, ArtIndex, ArtData, Map, Tiledata;

    Client() {
        // Four records: 0 holds 10 bytes, 2 holds 6, 1 is left unset and 3 has length 0, which
        // makes it empty although its last number is not.
        StaticsBuilder art(4);
        art.Add(0, Pattern(10, 1), 3).Add(2, Pattern(6, 2), 4).SetRecord(3, {0, 0, 9});
        ArtIndex = art.Index();
        ArtData = art.Data();
        // Eight groups, of which the patch takes the last, 7. The tile data has 512 groups in its
        // first 428032 bytes and two more after them, so block 513 is the last one there too. Both
        // patches therefore sit right at the end of what the layouts allow.
        Map = Pattern(196 * 8, 3);
        Tiledata = Pattern(428032 + 1188 * 2, 4);
        PatchFileBuilder patch;
        // Eight entries, of which only the four for art, map and tiledata can be folded here. The
        // one for sound has no files to go to, and the last three belong to no kind.
        patch.Add(4, 1, Pattern(5, 10), 0x00100020)
            .Add(4, 6, Pattern(3, 11))
            .Add(0, 7, Pattern(196, 12))
            .Add(30, 513, Pattern(1188, 13))
            .Add(8, 0, Pattern(4, 14))
            .Add(5, 1, Pattern(2, 15))
            .Add(99, 0, Pattern(2, 16))
            .Add(99, 1, Pattern(2, 17));
        Patch = patch.Build();
        Fs.SetFile("verdata.mul", Patch);
        Fs.SetFile("c/ArtIdx.mul", ArtIndex);
        Fs.SetFile("c/Art.MUL", ArtData);
        Fs.SetFile("c/map0.mul", Map);
        Fs.SetFile("c/TileData.mul", Tiledata);
        Fs.SetFile("c/hues.mul", "not a kind's file");
    }
};

// Records 0 to 3 grow to 0 to 6. Records 1 and 6 take the patches, 0 and 2 keep their data, 3 was
// empty before, and 4 and 5 are empty from the growth. Added counts 4, 5 and 6 whatever they hold,
// so it overlaps the other counts. The data is 10 + 5 + 6 + 3 = 24 bytes.
const char* const FoldedArt =
    "art: folded 2 patches into ArtIdx.mul and Art.MUL (7 records: 2 patched, 0 emptied, 2 "
    "copied, 3 empty, 3 added; new data file 24 bytes)\n";
const char* const FoldedMap = "map: folded 1 patch into map0.mul (8 groups: 1 replaced)\n";
const char* const FoldedTiledata =
    "tiledata: folded 1 patch into TileData.mul (514 groups: 1 replaced)\n";
// In the order of the kinds, with the four that have patches left out. The test of the whole
// output weaves these between the other lines by index, so an insertion here shifts the positions
// used there.
const char* const NoPatches[] = {
    "statics: no patches\n", "anim: no patches\n",   "texmaps: no patches\n", "gumps: no patches\n",
    "multi: no patches\n",   "skills: no patches\n", "animdata: no patches\n"};

TEST(FoldProgram, OneLinePerKindAndExitOneWhenAKindWasNotFolded) {
    Client client;
    const FoldRun run = RunFold(client.Fs, {"verdata.mul", "c"});
    // Sound alone causes the 1, as its patch found no files. The entries of unknown FileIds are
    // reported but do not count against the status: the next test ends with 0 on the same patch
    // file.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, std::string(FoldedMap) + NoPatches[0] + FoldedArt + NoPatches[1] +
                           "sound: 1 patch not folded: files missing in c: soundidx.mul, "
                           "sound.mul\n" +
                           NoPatches[2] + NoPatches[3] + NoPatches[4] + NoPatches[5] +
                           FoldedTiledata + NoPatches[6] +
                           "other: 3 entries not folded, of FileIds 5 (1), 99 (2)\n");
    EXPECT_EQ(client.Fs.File("verdata.mul"), client.Patch);
    EXPECT_NE(client.Fs.File("c/Art.MUL"), client.ArtData);
    EXPECT_NE(client.Fs.File("c/map0.mul"), client.Map);
    EXPECT_NE(client.Fs.File("c/TileData.mul"), client.Tiledata);
    EXPECT_FALSE(client.Fs.HasFile("c/artidx.mul"));  // the folder's own spelling is kept
    EXPECT_EQ(client.Fs.OpenFiles(), 0);
}

TEST(FoldProgram, ExitZeroWhenEveryKindWithPatchesWasFolded) {
    Client client;
    // One empty record gives sound a place to fold into: block 0 takes the patch's 4 bytes, hence
    // 1 record, 1 patched and 4 bytes of data. The capitals show that a file is found whatever its
    // case and is named in the line as the folder spells it.
    client.Fs.SetFile("c/SOUNDIDX.MUL", StaticsBuilder(1).Index());
    client.Fs.SetFile("c/sound.mul", "");
    // The option -q leaves the lines on stdout in place, which is why the sound line can still be
    // looked for below.
    const FoldRun run = RunFold(client.Fs, {"-q", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_NE(run.Out.find("sound: folded 1 patch into SOUNDIDX.MUL and sound.mul (1 record: 1 "
                           "patched, 0 emptied, 0 copied, 0 empty, 0 added; new data file 4 "
                           "bytes)\n"),
              std::string::npos)
        << run.Out;
}

TEST(FoldProgram, RefusedAndFailedKindsSayWhyAndTheOthersAreStillFolded) {
    Client client;
    // Five bytes over eight groups, 8 * 196 + 5 = 1573, break the layout and give a refusal. The
    // held tile data gives a failure instead, the word for a file operation that did not succeed.
    client.Fs.SetFile("c/map0.mul", Pattern(196 * 8 + 5, 3));
    // The handle has to live in a variable until the test ends; dropped at once, it would release
    // the file before the run.
    const auto heldTiledata = client.Fs.OpenExclusive("c/TileData.mul");
    const FoldRun run = RunFold(client.Fs, {"verdata.mul", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("map: refused: The file c/map0.mul does not fit the map layout: its "
                           "1573 bytes are no whole number of 196-byte groups\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("tiledata: failed: Cannot open file c/TileData.mul (held by another "
                           "run or program)\n"),
              std::string::npos)
        << run.Out;
    // Art comes between the other two in the order of the kinds, so it is folded after one kind
    // was refused and before another fails.
    EXPECT_NE(run.Out.find(FoldedArt), std::string::npos) << run.Out;
    EXPECT_EQ(client.Fs.File("c/map0.mul"), Pattern(196 * 8 + 5, 3));
    EXPECT_EQ(client.Fs.File("c/TileData.mul"), client.Tiledata);
}

// The last line counts how the kinds ended and what their new files hold: here the map's
// 8 groups of 196 bytes, the tile data's 512 of 836 and 2 of 1188, art's 7 records and 24
// bytes of data.
TEST(FoldProgram, TheClosingLineCountsTheKindsAndTheBytesWritten) {
    struct Case {
        std::vector<std::string> Args;
        bool Refuse = false;  // map of a broken size, tile data held by another
        std::string Closing;
    };
    // The full fold writes 1568 bytes of map, 430408 of tile data, 84 of art index (7 records of
    // 12) and 24 of art data. That is 432084 in all, printed as 0.4 MB; art alone is 108 bytes and
    // shows as 0.0. In a run without --only the counts add up to the 11 kinds: 3 + 7 + 1.
    const Case cases[] = {
        {{"verdata.mul", "c"},
         false,
         "11 kinds: 3 folded, 7 no patches, 1 files missing; 0.4 MB written in T s"},
        {{"--dry-run", "verdata.mul", "c"},
         false,
         "11 kinds: 3 would be folded, 7 no patches, 1 files missing; 0.4 MB would be written, "
         "checked in T s"},
        {{"--only", "art", "verdata.mul", "c"}, false, "1 kind: 1 folded; 0.0 MB written in T s"},
        {{"--only", "map,art,tiledata", "verdata.mul", "c"},
         true,
         "3 kinds: 1 folded, 1 refused, 1 failed; 0.0 MB written in T s"},
        {{"--only", "map,tiledata", "verdata.mul", "c"},
         false,
         "2 kinds: 2 folded; 0.4 MB written in T s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        // Each row needs a fresh folder: after an earlier row's fold the same patches would be
        // reported as nothing to change.
        Client client;
        // Declared outside the if so that the hold lasts through RunFold, and after client so that
        // it is released before the file system goes away.
        std::unique_ptr<ReadableFile> held;
        if (c.Refuse) {
            client.Fs.SetFile("c/map0.mul", Pattern(196 * 8 + 5, 3));
            held = client.Fs.OpenExclusive("c/TileData.mul");
        }
        const FoldRun run = RunFold(client.Fs, c.Args);
        EXPECT_EQ(run.Closing, c.Closing) << run.Out;
        EXPECT_EQ(run.Err, "");
    }
}

TEST(FoldProgram, SaysWhenItFinishedWhatAnEarlierRunLeftUnfinished) {
    Client client;
    int replaces = 0;
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string& path) {
        // Art is put in place by two replacements, the index first. Failing the second leaves a
        // new index beside the old data, the state that the next run has to recover from. Because
        // of the short-circuit the counter advances for Replace alone.
        if (op == MemoryFileSystem::Op::Replace && ++replaces == 2) {
            throw ReplaceError(path, reasons::InputOutput);
        }
    };
    const FoldRun failed = RunFold(client.Fs, {"--only", "art", "verdata.mul", "c"});
    EXPECT_EQ(failed.Status, 1);
    EXPECT_EQ(failed.Out,
              "art: failed: Cannot replace file c/Art.MUL (Input/output error). The art index "
              "c/ArtIdx.mul was already replaced and no longer matches c/Art.MUL; the complete "
              "new art data file is c/Art.MUL.new\n");
    client.Fs.BeforeOp = nullptr;
    // This run first completes the pending replacement from Art.MUL.new. Only then does it
    // compare, and with both files new it finds the 2 patches already there and ends with 0.
    const FoldRun next = RunFold(client.Fs, {"--only", "art", "verdata.mul", "c"});
    EXPECT_EQ(next.Status, 0);
    EXPECT_EQ(next.Out,
              "art: Finished the replacement an earlier run left unfinished: c/Art.MUL.new was put "
              "in place of c/Art.MUL\n"
              "art: nothing to change (2 patches already in ArtIdx.mul and Art.MUL)\n");
}

TEST(FoldProgram, NamesDifferingOnlyInCaseAreRefused) {
    Client client;
    // The in-memory file system tells case apart, so both names can exist at once. The program
    // looks names up without regard to case and has no ground to prefer one of them, so it must
    // refuse and leave the map alone.
    client.Fs.SetFile("c/MAP0.MUL", client.Map);
    const FoldRun run = RunFold(client.Fs, {"--only", "map", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out,
              "map: refused: the folder c holds both MAP0.MUL and map0.mul, which differ only in "
              "case\n");
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
}

TEST(FoldProgram, OnlyFoldsTheNamedKinds) {
    Client client;
    // The names are given out of order and in mixed case, yet the lines come in the order of the
    // kinds. Sound is not asked for, so its missing files no longer cost the exit status, and the
    // line about unknown FileIds is absent as well.
    const FoldRun run = RunFold(client.Fs, {"--only", "TileData,art", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, std::string(FoldedArt) + FoldedTiledata);
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
}

TEST(FoldProgram, DryRunSaysWhatWouldBeWrittenAndWritesNothing) {
    Client client;
    bool wrote = false;
    // The hook sees each operation before it happens, so even a file that is created and removed
    // again within the run is noticed. Comparing the folder afterwards would miss that.
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string&) {
        wrote |= op == MemoryFileSystem::Op::Create || op == MemoryFileSystem::Op::Write ||
                 op == MemoryFileSystem::Op::Replace || op == MemoryFileSystem::Op::Remove ||
                 op == MemoryFileSystem::Op::LinkBackup;
    };
    const FoldRun run = RunFold(client.Fs, {"--dry-run", "--only", "art,map", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0);
    // The counts are those of FoldedMap and FoldedArt, so a dry run has to work out the same
    // result as a real one and not just count the patches.
    EXPECT_EQ(run.Out,
              "map: would fold 1 patch into map0.mul (8 groups: 1 replaced)\n"
              "art: would fold 2 patches into ArtIdx.mul and Art.MUL (7 records: 2 "
              "patched, 0 emptied, 2 copied, 3 empty, 3 added; new data file 24 "
              "bytes)\n");
    EXPECT_FALSE(wrote);
    EXPECT_EQ(client.Fs.File("c/Art.MUL"), client.ArtData);
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
}

TEST(FoldProgram, BackupKeepsEachReplacedFile) {
    Client client;
    const FoldRun run = RunFold(client.Fs, {"--backup", "--only", "art,map", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(client.Fs.File("c/ArtIdx.mul.bak"), client.ArtIndex);
    EXPECT_EQ(client.Fs.File("c/Art.MUL.bak"), client.ArtData);
    EXPECT_EQ(client.Fs.File("c/map0.mul.bak"), client.Map);
    // Tile data has a patch but was not asked for, so it is not replaced and gets no backup.
    EXPECT_FALSE(client.Fs.HasFile("c/TileData.mul.bak"));
}

// A backup means the client's own files: a second fold with --backup keeps the first
// one's backups and says so.
TEST(FoldProgram, BackupTwiceKeepsTheFirstBackups) {
    Client client;
    const std::vector<std::string> args = {"--backup", "--only", "art,map", "verdata.mul", "c"};
    const FoldRun first = RunFold(client.Fs, args);
    EXPECT_EQ(first.Status, 0) << first.Out;
    EXPECT_EQ(first.Out.find("kept"), std::string::npos) << first.Out;
    // A different patch file is needed here: folding the first one again would find nothing to
    // change and replace no file, so the question of a second backup would not come up. Art's
    // record 0 and the map's group 2 were not patched the first time.
    client.Fs.SetFile("verdata.mul", PatchFileBuilder()
                                         .Add(4, 0, Pattern(7, 20))
                                         .Add(0, 2, Pattern(196, 21))
                                         .Build());
    const FoldRun second = RunFold(client.Fs, args);
    EXPECT_EQ(second.Status, 0) << second.Out;
    EXPECT_NE(second.Out.find("map: folded 1 patch into map0.mul (8 groups: 1 replaced)\n"
                              "map: kept the earlier backup map0.mul.bak\n"),
              std::string::npos)
        << second.Out;
    // The leading newline makes sure that the note starts a line of its own after art's summary.
    EXPECT_NE(second.Out.find("\nart: kept the earlier backups ArtIdx.mul.bak and Art.MUL.bak\n"),
              std::string::npos)
        << second.Out;
    // Had the second run renewed the backups, they would now hold the first fold's output in place
    // of the client's own bytes.
    EXPECT_EQ(client.Fs.File("c/ArtIdx.mul.bak"), client.ArtIndex);
    EXPECT_EQ(client.Fs.File("c/Art.MUL.bak"), client.ArtData);
    EXPECT_EQ(client.Fs.File("c/map0.mul.bak"), client.Map);
}

// --restore DIR puts every backup back in place of its file, kind by kind, and removes the
// backup; a kind that fails keeps its files and its backups, and the others are restored.
TEST(FoldProgram, RestorePutsTheBackupsBack) {
    Client client;
    ASSERT_EQ(RunFold(client.Fs, {"--backup", "verdata.mul", "c"}).Status, 1);  // sound: no files
    ASSERT_NE(client.Fs.File("c/map0.mul"), client.Map);
    // Taken between the fold and the restore. The held backup keeps tile data from being restored,
    // so the file must come out still folded, byte for byte, with its backup intact.
    const Bytes foldedTiledata = client.Fs.File("c/TileData.mul");
    const auto held = client.Fs.OpenExclusive("c/TileData.mul.bak");
    const FoldRun run = RunFold(client.Fs, {"--restore", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out,
              "map: restored map0.mul from its backup\n"
              "statics: no backup\n"
              "art: restored ArtIdx.mul and Art.MUL from their backups\n"
              "anim: no backup\nsound: no backup\ntexmaps: no backup\ngumps: no backup\n"
              "multi: no backup\nskills: no backup\n"
              "tiledata: failed: Cannot open file c/TileData.mul.bak (held by another run or "
              "program)\n"
              "animdata: no backup\n");
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
    EXPECT_EQ(client.Fs.File("c/ArtIdx.mul"), client.ArtIndex);
    EXPECT_EQ(client.Fs.File("c/Art.MUL"), client.ArtData);
    // Neither the used backups nor temporary files may stay behind, not even the temporary file of
    // the kind that failed.
    for (const char* gone : {"c/map0.mul.bak", "c/ArtIdx.mul.bak", "c/Art.MUL.bak", "c/map0.mul.new",
                             "c/Art.MUL.new", "c/ArtIdx.mul.new", "c/TileData.mul.new"}) {
        EXPECT_FALSE(client.Fs.HasFile(gone)) << gone;
    }
    EXPECT_EQ(client.Fs.File("c/TileData.mul"), foldedTiledata);
    EXPECT_EQ(client.Fs.File("c/TileData.mul.bak"), client.Tiledata);

    // Only the files that have a backup; the rest of the kind stays as it is.
    Client half;
    // Only the data file gets a backup. Its 30 bytes differ from the 16 that the client's art data
    // holds, so the restored file can be told from the old one.
    half.Fs.SetFile("c/Art.MUL.bak", Pattern(30, 7));
    const FoldRun one = RunFold(half.Fs, {"--only", "art", "--restore", "c"});
    EXPECT_EQ(one.Status, 0);
    EXPECT_EQ(one.Out, "art: restored Art.MUL from its backup\n");
    EXPECT_EQ(half.Fs.File("c/Art.MUL"), Pattern(30, 7));
    EXPECT_EQ(half.Fs.File("c/ArtIdx.mul"), half.ArtIndex);
    EXPECT_FALSE(half.Fs.HasFile("c/Art.MUL.bak"));
}

// A client folder whose art is also a container: the fold goes into the container unless
// --prefer mul says otherwise, the lines say which, and --restore puts the container's
// backup back as it does the MUL files'.
TEST(FoldProgram, ArtInAContainerIsFoldedThereAndRestoredFromItsBackup) {
    Client client;
    const UopKind kind{UopKindId::Art};
    const Bytes header = {0x03, 0x00, 0x08, 0x00, 0xDB, 0xC7, 0x03, 0xF6, 0xD1, 0xBA, 0xC8, 0x01};
    // The container holds records 0 and 1 only. The patch file replaces 1 and adds 6, which leaves
    // 0 to be copied: 3 entries in the new container. The numbers between get no empty entries,
    // unlike in the MUL index with its 7 records.
    std::vector<UopNewEntry> entries(2);
    for (std::uint32_t r = 0; r < 2; ++r) {
        // A container's entry is found by the hash of its name and not by its position, so the
        // name has to be built from the record number with the engine's own EntryName.
        entries[r].Hash = UopHash(kind.EntryName(r), UopHashOrder::BHigh);
        entries[r].DataHeader.assign(header.begin(), header.end());
        // Both sizes must equal the 20 bytes that the callback below appends for each entry.
        entries[r].StoredSize = entries[r].DecompressedSize = 20;
        entries[r].Field = 0x18AC04FB;  // the data header's Adler-32
    }
    {
        // The inner block ends the life of the handle before the container's bytes are read back
        // and the fold opens it.
        auto file = client.Fs.CreateExclusive("c/artLegacyMUL.uop", "");
        WriteUopContainer(*file, MakeUopHeader(4, 7, 40, 10), 10, entries,
                          [&](std::size_t i, OutputBuffer& out) {
                              const Bytes data = Pattern(20, static_cast<unsigned>(i));
                              out.Append(data.data(), data.size());
                          });
    }
    const Bytes container = client.Fs.File("c/artLegacyMUL.uop");

    // This is a dry run, so the real fold after it still starts from an untouched folder.
    const FoldRun mul = RunFold(client.Fs, {"--only", "art", "--prefer", "mul", "--dry-run",
                                            "verdata.mul", "c"});
    EXPECT_EQ(mul.Status, 0);
    EXPECT_EQ(mul.Out.rfind("art: would fold 2 patches into ArtIdx.mul and Art.MUL (", 0), 0u)
        << mul.Out;
    EXPECT_NE(mul.Out.find("; artLegacyMUL.uop left as it is\n"), std::string::npos) << mul.Out;

    const FoldRun run = RunFold(client.Fs, {"--only", "art", "--backup", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0);
    // Only the first line is compared. The container's size is taken from the file itself, as it
    // depends on how the engine lays a container out and not on numbers chosen here.
    EXPECT_EQ(run.Out.substr(0, run.Out.find('\n') + 1),
              "art: folded 2 patches into artLegacyMUL.uop (3 entries: 1 patched, 0 removed, 1 "
              "copied, 1 added; new container " +
                  std::to_string(client.Fs.File("c/artLegacyMUL.uop").size()) +
                  " bytes); ArtIdx.mul and Art.MUL left as they are\n");
    EXPECT_EQ(client.Fs.File("c/ArtIdx.mul"), client.ArtIndex);
    EXPECT_EQ(client.Fs.File("c/artLegacyMUL.uop.bak"), container);

    // The fold left the MUL files alone, so the container is the only art file with a backup, and
    // the restored line names nothing else.
    const FoldRun restore = RunFold(client.Fs, {"--only", "art", "--restore", "c"});
    EXPECT_EQ(restore.Status, 0);
    EXPECT_EQ(restore.Out, "art: restored artLegacyMUL.uop from its backup\n");
    EXPECT_EQ(client.Fs.File("c/artLegacyMUL.uop"), container);
    EXPECT_FALSE(client.Fs.HasFile("c/artLegacyMUL.uop.bak"));
}

// Before anything is written, in a dry run as in a real one, a kind's new files must fit
// the free space of their folder with a margin; a kind that does not is refused, and the
// others that fit are folded.
TEST(FoldProgram, AKindWhoseNewFilesDoNotFitTheFreeSpaceIsRefused) {
    struct Case {
        std::uint64_t Free;
        std::vector<std::string> Lines;  // of map (1568 bytes), tiledata (430408 bytes); each
                                         // needs 1 % and 1000000 bytes more
    };
    // The map needs 1568 + 15 + 1000000 = 1001583 bytes and the tile data 430408 + 4304 + 1000000
    // = 1434712, with the 1 % rounded down. The rows sit at these limits: exactly enough passes,
    // and 1434711 is one byte short for the tile data. Messages show tenths of a megabyte, so a
    // refusal can print the same figure for what is needed and what is free.
    const Case cases[] = {
        {1001583, {std::string(FoldedMap), "tiledata: refused: needs 1.4 MB, 1.0 MB free on c\n"}},
        {1434711, {std::string(FoldedMap), "tiledata: refused: needs 1.4 MB, 1.4 MB free on c\n"}},
        {1434712, {std::string(FoldedMap), std::string(FoldedTiledata)}},
        {1000000, {"map: refused: needs 1.0 MB, 1.0 MB free on c\n",
                   "tiledata: refused: needs 1.4 MB, 1.0 MB free on c\n"}},
    };
    for (const Case& c : cases) {
        // A dry run must refuse the same kinds in the same words as a real one; only the verb of a
        // folded line differs.
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(std::to_string(c.Free) + (dry ? " free, dry run" : " free"));
            Client client;
            client.Fs.FreeBytes = c.Free;
            std::vector<std::string> args = {"--only", "map,tiledata", "verdata.mul", "c"};
            if (dry) {
                args.insert(args.begin(), "--dry-run");
            }
            const FoldRun run = RunFold(client.Fs, args);
            std::string expected;
            // Each line is copied, not referenced, because the dry run rewrites its text and the
            // same row serves the real run afterwards.
            for (std::string line : c.Lines) {
                if (dry && line.find(": folded ") != std::string::npos) {
                    // The 9 characters replaced are the word with its colon and both spaces, so
                    // the rest of the line keeps its wording.
                    line.replace(line.find(": folded "), 9, ": would fold ");
                }
                expected += line;
            }
            EXPECT_EQ(run.Out, expected);
            // The second line is the tile data's. A refusal has to come before its new file is
            // created, hence the look for a .new file as well.
            if (c.Lines[1].find("refused") != std::string::npos) {
                EXPECT_EQ(client.Fs.File("c/TileData.mul"), client.Tiledata);
                EXPECT_FALSE(client.Fs.HasFile("c/TileData.mul.new"));
            }
        }
    }
}

TEST(FoldProgram, ListPrintsTheCensusAndReadsNothingOfTheFolder) {
    Client client;
    bool touchedFolder = false;
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op, const std::string& path) {
        // A path that starts with c is the folder or something in it. This works because the patch
        // file's name starts with another letter; renaming either could make the check
        // meaningless.
        touchedFolder |= path.rfind("c", 0) == 0;
    };
    const FoldRun run = RunFold(client.Fs, {"--list", "verdata.mul", "c"});
    EXPECT_EQ(run.Status, 0);
    // The bytes are the sums of the entries' lengths, 5 + 3 for art, and a FileId without a kind
    // gets a dash. Unlike the output of a fold, the list leaves out kinds that have no entries.
    EXPECT_EQ(run.Out,
              "    FileId  kind         entries          bytes     blocks\n"
              "         0  map                1            196          1\n"
              "         4  art                2              8          2\n"
              "         5  -                  1              2          1\n"
              "         8  sound              1              4          1\n"
              "        30  tiledata           1           1188          1\n"
              "        99  -                  2              4          2\n");
    EXPECT_FALSE(touchedFolder);
}

TEST(FoldProgram, AnUnreadablePatchFileOrFolderExitsWithOneAndWritesNothing) {
    Client client;
    FoldRun run = RunFold(client.Fs, {"missing.mul", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "quorvane-fold: Cannot open file missing.mul (no such file)\n");

    // Two bytes cannot hold the 4-byte count, so the file is rejected before an entry is looked
    // for.
    client.Fs.SetFile("short.mul", Bytes{1, 0});
    run = RunFold(client.Fs, {"short.mul", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-fold: The patch file short.mul is damaged: it is shorter than the 4 bytes "
              "of its entry count\n");

    // The listing of the folder fails before a kind is begun. The message therefore goes to stderr
    // under the program's name, and stdout stays empty instead of holding a line for each kind.
    client.Fs.BeforeOp = [](MemoryFileSystem::Op op, const std::string& path) {
        if (op == MemoryFileSystem::Op::List) {
            throw FolderReadError(path, "Permission denied");
        }
    };
    run = RunFold(client.Fs, {"verdata.mul", "c"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "quorvane-fold: Cannot read folder c (Permission denied)\n");
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
}

TEST(FoldProgram, UsageErrorsExitWithTwo) {
    Client client;
    // No operand at all, one where two are needed, an unknown kind and an unknown option. They end
    // with 2, which a script can tell from the 1 of a run that started and did not fully succeed.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"verdata.mul"},
                                                 {"--only", "tiles", "verdata.mul", "c"},
                                                 {"--frobnicate", "verdata.mul", "c"}}) {
        const FoldRun run = RunFold(client.Fs, args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.rfind("quorvane-fold: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find("Try 'quorvane-fold --help'"), std::string::npos) << run.Err;
    }
    // The whole message is pinned for this one case. It spells out the list of kinds, so it has to
    // change together with their table.
    const FoldRun unknown = RunFold(client.Fs, {"--only", "tiles", "verdata.mul", "c"});
    EXPECT_EQ(unknown.Err,
              "quorvane-fold: unknown kind 'tiles' for --only (the kinds are map, statics, art, "
              "anim, sound, texmaps, gumps, multi, skills, tiledata, animdata)\n"
              "Try 'quorvane-fold --help' for more information.\n");
    EXPECT_EQ(client.Fs.File("c/map0.mul"), client.Map);
}

// Lines that cannot be written are no silent success: the kinds are folded, but the exit
// status says that the report is lost.
TEST(FoldProgram, LinesThatCannotBeWrittenExitWithOne) {
    Client client;
    const programs::TempDir dir;
    // The file must exist before it can be opened for reading, the mode that makes output to it
    // fail.
    testing::WriteBytes(dir / "out", {});
    std::FILE* out = std::fopen((dir / "out").c_str(), "r");  // every write fails
    ASSERT_NE(out, nullptr);
    std::FILE* err = programs::TempStream();
    const char* argv[] = {"quorvane-fold", "--only", "map", "verdata.mul", "c"};
    const int status = RunFoldProgram(5, argv, out, err, false, client.Fs);
    // Nothing can be read back from this stream, so it is not handed to Contents and the test
    // closes it itself.
    std::fclose(out);
    EXPECT_EQ(status, 1);
    // Only the start is compared, as the reason in the brackets comes from the system and its
    // wording can vary.
    EXPECT_EQ(
        Contents(err).rfind("quorvane-fold: folded, but the summary could not be written (", 0),
        0u);
    EXPECT_NE(client.Fs.File("c/map0.mul"), client.Map);
}

TEST(FoldProgram, HelpAndVersion) {
    // An empty file system will do: both options must succeed with neither a patch file nor a
    // folder present.
    MemoryFileSystem fs;
    const FoldRun help = RunFold(fs, {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind("Usage: quorvane-fold [options] PATCHFILE DIR\n", 0), 0u);
    EXPECT_NE(help.Out.find("  gumps     12: gumpidx.mul, gumpart.mul or gumpartLegacyMUL.uop\n"), std::string::npos);
    const FoldRun version = RunFold(fs, {"-V"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "quorvane-fold 1.0.0\n");
}

// A kind whose fold would give its files byte for byte is left alone: the second fold
// writes nothing at all, in a dry run it says the same; a kind whose file was changed
// since is folded again.
TEST(FoldProgram, AKindAlreadyFoldedHasNothingToChange) {
    Client client;
    // Leaving sound out lets this fold end with 0, so that the ASSERT can demand a fully folded
    // state before the rest of the test builds on it.
    ASSERT_EQ(RunFold(client.Fs, {"--only", "art,map,tiledata", "verdata.mul", "c"}).Status, 0);
    const Bytes map = client.Fs.File("c/map0.mul");
    const Bytes tiledata = client.Fs.File("c/TileData.mul");
    std::vector<MemoryFileSystem::Op> changes;
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string&) {
        using Op = MemoryFileSystem::Op;
        if (op == Op::Create || op == Op::Write || op == Op::Replace || op == Op::Remove ||
            op == Op::LinkBackup || op == Op::WriteInPlace) {
            changes.push_back(op);
        }
    };
    // The second pass is a real run with --backup. With no file to replace it must not make a
    // backup either, which the hook and the look for map0.mul.bak below both confirm.
    for (const char* dry : {"--dry-run", "--backup"}) {
        SCOPED_TRACE(dry);
        const FoldRun again =
            RunFold(client.Fs, {dry, "--only", "art,map,tiledata", "verdata.mul", "c"});
        EXPECT_EQ(again.Status, 0);
        EXPECT_EQ(again.Out,
                  "map: nothing to change (1 patch already in map0.mul)\n"
                  "art: nothing to change (2 patches already in ArtIdx.mul and Art.MUL)\n"
                  "tiledata: nothing to change (1 patch already in TileData.mul)\n");
        // The prefix stops after MB because a dry run goes on in other words than a real one.
        EXPECT_EQ(again.Closing.rfind("3 kinds: 3 nothing to change; 0.0 MB ", 0), 0u)
            << again.Closing;
        EXPECT_EQ(changes.size(), 0u);
    }
    EXPECT_FALSE(client.Fs.HasFile("c/map0.mul.bak"));
    client.Fs.BeforeOp = nullptr;

    // A group the patch replaces, changed back by hand; and one the patch leaves alone.
    for (const std::size_t group : {7u, 3u}) {
        SCOPED_TRACE("group " + std::to_string(group));
        Bytes changed = map;
        // Flipping all bits is sure to change the byte; in group 7 it is byte 7 * 196 + 5 = 1377.
        // That group takes the patch again, so the map returns to its folded form. In group 3 a
        // fold would keep the changed byte and so give the very file it found, hence nothing to
        // change.
        changed[group * 196 + 5] ^= 0xFF;
        client.Fs.SetFile("c/map0.mul", changed);
        const FoldRun run = RunFold(client.Fs, {"--only", "map", "verdata.mul", "c"});
        EXPECT_EQ(run.Out, group == 7 ? std::string(FoldedMap)
                                      : "map: nothing to change (1 patch already in map0.mul)\n");
        EXPECT_EQ(client.Fs.File("c/map0.mul"), group == 7 ? map : changed);
    }
    // Art's data file one byte longer: the layout is no longer compact.
    Bytes longer = client.Fs.File("c/Art.MUL");
    // The extra byte belongs to no record, so a fold would drop it and write 24 bytes again. The
    // result differs from the file, and art is folded afresh although both patches are in it.
    longer.push_back(0);
    client.Fs.SetFile("c/Art.MUL", longer);
    const FoldRun art = RunFold(client.Fs, {"--only", "art", "verdata.mul", "c"});
    EXPECT_NE(art.Out.find("art: folded 2 patches"), std::string::npos) << art.Out;
    EXPECT_EQ(client.Fs.File("c/TileData.mul"), tiledata);
}

TEST(FoldProgram, FoldingTwiceGivesTheSameBytes) {
    Client client;
    RunFold(client.Fs, {"verdata.mul", "c"});
    std::vector<Bytes> once;
    for (const char* path : {"c/ArtIdx.mul", "c/Art.MUL", "c/map0.mul", "c/TileData.mul"}) {
        once.push_back(client.Fs.File(path));
    }
    const FoldRun again = RunFold(client.Fs, {"verdata.mul", "c"});
    EXPECT_EQ(again.Status, 1);  // sound still has no files
    // The loop below lists the paths in the same order as the one above; that order alone pairs
    // each saved copy with its file.
    std::size_t i = 0;
    for (const char* path : {"c/ArtIdx.mul", "c/Art.MUL", "c/map0.mul", "c/TileData.mul"}) {
        EXPECT_EQ(client.Fs.File(path), once[i++]) << path;
    }
}

// The statics files of a client folder, and a patch file of statics patches.
struct StaticsClient {
    MemoryFileSystem Fs;
    Bytes Patch, Index, Data;

    StaticsClient() {
        StaticsBuilder statics;
        statics.Add(0, Pattern(20, 1), 5).Add(9, Pattern(8, 2), 6);
        PatchFileBuilder patch;
        // The last patch for a block wins: block 9 first gets 4 bytes, then an empty patch, and
        // ends empty. Block 3 gets 6 bytes and block 0 keeps its 20, so the new data file has 26
        // bytes and two of the 393216 blocks hold data.
        patch.Add(StaticsFileId, 9, Pattern(4, 3), 77).Add(StaticsFileId, 9, {});
        patch.Add(StaticsFileId, 3, Pattern(6, 4), 88);
        Patch = patch.Build();
        Index = statics.Index();
        Data = statics.Data();
        Fs.SetFile("v.mul", Patch);
        Fs.SetFile("c/Staidx0.mul", Index);
        Fs.SetFile("c/Statics0.mul", Data);
    }
};

TEST(FoldProgram, StaticsAreFoldedByTheStaticsConversion) {
    StaticsClient client;
    const FoldRun run = RunFold(client.Fs, {"--only", "statics", "v.mul", "c"});
    EXPECT_EQ(run.Status, 0);
    // Three patches are counted although the second for block 9 overrides the first. The emptied
    // block is among the 393214 empty ones, as the line for statics has no separate count for it.
    EXPECT_EQ(run.Out,
              "statics: folded 3 patches into Staidx0.mul and Statics0.mul (393216 blocks: 1 "
              "patched, 1 copied, 393214 empty; new data file 26 bytes)\n");
    // The fixture's model is given the bytes from before the fold, which is why the client keeps
    // copies of them outside its file system.
    const testing::Statics expected =
        testing::ExpectedConversion(client.Patch, client.Index, client.Data);
    EXPECT_EQ(client.Fs.File("c/Staidx0.mul"), expected.Index);
    EXPECT_EQ(client.Fs.File("c/Statics0.mul"), expected.Data);
    EXPECT_FALSE(client.Fs.HasFile("c/Staidx0.mul.bak"));
    EXPECT_EQ(client.Fs.OpenFiles(), 0);
}

// The statics kind's broken rules read "refused:" as every other kind's do, and the
// other kinds are still folded.
TEST(FoldProgram, StaticsThatBreakTheirRulesAreRefused) {
    struct Case {
        const char* Name;
        // A plain function pointer is enough because the lambdas capture nothing. It is called
        // after the good files are set, so a row states only its own damage.
        void (*Break)(StaticsClient& client);
        std::string Line;
    };
    // In the first row 120 bytes are 10 records, where 393216 blocks of 12 bytes need 4718592. In
    // the second the data file is cut to 10 bytes, while block 0 still claims 20.
    const Case cases[] = {
        {"an index shorter than a map",
         [](StaticsClient& c) { c.Fs.SetFile("c/Staidx0.mul", Bytes(120, 0xFF)); },
         "statics: refused: The statics index c/Staidx0.mul is damaged: it holds 120 bytes, "
         "fewer than the 4718592 of its 393216 blocks"},
        {"a block outside the data file",
         [](StaticsClient& c) { c.Fs.SetFile("c/Statics0.mul", Pattern(10, 1)); },
         "statics: refused: Block 0 of the statics index c/Staidx0.mul points outside "
         "c/Statics0.mul (bytes 0 to 20 of 10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StaticsClient client;
        // The map gives the run a second kind, to prove that it is folded alongside the refused
        // statics.
        client.Fs.SetFile("c/map0.mul", Pattern(196 * 8, 3));
        PatchFileBuilder patch;
        patch.Add(StaticsFileId, 9, Pattern(4, 3)).Add(0, 7, Pattern(196, 12));
        client.Fs.SetFile("v.mul", patch.Build());
        c.Break(client);
        // Taken after the damage, because the run must leave the index as it found it, not as the
        // client first had it.
        const Bytes index = client.Fs.File("c/Staidx0.mul");
        const FoldRun run = RunFold(client.Fs, {"--only", "map,statics", "v.mul", "c"});
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out,
                  "map: folded 1 patch into map0.mul (8 groups: 1 replaced)\n" + c.Line + "\n");
        EXPECT_EQ(run.Closing, "2 kinds: 1 folded, 1 refused; 0.0 MB written in T s");
        EXPECT_EQ(client.Fs.File("c/Staidx0.mul"), index);
    }
}

TEST(FoldProgram, StaticsDryRunWritesNothingAndBackupKeepsTheOldPair) {
    StaticsClient client;
    bool wrote = false;
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string&) {
        wrote |= op == MemoryFileSystem::Op::Create || op == MemoryFileSystem::Op::Write ||
                 op == MemoryFileSystem::Op::Replace || op == MemoryFileSystem::Op::LinkBackup;
    };
    // Even with --backup a dry run must not make a backup, so the hook watches for LinkBackup too.
    const FoldRun dry = RunFold(client.Fs, {"--dry-run", "--backup", "v.mul", "c"});
    // The patch file holds statics patches only and all of them can be folded, so the status is 0
    // although --only is not given.
    EXPECT_EQ(dry.Status, 0);
    EXPECT_NE(dry.Out.find("statics: would fold 3 patches into Staidx0.mul and Statics0.mul "
                           "(393216 blocks: 1 patched, 1 copied, 393214 empty; new data file 26 "
                           "bytes)\n"),
              std::string::npos)
        << dry.Out;
    EXPECT_FALSE(wrote);
    EXPECT_EQ(client.Fs.File("c/Staidx0.mul"), client.Index);
    EXPECT_EQ(client.Fs.File("c/Statics0.mul"), client.Data);

    client.Fs.BeforeOp = nullptr;
    const FoldRun real = RunFold(client.Fs, {"--backup", "v.mul", "c"});
    EXPECT_EQ(real.Status, 0);
    EXPECT_EQ(client.Fs.File("c/Staidx0.mul.bak"), client.Index);
    EXPECT_EQ(client.Fs.File("c/Statics0.mul.bak"), client.Data);
    EXPECT_NE(client.Fs.File("c/Statics0.mul"), client.Data);
}

// A dry run makes the real run's check of the old files too: a read-only one is reported
// by both, for each layout and the statics rules, and neither writes anything.
TEST(FoldProgram, ADryRunReportsAnOldFileThatCannotBeReplaced) {
    struct Case {
        const char* Kind;
        const char* ReadOnlyFile;
    };
    // One kind for each way of folding: index and data, fixed groups, statics. The read-only file
    // is in turn the data file, the only file and the index, so the check has to cover both files
    // of a pair.
    for (const Case& c : {Case{"art", "c/Art.MUL"}, Case{"map", "c/map0.mul"},
                          Case{"statics", "c/Staidx0.mul"}}) {
        SCOPED_TRACE(c.Kind);
        Client client;
        StaticsClient statics;
        const bool isStatics = std::string(c.Kind) == "statics";
        // Statics come with their own client and another name for the patch file. What follows
        // goes through this reference, and the client that was not chosen stays idle.
        MemoryFileSystem& fs = isStatics ? statics.Fs : client.Fs;
        const std::string patch = isStatics ? "v.mul" : "verdata.mul";
        fs.SetReadOnly(c.ReadOnlyFile, true);
        const std::string line = std::string(c.Kind) + ": failed: Cannot replace file " +
                                 c.ReadOnlyFile + ": it is read-only";
        bool wrote = false;
        fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string&) {
            wrote |= op == MemoryFileSystem::Op::Create || op == MemoryFileSystem::Op::Write ||
                     op == MemoryFileSystem::Op::Replace || op == MemoryFileSystem::Op::Remove;
        };
        const FoldRun dry = RunFold(fs, {"--dry-run", "--only", c.Kind, patch, "c"});
        EXPECT_EQ(dry.Status, 1);
        EXPECT_EQ(dry.Out, line + "\n");
        EXPECT_FALSE(wrote);

        // The hook is still in place, so this also proves that a real run checks the old file
        // before it creates a new one.
        const FoldRun real = RunFold(fs, {"--only", c.Kind, patch, "c"});
        EXPECT_EQ(real.Status, 1);
        EXPECT_EQ(real.Out, line + "\n");
        EXPECT_FALSE(wrote);
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

TEST(FoldProgram, ADryRunAfterAnUnfinishedReplacementSaysSoAndChangesNothing) {
    StaticsClient client;
    int replaces = 0;
    client.Fs.BeforeOp = [&](MemoryFileSystem::Op op, const std::string& path) {
        // As with art, the index is replaced first and the data second. Failing the second leaves
        // the new index beside the old data.
        if (op == MemoryFileSystem::Op::Replace && ++replaces == 2) {
            throw ReplaceError(path, reasons::InputOutput);
        }
    };
    EXPECT_EQ(RunFold(client.Fs, {"v.mul", "c"}).Status, 1);
    client.Fs.BeforeOp = nullptr;
    // This is already the new index, not client.Index. The dry run has to leave it alone, and with
    // it the .commit file that marks the replacement as unfinished.
    const Bytes index = client.Fs.File("c/Staidx0.mul");
    ASSERT_TRUE(client.Fs.HasFile("c/Staidx0.mul.commit"));

    const FoldRun dry = RunFold(client.Fs, {"--dry-run", "v.mul", "c"});
    EXPECT_EQ(dry.Status, 1);
    EXPECT_NE(dry.Out.find("statics: failed: An earlier run left the replacement of "
                           "c/Staidx0.mul unfinished (c/Staidx0.mul.commit); a real run finishes "
                           "it first, so a dry run cannot tell what it would fold\n"),
              std::string::npos)
        << dry.Out;
    EXPECT_TRUE(client.Fs.HasFile("c/Staidx0.mul.commit"));
    EXPECT_EQ(client.Fs.File("c/Staidx0.mul"), index);
    EXPECT_EQ(client.Fs.File("c/Statics0.mul"), client.Data);

    // The same command without --dry-run first completes the data file and then finds all 3
    // patches present, so the folder ends as it would after a fold that was not interrupted.
    const FoldRun real = RunFold(client.Fs, {"v.mul", "c"});
    EXPECT_EQ(real.Status, 0);
    EXPECT_NE(real.Out.find("statics: Finished the replacement an earlier run left unfinished: "
                            "c/Statics0.new was put in place of c/Statics0.mul\nstatics: nothing "
                            "to change (3 patches already in Staidx0.mul and Statics0.mul)\n"),
              std::string::npos)
        << real.Out;
    const testing::Statics expected =
        testing::ExpectedConversion(client.Patch, client.Index, client.Data);
    EXPECT_EQ(client.Fs.File("c/Staidx0.mul"), expected.Index);
    EXPECT_EQ(client.Fs.File("c/Statics0.mul"), expected.Data);
}

// ---- The real program on real files ------------------------------------------------

// The client folder on disk, in `dir`.
void WriteClient(const Client& client, const programs::TempDir& dir) {
    // The files are read from client.Fs, so this must be called before that folder is folded in
    // memory, or the disk copy would start from folded files. The file hues.mul goes along as one
    // that no kind claims.
    for (const char* name : {"ArtIdx.mul", "Art.MUL", "map0.mul", "TileData.mul", "hues.mul"}) {
        testing::WriteBytes(dir / name, client.Fs.File(std::string("c/") + name));
    }
    testing::WriteBytes(dir / "verdata.mul", client.Patch);
}

TEST(FoldProcess, FoldsARealFolderAsTheEngineDoesInMemory) {
    Client client;
    const programs::TempDir dir;
    WriteClient(client, dir);
    const programs::ProgramRun run = programs::RunProgram(
        programs::FoldProgram(), {"--backup", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 1);  // the sound files are missing
    EXPECT_EQ(run.Err, "");    // stderr is no terminal: no bar
    EXPECT_NE(run.Out.find(FoldedArt), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(FoldedTiledata), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("sound: 1 patch not folded: files missing in " + dir.Path() +
                           ": soundidx.mul, sound.mul\n"),
              std::string::npos)
        << run.Out;

    // The in-memory fold runs only now, after the copy on disk was made from the unfolded client,
    // and its result is the reference for the real program.
    RunFold(client.Fs, {"verdata.mul", "c"});
    for (const char* name : {"ArtIdx.mul", "Art.MUL", "map0.mul", "TileData.mul"}) {
        EXPECT_TRUE(testing::ReadBytes(dir / name) == client.Fs.File(std::string("c/") + name))
            << name;
    }
    EXPECT_TRUE(testing::ReadBytes(dir / "Art.MUL.bak") == client.ArtData);
    EXPECT_TRUE(testing::ReadBytes(dir / "map0.mul.bak") == client.Map);
    EXPECT_TRUE(testing::ReadBytes(dir / "verdata.mul") == client.Patch);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is unspecified, so the names are sorted; capitals come
    // before small letters. The full list shows that no temporary file stays behind and that the
    // files which were not replaced, hues.mul and the patch file, have no backup.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Art.MUL", "Art.MUL.bak", "ArtIdx.mul", "ArtIdx.mul.bak",
                                        "TileData.mul", "TileData.mul.bak", "hues.mul", "map0.mul",
                                        "map0.mul.bak", "verdata.mul"}));

    // A second run leaves the same bytes.
    const programs::ProgramRun again =
        programs::RunProgram(programs::FoldProgram(), {dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(again.Status, 1);
    for (const char* name : {"ArtIdx.mul", "Art.MUL", "map0.mul", "TileData.mul"}) {
        EXPECT_TRUE(testing::ReadBytes(dir / name) == client.Fs.File(std::string("c/") + name))
            << name;
    }
}

// A reader that went away (`quorvane-fold ... | head -1`) neither ends the run part way
// nor goes unsaid: every kind is folded, and the lost lines are reported.
TEST(FoldProcess, AClosedPipeOnStdoutStillFoldsEveryKind) {
    Client client;
    const programs::TempDir dir;
    WriteClient(client, dir);
    const programs::ProgramRun run = programs::RunWithClosedOutput(
        programs::FoldProgram(), {"--only", "map,art,tiledata", dir / "verdata.mul", dir.Path()});
    // By default a write to a closed pipe ends a process with SIGPIPE. A 0 here means that the
    // program went on and exited by itself, with its own status.
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quorvane-fold: folded, but the summary could not be written (Broken pipe)\n");
    // This fold covers all kinds, but as sound has no files it changes the same four files as the
    // restricted run on disk.
    RunFold(client.Fs, {"verdata.mul", "c"});
    for (const char* name : {"ArtIdx.mul", "Art.MUL", "map0.mul", "TileData.mul"}) {
        EXPECT_TRUE(testing::ReadBytes(dir / name) == client.Fs.File(std::string("c/") + name))
            << name;
    }
}

// Operands that are plainly wrong are named as such before anything is read, and a
// patch file that is none gets a line after the error that tells what it looks like.
TEST(FoldProcess, WrongOperandsSayWhatTheyAre) {
    Client client;
    const programs::TempDir dir;
    WriteClient(client, dir);
    const std::string patch = dir / "verdata.mul";
    const std::string index = dir / "ArtIdx.mul";
    // The art data file read as a patch file: its first four bytes count the entries.
    const std::uint64_t count = DecodeFixed32(client.ArtData.data());
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    // Two folders get no hint, as no order of them would be right. A folder followed by a file
    // gets one, since swapping them gives a valid command. The table size expected for the art
    // data is 4 + 20 * count, worked out in 64 bits so that a large count cannot wrap.
    const Case cases[] = {
        {{dir.Path(), dir.Path()}, dir.Path() + " is a folder, not a file\n"},
        {{dir.Path(), patch},
         dir.Path() + " is a folder, not a file\nquorvane-fold: hint: " + patch +
             " is a file and " + dir.Path() + " a folder (the order is PATCHFILE DIR)\n"},
        {{patch, index}, index + " is a file, not a folder\n"},
        {{"--list", dir.Path()}, dir.Path() + " is a folder, not a file\n"},
        {{dir / "Art.MUL", dir.Path()},
         "The patch file " + dir / "Art.MUL" + " is damaged: its table of " +
             std::to_string(count) + " entries needs " + std::to_string(4 + 20 * count) +
             " bytes, but the file has " + std::to_string(client.ArtData.size()) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        const programs::ProgramRun run = programs::RunProgram(programs::FoldProgram(), c.Args);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "quorvane-fold: " + c.Err);
        // Whichever operand is wrong, the folder must come through unchanged; the map stands for
        // it here.
        EXPECT_TRUE(testing::ReadBytes(dir / "map0.mul") == client.Map);
    }
    // An index read as a patch file may hold no entry at all: nothing to fold, as before,
    // but said.
    const programs::ProgramRun run = programs::RunProgram(programs::FoldProgram(), {index, dir.Path()});
    // The first art record starts at offset 0, so the first four bytes of the index read as a
    // count of 0 entries. That is a well-formed patch file with nothing in it, hence status 0 and
    // the usual output, with the hint apart from it on stderr.
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Out.find("11 kinds: 11 no patches;"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Err, "quorvane-fold: hint: " + index +
                           ", given as the patch file, looks like an index of 12-byte records "
                           "(the patch file is usually verdata.mul)\n");
}

#if !defined(_WIN32)
// A client file that is a symbolic link stays one: the file it points at is folded, its
// new file written beside it. A file with another name (a hard link) is folded too, and
// its line says that the other name keeps the old bytes.
TEST(FoldProcess, LinksToClientFilesAreFollowedAndHardLinksNamed) {
    Client client;
    const programs::TempDir dir;
    WriteClient(client, dir);
    const programs::TempDir elsewhere;
    // The real file lies in another folder than its link, so a new file written beside the link
    // instead of beside the target would show up.
    std::filesystem::rename(dir / "map0.mul", elsewhere / "map-real.mul");
    std::filesystem::create_symlink(elsewhere / "map-real.mul", dir / "map0.mul");
    // A hard link is bound to the file and not to the name Art.MUL. When the fold puts a new file
    // under that name, the other name goes on pointing at the old one.
    std::filesystem::create_hard_link(dir / "Art.MUL", elsewhere / "art-copy.mul");

    const programs::ProgramRun run = programs::RunProgram(
        programs::FoldProgram(), {"--only", "map,art", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find(std::string(FoldedMap)), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(std::string(FoldedArt) + "art: the other names of " + dir / "Art.MUL" +
                           " keep the old bytes\n"),
              std::string::npos)
        << run.Out;

    RunFold(client.Fs, {"--only", "map,art", "verdata.mul", "c"});
    // Both the link and the path it holds are checked: replacing map0.mul in dir directly would
    // have turned the link into an ordinary file and left the target unfolded.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "map0.mul"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "map0.mul"), elsewhere / "map-real.mul");
    EXPECT_TRUE(testing::ReadBytes(elsewhere / "map-real.mul") == client.Fs.File("c/map0.mul"));
    // Looks for leftovers in both places, beside the target and beside the link.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "map-real.mul.new"));
    EXPECT_FALSE(std::filesystem::exists(dir / "map0.mul.new"));
    EXPECT_TRUE(testing::ReadBytes(dir / "Art.MUL") == client.Fs.File("c/Art.MUL"));
    EXPECT_TRUE(testing::ReadBytes(elsewhere / "art-copy.mul") == client.ArtData);
}
#endif

TEST(FoldProcess, DrawsOneBarPerKindOnATerminalUnlessQuiet) {
    Client client;
    const programs::TempDir dir;
    WriteClient(client, dir);
    const std::vector<std::string> args = {"--only", "art,map", dir / "verdata.mul", dir.Path()};
    const programs::ProgramRun run = programs::RunWithTerminal(programs::FoldProgram(), args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Forty marks are a finished bar. The carriage return before it redraws the bar in the same
    // line, so the captured text can hold earlier stages as well, and the test searches for the
    // last one only.
    const std::string full(40, '#');
    EXPECT_NE(run.Err.find("\rmap       [" + full + "] 100%\r\n"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("\rart       [" + full + "] 100%\r\n"), std::string::npos) << run.Err;
    // The bars follow the order of the kinds and not that of --only, which names art first.
    EXPECT_LT(run.Err.find("\rmap "), run.Err.find("\rart "));

    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "-q");
    const programs::ProgramRun silent = programs::RunWithTerminal(programs::FoldProgram(), quiet);
    EXPECT_EQ(silent.Status, 0);
    EXPECT_EQ(silent.Err, "");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// ---- --diffs ------------------------------------------------------------------------

Bytes Words(std::initializer_list<std::uint32_t> words) {
    // Writes each word as four bytes, lowest first, whatever the byte order of the machine: 1
    // becomes 01 00 00 00.
    Bytes bytes;
    for (const std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
        }
    }
    return bytes;
}

// Facet 2 with a map of four blocks and two map diffs of block 1, and statics diffs of
// blocks 0 and 2 over an index of four empty records; facet 0 with a map diff of block 3,
// which the folder's patch file patches too.
void DiffFolder(MemoryFileSystem& fs) {
    fs.SetFile("c/map2.mul", testing::Pattern(4 * 196, 1));
    // The list file names the blocks, and the data file beside it holds their contents in the same
    // order. The list 1, 1 thus gives two 196-byte versions of block 1, of which the last must
    // win. The capitals in the name test the lookup again.
    fs.SetFile("c/MAPDIFL2.MUL", Words({1, 1}));
    fs.SetFile("c/mapdif2.mul", testing::Pattern(2 * 196, 2));
    fs.SetFile("c/staidx2.mul", Bytes(4 * 12, 0xFF));
    fs.SetFile("c/statics2.mul", Bytes{});
    // Entry by entry, the list goes with the 12-byte records below. Block 0 gets offset 0, length
    // 7 and extra 5, which is all of stadif2.mul. Block 2 gets a record whose offset is
    // 0xFFFFFFFF, and that empties it.
    fs.SetFile("c/stadifl2.mul", Words({0, 2}));
    fs.SetFile("c/stadifi2.mul", Words({0, 7, 5, 0xFFFFFFFF, 0, 0}));
    fs.SetFile("c/stadif2.mul", testing::Pattern(7, 3));
    fs.SetFile("c/map0.mul", testing::Pattern(4 * 196, 4));
    fs.SetFile("c/mapdifl0.mul", Words({3}));
    fs.SetFile("c/mapdif0.mul", testing::Pattern(196, 5));
    fs.SetFile("c/verdata.mul",
               testing::PatchFileBuilder().Add(0, 3, testing::Pattern(196, 6)).Build());
}

TEST(FoldDiffsProgram, OneLinePerFacetKindTheListingAndTheBlocksBothSourcesName) {
    MemoryFileSystem fs;
    DiffFolder(fs);
    const FoldRun list = RunFold(fs, {"--diffs", "--list", "c"});
    EXPECT_EQ(list.Status, 0) << list.Err;
    // Facet 0 has map diffs only, so it gets no statics line, and facets without diff files do not
    // appear. The block that both sources name is map block 3, in mapdifl0.mul and in verdata.mul.
    EXPECT_EQ(list.Out,
              "facet 0: mapdifl0.mul, mapdif0.mul\n"
              "  map: 1 block, 0 named more than once, 1 also patched by the patch file\n"
              "facet 2: MAPDIFL2.MUL, mapdif2.mul, stadifl2.mul, stadifi2.mul, stadif2.mul\n"
              "  map: 2 blocks, 1 named more than once, 0 also patched by the patch file\n"
              "  statics: 2 blocks, 0 named more than once, 1 empty, 0 also patched by the "
              "patch file\n");
    const FoldRun dry = RunFold(fs, {"--diffs", "--dry-run", "--facets", "0", "c"});
    EXPECT_EQ(dry.Status, 0) << dry.Err;
    // Unlike the listing, a fold does give facet 0 a statics line. A block that both sources patch
    // does not stop the fold or change the status; it is reported because the outcome depends on
    // the order of the two folds.
    EXPECT_EQ(dry.Out,
              "facet 0 map: would fold 1 patch into map0.mul (4 groups: 1 replaced)\n"
              "facet 0 statics: no diff files\n"
              "facet 0 map: 1 block is also patched by the patch file; the fold that runs last "
              "decides them\n");
    const FoldRun fold = RunFold(fs, {"--diffs", "--facets", "2", "c"});
    EXPECT_EQ(fold.Status, 0) << fold.Err;
    // There are two map patches but one group replaced, as both are for block 1. Among the
    // statics, block 0 is patched and three are empty: 1 and 3 as they were before, and 2 through
    // its diff.
    EXPECT_EQ(fold.Out,
              "facet 2 map: folded 2 patches into map2.mul (4 groups: 1 replaced; 1 block named "
              "more than once, the last entry folded)\n"
              "facet 2 statics: folded 2 patches into staidx2.mul and statics2.mul (4 blocks: 1 "
              "patched, 0 copied, 3 empty; new data file 7 bytes)\n");
    // The old data file was empty, so the new one is just the 7 bytes of block 0. The index holds
    // its record followed by three empty ones, each with all three numbers 0xFFFFFFFF.
    EXPECT_EQ(fs.File("c/statics2.mul"), testing::Pattern(7, 3));
    EXPECT_EQ(fs.File("c/staidx2.mul"),
              Words({0, 7, 5, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
}

// A diff fold with --backup keeps each facet's replaced files, and --restore puts them all
// back: facet 0's as the patch file's map, facet 2's in lines of their own, which a
// restore prints only for a facet that has backups.
TEST(FoldDiffsProgram, TheBackupsOfEveryFacetAreRestored) {
    MemoryFileSystem fs;
    DiffFolder(fs);
    const Bytes map0 = fs.File("c/map0.mul"), map2 = fs.File("c/map2.mul");
    const Bytes index2 = fs.File("c/staidx2.mul"), data2 = fs.File("c/statics2.mul");
    // Without --facets the facets that have diff files are folded, 0 and 2 here. The others have
    // none, and that does not cost the status.
    const FoldRun fold = RunFold(fs, {"--diffs", "--backup", "c"});
    ASSERT_EQ(fold.Status, 0) << fold.Err;
    // If the fold had changed nothing, the comparisons after the restore would hold without
    // proving anything.
    ASSERT_NE(fs.File("c/map2.mul"), map2);
    const FoldRun restore = RunFold(fs, {"--restore", "c"});
    EXPECT_EQ(restore.Status, 0) << restore.Err;
    EXPECT_EQ(restore.Out,
              "map: restored map0.mul from its backup\n"
              "statics: no backup\nart: no backup\nanim: no backup\nsound: no backup\n"
              "texmaps: no backup\ngumps: no backup\nmulti: no backup\nskills: no backup\n"
              "tiledata: no backup\nanimdata: no backup\n"
              "facet 2 map: restored map2.mul from its backup\n"
              "facet 2 statics: restored staidx2.mul and statics2.mul from their backups\n");
    EXPECT_EQ(fs.File("c/map0.mul"), map0);
    EXPECT_EQ(fs.File("c/map2.mul"), map2);
    EXPECT_EQ(fs.File("c/staidx2.mul"), index2);
    EXPECT_EQ(fs.File("c/statics2.mul"), data2);
    for (const char* gone : {"c/map0.mul.bak", "c/map2.mul.bak", "c/staidx2.mul.bak",
                             "c/statics2.mul.bak"}) {
        EXPECT_FALSE(fs.HasFile(gone)) << gone;
    }
}

TEST(FoldDiffsProgram, OptionErrorsNameTheOptionAndWhatItTakes) {
    // The two ranges differ: 0 is good for --facets and an error for --make-facet. Art is a kind
    // elsewhere, but a diff fold knows only map and statics. In a plain fold --facets is refused
    // and not silently ignored.
    struct Case {
        std::vector<std::string> Args;
        std::string Error;
    } cases[] = {
        {{"--diffs"}, "no folder given for --diffs"},
        {{"--diffs", "a", "b"}, "expected DIR with --diffs, but got 2 operands"},
        {{"--diffs", "--facets", "0,7", "c"},
         "--facets takes facet numbers from 0 to 5, separated by commas, not '7'"},
        {{"--diffs", "--make-facet", "0", "c"},
         "--make-facet takes a facet number from 1 to 5 (facet 0's files are what it starts "
         "from), not '0'"},
        {{"--diffs", "--only", "art", "c"},
         "unknown kind 'art' for --only with --diffs (the kinds are map, statics)"},
        {{"--facets", "1", "verdata.mul", "c"}, "--facets takes effect only with --diffs"},
    };
    for (const Case& c : cases) {
        // The folder is filled as for a working fold, so a status of 2 can come only from the
        // options.
        MemoryFileSystem fs;
    DiffFolder(fs);
        const FoldRun run = RunFold(fs, c.Args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Err, "quorvane-fold: " + c.Error +
                               "\nTry 'quorvane-fold --help' for more information.\n");
    }
}

}  // namespace
}  // namespace quorvane
