// Terminal detection on Windows: only a console counts (a pipe, a file or the NUL device
// is none, though the C runtime's isatty takes NUL for one). And what a path names.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/program.h"

namespace quorvane {

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace quorvane
