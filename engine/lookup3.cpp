/*
 * Hashes a byte string into two 32-bit values by feeding it through three running words, 12 bytes
 * at a time, with a separate closing step for the tail. The sums rely on unsigned wraparound, and
 * any changed constant, rotation or step order gives different hashes.
 */
#include "engine/lookup3.h"

#include <cstddef>

namespace quorvane {

namespace {

// k must be 1 to 31, since 0 would shift by 32, which is undefined.
constexpr std::uint32_t Rot(std::uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
}

void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
}

// Up to four bytes from `p`, least significant first.
std::uint32_t Word(const unsigned char* p, std::size_t count) {
    std::uint32_t value = 0;
    // The cap of 4 lets the caller pass all that remains: with 11 bytes left, a takes 4, b takes 4
    // of 7 and c the last 3.
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        value |= std::uint32_t{p[i]} << (8 * i);
    }
    return value;
}

}  // namespace

Lookup3Pair HashLittle2(std::string_view key, std::uint32_t seedC, std::uint32_t seedB) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    std::size_t length = key.size();
    std::uint32_t a = 0xdeadbeef + static_cast<std::uint32_t>(length) + seedC;
    std::uint32_t b = a;
    std::uint32_t c = a + seedB;

    // A full last block is left for Final: a 24-byte key gets one Mix, then its other 12 bytes go
    // below.
    while (length > 12) {
        a += Word(k, 4);
        b += Word(k + 4, 4);
        c += Word(k + 8, 4);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }
    // The last 1 to 12 bytes; none left means no final mixing at all.
    if (length == 0) {
        return {c, b};
    }
    a += Word(k, length);
    if (length > 4) {
        b += Word(k + 4, length - 4);
    }
    if (length > 8) {
        c += Word(k + 8, length - 8);
    }
    Final(a, b, c);
    return {c, b};
}

}  // namespace quorvane
