// Preloaded into the converter by a test: every syncfs call appends a line to the file that
// QUORVANE_SYNCFS_LOG names, then goes on to the system's syncfs. The test counts the lines.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int syncfs(int fd) {
    using Syncfs = int (*)(int);
    static const auto real = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
    if (const char* log = std::getenv("QUORVANE_SYNCFS_LOG")) {
        const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(out, "syncfs\n", 7);
            ::close(out);
        }
    }
    return real(fd);
}
