// quorvane-convert.exe on Windows: paths in the system's ANSI code page, as typed in a
// console, reach the files byte for byte, and come back so in the messages. Run once in
// the code page wine has by default (1252) and once in Shift-JIS (932).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quorvane::programs
