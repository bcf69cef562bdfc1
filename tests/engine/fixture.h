// Small builders for the three game data files, a straightforward model of the expected
// conversion to compare the engine with, and a progress display that records its paints.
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

struct Statics {
    Bytes Index;
    Bytes Data;
    // How the blocks came about: from a patch's data, from old data, or empty.
    std::uint64_t Patched = 0;
    std::uint64_t Copied = 0;
    std::uint64_t Empty = 0;
};

// What the new pair must hold, computed block by block without the engine's machinery:
// every block of the index, the last statics patch of a block in table order winning.
Statics ExpectedConversion(const Bytes& patch, const Bytes& index, const Bytes& data);

// What the fold of an index + data kind must give, record by record: the last patch of a
// record in table order winning (with its Extra), Length 0 the empty record, old empty
// records carried as they are, the data back to back from 0, the index grown with empty
// records up to the last patched record. Valid for inputs the fold accepts.
struct IndexDataFold {
    Bytes Index;
    Bytes Data;
};
IndexDataFold ExpectedIndexDataFold(const Bytes& patch, const Bytes& index, const Bytes& data,
                                    std::uint32_t fileId);

// Where block `block` of the fixed-group kind "map", "tiledata" or "animdata" lies.
std::size_t ExpectedGroupOffset(std::string_view kind, std::uint32_t block);
// The old file with each patch's bytes written over its group in table order, so the last
// patch of a group wins. Valid for inputs the fold accepts.
Bytes ExpectedGroupFold(const Bytes& patch, const Bytes& file, std::string_view kind,
                        std::uint32_t fileId);

// What the fold of one facet's diff files must give, worked out without any of the
// engine's code: the map with each diff block written over its block in list order; the
// statics rewritten block by block, the last diff of a block taking its place with its
// length and Extra, data back to back, every empty record twelve 0xFF bytes. Valid for
// inputs the fold accepts.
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
