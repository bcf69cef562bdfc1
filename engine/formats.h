// Layouts of the three game data files: the patch file's table entry, the statics index
// record, and the little-endian numbers they are made of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

// FileId of a patch file entry that replaces one statics block.
inline constexpr std::uint32_t StaticsFileId = 2;
// Blocks of the standard statics index (a 6,144 x 4,096 map in 8 x 8 blocks).
inline constexpr std::uint32_t StaticsBlockCount = 0x60000;
// Offset or Length of an index record that marks a block without data.
inline constexpr std::uint32_t NoData = 0xFFFFFFFF;

// Numbers are stored least significant byte first, whatever the host's byte order.
inline std::uint32_t DecodeFixed32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void EncodeFixed32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

// One entry of the patch file's table, 20 bytes: FileId, Block, Offset, Length, Extra.
struct TVerdataEntry {
    static constexpr std::size_t Size = 20;

    std::uint32_t FileId = 0;
    std::uint32_t Block = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
    std::uint32_t Extra = 0;

    static TVerdataEntry Decode(const unsigned char* p) {
        return {DecodeFixed32(p), DecodeFixed32(p + 4), DecodeFixed32(p + 8), DecodeFixed32(p + 12),
                DecodeFixed32(p + 16)};
    }
    void Encode(unsigned char* p) const {
        EncodeFixed32(p, FileId);
        EncodeFixed32(p + 4, Block);
        EncodeFixed32(p + 8, Offset);
        EncodeFixed32(p + 12, Length);
        EncodeFixed32(p + 16, Extra);
    }
};

// One record of the statics index, 12 bytes: Offset, Length, Extra. Extra is never
// interpreted; decoding and encoding it as a number gives back its four bytes unchanged.
struct TStaidxRecord {
    static constexpr std::size_t Size = 12;

    std::uint32_t Offset = NoData;
    std::uint32_t Length = NoData;
    std::uint32_t Extra = NoData;

    // The record written for every block without data: twelve bytes 0xFF.
    static constexpr TStaidxRecord Empty() { return {}; }

    // A block has no data when any one of these holds; the other fields then don't matter.
    bool IsEmpty() const { return Offset == NoData || Length == NoData || Length == 0; }

    static TStaidxRecord Decode(const unsigned char* p) {
        return {DecodeFixed32(p), DecodeFixed32(p + 4), DecodeFixed32(p + 8)};
    }
    void Encode(unsigned char* p) const {
        EncodeFixed32(p, Offset);
        EncodeFixed32(p + 4, Length);
        EncodeFixed32(p + 8, Extra);
    }
    friend bool operator==(const TStaidxRecord&, const TStaidxRecord&) = default;
};

}  // namespace quorvane
