// Kills the converter with SIGKILL at points spread over a whole run, every step of the
// replacement among them, and checks what the old names hold afterwards: the old pair
// before the first rename, the new pair after the second, and a complete file at each name
// at every point. A normal run afterwards must succeed, and after a kill between the two
// renames it first finishes the replacement.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <gtest/gtest.h>

#include "common.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// What the two old names hold after the run was killed at a point.
enum class Pair { Old, IndexReplaced, New };

struct KillPoint {
    std::string Step;
    Pair Expected;
};

std::vector<KillPoint> KillPoints(std::size_t writes) {
    std::vector<KillPoint> points = {
        {"created", Pair::Old}, {"sorted", Pair::Old}, {"validated", Pair::Old}};
    // Blocks spread evenly over the rebuild, the first and the last among them.
    const int spread = 40;
    for (int i = 0; i <= spread; ++i) {
        const std::uint64_t block = 1 + std::uint64_t{StaticsBlockCount - 1} * i / spread;
        points.push_back({"block#" + std::to_string(block), Pair::Old});
    }
    // After every write of the two new files.
    for (std::size_t w = 1; w <= writes; ++w) {
        points.push_back({"write#" + std::to_string(w), Pair::Old});
    }
    // Every step of the replacement.
    for (const char* step : {"written", "file-synced", "synced", "checked", "recorded"}) {
        points.push_back({step, Pair::Old});
    }
    points.push_back({"replaced", Pair::IndexReplaced});
    for (const char* step : {"replaced#2", "folder-synced", "folders-synced"}) {
        points.push_back({step, Pair::New});
    }
    return points;
}

// A run started on what a run killed between the two renames left finishes that
// replacement from the commit record, says so in one line, and then converts as usual.
void ExpectFinishedByTheNextRun(const TrioFiles& files, const Trio& trio) {
    Process again(ConverterCommand(files.Patch, files.Index, files.Data));
    const ProcessResult next = again.Wait();
    EXPECT_EQ(next.Code, 0) << next.Stderr;
    EXPECT_EQ(next.Stdout.substr(0, next.Stdout.find('\n') + 1),
              "Finished the replacement an earlier run left unfinished: " + files.NewData +
                  " was put in place of " + files.Data + "\n");
    EXPECT_EQ(std::count(next.Stdout.begin(), next.Stdout.end(), '\n'), 2) << next.Stdout;
    ExpectNewPairInPlace(files, trio);
}

TEST(Crash, KilledAnywhereTheOldNamesHoldTheOldOrTheNewPair) {
    const Trio& trio = StandardTrio();
    std::size_t writes = 0;
    for (const OpRecord& op : CleanRunLog("/maps")) {
        writes += op.Op == FileOp::Write ? 1 : 0;
    }
    ASSERT_GE(writes, 2u) << "both new files should be written";

    const auto points = KillPoints(writes);
    for (const KillPoint& point : points) {
        SCOPED_TRACE("killed at " + point.Step);
        TempDir dir;
        const TrioFiles files = TrioPaths(dir);
        WriteTrio(files, trio);

        ProcessOptions killAt;
        killAt.Environment = {{"QUORVANE_KILL_AT", point.Step}};
        Process killed(ConverterCommand(files.Patch, files.Index, files.Data), killAt);
        const ProcessResult end = killed.Wait();
        ASSERT_FALSE(end.Exited) << "the run never reached the step: " << end.Stderr;
        ASSERT_EQ(end.Signal, SIGKILL);

        const Bytes index = ReadBytes(files.Index);
        const Bytes data = ReadBytes(files.Data);
        switch (point.Expected) {
            case Pair::Old:
                EXPECT_TRUE(index == trio.Index) << "the old index was changed";
                EXPECT_TRUE(data == trio.Data) << "the old data file was changed";
                break;
            case Pair::IndexReplaced:
                // Between the two renames: the index is new, the data file still old, and
                // the complete new data file waits at its new name.
                EXPECT_TRUE(index == trio.Expected.Index);
                EXPECT_TRUE(data == trio.Data);
                EXPECT_TRUE(ReadBytes(files.NewData) == trio.Expected.Data);
                ExpectFinishedByTheNextRun(files, trio);
                break;
            case Pair::New:
                EXPECT_TRUE(index == trio.Expected.Index) << "the index is not the new one";
                EXPECT_TRUE(data == trio.Expected.Data) << "the data file is not the new one";
                EXPECT_FALSE(Exists(files.NewIndex));
                EXPECT_FALSE(Exists(files.NewData));
                break;
        }

        // Nothing stays locked or half done: a normal run completes and gives the new pair.
        Process again(ConverterCommand(files.Patch, files.Index, files.Data));
        const ProcessResult next = again.Wait();
        ASSERT_TRUE(next.Exited);
        EXPECT_EQ(next.Code, 0) << next.Stderr;
        ExpectNewPairInPlace(files, trio);
    }
    std::cout << "killed at " << points.size() << " points, " << writes
              << " of them right after a write\n";
}

}  // namespace
}  // namespace quorvane::testing
