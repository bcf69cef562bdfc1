// Fuzzes the fold of one facet's diff files: the input holds the diff files of facet 2,
// over a small map and statics pair of its own. A completed fold must leave exactly the
// model's files; a refused or failed one a message naming a file and the facet's files
// unchanged; either no file open, no new file left and the diff files unchanged.
//
// Input: byte 0 picks the kinds (bit 0 map, bit 1 statics) and bits 2-7 the facet's blocks
// (1 to 64); bytes 1-10 are the little-endian 16-bit lengths of mapdifl, mapdif, stadifl,
// stadifi and stadif, whose bytes follow in that order.
#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/progress.h"
#include "fixture.h"
#include "fuzz_support.h"

namespace {

using quorvane::testing::Bytes;

using quorvane::fuzzing::Require;

class Quiet final : public quorvane::FoldObserver {
  public:
    quorvane::ProgressDisplay& StartKind(const quorvane::FoldKind&) override { return progress_; }
    void KindDone(const quorvane::KindOutcome& outcome) override {
        outcomes_[std::string(outcome.Kind->Name)] = outcome;
    }
    std::map<std::string, quorvane::KindOutcome> outcomes_;

  private:
    quorvane::ProgressDisplay progress_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size < 11) {
        return 0;
    }
    const std::uint32_t blocks = 1 + (data[0] >> 2);
    std::size_t at = 11;
    Bytes parts[5];
    for (int i = 0; i < 5; ++i) {
        const std::size_t want = data[1 + 2 * i] | std::size_t{data[2 + 2 * i]} << 8;
        const std::size_t n = std::min(want, size - at);
        parts[i].assign(data + at, data + at + n);
        at += n;
    }
    // The facet's own files: a patterned map and every other block with two statics.
    const Bytes map = testing::Pattern(blocks * 196, 7);
    testing::StaticsBuilder statics(blocks);
    for (std::uint32_t b = 0; b < blocks; b += 2) {
        statics.Add(b, testing::Pattern(14, static_cast<unsigned char>(b)), b);
    }
    const Bytes index = statics.Index();
    const Bytes staticsData = statics.Data();

    MemoryFileSystem fs;
    fs.SetFile("c/map2.mul", map);
    fs.SetFile("c/staidx2.mul", index);
    fs.SetFile("c/statics2.mul", staticsData);
    const char* const names[] = {"c/mapdifl2.mul", "c/mapdif2.mul", "c/stadifl2.mul",
                                 "c/stadifi2.mul", "c/stadif2.mul"};
    for (int i = 0; i < 5; ++i) {
        if ((i < 2 && (data[0] & 1)) || (i >= 2 && (data[0] & 2))) {
            fs.SetFile(names[i], parts[i]);
        }
    }
    Quiet observer;
    DiffRequest request;
    request.Dir = "c";
    FoldDiffs(request, observer, fs);

    Require(fs.OpenFiles() == 0, "a file was left open");
    for (int i = 0; i < 5; ++i) {
        if (fs.HasFile(names[i])) {
            Require(fs.File(names[i]) == parts[i], "a diff file was changed:", names[i]);
        }
    }
    for (const std::string& name : fs.ListFolder("c")) {
        Require(name.find(".new") == std::string::npos, "a new file was left:", name);
        Require(name.find(".commit") == std::string::npos, "a record was left:", name);
    }
    // The model holds only for the diffs the fold accepted: a kind that was refused gives it
    // no diffs.
    auto folded = [&](const char* kind) {
        const auto outcome = observer.outcomes_.find(kind);
        return outcome != observer.outcomes_.end() && outcome->second.Status == FoldStatus::Folded;
    };
    const bool mapFolded = folded("facet 2 map");
    const bool staticsFolded = folded("facet 2 statics");
    const Bytes none;
    const testing::DiffFold want = testing::ExpectedDiffFold(
        map, index, staticsData, mapFolded ? parts[0] : none, mapFolded ? parts[1] : none,
        staticsFolded ? parts[2] : none, staticsFolded ? parts[3] : none,
        staticsFolded ? parts[4] : none);
    for (const auto& [kind, outcome] : observer.outcomes_) {
        const bool isMap = kind == "facet 2 map";
        if (outcome.Status == FoldStatus::Folded) {
            if (isMap) {
                Require(fs.File("c/map2.mul") == want.Map, "the map differs from the model");
            } else {
                Require(fs.File("c/staidx2.mul") == want.Index, "the index differs from the model");
                Require(fs.File("c/statics2.mul") == want.Data, "the data differs from the model");
            }
        } else {
            // A file of the folder, or the folder itself for diff files that are missing.
            Require(outcome.Message.find("c/") != std::string::npos ||
                        outcome.Message.find(" in c") != std::string::npos ||
                        outcome.Status == FoldStatus::NoPatches,
                    "the failure names no file:", outcome.Message);
            if (isMap) {
                Require(fs.File("c/map2.mul") == map, "a failed fold changed the map");
            } else {
                Require(fs.File("c/staidx2.mul") == index, "a failed fold changed the index");
                Require(fs.File("c/statics2.mul") == staticsData, "a failed fold changed the data");
            }
        }
    }
    return 0;
}
