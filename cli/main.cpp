// quorvane-convert: folds the statics patches of a patch file into the statics files.
#include <cstdio>

#include "cli/convert_program.h"
#include "cli/program.h"

int main(int argc, char** argv) {
    return quorvane::RunConvertProgram(argc, argv, stdout, stderr, quorvane::IsTerminal(stderr));
}
