// Two converters on the same three files at once: one completes, the other fails with
// "Cannot open file %s" or "Cannot create file %s", held by the first, and changes
// nothing; the files end as one run leaves them, also when an earlier run left its
// replacement unfinished.
#include <signal.h>

#include <iostream>

#include <gtest/gtest.h>

#include "common.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// The messages a run that finds the files taken may give.
bool IsTakenMessage(const std::string& text, const TrioFiles& f) {
    const std::string Held = " (held by another run or program)\n";
    for (const std::string& path : {f.Patch, f.Index, f.Data}) {
        if (text == "quorvane-convert: Cannot open file " + path + Held) {
            return true;
        }
    }
    for (const std::string& path : {f.NewIndex, f.NewData}) {
        if (text == "quorvane-convert: Cannot create file " + path + Held) {
            return true;
        }
    }
    return false;
}

// The first run is held still at each step of its run while a second one starts.
TEST(Concurrency, ASecondRunDuringAnyStepOfTheFirstFailsAndChangesNothing) {
    const Trio& trio = StandardTrio();
    const std::vector<std::string> steps = {
        "created",  "sorted",   "validated",   "block#1",       "block#200000",
        "write#3",  "written",  "file-synced", "synced",        "checked",
        "recorded", "replaced", "replaced#2",  "folder-synced", "folders-synced"};
    for (const std::string& step : steps) {
        SCOPED_TRACE("first run held at " + step);
        TempDir dir;
        const TrioFiles files = TrioPaths(dir);
        WriteTrio(files, trio);

        ProcessOptions stopAt;
        stopAt.Environment = {{"QUORVANE_STOP_AT", step}};
        Process first(ConverterCommand(files.Patch, files.Index, files.Data), stopAt);
        ASSERT_TRUE(first.WaitStopped()) << "the first run never reached the step";
        const Bytes index = ReadBytes(files.Index);
        const Bytes data = ReadBytes(files.Data);

        // A second run on the same three files, and one with a patch file of its own,
        // which gets past the patch file to the statics files.
        const std::string otherPatch = dir.Path("other.mul");
        WriteBytes(otherPatch, trio.Patch);
        for (const std::string& patch : {files.Patch, otherPatch}) {
            Process second(ConverterCommand(patch, files.Index, files.Data));
            const ProcessResult lost = second.Wait();
            EXPECT_TRUE(lost.Exited);
            EXPECT_EQ(lost.Code, 1);
            EXPECT_TRUE(IsTakenMessage(lost.Stderr, files)) << lost.Stderr;
            EXPECT_TRUE(ReadBytes(files.Index) == index) << "the second run changed the index";
            EXPECT_TRUE(ReadBytes(files.Data) == data) << "the second run changed the data file";
        }

        first.Continue();
        const ProcessResult won = first.Wait();
        EXPECT_TRUE(won.Exited);
        EXPECT_EQ(won.Code, 0) << won.Stderr;
        ExpectNewPairInPlace(files, trio);
    }
}

// Both started at the same instant, many times. Should one of them finish before the other
// got going, both complete, one after the other, and give the same files.
TEST(Concurrency, TwoRunsStartedTogether) {
    const Trio& trio = StandardTrio();
    const int rounds = 40;
    int raced = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const TrioFiles files = TrioPaths(dir);
        WriteTrio(files, trio);

        StartGate gate;
        ProcessOptions gated;
        gated.Gate = &gate;
        Process a(ConverterCommand(files.Patch, files.Index, files.Data), gated);
        Process b(ConverterCommand(files.Patch, files.Index, files.Data), gated);
        gate.Open();
        const ProcessResult ra = a.Wait();
        const ProcessResult rb = b.Wait();
        ASSERT_TRUE(ra.Exited && rb.Exited);
        ASSERT_TRUE(ra.Code == 0 || rb.Code == 0) << ra.Stderr << rb.Stderr;
        for (const ProcessResult* r : {&ra, &rb}) {
            if (r->Code != 0) {
                EXPECT_EQ(r->Code, 1);
                EXPECT_TRUE(IsTakenMessage(r->Stderr, files)) << r->Stderr;
                ++raced;
            }
        }
        ExpectNewPairInPlace(files, trio);
    }
    std::cout << rounds << " rounds, " << raced << " of them with one run refused\n";
    EXPECT_GT(raced, 0) << "the two runs never overlapped";
}

// A run killed between its two renames, then two runs started together on what it left:
// one finishes that replacement, says so and converts; the other is refused without
// changing anything, or, started after the first had finished, converts as usual.
TEST(Concurrency, TwoRunsOnAReplacementLeftUnfinished) {
    const Trio& trio = StandardTrio();
    const std::string finished = "Finished the replacement an earlier run left unfinished: ";
    const int rounds = 10;
    int raced = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const TrioFiles files = TrioPaths(dir);
        WriteTrio(files, trio);
        ProcessOptions killAt;
        killAt.Environment = {{"QUORVANE_KILL_AT", "replaced"}};
        Process killed(ConverterCommand(files.Patch, files.Index, files.Data), killAt);
        ASSERT_EQ(killed.Wait().Signal, SIGKILL);
        ASSERT_TRUE(ReadBytes(files.NewData) == trio.Expected.Data);

        StartGate gate;
        ProcessOptions gated;
        gated.Gate = &gate;
        Process a(ConverterCommand(files.Patch, files.Index, files.Data), gated);
        Process b(ConverterCommand(files.Patch, files.Index, files.Data), gated);
        gate.Open();
        const ProcessResult ra = a.Wait();
        const ProcessResult rb = b.Wait();
        ASSERT_TRUE(ra.Exited && rb.Exited);
        int finishers = 0;
        for (const ProcessResult* r : {&ra, &rb}) {
            if (r->Code == 0) {
                finishers += r->Stdout.starts_with(finished + files.NewData +
                                                   " was put in place of " + files.Data + "\n")
                                 ? 1
                                 : 0;
            } else {
                EXPECT_EQ(r->Code, 1);
                EXPECT_TRUE(IsTakenMessage(r->Stderr, files)) << r->Stderr;
                ++raced;
            }
        }
        EXPECT_EQ(finishers, 1) << ra.Stdout << rb.Stdout << ra.Stderr << rb.Stderr;
        ExpectNewPairInPlace(files, trio);
    }
    std::cout << rounds << " rounds, " << raced << " of them with one run refused\n";
}

}  // namespace
}  // namespace quorvane::testing
