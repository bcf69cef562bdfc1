// The length limits of new names on Windows.
#include <windows.h>

#include <string>

#include "exceptions.h"
#include "file.h"
#include "win32_path.h"

namespace quorvane {

namespace {

// A name within a folder has at most 255 characters on NTFS, FAT and exFAT.
constexpr std::size_t LongestName = 255;

// Raises the message of a path too long, with `verb` "would be" for a name to be made and
// "is" for one that exists or is looked for. The file layer names a long path in the
// extended form, so the whole path may have nearly 32,767 characters.
void CheckLength(const std::string& path, const std::string& verb) {
    const std::wstring full = FullPathOf(WidenAnsi(path));
    const std::size_t longestPath = LongestPathFor(full);
    if (full.size() > longestPath) {
        throw Exception("The path " + NarrowToAnsi(full) + " " + verb + " " +
                        std::to_string(full.size()) + " characters long, " +
                        std::to_string(full.size() - longestPath) + " more than Windows allows");
    }
    // Every name along the path, the folders' too: a folder of a name too long can no
    // more be looked into than made.
    for (std::size_t begin = 0; begin < full.size();) {
        std::size_t end = full.find_first_of(L"\\/", begin);
        if (end == std::wstring::npos) {
            end = full.size();
        }
        const std::wstring name = full.substr(begin, end - begin);
        const std::wstring folder = begin == 0 ? L"" : full.substr(0, begin - 1);
        begin = end + 1;
        if (name.size() > LongestName) {
            throw Exception("The name " + NarrowToAnsi(name) + " in " + NarrowToAnsi(folder) + " " +
                            verb + " " + std::to_string(name.size()) + " characters long, " +
                            std::to_string(name.size() - LongestName) +
                            " more than Windows allows");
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
