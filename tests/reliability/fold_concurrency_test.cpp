// Two folds of one client folder at once, of every kind and of a kind's container. The patch file is held for a whole fold, so a
// second fold of the same patch file fails at once and writes nothing; one with a patch
// file of its own gets to the kinds, each held by one run at a time, and fails the kinds
// the first holds ("Cannot open file %s" or "Cannot create file %s"). Folding twice changes
// nothing, so whatever the interleaving the folder ends as one fold leaves it, and no
// kind's files are ever anything but its old or its new pair.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// Every kind's files are its old or its new pair; one kind at most, that of a fold held
// between its renames, may be between them.
void ExpectEveryKindOldOrNew(const std::string& folder, const ClientSample& sample) {
    const programs::Folder now = programs::ReadFolder(folder);
    int between = 0;
    for (const programs::FoldKind& kind : programs::FoldKinds()) {
        const KindState state = StateOf(now, kind, sample);
        EXPECT_NE(state, KindState::Broken) << kind.Kind << " is " << Name(state);
        between += state == KindState::Between;
    }
    EXPECT_LE(between, 1);
}

bool RefusedAKind(const std::string& lines) {
    return lines.find(": failed: Cannot open file ") != std::string::npos ||
           lines.find(": failed: Cannot create file ") != std::string::npos;
}

// Starts at the same instant a fold of `folder` with its own verdata.mul and one with the
// patch file `own`, both with `options`, and waits for both: each completes or is refused
// a kind the other held, and says so. Adds to `refused` how many were refused.
void FoldBothAtOnce(const std::string& folder, const std::string& own,
                    const std::vector<std::string>& options, int& refused) {
    StartGate gate;
    ProcessOptions gated;
    gated.Gate = &gate;
    Process a(FoldCommand(folder + "/verdata.mul", folder, options), gated);
    Process b(FoldCommand(own, folder, options), gated);
    gate.Open();
    const ProcessResult ra = a.Wait();
    const ProcessResult rb = b.Wait();
    ASSERT_TRUE(ra.Exited && rb.Exited);
    for (const ProcessResult* result : {&ra, &rb}) {
        EXPECT_TRUE(result->Code == 0 || result->Code == 1) << result->Stderr;
        EXPECT_EQ(result->Code == 1, RefusedAKind(result->Stdout))
            << result->Stdout << result->Stderr;
        refused += result->Code == 1;
    }
}

// The first fold is held still at points spread over its run, in every kind, while second
// folds of the same folder run to their end.
TEST(FoldConcurrency, ASecondFoldDuringAnyStepOfTheFirst) {
    const ClientSample& sample = StandardClient();
    // In every kind: a step in the middle of its fold, and the first after its first
    // rename (for a one-file kind, its last step).
    std::vector<std::string> points;
    for (const auto& kind : StopPointsByKind(FoldSteps())) {
        points.push_back(kind[kind.size() / 2]);
        const auto replaced = std::find_if(kind.begin(), kind.end(), [](const std::string& p) {
            return p.rfind("replaced#", 0) == 0;
        });
        const bool twoFiles = replaced != kind.end() && std::next(replaced) != kind.end() &&
                              std::next(replaced)->rfind("replaced#", 0) == 0;
        points.push_back(twoFiles ? *replaced : kind.back());
    }
    int refused = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE("first fold held at " + point);
        TempDir dir;
        const std::string folder = dir.Path("client");
        const std::string patch = folder + "/verdata.mul";
        std::filesystem::create_directory(folder);
        CopyFolder(sample.Dir, folder);

        ProcessOptions stopAt;
        stopAt.Environment = {{"QUORVANE_STOP_AT", point}};
        Process first(FoldCommand(patch, folder, {"-q"}), stopAt);
        ASSERT_TRUE(first.WaitStopped()) << "the first fold never reached the step";
        const programs::Folder held = programs::ReadFolder(folder);

        // The same patch file: refused whole, nothing written.
        Process same(FoldCommand(patch, folder, {"-q"}));
        const ProcessResult sameEnd = same.Wait();
        EXPECT_TRUE(sameEnd.Exited);
        EXPECT_EQ(sameEnd.Code, 1);
        EXPECT_EQ(sameEnd.Stderr, "quorvane-fold: Cannot open file " + patch +
                                      " (held by another run or program)\n");
        EXPECT_EQ(sameEnd.Stdout, "");
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), held), "");

        // A patch file of its own: the kinds the first holds are refused, the others folded.
        const std::string own = dir.Path("own.mul");
        std::filesystem::copy_file(patch, own);
        Process other(FoldCommand(own, folder, {"-q"}));
        const ProcessResult otherEnd = other.Wait();
        ASSERT_TRUE(otherEnd.Exited);
        EXPECT_TRUE(otherEnd.Code == 0 || otherEnd.Code == 1) << otherEnd.Stderr;
        EXPECT_EQ(otherEnd.Code == 1, RefusedAKind(otherEnd.Stdout))
            << otherEnd.Stdout << otherEnd.Stderr;
        refused += otherEnd.Code == 1;
        ExpectEveryKindOldOrNew(folder, sample);

        first.Continue();
        const ProcessResult won = first.Wait();
        ASSERT_TRUE(won.Exited);
        EXPECT_EQ(won.Code, 0) << won.Stdout << won.Stderr;
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    std::cout << points.size() << " points; at " << refused
              << " of them the second fold was refused a kind the first held\n";
    EXPECT_GT(refused, 0) << "the second fold never met the first";
}

// Both started at the same instant, several times, each with a patch file of its own.
TEST(FoldConcurrency, TwoFoldsStartedTogether) {
    const ClientSample& sample = StandardClient();
    const int rounds = 10;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string folder = dir.Path("client");
        std::filesystem::create_directory(folder);
        CopyFolder(sample.Dir, folder);
        std::filesystem::copy_file(folder + "/verdata.mul", dir.Path("own.mul"));

        ASSERT_NO_FATAL_FAILURE(
            FoldBothAtOnce(folder, dir.Path("own.mul"), {"-q"}, refused));
        // A kind one fold was refused was folded by the other.
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    std::cout << rounds << " rounds, " << refused << " folds refused a kind\n";
}

// The same for a kind folded into its UOP container: while the first fold of the kind
// alone is held at a step (in its entries, once written, once recorded, after the rename),
// a second with a patch file of its own is refused the container and changes nothing; the
// container is never anything but the old or the new one; the first then completes. And
// two started together end with the new container whichever wins.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ContainerFoldConcurrency : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerFoldConcurrency, ASecondFoldWhileTheFirstIsHeldOrBothStartedTogether) {
    const ContainerSample& sample = StandardContainers();
    const ContainerKindSample& kind = sample.Of(GetParam());
    const std::vector<std::string> options = {"-q", "--only", kind.Kind};
    const std::vector<std::string> steps = ContainerFoldSteps(sample, kind);
    std::vector<std::string> points;
    for (const std::string& step : steps) {
        if (step == "fold-entry#2" || step == "fold-written#1" || step == "recorded#1" ||
            step == "replaced#1") {
            points.push_back(step);
        }
    }
    ASSERT_EQ(points.size(), 4u);
    const auto oldOrNew = [&](const std::string& path) {
        const Bytes now = ReadBytes(path);
        return now == kind.Old || now == kind.New;
    };
    for (const std::string& point : points) {
        SCOPED_TRACE("first fold held at " + point);
        TempDir dir;
        const std::string folder = dir.Path("client");
        const std::string container = folder + "/" + kind.Container;
        CopyContainerKind(sample, kind, folder);
        std::filesystem::copy_file(folder + "/verdata.mul", dir.Path("own.mul"));

        ProcessOptions stopAt;
        stopAt.Environment = {{"QUORVANE_STOP_AT", point}};
        Process first(FoldCommand(folder + "/verdata.mul", folder, options), stopAt);
        ASSERT_TRUE(first.WaitStopped()) << "the first fold never reached the step";
        const Bytes held = ReadBytes(container);

        Process other(FoldCommand(dir.Path("own.mul"), folder, options));
        const ProcessResult otherEnd = other.Wait();
        ASSERT_TRUE(otherEnd.Exited);
        EXPECT_EQ(otherEnd.Code, 1) << otherEnd.Stdout << otherEnd.Stderr;
        EXPECT_TRUE(RefusedAKind(otherEnd.Stdout)) << otherEnd.Stdout << otherEnd.Stderr;
        EXPECT_NE(otherEnd.Stdout.find(kind.Container), std::string::npos) << otherEnd.Stdout;
        EXPECT_TRUE(ReadBytes(container) == held) << "the refused fold changed the container";
        EXPECT_TRUE(oldOrNew(container));

        first.Continue();
        const ProcessResult won = first.Wait();
        ASSERT_TRUE(won.Exited);
        EXPECT_EQ(won.Code, 0) << won.Stdout << won.Stderr;
        EXPECT_TRUE(ReadBytes(container) == kind.New);
        EXPECT_EQ(Names(folder), (std::vector<std::string>{kind.Container, "verdata.mul"}));
    }
    int refused = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("started together, round " + std::to_string(round));
        TempDir dir;
        const std::string folder = dir.Path("client");
        CopyContainerKind(sample, kind, folder);
        std::filesystem::copy_file(folder + "/verdata.mul", dir.Path("own.mul"));
        ASSERT_NO_FATAL_FAILURE(FoldBothAtOnce(folder, dir.Path("own.mul"), options, refused));
        EXPECT_TRUE(ReadBytes(folder + "/" + kind.Container) == kind.New);
        EXPECT_EQ(Names(folder), (std::vector<std::string>{kind.Container, "verdata.mul"}));
    }
    std::cout << kind.Kind << ": held at " << points.size() << " points; started together 5 times, "
              << refused << " folds refused the container\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerFoldConcurrency, ::testing::Values("map", "gumps"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace quorvane::testing
