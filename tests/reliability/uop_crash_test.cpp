// Kills quorvane-uop with SIGKILL at every step of a to-mul and a from-mul that replace
// existing files, and checks what the files hold afterwards: each its old bytes or its new
// ones, a pair mixed only beside the commit record that lets the next run finish the
// replacement; the same command run again then completes and leaves exactly the new files.
// And a second run while the first is held at each of its steps: it fails, the first
// completes, and the files end as one run leaves them.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "fixture.h"
#include "process.h"

namespace quorvane::testing {
namespace {

struct Scenario {
    const char* What;
    std::vector<std::string> Outputs;  // in the folder "out"
    // The command, given the folder of the sample and the folder "out".
    std::vector<std::string> (*Command)(const std::string& sample, const std::string& out);
};

std::vector<std::string> ToMul(const std::string& sample, const std::string& out) {
    return {QUORVANE_UOP, "to-mul", "--force", sample + "/soundLegacyMUL.uop", out};
}

std::vector<std::string> FromMul(const std::string& sample, const std::string& out) {
    return {QUORVANE_UOP, "from-mul", "--force", "gumps", sample + "/mul", out + "/gumpartLegacyMUL.uop",
            "--like", out + "/gumpartLegacyMUL.uop"};
}

const Scenario Scenarios[] = {
    {"to-mul", {"soundidx.mul", "sound.mul"}, ToMul},
    {"from-mul into its model", {"gumpartLegacyMUL.uop"}, FromMul},
};

ProcessResult RunProcess(const std::vector<std::string>& command, const ProcessOptions& options = {}) {
    Process process(command, options);
    return process.Wait();
}

// A sample client (seed 2: its sound has no entry of compression 3) with the gumps as MUL
// files changed in one record, and the old files of every output in "old".
struct UopSample {
    TempDir Dir;
    std::string Sample = Dir.Path("sample");
    std::string Old = Dir.Path("old");

    UopSample() {
        EXPECT_TRUE(RunProcess(SampleCommand({"--client", "--uop", "--seed", "2", "--blocks", "4096", "--data-mb", "1",
                                       Sample}))
                        .Exited);
        std::filesystem::create_directory(Sample + "/mul");
        EXPECT_EQ(RunProcess({QUORVANE_UOP, "to-mul", Sample + "/gumpartLegacyMUL.uop", Sample + "/mul"}).Code, 0);
        Bytes data = ReadBytes(Sample + "/mul/gumpart.mul");
        data[data.size() - 1] ^= 0x55;  // the last gump's last run, so that one entry is new
        WriteBytes(Sample + "/mul/gumpart.mul", data);
        std::filesystem::create_directory(Old);
        WriteBytes(Old + "/soundidx.mul", Bytes(24, 0xFF));
        WriteBytes(Old + "/sound.mul", Bytes{1, 2, 3});
        std::filesystem::copy_file(Sample + "/gumpartLegacyMUL.uop", Old + "/gumpartLegacyMUL.uop");
    }

    // A fresh "out" folder holding the old files of `scenario`.
    std::string FreshOut(const Scenario& scenario) const {
        const std::string out = Dir.Path("out");
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        for (const std::string& name : scenario.Outputs) {
            std::filesystem::copy_file(Old + "/" + name, out + "/" + name);
        }
        return out;
    }
};

std::vector<std::string> Steps(const UopSample& sample, const Scenario& scenario) {
    const std::string out = sample.FreshOut(scenario);
    const std::string log = sample.Dir.Path("steps");
    ProcessOptions logged;
    logged.Environment = {{"QUORVANE_STEP_LOG", log}};
    EXPECT_EQ(RunProcess(scenario.Command(sample.Sample, out), logged).Code, 0);
    std::ifstream in(log);
    std::vector<std::string> points;
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        points.push_back(line + "#" + std::to_string(++seen[line]));
    }
    std::filesystem::remove(log);
    return points;
}

TEST(UopCrash, KilledAtEveryStepTheFilesAreOldOrNewAndTheNextRunFinishes) {
    const UopSample sample;
    for (const Scenario& scenario : Scenarios) {
        const std::vector<std::string> points = Steps(sample, scenario);
        ASSERT_GE(points.size(), 4u) << scenario.What;
        std::vector<Bytes> expected;
        for (const std::string& name : scenario.Outputs) {
            expected.push_back(ReadBytes(sample.Dir.Path("out") + "/" + name));
        }
        for (const std::string& point : points) {
            const std::string what = std::string(scenario.What) + " killed at " + point;
            const std::string out = sample.FreshOut(scenario);
            ProcessOptions kill;
            kill.Environment = {{"QUORVANE_KILL_AT", point}};
            const ProcessResult killed = RunProcess(scenario.Command(sample.Sample, out), kill);
            EXPECT_FALSE(killed.Exited) << what << ": " << killed.Stderr;
            EXPECT_EQ(killed.Signal, SIGKILL) << what;
            std::size_t asNew = 0;
            for (std::size_t i = 0; i < scenario.Outputs.size(); ++i) {
                const Bytes now = ReadBytes(out + "/" + scenario.Outputs[i]);
                const bool isNew = now == expected[i];
                EXPECT_TRUE(isNew || now == ReadBytes(sample.Old + "/" + scenario.Outputs[i]))
                    << what << ": " << scenario.Outputs[i] << " is neither old nor new";
                asNew += isNew ? 1 : 0;
            }
            bool record = false;
            for (const auto& entry : std::filesystem::directory_iterator(out)) {
                record = record || entry.path().extension() == ".commit";
            }
            EXPECT_TRUE(record || asNew == 0 || asNew == scenario.Outputs.size()) << what << ": a mixed pair";

            const ProcessResult next = RunProcess(scenario.Command(sample.Sample, out));
            EXPECT_TRUE(next.Exited && next.Code == 0) << what << ": the next run: " << next.Stderr;
            for (std::size_t i = 0; i < scenario.Outputs.size(); ++i) {
                EXPECT_TRUE(ReadBytes(out + "/" + scenario.Outputs[i]) == expected[i])
                    << what << ": the next run's " << scenario.Outputs[i];
            }
            std::size_t files = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out)) {
                ++files;
            }
            EXPECT_EQ(files, scenario.Outputs.size()) << what << ": files left beside the outputs";
        }
    }
}

TEST(UopConcurrency, ASecondRunWhileTheFirstIsHeldAtAnyStep) {
    const UopSample sample;
    for (const Scenario& scenario : Scenarios) {
        const std::vector<std::string> points = Steps(sample, scenario);
        std::vector<Bytes> expected;
        for (const std::string& name : scenario.Outputs) {
            expected.push_back(ReadBytes(sample.Dir.Path("out") + "/" + name));
        }
        for (const std::string& point : points) {
            const std::string what = std::string(scenario.What) + " held at " + point;
            const std::string out = sample.FreshOut(scenario);
            ProcessOptions hold;
            hold.Environment = {{"QUORVANE_STOP_AT", point}};
            Process first(scenario.Command(sample.Sample, out), hold);
            ASSERT_TRUE(first.WaitStopped()) << what;
            const ProcessResult second = RunProcess(scenario.Command(sample.Sample, out));
            EXPECT_TRUE(second.Exited && second.Code == 1) << what << ": " << second.Stderr;
            EXPECT_TRUE(second.Stderr.find("Cannot open file") != std::string::npos ||
                        second.Stderr.find("Cannot create file") != std::string::npos)
                << what << ": " << second.Stderr;
            first.Continue();
            const ProcessResult end = first.Wait();
            EXPECT_TRUE(end.Exited && end.Code == 0) << what << ": " << end.Stderr;
            for (std::size_t i = 0; i < scenario.Outputs.size(); ++i) {
                EXPECT_TRUE(ReadBytes(out + "/" + scenario.Outputs[i]) == expected[i])
                    << what << ": " << scenario.Outputs[i];
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
