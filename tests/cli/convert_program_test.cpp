// quorvane-convert as a process on sample files: exit status, summary, messages, the bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/convert_program.h"
#include "cli/terminal_progress.h"
#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/progress.h"
#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

// One small but complete sample (the full 393,216 blocks, 1 MiB of data), made once; each
// test converts its own copy, since a conversion replaces its input files.
class ConvertProgramTest : public ::testing::Test {
  protected:
    // gtest calls this once, before the suite's first test, so the cost of making the sample is
    // paid once. Tests may only read what is in source_: a conversion run there would replace the
    // files that every later test copies.
    static void SetUpTestSuite() {
        source_ = new TempDir;
        MakeSample(source_->Path(), {"--seed", "11", "--data-mb", "1", "--patches", "2000"});
    }
    // The pointer is cleared after the delete so that it does not dangle if the suite is set up
    // again in the same process, as with --gtest_repeat.
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // A fresh copy of the sample in the test's own folder.
    SampleFiles CopyOfSample() {
        // Both objects name the same three files, one set in the shared folder and one in dir_.
        // gtest builds a new fixture object for each test, so dir_ starts afresh each time, but a
        // second call within one test names the same target paths again.
        const SampleFiles from(source_->Path());
        const SampleFiles to(dir_.Path());
        CopyFile(from.Patch, to.Patch);
        CopyFile(from.Index, to.Index);
        CopyFile(from.Data, to.Data);
        return to;
    }

    // The order is the one the command line takes, PATCH INDEX DATA. The failure cases below rely
    // on it when they change element 0, 1 or 2.
    static std::vector<std::string> Paths(const SampleFiles& files) {
        return {files.Patch, files.Index, files.Data};
    }

    // A pointer, not an object, so that the folder exists only between SetUpTestSuite and
    // TearDownTestSuite, not from program start to exit.
    static TempDir* source_;
    TempDir dir_;
};

TempDir* ConvertProgramTest::source_ = nullptr;

TEST_F(ConvertProgramTest, ConvertsAndPrintsOneSummaryLine) {
    const SampleFiles files = CopyOfSample();
    // This has to come before the run: a conversion replaces the index and data files, and
    // afterwards the old contents are gone from this folder.
    const ExpectedConversion expected =
        ComputeConversion(ReadFile(files.Patch), ReadFile(files.Index), ReadFile(files.Data));

    const ProgramRun run = RunProgram(ConvertProgram(), Paths(files));

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");  // stderr is no terminal here: no bar
    // regex_match has to cover the whole of stdout, so an extra line before or after the summary
    // fails the test. The four counts are captured to be compared below; the time changes from run
    // to run, so only its form with two decimals is checked.
    const std::regex summary(
        "([0-9]+) blocks patched, ([0-9]+) copied, ([0-9]+) empty; "
        "new data file ([0-9]+) bytes; [0-9]+\\.[0-9]{2} s\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.Out, m, summary)) << run.Out;
    EXPECT_EQ(std::stoull(m[1]), expected.Patched);
    EXPECT_EQ(std::stoull(m[2]), expected.Copied);
    EXPECT_EQ(std::stoull(m[3]), expected.Empty);
    EXPECT_EQ(std::stoull(m[4]), expected.Data.size());
    // Guards the test itself: if the sample patched no block, the comparisons could pass without a
    // single patch being applied.
    EXPECT_GT(expected.Patched, 0u);
    // EXPECT_TRUE on a comparison is used for file contents because EXPECT_EQ would print both
    // values on a mismatch, here up to a megabyte of bytes. The streamed text names the file
    // instead.
    EXPECT_TRUE(ReadFile(files.Index) == expected.Index) << files.Index << " differs";
    EXPECT_TRUE(ReadFile(files.Data) == expected.Data) << files.Data << " differs";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "staidx0.new"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "statics0.new"));
}

// A summary that cannot be written is no silent success.
TEST_F(ConvertProgramTest, SummaryThatCannotBeWrittenExitsWithOne) {
    const SampleFiles files = CopyOfSample();
    // On Linux, each write to /dev/full fails with "No space left on device". stdio buffers a line
    // this short, so the error may appear only when the stream is flushed, and the program has to
    // notice it there too.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = programs::TempStream();
    std::vector<std::string> args = {"quorvane-convert"};
    for (const std::string& path : Paths(files)) {
        args.push_back(path);
    }
    // argv points into the strings held by args, so args must be complete before this loop. Adding
    // to it later could move the strings and leave these pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    // Called within the test process and not through RunProgram, so that the test can hand over
    // its own open streams for output and errors.
    EXPECT_EQ(RunConvertProgram(static_cast<int>(argv.size()), argv.data(), full, err, false), 1);
    std::fclose(full);
    // After the writes the stream stands at its end; without going back to the start, fgets would
    // find nothing to read.
    std::rewind(err);
    // Zeroed, so that if nothing was written the comparison sees an empty string and not leftover
    // memory. fgets keeps the newline, which is why the expected text ends in one.
    char message[200] = {};
    std::fgets(message, sizeof message, err);
    std::fclose(err);
    EXPECT_STREQ(message,
                 "quorvane-convert: converted, but the summary could not be written (No space "
                 "left on device)\n");
}

// --backup keeps the old pair as staidx0.bak and statics0.bak; a second run keeps those,
// the client's own files, and says so.
TEST_F(ConvertProgramTest, BackupKeepsTheFirstPairAcrossRuns) {
    const SampleFiles files = CopyOfSample();
    const std::string index = ReadFile(files.Index);
    const std::string data = ReadFile(files.Data);
    // The last three characters, "mul", are swapped for "bak", so staidx0.mul gives staidx0.bak.
    // The last check of this test makes sure that the suffix was not appended instead, as
    // staidx0.mul.bak.
    const std::string indexBackup = files.Index.substr(0, files.Index.size() - 3) + "bak";
    const std::string dataBackup = files.Data.substr(0, files.Data.size() - 3) + "bak";
    std::vector<std::string> args = Paths(files);
    args.insert(args.begin(), "--backup");
    const ProgramRun first = RunProgram(ConvertProgram(), args);
    ASSERT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Out.find("kept"), std::string::npos) << first.Out;
    EXPECT_TRUE(ReadFile(indexBackup) == index);
    EXPECT_TRUE(ReadFile(dataBackup) == data);
    // This run starts from the pair the first one wrote. If it renewed the backups, they would
    // hold that converted pair and no longer match the bytes read at the start.
    const ProgramRun second = RunProgram(ConvertProgram(), args);
    ASSERT_EQ(second.Status, 0) << second.Err;
    // rfind with position 0 can match only at the very start, so this is a "begins with" test: 0
    // means the text opens with the line, npos that it does not. The notice must therefore come
    // before the summary.
    EXPECT_EQ(second.Out.rfind("kept the earlier backups staidx0.bak and statics0.bak\n", 0), 0u)
        << second.Out;
    EXPECT_TRUE(ReadFile(indexBackup) == index);
    EXPECT_TRUE(ReadFile(dataBackup) == data);
    EXPECT_FALSE(std::filesystem::exists(files.Index + ".bak"));
}

// A reader of stdout that went away does not end the program before the replacement:
// the pair is converted and the lost summary reported.
TEST_F(ConvertProgramTest, ClosedPipeOnStdoutStillConverts) {
    const SampleFiles files = CopyOfSample();
    const ExpectedConversion expected =
        ComputeConversion(ReadFile(files.Patch), ReadFile(files.Index), ReadFile(files.Data));
    const ProgramRun run = RunWithClosedOutput(ConvertProgram(), Paths(files));
    // By default SIGPIPE ends a process that writes to a pipe with no reader. No signal here means
    // that the program outlived the failed write and left by its own exit, with the error text
    // "Broken pipe" to report.
    EXPECT_EQ(run.Signal, 0);
    // Status 1 does not mean here that the old files were kept: the new pair is in place, and only
    // the summary was lost.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-convert: converted, but the summary could not be written (Broken pipe)\n");
    EXPECT_TRUE(ReadFile(files.Index) == expected.Index);
    EXPECT_TRUE(ReadFile(files.Data) == expected.Data);
}

// Each failure: exit status 1, nothing on stdout, the engine's message after the program's
// name on stderr, and the old files exactly as they were.
TEST_F(ConvertProgramTest, FailureExitsWithOneAndTheEngineMessage) {
    // Arrange is a plain function pointer, so the lambdas in the table cannot capture anything;
    // all they know comes in through the paths.
    struct Case {
        const char* Name;
        std::vector<std::string> SampleOptions;  // empty: the suite's sample
        // Changes the three paths; returns the engine's message the run must report, or
        // "" to take the message from the engine itself on an identical copy.
        std::string (*Arrange)(std::vector<std::string>& paths);
    };
    const Case cases[] = {
        {"missing patch file",
         {},
         [](std::vector<std::string>& p) {
             // Only the path changes, not the file on disk, so the real patch file is still there
             // to be compared after the run. The message is built after the change and so holds
             // the new name.
             p[0] += ".gone";
             return "Cannot find file " + p[0];
         }},
        {"missing data file",
         {},
         [](std::vector<std::string>& p) {
             p[2] += ".gone";
             return "Cannot find file " + p[2];
         }},
        {"data file with a name too long for the system",
         {},
         [](std::vector<std::string>& p) {
             const std::string folder = p[2].substr(0, p[2].rfind(Separator));
             // One more than the 255 that a single name may have, hence "1 more than" in the
             // message. Only the last part of the path is lengthened; the folder is kept and
             // exists.
             const std::string name(256, 's');
             p[2] = folder + Separator + name;
#if defined(_WIN32)
             const std::string unit = "characters", limit = "Windows";
#else
             const std::string unit = "bytes", limit = "the file system";
#endif
             return "The name " + name + " in " + folder + " is 256 " + unit + " long, 1 more than " +
                    limit + " allows";
         }},
        {"the index named again as the data file",
         {},
         [](std::vector<std::string>& p) {
             // Both paths now name a file that exists, so the message has to give the reason it
             // cannot be opened, not report it as missing.
             p[2] = p[1];
             return "Cannot open file " + p[1] + " (the same file is named twice)";
         }},
        {"no index path",
         {},
         [](std::vector<std::string>& p) {
             p[1] = "";
             // The std::string is spelled out because a bare literal would make the lambda return
             // const char*, and it would then not convert to the pointer type of Arrange.
             return std::string("No statics index file chosen");
         }},
        {"no statics patch",
         {"--seed", "3", "--data-mb", "0.5", "--patches", "0"},
         [](std::vector<std::string>&) {
             return std::string(
                 "Value must be between 1 and 2147483647 (the patch file holds no statics "
                 "patch; nothing was changed)");
         }},
        {"a folder for the patch file",
         {},
         [](std::vector<std::string>& p) {
             p[0] = std::filesystem::path(p[1]).parent_path().string();
             return p[0] + " is a folder, not a file";
         }},
        {"a folder for the data file",
         {},
         [](std::vector<std::string>& p) {
             p[2] = std::filesystem::path(p[1]).parent_path().string();
             return p[2] + " is a folder, not a file";
         }},
        {"a missing patch file before a folder for the index",
         {},
         [](std::vector<std::string>& p) {
             // Two wrong paths at once fix which is reported: the patch file's error wins although
             // the index path is wrong as well.
             p[0] += ".gone";
             p[1] = std::filesystem::path(p[1]).parent_path().string();
             return "Cannot find file " + p[0];
         }},
        {"index shorter than a map",
         {"--seed", "3", "--blocks", "1000", "--data-mb", "0.1"},
         [](std::vector<std::string>&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own folder, so nothing that one case does to its files can reach the
        // next.
        TempDir dir;
        SampleFiles files(dir.Path());
        if (c.SampleOptions.empty()) {
            const SampleFiles from(source_->Path());
            CopyFile(from.Patch, files.Patch);
            CopyFile(from.Index, files.Index);
            CopyFile(from.Data, files.Data);
        } else {
            MakeSample(dir.Path(), c.SampleOptions);
        }
        // Read before Arrange runs. `files` keeps the true paths while `paths` may be changed to
        // point elsewhere, so the checks at the end still look at the real files.
        const std::string patch = ReadFile(files.Patch);
        const std::string index = ReadFile(files.Index);
        const std::string data = ReadFile(files.Data);
        std::vector<std::string> paths = Paths(files);
        std::string message = c.Arrange(paths);
        if (message.empty()) {
            // The engine's own words, from a run on a copy in another folder.
            TempDir other;
            const SampleFiles copy(other.Path());
            CopyFile(files.Patch, copy.Patch);
            CopyFile(files.Index, copy.Index);
            CopyFile(files.Data, copy.Data);
            ProgressDisplay progress;
            try {
                ConvertStatics(copy.Patch, copy.Index, copy.Data, progress);
                // Reached only if the conversion did not throw. FAIL ends the whole test function,
                // so the cases after this one are not run.
                FAIL() << "the engine converted the files";
            } catch (const Exception& e) {
                message = Explained(e);  // as the program tells it
            }
            const std::string otherDir = other.Path();
            // The message names a file in the other folder, while the program will name the one in
            // `dir`. File names are the same in both, so swapping the folder part is enough. A
            // message without the folder would make replace throw std::out_of_range, since find
            // then gives npos.
            message.replace(message.find(otherDir), otherDir.size(), dir.Path());
        }

        const ProgramRun run = RunProgram(ConvertProgram(), paths);

        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "quorvane-convert: " + message + "\n");
        EXPECT_TRUE(ReadFile(files.Patch) == patch) << files.Patch << " differs";
        EXPECT_TRUE(ReadFile(files.Index) == index) << files.Index << " differs";
        EXPECT_TRUE(ReadFile(files.Data) == data) << files.Data << " differs";
    }
}

// A name the run would make that is too long for the system (here the commit record, the
// index's path with ".commit") stops it before it makes anything, not after the conversion.
TEST_F(ConvertProgramTest, ANameTooLongStopsTheRunBeforeItMakesAnything) {
    // The index's name 254 characters long: its record's would be 261.
    const std::string folder = dir_.Path();
    // 250 letters and ".mul" make 254, which is within the limit of 255, so the index itself can
    // exist. With the 7 characters of ".commit" the name reaches 261, the 6 too many that the
    // message tells of.
    const std::string name = std::string(250, 'i') + ".mul";
    const std::string index = folder + Separator + name;
#if defined(_WIN32)
    const std::string unit = "characters", limit = "Windows";
#else
    const std::string unit = "bytes", limit = "the file system";
#endif
    const std::string message = "The name " + name + ".commit in " + folder + " would be 261 " +
                                unit + " long, 6 more than " + limit + " allows";
    const SampleFiles sample = CopyOfSample();
    // From here on sample.Index names nothing; the index must be read and passed through `index`.
    RenameFile(sample.Index, index);
    const std::string indexBytes = ReadFile(index);
    const std::string dataBytes = ReadFile(sample.Data);

    const ProgramRun run = RunProgram(ConvertProgram(), {sample.Patch, index, sample.Data});

    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "quorvane-convert: " + message + "\n");
    EXPECT_TRUE(ReadFile(index) == indexBytes);
    EXPECT_TRUE(ReadFile(sample.Data) == dataBytes);
    std::vector<std::string> expected = {name, "statics0.mul", "verdata.mul"};
    // Vectors are compared position by position, so the expected names are put in sorted order to
    // match the listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(folder), expected) << "nothing made beside the three files";
}

// Files given in the wrong order fail as any wrong file does, and a line after the error
// says which file looks like which; a right order gets no such line.
TEST_F(ConvertProgramTest, SwappedFilesGetAHintAfterTheError) {
    const SampleFiles files = CopyOfSample();
    const std::string index = ReadFile(files.Index);
    const std::string data = ReadFile(files.Data);
    const std::string order = " (the order is PATCH INDEX DATA)\n";
    struct Case {
        std::vector<std::string> Paths;
        std::string Hint;  // the line after the error; empty: none
    };
    // In this table a hint names an index or patch file found in the wrong place, but not the data
    // file: in the third case the data file stands as the index and goes unmentioned, and in the
    // last, where it also stands as the patch file, there is no hint at all.
    const Case cases[] = {
        {{files.Index, files.Patch, files.Data},
         files.Index + ", given as the patch file, looks like a statics index; " + files.Patch +
             ", given as the statics index, looks like a patch file"},
        {{files.Patch, files.Data, files.Index},
         files.Index + ", given as the statics data file, looks like a statics index"},
        {{files.Index, files.Data, files.Patch},
         files.Index + ", given as the patch file, looks like a statics index; " + files.Patch +
             ", given as the statics data file, looks like a patch file"},
        {{files.Data, files.Index, files.Data}, ""},
    };
    // All cases share one copy of the sample. That works because each run must fail and leave the
    // files alone, which the checks at the end of the loop confirm before the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Paths));
        const ProgramRun run = RunProgram(ConvertProgram(), c.Paths);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        // Splits stderr after its first line. That line is checked only for the program's name, as
        // its wording is not the point here; what follows must be exactly the hint, or nothing. If
        // the newline is the last character, substr starts at the end and gives an empty string.
        const std::size_t firstEnd = run.Err.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.rfind("quorvane-convert: ", 0), 0u) << run.Err;
        EXPECT_EQ(run.Err.substr(firstEnd + 1),
                  c.Hint.empty() ? "" : "quorvane-convert: hint: " + c.Hint + order);
        EXPECT_TRUE(ReadFile(files.Index) == index);
        EXPECT_TRUE(ReadFile(files.Data) == data);
    }
}

TEST_F(ConvertProgramTest, UsageErrorExitsWithTwoAndConvertsNothing) {
    const SampleFiles files = CopyOfSample();
    const std::string index = ReadFile(files.Index);
    // Too few paths, too many, and unknown options. In "-qz" the first letter is a valid option
    // and the second is not, and the group as a whole must be refused.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {files.Patch, files.Index},
        {files.Patch, files.Index, files.Data, files.Data},
        {"--frobnicate", files.Patch, files.Index, files.Data},
        {"-x", files.Patch, files.Index, files.Data},
        {files.Patch, files.Index, files.Data, "-qz"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = RunProgram(ConvertProgram(), args);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.rfind("quorvane-convert: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find("Try 'quorvane-convert --help'"), std::string::npos) << run.Err;
    }
    // One check after the loop covers all the runs, since a conversion by any of them would have
    // replaced the index.
    EXPECT_TRUE(ReadFile(files.Index) == index) << files.Index << " differs";
}

TEST_F(ConvertProgramTest, HelpAndVersionConvertNothing) {
    const SampleFiles files = CopyOfSample();
    const std::string index = ReadFile(files.Index);
    // The option stands between the paths of an otherwise complete command line, which shows that
    // a request for help wins over converting wherever it appears.
    for (const char* option : {"--help", "-h"}) {
        const ProgramRun run =
            RunProgram(ConvertProgram(), {files.Patch, option, files.Index, files.Data});
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out.rfind("Usage: quorvane-convert [options] PATCH INDEX DATA\n", 0), 0u);
        EXPECT_EQ(run.Err, "");
    }
    for (const char* option : {"--version", "-V"}) {
        const ProgramRun run = RunProgram(ConvertProgram(), {option});
        EXPECT_EQ(run.Status, 0);
        // The version is compared as exact text, so a new version number has to be entered here
        // too.
        EXPECT_EQ(run.Out, "quorvane-convert 1.0.0\n");
        EXPECT_EQ(run.Err, "");
    }
    EXPECT_TRUE(ReadFile(files.Index) == index) << files.Index << " differs";
}

// On a terminal the bar is drawn on stderr, each frame over the last and each different
// from the one before; --quiet draws nothing. The summary goes to stdout either way.
TEST_F(ConvertProgramTest, DrawsTheBarOnATerminalUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with bar");
        // A folder for each round, because the first round replaces its input and the second must
        // start from the same sample.
        TempDir dir;
        const SampleFiles from(source_->Path());
        const SampleFiles files(dir.Path());
        CopyFile(from.Patch, files.Patch);
        CopyFile(from.Index, files.Index);
        CopyFile(from.Data, files.Data);
        std::vector<std::string> args = Paths(files);
        if (quiet) {
            args.insert(args.begin(), "--quiet");
        }

        const ProgramRun run = RunWithTerminal(ConvertProgram(), args);

        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find(" blocks patched, "), std::string::npos);
        if (quiet) {
            EXPECT_EQ(run.Err, "");
            continue;
        }
        // Frames are "\r[...] NN%"; the terminal turns the final "\n" into "\r\n".
        std::vector<std::string> frames;
        // A frame is the text between one "\r" and the next. For example "\r[a] 0%\r[b] 1%\r\n"
        // gives "[a] 0%", "[b] 1%" and "\n". For the last piece `next` is npos, which makes substr
        // take the rest, and the search from npos then finds nothing and ends the loop.
        std::string::size_type at = 0;
        while ((at = run.Err.find('\r', at)) != std::string::npos) {
            const auto next = run.Err.find('\r', at + 1);
            frames.push_back(
                run.Err.substr(at + 1, next == std::string::npos ? next : next - at - 1));
            at = next;
        }
        // At least two drawn frames and the closing newline. Fewer would leave the comparison of
        // neighbours below with nothing to compare.
        ASSERT_GE(frames.size(), 3u) << run.Err;
        EXPECT_EQ(frames.back(), "\n");
        // The newline piece is taken off so that back() is the last frame really drawn, which has
        // to show 100 percent.
        frames.pop_back();
        EXPECT_EQ(frames.back(), TerminalProgress::BarText(100));
        // Only neighbours are compared: a later stage may show a percentage that an earlier one
        // already showed.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_NE(frames[i], frames[i - 1]) << "frame " << i << " drawn twice";
        }
        // Two stages of at most 101 percentages each.
        EXPECT_LE(frames.size(), 202u);
    }
}

// Tests the parser alone, without files or a process, so it is a plain TEST and does not need the
// suite's sample.
TEST(ConvertArguments, OptionsAndPaths) {
    using Action = ConvertArguments::Action;
    struct Case {
        std::vector<const char*> Args;
        Action What;
        bool Quiet;
        std::vector<std::string> Paths;
    };
    // "--" ends the options, so "-p" and "--quiet" after it are paths, and so is a lone "-"
    // anywhere. "-qV" is read as -q and -V. Help wins over an earlier --version. "--help" after
    // "--" counts as a fourth path, one too many, and --quiet accepts no value.
    const Case cases[] = {
        {{"p", "i", "d"}, Action::Convert, false, {"p", "i", "d"}},
        {{"-q", "p", "i", "d"}, Action::Convert, true, {"p", "i", "d"}},
        {{"p", "i", "--quiet", "d"}, Action::Convert, true, {"p", "i", "d"}},
        {{"--", "-p", "--quiet", "-"}, Action::Convert, false, {"-p", "--quiet", "-"}},
        {{"-", "i", "d"}, Action::Convert, false, {"-", "i", "d"}},
        {{"-qV"}, Action::Version, true, {}},
        {{"p", "--version", "--help"}, Action::Help, false, {"p"}},
        {{"p", "i", "d", "--", "--help"}, Action::UsageError, false, {}},
        {{"--quiet=yes", "p", "i", "d"}, Action::UsageError, false, {}},
    };
    for (const Case& c : cases) {
        // The first element is the program's name, as in a real argv; the parser must not take it
        // for a path.
        std::vector<const char*> argv = {"quorvane-convert"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        const ConvertArguments parsed =
            ParseConvertArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parsed.What, c.What);
        // After a usage error only the presence of an error text is checked; the Quiet and Paths
        // given for such cases in the table are fillers and are not compared.
        if (c.What != Action::UsageError) {
            EXPECT_EQ(parsed.Quiet, c.Quiet);
            EXPECT_EQ(parsed.Paths, c.Paths);
        } else {
            EXPECT_NE(parsed.Error, "");
        }
    }
}

}  // namespace
}  // namespace quorvane::programs
