// Two folds of one client folder at once. Each kind is held by one run at a time, so the
// other one fails that kind ("Cannot open file %s" or "Cannot create file %s") or folds it
// before or after; folding twice changes nothing, so whatever the interleaving the folder
// ends as one fold leaves it, and no kind's files are ever anything but its old or its new
// pair.
#include <signal.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every kind's files are its old or its new pair; one kind at most, that of the fold held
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

// The first fold is held still at steps spread over its run, inside every kind, while a
// second fold of the same folder runs to its end.
TEST(FoldConcurrency, ASecondFoldDuringAnyStepOfTheFirst) {
    const ClientSample& sample = StandardClient();
    const std::vector<std::string> points = SpreadSteps(FoldSteps(), 2);
    int refused = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE("first fold held at " + point);
        TempDir dir;
        const std::string folder = dir.Path("client");
        std::filesystem::create_directory(folder);
        CopyFolder(sample.Dir, folder);

        ProcessOptions stopAt;
        stopAt.Environment = {{"QUORVANE_STOP_AT", point}};
        Process first(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), stopAt);
        ASSERT_TRUE(first.WaitStopped()) << "the first fold never reached the step";

        ProcessOptions captured;
        captured.StdoutPath = dir.Path("second.out");
        Process second(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), captured);
        const ProcessResult other = second.Wait();
        ASSERT_TRUE(other.Exited);
        EXPECT_TRUE(other.Code == 0 || other.Code == 1) << other.Code << other.Stderr;
        ExpectEveryKindOldOrNew(folder, sample);
        const std::string lines = ReadText(captured.StdoutPath);
        if (other.Code == 1) {
            ++refused;
            EXPECT_TRUE(lines.find("Cannot open file ") != std::string::npos ||
                        lines.find("Cannot create file ") != std::string::npos)
                << lines << other.Stderr;
        }

        first.Continue();
        const ProcessResult won = first.Wait();
        ASSERT_TRUE(won.Exited);
        EXPECT_EQ(won.Code, 0) << won.Stderr;
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    std::cout << points.size() << " steps, at " << refused
              << " of them the second fold was refused a kind\n";
    EXPECT_GT(refused, 0) << "the second fold never met the first";
}

// Both started at the same instant, several times.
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

        StartGate gate;
        ProcessOptions a, b;
        a.Gate = b.Gate = &gate;
        a.StdoutPath = dir.Path("a.out");
        b.StdoutPath = dir.Path("b.out");
        Process pa(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), a);
        Process pb(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), b);
        gate.Open();
        const ProcessResult ra = pa.Wait();
        const ProcessResult rb = pb.Wait();
        ASSERT_TRUE(ra.Exited && rb.Exited);
        for (const auto& [result, out] : {std::pair{&ra, a.StdoutPath}, {&rb, b.StdoutPath}}) {
            EXPECT_TRUE(result->Code == 0 || result->Code == 1) << result->Stderr;
            if (result->Code == 1) {
                ++refused;
                const std::string lines = ReadText(out);
                EXPECT_TRUE(lines.find("Cannot open file ") != std::string::npos ||
                            lines.find("Cannot create file ") != std::string::npos)
                    << lines << result->Stderr;
            }
        }
        // A kind one fold was refused was folded by the other.
        EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
    }
    std::cout << rounds << " rounds, " << refused << " folds refused a kind\n";
}

}  // namespace
}  // namespace quorvane::testing
