// quorvane-sample: writes realistic sample statics files into a folder.
#include <cstdio>

#include "cli/signals.h"
#include "tools/sample.h"

int main(int argc, char** argv) {
    quorvane::IgnoreBrokenPipe();
    return quorvane::RunSampleProgram(argc, argv, stdout, stderr);
}
