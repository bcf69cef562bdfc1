// The settings store's writes as they reach the kernel, watched through the system-call
// recording library: the atomic rewrite flushes its temporary file before the rename and
// the folder after it; the write in place cuts the file to its new length and flushes it,
// with no rename; a failing flush is reported.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fixture.h"
#include "process.h"
#include "syscall_log.h"

namespace quorvane::testing {
namespace {

// The old content is longer than the new, 63 bytes against 30, so a write in place without a cut
// would leave 33 bytes of old text at the end and the comparison of contents would show it.
const std::string LongOld = "[Custom]\nStaidx=a value much longer than the new one\nStatics=s\n";
const std::string ShortNew = "[Custom]\nStaidx=new\nStatics=s\n";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Calls is empty when the library did not load; the tests then skip, since they would have nothing
// to judge.
struct Written {
    ProcessResult End;
    std::vector<Call> Calls;
};

// Sets Staidx to "new" in `file` with the store, under the recording library.
Written Write(const TempDir& dir, const std::string& file, const std::string& failFlush = {}) {
    const std::string log = dir.Path("syscalls.log");
    // The library appends to its log, so a log left by an earlier run would mix its calls with
    // this run's.
    std::filesystem::remove(log);
    ProcessOptions options;
    options.Environment = RecordingEnvironment(log, failFlush);
    Process process({QUORVANE_SETTINGS_WRITER, file, "Custom", "Staidx", "new"}, options);
    // Braced initialisers are evaluated left to right, so the program has ended before its log is
    // read.
    Written written{process.Wait(), ReadCallLog(log)};
    return written;
}

// Failed renames count too, as Result is not looked at: the tests that use this want no attempt at
// all.
bool AnyRename(const std::vector<Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const Call& c) { return c.Name == "rename"; });
}

TEST(SettingsSyscalls, AFileIsReplacedThroughAFlushedTemporaryFile) {
    TempDir dir;
    const std::string file = dir.Path("brakt.ini");
    const std::string temporary = file + ".tmp";
    Put(file, LongOld);
    const Written run = Write(dir, file);
    if (run.Calls.empty()) {
        GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
    }
    ASSERT_TRUE(run.End.Exited);
    ASSERT_EQ(run.End.Code, 0) << run.End.Stderr;
    EXPECT_EQ(Slurp(file), ShortNew);

    const FileCalls written = WritesTo(run.Calls, temporary);
    ASSERT_TRUE(written.Open) << "no temporary file written";
    const auto rename = RenameOf(run.Calls, temporary, file);
    ASSERT_TRUE(rename) << "the temporary file was not renamed onto the file";
    // The lower bound is the end of the last write, so an earlier flush that missed some of the
    // bytes does not pass.
    EXPECT_TRUE(FlushedBetween(written, LastWrite(written), rename->Start))
        << "the temporary file was not flushed between its last write and the rename";
    EXPECT_TRUE(FolderFlushedAfter(run.Calls, dir.Path(""), rename->End))
        << "the folder was not flushed after the rename";
    EXPECT_FALSE(WritesTo(run.Calls, file).Open) << "the file itself was opened for writing";
}

TEST(SettingsSyscalls, AHardLinkedFileIsCutToItsNewLengthAndFlushedInPlace) {
    TempDir dir;
    const std::string file = dir.Path("brakt.ini");
    Put(file, LongOld);
    // The second name is what leads the store to write in place: a rename would give brakt.ini a
    // new file and leave other.ini with the old content.
    ASSERT_EQ(::link(file.c_str(), dir.Path("other.ini").c_str()), 0);
    const Written run = Write(dir, file);
    if (run.Calls.empty()) {
        GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
    }
    ASSERT_TRUE(run.End.Exited);
    ASSERT_EQ(run.End.Code, 0) << run.End.Stderr;
    EXPECT_EQ(Slurp(file), ShortNew);
    EXPECT_EQ(Slurp(dir.Path("other.ini")), ShortNew);

    const FileCalls written = WritesTo(run.Calls, file);
    ASSERT_TRUE(written.Open) << "the file was not opened for writing";
    // Argument holds the open flags as a decimal number. Emptying the file at the open would lose
    // the old settings before any new byte was written.
    EXPECT_EQ(std::stoi(written.Open->Argument) & O_TRUNC, 0) << "emptied before it was written";
    unsigned long long cut = 0;
    for (const Call& c : written.Calls) {
        // Only a successful cut to exactly 30 bytes counts. With none, cut stays 0 and the
        // comparison with the last write below fails, even if nothing was written.
        if (c.Name == "ftruncate" && c.Argument == std::to_string(ShortNew.size()) &&
            c.Result == 0) {
            cut = c.End;
        }
    }
    EXPECT_GT(cut, LastWrite(written)) << "not cut to its new length after the last write";
    // The flush has to begin after both the writes and the cut, hence the later of the two; ~0ull
    // is the largest stamp, so there is no upper limit.
    EXPECT_TRUE(FlushedBetween(written, std::max(cut, LastWrite(written)), ~0ull))
        << "not flushed after it was written and cut";
    EXPECT_FALSE(AnyRename(run.Calls));
    EXPECT_FALSE(WritesTo(run.Calls, file + ".tmp").Open) << "a temporary file was written";
}

TEST(SettingsSyscalls, AFailedFlushIsReported) {
    struct Case {
        const char* what;
        bool linked;          // a second name: written in place
        const char* failing;  // the file whose flushes fail, beside brakt.ini
    };
    const Case cases[] = {
        {"the temporary file", false, "brakt.ini.tmp"},
        {"the file written in place", true, "brakt.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.Path("brakt.ini");
        Put(file, LongOld);
        if (c.linked) {
            ASSERT_EQ(::link(file.c_str(), dir.Path("other.ini").c_str()), 0);
        }
        // The library compares this path as a string with the one the program opened, so it must
        // be spelled the same way.
        const Written run = Write(dir, file, dir.Path(c.failing));
        if (run.Calls.empty()) {
            GTEST_SKIP() << "the preloaded library did not load here: " << run.End.Stderr;
        }
        ASSERT_TRUE(run.End.Exited);
        EXPECT_EQ(run.End.Code, 1);
        EXPECT_EQ(run.End.Stderr, "Unable to write to " + file + "\n");
        // Shows that the exit status comes from the planted error: the log holds a failed call's
        // errno negated, here -EIO.
        EXPECT_TRUE(std::any_of(run.Calls.begin(), run.Calls.end(), [&](const Call& call) {
            return IsFlush(call) && call.Path == dir.Path(c.failing) && call.Result == -EIO;
        })) << "the failure was not planted";
        EXPECT_FALSE(AnyRename(run.Calls));
        // Only the replaced file is sure to keep its old content, as the failure comes before the
        // rename. In the linked case the bytes may already have been written over, so nothing is
        // checked about them.
        if (!c.linked) {
            EXPECT_EQ(Slurp(file), LongOld);
            EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
