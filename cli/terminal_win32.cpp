// Terminal detection on Windows: only a console counts (a pipe, a file or the NUL device
// is none, though the C runtime's isatty takes NUL for one).
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/program.h"

namespace quorvane {

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace quorvane
