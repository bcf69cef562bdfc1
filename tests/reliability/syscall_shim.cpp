// A library preloaded (LD_PRELOAD) into the converter that records the system calls the
// POSIX file layer makes, one line each, to the file named by QUORVANE_SYSCALL_LOG:
//
//   <start> <end> <call> <fd> <path> <argument> <result>   (tab-separated)
//
// <start> and <end> stamp the call's entry and return on the system's monotonic clock, in
// nanoseconds, strictly increasing within a process, so the log shows which calls ended
// before others began, across threads and across processes that log to one file (under
// wine, the program and the wine server, which opens and renames the files for it).
// <path> is the path a descriptor was opened with, or for one this process received from
// another, the path the system gives for it now (or a rename's source); <argument> the
// bytes asked for, the length cut to, the open flags or a rename's target; <result> the
// return value, or -errno.
//
// With QUORVANE_SYSCALL_FAIL_FLUSH set to a path, fsync() and fdatasync() of a descriptor
// opened with that path fail with EIO without flushing anything, as a failing disk does:
// every one, or with QUORVANE_SYSCALL_FAIL_FLUSH_TIMES=N only the first N, as Linux reports
// a writeback error once; QUORVANE_SYSCALL_FAIL_FLUSH_ERRNO gives another error number.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
unsigned long long lastStamp = 0;
constexpr int MaxDescriptors = 4096;
char* paths[MaxDescriptors];  // the path each open descriptor was opened with
int logFd = -2;               // -2: not opened yet, -1: no log

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

WriteFn RealWrite() {
    static WriteFn write = Real<WriteFn>("write");
    return write;
}

unsigned long long Next() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long stamp =
        static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL +
        static_cast<unsigned long long>(now.tv_nsec);
    pthread_mutex_lock(&lock);
    lastStamp = stamp > lastStamp ? stamp : lastStamp + 1;
    const unsigned long long n = lastStamp;
    pthread_mutex_unlock(&lock);
    return n;
}

// The path descriptor `fd` was opened with; for one this process did not open (received
// from another, or opened before the library watched) the path the system names for it.
std::string PathOf(int fd) {
    std::string path;
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd < MaxDescriptors && paths[fd] != nullptr) {
        path = paths[fd];
    }
    pthread_mutex_unlock(&lock);
    if (path.empty() && fd >= 0) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        if (length > 0 && target[0] == '/') {
            path.assign(target, static_cast<std::size_t>(length));
        }
    }
    return path;
}

void Remember(int fd, const char* path) {
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd < MaxDescriptors) {
        std::free(paths[fd]);
        paths[fd] = ::strdup(path);
    }
    pthread_mutex_unlock(&lock);
}

void Forget(int fd) {
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd < MaxDescriptors) {
        std::free(paths[fd]);
        paths[fd] = nullptr;
    }
    pthread_mutex_unlock(&lock);
}

OpenFn RealOpen() {
    static OpenFn open = Real<OpenFn>("open");
    return open;
}

void Log(unsigned long long start, const char* call, int fd, const std::string& path,
         const std::string& argument, long long result) {
    const unsigned long long end = Next();
    const std::string line = std::to_string(start) + "\t" + std::to_string(end) + "\t" + call +
                             "\t" + std::to_string(fd) + "\t" + path + "\t" + argument + "\t" +
                             std::to_string(result) + "\n";
    pthread_mutex_lock(&lock);
    if (logFd == -2) {
        const char* name = std::getenv("QUORVANE_SYSCALL_LOG");
        logFd = name == nullptr ? -1
                                : RealOpen()(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (logFd >= 0) {
        RealWrite()(logFd, line.data(), line.size());
    }
    pthread_mutex_unlock(&lock);
}

long long Result(long long value) {
    return value < 0 ? -errno : value;
}

int failedFlushes = 0;  // of the failing file, so far

// The error number a flush of `fd` fails with, or 0 where it goes through.
int FlushFailure(int fd) {
    const char* failing = std::getenv("QUORVANE_SYSCALL_FAIL_FLUSH");
    if (failing == nullptr || PathOf(fd) != failing) {
        return 0;
    }
    const char* times = std::getenv("QUORVANE_SYSCALL_FAIL_FLUSH_TIMES");
    pthread_mutex_lock(&lock);
    const bool fails = times == nullptr || failedFlushes < std::atoi(times);
    failedFlushes += fails ? 1 : 0;
    pthread_mutex_unlock(&lock);
    if (!fails) {
        return 0;
    }
    const char* error = std::getenv("QUORVANE_SYSCALL_FAIL_FLUSH_ERRNO");
    return error != nullptr ? std::atoi(error) : EIO;
}

int Opened(const char* call, unsigned long long start, int fd, const char* path, int flags) {
    const int error = errno;
    if (fd >= 0) {
        Remember(fd, path);
    }
    Log(start, call, fd, path, std::to_string(flags), Result(fd));
    errno = error;
    return fd;
}

template <typename F>
int Flush(const char* call, int fd, F real) {
    const unsigned long long start = Next();
    int result;
    if (const int failure = FlushFailure(fd); failure != 0) {
        errno = failure;
        result = -1;
    } else {
        result = real(fd);
    }
    const int error = errno;
    Log(start, call, fd, PathOf(fd), "", Result(result));
    errno = error;
    return result;
}

template <typename F>
ssize_t Transfer(const char* call, int fd, size_t count, F real) {
    const unsigned long long start = Next();
    const ssize_t result = real();
    const int error = errno;
    Log(start, call, fd, PathOf(fd), std::to_string(count), Result(result));
    errno = error;
    return result;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    const unsigned long long start = Next();
    return Opened("open", start, RealOpen()(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static OpenFn real = Real<OpenFn>("open64");
    const unsigned long long start = Next();
    return Opened("open", start, real(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static OpenatFn real = Real<OpenatFn>("openat");
    const unsigned long long start = Next();
    return Opened("open", start, real(dir, path, flags, mode), path, flags);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static OpenatFn real = Real<OpenatFn>("openat64");
    const unsigned long long start = Next();
    return Opened("open", start, real(dir, path, flags, mode), path, flags);
}

int close(int fd) {
    static auto real = Real<int (*)(int)>("close");
    const unsigned long long start = Next();
    Forget(fd);
    const int result = real(fd);
    const int error = errno;
    if (fd != logFd) {
        Log(start, "close", fd, "", "", Result(result));
    }
    errno = error;
    return result;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd == logFd) {
        return RealWrite()(fd, buffer, count);
    }
    return Transfer("write", fd, count, [&] { return RealWrite()(fd, buffer, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Transfer("pwrite", fd, count, [&] { return real(fd, buffer, count, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return Transfer("pwrite", fd, count, [&] { return real(fd, buffer, count, offset); });
}

int ftruncate(int fd, off_t length) __THROW {
    static auto real = Real<int (*)(int, off_t)>("ftruncate");
    const unsigned long long start = Next();
    const int result = real(fd, length);
    const int error = errno;
    Log(start, "ftruncate", fd, PathOf(fd), std::to_string(length), Result(result));
    errno = error;
    return result;
}

int ftruncate64(int fd, off64_t length) __THROW {
    static auto real = Real<int (*)(int, off64_t)>("ftruncate64");
    const unsigned long long start = Next();
    const int result = real(fd, length);
    const int error = errno;
    Log(start, "ftruncate", fd, PathOf(fd), std::to_string(length), Result(result));
    errno = error;
    return result;
}

int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    return Flush("fsync", fd, real);
}

int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    return Flush("fdatasync", fd, real);
}

int syncfs(int fd) __THROW {
    static auto real = Real<int (*)(int)>("syncfs");
    return Flush("syncfs", fd, real);
}

int rename(const char* from, const char* to) __THROW {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    const unsigned long long start = Next();
    const int result = real(from, to);
    const int error = errno;
    Log(start, "rename", -1, from, to, Result(result));
    errno = error;
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
    const unsigned long long start = Next();
    const int result = real(fromDir, from, toDir, to);
    const int error = errno;
    Log(start, "rename", -1, from, to, Result(result));
    errno = error;
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) __THROW {
    static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const unsigned long long start = Next();
    const int result = real(fromDir, from, toDir, to, flags);
    const int error = errno;
    Log(start, "rename", -1, from, to, Result(result));
    errno = error;
    return result;
}

}  // extern "C"
