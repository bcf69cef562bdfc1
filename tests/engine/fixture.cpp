/*
 * Builds patch files and statics pairs in memory and works out, byte by byte, what a rewrite of
 * them must give. The table of a patch file is read by EntriesOf; LastPatches reduces it to one
 * record per block, and RewriteIndexData walks the index with that map to write a new pair.
 * Fixed-size groups go through RewriteGroups instead, which overwrites them in place, in order.
 * The maps and group lists hold plain pointers into the caller's byte vectors, so those vectors
 * must stay alive and unchanged until the rewrite is done.
 */
#include "fixture.h"

#include <map>

#include "engine/exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <stdlib.h>

namespace quorvane::testing {

Bytes Pattern(std::size_t length, unsigned seed) {
    Bytes bytes(length);
    // Without the + 1, seed 0 would start the xorshift at 0, a state it never leaves. With it,
    // seed 0 starts at 1, steps to 0x42021 and yields 0x21 as its first byte.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return bytes;
}

// Only Exception is caught: any other type, such as the std::runtime_error of ReadBytes, passes
// through to the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

PatchFileBuilder& PatchFileBuilder::Add(std::uint32_t fileId, std::uint32_t block, Bytes data,
                                        std::uint32_t extra) {
    // Offset stays 0 until Build, because where the data starts depends on how many entries the
    // table ends up with. The braces evaluate left to right, so the size is read before the data
    // is moved away.
    items_.push_back({{fileId, block, 0, static_cast<std::uint32_t>(data.size()), extra},
                      std::move(data),
                      false});
    return *this;
}

PatchFileBuilder& PatchFileBuilder::AddRaw(TVerdataEntry entry) {
    items_.push_back({entry, {}, true});
    return *this;
}

Bytes PatchFileBuilder::Build() const {
    // The count and the whole table are reserved first, so the file's size is at each step the
    // offset of the next data. Two entries of 20 bytes put the first data at 44; if it is 3 bytes
    // long, the second lies at 47.
    Bytes file(4 + items_.size() * TVerdataEntry::Size);
    EncodeFixed32(file.data(), static_cast<std::uint32_t>(items_.size()));
    for (std::size_t j = 0; j < items_.size(); ++j) {
        TVerdataEntry entry = items_[j].Entry;
        if (!items_[j].Raw) {
            entry.Offset = static_cast<std::uint32_t>(file.size());
            file.insert(file.end(), items_[j].Data.begin(), items_[j].Data.end());
        }
        // The address is taken after the insert, which may have moved the buffer.
        entry.Encode(file.data() + 4 + j * TVerdataEntry::Size);
    }
    return file;
}

StaticsBuilder& StaticsBuilder::Add(std::uint32_t block, const Bytes& data, std::uint32_t extra) {
    // The record points at the current end of the data, so the data lies in the order of the
    // calls, not of the blocks. Adding a block twice redirects its record and leaves the earlier
    // bytes unreferenced. A block past the index throws std::out_of_range.
    index_.at(block) = {static_cast<std::uint32_t>(data_.size()),
                        static_cast<std::uint32_t>(data.size()), extra};
    data_.insert(data_.end(), data.begin(), data.end());
    return *this;
}

StaticsBuilder& StaticsBuilder::SetRecord(std::uint32_t block, TStaidxRecord record) {
    index_.at(block) = record;
    return *this;
}

StaticsBuilder& StaticsBuilder::Gap(std::size_t length) {
    data_.resize(data_.size() + length, 0xEE);
    return *this;
}

Bytes StaticsBuilder::Index() const {
    Bytes bytes(index_.size() * TStaidxRecord::Size);
    for (std::size_t b = 0; b < index_.size(); ++b) {
        index_[b].Encode(bytes.data() + b * TStaidxRecord::Size);
    }
    return bytes;
}

namespace {

constexpr std::size_t RecordSize = 12;
constexpr std::size_t EntrySize = 20;

std::uint32_t Word(const Bytes& bytes, std::size_t at) {
    // Little-endian: 34 12 00 00 reads as 0x1234. Each byte is widened before its shift, as a high
    // byte shifted by 24 would not fit a signed int.
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void PutWord(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

struct Entry {
    std::uint32_t Block, Offset, Length, Extra;
};

// The entries of `fileId` in table order.
std::vector<Entry> EntriesOf(const Bytes& patch, std::uint32_t fileId) {
    std::vector<Entry> entries;
    const std::uint32_t count = Word(patch, 0);
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::size_t at = 4 + std::size_t{j} * EntrySize;
        if (Word(patch, at) == fileId) {
            entries.push_back(
                {Word(patch, at + 4), Word(patch, at + 8), Word(patch, at + 12), Word(patch, at + 16)});
        }
    }
    return entries;
}

}  // namespace

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string TextOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

NewRecords LastPatches(const Bytes& patch, std::uint32_t fileId) {
    NewRecords last;
    for (const Entry& e : EntriesOf(patch, fileId)) {
        // Assignment lets a later entry replace an earlier one, also when the later one has Length
        // 0 and so empties the record.
        last[e.Block] = {patch.data() + e.Offset, e.Length, e.Extra};
    }
    return last;
}

IndexDataFold RewriteIndexData(const NewRecords& records, const Bytes& index, const Bytes& data,
                               IndexDataRules rules) {
    const std::size_t old = index.size() / RecordSize;
    std::size_t count = old;
    // The map is ordered, so its last key is the highest record. Ten old records and a patch for
    // record 12 give a count of 13 and Added 3: records 10 and 11 come out empty. Without Grow the
    // loop stops at the old end and never looks up records beyond it.
    if (rules.Grow && !records.empty()) {
        count = std::max<std::size_t>(count, std::size_t{records.rbegin()->first} + 1);
    }
    IndexDataFold out;
    out.Added = count - old;
    for (std::size_t r = 0; r < count; ++r) {
        const unsigned char* from = nullptr;
        std::uint32_t length = 0;
        std::uint32_t extra = 0;
        const auto hit = records.find(static_cast<std::uint32_t>(r));
        if (hit != records.end()) {
            // A new record of Length 0 keeps length at 0 and is written as 0xFF below, even where
            // CarryOldEmpties holds.
            if (hit->second.Length == 0) {
                ++out.Emptied;
            } else {
                ++out.Patched;
                from = hit->second.From;
                length = hit->second.Length;
                extra = rules.NewExtra ? hit->second.Extra : 0;
            }
        } else if (r < old) {
            const std::uint32_t offset = Word(index, r * RecordSize);
            length = Word(index, r * RecordSize + 4);
            if (offset == NoData || length == 0 || length == NoData) {
                ++out.Empty;
                // A Length of NoData must become 0 here, or it would be taken below for a real
                // length.
                length = 0;
                if (rules.CarryOldEmpties) {
                    const auto at = index.begin() + static_cast<std::ptrdiff_t>(r * RecordSize);
                    out.Index.insert(out.Index.end(), at, at + RecordSize);
                    continue;
                }
            } else {
                ++out.Copied;
                from = data.data() + offset;
                extra = Word(index, r * RecordSize + 8);
            }
        } else {
            ++out.Empty;
        }
        if (length == 0) {
            out.Index.insert(out.Index.end(), RecordSize, 0xFF);
            continue;
        }
        // The offset is the data's size before this record is appended, so it has to be written
        // ahead of the insert. Lengths 5 and 3 get offsets 0 and 5; an empty record between them
        // shifts nothing.
        PutWord(out.Index, static_cast<std::uint32_t>(out.Data.size()));
        PutWord(out.Index, length);
        PutWord(out.Index, extra);
        out.Data.insert(out.Data.end(), from, from + length);
    }
    return out;
}

Statics ExpectedConversion(const Bytes& patch, const Bytes& index, const Bytes& data) {
    IndexDataFold fold =
        RewriteIndexData(LastPatches(patch, StaticsFileId), index, data, StaticsRules);
    // Statics has a single count for empty blocks, so those emptied by a patch and those already
    // empty are added together.
    return {std::move(fold.Index), std::move(fold.Data), fold.Patched, fold.Copied,
            fold.Emptied + fold.Empty};
}

IndexDataFold ExpectedIndexDataFold(const Bytes& patch, const Bytes& index, const Bytes& data,
                                    std::uint32_t fileId) {
    return RewriteIndexData(LastPatches(patch, fileId), index, data, IndexedRules);
}

std::uint64_t ExpectedGroupOffset(std::string_view kind, std::uint32_t block) {
    if (kind == "map") {
        return std::uint64_t{block} * 196;
    }
    if (kind == "animdata") {
        return std::uint64_t{block} * 548;
    }
    // Every kind other than the two above lands here. The group size changes at block 512, whose
    // start is 512 * 836 = 428032; block 513 follows at 429220.
    return block < 512 ? std::uint64_t{block} * 836 : 428032 + std::uint64_t{block - 512} * 1188;
}

std::uint64_t ExpectedGroupLength(std::string_view kind, std::uint32_t block) {
    if (kind == "map") {
        return 196;
    }
    if (kind == "animdata") {
        return 548;
    }
    return block < 512 ? 836 : 1188;
}

Bytes RewriteGroups(const Bytes& file, std::string_view kind, const std::vector<NewGroup>& groups) {
    Bytes out = file;
    for (const NewGroup& g : groups) {
        std::copy(g.From, g.From + g.Length,
                  out.begin() + static_cast<std::ptrdiff_t>(ExpectedGroupOffset(kind, g.Block)));
    }
    return out;
}

Bytes ExpectedGroupFold(const Bytes& patch, const Bytes& file, std::string_view kind,
                        std::uint32_t fileId) {
    std::vector<NewGroup> groups;
    for (const Entry& e : EntriesOf(patch, fileId)) {
        // All entries are kept, not just the last: each writes only its own Length, so a shorter
        // later entry leaves the tail of an earlier one standing.
        groups.push_back({e.Block, patch.data() + e.Offset, e.Length});
    }
    return RewriteGroups(file, kind, groups);
}

DiffFold ExpectedDiffFold(const Bytes& map, const Bytes& index, const Bytes& data,
                          const Bytes& mapList, const Bytes& mapDiffs, const Bytes& staticsList,
                          const Bytes& staticsIndex, const Bytes& statics) {
    std::vector<NewGroup> blocks;
    for (std::size_t i = 0; i * 4 < mapList.size(); ++i) {
        // The list and the diffs run in parallel: word i of the list names the block whose 196
        // bytes start at i * 196.
        blocks.push_back({Word(mapList, i * 4), mapDiffs.data() + i * 196, 196});
    }
    NewRecords last;  // each block's last diff, empty where its record is
    for (std::size_t i = 0; i * 4 < staticsList.size(); ++i) {
        const std::uint32_t offset = Word(staticsIndex, i * RecordSize);
        const std::uint32_t length = Word(staticsIndex, i * RecordSize + 4);
        NewRecord& diff = last[Word(staticsList, i * 4)];
        // A block listed again drops its earlier diff first, so a last diff with an empty record
        // empties the block instead of leaving the older data in force.
        diff = {};
        if (offset != NoData && length != 0 && length != NoData) {
            diff = {statics.data() + offset, length, Word(staticsIndex, i * RecordSize + 8)};
        }
    }
    // The diffs' records keep their Extra, unlike the patch file's statics.
    constexpr IndexDataRules rules{.NewExtra = true, .CarryOldEmpties = false, .Grow = false};
    IndexDataFold fold = RewriteIndexData(last, index, data, rules);
    return {RewriteGroups(map, "map", blocks), std::move(fold.Index), std::move(fold.Data)};
}

std::unique_ptr<ReadableFile> ClaimedSize::OpenExclusive(const std::string& path) {
    struct Sized final : ReadableFile {
        std::unique_ptr<ReadableFile> Inner;
        std::uint64_t Claimed = 0;
        const std::string& Path() const override { return Inner->Path(); }
        std::uint64_t Size() override { return Claimed; }
        std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
            return Inner->ReadAt(offset, buffer, count);
        }
    };
    auto file = FileSystemWrapper::OpenExclusive(path);
    // Paths are compared as spelled; the same file opened under another spelling keeps its real
    // size.
    if (path != path_) {
        return file;
    }
    auto sized = std::make_unique<Sized>();
    sized->Inner = std::move(file);
    sized->Claimed = size_;
    return sized;
}

Bytes ReadBytes(const std::string& path) {
    // Opened at the end so that tellg gives the size. The stream is checked first, since a failed
    // one reports -1, which would turn into a huge length.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // One read of the whole file: a byte-wise copy takes seconds for a map in a debug build.
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps: a failed open leaves the stream in a failed state, and the
    // write then does nothing.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace quorvane::testing
