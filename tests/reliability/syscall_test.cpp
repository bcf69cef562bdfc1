// The bottom of the POSIX file layer: the converter runs with a preloaded library that
// records its real system calls (syscall_shim.cpp), and the test checks what reached the
// kernel, file by file: each new file emptied when it was created, flushed after its last
// write and before either rename, the folder flushed after both renames, and a flush that
// fails with EIO reported. Other files the run may touch are ignored.
#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "common.h"
#include "process.h"
#include "syscall_log.h"

namespace quorvane::testing {
namespace {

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
    options.Environment = RecordingEnvironment(log, failFlush);
    Process process(ConverterCommand(files.Patch, files.Index, files.Data), options);
    ObservedRun run{process.Wait(), ReadCallLog(log)};
    return run;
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
        const FileCalls file = WritesTo(run.Calls, path);
        ASSERT_TRUE(file.Open) << "not opened for writing";
        const auto firstWrite = std::find_if(file.Calls.begin(), file.Calls.end(), IsWrite);
        ASSERT_NE(firstWrite, file.Calls.end()) << "never written";
        const bool truncatedAtOpen = (std::stoi(file.Open->Argument) & O_TRUNC) != 0;
        const bool emptied = std::any_of(file.Calls.begin(), firstWrite, [](const Call& c) {
            return c.Name == "ftruncate" && c.Argument == "0" && c.Result == 0;
        });
        EXPECT_TRUE(truncatedAtOpen || emptied) << "the leftover was not emptied before writing";
        for (const Call& c : file.Calls) {
            if (IsWrite(c)) {
                EXPECT_GT(c.Result, 0) << "a failed write";
            }
        }
        EXPECT_TRUE(FlushedBetween(file, LastWrite(file), firstRename))
            << "not flushed between its last write and the first rename";
    }

    const std::string folder = std::filesystem::path(files_.Index).parent_path().string();
    EXPECT_TRUE(FolderFlushedAfter(run.Calls, folder, lastRename))
        << "the folder " << folder << " was not flushed after the renames";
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

// Runs the converter on `files` under the recording library, failing the flushes that
// `failing` names.
ObservedRun ObservedFailing(const TrioFiles& files, const TempDir& dir,
                            const FailingFlush& failing) {
    const std::string log = dir.Path("syscalls.log");
    std::filesystem::remove(log);
    ProcessOptions options;
    options.Environment = RecordingEnvironment(log, failing);
    Process process(ConverterCommand(files.Patch, files.Index, files.Data), options);
    return {process.Wait(), ReadCallLog(log)};
}

// The new data file is flushed early while it is written, every 4 MiB; Linux reports a
// writeback error to one flush only, so the first failing and the later ones passing is a
// failing disk as the program meets it. The early flush's failure alone must stop the run.
TEST(SyscallsOfALargeRun, AnEarlyFlushThatFailedOnceStopsTheRunThoughTheFinalFlushPasses) {
    TempDir dir;
    const TrioFiles files = TrioPaths(dir);
    const Trio trio = MakeTrio(24 << 20);
    WriteTrio(files, trio);
    const ObservedRun run = ObservedFailing(files, dir, {files.NewData, EIO, 1});
    if (run.Calls.empty()) {
        GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
    }
    const FileCalls data = WritesTo(run.Calls, files.NewData);
    const auto failed = std::find_if(data.Calls.begin(), data.Calls.end(),
                                     [](const Call& c) { return IsFlush(c) && c.Result == -EIO; });
    ASSERT_NE(failed, data.Calls.end()) << "the failure was not planted";
    EXPECT_LT(failed->End, LastWrite(data)) << "the failed flush was not an early one";

    ASSERT_TRUE(run.End.Exited);
    EXPECT_EQ(run.End.Code, 1);
    EXPECT_EQ(run.End.Stderr, "quorvane-convert: Cannot flush file " + files.NewData +
                                  " to disk (Input/output error)\n");
    EXPECT_FALSE(RenameOf(run.Calls, files.NewIndex, files.Index) ||
                 RenameOf(run.Calls, files.NewData, files.Data))
        << "a file was renamed after a failed flush";
    EXPECT_TRUE(ReadBytes(files.Index) == trio.Index);
    EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
}

// A folder's flush that fails for real stops the run; one that the file system cannot make
// (EINVAL: its renames are as durable as they get) does not.
TEST_F(Syscalls, AFolderFlushFailingIsReportedUnlessTheFileSystemCannotFlushFolders) {
    const std::string folder = std::filesystem::path(files_.Index).parent_path().string();
    struct Case {
        int Error;
        int Code;
        std::string Stderr;
    } const cases[] = {
        {EIO, 1,
         "quorvane-convert: Cannot flush folder " + folder +
             " to disk (Input/output error). Nothing was replaced; the complete new files are " +
             files_.NewIndex + " and " + files_.NewData + "\n"},
        {EINVAL, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        SetUp();
        const ObservedRun run = ObservedFailing(files_, dir_, {folder, c.Error, 0});
        if (Unobserved(run)) {
            GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
        }
        EXPECT_TRUE(std::any_of(run.Calls.begin(), run.Calls.end(), [&](const Call& call) {
            return IsFlush(call) && call.Path == folder && call.Result == -c.Error;
        })) << "the failure was not planted";
        ASSERT_TRUE(run.End.Exited);
        EXPECT_EQ(run.End.Code, c.Code) << run.End.Stderr;
        EXPECT_EQ(run.End.Stderr, c.Stderr);
        if (c.Code == 0) {
            ExpectNewPairInPlace(files_, trio_);
        } else {
            EXPECT_TRUE(ReadBytes(files_.Index) == trio_.Index);
            EXPECT_TRUE(ReadBytes(files_.Data) == trio_.Data);
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
