#include "test_hooks.h"

#if defined(QUORVANE_TEST_HOOKS)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace quorvane {

namespace {

// One step chosen by an environment variable, and how often it has been reached.
struct Target {
    std::string Name;
    unsigned long Occurrence = 0;  // 0: no step chosen
    unsigned long Seen = 0;

    explicit Target(const char* variable) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            return;
        }
        Name = value;
        Occurrence = 1;
        if (const auto hash = Name.find('#'); hash != std::string::npos) {
            Occurrence = std::strtoul(Name.c_str() + hash + 1, nullptr, 10);
            Name.resize(hash);
        }
    }

    bool Reached(const char* name) {
        return Occurrence != 0 && Name == name && ++Seen == Occurrence;
    }
};

// The file QUORVANE_STEP_LOG names, opened for appending on the first step; closed, and
// so flushed, when the process exits.
class StepLog {
  public:
    StepLog() {
        const char* path = std::getenv("QUORVANE_STEP_LOG");
        if (path != nullptr && *path != '\0') {
            file_ = std::fopen(path, "a");
        }
    }
    ~StepLog() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    void Add(const char* name) {
        if (file_ != nullptr) {
            std::fprintf(file_, "%s\n", name);
        }
    }

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace

void TestStep(const char* name) {
    static StepLog log;
    static Target kill("QUORVANE_KILL_AT");
    static Target stop("QUORVANE_STOP_AT");
    log.Add(name);
    if (kill.Reached(name)) {
        ::kill(::getpid(), SIGKILL);
    }
    if (stop.Reached(name)) {
        ::kill(::getpid(), SIGSTOP);
    }
}

}  // namespace quorvane
#endif
