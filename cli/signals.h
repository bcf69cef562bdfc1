// How the programs meet the signals that would end them part way through a run.
#pragma once

#include <atomic>
#include <string>

namespace quorvane {

// Makes a write to a pipe whose reader has gone fail with an error instead of ending the
// program: the run goes on to its end, and what could not be printed is reported as such.
// Nothing to do where the system has no such signal.
void IgnoreBrokenPipe();

// The request to stop that SIGINT, SIGTERM and SIGHUP make once InstallStopSignals ran:
// instead of ending the program at once, each sets StopRequested(), which the fold reads
// at its safe points. A signal that was ignored when the program started (nohup) stays
// ignored. The first signal is the one that counts; later ones, while the run
// cleans up, are ignored. Where the system has no such signals nothing is installed.
void InstallStopSignals();
const std::atomic<bool>& StopRequested();
// The signal that asked to stop, 0 when none did.
int StopSignal();

// The name of a stop signal, "SIGINT", "SIGTERM" or "SIGHUP"; "signal N" for another.
std::string StopSignalName(int signal);

}  // namespace quorvane
