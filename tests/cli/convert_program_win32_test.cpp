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

}  // namespace
}  // namespace quorvane::programs
