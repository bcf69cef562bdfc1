// The length limits of new names on POSIX systems.
#include <climits>
#include <string>

#include <unistd.h>

#include "exceptions.h"
#include "file.h"

namespace quorvane {

namespace {

// Raises the message of a path too long, with `verb` "would be" for a name to be made and
// "is" for one that exists or is looked for.
void CheckLength(const std::string& path, const std::string& verb) {
    // The system takes a path of up to PATH_MAX bytes with its terminating NUL, as given:
    // a relative one is not joined to the current folder first.
    constexpr std::size_t longestPath = PATH_MAX - 1;
    if (path.size() > longestPath) {
        throw Exception("The path " + path + " " + verb + " " + std::to_string(path.size()) +
                        " bytes long, " + std::to_string(path.size() - longestPath) +
                        " more than the system allows");
    }
    // Every name along the path, the folders' too: a folder of a name too long can no
    // more be looked into than made.
    for (std::size_t begin = 0; begin < path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(begin, end - begin);
        const std::string folder = begin == 0 ? "." : begin == 1 ? "/" : path.substr(0, begin - 1);
        begin = end + 1;
        if (name.size() <= _POSIX_NAME_MAX) {
            continue;  // within what every system takes
        }
        // Each file system has its own limit of a name; where the folder cannot tell (it
        // does not exist yet), the system's general one.
        long longestName = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        if (longestName <= 0) {
            longestName = NAME_MAX;
        }
        const auto limit = static_cast<std::size_t>(longestName);
        if (name.size() > limit) {
            throw Exception("The name " + name + " in " + folder + " " + verb + " " +
                            std::to_string(name.size()) + " bytes long, " +
                            std::to_string(name.size() - limit) +
                            " more than the file system allows");
        }
    }
}

}  // namespace

void CheckNewPath(const std::string& path) {
    CheckLength(path, "would be");
}

void CheckPathLength(const std::string& path) {
    CheckLength(path, "is");
}

}  // namespace quorvane
