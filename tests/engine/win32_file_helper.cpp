// A second process for the tests of the Win32 file layer.
//   win32_file_helper open PATH    opens PATH exclusively, prints "opened" or the failure
//   win32_file_helper create PATH  creates PATH exclusively, the same
//   win32_file_helper hold PATH    holds PATH open exclusively, prints "held", and keeps it
//                                  until its input ends
// Exit status 0 when the file was opened, 1 when the layer refused it, 2 on wrong use.
#include <cstdio>
#include <string>

#include "engine/exceptions.h"
#include "engine/file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: win32_file_helper open|create|hold PATH\n", stderr);
        return 2;
    }
    const std::string verb = argv[1];
    const std::string path = argv[2];
    quorvane::FileSystem& fs = quorvane::DefaultFileSystem();
    try {
        if (verb == "open") {
            fs.OpenExclusive(path);
            std::puts("opened");
        } else if (verb == "create") {
            fs.CreateExclusive(path, "");
            std::puts("opened");
        } else if (verb == "hold") {
            const auto file = fs.OpenExclusive(path);
            std::puts("held");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
        } else {
            return 2;
        }
    } catch (const quorvane::Exception& e) {
        std::puts(e.Message().c_str());
        return 1;
    }
    return 0;
}
