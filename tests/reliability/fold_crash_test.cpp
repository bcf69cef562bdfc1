// Kills quorvane-fold with SIGKILL at points spread over a whole run, inside every kind
// and between kinds, and checks what each kind's files hold afterwards: the old files, the
// new ones, or (killed between the renames of a kind) a mix beside the record that lets
// the next run finish the replacement; never two kinds at once between. A normal run
// afterwards must complete and leave exactly the folded folder.
#include <signal.h>

#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

TEST(FoldCrash, KilledAnywhereEveryKindHoldsItsOldOrItsNewFiles) {
    const ClientSample& sample = StandardClient();
    const std::vector<std::string> points = SpreadSteps(FoldSteps(), 4);
    ASSERT_GT(points.size(), 0u);
    std::size_t folded = 0;  // kinds the fold changes
    for (const programs::FoldKind& kind : programs::FoldKinds()) {
        folded += sample.Fold.at(kind.Kind).Outcome == programs::KindFold::Folded;
    }
    ASSERT_EQ(folded, programs::FoldKinds().size()) << "the sample should patch every kind";

    std::set<std::size_t> newCounts;  // how many kinds were new at some point
    std::size_t lastNew = 0, between = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE("killed at " + point);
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
        std::size_t newKinds = 0, betweenKinds = 0;
        for (const programs::FoldKind& kind : programs::FoldKinds()) {
            const KindState state = StateOf(now, kind, sample);
            EXPECT_NE(state, KindState::Broken) << kind.Kind << " holds neither pair";
            newKinds += state == KindState::New;
            betweenKinds += state == KindState::Between;
        }
        EXPECT_LE(betweenKinds, 1u) << "two kinds were being replaced at once";
        EXPECT_GE(newKinds, lastNew) << "a kind went back to its old files";
        lastNew = newKinds;
        between += betweenKinds;
        newCounts.insert(newKinds);
        EXPECT_EQ(now.at("verdata.mul").Bytes, sample.Old.at("verdata.mul").Bytes);

        // Nothing stays locked or half done: the next run finishes what was left and folds
        // the rest, and the folder holds exactly the folded files.
        Process again(FoldCommand(folder + "/verdata.mul", folder, {"-q"}));
        const ProcessResult next = again.Wait();
        ASSERT_TRUE(next.Exited);
        EXPECT_EQ(next.Code, 0) << next.Stderr;
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    // The kills fell before the first kind, between every two and after the last.
    for (std::size_t n = 0; n <= folded; ++n) {
        EXPECT_EQ(newCounts.count(n), 1u) << "no kill point with " << n << " kinds folded";
    }
    EXPECT_GT(between, 0u) << "no kill point between the renames of a kind";
    std::cout << "killed at " << points.size() << " points, " << between
              << " of them between the renames of a kind\n";
}

}  // namespace
}  // namespace quorvane::testing
