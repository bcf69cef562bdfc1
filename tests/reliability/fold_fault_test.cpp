// Makes the k-th file operation of the fold of one kind fail, or come back short, once or
// from then on, for every k of that kind's fold of the standard client folder, and checks
// what the fold promises: the kind's line gives the exact message naming the file; that
// kind's files are unchanged unless the message says otherwise (then they are its new
// files, or a mix beside the record that lets the next run finish the replacement); no
// file is left open; the next fold completes with the kind's new files and nothing left
// beside them. A short transfer changes nothing in the output. The fold of one kind reads
// only the patch file and that kind's files, so the folder holds just those. The same for
// a kind folded into its UOP container.
#include <iostream>

#include <gtest/gtest.h>

#include "engine/file_memory.h"
#include "engine/fold.h"
#include "fault_fs.h"
#include "fault_sweep.h"
#include "fixture.h"
#include "fold_support.h"

namespace quorvane::testing {
namespace {

const std::string Dir = "/client";

InProcessFold FoldOne(FileSystem& fs, const programs::FoldKind& kind) {
    return FoldKindIn(fs, Dir, FindFoldKind(kind.FileId));
}

// The patch file and the files of `kind` of `folder`: all a fold of that kind alone reads.
programs::Folder KindSubset(const programs::Folder& folder, const programs::FoldKind& kind) {
    programs::Folder subset;
    subset["verdata.mul"] = folder.at("verdata.mul");
    for (const std::string& name : kind.Files) {
        subset[name] = folder.at(name);
    }
    return subset;
}

void Load(MemoryFileSystem& memory, const programs::Folder& folder) {
    for (const auto& [key, file] : folder) {
        memory.SetFile(Dir + "/" + file.Name, file.Bytes);
    }
}

// What the in-memory folder holds, as the model's folders are keyed.
programs::Folder Contents(MemoryFileSystem& memory) {
    programs::Folder folder;
    for (const std::string& name : memory.ListFolder(Dir)) {
        const auto& bytes = memory.File(Dir + "/" + name);
        std::string key = name;
        for (char& c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        folder[key] = {name, std::string(bytes.begin(), bytes.end())};
    }
    return folder;
}

// The kind's files in the folder: their paths, the nouns the messages give them, and the
// new files the fold writes (the first files a clean fold creates).
struct KindPaths {
    std::vector<std::string> Paths, Nouns, NewPaths;
    std::string Record;
};

KindPaths PathsOf(const programs::FoldKind& kind, const ClientSample& sample,
                  const std::vector<OpRecord>& clean) {
    KindPaths p;
    for (const std::string& name : kind.Files) {
        p.Paths.push_back(Dir + "/" + sample.Old.at(name).Name);
    }
    if (kind.Files.size() == 1) {
        p.Nouns = {kind.Kind + " file"};
    } else {
        p.Nouns = {kind.Kind + " index", kind.Kind + " data file"};
    }
    p.Record = p.Paths[0] + ".commit";
    for (const OpRecord& op : clean) {
        if (op.Op == FileOp::Create && op.Path != p.Record && p.NewPaths.size() < p.Paths.size()) {
            p.NewPaths.push_back(op.Path);
        }
    }
    return p;
}

std::string JoinAnd(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

// What the fold must say when operation `op` fails with `fault`, and what the kind's files
// then hold.
struct Expectation {
    std::string Message;
    KindState State;
};

// Where in a clean fold an operation stands: before the replacement began (its checks),
// inside the replacement before the first rename (the checks, the record), or after it.
enum class Stage { Before, Replacing, Replaced };

Expectation Expect(const OpRecord& op, Fault fault, Stage stage, const KindPaths& p) {
    const std::string layer = FailureMessage(op.Op, fault, op.Path);
    const std::string nothing = ". Nothing was replaced; the complete new " +
                                std::string(p.NewPaths.size() == 1 ? "file is " : "files are ") +
                                JoinAnd(p.NewPaths);
    switch (stage) {
        case Stage::Before:
            return {layer, KindState::Old};
        case Stage::Replacing:
            return {layer + nothing, KindState::Old};
        case Stage::Replaced:
            break;
    }
    if (op.Op == FileOp::Replace) {
        return {layer + ". The " + p.Nouns[0] + " " + p.Paths[0] +
                    " was already replaced and no longer matches " + p.Paths[1] +
                    "; the complete new " + p.Nouns[1] + " is " + p.NewPaths[1],
                KindState::Between};
    }
    return {layer + ". " + (p.Paths.size() == 1 ? "The file was" : "Both files were") +
                " replaced, but the change may not survive a power cut",
            KindState::New};
}

// The stage of each operation of a clean fold: the replacement begins with the first
// check of an old file once the new files exist (the checks before they are created
// change nothing), and the first rename is the first Replace.
std::vector<Stage> StagesOf(const std::vector<OpRecord>& clean) {
    std::vector<Stage> stages;
    Stage stage = Stage::Before;
    bool created = false;
    for (const OpRecord& op : clean) {
        created = created || op.Op == FileOp::Create;
        if (op.Op == FileOp::Check && created && stage == Stage::Before) {
            stage = Stage::Replacing;
        }
        stages.push_back(stage);
        if (op.Op == FileOp::Replace) {
            stage = Stage::Replaced;
        }
    }
    return stages;
}

class FoldFaults : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FoldFaults, EveryOperationOfAKindFailingOnceOrFromThenOn) {
    const ClientSample& sample = StandardClient();
    const programs::FoldKind& kind = programs::FoldKinds()[GetParam()];
    // The folder with only this kind folded, which every next fold must give.
    std::map<std::string, programs::KindFold> only = sample.Fold;
    for (auto& [name, fold] : only) {
        if (name != kind.Kind) {
            fold.Outcome = programs::KindFold::NoPatches;
        }
    }
    const programs::Folder start = KindSubset(sample.Old, kind);
    const programs::Folder expected = KindSubset(programs::FoldedFolder(sample.Old, only), kind);

    std::vector<OpRecord> clean;
    {
        MemoryFileSystem memory;
        Load(memory, start);
        FaultFileSystem fs(memory);
        const InProcessFold run = FoldOne(fs, kind);
        ASSERT_TRUE(run.Folded) << run.Message;
        ASSERT_EQ(FolderDifference(Contents(memory), expected), "");
        clean = fs.Log();
    }
    const KindPaths paths = PathsOf(kind, sample, clean);
    const std::vector<Stage> stages = StagesOf(clean);
    ASSERT_EQ(paths.NewPaths.size(), kind.Files.size());

    // Every operation fails once in every kind. Every fault, once and from then on, is
    // tried on one kind of each generic fold, the map (fixed groups) and the art (index +
    // data): the other kinds of the same layout run the same code on other files. The
    // statics go through the conversion, whose own sweep tries every fault on every
    // operation; here each of its operations fails once except the reads and writes of the
    // rebuild between the first and the last of each file's.
    const bool everyFault = kind.Kind == "map" || kind.Kind == "art";
    std::vector<bool> skip(clean.size(), false);
    if (kind.Layout == programs::FoldLayout::Statics) {
        std::map<std::pair<FileOp, std::string>, std::vector<std::size_t>> transfers;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            if (clean[i].Op == FileOp::Read || clean[i].Op == FileOp::Write) {
                transfers[{clean[i].Op, clean[i].Path}].push_back(i);
            }
        }
        for (const auto& [what, indexes] : transfers) {
            for (std::size_t j = 1; j + 1 < indexes.size(); ++j) {
                skip[indexes[j]] = true;
            }
        }
    }
    std::map<std::string, int> tried;
    const FaultSweep sweep{
        .Faults = {Fault::Fail, Fault::Lock, Fault::DiskFull, Fault::ShortOne, Fault::ShortLess},
        .FromThenOn = true,
        .Only = [&](std::size_t k, const OpRecord&, Fault fault, bool persistent) {
            return !skip[k - 1] && (everyFault || (fault == Fault::Fail && !persistent));
        }};
    Sweep(clean, sweep, [&](std::size_t k, const OpRecord& op, Fault fault, bool persistent) {
        MemoryFileSystem memory;
        Load(memory, start);
        FaultFileSystem fs(memory);
        fs.Inject(k, fault, persistent);
        const InProcessFold run = FoldOne(fs, kind);
        ++tried[std::string(Name(op.Op)) + " " + Name(fault)];

        if (fault == Fault::ShortOne || fault == Fault::ShortLess) {
            ASSERT_TRUE(run.Folded) << run.Message;
            EXPECT_EQ(FolderDifference(Contents(memory), expected), "");
            EXPECT_EQ(memory.OpenFiles(), 0);
            return;
        }
        ASSERT_FALSE(run.Folded);
        const Expectation want = Expect(op, fault, stages[k - 1], paths);
        EXPECT_EQ(run.Message, want.Message);
        EXPECT_EQ(fs.Log().size(), k) << "the fold went on after the failure";
        const programs::Folder now = Contents(memory);
        EXPECT_EQ(StateOf(now, kind, sample), want.State)
            << "the kind is " << Name(StateOf(now, kind, sample));
        EXPECT_EQ(now.at("verdata.mul").Bytes, sample.Old.at("verdata.mul").Bytes);

        // The fault is gone (the other holder let go, the disk has room again):
        // nothing of the failed fold is left open, and the next fold finishes what
        // was left and completes.
        fs.Reset();
        EXPECT_EQ(memory.OpenFiles(), 0);
        const InProcessFold next = FoldOne(fs, kind);
        EXPECT_TRUE(next.Folded) << next.Message;
        EXPECT_EQ(FolderDifference(Contents(memory), expected), "");
    });
    int total = 0;
    for (const auto& [what, count] : tried) {
        total += count;
    }
    std::cout << kind.Kind << ": " << clean.size() << " operations, " << total << " faulty folds\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FoldFaults,
                         ::testing::Range<std::size_t>(0, programs::FoldKinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return programs::FoldKinds()[param.param].Kind;
                         });

// The same for the fold of a kind into its UOP container (a folder of the container alone):
// every operation failing, or coming back short, once or from then on. The message begins
// with the file layer's, naming the file; the container is the old one until it was
// renamed and the new one after; nothing is left open, and the next fold gives the
// reference fold's container with no new file or record beside it.
class ContainerFoldFaults : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerFoldFaults, EveryOperationFailingOnceOrFromThenOn) {
    const ContainerSample& sample = StandardContainers();
    const ContainerKindSample& kind = sample.Of(GetParam());
    const std::string container = Dir + "/" + kind.Container;
    const auto holds = [&](MemoryFileSystem& memory) {
        const auto& bytes = memory.File(container);
        return bytes == kind.New ? KindState::New : bytes == kind.Old ? KindState::Old : KindState::Broken;
    };
    std::vector<OpRecord> clean;
    {
        MemoryFileSystem memory;
        LoadContainerKind(memory, sample, kind, Dir);
        FaultFileSystem fs(memory);
        const InProcessFold run = FoldKindIn(fs, Dir, kind.Kind);
        ASSERT_TRUE(run.Folded) << run.Message;
        ASSERT_EQ(holds(memory), KindState::New);
        clean = fs.Log();
    }
    std::size_t renamed = clean.size();
    for (std::size_t i = 0; i < clean.size() && renamed == clean.size(); ++i) {
        renamed = clean[i].Op == FileOp::Replace && clean[i].Path == container ? i : renamed;
    }
    ASSERT_LT(renamed, clean.size());
    const std::vector<std::string> afterwards = {kind.Container, "verdata.mul"};
    std::size_t faulty = 0;
    // A container is read and written entry by entry: in a run of one operation on one
    // file, the operations between its first and its last take the same path through the
    // fold as those two, and are left out.
    const auto insideARun = [&](std::size_t k) {
        const auto same = [&](std::size_t a, std::size_t b) {
            return clean[a].Op == clean[b].Op && clean[a].Path == clean[b].Path;
        };
        return k >= 2 && k < clean.size() && same(k - 2, k - 1) && same(k - 1, k);
    };
    const FaultSweep sweep{
        .Faults = {Fault::Fail, Fault::Lock, Fault::DiskFull, Fault::ShortOne, Fault::ShortLess},
        .FromThenOn = true,
        .Only = [&](std::size_t k, const OpRecord&, Fault, bool) { return !insideARun(k); }};
    Sweep(clean, sweep, [&](std::size_t k, const OpRecord& op, Fault fault, bool persistent) {
        MemoryFileSystem memory;
        LoadContainerKind(memory, sample, kind, Dir);
        FaultFileSystem fs(memory);
        fs.Inject(k, fault, persistent);
        const InProcessFold run = FoldKindIn(fs, Dir, kind.Kind);
        ++faulty;
        if (fault == Fault::ShortOne || fault == Fault::ShortLess) {
            ASSERT_TRUE(run.Folded) << run.Message;
            EXPECT_EQ(holds(memory), KindState::New);
            EXPECT_EQ(memory.OpenFiles(), 0);
            return;
        }
        ASSERT_FALSE(run.Folded);
        const std::string layer = FailureMessage(op.Op, fault, op.Path);
        EXPECT_EQ(run.Message.substr(0, layer.size()), layer) << run.Message;
        EXPECT_EQ(fs.Log().size(), k) << "the fold went on after the failure";
        EXPECT_EQ(holds(memory), k - 1 > renamed ? KindState::New : KindState::Old)
            << "the container is " << Name(holds(memory));
        EXPECT_TRUE(memory.File(Dir + "/verdata.mul") == sample.Patch);

        fs.Reset();
        EXPECT_EQ(memory.OpenFiles(), 0);
        const InProcessFold next = FoldKindIn(fs, Dir, kind.Kind);
        EXPECT_TRUE(next.Folded) << next.Message;
        EXPECT_EQ(holds(memory), KindState::New);
        EXPECT_EQ(memory.ListFolder(Dir), afterwards);
    });
    std::cout << kind.Kind << " container: " << clean.size() << " operations, " << faulty
              << " faulty folds\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerFoldFaults, ::testing::Values("map", "art"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace quorvane::testing
