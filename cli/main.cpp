// quorvane-convert: folds the statics patches of a patch file into the statics files.
#include <unistd.h>

#include <cstdio>

#include "cli/convert_program.h"

int main(int argc, char** argv) {
    return quorvane::RunConvertProgram(argc, argv, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
}
