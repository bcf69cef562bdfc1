/*
 * Turns a facet's diff files into a list of patches, and describes the map and statics files those
 * patches are folded into. FindDiffFiles matches the expected names against a folder's listing,
 * and its result is what a DiffSource is built on. DiffSource::Patches reads the block list, and
 * for statics the index, into memory and gives one patch for each list entry, in list order; the
 * data file is opened by the caller and only its size and path are used here. TakeDiffCensus goes
 * the same way just to count, so it refuses the same damage.
 */
#include "diff_source.h"

#include <algorithm>
#include <array>

#include "convert.h"
#include "copier.h"
#include "exceptions.h"
#include "file.h"
#include "formats.h"
#include "fold.h"
#include "text.h"

namespace quorvane {

namespace {

// One map block: a 4-byte header and 64 cells of a 2-byte tile and a 1-byte height.
constexpr std::uint32_t MapBlockSize = 196;
constexpr std::uint32_t StaticSize = 7;

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// The names, kept for the program's life: FoldKind holds string_views.
struct FacetNames {
    std::string Map, Statics, MapFile, IndexFile, DataFile;
};

const std::array<FacetNames, FacetCount>& Names() {
    // Built on the first call and never changed or moved afterwards, so views into these strings
    // stay valid.
    static const std::array<FacetNames, FacetCount> names = [] {
        std::array<FacetNames, FacetCount> all;
        for (int n = 0; n < FacetCount; ++n) {
            const std::string facet = std::to_string(n);
            all[n] = {"facet " + facet + " map", "facet " + facet + " statics",
                      "map" + facet + ".mul", "staidx" + facet + ".mul",
                      "statics" + facet + ".mul"};
        }
        return all;
    }();
    return names;
}

struct FacetKinds {
    std::array<FoldKind, FacetCount> Map, Statics;
};

const FacetKinds& Kinds() {
    static const FacetKinds kinds = [] {
        FacetKinds all;
        for (int n = 0; n < FacetCount; ++n) {
            // Must stay a reference: the kinds built below keep views of these strings, and a
            // local copy would be gone at the end of the pass.
            const FacetNames& names = Names()[n];
            all.Map[n] = {.FileId = 0,
                          .Name = names.Map,
                          .Layout = FoldLayout::FixedGroups,
                          .Files = {names.MapFile, ""},
                          .Groups = {{{0, MapBlockSize}, {}}},
                          .NewPath = &AppendNew,
                          .Noun = "map"};
            // The statics pair's new files are named as the statics conversion names them,
            // and the files of both are called as the patch file's kinds call them: facet 0's
            // are the patch file's map and statics files, and either fold finishes a
            // replacement the other left unfinished.
            all.Statics[n] = {.FileId = StaticsFileId,
                              .Name = names.Statics,
                              .Layout = FoldLayout::IndexData,
                              .Files = {names.IndexFile, names.DataFile},
                              .Index = &StaticsDiffRules,
                              .NewPath = &MakeNewFileName,
                              .Noun = "statics"};
        }
        return all;
    }();
    return kinds;
}

// The order is a contract: the list comes first and the data file last. Patches opens the list,
// and for statics the index, by position, while DataPath takes the last path.
std::vector<std::string> DiffNames(int facet, DiffKind kind) {
    const std::string n = std::to_string(facet);
    if (kind == DiffKind::Map) {
        return {"mapdifl" + n + ".mul", "mapdif" + n + ".mul"};
    }
    return {"stadifl" + n + ".mul", "stadifi" + n + ".mul", "stadif" + n + ".mul"};
}

[[noreturn]] void Damaged(int facet, const std::string& detail) {
    throw EFoldRefused("The diff files of facet " + std::to_string(facet) + " are damaged: " +
                       detail);
}

// The numbers of a list file of u32 entries, read whole: the lists are small.
std::vector<std::uint32_t> ReadNumbers(ReadableFile& file, std::uint64_t size, int facet,
                                       std::uint64_t width) {
    // `width` is the size of a whole entry and serves only this check; the file is decoded as
    // 4-byte numbers in any case. An index record therefore comes back as three numbers in a row,
    // and two records as six.
    if (size % width != 0) {
        Damaged(facet, file.Path() + " holds " + Text(size) + " bytes, no whole number of " +
                           Text(width) + "-byte entries");
    }
    const std::size_t bytes = static_cast<std::size_t>(size);
    // An empty file passes the check above and gives no numbers; the buffer still gets one byte.
    Buffer buffer(bytes == 0 ? 1 : bytes);
    ReadExactly(file, 0, buffer.data(), bytes);
    std::vector<std::uint32_t> numbers(bytes / 4);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = DecodeFixed32(buffer.data() + i * 4);
    }
    return numbers;
}

}  // namespace

// at() raises std::out_of_range for a facet outside 0 to 5; a negative one becomes a huge index
// through the cast and is caught as well.
const FoldKind& FacetMapKind(int facet) {
    return Kinds().Map.at(static_cast<std::size_t>(facet));
}

const FoldKind& FacetStaticsKind(int facet) {
    return Kinds().Statics.at(static_cast<std::size_t>(facet));
}

DiffFiles FindDiffFiles(int facet, DiffKind kind, const std::string& dir,
                        const std::vector<std::string>& names) {
    DiffFiles files;
    files.Facet = facet;
    files.Kind = kind;
    std::vector<std::string> paths;
    for (const std::string& wanted : DiffNames(facet, kind)) {
        // Where the folder holds two names that differ only in case, the first in `names` is
        // taken.
        const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
            return SameWithoutCase(name, wanted);
        });
        if (found == names.end()) {
            files.Missing.push_back(wanted);
        } else {
            files.Found.push_back(*found);
            paths.push_back(JoinPath(dir, *found));
        }
    }
    // Found and Missing are filled either way, but paths are handed on only for a complete set, so
    // a partial one cannot be opened by position.
    if (files.Missing.empty()) {
        files.Paths = std::move(paths);
    }
    return files;
}

DiffSource::DiffSource(DiffFiles files) : files_(std::move(files)) {}

// Entries count from 0, and the file named is the block list, for statics too.
std::string DiffSource::Where(const KindPatch& patch) const {
    return "entry " + Text(patch.Entry) + " of " + files_.Paths.front();
}

std::vector<KindPatch> DiffSource::Patches(ReadableFile& data, FileSystem& fs) {
    const int facet = files_.Facet;
    const std::uint64_t dataSize = data.Size();
    std::vector<std::uint32_t> blocks;
    {
        // The list is held only within this scope; its numbers are in memory before the next file
        // is opened.
        const auto list = fs.OpenExclusive(files_.Paths[0]);
        blocks = ReadNumbers(*list, list->Size(), facet, 4);
    }
    std::vector<KindPatch> patches;
    patches.reserve(blocks.size());
    if (files_.Kind == DiffKind::Map) {
        // Keeps the 32-bit offsets computed below from wrapping: with NoData at 0xFFFFFFFF, at
        // most 21,913,098 blocks pass.
        if (std::uint64_t{blocks.size()} * MapBlockSize > NoData) {
            Damaged(facet, files_.Paths[0] + " names " + Text(blocks.size()) +
                               " blocks, more than a map diff file can hold");
        }
        // A map diff has no index, so an entry's position alone ties it to its data. The size must
        // match exactly: three entries need 588 bytes, and entry 2 starts at byte 392.
        if (dataSize != std::uint64_t{blocks.size()} * MapBlockSize) {
            Damaged(facet, files_.Paths[0] + " names " + Text(blocks.size()) + " blocks, so " +
                               data.Path() + " should hold " +
                               Text(std::uint64_t{blocks.size()} * MapBlockSize) +
                               " bytes, but it holds " + Text(dataSize));
        }
        for (std::uint32_t i = 0; i < blocks.size(); ++i) {
            patches.push_back({i, blocks[i], i * MapBlockSize, MapBlockSize, 0});
        }
        return patches;
    }
    std::vector<std::uint32_t> records;
    {
        const auto index = fs.OpenExclusive(files_.Paths[1]);
        records = ReadNumbers(*index, index->Size(), facet, TStaidxRecord::Size);
    }
    // Three numbers make one record, so 10 listed blocks need 30 numbers.
    if (records.size() != blocks.size() * 3) {
        Damaged(facet, files_.Paths[0] + " names " + Text(blocks.size()) + " blocks, but " +
                           files_.Paths[1] + " holds " + Text(records.size() / 3) + " records");
    }
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        const TStaidxRecord record{records[3 * i], records[3 * i + 1], records[3 * i + 2]};
        // Tested before the bounds, because an offset of NoData would otherwise be refused as
        // lying outside the data file. The patch gets length 0 and extra 0, whatever else the
        // record held.
        if (record.Offset == NoData || record.Length == 0) {
            patches.push_back({i, blocks[i], 0, 0, 0});
            continue;
        }
        // Added in 64 bits: offset 0xFFFFFFF0 with length 112 would wrap to 96 in 32 bits and
        // could pass as inside the file.
        const std::uint64_t end = std::uint64_t{record.Offset} + record.Length;
        if (record.Length % StaticSize != 0 || end > dataSize) {
            Damaged(facet, "record " + Text(i) + " of " + files_.Paths[1] +
                               (end > dataSize ? " points outside " + data.Path() + " (bytes " +
                                                     Text(record.Offset) + " to " + Text(end) +
                                                     " of " + Text(dataSize) + ")"
                                               : " holds " + Text(record.Length) +
                                                     " bytes, no whole number of 7-byte statics"));
        }
        patches.push_back({i, blocks[i], record.Offset, record.Length, record.Extra});
    }
    return patches;
}

// `files` must be complete, since DataPath takes the last of its paths.
DiffCensus TakeDiffCensus(const DiffFiles& files, FileSystem& fs) {
    DiffSource source(files);
    const auto data = fs.OpenExclusive(source.DataPath());
    std::vector<KindPatch> patches = source.Patches(*data, fs);
    DiffCensus census;
    census.Blocks = patches.size();
    for (const KindPatch& patch : patches) {
        // Counts each emptying entry, including one whose block a later entry names again.
        census.Empty += files.Kind == DiffKind::Statics && patch.Length == 0;
    }
    // Patches come in list order, so they are put in block order before repeats are counted. A
    // list naming blocks 5, 9, 5, 5 has two repeated entries, the first two for block 5.
    OrderByBlock(patches);
    census.Repeated = RepeatedBlocks(patches);
    return census;
}

}  // namespace quorvane
