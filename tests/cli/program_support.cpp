#include "tests/cli/program_support.h"

#if defined(_WIN32)
#include <windows.h>
#undef CopyFile  // the header's name for CopyFileA, not this file's CopyFile

#include <random>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace quorvane::programs {

// Set by main() below.
std::string convertProgram;
std::string sampleProgram;
std::string foldProgram;

namespace {

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back: quoted, with the
// backslashes before a quote doubled; the parser takes a double-byte character whole, so
// its second byte is no backslash even where it has a backslash's code.
std::string Quote(const std::string& arg) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char c = arg[i];
        if (::IsDBCSLeadByte(static_cast<unsigned char>(c)) && i + 1 < arg.size()) {
            quoted.append(backslashes, '\\');
            backslashes = 0;
            quoted += c;
            quoted += arg[++i];
            continue;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// Everything until the pipe's other end is closed.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

// The programs write text in text mode, lines ending in "\r\n"; the tests compare "\n".
std::string UnixLines(std::string text) {
    std::string::size_type at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        text.erase(at, 1);
    }
    return text;
}

// Where a program's stderr goes and whether its stdout is read.
enum class Output { Pipes, Terminal, ClosedOutput };

ProgramRun Spawn(const std::string& program, const std::vector<std::string>& args, Output output) {
    if (output != Output::Pipes) {
        throw std::runtime_error("no pseudo-terminal or closed pipe test on Windows");
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (::CreatePipe(&outRead, &outWrite, &inherit, 0) == 0 ||
        ::CreatePipe(&errRead, &errWrite, &inherit, 0) == 0) {
        throw std::runtime_error("pipe failed");
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::string command = Quote(program);
    for (const std::string& arg : args) {
        command += ' ';
        command += Quote(arg);
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    ::CloseHandle(nul);
    ProgramRun run;
    if (started != 0) {
        std::thread errReader([&] { run.Err = UnixLines(ReadAll(errRead)); });
        run.Out = UnixLines(ReadAll(outRead));
        errReader.join();
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        run.Status = static_cast<int>(status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    if (started == 0) {
        throw std::runtime_error("cannot run " + program);
    }
    return run;
}

#else
// Reads both descriptors until each reaches its end (or, for a terminal, fails once the
// other side is gone), so that neither side of a pipe blocks the program.
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);  // a descriptor of -1 is not read
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Where a program's stderr goes and whether its stdout is read.
enum class Output { Pipes, Terminal, ClosedOutput };

ProgramRun Spawn(const std::string& program, const std::vector<std::string>& args, Output output) {
    const bool terminal = output == Output::Terminal;
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int errRead = -1;
    int errWrite = -1;
    if (terminal) {
        if (::openpty(&errRead, &errWrite, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
        ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
    } else {
        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite, 2);

    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argvText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    if (output == Output::ClosedOutput) {
        // Only the child's copy of the write end stays: nothing ever reads the pipe.
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errWrite);
    ProgramRun run;
    if (spawned == 0) {
        if (output == Output::ClosedOutput) {
            std::string none;
            Drain(-1, none, errRead, run.Err);
        } else {
            Drain(outPipe[0], run.Out, errRead, run.Err);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    if (outPipe[0] >= 0) {
        ::close(outPipe[0]);
    }
    ::close(errRead);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + program);
    }
    return run;
}

#endif

}  // namespace

const std::string& ConvertProgram() {
    return convertProgram;
}
const std::string& SampleProgram() {
    return sampleProgram;
}
const std::string& FoldProgram() {
    return foldProgram;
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

FoldOutput SplitFoldOutput(const std::string& out) {
    static const std::regex closing(R"(^(\d+ kinds?: .*; [0-9.]+ MB (written|would be written, checked) in )[0-9]+\.[0-9] s\n$)");
    const std::size_t last = out.size() < 2 ? 0 : out.rfind('\n', out.size() - 2);
    const std::size_t start = last == std::string::npos || out.size() < 2 ? 0 : last + 1;
    std::smatch match;
    const std::string tail = out.substr(start);
    if (!std::regex_match(tail, match, closing)) {
        return {out, ""};
    }
    return {out.substr(0, start), match[1].str() + "T s"};
}

TempDir::TempDir() {
#if defined(_WIN32)
    // No mkdtemp: a random name in the user's temporary folder, taken only if it is new.
    char base[MAX_PATH + 1] = {};
    if (::GetTempPathA(sizeof base, base) == 0) {
        throw std::runtime_error("no temporary folder");
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "quorvane-test-%08x", static_cast<unsigned>(random()));
        const std::string path = std::string(base) + name;
        if (::CreateDirectoryA(path.c_str(), nullptr) != 0) {
            path_ = path;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

SampleFiles::SampleFiles(const std::string& dir)
    : Patch(dir + Separator + "verdata.mul"),
      Index(dir + Separator + "staidx0.mul"),
      Data(dir + Separator + "statics0.mul") {}

void MakeSample(const std::string& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(dir);
    const ProgramRun run = RunProgram(SampleProgram(), args);
    ASSERT_EQ(run.Status, 0) << run.Err;
}

ExpectedConversion ComputeConversion(const std::string& patch, const std::string& index,
                                     const std::string& data) {
    auto bytes = [](const std::string& s) { return testing::Bytes(s.begin(), s.end()); };
    const testing::Statics model =
        testing::ExpectedConversion(bytes(patch), bytes(index), bytes(data));
    return {std::string(model.Index.begin(), model.Index.end()),
            std::string(model.Data.begin(), model.Data.end()), model.Patched, model.Copied,
            model.Empty};
}

std::FILE* TempStream() {
    static std::mt19937_64 random{std::random_device{}()};
#if defined(_WIN32)
    const unsigned long process = ::GetCurrentProcessId();
    const char* mode = "w+bD";  // D: removed when closed
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
    const char* mode = "w+b";
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("quorvane-stream-" + std::to_string(process) + "-" + std::to_string(random()));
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
    ADD_FAILURE() << "no temporary stream could be made in "
                  << std::filesystem::temp_directory_path();
    std::abort();
}

}  // namespace quorvane::programs

// The programs come in as arguments; listing the tests needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--convert=", 0) == 0) {
            quorvane::programs::convertProgram = arg.substr(10);
        } else if (arg.rfind("--sample=", 0) == 0) {
            quorvane::programs::sampleProgram = arg.substr(9);
        } else if (arg.rfind("--fold=", 0) == 0) {
            quorvane::programs::foldProgram = arg.substr(7);
        }
    }
    return RUN_ALL_TESTS();
}
