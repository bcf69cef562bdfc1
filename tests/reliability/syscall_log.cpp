/*
 * Prepares the environment that preloads the recording library into a program, then turns the log
 * it leaves into Call records and answers questions about their order. A test runs the program to
 * its end between RecordingEnvironment and ReadCallLog. WritesTo narrows the calls to one
 * descriptor for LastWrite and FlushedBetween, while RenameOf and FolderFlushedAfter search the
 * whole list. Order is judged by the start and end stamps, not by position in the log.
 */
#include "syscall_log.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvane::testing {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature; the test is nested because a preprocessor without it could
// not parse the call.
constexpr bool UnderAsan = true;
#else
constexpr bool UnderAsan = false;
#endif
#else
constexpr bool UnderAsan = false;
#endif

// Resolves links and dots so that two spellings of one folder compare equal; the path need not
// exist.
std::string Canonical(const std::string& path) {
    return std::filesystem::weakly_canonical(path).string();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RecordingEnvironment(
    const std::string& log, const std::string& failFlush) {
    return RecordingEnvironment(log, FailingFlush{failFlush});
}

std::vector<std::pair<std::string, std::string>> RecordingEnvironment(const std::string& log,
                                                                      const FailingFlush& failing) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LD_PRELOAD", QUORVANE_SYSCALL_SHIM}, {"QUORVANE_SYSCALL_LOG", log}};
    if (UnderAsan) {
        // The sanitizer's runtime need not come first: the library only passes calls on.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                   ":verify_asan_link_order=0"});
    }
    if (!failing.Path.empty()) {
        environment.push_back({"QUORVANE_SYSCALL_FAIL_FLUSH", failing.Path});
        environment.push_back({"QUORVANE_SYSCALL_FAIL_FLUSH_ERRNO", std::to_string(failing.Error)});
        // Zero must leave the variable unset, which the library takes as every flush; a passed 0
        // would make none fail, since its count of failures is never below 0.
        if (failing.Times > 0) {
            environment.push_back(
                {"QUORVANE_SYSCALL_FAIL_FLUSH_TIMES", std::to_string(failing.Times)});
        }
    }
    return environment;
}

std::vector<Call> ReadCallLog(const std::string& log) {
    std::vector<Call> calls;
    // A log that was never created reads as no lines, which gives the empty list.
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        // Padding keeps the indexing below in range for a short line; a number missing from it
        // still makes the conversion throw.
        fields.resize(7);
        calls.push_back({std::stoull(fields[0]), std::stoull(fields[1]), fields[2],
                         std::stoi(fields[3]), fields[4], fields[5], std::stoll(fields[6])});
    }
    return calls;
}

bool IsWrite(const Call& call) {
    return call.Name == "write" || call.Name == "pwrite";
}

bool IsFlush(const Call& call) {
    return call.Name == "fsync" || call.Name == "fdatasync";
}

FileCalls WritesTo(const std::vector<Call>& calls, const std::string& path) {
    FileCalls file;
    for (const Call& c : calls) {
        if (!file.Open) {
            // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is masked
            // out first.
            if (c.Name == "open" && c.Path == path && c.Result >= 0 &&
                (std::stoi(c.Argument) & O_ACCMODE) != O_RDONLY) {
                file.Open = c;
            }
            continue;
        }
        if (c.Fd != file.Open->Result) {
            continue;
        }
        // The system reuses descriptor numbers, so calls after the close may belong to another
        // file.
        if (c.Name == "close") {
            break;
        }
        file.Calls.push_back(c);
    }
    return file;
}

std::optional<Call> RenameOf(const std::vector<Call>& calls, const std::string& from,
                             const std::string& to) {
    for (const Call& c : calls) {
        if (c.Name == "rename" && c.Path == from && c.Argument == to && c.Result == 0) {
            return c;
        }
    }
    return std::nullopt;
}

unsigned long long LastWrite(const FileCalls& file) {
    unsigned long long last = 0;
    for (const Call& c : file.Calls) {
        if (IsWrite(c)) {
            // A line is logged after its call returns, so with several threads the last line need
            // not have the latest end.
            last = std::max(last, c.End);
        }
    }
    return last;
}

bool FlushedBetween(const FileCalls& file, unsigned long long after, unsigned long long before) {
    // A flush covers a write only if it began after the write returned.
    return std::any_of(file.Calls.begin(), file.Calls.end(), [&](const Call& c) {
        // With a write that ended at 50, a flush from 40 to 60 does not count, but one from 51 to
        // 60 does if before is above 60.
        return IsFlush(c) && c.Result == 0 && c.Start > after && c.End < before;
    });
}

bool FolderFlushedAfter(const std::vector<Call>& calls, const std::string& folder,
                        unsigned long long after) {
    const std::string wanted = Canonical(folder);
    return std::any_of(calls.begin(), calls.end(), [&](const Call& c) {
        if (c.Start <= after || c.Result != 0) {
            return false;
        }
        if (IsFlush(c)) {
            return Canonical(c.Path) == wanted;
        }
        // syncfs flushes the whole file system, so a descriptor of a file directly in the folder
        // serves as well; an fsync of such a file would not cover the folder's entries.
        return c.Name == "syncfs" &&
               (Canonical(c.Path) == wanted ||
                Canonical(std::filesystem::path(c.Path).parent_path().string()) == wanted);
    });
}

}  // namespace quorvane::testing
