// Helpers for tests that run the real programs on real files: running a program as a
// process, reading files, and a straightforward model of what a conversion must produce,
// computed from the three input files on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace quorvane::programs {

// The programs under test, as given to the test binary by --convert=PATH, --sample=PATH,
// --fold=PATH and --uop=PATH.
const std::string& ConvertProgram();
const std::string& SampleProgram();
const std::string& FoldProgram();
const std::string& UopProgram();

struct ProgramRun {
    int Status = -1;  // exit status; -1 when the program did not exit normally
    int Signal = 0;   // the signal that ended it, when one did
    std::string Out;
    std::string Err;
};

// Runs `program` with `args`, stdin from /dev/null (NUL), and collects stdout and stderr
// (on Windows with the text mode's "\r\n" read back as "\n").
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// The same with stderr on a pseudo-terminal (what the terminal received goes to Err). Not
// on Windows, which has no pseudo-terminals for a program's own console.
ProgramRun RunWithTerminal(const std::string& program, const std::vector<std::string>& args);

// The same with stdout a pipe whose reader has closed before the program starts, so that
// every write to it fails (Out stays empty). Not on Windows.
ProgramRun RunWithClosedOutput(const std::string& program, const std::vector<std::string>& args);

// What quorvane-fold printed, split: the lines before its closing line, and the closing
// line with its time ("in 0.4 s", "checked in 0.4 s") written as "T s", so that both can be
// compared whole. Closing stays empty when the last line is no closing line.
struct FoldOutput {
    std::string Lines;
    std::string Closing;
};
FoldOutput SplitFoldOutput(const std::string& out);

// The separator of the paths the tests make, and a fresh folder for them.
using testing::Separator;
using testing::TempDir;

// The whole file. Tests compare files with EXPECT_TRUE(a == b), as their bytes are too
// many to print. These helpers, and TempDir's removal, take paths of any length (on
// Windows through the wide functions, an absolute path in the extended form).
std::string ReadFile(const std::string& path);

// What a program wrote to `file` (a temporary file it was given as stdout or stderr),
// read from its start; the file is closed.
std::string Contents(std::FILE* file);
void CopyFile(const std::string& from, const std::string& to);
void RenameFile(const std::string& from, const std::string& to);
void MakeFolder(const std::string& path);
// The names of the regular files in `folder`, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// The sample's three files in a folder.
struct SampleFiles {
    std::string Patch, Index, Data;
    explicit SampleFiles(const std::string& dir);
};

// Writes a sample into `dir` with the given options; fails the test if the program fails.
void MakeSample(const std::string& dir, const std::vector<std::string>& options);

// What a conversion of the three files must give: the engine tests' model of the statics
// conversion, on the files as strings.
struct ExpectedConversion {
    std::string Index;
    std::string Data;
    std::uint64_t Patched = 0;
    std::uint64_t Copied = 0;
    std::uint64_t Empty = 0;
};
ExpectedConversion ComputeConversion(const std::string& patch, const std::string& index,
                                     const std::string& data);

// A stream in a file of its own, removed when the stream is closed, for a program's output
// in tests. The C library's tmpfile() will not do: the Windows runtime names its files in
// the drive's root by a counter of its own, so test programs running side by side collide
// and get no stream at all. Fails the test when no file can be made.
std::FILE* TempStream();

}  // namespace quorvane::programs
