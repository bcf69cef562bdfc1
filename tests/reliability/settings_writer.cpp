// Writes one setting with the settings store, for the tests that watch its system calls:
//   settings_writer FILE SECTION KEY VALUE
// Exit status 0 when written; 1 with the store's message on stderr.
#include <cstdio>

#include "engine/exceptions.h"
#include "ui/inifile.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: settings_writer FILE SECTION KEY VALUE\n", stderr);
        return 2;
    }
    try {
        quorvane::TIniFile(argv[1]).WriteString(argv[2], argv[3], argv[4]);
    } catch (const quorvane::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
