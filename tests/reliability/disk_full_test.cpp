// A real full disk without root: RLIMIT_FSIZE caps every file the converter writes, and
// with SIGXFSZ ignored a write past the cap fails with EFBIG. The cap is swept over the
// sizes of the two new files.
#include <algorithm>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "common.h"
#include "process.h"

namespace quorvane::testing {
namespace {

TEST(DiskFull, EveryFileSizeLimitBelowTheOutputFailsCleanly) {
    const Trio& trio = StandardTrio();
    const long long indexSize = static_cast<long long>(trio.Expected.Index.size());
    const long long dataSize = static_cast<long long>(trio.Expected.Data.size());
    const long long largest = std::max(indexSize, dataSize);

    // Even steps over the output, and the edges of both files.
    std::set<long long> limits = {
        0, 1, 4095, 4096, indexSize - 1, indexSize, dataSize - 1, dataSize, largest + 1};
    const int steps = 24;
    for (int i = 1; i < steps; ++i) {
        limits.insert(largest * i / steps);
    }

    TempDir dir;
    const TrioFiles files = TrioPaths(dir);
    WriteTrio(files, trio);
    int failed = 0;
    for (const long long limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        ProcessOptions limited;
        limited.FileSizeLimit = limit;
        Process run(ConverterCommand(files.Patch, files.Index, files.Data), limited);
        const ProcessResult end = run.Wait();
        ASSERT_TRUE(end.Exited) << "killed by signal " << end.Signal;
        if (limit >= largest) {
            EXPECT_EQ(end.Code, 0) << end.Stderr;
            EXPECT_TRUE(ReadBytes(files.Index) == trio.Expected.Index);
            EXPECT_TRUE(ReadBytes(files.Data) == trio.Expected.Data);
            WriteTrio(files, trio);
            continue;
        }
        ++failed;
        EXPECT_EQ(end.Code, 1);
        // The first new file to outgrow the limit is named; when both would, either may be
        // the first.
        std::set<std::string> expected;
        if (indexSize > limit) {
            expected.insert("quorvane-convert: Cannot write file " + files.NewIndex +
                            " (File too large)\n");
        }
        if (dataSize > limit) {
            expected.insert("quorvane-convert: Cannot write file " + files.NewData +
                            " (File too large)\n");
        }
        EXPECT_EQ(expected.count(end.Stderr), 1u) << end.Stderr;
        EXPECT_TRUE(ReadBytes(files.Index) == trio.Index) << "the old index was changed";
        EXPECT_TRUE(ReadBytes(files.Data) == trio.Data) << "the old data file was changed";
    }
    // With room again, the next run works.
    Process run(ConverterCommand(files.Patch, files.Index, files.Data));
    const ProcessResult end = run.Wait();
    EXPECT_EQ(end.Code, 0) << end.Stderr;
    EXPECT_TRUE(ReadBytes(files.Index) == trio.Expected.Index);
    EXPECT_TRUE(ReadBytes(files.Data) == trio.Expected.Data);
    std::cout << limits.size() << " limits, " << failed << " of them below the output\n";
}

}  // namespace
}  // namespace quorvane::testing
