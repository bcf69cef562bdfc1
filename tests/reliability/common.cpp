/*
 * Converts one shared sample trio in memory to obtain the operation log of a clean run, and checks
 * files on disk for the end state of a finished replacement.
 */
#include "common.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/convert.h"
#include "engine/file_memory.h"

namespace quorvane::testing {

const Trio& StandardTrio() {
    // Built on the first call and reused for the rest of the process; 6 << 20 is 6,291,456.
    static const Trio trio = MakeTrio(6 << 20);
    return trio;
}

std::vector<OpRecord> CleanRunLog(const std::string& folder) {
    return CleanRunLog(TrioPaths(folder));
}

std::vector<OpRecord> CleanRunLog(const TrioFiles& files) {
    const Trio& trio = StandardTrio();
    MemoryFileSystem memory;
    memory.SetFile(files.Patch, trio.Patch);
    memory.SetFile(files.Index, trio.Index);
    memory.SetFile(files.Data, trio.Data);
    // The conversion must run through this layer, not memory directly, because the returned log is
    // read from it.
    FaultFileSystem fs(memory);
    ProgressDisplay progress;
    ConvertStatics(files.Patch, files.Index, files.Data, progress, fs);
    return fs.Log();
}

bool Exists(const std::string& path) {
    // Any stat failure counts as absent, not only a missing file.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void ExpectNewPairInPlace(const TrioFiles& files, const Trio& trio) {
    EXPECT_TRUE(ReadBytes(files.Index) == trio.Expected.Index) << "the index is not the new one";
    EXPECT_TRUE(ReadBytes(files.Data) == trio.Expected.Data) << "the data file is not the new one";
    EXPECT_FALSE(Exists(files.NewIndex));
    EXPECT_FALSE(Exists(files.NewData));
    EXPECT_FALSE(Exists(files.Index + ".commit")) << "the commit record was left";
}

}  // namespace quorvane::testing
