// Bob Jenkins' lookup3 hash (public domain), the function the UOP containers name their
// entries by.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane {

struct Lookup3Pair {
    std::uint32_t C = 0;  // the primary value
    std::uint32_t B = 0;  // the secondary value
};

// hashlittle2 over the bytes of `key`, starting from the two seeds, read byte by byte so
// that the result is the same on every host whatever its byte order or alignment.
Lookup3Pair HashLittle2(std::string_view key, std::uint32_t seedC = 0, std::uint32_t seedB = 0);

}  // namespace quorvane
