// The entry table of a patch file as the tools' tests read it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats.h"

namespace quorvane::programs {

// The little-endian 32-bit number at `at` of `bytes`.
inline std::uint32_t Number(const std::string& bytes, std::uint64_t at) {
    return DecodeFixed32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

struct Entry {
    std::uint32_t FileId, Block, Offset, Length, Extra;
};

// The entries of the patch file `patch`: its count, then 20 bytes each.
inline std::vector<Entry> Table(const std::string& patch) {
    std::vector<Entry> table;
    const std::uint32_t count = Number(patch, 0);
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::uint64_t at = 4 + j * 20ull;
        table.push_back({Number(patch, at), Number(patch, at + 4), Number(patch, at + 8),
                         Number(patch, at + 12), Number(patch, at + 16)});
    }
    return table;
}

}  // namespace quorvane::programs
