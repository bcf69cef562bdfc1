// A program run as a child process with its output collected, for the tests that run the
// real programs; one implementation per system (process_launcher_posix.cpp and
// process_launcher_win32.cpp), what is the same on both in process_launcher.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

class StartGate;

struct ProcessOptions {
    // Standard input: the null device, or a pipe that the test closes (CloseInput).
    bool InputPipe = false;
    // Standard error into the same stream as standard output (Stdout).
    bool MergeErrors = false;

    // POSIX only.
    // Standard error on a pseudo-terminal; what the terminal received comes back as Stderr.
    bool ErrorsOnTerminal = false;
    // Standard output a pipe whose reader has closed before the program starts, so that
    // every write to it fails (Stdout stays empty).
    bool ClosedOutput = false;
    std::vector<std::pair<std::string, std::string>> Environment = {};  // set in the child
    long long FileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; -1: none
    const StartGate* Gate = nullptr;  // the child starts the program once it opens
    int User = -1;  // run as this user and group id (the test must be root); -1: as is
    std::vector<int> Ignored = {};  // signals the child starts with ignored, as nohup does
};

struct ProcessResult {
    bool Exited = false;  // ended by exit(); otherwise by a signal
    int Code = -1;        // the exit code
    int Signal = 0;       // the signal that ended it (POSIX)
    std::string Stderr;
    std::string Stdout;
};

class Process {
  public:
    // Starts `argv[0]` (a path: no search) with the rest of `argv` as its arguments. Raises
    // std::runtime_error "cannot run <program>" where the system says at once that it
    // cannot (Windows); elsewhere Wait() does.
    explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    // Waits for a child that still runs: on POSIX it is killed first; on Windows its input
    // is closed, which ends the tests' helper.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

#if !defined(_WIN32)
    int Pid() const {
        return pid_;
    }
    // Waits until the process has stopped itself (SIGSTOP); false if it ended instead.
    bool WaitStopped();
    void Continue();
#endif

    // The next line of its standard output without the line break (and without a "\r"
    // before it); "" once the output ends.
    std::string ReadLine();
    // Ends its standard input (InputPipe).
    void CloseInput();
    // Reads the rest of its output until the program ends, and what it ended with. Raises
    // std::runtime_error "cannot run <program>" when the program could not be started.
    ProcessResult Wait();

  private:
    // One byte of its standard output; false at its end.
    bool ReadByte(char& c);

    std::string program_;
    ProcessResult result_;
    bool done_ = false;
#if defined(_WIN32)
    void* process_ = nullptr;
    void* thread_ = nullptr;
    void* input_ = nullptr;
    void* output_ = nullptr;
    void* errors_ = nullptr;
    bool started_ = false;
#else
    void Ended(int status);
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int execStatus_ = -1;  // closed by a successful exec; an exec that fails writes errno
#endif
};

#if !defined(_WIN32)
// A pipe whose closing starts every child that waits on it.
class StartGate {
  public:
    StartGate();
    ~StartGate();
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    // Starts every child waiting on the gate at once.
    void Open();

  private:
    friend class Process;
    int fds_[2] = {-1, -1};
};
#endif

}  // namespace quorvane::testing
