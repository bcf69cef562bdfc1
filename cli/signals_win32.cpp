// The programs' signals on Windows: no broken-pipe signal (a write to a closed pipe fails
// with an error), and no stop signals are caught, so Ctrl+C ends a run as the system does.
#include "cli/signals.h"

namespace quorvane {

namespace {

std::atomic<bool> stopRequested{false};

}  // namespace

void IgnoreBrokenPipe() {}

void InstallStopSignals() {}

const std::atomic<bool>& StopRequested() {
    return stopRequested;
}

int StopSignal() {
    return 0;
}

std::string StopSignalName(int signal) {
    return "signal " + std::to_string(signal);
}

}  // namespace quorvane
