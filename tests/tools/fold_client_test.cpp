// quorvane-fold as a process on sample client folders: after a fold every kind's files
// equal what the model works out from the sample's own patch file, whatever their names'
// spelling; a second fold changes no byte; the options do what they say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/fold_model.h"
#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "" when `now` holds exactly the files of `expected`, name for name, byte for byte.
std::string Difference(const Folder& now, const Folder& expected) {
    std::string difference;
    for (const auto& [key, file] : expected) {
        const auto found = now.find(key);
        if (found == now.end()) {
            difference += file.Name + " is missing; ";
        } else if (found->second.Name != file.Name) {
            difference += file.Name + " is spelt " + found->second.Name + "; ";
        } else if (found->second.Bytes != file.Bytes) {
            difference += file.Name + " differs; ";
        }
    }
    for (const auto& [key, file] : now) {
        if (expected.count(key) == 0) {
            difference += file.Name + " is left over; ";
        }
    }
    return difference;
}

// The line of `kind` among the program's lines; "" when there is none or more than one.
std::string LineOf(const std::vector<std::string>& lines, const std::string& kind) {
    std::string found;
    int count = 0;
    for (const std::string& line : lines) {
        if (line.rfind(kind + ":", 0) == 0 || line.rfind(kind + " ", 0) == 0) {
            found = line;
            ++count;
        }
    }
    return count == 1 ? found : std::string();
}

const std::vector<std::string> SmallClient = {"--client", "--data-mb", "2", "--map-blocks", "512"};

class FoldOfASample : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FoldOfASample, EveryKindAsTheModelHasItAndASecondFoldChangesNothing) {
    TempDir dir;
    MakeSample(dir.Path(), GetParam());
    const Folder before = ReadFolder(dir.Path());
    const std::string patchName = before.at("verdata.mul").Name;
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    const Folder expected = FoldedFolder(before, fold);

    const ProgramRun run = RunProgram(FoldProgram(), {"-q", dir / patchName, dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "");
    const std::vector<std::string> lines = Lines(run.Out);
    EXPECT_EQ(lines.size(), FoldKinds().size()) << run.Out;
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(kind.Kind);
        const KindFold& k = fold.at(kind.Kind);
        ASSERT_TRUE(k.Outcome == KindFold::Folded || k.Outcome == KindFold::NoPatches)
            << "the sample should fold cleanly";
        const std::string line = LineOf(lines, kind.Kind);
        ASSERT_NE(line, "") << run.Out;
        if (k.Outcome == KindFold::Folded) {
            // The line names the files, as the folder spells them.
            for (const std::string& name : kind.Files) {
                EXPECT_NE(line.find(before.at(name).Name), std::string::npos) << line;
            }
        }
        const std::vector<std::string> now = KindFiles(ReadFolder(dir.Path()), kind);
        const std::vector<std::string> want = KindFiles(expected, kind);
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_TRUE(now[i] == want[i]) << kind.Files[i] << " differs from the model";
        }
    }
    EXPECT_EQ(Difference(ReadFolder(dir.Path()), expected), "");

    const ProgramRun again = RunProgram(FoldProgram(), {"-q", dir / patchName, dir.Path()});
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    EXPECT_EQ(Difference(ReadFolder(dir.Path()), expected), "") << "the second fold changed it";
}

INSTANTIATE_TEST_SUITE_P(Samples, FoldOfASample,
                         ::testing::Values(With(SmallClient, {"--seed", "31"}),
                                           With(SmallClient, {"--seed", "32"}),
                                           With(SmallClient, {"--seed", "33", "--patches", "0"}),
                                           With(SmallClient, {"--seed", "34", "--patches", "20000",
                                                              "--blocks", "458752"})));

// A kind whose files are missing is reported and not folded; every other kind is, and
// the run says that not all were.
TEST(FoldOfAClientFolder, MissingFilesOfOneKindFoldTheOthers) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "35"}));
    Folder before = ReadFolder(dir.Path());
    std::filesystem::remove(dir / before.at("multi.mul").Name);
    std::filesystem::remove(dir / before.at("tiledata.mul").Name);
    before.erase("multi.mul");
    before.erase("tiledata.mul");
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    ASSERT_EQ(fold.at("multi").Outcome, KindFold::Missing);
    ASSERT_EQ(fold.at("tiledata").Outcome, KindFold::Missing);

    const ProgramRun run = RunProgram(FoldProgram(), {"-q", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_EQ(Difference(ReadFolder(dir.Path()), FoldedFolder(before, fold)), "");
    const std::vector<std::string> lines = Lines(run.Out);
    EXPECT_EQ(lines.size(), FoldKinds().size()) << run.Out;
    for (const char* kind : {"multi", "tiledata"}) {
        EXPECT_NE(LineOf(lines, kind), "") << run.Out;
    }
}

// --list and --dry-run read and check but write nothing; --only folds just the kinds named.
TEST(FoldOfAClientFolder, ListDryRunAndOnly) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "36"}));
    const Folder before = ReadFolder(dir.Path());
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);

    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--list"}, {"--dry-run"}, {"-q", "--dry-run"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const ProgramRun run =
            RunProgram(FoldProgram(), With(options, {dir / "verdata.mul", dir.Path()}));
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_NE(run.Out, "");
        EXPECT_EQ(Difference(ReadFolder(dir.Path()), before), "");
    }

    const ProgramRun run = RunProgram(
        FoldProgram(), {"-q", "--only", "art,tiledata", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    std::map<std::string, KindFold> only = fold;
    for (auto& [kind, k] : only) {
        if (kind != "art" && kind != "tiledata") {
            k.Outcome = KindFold::NoPatches;
        }
    }
    EXPECT_EQ(Difference(ReadFolder(dir.Path()), FoldedFolder(before, only)), "");
}

// --backup keeps every replaced file beside its new one as NAME.bak, its old bytes.
TEST(FoldOfAClientFolder, BackupKeepsEveryReplacedFile) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "37"}));
    const Folder before = ReadFolder(dir.Path());
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    Folder expected = FoldedFolder(before, fold);
    for (const FoldKind& kind : FoldKinds()) {
        for (const std::string& name : kind.Files) {
            const FolderFile& old = before.at(name);
            expected[name + ".bak"] = {old.Name + ".bak", old.Bytes};
        }
    }

    const ProgramRun run =
        RunProgram(FoldProgram(), {"-q", "--backup", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(Difference(ReadFolder(dir.Path()), expected), "");
}

}  // namespace
}  // namespace quorvane::programs
