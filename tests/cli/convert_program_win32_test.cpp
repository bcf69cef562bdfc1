// quorvane-convert.exe on Windows: paths in the system's ANSI code page, as typed in a
// console, reach the files byte for byte, and come back so in the messages. Run once in
// the code page wine has by default (1252) and once in Shift-JIS (932).
#include <windows.h>
#undef CopyFile  // the header's name for CopyFileA, not the tests' CopyFile

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

TEST(ConvertProgramOnWindows, TakesPathsInTheAnsiCodePage) {
    const TempDir dir;
    // "Mäps" in code page 1252; in Shift-JIS (932) a character whose second byte is a
    // backslash's code.
    const std::string name = ::GetACP() == 932 ? "\x95\x5C" : "M\xE4ps";
    {
        const std::string folder = dir / name;
        ASSERT_NE(::CreateDirectoryA(folder.c_str(), nullptr), 0) << ::GetLastError();
        MakeSample(folder, {"--seed", "3", "--data-mb", "1", "--patches", "500"});
        SampleFiles files(folder);
        if (::GetACP() == 932) {
            // A file name that ends in that character: its folder is still the folder.
            const std::string data = folder + "\\statics0\x95\x5C";
            ASSERT_NE(::MoveFileA(files.Data.c_str(), data.c_str()), 0);
            files.Data = data;
        }
        const ExpectedConversion expected =
            ComputeConversion(ReadFile(files.Patch), ReadFile(files.Index), ReadFile(files.Data));

        const ProgramRun run = RunProgram(ConvertProgram(), {files.Patch, files.Index, files.Data});

        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(ReadFile(files.Index) == expected.Index) << files.Index << " differs";
        EXPECT_TRUE(ReadFile(files.Data) == expected.Data) << files.Data << " differs";
        const std::string missing = folder + "\\verdata.xyz";
        const ProgramRun failed = RunProgram(ConvertProgram(), {missing, files.Index, files.Data});
        EXPECT_EQ(failed.Status, 1);
        EXPECT_EQ(failed.Err, "quorvane-convert: Cannot find file " + missing + "\n");
    }
}

// The likeliest failure on Windows: the game client (or an editor) holds a file open. The
// message keeps its text and says why, and what to do, beside it; nothing is changed.
TEST(ConvertProgramOnWindows, AFileHeldByAnotherProgramSaysSo) {
    const TempDir dir;
    MakeSample(dir.Path(), {"--seed", "3", "--data-mb", "0.5", "--patches", "100"});
    const SampleFiles files(dir.Path());
    const std::string index = ReadFile(files.Index);
    const std::string data = ReadFile(files.Data);
    // Held as the client holds its files: open for reading, shared with no one.
    const HANDLE held = ::CreateFileA(files.Data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << ::GetLastError();
    const ProgramRun run = RunProgram(ConvertProgram(), {files.Patch, files.Index, files.Data});
    ::CloseHandle(held);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "quorvane-convert: Cannot open file " + files.Data +
                           " (held by another program, such as the game client: close it and "
                           "try again)\n");
    EXPECT_TRUE(ReadFile(files.Index) == index);
    EXPECT_TRUE(ReadFile(files.Data) == data);
}

// A folder whose full path is far beyond MAX_PATH (over 300 characters, in names of at
// most 200): the converter and the fold take its files by their ANSI paths, as typed, and
// give the same files as in a short folder; a file missing there is reported as missing.
TEST(ConvertProgramOnWindows, TakesPathsLongerThanMaxPath) {
    const TempDir dir;
    const std::string outer = dir / std::string(200, 'a');
    const std::string folder = outer + "\\" + std::string(100, 'b');
    MakeFolder(outer);
    MakeFolder(folder);
    ASSERT_GT(folder.size(), 300u);

    const std::string shortFolder = dir / "short";
    MakeFolder(shortFolder);
    MakeSample(shortFolder, {"--seed", "5", "--data-mb", "1", "--patches", "500"});
    const SampleFiles from(shortFolder);
    const SampleFiles files(folder);
    CopyFile(from.Patch, files.Patch);
    CopyFile(from.Index, files.Index);
    CopyFile(from.Data, files.Data);
    const ExpectedConversion expected =
        ComputeConversion(ReadFile(from.Patch), ReadFile(from.Index), ReadFile(from.Data));

    const ProgramRun run = RunProgram(ConvertProgram(), {files.Patch, files.Index, files.Data});

    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(ReadFile(files.Index) == expected.Index) << files.Index << " differs";
    EXPECT_TRUE(ReadFile(files.Data) == expected.Data) << files.Data << " differs";
    EXPECT_EQ(FilesIn(folder),
              (std::vector<std::string>{"staidx0.mul", "statics0.mul", "verdata.mul"}));

    const std::string missing = folder + "\\verdata.xyz";
    const ProgramRun failed = RunProgram(ConvertProgram(), {missing, files.Index, files.Data});
    EXPECT_EQ(failed.Status, 1);
    EXPECT_EQ(failed.Err, "quorvane-convert: Cannot find file " + missing + "\n");

    // The fold of the same patch file into both folders, once they are converted alike:
    // the same lines, the same files, with backups.
    ASSERT_EQ(RunProgram(ConvertProgram(), {from.Patch, from.Index, from.Data}).Status, 0);
    const ProgramRun shortFold =
        RunProgram(FoldProgram(), {"-q", "--backup", "--only", "statics", from.Patch, shortFolder});
    ASSERT_EQ(shortFold.Status, 0) << shortFold.Err;
    const ProgramRun longFold =
        RunProgram(FoldProgram(), {"-q", "--backup", "--only", "statics", files.Patch, folder});
    EXPECT_EQ(longFold.Status, 0) << longFold.Err;
    // The closing line's time may differ: compared as "T s".
    const FoldOutput longLines = SplitFoldOutput(longFold.Out);
    const FoldOutput shortLines = SplitFoldOutput(shortFold.Out);
    EXPECT_EQ(longLines.Lines, shortLines.Lines);
    EXPECT_EQ(longLines.Closing, shortLines.Closing);
    EXPECT_TRUE(ReadFile(files.Index) == ReadFile(from.Index));
    EXPECT_TRUE(ReadFile(files.Data) == ReadFile(from.Data));
    EXPECT_EQ(FilesIn(folder), FilesIn(shortFolder));
}

}  // namespace
}  // namespace quorvane::programs
