// Sample UOP containers for a client folder: art, gumps, sound and map0 as the newer
// clients keep them, deterministic per seed. The seeds vary what the format leaves open:
// each seed has containers of both hash orders, and odd and even seeds put the gumps' size
// prefix in the two orders. Every container mixes compressed and uncompressed entries;
// sound fills exactly one table; one entry of compression 3 (in sound for odd seeds, in
// art for even ones) stands for entries this program must carry unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sample.h"

namespace quorvane {

class FileSystem;

struct SampleUopSummary {
    std::string Kind;  // "art", "gumps", "sound", "map0"
    std::string Name;  // the container's file name
    std::uint32_t Version = 0;
    std::uint32_t Entries = 0;
    std::uint32_t Tables = 0;
    std::uint32_t Compressed = 0;  // entries of compression 1
    std::uint32_t Unknown = 0;     // entries of compression 3
    std::uint64_t Bytes = 0;
    std::string Facts;  // the hash order and, for gumps, the size prefix's order
};

// The records one container holds, as the containers of these options are planned: the
// FileId of the kind it stands for, its records in ascending order but the one of
// compression 3 (whose entry a fold cannot replace), its last record, and for the map its
// blocks. The patch file of a folder that has only the containers draws its patches of
// these kinds from them.
struct SampleUopRecords {
    std::uint32_t FileId = 0;
    std::string Kind;  // "art", "gumps", "sound", "map0"
    std::string Name;  // the container's file name
    std::vector<std::uint32_t> Records;
    std::uint32_t LastRecord = 0;
    std::uint32_t RecordLimit = 0;  // records a container of the kind may hold
    std::uint32_t MapBlocks = 0;
};
std::vector<SampleUopRecords> SampleUopContainerRecords(const SampleOptions& options);

// Writes the four containers into `dir`, an existing folder. A map of options.MapBlocks
// blocks (options.Blocks when 0). Without options.Force a file whose name differs from a
// container's only in case stops the run before anything is written; with it such a file
// is replaced. Files this run created are removed again on a failure. Raises Exception.
std::vector<SampleUopSummary> WriteSampleUopContainers(const std::string& dir,
                                                       const SampleOptions& options);
std::vector<SampleUopSummary> WriteSampleUopContainers(const std::string& dir,
                                                       const SampleOptions& options,
                                                       FileSystem& fileSystem);

// The lines quorvane-sample prints for them.
void PrintSampleUopSummary(std::FILE* out, const std::vector<SampleUopSummary>& containers);

}  // namespace quorvane
