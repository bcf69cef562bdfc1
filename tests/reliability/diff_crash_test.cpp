// The diff fold's runs killed and raced. Kills quorvane-fold --diffs with SIGKILL at every
// step of the fold of each facet's kinds and checks what each kind's files hold afterwards:
// their old files, their new ones, or (killed between the renames of a statics pair) a mix
// beside the record that lets the next run finish the replacement. A normal run afterwards
// must give the folder a clean run gives. A second fold while the first is held still
// fails only the kind the first holds.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

struct DiffSample {
    std::string Dir;
    programs::Folder Old, New;
};

ProcessResult RunProgram(const std::vector<std::string>& command, const ProcessOptions& options = {}) {
    Process process(command, options);
    return process.Wait();
}

std::vector<std::string> DiffCommand(const std::string& dir) {
    std::vector<std::string> command = FoldCommand("", dir, {"-q", "--diffs"});
    command.erase(std::find(command.begin(), command.end(), std::string()));
    return command;
}

// A small client folder with the diffs of facets 0 to 2, and the folder a clean diff fold
// makes of it.
const DiffSample& Sample() {
    static const TempDir dir;
    static const DiffSample sample = [] {
        DiffSample s;
        s.Dir = dir.Path("client");
        const ProcessResult made =
            RunProgram(SampleCommand({"--client", "--diffs", "--seed", "5", "--data-mb", "1",
                               "--map-blocks", "256", "--blocks", "256", s.Dir}));
        EXPECT_EQ(made.Code, 0) << made.Stderr;
        s.Old = programs::ReadFolder(s.Dir);
        const std::string copy = dir.Path("folded");
        std::filesystem::create_directory(copy);
        CopyFolder(s.Dir, copy);
        const ProcessResult folded = RunProgram(DiffCommand(copy));
        EXPECT_EQ(folded.Code, 0) << folded.Stdout << folded.Stderr;
        s.New = programs::ReadFolder(copy);
        return s;
    }();
    return sample;
}

// The files of the facet kinds, each facet's map alone and its statics pair.
const std::vector<std::vector<std::string>> Kinds = {
    {"map0.mul"}, {"staidx0.mul", "statics0.mul"}, {"map1.mul"},
    {"staidx1.mul", "statics1.mul"}, {"map2.mul"}, {"staidx2.mul", "statics2.mul"}};

KindState StateOfFiles(const programs::Folder& now, const std::vector<std::string>& files) {
    const DiffSample& s = Sample();
    bool old = true, fresh = true, mixed = true;
    for (const std::string& file : files) {
        const std::string& name = file;  // the folder's keys are the names in lower case
        const bool isOld = now.at(name).Bytes == s.Old.at(name).Bytes;
        const bool isNew = now.at(name).Bytes == s.New.at(name).Bytes;
        old = old && isOld;
        fresh = fresh && isNew;
        mixed = mixed && (isOld || isNew);
    }
    if (old) {
        return KindState::Old;
    }
    if (fresh) {
        return KindState::New;
    }
    const bool record = now.count(files[0] + ".commit") == 1;
    return mixed && record ? KindState::Between : KindState::Broken;
}

// The steps a clean diff fold of a copy of the sample reaches, in order.
std::vector<std::string> CleanRunSteps(const DiffSample& sample) {
    TempDir dir;
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(sample.Dir, folder);
    ProcessOptions logged;
    logged.Environment = {{"QUORVANE_STEP_LOG", dir.Path("steps")}};
    EXPECT_EQ(RunProgram(DiffCommand(folder), logged).Code, 0);
    std::vector<std::string> steps;
    std::ifstream log(dir.Path("steps"));
    for (std::string line; std::getline(log, line);) {
        steps.push_back(line);
    }
    return steps;
}

TEST(DiffFoldCrash, KilledAnywhereEveryFacetKindHoldsItsOldOrItsNewFiles) {
    const DiffSample& sample = Sample();
    const std::vector<std::string> steps = CleanRunSteps(sample);
    ASSERT_FALSE(steps.empty());
    const auto points = StopPointsByKind(steps);
    ASSERT_EQ(points.size(), Kinds.size());
    std::map<KindState, int> states;
    for (const auto& kindPoints : points) {
        for (const std::string& point : kindPoints) {
            SCOPED_TRACE("killed at " + point);
            TempDir dir;
            const std::string folder = dir.Path("client");
            std::filesystem::create_directory(folder);
            CopyFolder(sample.Dir, folder);
            ProcessOptions killAt;
            killAt.Environment = {{"QUORVANE_KILL_AT", point}};
            const ProcessResult killed = RunProgram(DiffCommand(folder), killAt);
            ASSERT_FALSE(killed.Exited) << "the run never reached the step: " << killed.Stderr;
            const programs::Folder now = programs::ReadFolder(folder);
            for (const auto& files : Kinds) {
                const KindState state = StateOfFiles(now, files);
                EXPECT_NE(state, KindState::Broken) << files[0] << " is " << Name(state);
                ++states[state];
            }
            const ProcessResult next = RunProgram(DiffCommand(folder));
            EXPECT_EQ(next.Code, 0) << next.Stdout << next.Stderr;
            EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
        }
    }
    EXPECT_GT(states[KindState::Between], 0);
    EXPECT_GT(states[KindState::New], 0);
    EXPECT_GT(states[KindState::Old], 0);
}

// A second diff fold of the folder while the first is held still in the middle of each
// kind: the kind the first holds is refused ("Cannot open file ..."), the others are folded,
// no kind's files are ever anything but old or new, and the first then completes.
TEST(DiffFoldConcurrency, ASecondFoldDuringAStepOfEachKind) {
    const DiffSample& sample = Sample();
    const std::vector<std::string> steps = CleanRunSteps(sample);
    ASSERT_FALSE(steps.empty());
    int refused = 0;
    for (const auto& kind : StopPointsByKind(steps)) {
        const std::string point = kind[kind.size() / 2];
        SCOPED_TRACE("first fold held at " + point);
        TempDir dir;
        const std::string folder = dir.Path("client");
        std::filesystem::create_directory(folder);
        CopyFolder(sample.Dir, folder);
        ProcessOptions stopAt;
        stopAt.Environment = {{"QUORVANE_STOP_AT", point}};
        Process first(DiffCommand(folder), stopAt);
        ASSERT_TRUE(first.WaitStopped()) << "the first fold never reached the step";

        const ProcessResult second = RunProgram(DiffCommand(folder));
        ASSERT_TRUE(second.Exited);
        EXPECT_EQ(second.Code, 1) << second.Stdout << second.Stderr;
        EXPECT_NE(second.Stdout.find(": failed: Cannot open file "), std::string::npos)
            << second.Stdout;
        refused += second.Code == 1;
        const programs::Folder now = programs::ReadFolder(folder);
        for (const auto& files : Kinds) {
            EXPECT_NE(StateOfFiles(now, files), KindState::Broken) << files[0];
        }
        first.Continue();
        const ProcessResult won = first.Wait();
        ASSERT_TRUE(won.Exited);
        EXPECT_EQ(won.Code, 0) << won.Stdout << won.Stderr;
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    EXPECT_EQ(refused, static_cast<int>(Kinds.size()));
}

}  // namespace
}  // namespace quorvane::testing
