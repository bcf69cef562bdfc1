// Names in a folder where the system takes names of up to `Room` characters, for the tests
// of names too long for the system, and the message the file layer gives for one that is
// `over` characters too long.
#pragma once

#include <cstddef>
#include <string>

namespace quorvane::testing {

#if defined(_WIN32)
inline const std::string LongFolder = "C:\\game";
inline const std::string InFolder = "\\", NameUnit = "characters", NameLimit = "Windows";
#else
inline const std::string LongFolder = "game";
inline const std::string InFolder = "/", NameUnit = "bytes", NameLimit = "the file system";
#endif
inline constexpr std::size_t Room = 255;

inline std::string InLongFolder(std::size_t length) {
    return LongFolder + InFolder + std::string(length, 'n');
}

inline std::string TooLong(const std::string& path, std::size_t over) {
    return "The name " + path.substr(LongFolder.size() + 1) + " in " + LongFolder +
           " would be " + std::to_string(Room + over) + " " + NameUnit + " long, " +
           std::to_string(over) + " more than " + NameLimit + " allows";
}

}  // namespace quorvane::testing
