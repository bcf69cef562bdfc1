// A small, fast pseudo-random generator whose output is the same on every platform and
// compiler: xoshiro256** seeded through splitmix64. Only integer arithmetic is used, so a
// seed always gives the same sequence (the standard library's distributions do not).
#pragma once

#include <cstdint>

namespace quorvane {

// One step of splitmix64: a good 64-bit mix of `state`, which it advances.
inline std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A seed for an independent stream, derived from the run's seed and the stream's name
// (a purpose and an index), so that one stream's use never shifts another's values.
inline std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t purpose, std::uint64_t index) {
    std::uint64_t state = seed;
    std::uint64_t mixed = SplitMix64(state) ^ (purpose * 0xD1B54A32D192ED03ULL);
    state = mixed;
    mixed = SplitMix64(state) ^ (index * 0xAEF17502108EF2D9ULL);
    state = mixed;
    return SplitMix64(state);
}

class Random {
  public:
    explicit Random(std::uint64_t seed) {
        for (auto& word : s_) {
            word = SplitMix64(seed);
        }
    }

    std::uint64_t Next() {
        const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotl(s_[3], 45);
        return result;
    }

    std::uint32_t Next32() { return static_cast<std::uint32_t>(Next() >> 32); }

    // Uniform in [0, bound) for bound > 0 (multiply-shift; the bias is far below 2^-32).
    std::uint32_t Below(std::uint32_t bound) {
        return static_cast<std::uint32_t>((std::uint64_t{Next32()} * bound) >> 32);
    }

    // Uniform in [low, high], low <= high.
    std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
        const std::uint64_t span = std::uint64_t{high} - low + 1;
        if (span > 0xFFFFFFFFULL) {
            return Next32();
        }
        return low + Below(static_cast<std::uint32_t>(span));
    }

    // True with probability perMille / 1000.
    bool Chance(std::uint32_t perMille) { return Below(1000) < perMille; }

  private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t s_[4];
};

}  // namespace quorvane
