// The second source of patches: the diff files of a facet, which older clients apply to
// the facet's map and statics at the server's word. Facet n has map diffs (mapdifl<n>.mul,
// a list of block numbers, and mapdif<n>.mul, one 196-byte map block for each) and statics
// diffs (stadifl<n>.mul, a list of block numbers; stadifi<n>.mul, a statics index record
// for each; stadif<n>.mul, their statics). A later entry for the same block wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kinds.h"
#include "patch_source.h"

namespace quorvane {

// The facets, 0 (Felucca) to 5 (Ter Mur).
inline constexpr int FacetCount = 6;

// The kinds of a facet's diffs: its map, a file of 196-byte blocks, and its statics, an
// index + data pair rewritten as the statics conversion rewrites it.
const FoldKind& FacetMapKind(int facet);
const FoldKind& FacetStaticsKind(int facet);

// Which kind of diff a list holds.
enum class DiffKind { Map, Statics };

// A facet's diff files of one kind, found in a folder by name without regard to case.
struct DiffFiles {
    int Facet = 0;
    DiffKind Kind = DiffKind::Map;
    std::vector<std::string> Paths;    // map: list, blocks; statics: list, index, data;
                                       // empty unless every file was found
    std::vector<std::string> Found;    // the files found, as the folder spells them
    std::vector<std::string> Missing;  // the kind's names of the files not found
    bool Complete() const { return Missing.empty(); }
};

// The diff files of facet `facet` of kind `kind` among `names`, a folder's file names.
// Paths and Names are filled only when every file of the kind is there.
DiffFiles FindDiffFiles(int facet, DiffKind kind, const std::string& dir,
                        const std::vector<std::string>& names);

// The patches of one facet's diffs of one kind. Reading them checks the diff files
// against each other: the list and the blocks or records agree in count, and every
// statics record lies inside stadif and holds whole 7-byte statics. A record with offset
// 0xFFFFFFFF or length 0 empties its block.
class DiffSource final : public KindSource {
  public:
    explicit DiffSource(DiffFiles files);
    const std::string& DataPath() const override { return files_.Paths.back(); }
    std::vector<KindPatch> Patches(ReadableFile& data, FileSystem& fileSystem) override;
    std::string Where(const KindPatch& patch) const override;

  private:
    DiffFiles files_;
};

// What a facet's diffs of one kind hold, for --list and the fold's lines.
struct DiffCensus {
    std::uint64_t Blocks = 0;     // entries of the list
    std::uint64_t Repeated = 0;   // entries whose block a later entry names again
    std::uint64_t Empty = 0;      // statics entries that empty their block
};

// Reads a facet's diffs of one kind (held only while read) and counts them. Raises
// Exception naming the file and the entry when the diff files are damaged.
DiffCensus TakeDiffCensus(const DiffFiles& files, FileSystem& fileSystem);

}  // namespace quorvane
