#include "common.h"

#include <sys/stat.h>

#include "engine/convert.h"
#include "engine/file_memory.h"

namespace quorvane::testing {

const Trio& StandardTrio() {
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
    FaultFileSystem fs(memory);
    ProgressDisplay progress;
    ConvertStatics(files.Patch, files.Index, files.Data, progress, fs);
    return fs.Log();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace quorvane::testing
