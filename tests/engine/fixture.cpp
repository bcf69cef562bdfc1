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
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return bytes;
}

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
    Bytes file(4 + items_.size() * TVerdataEntry::Size);
    EncodeFixed32(file.data(), static_cast<std::uint32_t>(items_.size()));
    for (std::size_t j = 0; j < items_.size(); ++j) {
        TVerdataEntry entry = items_[j].Entry;
        if (!items_[j].Raw) {
            entry.Offset = static_cast<std::uint32_t>(file.size());
            file.insert(file.end(), items_[j].Data.begin(), items_[j].Data.end());
        }
        entry.Encode(file.data() + 4 + j * TVerdataEntry::Size);
    }
    return file;
}

StaticsBuilder& StaticsBuilder::Add(std::uint32_t block, const Bytes& data, std::uint32_t extra) {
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

Statics ExpectedConversion(const Bytes& patch, const Bytes& index, const Bytes& data) {
    const std::uint32_t count = DecodeFixed32(patch.data());
    std::map<std::uint32_t, TVerdataEntry> last;
    for (std::uint32_t j = 0; j < count; ++j) {
        const auto entry = TVerdataEntry::Decode(patch.data() + 4 + j * TVerdataEntry::Size);
        if (entry.FileId == StaticsFileId) {
            last[entry.Block] = entry;
        }
    }
    Statics out;
    const std::size_t blocks = index.size() / TStaidxRecord::Size;
    for (std::size_t b = 0; b < blocks; ++b) {
        TStaidxRecord record = TStaidxRecord::Empty();
        const unsigned char* from = nullptr;
        const auto hit = last.find(static_cast<std::uint32_t>(b));
        if (hit != last.end()) {
            if (hit->second.Length != 0) {
                record = {static_cast<std::uint32_t>(out.Data.size()), hit->second.Length, 0};
                from = patch.data() + hit->second.Offset;
            }
        } else {
            const auto old = TStaidxRecord::Decode(index.data() + b * TStaidxRecord::Size);
            if (!old.IsEmpty()) {
                record = {static_cast<std::uint32_t>(out.Data.size()), old.Length, old.Extra};
                from = data.data() + old.Offset;
            }
        }
        if (from == nullptr) {
            ++out.Empty;
        } else {
            ++(hit != last.end() ? out.Patched : out.Copied);
            out.Data.insert(out.Data.end(), from, from + record.Length);
        }
        out.Index.resize(out.Index.size() + TStaidxRecord::Size);
        record.Encode(out.Index.data() + b * TStaidxRecord::Size);
    }
    return out;
}

namespace {

std::vector<TVerdataEntry> EntriesOf(const Bytes& patch, std::uint32_t fileId) {
    std::vector<TVerdataEntry> entries;
    const std::uint32_t count = DecodeFixed32(patch.data());
    for (std::uint32_t j = 0; j < count; ++j) {
        const auto entry = TVerdataEntry::Decode(patch.data() + 4 + j * TVerdataEntry::Size);
        if (entry.FileId == fileId) {
            entries.push_back(entry);
        }
    }
    return entries;
}

}  // namespace

IndexDataFold ExpectedIndexDataFold(const Bytes& patch, const Bytes& index, const Bytes& data,
                                    std::uint32_t fileId) {
    std::map<std::uint32_t, TVerdataEntry> last;
    for (const TVerdataEntry& entry : EntriesOf(patch, fileId)) {
        last[entry.Block] = entry;
    }
    std::size_t records = index.size() / 12;
    if (!last.empty()) {
        records = std::max<std::size_t>(records, std::size_t{last.rbegin()->first} + 1);
    }
    IndexDataFold out;
    for (std::size_t r = 0; r < records; ++r) {
        unsigned char record[12];
        std::memset(record, 0xFF, 12);
        const auto hit = last.find(static_cast<std::uint32_t>(r));
        if (hit != last.end()) {
            const TVerdataEntry& e = hit->second;
            if (e.Length != 0) {
                TStaidxRecord{static_cast<std::uint32_t>(out.Data.size()), e.Length, e.Extra}
                    .Encode(record);
                out.Data.insert(out.Data.end(), patch.begin() + e.Offset,
                                patch.begin() + e.Offset + e.Length);
            }
        } else if (r < index.size() / 12) {
            const unsigned char* raw = index.data() + r * 12;
            std::memcpy(record, raw, 12);
            const std::uint32_t offset = DecodeFixed32(raw);
            const std::uint32_t length = DecodeFixed32(raw + 4);
            if (offset != 0xFFFFFFFF && length != 0 && length != 0xFFFFFFFF) {
                EncodeFixed32(record, static_cast<std::uint32_t>(out.Data.size()));
                out.Data.insert(out.Data.end(), data.begin() + offset,
                                data.begin() + offset + length);
            }
        }
        out.Index.insert(out.Index.end(), record, record + 12);
    }
    return out;
}

std::size_t ExpectedGroupOffset(std::string_view kind, std::uint32_t block) {
    if (kind == "map") {
        return std::size_t{block} * 196;
    }
    if (kind == "animdata") {
        return std::size_t{block} * 548;
    }
    return block < 512 ? std::size_t{block} * 836 : 428032 + std::size_t{block - 512} * 1188;
}

Bytes ExpectedGroupFold(const Bytes& patch, const Bytes& file, std::string_view kind,
                        std::uint32_t fileId) {
    Bytes out = file;
    for (const TVerdataEntry& e : EntriesOf(patch, fileId)) {
        std::copy(patch.begin() + e.Offset, patch.begin() + e.Offset + e.Length,
                  out.begin() + static_cast<std::ptrdiff_t>(ExpectedGroupOffset(kind, e.Block)));
    }
    return out;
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
    if (path != path_) {
        return file;
    }
    auto sized = std::make_unique<Sized>();
    sized->Inner = std::move(file);
    sized->Claimed = size_;
    return sized;
}

Bytes ReadBytes(const std::string& path) {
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
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

namespace {

std::uint32_t Word(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void PutWord(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

}  // namespace

DiffFold ExpectedDiffFold(const Bytes& map, const Bytes& index, const Bytes& data,
                          const Bytes& mapList, const Bytes& mapDiffs, const Bytes& staticsList,
                          const Bytes& staticsIndex, const Bytes& statics) {
    DiffFold out{map, {}, {}};
    for (std::size_t i = 0; i * 4 < mapList.size(); ++i) {
        const std::size_t block = Word(mapList, i * 4);
        std::copy(mapDiffs.begin() + i * 196, mapDiffs.begin() + (i + 1) * 196,
                  out.Map.begin() + block * 196);
    }
    std::map<std::uint32_t, std::size_t> last;  // block -> its last diff
    for (std::size_t i = 0; i * 4 < staticsList.size(); ++i) {
        last[Word(staticsList, i * 4)] = i;
    }
    for (std::size_t b = 0; b < index.size() / 12; ++b) {
        const auto diff = last.find(static_cast<std::uint32_t>(b));
        const Bytes& records = diff != last.end() ? staticsIndex : index;
        const Bytes& from = diff != last.end() ? statics : data;
        const std::size_t at = diff != last.end() ? diff->second * 12 : b * 12;
        const std::uint32_t offset = Word(records, at);
        const std::uint32_t length = Word(records, at + 4);
        if (offset == 0xFFFFFFFF || length == 0xFFFFFFFF || length == 0) {
            out.Index.insert(out.Index.end(), 12, 0xFF);
            continue;
        }
        PutWord(out.Index, static_cast<std::uint32_t>(out.Data.size()));
        PutWord(out.Index, length);
        PutWord(out.Index, Word(records, at + 8));
        out.Data.insert(out.Data.end(), from.begin() + offset, from.begin() + offset + length);
    }
    return out;
}

}  // namespace quorvane::testing
