// Kills quorvane-fold with SIGKILL at every step of the fold of one container kind (at its
// first entry, midway through its entries and at its last, after the new container is
// created and written, at each step of the replacement) and checks what is left: the
// container byte for byte the old one or the reference fold's new one, and sound by the
// container's own checks; beside the old one a commit record only with the complete new
// container, which the next run puts in place. The same fold run again completes with the
// new container, and no new file nor record stays.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// The steps of a clean fold of `kind` alone; of the "fold-entry" steps the first, the
// middle and the last.
std::vector<std::string> KillPoints(const ContainerSample& sample, const ContainerKindSample& kind) {
    const std::vector<std::string> steps = ContainerFoldSteps(sample, kind);
    const auto isEntry = [](const std::string& p) { return p.rfind("fold-entry#", 0) == 0; };
    const auto entries = static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), isEntry));
    std::vector<std::string> points;
    for (const std::string& step : steps) {
        const std::string n = isEntry(step) ? step.substr(step.find('#') + 1) : "";
        if (n.empty() || n == "1" || n == std::to_string((entries + 1) / 2) ||
            n == std::to_string(entries)) {
            points.push_back(step);
        }
    }
    return points;
}

class ContainerFoldCrash : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerFoldCrash, KilledAtEveryStepTheContainerIsOldOrNewAndTheNextRunFinishes) {
    const ContainerSample& sample = StandardContainers();
    const ContainerKindSample& kind = sample.Of(GetParam());
    const std::vector<std::string> options = {"-q", "--only", kind.Kind};
    const std::vector<std::string> points = KillPoints(sample, kind);
    ASSERT_GE(std::count_if(points.begin(), points.end(),
                            [](const std::string& p) { return p.rfind("fold-entry#", 0) == 0; }),
              2)
        << "the fold should write more than one entry";
    std::map<std::string, int> states;
    for (const std::string& point : points) {
        SCOPED_TRACE("killed at " + point);
        TempDir dir;
        const std::string folder = dir.Path("run");
        const std::string path = folder + "/" + kind.Container;
        CopyContainerKind(sample, kind, folder);
        ProcessOptions kill;
        kill.Environment = {{"QUORVANE_KILL_AT", point}};
        Process killed(FoldCommand(folder + "/verdata.mul", folder, options), kill);
        const ProcessResult end = killed.Wait();
        EXPECT_FALSE(end.Exited) << "the run never reached the step: " << end.Stderr;
        EXPECT_EQ(end.Signal, SIGKILL);

        const Bytes now = ReadBytes(path);
        const bool isOld = now == kind.Old;
        const bool isNew = now == kind.New;
        EXPECT_TRUE(isOld || isNew) << kind.Container << " is neither the old nor the new one";
        EXPECT_EQ(ContainerFailures(path, kind.Kind), "");
        // A record beside the old container names the complete new one, which the next run
        // puts in place; beside the new one it is all that is left to remove.
        const bool record = std::filesystem::exists(path + ".commit");
        std::vector<std::string> newFiles;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".new") {
                newFiles.push_back(entry.path().string());
            }
        }
        if (record && isOld) {
            ASSERT_EQ(newFiles.size(), 1u) << "a record without the new container";
            EXPECT_TRUE(ReadBytes(newFiles[0]) == kind.New) << newFiles[0] << " is incomplete";
        }
        if (isNew) {
            EXPECT_EQ(newFiles.size(), 0u) << "a new file beside the replaced container";
        }
        ++states[isNew ? (record ? "new, its record left" : "new")
                       : (record ? "old, the replacement recorded" : "old")];
        EXPECT_TRUE(ReadBytes(folder + "/verdata.mul") == sample.Patch);

        Process again(FoldCommand(folder + "/verdata.mul", folder, options));
        const ProcessResult next = again.Wait();
        ASSERT_TRUE(next.Exited);
        EXPECT_EQ(next.Code, 0) << next.Stdout << next.Stderr;
        EXPECT_TRUE(ReadBytes(path) == kind.New) << "the next run did not give the new container";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{kind.Container, "verdata.mul"}))
            << "files left beside the container";
    }
    // Killed before the replacement, once it was recorded but before the rename (which the
    // next run finishes), and after the rename with the record still there.
    EXPECT_GT(states["old"], 0);
    EXPECT_GT(states["old, the replacement recorded"], 0);
    EXPECT_GT(states["new, its record left"], 0);
    std::cout << kind.Kind << ": killed at " << points.size() << " points:";
    for (const auto& [state, count] : states) {
        std::cout << " " << count << " " << state << ";";
    }
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerFoldCrash,
                         ::testing::Values("map", "art", "sound", "gumps"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace quorvane::testing
