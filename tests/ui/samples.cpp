#include "samples.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvane::uitest {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t BlockCount = 393216;
constexpr std::uint32_t None = 0xFFFFFFFF;

void Put(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Record {
    std::uint32_t Offset, Length, Extra;
};

// An index with every block empty except the given ones.
Bytes Index(const std::vector<std::pair<std::uint32_t, Record>>& filled) {
    std::vector<Record> records(BlockCount, Record{None, None, None});
    for (const auto& [block, record] : filled) {
        records[block] = record;
    }
    Bytes out;
    out.reserve(BlockCount * 12);
    for (const Record& record : records) {
        Put(out, record.Offset);
        Put(out, record.Length);
        Put(out, record.Extra);
    }
    return out;
}

// Old files: block 0 holds "AAAA", block 5 "BBBBBB" (behind a gap).
Bytes OldIndex() {
    return Index({{0, {0, 4, 0x11223344}}, {5, {6, 6, 7}}});
}
Bytes OldData() {
    return Text("AAAAxxBBBBBB");
}

// After the conversion block 5 holds the patch's "PPP", block 7 "QQ", laid out back to
// back behind block 0; the patched records carry Extra 0.
Bytes NewIndex() {
    return Index({{0, {0, 4, 0x11223344}}, {5, {4, 3, 0}}, {7, {7, 2, 0}}});
}
Bytes NewData() {
    return Text("AAAAPPPQQ");
}

std::string Compare(const std::string& path, const Bytes& expected) {
    const Bytes actual = Read(path);
    if (actual.size() != expected.size()) {
        return path + ": " + std::to_string(actual.size()) + " bytes instead of " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return path + ": byte " + std::to_string(i) + " differs";
        }
    }
    return "";
}

}  // namespace

SampleFiles SampleFilesIn(const std::filesystem::path& folder) {
    return {(folder / "Verdata.mul").string(), (folder / "Staidx0.mul").string(),
            (folder / "Statics0.mul").string()};
}

SampleFiles WriteSampleFiles(const std::filesystem::path& folder, bool withStaticsPatches) {
    const SampleFiles files = SampleFilesIn(folder);
    // Entries: (FileId, Block, Offset, Length, Extra); the data follows the table.
    struct Entry {
        std::uint32_t FileId, Block;
        Bytes Data;
    };
    std::vector<Entry> entries;
    if (withStaticsPatches) {
        entries = {{2, 7, Text("QQ")}, {4, 5, Text("zzzz")}, {2, 5, Text("PPP")}};
    } else {
        entries = {{4, 5, Text("zzzz")}};
    }
    Bytes patch;
    Put(patch, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = 4 + 20 * static_cast<std::uint32_t>(entries.size());
    for (const Entry& entry : entries) {
        Put(patch, entry.FileId);
        Put(patch, entry.Block);
        Put(patch, offset);
        Put(patch, static_cast<std::uint32_t>(entry.Data.size()));
        Put(patch, 0xABCDEF01);
        offset += static_cast<std::uint32_t>(entry.Data.size());
    }
    for (const Entry& entry : entries) {
        patch.insert(patch.end(), entry.Data.begin(), entry.Data.end());
    }
    Write(files.Patch, patch);
    Write(files.Index, OldIndex());
    Write(files.Data, OldData());
    return files;
}

std::string CheckConverted(const SampleFiles& files) {
    std::string difference = Compare(files.Index, NewIndex());
    return difference.empty() ? Compare(files.Data, NewData()) : difference;
}

std::string CheckUnconverted(const SampleFiles& files) {
    std::string difference = Compare(files.Index, OldIndex());
    return difference.empty() ? Compare(files.Data, OldData()) : difference;
}

}  // namespace quorvane::uitest
