// Starting the converter as a child process and waiting for it, for the tests that kill,
// stop, limit or race whole runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

class StartGate;

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> Environment;  // set in the child
    long long FileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; -1: none
    const StartGate* Gate = nullptr;  // the child starts the converter once it opens
    int User = -1;  // run as this user and group id (the test must be root); -1: as is
    std::vector<int> Ignored;  // signals the child starts with ignored, as nohup does
};

struct ProcessResult {
    bool Exited = false;  // ended by exit(); otherwise by a signal
    int Code = -1;        // the exit code
    int Signal = 0;       // the signal that ended it
    std::string Stderr;
    std::string Stdout;  // what it printed, kept small by the converter
};

class Process {
  public:
    Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits until the process has stopped itself (SIGSTOP); false if it ended instead.
    bool WaitStopped();
    void Continue();
    ProcessResult Wait();

  private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    int stdout_ = -1;
    bool done_ = false;
    ProcessResult result_;
};

// The build's converter, which the process-level tests run.
std::string ConverterProgram();
std::vector<std::string> ConverterCommand(const std::string& patch, const std::string& index,
                                          const std::string& data);

// quorvane-fold on the patch file and the client folder, `options` before them.
std::vector<std::string> FoldCommand(const std::string& patch, const std::string& dir,
                                     const std::vector<std::string>& options = {});
// quorvane-sample with `arguments`.
std::vector<std::string> SampleCommand(const std::vector<std::string>& arguments);

// A library that, preloaded (LD_PRELOAD) into the converter, appends a line to the file
// named by QUORVANE_SYNCFS_LOG at every syncfs call.
std::string SyncfsProbe();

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

}  // namespace quorvane::testing
