#include "tests/cli/program_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quorvane::programs {

// Set by main() below.
std::string convertProgram;
std::string sampleProgram;
std::string foldProgram;

namespace {

// Reads both descriptors until each reaches its end (or, for a terminal, fails once the
// other side is gone), so that neither side of a pipe blocks the program.
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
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

ProgramRun Spawn(const std::string& program, const std::vector<std::string>& args, bool terminal) {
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

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errWrite);
    ProgramRun run;
    if (spawned == 0) {
        Drain(outPipe[0], run.Out, errRead, run.Err);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(outPipe[0]);
    ::close(errRead);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + program);
    }
    return run;
}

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
    return Spawn(program, args, false);
}

ProgramRun RunWithTerminal(const std::string& program, const std::vector<std::string>& args) {
    return Spawn(program, args, true);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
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
    : Patch(dir + "/verdata.mul"), Index(dir + "/staidx0.mul"), Data(dir + "/statics0.mul") {}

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
