// Small builders for the three game data files, one straightforward model of each layout's
// rewrite (index + data, fixed groups) to compare the engine with, the conversion, fold and
// diff fold worked out by them, and a progress display that records its paints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file.h"
#include "engine/formats.h"
#include "engine/progress.h"
#include "temp_dir.h"

namespace quorvane::testing {

using Bytes = std::vector<unsigned char>;

// The nominal limits of the formats, 100,000 statics patches and 280,000 bytes of one
// block: the run sets no limit by them, and the tests go beyond them.
inline constexpr std::int32_t MaxStaticsPatches = 100000;
inline constexpr std::uint32_t MaxBlockSize = 280000;

Bytes Pattern(std::size_t length, unsigned seed);

// The message of the Exception that `action` raises, or "(no exception)".
std::string MessageOf(const std::function<void()>& action);

// A patch file: the entry count, the table, then each entry's data in the order added.
class PatchFileBuilder {
  public:
    // A statics entry (or another FileId) whose data is `data`, placed after the table.
    PatchFileBuilder& Add(std::uint32_t fileId, std::uint32_t block, Bytes data,
                          std::uint32_t extra = 0);
    // An entry taken as it stands: its Offset and Length are not touched.
    PatchFileBuilder& AddRaw(TVerdataEntry entry);
    Bytes Build() const;

  private:
    struct Item {
        TVerdataEntry Entry;
        Bytes Data;
        bool Raw;
    };
    std::vector<Item> items_;
};

// A statics index of `blocks` records, all empty unless set, and its data file.
class StaticsBuilder {
  public:
    explicit StaticsBuilder(std::uint32_t blocks = StaticsBlockCount) : index_(blocks) {}
    // Block `block` gets `data`, appended to the data file.
    StaticsBuilder& Add(std::uint32_t block, const Bytes& data, std::uint32_t extra = 0);
    // Block `block` gets the record as it stands.
    StaticsBuilder& SetRecord(std::uint32_t block, TStaidxRecord record);
    // Bytes appended to the data file that no record points at.
    StaticsBuilder& Gap(std::size_t length);
    Bytes Index() const;
    const Bytes& Data() const { return data_; }

  private:
    std::vector<TStaidxRecord> index_;
    Bytes data_;
};

// The same bytes as the other type: the command-line tests hold files as strings.
Bytes BytesOf(const std::string& text);
std::string TextOf(const Bytes& bytes);

// The models below work from the files' bytes alone, without any of the engine's code.

// A record's new contents in an index + data rewrite: `Length` bytes at `From` (Length 0:
// the empty record) and its Extra.
struct NewRecord {
    const unsigned char* From = nullptr;
    std::uint32_t Length = 0;
    std::uint32_t Extra = 0;
};
using NewRecords = std::map<std::uint32_t, NewRecord>;  // by record

// The last entry of `fileId` for each record, in table order, pointing into `patch`.
NewRecords LastPatches(const Bytes& patch, std::uint32_t fileId);

// What tells the kinds' index + data rewrites apart.
struct IndexDataRules {
    bool NewExtra;         // a replaced record takes the new Extra; otherwise Extra 0
    bool CarryOldEmpties;  // an old empty record stays as it stands; otherwise twelve 0xFF
    bool Grow;             // a record past the index's end grows it; otherwise it is dropped
};
// The kinds with an index and a data file, and the statics.
inline constexpr IndexDataRules IndexedRules{true, true, true};
inline constexpr IndexDataRules StaticsRules{false, false, false};

// A new index and data file, and how their records came about: from new data, emptied by a
// new record of Length 0, from old data, empty (as before, or added by the index's growth),
// and how many lie past the old index's end.
struct IndexDataFold {
    Bytes Index;
    Bytes Data;
    std::uint64_t Patched = 0, Emptied = 0, Copied = 0, Empty = 0, Added = 0;
};

// The index rewritten record by record: a replaced record takes its new bytes, its Length
// and (by `rules`) its Extra, every other one keeps its old bytes and Extra, an empty record
// is twelve 0xFF bytes (or, by `rules`, an old one as it stands), the data back to back
// from 0. Valid for an index of whole records whose data lies in `data`.
IndexDataFold RewriteIndexData(const NewRecords& records, const Bytes& index, const Bytes& data,
                               IndexDataRules rules);

struct Statics {
    Bytes Index;
    Bytes Data;
    // How the blocks came about: from a patch's data, from old data, or empty.
    std::uint64_t Patched = 0;
    std::uint64_t Copied = 0;
    std::uint64_t Empty = 0;
};

// What the new pair must hold: every block of the index, the last statics patch of a block
// in table order winning, rewritten by StaticsRules.
Statics ExpectedConversion(const Bytes& patch, const Bytes& index, const Bytes& data);

// What the fold of an index + data kind must give: the rewrite by IndexedRules of the last
// patch of each record. Valid for inputs the fold accepts.
IndexDataFold ExpectedIndexDataFold(const Bytes& patch, const Bytes& index, const Bytes& data,
                                    std::uint32_t fileId);

// Where block `block` of the fixed-group kind "map", "tiledata" or "animdata" lies, and
// how long it is.
std::uint64_t ExpectedGroupOffset(std::string_view kind, std::uint32_t block);
std::uint64_t ExpectedGroupLength(std::string_view kind, std::uint32_t block);

// A group's new bytes: Length bytes at `From`.
struct NewGroup {
    std::uint32_t Block = 0;
    const unsigned char* From = nullptr;
    std::size_t Length = 0;
};

// `file` with each new group's bytes written over its group in order, so the last of a
// group wins. Valid for groups that lie in the file.
Bytes RewriteGroups(const Bytes& file, std::string_view kind, const std::vector<NewGroup>& groups);

// The old file with each patch's bytes written over its group in table order. Valid for
// inputs the fold accepts.
Bytes ExpectedGroupFold(const Bytes& patch, const Bytes& file, std::string_view kind,
                        std::uint32_t fileId);

// What the fold of one facet's diff files must give: the map with each diff block written
// over its block in list order; the statics rewritten block by block, the last diff of a
// block taking its place with its length and Extra, data back to back, every empty record
// twelve 0xFF bytes, diffs past the index's end dropped. Valid for inputs the fold accepts.
struct DiffFold {
    Bytes Map, Index, Data;
};
DiffFold ExpectedDiffFold(const Bytes& map, const Bytes& index, const Bytes& data,
                          const Bytes& mapList, const Bytes& mapDiffs, const Bytes& staticsList,
                          const Bytes& staticsIndex, const Bytes& statics);

// Records every paint with the values it showed.
class RecordingDisplay : public ProgressDisplay {
  public:
    struct Frame {
        std::int32_t Min, Max, Progress;
        int Percent;
    };
    std::vector<Frame> Frames;

  protected:
    void Paint() override { Frames.push_back({MinValue(), MaxValue(), Progress(), PercentDone()}); }
};

// A file system on which the file at one path claims a size of its own and reads as it is:
// a file that another program grows or cuts while the run has it open, or one far larger
// than a test could hold.
class ClaimedSize final : public FileSystemWrapper {
  public:
    ClaimedSize(FileSystem& inner, std::string path, std::uint64_t size)
        : FileSystemWrapper(inner), path_(std::move(path)), size_(size) {}
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override;

  private:
    std::string path_;
    std::uint64_t size_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace quorvane::testing
