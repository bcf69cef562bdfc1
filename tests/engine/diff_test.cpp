// The fold of the facets' diff files, on the in-memory file system, against a model of the
// diff fold written here without any of the engine's code.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/diff_source.h"
#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/formats.h"
#include "fixture.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::MessageOf;
using testing::Pattern;
using Op = MemoryFileSystem::Op;

const std::string Dir = "c";

std::string In(const std::string& name) {
    return Dir + "/" + name;
}

void Put32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// One facet's files and diffs, as a test writes them.
struct Facet {
    Bytes Map, Index, Data;                     // the facet's own files
    Bytes MapList, MapDiffs;                    // mapdifl, mapdif
    Bytes StaticsList, StaticsIndex, Statics;   // stadifl, stadifi, stadif

    void AddMapDiff(std::uint32_t block, unsigned char seed) {
        Put32(MapList, block);
        const Bytes bytes = Pattern(196, seed);
        MapDiffs.insert(MapDiffs.end(), bytes.begin(), bytes.end());
    }
    // A statics diff with `count` statics (0: the block loses its statics, as an offset of
    // 0xFFFFFFFF does when `noOffset`).
    void AddStaticsDiff(std::uint32_t block, std::uint32_t count, std::uint32_t extra,
                        bool noOffset = false) {
        Put32(StaticsList, block);
        Put32(StaticsIndex, noOffset ? NoData : static_cast<std::uint32_t>(Statics.size()));
        Put32(StaticsIndex, count * 7);
        Put32(StaticsIndex, extra);
        const Bytes bytes = Pattern(count * 7, static_cast<unsigned char>(block));
        Statics.insert(Statics.end(), bytes.begin(), bytes.end());
    }

    void Install(MemoryFileSystem& fs, int n, bool ownFiles = true) const {
        const std::string f = std::to_string(n);
        if (ownFiles) {
            fs.SetFile(In("map" + f + ".mul"), Map);
            fs.SetFile(In("staidx" + f + ".mul"), Index);
            fs.SetFile(In("statics" + f + ".mul"), Data);
        }
        fs.SetFile(In("mapdifl" + f + ".mul"), MapList);
        fs.SetFile(In("mapdif" + f + ".mul"), MapDiffs);
        fs.SetFile(In("stadifl" + f + ".mul"), StaticsList);
        fs.SetFile(In("stadifi" + f + ".mul"), StaticsIndex);
        fs.SetFile(In("stadif" + f + ".mul"), Statics);
    }

    // A facet of `blocks` blocks: a map of patterned blocks, statics in every third block,
    // some old records empty in each of the three ways, one pair sharing bytes.
    static Facet Typical(std::uint32_t blocks) {
        Facet f;
        f.Map = Pattern(blocks * 196, 3);
        testing::StaticsBuilder statics(blocks);
        for (std::uint32_t b = 0; b < blocks; b += 3) {
            statics.Add(b, Pattern(7 * (b % 4 + 1), static_cast<unsigned char>(b)), b * 5);
        }
        statics.SetRecord(1, {0, 0, 9}).SetRecord(2, {NoData, 14, 1}).SetRecord(4, {0, NoData, 2});
        statics.SetRecord(5, {0, 7, 0x55});  // the bytes of block 0
        f.Index = statics.Index();
        f.Data = statics.Data();
        f.AddMapDiff(7, 1);
        f.AddMapDiff(blocks - 1, 2);  // the last block
        f.AddMapDiff(7, 4);           // named twice: the later entry wins
        f.AddStaticsDiff(1, 2, 0xAB);
        f.AddStaticsDiff(9, 3, 0xCD);
        f.AddStaticsDiff(12, 0, 0);           // empties a block that had statics
        f.AddStaticsDiff(15, 2, 7, true);     // no statics, by its offset
        f.AddStaticsDiff(9, 1, 0xEF);         // named twice: the later entry wins
        f.AddStaticsDiff(blocks - 1, 4, 3);   // the last block
        return f;
    }
};

using testing::DiffFold;

DiffFold Model(const Facet& f) {
    return testing::ExpectedDiffFold(f.Map, f.Index, f.Data, f.MapList, f.MapDiffs, f.StaticsList,
                                     f.StaticsIndex, f.Statics);
}

// Each kind's outcome, by the kind's name.
struct Outcomes {
    std::map<std::string, KindOutcome> Lines;
};

class Recorder final : public FoldObserver {
  public:
    ProgressDisplay& StartKind(const FoldKind&) override { return progress_; }
    void KindDone(const KindOutcome& outcome) override {
        Seen.Lines[std::string(outcome.Kind->Name)] = outcome;
    }
    Outcomes Seen;

  private:
    ProgressDisplay progress_;
};

Outcomes FoldAll(MemoryFileSystem& fs, bool dryRun = false, int makeFacet = -1) {
    DiffRequest request;
    request.Dir = Dir;
    request.Options.DryRun = dryRun;
    request.MakeFacet = makeFacet;
    Recorder recorder;
    FoldDiffs(request, recorder, fs);
    return recorder.Seen;
}

void ExpectFacet(const MemoryFileSystem& fs, int n, const DiffFold& want) {
    const std::string f = std::to_string(n);
    EXPECT_TRUE(fs.File(In("map" + f + ".mul")) == want.Map) << "map" << f;
    EXPECT_TRUE(fs.File(In("staidx" + f + ".mul")) == want.Index) << "staidx" << f;
    EXPECT_TRUE(fs.File(In("statics" + f + ".mul")) == want.Data) << "statics" << f;
}

TEST(FoldDiffs, EveryFacetFoldsAsTheModelHasItAndASecondFoldChangesNothing) {
    MemoryFileSystem fs;
    const Facet felucca = Facet::Typical(64);
    const Facet ilshenar = Facet::Typical(40);
    felucca.Install(fs, 0);
    ilshenar.Install(fs, 2);
    const std::map<std::string, Bytes> diffFiles = [&] {
        std::map<std::string, Bytes> files;
        for (const std::string& name : fs.ListFolder(Dir)) {
            if (name.find("dif") != std::string::npos) {
                files[name] = fs.File(In(name));
            }
        }
        return files;
    }();
    Outcomes first = FoldAll(fs);
    ASSERT_EQ(first.Lines.size(), 4u);
    for (const auto& [name, outcome] : first.Lines) {
        EXPECT_EQ(outcome.Status, FoldStatus::Folded) << name << ": " << outcome.Message;
    }
    EXPECT_EQ(first.Lines["facet 0 map"].Result.Repeated, 1u);
    EXPECT_EQ(first.Lines["facet 0 statics"].Result.Repeated, 1u);
    EXPECT_EQ(first.Lines["facet 0 statics"].Result.Patches, 6u);
    ExpectFacet(fs, 0, Model(felucca));
    ExpectFacet(fs, 2, Model(ilshenar));

    FoldAll(fs);  // the diffs replace whole blocks: a second fold gives the same bytes
    ExpectFacet(fs, 0, Model(felucca));
    ExpectFacet(fs, 2, Model(ilshenar));
    for (const auto& [name, bytes] : diffFiles) {
        EXPECT_TRUE(fs.File(In(name)) == bytes) << name << " was changed";
    }
    EXPECT_EQ(fs.OpenFiles(), 0);
}

TEST(FoldDiffs, DamagedDiffsRefuseTheirFacetAndTheOthersAreFolded) {
    struct Case {
        const char* Name;
        std::function<void(Facet&)> Damage;
        const char* Kind;
        std::string Message;
    } cases[] = {
        {"map blocks do not match the list", [](Facet& f) { f.MapDiffs.resize(196 * 2); },
         "facet 2 map",
         "The diff files of facet 2 are damaged: c/mapdifl2.mul names 3 blocks, so "
         "c/mapdif2.mul should hold 588 bytes, but it holds 392"},
        {"a list of partial numbers", [](Facet& f) { f.MapList.push_back(0); }, "facet 2 map",
         "The diff files of facet 2 are damaged: c/mapdifl2.mul holds 13 bytes, no whole number "
         "of 4-byte entries"},
        {"a map block outside the map", [](Facet& f) { f.AddMapDiff(40, 9); }, "facet 2 map",
         "The facet 2 map patch for block 40 (entry 3 of c/mapdifl2.mul) lies outside "
         "c/map2.mul, which holds 40 groups"},
        {"statics list and records disagree", [](Facet& f) { f.StaticsIndex.resize(12 * 5); },
         "facet 2 statics",
         "The diff files of facet 2 are damaged: c/stadifl2.mul names 6 blocks, but "
         "c/stadifi2.mul holds 5 records"},
        {"statics outside stadif",
         [](Facet& f) { f.Statics.resize(f.Statics.size() - 1); }, "facet 2 statics",
         "The diff files of facet 2 are damaged: record 5 of c/stadifi2.mul points outside "
         "c/stadif2.mul (bytes 56 to 84 of 83)"},
        {"no whole number of statics",
         [](Facet& f) {
             f.StaticsIndex[4] = 8;  // the first record's length
         },
         "facet 2 statics",
         "The diff files of facet 2 are damaged: record 0 of c/stadifi2.mul holds 8 bytes, no "
         "whole number of 7-byte statics"},
        {"a statics block outside the index", [](Facet& f) { f.AddStaticsDiff(40, 1, 0); },
         "facet 2 statics",
         "The facet 2 statics patch for block 40 (entry 6 of c/stadifl2.mul) lies outside "
         "c/staidx2.mul, which holds 40 blocks"},
        {"an index of partial records", [](Facet& f) { f.Index.resize(f.Index.size() - 5); },
         "facet 2 statics",
         "The index c/staidx2.mul is damaged: its 475 bytes are no whole number of 12-byte "
         "records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MemoryFileSystem fs;
        const Facet felucca = Facet::Typical(64);
        Facet ilshenar = Facet::Typical(40);
        c.Damage(ilshenar);
        felucca.Install(fs, 0);
        ilshenar.Install(fs, 2);
        Outcomes outcomes = FoldAll(fs);
        EXPECT_EQ(outcomes.Lines[c.Kind].Status, FoldStatus::Refused);
        EXPECT_EQ(outcomes.Lines[c.Kind].Message, c.Message);
        ExpectFacet(fs, 0, Model(felucca));
        // The damaged facet's files are as they were, and no new file is left.
        const std::string other = std::string(c.Kind) == "facet 2 map" ? "statics" : "map";
        EXPECT_EQ(outcomes.Lines["facet 2 " + other].Status, FoldStatus::Folded);
        if (other == "statics") {
            EXPECT_TRUE(fs.File(In("map2.mul")) == ilshenar.Map);
        } else {
            EXPECT_TRUE(fs.File(In("staidx2.mul")) == ilshenar.Index);
            EXPECT_TRUE(fs.File(In("statics2.mul")) == ilshenar.Data);
        }
        for (const std::string& name : fs.ListFolder(Dir)) {
            EXPECT_EQ(name.find(".new"), std::string::npos) << name;
        }
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// Facet 1's diffs without facet 1's own files belong to a client that keeps Trammel as
// facet 0's files: they are never folded into facet 0. --make-facet writes facet 1's files
// from facet 0's and the diffs, and leaves facet 0 as it was.
TEST(FoldDiffs, FacetOneWithoutItsFilesIsRefusedAndMadeOnRequest) {
    MemoryFileSystem fs;
    const Facet felucca = Facet::Typical(64);
    fs.SetFile(In("map0.mul"), felucca.Map);
    fs.SetFile(In("staidx0.mul"), felucca.Index);
    fs.SetFile(In("statics0.mul"), felucca.Data);
    Facet trammel = Facet::Typical(64);
    trammel.Install(fs, 1, false);

    Outcomes refused = FoldAll(fs);
    for (const char* kind : {"facet 1 map", "facet 1 statics"}) {
        EXPECT_EQ(refused.Lines[kind].Status, FoldStatus::Refused) << kind;
        EXPECT_NE(refused.Lines[kind].Message.find("would turn Felucca into Trammel"),
                  std::string::npos)
            << refused.Lines[kind].Message;
    }
    EXPECT_TRUE(fs.File(In("map0.mul")) == felucca.Map);
    EXPECT_TRUE(fs.File(In("staidx0.mul")) == felucca.Index);

    Outcomes dry = FoldAll(fs, true, 1);
    EXPECT_EQ(dry.Lines["facet 1 map"].Status, FoldStatus::Folded);
    EXPECT_FALSE(fs.HasFile(In("map1.mul")));

    Outcomes made = FoldAll(fs, false, 1);
    EXPECT_EQ(made.Lines["facet 1 map"].Status, FoldStatus::Folded);
    EXPECT_EQ(made.Lines["facet 1 statics"].Status, FoldStatus::Folded);
    trammel.Map = felucca.Map;
    trammel.Index = felucca.Index;
    trammel.Data = felucca.Data;
    ExpectFacet(fs, 1, Model(trammel));
    EXPECT_TRUE(fs.File(In("map0.mul")) == felucca.Map);
    EXPECT_TRUE(fs.File(In("staidx0.mul")) == felucca.Index);
    EXPECT_TRUE(fs.File(In("statics0.mul")) == felucca.Data);

    // Once there, the facet's files are never written anew over.
    Outcomes again = FoldAll(fs, false, 1);
    EXPECT_EQ(again.Lines["facet 1 map"].Status, FoldStatus::Refused);
    EXPECT_EQ(again.Lines["facet 1 map"].Message,
              "--make-facet 1 writes the facet's files anew, but the folder c holds map1.mul "
              "already");
    EXPECT_EQ(fs.OpenFiles(), 0);
}

// Every operation of a facet's fold failing in turn: the facet's files are its old ones or
// its new ones, never a mix without a record, and the next run gives the model's files.
TEST(FoldDiffs, EveryFailingOperationLeavesOldOrNewFilesAndTheNextRunCompletes) {
    const Facet ilshenar = Facet::Typical(40);
    const DiffFold want = Model(ilshenar);
    std::size_t operations = 0;
    {
        MemoryFileSystem fs;
        ilshenar.Install(fs, 2);
        fs.BeforeOp = [&](Op, const std::string&) { ++operations; };
        FoldAll(fs);
    }
    ASSERT_GT(operations, 20u);
    for (std::size_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE(k);
        MemoryFileSystem fs;
        ilshenar.Install(fs, 2);
        std::size_t seen = 0;
        fs.BeforeOp = [&](Op, const std::string&) {
            if (++seen == k) {
                throw Exception("disk on fire");
            }
        };
        try {
            FoldAll(fs);
        } catch (const Exception& e) {
            // Only when the folder itself cannot be read is the whole run refused.
            EXPECT_EQ(k, 1u) << e.Message();
        }
        fs.BeforeOp = nullptr;
        const bool mapOld = fs.File(In("map2.mul")) == ilshenar.Map;
        EXPECT_TRUE(mapOld || fs.File(In("map2.mul")) == want.Map);
        const bool indexOld = fs.File(In("staidx2.mul")) == ilshenar.Index;
        const bool dataOld = fs.File(In("statics2.mul")) == ilshenar.Data;
        if (indexOld != dataOld) {
            EXPECT_TRUE(fs.HasFile(In("staidx2.mul.commit"))) << "a mixed pair without a record";
        }
        EXPECT_EQ(fs.OpenFiles(), 0);
        FoldAll(fs);
        ExpectFacet(fs, 2, want);
        EXPECT_FALSE(fs.HasFile(In("staidx2.mul.commit")));
    }
}

// Facet 0's files are the patch file's map and statics: a fold of either source that was
// stopped between its renames is finished by the other, which then folds its own patches.
TEST(FoldDiffs, AFoldOfThePatchFileStoppedBetweenItsRenamesIsFinishedByTheDiffFold) {
    MemoryFileSystem fs;
    // The patch file's statics need an index of the standard map's blocks at least.
    Facet felucca = Facet::Typical(64);
    testing::StaticsBuilder standard(StaticsBlockCount);
    standard.Add(0, Pattern(7, 1), 1).Add(3, Pattern(21, 2), 2).Add(StaticsBlockCount - 1,
                                                                       Pattern(14, 3), 3);
    felucca.Index = standard.Index();
    felucca.Data = standard.Data();
    felucca.Install(fs, 0);
    testing::PatchFileBuilder patch;
    patch.Add(StaticsFileId, 3, Pattern(14, 9), 4);
    fs.SetFile(In("verdata.mul"), patch.Build());
    {
        fs.BeforeOp = [](Op op, const std::string& path) {
            if (op == Op::Replace && path == In("statics0.mul")) {
                throw Exception("killed");
            }
        };
        class Quiet final : public FoldObserver {
            ProgressDisplay progress_;
            ProgressDisplay& StartKind(const FoldKind&) override { return progress_; }
            void KindDone(const KindOutcome&) override {}
        } quiet;
        FoldRequest request{In("verdata.mul"), Dir, {}, {FindFoldKind(StaticsFileId)}};
        FoldFolder(request, quiet, fs);
        fs.BeforeOp = nullptr;
    }
    ASSERT_TRUE(fs.HasFile(In("staidx0.mul.commit")));
    Outcomes outcomes = FoldAll(fs);
    const KindOutcome& statics = outcomes.Lines["facet 0 statics"];
    ASSERT_EQ(statics.Status, FoldStatus::Folded) << statics.Message;
    EXPECT_EQ(statics.Result.Finished,
              "Finished the replacement an earlier run left unfinished: c/statics0.new was put "
              "in place of c/statics0.mul");
    EXPECT_FALSE(fs.HasFile(In("staidx0.mul.commit")));
    // The patch file's fold first (block 3 from the patch), then the diffs over it.
    Facet patched = felucca;
    const auto once = testing::ExpectedConversion(patch.Build(), felucca.Index, felucca.Data);
    patched.Index = once.Index;
    patched.Data = once.Data;
    EXPECT_TRUE(fs.File(In("staidx0.mul")) == Model(patched).Index);
    EXPECT_TRUE(fs.File(In("statics0.mul")) == Model(patched).Data);
}

TEST(ListDiffs, CountsBlocksRepeatsEmptiesAndBlocksThePatchFileAlsoNames) {
    MemoryFileSystem fs;
    Facet felucca = Facet::Typical(64);
    felucca.Install(fs, 0);
    testing::PatchFileBuilder patch;
    patch.Add(0, 7, Pattern(196, 1)).Add(0, 30, Pattern(196, 2)).Add(StaticsFileId, 9, Pattern(7, 3));
    fs.SetFile(In("VERDATA.MUL"), patch.Build());
    const std::vector<DiffListing> listings = ListDiffs(Dir, {}, fs);
    ASSERT_EQ(listings.size(), 1u);
    const DiffListing& f = listings[0];
    EXPECT_EQ(f.Facet, 0);
    EXPECT_EQ(f.Files.size(), 5u);
    EXPECT_EQ(f.MapBlocks, 3u);
    EXPECT_EQ(f.MapRepeated, 1u);
    EXPECT_EQ(f.MapAlsoPatched, 1u);  // block 7
    EXPECT_EQ(f.StaticsBlocks, 6u);
    EXPECT_EQ(f.StaticsRepeated, 1u);
    EXPECT_EQ(f.StaticsEmpty, 2u);
    EXPECT_EQ(f.StaticsAlsoPatched, 1u);  // block 9
    EXPECT_EQ(f.Damage, "");
}

}  // namespace
}  // namespace quorvane
