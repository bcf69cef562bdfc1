// quorvane-fold --restore killed with SIGKILL at every step of its restore of a kind: the
// kind's files hold the folded bytes with both backups still in place, the restored bytes,
// or (killed between the renames) a mix beside the record that the next run finishes. A
// restore afterwards always ends with the kind's original files and no backup left.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

std::vector<std::string> RestoreCommand(const std::string& dir) {
    std::vector<std::string> command = FoldCommand("", "");
    command.resize(1);  // the program alone
    command.insert(command.end(), {"--only", "art", "--restore", dir});
    return command;
}

// The sample with art folded and its two old files kept as backups, in `dir`.
std::string FoldedWithBackups(const TempDir& dir) {
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(StandardClient().Dir, folder);
    Process fold(FoldCommand(folder + "/verdata.mul", folder, {"-q", "--backup", "--only", "art"}));
    const ProcessResult folded = fold.Wait();
    EXPECT_EQ(folded.Code, 0) << folded.Stdout << folded.Stderr;
    return folder;
}

const programs::FoldKind& Art() {
    for (const programs::FoldKind& kind : programs::FoldKinds()) {
        if (kind.Kind == "art") {
            return kind;
        }
    }
    throw std::runtime_error("no art kind");
}

// The backups of art's files that `now` holds, each with the old file's bytes.
std::size_t BackupsOfTheOldFiles(const programs::Folder& now, const ClientSample& sample) {
    std::size_t found = 0;
    for (const std::string& name : Art().Files) {
        const auto backup = now.find(name + ".bak");
        if (backup != now.end()) {
            EXPECT_TRUE(backup->second.Bytes == sample.Old.at(name).Bytes) << name << ".bak";
            ++found;
        }
    }
    return found;
}

TEST(RestoreCrash, KilledAnywhereTheKindHoldsItsFoldedOrItsRestoredFiles) {
    const ClientSample& sample = StandardClient();
    // The steps of a clean restore.
    std::vector<std::string> steps;
    {
        TempDir dir;
        const std::string folder = FoldedWithBackups(dir);
        ProcessOptions logged;
        logged.Environment = {{"QUORVANE_STEP_LOG", dir.Path("steps")}};
        Process restore(RestoreCommand(folder), logged);
        const ProcessResult end = restore.Wait();
        ASSERT_EQ(end.Code, 0) << end.Stdout << end.Stderr;
        EXPECT_NE(end.Stdout.find("art: restored "), std::string::npos) << end.Stdout;
        std::ifstream log(dir.Path("steps"));
        for (std::string line; std::getline(log, line);) {
            steps.push_back(line);
        }
        const programs::Folder now = programs::ReadFolder(folder);
        EXPECT_EQ(StateOf(now, Art(), sample), KindState::Old);
        EXPECT_EQ(BackupsOfTheOldFiles(now, sample), 0u);
    }
    const auto points = StopPointsByKind(steps);
    ASSERT_EQ(points.size(), 1u);
    std::map<KindState, int> states;
    for (const std::string& point : points[0]) {
        SCOPED_TRACE("killed at " + point);
        TempDir dir;
        const std::string folder = FoldedWithBackups(dir);
        ProcessOptions killAt;
        killAt.Environment = {{"QUORVANE_KILL_AT", point}};
        Process killed(RestoreCommand(folder), killAt);
        const ProcessResult end = killed.Wait();
        EXPECT_FALSE(end.Exited) << "the run never reached the step: " << end.Stderr;
        const programs::Folder now = programs::ReadFolder(folder);
        const KindState state = StateOf(now, Art(), sample);
        ++states[state];
        EXPECT_NE(state, KindState::Broken);
        // Until the restore is complete on disk, both backups stay.
        if (state != KindState::Old) {
            EXPECT_EQ(BackupsOfTheOldFiles(now, sample), 2u);
        }
        Process again(RestoreCommand(folder));
        const ProcessResult next = again.Wait();
        EXPECT_EQ(next.Code, 0) << next.Stdout << next.Stderr;
        const programs::Folder after = programs::ReadFolder(folder);
        EXPECT_EQ(StateOf(after, Art(), sample), KindState::Old);
        EXPECT_EQ(BackupsOfTheOldFiles(after, sample), 0u);
    }
    EXPECT_GT(states[KindState::New], 0);
    EXPECT_GT(states[KindState::Old], 0);
    EXPECT_GT(states[KindState::Between], 0);
    std::cout << "restore of art: killed at " << points[0].size() << " points ("
              << states[KindState::New] << " folded, " << states[KindState::Between]
              << " between the renames, " << states[KindState::Old] << " restored)\n";
}

}  // namespace
}  // namespace quorvane::testing
