// Running a program under the system-call recording library (syscall_shim.cpp) and
// reading what it recorded.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct Call {
    unsigned long long Start = 0, End = 0;  // entry and return, stamped on one clock
    std::string Name;  // open, close, write, pwrite, ftruncate, fsync, fdatasync, syncfs, rename
    int Fd = -1;
    std::string Path;      // the path the descriptor was opened with; a rename's source
    std::string Argument;  // bytes asked for, length cut to, open flags, a rename's target
    long long Result = 0;  // return value or -errno
};

// The flushes of one file made to fail with `Error`: every one, or only the first `Times`.
struct FailingFlush {
    std::string Path;
    int Error = EIO;
    int Times = 0;  // 0: every flush
};

// The environment that makes a program record its calls to `log`, and, where `failFlush`
// names a file, fail every flush of that file with EIO.
std::vector<std::pair<std::string, std::string>> RecordingEnvironment(
    const std::string& log, const std::string& failFlush = {});
// The same, failing the flushes that `failing` names.
std::vector<std::pair<std::string, std::string>> RecordingEnvironment(const std::string& log,
                                                                      const FailingFlush& failing);

// The calls recorded in `log`; none where the library did not load.
std::vector<Call> ReadCallLog(const std::string& log);

bool IsWrite(const Call& call);
bool IsFlush(const Call& call);  // fsync or fdatasync

// What a program did to one file through the descriptor it first opened it with for
// writing.
struct FileCalls {
    std::optional<Call> Open;  // the opening for writing
    std::vector<Call> Calls;   // the calls on that descriptor until it was closed
};

FileCalls WritesTo(const std::vector<Call>& calls, const std::string& path);

// The successful rename of `from` onto `to`.
std::optional<Call> RenameOf(const std::vector<Call>& calls, const std::string& from,
                             const std::string& to);

// The end of the file's last write, 0 for none.
unsigned long long LastWrite(const FileCalls& file);

// True when a flush of the file succeeded that began after `after` and ended before
// `before`.
bool FlushedBetween(const FileCalls& file, unsigned long long after, unsigned long long before);

// True when the folder `folder` was flushed by a call that began after `after`: an fsync
// of the folder itself, or a syncfs through it or a file in it.
bool FolderFlushedAfter(const std::vector<Call>& calls, const std::string& folder,
                        unsigned long long after);

}  // namespace quorvane::testing
