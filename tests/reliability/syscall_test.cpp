// The bottom of the POSIX file layer: the converter runs with a preloaded library that
// records its real system calls (syscall_shim.cpp), and the test checks what reached the
// kernel, file by file: each new file emptied when it was created, flushed after its last
// write and before either rename, the folder flushed after both renames, and a flush that
// fails with EIO reported. Other files the run may touch are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "common.h"
#include "process.h"

namespace quorvane::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAsan = true;
#else
constexpr bool UnderAsan = false;
#endif
#else
constexpr bool UnderAsan = false;
#endif

struct Call {
    unsigned long long Start = 0, End = 0;  // entry and return, in one sequence
    std::string Name;
    int Fd = -1;
    std::string Path;      // the path the descriptor was opened with; a rename's source
    std::string Argument;  // bytes asked for, length cut to, open flags, a rename's target
    long long Result = 0;  // return value or -errno
};

std::vector<Call> ReadLog(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        fields.resize(7);
        calls.push_back({std::stoull(fields[0]), std::stoull(fields[1]), fields[2],
                         std::stoi(fields[3]), fields[4], fields[5], std::stoll(fields[6])});
    }
    return calls;
}

std::string Canonical(const std::string& path) {
    return std::filesystem::weakly_canonical(path).string();
}

struct ObservedRun {
    ProcessResult End;
    std::vector<Call> Calls;
};

// Runs the converter on `files` under the recording library; `failFlush` names a file
// whose flushes fail with EIO.
ObservedRun Observed(const TrioFiles& files, const TempDir& dir,
                     const std::string& failFlush = {}) {
    const std::string log = dir.Path("syscalls.log");
    std::filesystem::remove(log);
    ProcessOptions options;
    options.Environment = {{"LD_PRELOAD", QUORVANE_SYSCALL_SHIM}, {"QUORVANE_SYSCALL_LOG", log}};
    if (UnderAsan) {
        // The sanitizer's runtime need not come first: the library only passes calls on.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.Environment.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                           ":verify_asan_link_order=0"});
    }
    if (!failFlush.empty()) {
        options.Environment.push_back({"QUORVANE_SYSCALL_FAIL_FLUSH", failFlush});
    }
    Process process(ConverterCommand(files.Patch, files.Index, files.Data), options);
    ObservedRun run{process.Wait(), ReadLog(log)};
    return run;
}

bool IsWrite(const Call& c) {
    return c.Name == "write" || c.Name == "pwrite";
}

bool IsFlush(const Call& c) {
    return c.Name == "fsync" || c.Name == "fdatasync";
}

// What the run did to one new file through the descriptor it wrote it with.
struct FileCalls {
    std::optional<Call> Open;  // the opening for writing
    std::vector<Call> Calls;   // the calls on that descriptor until it was closed
};

FileCalls CallsOn(const std::vector<Call>& calls, const std::string& path) {
    FileCalls file;
    for (const Call& c : calls) {
        if (!file.Open) {
            const bool writing = c.Name == "open" && c.Path == path && c.Result >= 0 &&
                                 (std::stoi(c.Argument) & O_ACCMODE) != O_RDONLY;
            if (writing) {
                file.Open = c;
            }
            continue;
        }
        if (c.Fd != file.Open->Result) {
            continue;
        }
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

class Syscalls : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = TrioPaths(dir_);
        WriteTrio(files_, trio_);
        // Leftovers of an earlier run, longer than what this run writes: kept tails would
        // show in the files put in place.
        WriteBytes(files_.NewIndex, Pattern(trio_.Expected.Index.size() + 1000, 5));
        WriteBytes(files_.NewData, Pattern(trio_.Expected.Data.size() + 1000, 6));
    }

    // A run of which the library recorded nothing: it did not load.
    static bool Unobserved(const ObservedRun& run) { return run.Calls.empty(); }

    // Under 4 MiB of data: the new data file is never flushed early, so only the final
    // flush can cover its last write.
    const Trio trio_ = MakeTrio(1 << 20);
    TempDir dir_;
    TrioFiles files_;
};

TEST_F(Syscalls, EachNewFileIsEmptiedFlushedAndRenamedThenTheFolderFlushed) {
    const ObservedRun run = Observed(files_, dir_);
    if (Unobserved(run)) {
        GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
    }
    ASSERT_TRUE(run.End.Exited);
    ASSERT_EQ(run.End.Code, 0) << run.End.Stderr;
    ExpectNewPairInPlace(files_, trio_);

    const auto indexRename = RenameOf(run.Calls, files_.NewIndex, files_.Index);
    const auto dataRename = RenameOf(run.Calls, files_.NewData, files_.Data);
    ASSERT_TRUE(indexRename && dataRename) << "the two renames are not in the log";
    const unsigned long long firstRename = std::min(indexRename->Start, dataRename->Start);
    const unsigned long long lastRename = std::max(indexRename->End, dataRename->End);

    for (const std::string& path : {files_.NewIndex, files_.NewData}) {
        SCOPED_TRACE(path);
        const FileCalls file = CallsOn(run.Calls, path);
        ASSERT_TRUE(file.Open) << "not opened for writing";
        const auto firstWrite = std::find_if(file.Calls.begin(), file.Calls.end(), IsWrite);
        ASSERT_NE(firstWrite, file.Calls.end()) << "never written";
        const bool truncatedAtOpen = (std::stoi(file.Open->Argument) & O_TRUNC) != 0;
        const bool emptied = std::any_of(file.Calls.begin(), firstWrite, [](const Call& c) {
            return c.Name == "ftruncate" && c.Argument == "0" && c.Result == 0;
        });
        EXPECT_TRUE(truncatedAtOpen || emptied) << "the leftover was not emptied before writing";

        unsigned long long lastWrite = 0;
        for (const Call& c : file.Calls) {
            if (IsWrite(c)) {
                EXPECT_GT(c.Result, 0) << "a failed write";
                lastWrite = std::max(lastWrite, c.End);
            }
        }
        // A flush counts for the last write only if it began after that write returned.
        const bool flushed = std::any_of(file.Calls.begin(), file.Calls.end(), [&](const Call& c) {
            return IsFlush(c) && c.Result == 0 && c.Start > lastWrite && c.End < firstRename;
        });
        EXPECT_TRUE(flushed) << "not flushed between its last write and the first rename";
    }

    // The folder's flush: an fsync of the folder itself, or a syncfs through a file in it.
    const std::string folder = Canonical(std::filesystem::path(files_.Index).parent_path());
    const bool folderFlushed = std::any_of(run.Calls.begin(), run.Calls.end(), [&](const Call& c) {
        if (c.Start <= lastRename || c.Result != 0) {
            return false;
        }
        if (IsFlush(c)) {
            return Canonical(c.Path) == folder;
        }
        return c.Name == "syncfs" &&
               (Canonical(c.Path) == folder ||
                Canonical(std::filesystem::path(c.Path).parent_path()) == folder);
    });
    EXPECT_TRUE(folderFlushed) << "the folder " << folder << " was not flushed after the renames";
}

TEST_F(Syscalls, AFlushFailingWithEioIsReportedAndNothingIsReplaced) {
    for (const std::string& failing : {files_.NewIndex, files_.NewData}) {
        SCOPED_TRACE(failing);
        const ObservedRun run = Observed(files_, dir_, failing);
        if (Unobserved(run)) {
            GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
        }
        ASSERT_TRUE(run.End.Exited);
        EXPECT_EQ(run.End.Code, 1);
        EXPECT_EQ(run.End.Stderr, "quorvane-convert: Cannot flush file " + failing +
                                      " to disk (Input/output error)\n");
        EXPECT_TRUE(std::any_of(run.Calls.begin(), run.Calls.end(), [&](const Call& c) {
            return IsFlush(c) && c.Path == failing && c.Result == -EIO;
        })) << "the failure was not planted";
        EXPECT_FALSE(std::any_of(run.Calls.begin(), run.Calls.end(), [](const Call& c) {
            return c.Name == "rename";
        })) << "a file was renamed after a failed flush";
        EXPECT_TRUE(ReadBytes(files_.Index) == trio_.Index);
        EXPECT_TRUE(ReadBytes(files_.Data) == trio_.Data);
    }
}

}  // namespace
}  // namespace quorvane::testing
