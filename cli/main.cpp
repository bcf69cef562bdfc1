// quorvane-convert: folds the statics patches of a patch file into the statics files.
// On Windows the arguments are the C runtime's argv, in the ANSI code page, as the file
// layer takes paths.
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

#include "cli/convert_program.h"

namespace {

// The bar is drawn only for a person watching: a terminal, or on Windows a console (a pipe,
// a file or the NUL device is none, though the C runtime's isatty takes NUL for one).
bool ErrIsTerminal() {
#if defined(_WIN32)
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    return quorvane::RunConvertProgram(argc, argv, stdout, stderr, ErrIsTerminal());
}
