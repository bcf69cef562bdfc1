/*
 * Guesses a file's format from its size and a bounded sample of its first records. ShapeOf opens
 * the file, tries the patch table first and the index layouts only when that fails, so a file that
 * fits both is called a patch file. Failed reads and engine exceptions end as Unknown, which
 * ShapeName turns into an empty text.
 */
#include "cli/shapes.h"

#include <algorithm>
#include <vector>

#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/formats.h"

namespace quorvane {

namespace {

// The first records looked at; enough to tell, little to read.
constexpr std::uint64_t SampledRecords = 1024;

bool LooksLikePatchFile(ReadableFile& file, std::uint64_t size) {
    unsigned char head[4];
    if (size < sizeof head || !TryReadExactly(file, 0, head, sizeof head)) {
        return false;
    }
    const std::uint64_t count = DecodeFixed32(head);
    // Worked out in 64 bits, so a huge count read from unrelated bytes cannot wrap and pass the
    // size check below.
    const std::uint64_t tableEnd = 4 + count * TVerdataEntry::Size;
    if (tableEnd > size) {
        return false;
    }
    if (count == 0) {
        return size == 4;  // an empty table and nothing after it
    }
    const std::uint64_t sampled = std::min(count, SampledRecords);
    std::vector<unsigned char> table(static_cast<std::size_t>(sampled * TVerdataEntry::Size));
    if (!TryReadExactly(file, 4, table.data(), table.size())) {
        return false;
    }
    // Patch files carry the odd damaged or foreign entry: nine in ten will do.
    std::uint64_t inside = 0;
    for (std::uint64_t i = 0; i < sampled; ++i) {
        const TVerdataEntry entry = TVerdataEntry::Decode(table.data() + i * TVerdataEntry::Size);
        const std::uint64_t end = std::uint64_t{entry.Offset} + entry.Length;
        // An entry of length zero counts as inside whatever its offset.
        inside += entry.Length == 0 || (entry.Offset >= tableEnd && end <= size) ? 1 : 0;
    }
    // Integer form of the nine-tenths test: of 10 entries 9 pass (90 >= 90) and 8 fail (80 < 90).
    return inside * 10 >= sampled * 9;
}

// 0: no index; 1: an index; 2: a statics index.
int IndexKind(ReadableFile& file, std::uint64_t size) {
    if (size == 0 || size % TStaidxRecord::Size != 0) {
        return 0;
    }
    const std::uint64_t records = size / TStaidxRecord::Size;
    const std::uint64_t sampled = std::min(records, SampledRecords);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(sampled * TStaidxRecord::Size));
    if (!TryReadExactly(file, 0, bytes.data(), bytes.size())) {
        return 0;
    }
    // An index lays its records' data out mostly in their order; other bytes read as
    // records do not keep to it.
    bool statics = records >= StaticsBlockCount;
    std::uint64_t pairs = 0;
    std::uint64_t ascending = 0;
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < sampled; ++i) {
        const TStaidxRecord record = TStaidxRecord::Decode(bytes.data() + i * TStaidxRecord::Size);
        if (record.IsEmpty()) {
            continue;
        }
        // The sum is taken in 64 bits, so it cannot wrap. One record past 2 GiB rules out an
        // index, with no tolerance as for patch entries.
        if (std::uint64_t{record.Offset} + record.Length > 0x80000000u) {
            return 0;
        }
        // A single length that is not a multiple of 7 settles this for good, leaving a plain
        // index.
        statics = statics && record.Length % 7 == 0;
        if (pairs++ > 0) {
            ascending += record.Offset >= last ? 1 : 0;
        }
        last = record.Offset;
    }
    // At least three in four steps between non-empty records must not go backwards: 5 such records
    // make 4 steps, of which 3 suffice. With fewer than two there is no order to judge, so an
    // index of empty records passes.
    if (pairs > 1 && ascending * 4 < (pairs - 1) * 3) {
        return 0;
    }
    return statics ? 2 : 1;
}

}  // namespace

FileShape ShapeOf(FileSystem& fs, const std::string& path) {
    try {
        const auto file = fs.OpenExclusive(path);
        const std::uint64_t size = file->Size();
        if (LooksLikePatchFile(*file, size)) {
            return FileShape::PatchFile;
        }
        switch (IndexKind(*file, size)) {
            case 2:
                return FileShape::StaticsIndex;
            case 1:
                return FileShape::Index;
            default:
                return FileShape::Unknown;
        }
    } catch (const Exception&) {
        return FileShape::Unknown;
    }
}

const char* ShapeName(FileShape shape) {
    switch (shape) {
        case FileShape::PatchFile:
            return "a patch file";
        case FileShape::StaticsIndex:
            return "a statics index";
        case FileShape::Index:
            return "an index of 12-byte records";
        case FileShape::Unknown:
            break;
    }
    return "";
}

}  // namespace quorvane
