// The engine's convert run on three paths, as a process of its own, for the crash, disk-full
// and concurrency tests: exit 0 when the run completes, 1 with "quorvane-convert: <message>"
// on stderr when it fails, 2 for wrong arguments.
#include <cstdio>
#include <exception>

#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/progress.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: reliability_convert PATCH INDEX DATA\n", stderr);
        return 2;
    }
    try {
        quorvane::ProgressDisplay progress;
        quorvane::ConvertStatics(argv[1], argv[2], argv[3], progress);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-convert: %s\n", e.what());
        return 1;
    }
}
