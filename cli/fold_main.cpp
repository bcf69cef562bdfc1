// quorvane-fold: folds every kind of patch of a patch file into a client folder.
#include <cstdio>

#include "cli/fold_program.h"
#include "cli/program.h"
#include "cli/signals.h"

int main(int argc, char** argv) {
    quorvane::IgnoreBrokenPipe();
    quorvane::InstallStopSignals();
    return quorvane::RunFoldProgram(argc, argv, stdout, stderr, quorvane::IsTerminal(stderr));
}
