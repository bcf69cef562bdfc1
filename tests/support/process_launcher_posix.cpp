/*
 * Runs a program through fork and execv and collects what it writes and how it ends. The
 * constructor makes the pipes, sets up the child and keeps the parent's ends; ReadLine() and
 * WaitStopped() may then be used before Wait(), which drains the output, reaps the child and
 * learns from the status pipe whether execv worked. Once done_ is set the pid has been reaped and
 * must not be signalled or waited for again. A descriptor of -1 is absent or closed.
 */
#include "process_launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {

namespace {

void Close(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// O_CLOEXEC keeps the pipe ends out of the started program; the child's dup2 copies on 0, 1 and 2
// lack the flag and survive execv.
void MakePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

// Reads both descriptors (either may be -1) until each reaches its end (or, for a terminal,
// fails once the other side is gone), so that neither side of a pipe blocks the program.
void Drain(int outFd, std::string& out, int errFd, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = (outFd >= 0) + (errFd >= 0);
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
                // poll also reports a hang-up, so an ended stream gets here too: its read returns
                // 0, or fails on a terminal. The -1 makes the next poll ignore the entry.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

StartGate::StartGate() {
    MakePipe(fds_);
}

StartGate::~StartGate() {
    Close(fds_[0]);
    Close(fds_[1]);
}

// Waiting children sit in a read of the other end, which returns 0 when the last write end closes;
// destroying the gate has the same effect.
void StartGate::Open() {
    Close(fds_[1]);
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
    : program_(argv.at(0)) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, status[2] = {-1, -1};
    int errRead = -1, errWrite = -1;
    auto closeAll = [&] {
        for (int* fd :
             {&in[0], &in[1], &out[0], &out[1], &status[0], &status[1], &errRead, &errWrite}) {
            Close(*fd);
        }
    };
    try {
        if (options.InputPipe) {
            MakePipe(in);
        }
        MakePipe(out);
        if (options.ClosedOutput) {
            // Only the child's copy of the write end stays: nothing ever reads the pipe.
            Close(out[0]);
        }
        MakePipe(status);
        if (options.ErrorsOnTerminal) {
            if (::openpty(&errRead, &errWrite, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error("openpty failed");
            }
            ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
            ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
        } else if (!options.MergeErrors) {
            int err[2];
            MakePipe(err);
            errRead = err[0];
            errWrite = err[1];
        }
    } catch (...) {
        closeAll();
        throw;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        closeAll();
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The child: only async-signal-safe calls matter little here, as the test process
        // runs one thread.
        if (options.InputPipe) {
            ::dup2(in[0], STDIN_FILENO);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(options.MergeErrors ? out[1] : errWrite, STDERR_FILENO);
        for (const auto& [name, value] : options.Environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        for (const int signal : options.Ignored) {
            ::signal(signal, SIG_IGN);
        }
        if (options.FileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit),
                               static_cast<rlim_t>(options.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Groups and group id go first, since after setuid the child lacks the right to change
        // them. A failure exits with 126 and writes nothing to the status pipe, so Wait() reports
        // it as a normal exit.
        if (options.User >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(options.User)) != 0 ||
             ::setuid(static_cast<uid_t>(options.User)) != 0)) {
            ::_exit(126);
        }
        // The child's inherited copy of the write end has to go before the read, or the child
        // itself would keep the gate shut.
        if (options.Gate != nullptr) {
            ::close(options.Gate->fds_[1]);
            char byte;
            while (::read(options.Gate->fds_[0], &byte, 1) > 0) {
            }
        }
        ::execv(args[0], args.data());
        const int error = errno;
        const ssize_t put = ::write(status[1], &error, sizeof error);
        ::_exit(put == sizeof error ? 127 : 126);
    }
    // The parent must drop its copies of the child's ends: while it held out[1] or status[1], its
    // own reads in Drain() and Wait() would never see the end.
    Close(in[0]);
    Close(out[1]);
    Close(errWrite);
    Close(status[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = errRead;
    execStatus_ = status[0];
}

Process::~Process() {
    // Only an unreaped pid is signalled, as the system may give a reaped one to another process.
    // SIGKILL ends a stopped child too.
    if (!done_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        try {
            Wait();
        } catch (const std::exception&) {
            // The program could not be started: nothing is left to end.
        }
    }
    Close(input_);
    Close(output_);
    Close(errors_);
    Close(execStatus_);
}

void Process::Ended(int status) {
    done_ = true;
    result_.Exited = WIFEXITED(status);
    // For example, exit(3) gives true, 3 and 0, and death by SIGKILL gives false, -1 and 9.
    result_.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// WUNTRACED makes waitpid report a stop as well as an end. A stop leaves the child to be reaped
// later, whereas an end reaps it here, so Ended() records it for Wait().
bool Process::WaitStopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) {
        throw std::runtime_error("waitpid failed");
    }
    if (WIFSTOPPED(status)) {
        return true;
    }
    Ended(status);
    return false;
}

void Process::Continue() {
    ::kill(pid_, SIGCONT);
}

// Takes a single byte per read, so nothing past the line is consumed and Drain() later gets the
// rest.
bool Process::ReadByte(char& c) {
    return output_ >= 0 && ::read(output_, &c, 1) == 1;
}

void Process::CloseInput() {
    Close(input_);
}

ProcessResult Process::Wait() {
    CloseInput();
    Drain(output_, result_.Stdout, errors_, result_.Stderr);
    Close(output_);
    Close(errors_);
    if (!done_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) != pid_) {
            if (errno != EINTR) {
                throw std::runtime_error("waitpid failed");
            }
        }
        Ended(status);
    }
    if (execStatus_ >= 0) {
        int error = 0;
        const ssize_t got = ::read(execStatus_, &error, sizeof error);
        Close(execStatus_);
        if (got == sizeof error) {
            throw std::runtime_error("cannot run " + program_);
        }
    }
    return result_;
}

}  // namespace quorvane::testing
