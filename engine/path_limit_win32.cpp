// The length limits of new names on Windows.
#include <windows.h>

#include <climits>
#include <string>

#include "exceptions.h"
#include "file.h"

namespace quorvane {

namespace {

// The file layer names files through the ANSI functions, which take a full path of fewer
// than MAX_PATH characters; a name within a folder has at most 255 on NTFS, FAT and exFAT.
constexpr std::size_t LongestPath = MAX_PATH - 1;
constexpr std::size_t LongestName = 255;

std::wstring Wide(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int count = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), count);
    }
    return wide;
}

std::string Ansi(const std::wstring& wide) {
    if (wide.empty() || wide.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int count =
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
    if (count > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
    }
    return text;
}

// The full path the system makes of `path`, in UTF-16 as it counts it: through the wide
// function, which takes a path of any length.
std::wstring FullPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    return full;
}

// Raises the message of a path too long, with `verb` "would be" for a name to be made and
// "is" for one that exists or is looked for.
void CheckLength(const std::string& path, const std::string& verb) {
    const std::wstring full = FullPath(Wide(path));
    if (full.size() > LongestPath) {
        throw Exception("The path " + Ansi(full) + " " + verb + " " + std::to_string(full.size()) +
                        " characters long, " + std::to_string(full.size() - LongestPath) +
                        " more than Windows allows");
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
            throw Exception("The name " + Ansi(name) + " in " + Ansi(folder) + " " + verb +
                            " " + std::to_string(name.size()) + " characters long, " +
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
