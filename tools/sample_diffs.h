// The diff files of a sample client folder: facet 0's diffs over the folder's own map and
// statics, facet 1 (Trammel) as a copy of facet 0 with diffs of its own, and facet 2
// (Ilshenar) at its real size, 288 x 200 blocks, with its diffs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct DiffSampleOptions {
    std::uint64_t Seed = 1;
    // Leave out map1.mul, staidx1.mul and statics1.mul, as clients before the separate
    // Trammel files do: Trammel is then facet 0's files with facet 1's diffs.
    bool WithoutFacet1Files = false;
    bool Force = false;
};

// What the run wrote: the names of the files, in the order written.
struct DiffSampleSummary {
    std::vector<std::string> Files;
    std::uint64_t MapDiffs = 0, StaticsDiffs = 0;
};

// Writes the diff files (and facet 1's and 2's own files) into the client folder `dir`,
// which must hold facet 0's map0.mul, staidx0.mul and statics0.mul (in any spelling). Deterministic per seed. Without Force an existing file of
// one of its names stops the run before anything is written. Raises Exception naming the
// file.
DiffSampleSummary WriteDiffSample(const std::string& dir, const DiffSampleOptions& options);

}  // namespace quorvane
