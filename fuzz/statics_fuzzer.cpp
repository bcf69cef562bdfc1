// Fuzzes the old statics index and data file. The input sets a few records of an otherwise
// empty full-size index and gives the data file:
//   byte 0             number of records to set (its low 4 bits)
//   16 bytes each      the block (32-bit little-endian, taken modulo the record count)
//                      and the record's 12 bytes as they stand in the index
//   1 byte             how many bytes to append to the index (low 5 bits): whole records
//                      make a larger map, the rest a partial record
//   that many bytes    the appended bytes
//   the rest           the data file
// The patch file is fixed: statics patches for a few blocks, one with length 0, one for
// the first block beyond a standard index, and an entry of another file.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

using quorvane::StaticsBlockCount;
using quorvane::TStaidxRecord;
using quorvane::fuzzing::Bytes;

const Bytes& EmptyIndex() {
    static const Bytes index = quorvane::testing::StaticsBuilder().Index();
    return index;
}

const Bytes& Patch() {
    static const Bytes patch =
        quorvane::testing::PatchFileBuilder()
            .Add(quorvane::StaticsFileId, 1, quorvane::testing::Pattern(9, 1))
            .Add(quorvane::StaticsFileId, 3, {})
            .Add(5, 4, quorvane::testing::Pattern(4, 2))
            .Add(quorvane::StaticsFileId, StaticsBlockCount - 1, quorvane::testing::Pattern(17, 3))
            .Add(quorvane::StaticsFileId, StaticsBlockCount, quorvane::testing::Pattern(6, 4))
            .Build();
    return patch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + size;
    auto take = [&](std::size_t n) {
        const std::uint8_t* from = p;
        p += std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
        return Bytes(from, p);
    };

    Bytes index = EmptyIndex();
    const Bytes head = take(1);
    const std::size_t records = head.empty() ? 0 : head[0] & 15;
    std::vector<Bytes> set;
    for (std::size_t i = 0; i < records; ++i) {
        set.push_back(take(16));
    }
    const Bytes tailSize = take(1);
    const Bytes tail = take(tailSize.empty() ? 0 : tailSize[0] & 31);
    index.insert(index.end(), tail.begin(), tail.end());
    const std::size_t count = index.size() / TStaidxRecord::Size;
    for (Bytes& record : set) {
        record.resize(16, 0);
        const std::size_t block = quorvane::DecodeFixed32(record.data()) % count;
        std::copy(record.begin() + 4, record.end(),
                  index.begin() + static_cast<std::ptrdiff_t>(block * TStaidxRecord::Size));
    }
    quorvane::fuzzing::ConvertAndCheck(Patch(), index, Bytes(p, end));
    return 0;
}
