// quorvane-sample: writes realistic sample statics files into a folder.
#include <cstdio>

#include "tools/sample.h"

int main(int argc, char** argv) {
    return quorvane::RunSampleProgram(argc, argv, stdout, stderr);
}
