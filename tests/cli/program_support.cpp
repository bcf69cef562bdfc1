/*
 * Gives the command-line tests their program runs, file helpers and temporary streams. main takes
 * the programs' paths from the arguments before the tests run, and the getters hand them on to
 * whatever starts a process. The three Run functions differ only in the Output value they give
 * Spawn, which starts the process, waits for it and turns the launcher's result into a ProgramRun.
 * The file helpers exist twice with the same signatures, once over the wide Windows functions and
 * once over the standard library. TempStream and Contents form a pair: one opens a stream for a
 * program's output, the other reads it back and closes it.
 */
#include "tests/cli/program_support.h"

#if defined(_WIN32)
#include <windows.h>
#undef CopyFile  // the header's name for CopyFileA, not this file's CopyFile

#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "fixture.h"
#include "process_launcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace quorvane::programs {

// Set by main() below.
std::string convertProgram;
std::string sampleProgram;
std::string foldProgram;
std::string uopProgram;

namespace {

// Where a program's stderr goes and whether its stdout is read.
enum class Output { Pipes, Terminal, ClosedOutput };

// Runs the program through the process launcher, stdin from the null device.
ProgramRun Spawn(const std::string& program, const std::vector<std::string>& args, Output output) {
#if defined(_WIN32)
    // Refused before a process starts, so a test that asks for one of these modes gets an
    // exception here and not a run on plain pipes.
    if (output != Output::Pipes) {
        throw std::runtime_error("no pseudo-terminal or closed pipe test on Windows");
    }
#endif
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Process process(argv, {.ErrorsOnTerminal = output == Output::Terminal,
                                    .ClosedOutput = output == Output::ClosedOutput});
    const testing::ProcessResult result = process.Wait();
    ProgramRun run;
    // Code counts only for a normal exit. A program ended by a signal gives -1, which matches none
    // of the statuses 0, 1 and 2 the tests expect.
    run.Status = result.Exited ? result.Code : -1;
    run.Signal = result.Signal;
#if defined(_WIN32)
    // The programs write text in text mode, lines ending in "\r\n"; the tests compare "\n".
    for (auto [from, to] :
         {std::pair{&result.Stdout, &run.Out}, std::pair{&result.Stderr, &run.Err}}) {
        std::string text = *from;
        std::string::size_type at = 0;
        // Erasing the "\r" leaves `at` on the "\n", so the search goes on from there and takes one
        // "\r" per line end: "a\r\nb" becomes "a\nb", and "\r\r\n" becomes "\r\n". A lone "\r"
        // stays.
        while ((at = text.find("\r\n", at)) != std::string::npos) {
            text.erase(at, 1);
        }
        *to = text;
    }
#else
    run.Out = result.Stdout;
    run.Err = result.Stderr;
#endif
    return run;
}

}  // namespace

std::string Contents(std::FILE* file) {
    std::string text;
    // The program has left the position at the end of what it wrote, and the C library also needs
    // a repositioning between writing and reading on one stream.
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    // The caller's pointer is dead from here on; for a stream from TempStream the file goes with
    // it.
    std::fclose(file);
    return text;
}

const std::string& ConvertProgram() {
    return convertProgram;
}
const std::string& SampleProgram() {
    return sampleProgram;
}
const std::string& FoldProgram() {
    return foldProgram;
}
const std::string& UopProgram() {
    return uopProgram;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, Output::Pipes);
}

ProgramRun RunWithTerminal(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, Output::Terminal);
}

ProgramRun RunWithClosedOutput(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, Output::ClosedOutput);
}

// For "a\n2 kinds: x; 1.5 MB written in 0.4 s\n" the result is Lines "a\n" and Closing "2 kinds:
// x; 1.5 MB written in T s", without the final newline.
FoldOutput SplitFoldOutput(const std::string& out) {
    static const std::regex closing(R"(^(\d+ kinds?: .*; [0-9.]+ MB (written|would be written, checked) in )[0-9]+\.[0-9] s\n$)");
    // The search starts before the final newline, so it finds the end of the line before the last:
    // in "a\nb\n" it starts at 2, finds 1, and the tail starts at 2. Under two characters size() -
    // 2 would wrap round, hence the test; a single line gives npos and the tail is the whole
    // output.
    const std::size_t last = out.size() < 2 ? 0 : out.rfind('\n', out.size() - 2);
    const std::size_t start = last == std::string::npos || out.size() < 2 ? 0 : last + 1;
    std::smatch match;
    const std::string tail = out.substr(start);
    if (!std::regex_match(tail, match, closing)) {
        return {out, ""};
    }
    return {out.substr(0, start), match[1].str() + "T s"};
}

#if defined(_WIN32)
namespace {

// A path for the wide functions: an absolute one on a drive in the extended form, which they
// take at any length; any other as it is.
std::wstring WidePath(const std::string& path) {
    // The first call only measures. As the length is passed, the count has no terminating null in
    // it, and an empty path gives 0 and so an empty string.
    const int count =
        ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(count, 0)), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                          count);
    // The extended form switches off the usual path clean-up, so it is used only where a backslash
    // follows the colon: "C:\\d" gets the prefix, while "C:/d" and relative paths pass through.
    const bool onDrive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
    return onDrive ? L"\\\\?\\" + wide : wide;
}

// The way back from WidePath, in the same code page, so that a name found in a folder can be
// joined to a narrow path again.
std::string Narrow(const std::wstring& wide) {
    const int count = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(count, 0)), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          count, nullptr, nullptr);
    return text;
}

}  // namespace
#endif

#if defined(_WIN32)
std::string ReadFile(const std::string& path) {
    const HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // At the end of the file the call succeeds with no bytes, so both conditions are needed. The
    // leading :: reaches the Windows function, which this function's own name hides.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return bytes;
}

void CopyFile(const std::string& from, const std::string& to) {
    // FALSE lets the copy replace an existing target, as overwrite_existing does in the other
    // branch.
    if (::CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), FALSE) == 0) {
        throw std::runtime_error("cannot copy " + from + " to " + to);
    }
}

void RenameFile(const std::string& from, const std::string& to) {
    // Without the flag an existing target would make the move fail, where a POSIX rename replaces
    // it.
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) ==
        0) {
        throw std::runtime_error("cannot move " + from + " to " + to);
    }
}

void MakeFolder(const std::string& path) {
    if (::CreateDirectoryW(WidePath(path).c_str(), nullptr) == 0) {
        throw std::runtime_error("cannot make folder " + path);
    }
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &entry);
    // A folder that cannot be opened gives an empty list here; the directory_iterator in the other
    // branch throws instead.
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // This also drops the "." and ".." entries that the search returns.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(Narrow(entry.cFileName));
            }
        } while (::FindNextFileW(find, &entry) != 0);
        ::FindClose(find);
    }
    std::sort(names.begin(), names.end());
    return names;
}
#else
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    // For an empty file this inserts nothing and sets the failbit of `bytes`, but str() still
    // gives the right empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void CopyFile(const std::string& from, const std::string& to) {
    // A failure throws filesystem_error, which is a std::runtime_error like those of the Windows
    // branch.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void RenameFile(const std::string& from, const std::string& to) {
    std::filesystem::rename(from, to);
}

void MakeFolder(const std::string& path) {
    // Makes one level, so the parent must exist. A folder already there is no error to
    // create_directory.
    std::filesystem::create_directory(path);
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    // The iterator's order is unspecified; tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}
#endif

SampleFiles::SampleFiles(const std::string& dir)
    : Patch(dir + Separator + "verdata.mul"),
      Index(dir + Separator + "staidx0.mul"),
      Data(dir + Separator + "statics0.mul") {}

void MakeSample(const std::string& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(dir);
    const ProgramRun run = RunProgram(SampleProgram(), args);
    // ASSERT_EQ returns from this function alone, which must therefore be void; the calling test
    // runs on after a failure.
    ASSERT_EQ(run.Status, 0) << run.Err;
}

ExpectedConversion ComputeConversion(const std::string& patch, const std::string& index,
                                     const std::string& data) {
    const testing::Statics model = testing::ExpectedConversion(
        testing::BytesOf(patch), testing::BytesOf(index), testing::BytesOf(data));
    // The values must stand in the order of ExpectedConversion's fields, as the three counts have
    // one type and a swap would compile.
    return {testing::TextOf(model.Index), testing::TextOf(model.Data), model.Patched,
            model.Copied, model.Empty};
}

std::FILE* TempStream() {
    static std::mt19937_64 random{std::random_device{}()};
#if defined(_WIN32)
    const unsigned long process = static_cast<unsigned long>(::_getpid());
    const char* mode = "w+bD";  // D: removed when closed
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
    const char* mode = "w+b";
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("quorvane-stream-" + std::to_string(process) + "-" + std::to_string(random()));
        // Opening with "w+" would empty a file already there, so a taken name is passed over and
        // the next attempt draws another.
        if (std::filesystem::exists(path)) {
            continue;
        }
        if (std::FILE* stream = std::fopen(path.string().c_str(), mode)) {
#if !defined(_WIN32)
            std::filesystem::remove(path);  // the open stream keeps the file
#endif
            return stream;
        }
    }
    // ADD_FAILURE only records the failure and returns, and callers use the stream unchecked, so
    // the process ends here.
    ADD_FAILURE() << "no temporary stream could be made in "
                  << std::filesystem::temp_directory_path();
    std::abort();
}

}  // namespace quorvane::programs

// The programs come in as arguments; listing the tests needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv. Each substr skips the length of
    // its prefix: "--uop=" has 6 characters, so "--uop=/b/u" gives "/b/u". An argument of no known
    // prefix is ignored, and a repeated one takes the last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--convert=", 0) == 0) {
            quorvane::programs::convertProgram = arg.substr(10);
        } else if (arg.rfind("--sample=", 0) == 0) {
            quorvane::programs::sampleProgram = arg.substr(9);
        } else if (arg.rfind("--fold=", 0) == 0) {
            quorvane::programs::foldProgram = arg.substr(7);
        } else if (arg.rfind("--uop=", 0) == 0) {
            quorvane::programs::uopProgram = arg.substr(6);
        }
    }
    return RUN_ALL_TESTS();
}
