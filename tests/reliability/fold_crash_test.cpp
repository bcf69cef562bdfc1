// Kills quorvane-fold with SIGKILL at every step of the fold of each kind and between
// kinds, and checks what each kind's files hold afterwards: the kinds folded before hold
// their new files, those after their old ones, and the kind being folded its old files,
// its new ones, or (killed between its renames) a mix beside the record that lets the next
// run finish the replacement. A normal run afterwards must complete and leave exactly the
// folded folder. One test per kind, so that they can run side by side.
#include <signal.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// The kill points of every kind of a clean fold of the whole standard client folder.
const std::vector<std::vector<std::string>>& FullFoldPoints() {
    static const std::vector<std::vector<std::string>> points = StopPointsByKind(FoldSteps());
    return points;
}

// The standard client folder with only `kind` folded.
programs::Folder OnlyFolded(const ClientSample& sample, const std::string& kind) {
    std::map<std::string, programs::KindFold> only = sample.Fold;
    for (auto& [name, fold] : only) {
        if (name != kind) {
            fold.Outcome = programs::KindFold::NoPatches;
        }
    }
    return programs::FoldedFolder(sample.Old, only);
}

// Copies the sample into `dir`, kills the fold with `options` at `point` and returns what
// the folder holds then.
programs::Folder KillAt(const TempDir& dir, const ClientSample& sample, const std::string& point,
                        const std::vector<std::string>& options) {
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(sample.Dir, folder);
    ProcessOptions killAt;
    killAt.Environment = {{"QUORVANE_KILL_AT", point}};
    Process killed(FoldCommand(folder + "/verdata.mul", folder, options), killAt);
    const ProcessResult end = killed.Wait();
    EXPECT_FALSE(end.Exited) << "the run never reached the step: " << end.Stderr;
    EXPECT_EQ(end.Signal, SIGKILL);
    return programs::ReadFolder(folder);
}

// Nothing stays locked or half done: the next fold with the same options finishes what
// was left and folds the rest, and the folder then holds exactly `expected`.
void ExpectNextFoldGives(const TempDir& dir, const std::vector<std::string>& options,
                         const programs::Folder& expected) {
    const std::string folder = dir.Path("client");
    Process again(FoldCommand(folder + "/verdata.mul", folder, options));
    const ProcessResult next = again.Wait();
    ASSERT_TRUE(next.Exited);
    EXPECT_EQ(next.Code, 0) << next.Stdout << next.Stderr;
    EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), expected), "");
}

class FoldCrash : public ::testing::TestWithParam<std::size_t> {};

// Inside the kind: the fold of that kind alone (--only), killed at every step it reaches.
// Between kinds: the fold of the whole folder, killed at the kind's first step (the one
// before it done, this one not begun) and its last (this one done, the next not begun).
TEST_P(FoldCrash, KilledAnywhereInAKindEveryKindHoldsItsOldOrItsNewFiles) {
    const ClientSample& sample = StandardClient();
    const auto& kinds = programs::FoldKinds();
    for (const programs::FoldKind& kind : kinds) {
        ASSERT_EQ(sample.Fold.at(kind.Kind).Outcome, programs::KindFold::Folded)
            << "the sample should patch every kind";
    }
    // The fold takes the kinds one after another in this order, each its own transaction.
    ASSERT_EQ(FullFoldPoints().size(), kinds.size());
    const std::size_t current = GetParam();
    const programs::FoldKind& kind = kinds[current];

    const std::vector<std::string> only = {"-q", "--only", kind.Kind};
    const auto inner = StopPointsByKind(FoldSteps(only));
    ASSERT_EQ(inner.size(), 1u);
    const programs::Folder onlyFolded = OnlyFolded(sample, kind.Kind);
    std::map<KindState, int> states;  // of the kind, over the points inside it
    for (const std::string& point : inner[0]) {
        SCOPED_TRACE("killed at " + point + " while folding only " + kind.Kind);
        TempDir dir;
        const programs::Folder now = KillAt(dir, sample, point, only);
        for (const programs::FoldKind& other : kinds) {
            const KindState state = StateOf(now, other, sample);
            if (other.Kind != kind.Kind) {
                EXPECT_EQ(state, KindState::Old) << other.Kind << " is " << Name(state);
            } else {
                EXPECT_NE(state, KindState::Broken) << kind.Kind << " is " << Name(state);
                ++states[state];
            }
        }
        EXPECT_EQ(now.at("verdata.mul").Bytes, sample.Old.at("verdata.mul").Bytes);
        ExpectNextFoldGives(dir, only, onlyFolded);
    }
    // Killed before the kind was replaced, after, and (with two files) between.
    EXPECT_GT(states[KindState::Old], 0);
    EXPECT_GT(states[KindState::New], 0);
    if (kind.Files.size() == 2) {
        EXPECT_GT(states[KindState::Between], 0);
    }

    const std::vector<std::string> all = {"-q"};
    const auto& full = FullFoldPoints()[current];
    for (const std::string& point : {full.front(), full.back()}) {
        SCOPED_TRACE("killed at " + point + " of the fold of the whole folder");
        TempDir dir;
        const programs::Folder now = KillAt(dir, sample, point, all);
        const std::size_t done = point == full.front() ? current : current + 1;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const KindState state = StateOf(now, kinds[k], sample);
            EXPECT_EQ(state, k < done ? KindState::New : KindState::Old)
                << kinds[k].Kind << " is " << Name(state);
        }
        ExpectNextFoldGives(dir, all, sample.New);
    }
    std::cout << kind.Kind << ": killed at " << inner[0].size() << " points inside it ("
              << states[KindState::Old] << " old, " << states[KindState::Between]
              << " between the renames, " << states[KindState::New]
              << " new) and 2 between kinds\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FoldCrash,
                         ::testing::Range<std::size_t>(0, programs::FoldKinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return programs::FoldKinds()[param.param].Kind;
                         });

}  // namespace
}  // namespace quorvane::testing
