// Fuzzes the fold of the kinds other than statics: the input chooses a kind and holds a
// patch file and that kind's old files. A completed fold must leave exactly the model's
// files; a refused or failed one a message naming the entry or a file and the old files
// unchanged; either no file open and the patch file unchanged.
//
// Input: byte 0 picks the kind (art, gumps, map, tiledata, animdata; its high bit keeps a
// fixed-group file at the size the input gives instead of one that fits); bytes 1-2 and 3-4
// are the little-endian lengths of the patch file and of the first file; the rest is the
// second file (the data file; nothing for a fixed-group kind).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/progress.h"
#include "fixture.h"

namespace {

using quorvane::testing::Bytes;

void Require(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

// The next `want` bytes of the input, or what is left of it.
Bytes Take(const std::uint8_t*& data, std::size_t& size, std::size_t want) {
    const std::size_t n = std::min(want, size);
    Bytes bytes(data, data + n);
    data += n;
    size -= n;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size < 5) {
        return 0;
    }
    static const char* const Names[] = {"art", "gumps", "map", "tiledata", "animdata"};
    const std::uint8_t selector = data[0];
    const FoldKind& kind = *FindFoldKind(std::string_view(Names[selector % 5]));
    const std::size_t patchLength = data[1] | std::size_t{data[2]} << 8;
    const std::size_t firstLength = data[3] | std::size_t{data[4]} << 8;
    data += 5;
    size -= 5;
    Bytes patch = Take(data, size, patchLength);
    Bytes first = Take(data, size, firstLength);
    Bytes second(data, data + size);
    if (kind.Layout == FoldLayout::FixedGroups) {
        // Most inputs get a file whose size fits the layout, so that the fuzzer reaches the
        // rewrite; the input's bytes stand at its start.
        if ((selector & 0x80) == 0) {
            std::size_t fixed = 0;
            std::size_t last = 0;
            for (const GroupRun& run : kind.Groups) {
                if (run.Count == 0) {
                    last = run.Size;
                    break;
                }
                fixed += std::size_t{run.Count} * run.Size;
            }
            first.resize(fixed + first.size() % 8 * last, 0x5A);
        }
        second.clear();
    }

    const std::string patchPath = "/c/verdata.mul";
    std::vector<std::string> paths = {"/c/" + std::string(kind.Files[0])};
    MemoryFileSystem fs;
    fs.SetFile(patchPath, patch);
    fs.SetFile(paths[0], first);
    if (kind.FileCount() > 1) {
        paths.push_back("/c/" + std::string(kind.Files[1]));
        fs.SetFile(paths[1], second);
    }
    ProgressDisplay progress;
    bool completed = false;
    std::string message;
    try {
        FoldKindFiles(KindPaths(kind, paths), patchPath, {}, progress, fs);
        completed = true;
    } catch (const Exception& e) {
        message = e.Message();
    }
    Require(fs.OpenFiles() == 0, "a file was left open");
    Require(fs.File(patchPath) == patch, "the patch file was changed");
    for (const std::string& path : paths) {
        Require(!fs.HasFile(path + ".new"), "a new file was left behind:", path);
    }
    if (!completed) {
        Require(message.find("/c/") != std::string::npos, "the failure names no file:", message);
        Require(fs.File(paths[0]) == first, "a failed fold changed", paths[0]);
        if (paths.size() > 1) {
            Require(fs.File(paths[1]) == second, "a failed fold changed", paths[1]);
        }
        return 0;
    }
    if (kind.Layout == FoldLayout::IndexData) {
        const testing::IndexDataFold expected =
            testing::ExpectedIndexDataFold(patch, first, second, kind.FileId);
        Require(fs.File(paths[0]) == expected.Index, "the new index differs from the model");
        Require(fs.File(paths[1]) == expected.Data, "the new data file differs from the model");
    } else {
        Require(
            fs.File(paths[0]) == testing::ExpectedGroupFold(patch, first, kind.Name, kind.FileId),
            "the new file differs from the model");
    }
    return 0;
}
