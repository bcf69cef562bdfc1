// Kills quorvane-fold with SIGKILL at points spread over a whole run, inside every kind
// and between kinds, and checks what each kind's files hold afterwards: the kinds folded
// before hold their new files, those after their old ones, and the kind being folded its
// old files, its new ones, or (killed between its renames) a mix beside the record that
// lets the next run finish the replacement. A normal run afterwards must complete and
// leave exactly the folded folder. One test per kind, so that they can run side by side.
#include <signal.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// The kill points of every kind of a clean fold of the standard client folder.
const std::vector<std::vector<std::string>>& KillPoints() {
    static const std::vector<std::vector<std::string>> points = StopPointsByKind(FoldSteps());
    return points;
}

class FoldCrash : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FoldCrash, KilledAnywhereInAKindEveryKindHoldsItsOldOrItsNewFiles) {
    const ClientSample& sample = StandardClient();
    const auto& kinds = programs::FoldKinds();
    for (const programs::FoldKind& kind : kinds) {
        ASSERT_EQ(sample.Fold.at(kind.Kind).Outcome, programs::KindFold::Folded)
            << "the sample should patch every kind";
    }
    // The fold takes the kinds one after another in this order, each its own transaction.
    ASSERT_EQ(KillPoints().size(), kinds.size());
    const std::size_t current = GetParam();
    const programs::FoldKind& kind = kinds[current];

    std::map<KindState, int> states;  // of the current kind, over the points
    for (const std::string& point : KillPoints()[current]) {
        SCOPED_TRACE("killed at " + point + " while folding " + kind.Kind);
        TempDir dir;
        const std::string folder = dir.Path("client");
        std::filesystem::create_directory(folder);
        CopyFolder(sample.Dir, folder);

        ProcessOptions killAt;
        killAt.Environment = {{"QUORVANE_KILL_AT", point}};
        Process killed(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), killAt);
        const ProcessResult end = killed.Wait();
        ASSERT_FALSE(end.Exited) << "the run never reached the step: " << end.Stderr;
        ASSERT_EQ(end.Signal, SIGKILL);

        const programs::Folder now = programs::ReadFolder(folder);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const KindState state = StateOf(now, kinds[k], sample);
            if (k < current) {
                EXPECT_EQ(state, KindState::New) << kinds[k].Kind << " is " << Name(state);
            } else if (k > current) {
                EXPECT_EQ(state, KindState::Old) << kinds[k].Kind << " is " << Name(state);
            } else {
                EXPECT_NE(state, KindState::Broken) << kind.Kind << " is " << Name(state);
                ++states[state];
            }
        }
        EXPECT_EQ(now.at("verdata.mul").Bytes, sample.Old.at("verdata.mul").Bytes);

        // Nothing stays locked or half done: the next run finishes what was left and folds
        // the rest, and the folder holds exactly the folded files.
        Process again(FoldCommand(folder + "/verdata.mul", folder, {"-q"}));
        const ProcessResult next = again.Wait();
        ASSERT_TRUE(next.Exited);
        EXPECT_EQ(next.Code, 0) << next.Stdout << next.Stderr;
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    // Killed before the kind was replaced, after, and (with two files) between.
    EXPECT_GT(states[KindState::Old], 0);
    EXPECT_GT(states[KindState::New], 0);
    if (kind.Files.size() == 2) {
        EXPECT_GT(states[KindState::Between], 0);
    }
    std::cout << kind.Kind << ": killed at " << KillPoints()[current].size()
              << " points: " << states[KindState::Old] << " old, " << states[KindState::Between]
              << " between the renames, " << states[KindState::New] << " new\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FoldCrash,
                         ::testing::Range<std::size_t>(0, programs::FoldKinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return programs::FoldKinds()[param.param].Kind;
                         });

}  // namespace
}  // namespace quorvane::testing
