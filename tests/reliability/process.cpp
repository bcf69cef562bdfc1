/*
 * Runs a program as a child process, captures what it prints and reports how it ended. The
 * constructor forks; the child applies the options, waits at the gate if one is given, then
 * executes the program. Wait reaps the child first and reads the two pipes afterwards, so the
 * output has to fit in the pipes' buffers. WaitStopped, Wait and the destructor share done_, which
 * keeps an ended child from being waited for or killed again.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quorvane::testing {

namespace {

// Setting the descriptor to -1 makes a second call do nothing, so Open can be followed by the
// destructor.
void ClosePipe(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

StartGate::StartGate() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

StartGate::~StartGate() {
    ClosePipe(fds_[0]);
    ClosePipe(fds_[1]);
}

void StartGate::Open() {
    ClosePipe(fds_[1]);
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int err[2];
    int out[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(err[0]);
        ::close(err[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execv finds the end of the arguments by this null pointer; the others point into argv, which
    // stays alive through the call.
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The child: only async-signal-safe calls matter little here, as the test process
        // runs one thread.
        ::dup2(err[1], STDERR_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        for (const auto& [name, value] : options.Environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Ignored signals stay ignored across execv, whereas handlers would be reset.
        for (const int signal : options.Ignored) {
            ::signal(signal, SIG_IGN);
        }
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child. A limit of 0 is a real limit.
        if (options.FileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit),
                               static_cast<rlim_t>(options.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The user id goes last, since after giving up root the child could no longer change its
        // groups. Exit code 126 reports a failure here, 127 a failed execv.
        if (options.User >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(options.User)) != 0 ||
             ::setuid(static_cast<uid_t>(options.User)) != 0)) {
            ::_exit(126);
        }
        if (options.Gate != nullptr) {
            ::close(options.Gate->fds_[1]);
            char byte;
            // Nothing is ever written to the gate: read blocks until every write end is closed,
            // then returns 0. That is why the child first closes its own inherited copy.
            while (::read(options.Gate->fds_[0], &byte, 1) > 0) {
            }
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(out[1]);
    // The parent has dropped its write ends, without which the reads in Wait would never reach the
    // end of the output.
    stderr_ = err[0];
    stdout_ = out[0];
}

Process::~Process() {
    if (!done_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    ClosePipe(stderr_);
    ClosePipe(stdout_);
}

bool Process::WaitStopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) {
        throw std::runtime_error("waitpid failed");
    }
    if (WIFSTOPPED(status)) {
        return true;
    }
    // The child is reaped now, so its status is kept for Wait, which then only drains the pipes.
    done_ = true;
    result_.Exited = WIFEXITED(status);
    result_.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return false;
}

void Process::Continue() {
    ::kill(pid_, SIGCONT);
}

ProcessResult Process::Wait() {
    if (!done_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) != pid_) {
            if (errno != EINTR) {
                throw std::runtime_error("waitpid failed");
            }
        }
        done_ = true;
        // An exit with code 3 gives true, 3, 0; a death by SIGKILL gives false, -1, 9.
        result_.Exited = WIFEXITED(status);
        result_.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result_.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    for (auto [fd, text] :
         {std::pair{&stderr_, &result_.Stderr}, std::pair{&stdout_, &result_.Stdout}}) {
        // A repeated Wait finds both descriptors at -1 and returns the same result, with no text
        // appended twice.
        if (*fd >= 0) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(*fd, buffer, sizeof buffer)) > 0) {
                text->append(buffer, static_cast<std::size_t>(got));
            }
            ClosePipe(*fd);
        }
    }
    return result_;
}

std::string ConverterProgram() {
    // execv does not search PATH, so this has to be a path to the program.
    return QUORVANE_CONVERTER;
}

std::vector<std::string> ConverterCommand(const std::string& patch, const std::string& index,
                                          const std::string& data) {
    return {ConverterProgram(), patch, index, data};
}

std::vector<std::string> FoldCommand(const std::string& patch, const std::string& dir,
                                     const std::vector<std::string>& options) {
    std::vector<std::string> command = {QUORVANE_FOLD};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(patch);
    command.push_back(dir);
    return command;
}

std::vector<std::string> SampleCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {QUORVANE_SAMPLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string SyncfsProbe() {
    return QUORVANE_SYNCFS_PROBE;
}

}  // namespace quorvane::testing
