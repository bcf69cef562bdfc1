// Realistic, deterministic sample files for trying the converter, for the tests and for the
// benchmarks: a patch file, a statics index and a statics data file; or a whole client
// folder with the files of every kind of patch and a patch file that patches them all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/formats.h"

namespace quorvane {

// The names the game client gives these files; the sample is written under them.
inline constexpr const char* SamplePatchName = "verdata.mul";
inline constexpr const char* SampleIndexName = "staidx0.mul";
inline constexpr const char* SampleDataName = "statics0.mul";

inline constexpr std::uint32_t MaxSamplePatches = 200000;
inline constexpr std::uint32_t MaxSampleBlocks = 16 * 1024 * 1024;
inline constexpr std::uint64_t MaxSampleDataBytes = std::uint64_t{3584} * 1024 * 1024;

struct SampleOptions {
    std::uint64_t Seed = 1;
    // Records of the statics index: 393,216 for a 6,144 x 4,096 map, 458,752 for 7,168 x 4,096.
    std::uint32_t Blocks = StaticsBlockCount;
    // Approximate size of the statics data the blocks hold, in bytes.
    std::uint64_t DataBytes = std::uint64_t{40} * 1024 * 1024;
    // Statics entries of the patch file, duplicates, empty and out-of-range ones included.
    std::uint32_t Patches = 3000;
    // Approximate share of empty blocks, in percent (0 to 100).
    std::uint32_t EmptyPercent = 40;
    // Replace files of the sample's names that already exist in the folder.
    bool Force = false;
    // Write a client folder: map, statics, art, animations, sounds, textures, gumps,
    // multis, skills, tile data and animation data, and a patch file with patches of every
    // kind. DataBytes is then the approximate size of all the data files together, and
    // Blocks the records of the statics index.
    bool Client = false;
    // Blocks of the client folder's map; 0 gives the map as many blocks as the statics index.
    std::uint32_t MapBlocks = 0;
    // With Client: the diff files of facets 0 to 2 too (tools/sample_diffs.h), with or
    // without facet 1's own files.
    bool Diffs = false;
    bool WithoutFacet1Files = false;
    // With Client: the kinds that have a UOP container (map, art, sound, gumps) get no MUL
    // files, and their patches fit the containers tools/sample_uop.h writes for the same
    // options: records inside the kind's limits, some past the last entry, some of Length 0
    // of an entry, some repeated, gumps as gump records. The containers themselves are
    // written by WriteSampleUopContainers.
    bool UopOnly = false;
};

// One kind of a client folder as the sample wrote it.
struct SampleKindSummary {
    std::string Kind;                // "map", "statics", "art", ...
    std::uint32_t FileId = 0;        // of its patches
    std::vector<std::string> Names;  // its files' names in the folder, the index first
    std::uint32_t Records = 0;       // index records or fixed groups
    std::uint32_t EmptyRecords = 0;  // index records without data
    std::uint64_t Bytes = 0;         // of its files together
    std::uint32_t Patches = 0;       // entries of its FileId in the patch file
    std::string Container;           // with UopOnly: the container that alone holds the kind
};

// What a run wrote.
struct SampleSummary {
    std::uint32_t Blocks = 0;
    std::uint32_t EmptyBlocks = 0;
    std::uint64_t DataSize = 0;  // bytes of the statics data file
    std::uint32_t Entries = 0;   // entries of the patch file's table
    std::uint32_t StaticsPatches = 0;
    std::uint64_t PatchSize = 0;           // bytes of the patch file
    std::vector<SampleKindSummary> Kinds;  // of a client folder, in FileId order
    std::uint32_t UnknownEntries = 0;      // of a client folder: entries of no kind it has
};

// Writes the three sample files, or with options.Client the client folder, into the folder
// `dir` (created when it does not exist; its parent must), and nowhere else. The same
// options give the same bytes on every platform. Without options.Force an existing file of
// one of the sample's names stops the run before anything is written; in a client folder
// names are compared without regard to case, as the client's files are found, and with
// options.Force every file whose name differs from one of the sample's only in case is
// replaced too. On any failure the files this run created are removed again.
// Raises Exception with a message naming the file or the option that is at fault.
SampleSummary WriteSampleFiles(const std::string& dir, const SampleOptions& options);

// The program quorvane-sample on its command-line arguments (argv[0] is not read): writes
// help, version, the summary line and error messages to the given streams and returns the
// exit status: 0 done, 1 the files could not be written, 2 a usage error.
int RunSampleProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace quorvane
