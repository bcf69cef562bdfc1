// Terminal detection on Windows: a console counts as a terminal.
#include <io.h>

#include <cstdio>

#include "cli/program.h"

namespace quorvane {

bool IsTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

}  // namespace quorvane
