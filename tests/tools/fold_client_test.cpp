// quorvane-fold as a process on sample client folders: after a fold every kind's files
// equal what the model works out from the sample's own patch file, whatever their names'
// spelling; a second fold changes no byte; the options do what they say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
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

// Only exactly 1 takes the singular, so zero reads as many: 0 gives "0 patches", 1 gives "1
// patch".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Puts the number together lowest byte first, so the bytes 01 02 00 00 give 513 on a host of
// either byte order. Reading through unsigned char keeps a byte of 0x80 or more from being
// sign-extended into the higher ones. Nothing checks the range: the caller must make sure that
// four bytes exist from `at` on.
std::uint32_t Number(const std::string& bytes, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// What the program printed, its closing line's time as "T s".
std::string WithoutTime(const std::string& out) {
    // Output without a recognised closing line is returned whole, so a failed comparison still
    // shows all that the program printed.
    const FoldOutput printed = SplitFoldOutput(out);
    return printed.Closing.empty() ? out : printed.Lines + printed.Closing + "\n";
}

// "2.6 MB": millions of bytes, with a tenth below ten.
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / 1e6;
    // The format is chosen from the unrounded value, so 9,960,000 bytes give "10.0 MB" while
    // 12,400,000 give "12 MB".
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
    return text;
}

// What the program must print for a fold of the folder `before` (at `dir`) into `after`
// as the model has it: one line per kind, then the entries of FileIds of no kind, then the
// kinds counted by how they ended and the bytes of the folded kinds' files in `after`.
// `unchanged`: the folder was folded already, and every kind the model folds has nothing
// to change.
std::string ExpectedLines(const std::map<std::string, KindFold>& fold, const Folder& before,
                          const Folder& after, const std::string& dir, bool unchanged = false) {
    std::string text;
    std::set<std::uint32_t> known;
    for (const FoldKind& kind : FoldKinds()) {
        // Every kind's FileId goes in, even when the kind has no patches or lacks files. The
        // "other" line below therefore counts only entries whose id belongs to no kind at all.
        known.insert(kind.FileId);
        const KindFold& k = fold.at(kind.Kind);
        std::string line = kind.Kind + ": ";
        std::string names, missing;
        // A file that is present is named as the folder spells it, a missing one by the name it
        // was looked up under, since there is no spelling on disk to show.
        for (const std::string& name : kind.Files) {
            if (before.count(name) == 1) {
                names += (names.empty() ? "" : " and ") + before.at(name).Name;
            } else {
                missing += (missing.empty() ? "" : ", ") + name;
            }
        }
        const std::string patches = Plural(k.Entries, "patch", "patches");
        const auto n = [](std::uint64_t value) { return std::to_string(value); };
        switch (k.Outcome) {
            case KindFold::NoPatches:
                line += "no patches";
                break;
            case KindFold::Missing:
                line += patches + " not folded: files missing in " + dir + ": " + missing;
                break;
            case KindFold::Refused:
                line += "refused: (the model's reason is not the program's)";
                break;
            case KindFold::Folded:
                // This comes before the choice by layout because a repeated fold prints no counts
                // of groups, blocks or records, only the patches and the files that already hold
                // them.
                if (unchanged) {
                    line += "nothing to change (" + patches + " already in " + names + ")";
                    break;
                }
                line += "folded " + patches + " into " + names + " (";
                // The three layouts differ in what they count: groups only those replaced, statics
                // also copied and empty blocks, and the remaining layout emptied and added records
                // too. The last two also give the size of the new data file.
                if (kind.Layout == FoldLayout::Groups) {
                    line +=
                        Plural(k.Groups, "group", "groups") + ": " + n(k.Replaced) + " replaced)";
                } else if (kind.Layout == FoldLayout::Statics) {
                    line += Plural(k.Records, "block", "blocks") + ": " + n(k.Patched) +
                            " patched, " + n(k.Copied) + " copied, " + n(k.Empty) +
                            " empty; new data file " + n(k.DataSize) + " bytes)";
                } else {
                    line += Plural(k.Records, "record", "records") + ": " + n(k.Patched) +
                            " patched, " + n(k.Emptied) + " emptied, " + n(k.Copied) + " copied, " +
                            n(k.Empty) + " empty, " + n(k.Added) + " added; new data file " +
                            n(k.DataSize) + " bytes)";
                }
                break;
        }
        text += line + "\n";
    }
    const std::string& patch = before.at("verdata.mul").Bytes;
    std::map<std::uint32_t, std::uint64_t> others;
    std::uint64_t count = 0;
    // The table starts after the 4-byte count and each entry takes 20 bytes with its FileId first,
    // so the id of entry 3 is at byte 64. The 64-bit index keeps 20 * j from wrapping at 32 bits.
    for (std::uint64_t j = 0; j < Number(patch, 0); ++j) {
        const std::uint32_t id = Number(patch, 4 + 20 * j);
        if (known.count(id) == 0) {
            ++others[id];
            ++count;
        }
    }
    // The line is left out altogether when every entry belongs to a kind. The ordered map lists
    // the ids in ascending order whatever their order in the patch file: ids 901, 900, 900 give
    // "900 (2), 901 (1)".
    if (count > 0) {
        text += "other: " + Plural(count, "entry", "entries") + " not folded, of FileIds ";
        for (auto it = others.begin(); it != others.end(); ++it) {
            text += (it == others.begin() ? "" : ", ") + std::to_string(it->first) + " (" +
                    std::to_string(it->second) + ")";
        }
        text += "\n";
    }
    std::map<KindFold::Result, std::uint64_t> ended;
    std::uint64_t written = 0;
    for (const FoldKind& kind : FoldKinds()) {
        const KindFold& k = fold.at(kind.Kind);
        ++ended[k.Outcome];
        // The sizes are those of the files after the fold, whole files and not just the changed
        // bytes. With `unchanged` nothing is added, so the closing line must say "0.0 MB written".
        if (k.Outcome == KindFold::Folded && !unchanged) {
            for (const std::string& name : kind.Files) {
                written += after.at(name).Bytes.size();
            }
        }
    }
    text += std::to_string(FoldKinds().size()) + " kinds:";
    const char* separator = " ";
    // The order of these pairs is the order of the printed words. An outcome that no kind had is
    // skipped, and the separator turns into a comma only after the first one printed, which gives
    // for example "5 folded, 2 files missing".
    for (const auto& [outcome, words] :
         std::vector<std::pair<KindFold::Result, const char*>>{{KindFold::Folded, unchanged ? "nothing to change" : "folded"},
                                                                {KindFold::NoPatches, "no patches"},
                                                                {KindFold::Refused, "refused"},
                                                                {KindFold::Missing, "files missing"}}) {
        if (ended[outcome] > 0) {
            text += separator + std::to_string(ended[outcome]) + " " + words;
            separator = ", ";
        }
    }
    // "T s" stands where the program prints its time; WithoutTime brings the real output to the
    // same form, so the two can be compared whole.
    return text + "; " + Megabytes(written) + " written in T s\n";
}

// Shared by all the tests below. With takes its first argument by value, so adding a seed leaves
// this list as it is.
const std::vector<std::string> SmallClient = {"--client", "--data-mb", "2", "--map-blocks", "512"};

class FoldOfASample : public ::testing::TestWithParam<std::vector<std::string>> {};

// Runs the program twice on one folder. The first run is checked against the model's fold of the
// untouched sample, the second against the folder the first should have left, with the same patch
// file.
TEST_P(FoldOfASample, EveryKindAsTheModelHasItAndASecondFoldChangesNothing) {
    TempDir dir;
    MakeSample(dir.Path(), GetParam());
    // The folder must be read before the program runs, because the fold replaces files in place
    // and the model needs their old bytes.
    const Folder before = ReadFolder(dir.Path());
    const std::string patchName = before.at("verdata.mul").Name;
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    const Folder expected = FoldedFolder(before, fold);

    const ProgramRun run = RunProgram(FoldProgram(), {"-q", dir / patchName, dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(WithoutTime(run.Out), ExpectedLines(fold, before, expected, dir.Path()));
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(kind.Kind);
        const KindFold& k = fold.at(kind.Kind);
        // Any other outcome ends the test here, so a sample with missing files or a refused kind
        // can't pass merely because model and program agree on it.
        ASSERT_TRUE(k.Outcome == KindFold::Folded || k.Outcome == KindFold::NoPatches)
            << "the sample should fold cleanly";
        const std::vector<std::string> now = KindFiles(ReadFolder(dir.Path()), kind);
        const std::vector<std::string> want = KindFiles(expected, kind);
        // One index serves all three lists, which relies on KindFiles giving one string per name
        // in kind.Files, in that order.
        for (std::size_t i = 0; i < now.size(); ++i) {
            // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, doesn't print two whole binary
            // files on failure.
            EXPECT_TRUE(now[i] == want[i]) << kind.Files[i] << " differs from the model";
        }
    }
    // The loop above looks only at the kinds' own files; this compares the whole folder, so a
    // leftover file or a changed patch file shows as well.
    EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), expected), "");

    const ProgramRun again = RunProgram(FoldProgram(), {"-q", dir / patchName, dir.Path()});
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    // The model is run again over the folded files, and they serve as both the before and the
    // after folder, since the second run should leave them alone.
    EXPECT_EQ(WithoutTime(again.Out),
              ExpectedLines(ExpectedFold(before.at("verdata.mul").Bytes, expected), expected,
                            expected, dir.Path(), true));
    EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), expected), "") << "the second fold changed it";
}

// Seed 33 covers a patch file without patches; seed 34 combines many patches with the larger map
// of 458,752 blocks.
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
    // The file is removed under its spelling on disk, which has to be looked up before the entry
    // is erased. Erasing it from `before` then shows the model the same folder that the program
    // finds.
    std::filesystem::remove(dir / before.at("multi.mul").Name);
    std::filesystem::remove(dir / before.at("tiledata.mul").Name);
    before.erase("multi.mul");
    before.erase("tiledata.mul");
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    // Without these two the test could pass on a sample in which nothing counts as missing.
    ASSERT_EQ(fold.at("multi").Outcome, KindFold::Missing);
    ASSERT_EQ(fold.at("tiledata").Outcome, KindFold::Missing);

    const ProgramRun run = RunProgram(FoldProgram(), {"-q", dir / "verdata.mul", dir.Path()});
    // Status 1 tells a partly done fold from a complete one, although the other kinds' files have
    // been written.
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), FoldedFolder(before, fold)), "");
    EXPECT_EQ(WithoutTime(run.Out),
              ExpectedLines(fold, before, FoldedFolder(before, fold), dir.Path()));
}

// --list and --dry-run read and check but write nothing; --only folds just the kinds named.
TEST(FoldOfAClientFolder, ListDryRunAndOnly) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "36"}));
    const Folder before = ReadFolder(dir.Path());
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);

    // All three runs share one folder. Each must leave it as it was, which is also what lets the
    // --only run below start from the untouched sample.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--list"}, {"--dry-run"}, {"-q", "--dry-run"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const ProgramRun run =
            RunProgram(FoldProgram(), With(options, {dir / "verdata.mul", dir.Path()}));
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_NE(run.Out, "");
        EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), before), "");
    }

    const ProgramRun run = RunProgram(
        FoldProgram(), {"-q", "--only", "art,tiledata", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    // Marking every other kind as having no patches makes FoldedFolder leave its files at their
    // old bytes. Only the outcome is changed, not the counts, so this copy serves for the folder
    // and not for the printed lines.
    std::map<std::string, KindFold> only = fold;
    for (auto& [kind, k] : only) {
        if (kind != "art" && kind != "tiledata") {
            k.Outcome = KindFold::NoPatches;
        }
    }
    EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), FoldedFolder(before, only)), "");
}

// --backup keeps every replaced file beside its new one as NAME.bak, its old bytes.
TEST(FoldOfAClientFolder, BackupKeepsEveryReplacedFile) {
    TempDir dir;
    MakeSample(dir.Path(), With(SmallClient, {"--seed", "37"}));
    const Folder before = ReadFolder(dir.Path());
    const auto fold = ExpectedFold(before.at("verdata.mul").Bytes, before);
    Folder expected = FoldedFolder(before, fold);
    // Expects a backup for every file of every kind, so the sample must hold them all and give
    // each kind a patch. The backup keeps the file's spelling on disk: a "Multi.mul" found under
    // "multi.mul" is expected as "Multi.mul.bak".
    for (const FoldKind& kind : FoldKinds()) {
        for (const std::string& name : kind.Files) {
            const FolderFile& old = before.at(name);
            expected[name + ".bak"] = {old.Name + ".bak", old.Bytes};
        }
    }

    const ProgramRun run =
        RunProgram(FoldProgram(), {"-q", "--backup", dir / "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(FolderDifference(ReadFolder(dir.Path()), expected), "");
}

}  // namespace
}  // namespace quorvane::programs
