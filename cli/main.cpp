// quorvane-convert: folds the statics patches of a patch file into the statics files.
// On Windows the arguments are the C runtime's argv, in the ANSI code page, as the file
// layer takes paths.
#include <cstdio>

#include "cli/convert_program.h"
#include "cli/program.h"
#include "cli/signals.h"

int main(int argc, char** argv) {
    quorvane::IgnoreBrokenPipe();
    return quorvane::RunConvertProgram(argc, argv, stdout, stderr, quorvane::IsTerminal(stderr));
}
