// SIGINT, SIGTERM and SIGHUP sent to quorvane-fold in the middle of a kind: the run stops
// at its next safe point, removes the new files of the kind under way, prints the lines of
// the kinds already done and then one line naming the signal and the kind, and exits with
// 128 and the signal's number. The kinds done before hold their new files, the one under
// way and those after it their old ones.
#include <signal.h>

#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fold_support.h"
#include "process.h"

namespace quorvane::testing {
namespace {

// The files of `folder` whose names end in ".new".
std::vector<std::string> NewFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// The line quorvane-fold prints for each kind of the sample once it is folded.
std::string DoneLinePrefix(const std::string& kind) {
    return kind + ": folded ";
}

struct SignalCase {
    std::vector<int> Signals;  // sent in this order while the run stands stopped
    const char* Name;          // of the signal that counts
    int Status;
    const char* StopAt;   // the step at which the run stands stopped
    std::size_t Stopped;  // the kind it stops, in FoldKinds' order; those before it are done
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.Signals.size() << " signal(s), " << c.Name << " first, at " << c.StopAt;
}

class FoldSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FoldSignal, StopsTheKindUnderWayAndReportsTheKindsDone) {
    const SignalCase& c = GetParam();
    const ClientSample& sample = StandardClient();
    const auto& kinds = programs::FoldKinds();
    const std::size_t stopped = c.Stopped;

    TempDir dir;
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(sample.Dir, folder);
    ProcessOptions stopAt;
    stopAt.Environment = {{"QUORVANE_STOP_AT", c.StopAt}};
    Process run(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), stopAt);
    ASSERT_TRUE(run.WaitStopped()) << "the run never reached the step";
    if (std::string(c.StopAt).rfind("fold-record", 0) == 0) {
        EXPECT_FALSE(NewFiles(folder).empty()) << "the kind's new files should be under way";
    }
    for (const int signal : c.Signals) {
        ::kill(run.Pid(), signal);
    }
    run.Continue();
    const ProcessResult end = run.Wait();

    ASSERT_TRUE(end.Exited) << "ended by signal " << end.Signal;
    EXPECT_EQ(end.Code, c.Status);
    EXPECT_EQ(end.Stderr, "");
    std::string expected;
    std::size_t at = 0;
    for (std::size_t k = 0; k < stopped; ++k) {
        const std::size_t lineEnd = end.Stdout.find('\n', at);
        ASSERT_NE(lineEnd, std::string::npos) << end.Stdout;
        EXPECT_EQ(end.Stdout.compare(at, DoneLinePrefix(kinds[k].Kind).size(),
                                     DoneLinePrefix(kinds[k].Kind)),
                  0)
            << end.Stdout;
        at = lineEnd + 1;
    }
    EXPECT_EQ(end.Stdout.substr(at),
              std::string("stopped by ") + c.Name + ": " + kinds[stopped].Kind +
                  " not folded, its files unchanged\n");

    EXPECT_EQ(NewFiles(folder), std::vector<std::string>{});
    const programs::Folder now = programs::ReadFolder(folder);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const KindState state = StateOf(now, kinds[k], sample);
        EXPECT_EQ(state, k < stopped ? KindState::New : KindState::Old)
            << kinds[k].Kind << " is " << Name(state);
    }
}

// In the middle of art's write pass (map and statics done before it), or once the map's
// new file was renamed into place: the renames finish their kind, and the next one is
// stopped before it begins. A second signal while the run cleans up is ignored: the first
// one counts (Linux hands pending signals over lowest number first, so SIGINT before
// SIGTERM).
INSTANTIATE_TEST_SUITE_P(
    Signals, FoldSignal,
    ::testing::Values(SignalCase{{SIGINT}, "SIGINT", 130, "fold-record#100", 2},
                      SignalCase{{SIGTERM}, "SIGTERM", 143, "fold-record#100", 2},
                      SignalCase{{SIGHUP}, "SIGHUP", 129, "fold-record#100", 2},
                      SignalCase{{SIGTERM, SIGINT}, "SIGINT", 130, "fold-record#100", 2},
                      SignalCase{{SIGINT}, "SIGINT", 130, "replaced#1", 1}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
        std::string name = param.param.Name;
        return name + (param.param.Signals.size() > 1 ? "ThenAnother" : "") +
               (param.param.Stopped == 2 ? "InArt" : "AfterTheMapsRename");
    });

// A stop signal that the program was started with ignored (nohup's SIGHUP) stays ignored:
// the fold goes on to its end.
TEST(FoldSignal, ASignalIgnoredAtStartStaysIgnored) {
    const ClientSample& sample = StandardClient();
    TempDir dir;
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(sample.Dir, folder);
    ProcessOptions options;
    options.Environment = {{"QUORVANE_STOP_AT", "fold-record#100"}};
    options.Ignored = {SIGHUP};
    Process run(FoldCommand(folder + "/verdata.mul", folder, {"-q"}), options);
    ASSERT_TRUE(run.WaitStopped()) << "the run never reached the step";
    ::kill(run.Pid(), SIGHUP);
    run.Continue();
    const ProcessResult end = run.Wait();
    ASSERT_TRUE(end.Exited) << "ended by signal " << end.Signal;
    EXPECT_EQ(end.Code, 0) << end.Stdout << end.Stderr;
    EXPECT_EQ(FolderDifference(programs::ReadFolder(folder), sample.New), "");
}

}  // namespace
}  // namespace quorvane::testing
