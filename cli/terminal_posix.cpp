// Terminal detection on POSIX systems.
#include <unistd.h>

#include <cstdio>

#include "cli/program.h"

namespace quorvane {

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

}  // namespace quorvane
