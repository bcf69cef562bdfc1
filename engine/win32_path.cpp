/*
 * Turns ANSI byte paths into the UTF-16 names given to the wide file functions. SystemPath widens
 * a path, passes an already prefixed one through, and otherwise resolves it with FullPathOf to
 * choose between the widened path as given and the extended full path. LongestPathFor builds the
 * same extended form to measure what its prefix costs. Failures come back as values: an empty
 * string from a conversion, the input itself from FullPathOf.
 */
#include "win32_path.h"

#include <windows.h>

#include <climits>

namespace quorvane {

namespace {

constexpr std::wstring_view ExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view ExtendedUncPrefix = L"\\\\?\\UNC\\";
constexpr std::size_t LongestExtended = 32767 - 1;

// Device paths count too, so SystemPath does not put a second prefix in front of them.
bool IsExtended(const std::wstring& path) {
    return path.starts_with(ExtendedPrefix) || path.starts_with(L"\\\\.\\");
}

// The extended form of a full path: "C:\a" as "\\?\C:\a", "\\server\share\a" as
// "\\?\UNC\server\share\a".
std::wstring Extended(const std::wstring& full) {
    if (full.starts_with(L"\\\\")) {
        // The prefix ends in its own backslash, so both leading ones are dropped.
        return std::wstring(ExtendedUncPrefix) + full.substr(2);
    }
    return std::wstring(ExtendedPrefix) + full;
}

}  // namespace

std::wstring WidenAnsi(const std::string& text) {
    // The system call takes its length as an int and fails on a length of 0.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int count = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (count <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), count);
    return wide;
}

std::string NarrowToAnsi(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int count =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (count <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), count, nullptr, nullptr);
    return narrow;
}

std::wstring FullPathOf(const std::wstring& path) {
    if (path.empty()) {
        return path;
    }
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // On success the length leaves out the NUL that size counts; it reaches size only if the full
    // path grew between the two calls, and the buffer is then unusable.
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    return full;
}

std::wstring SystemPath(const std::string& path) {
    const std::wstring wide = WidenAnsi(path);
    if (IsExtended(wide)) {
        return wide;
    }
    // As the ...A functions take it where its full path is short enough for them.
    const std::wstring full = FullPathOf(wide);
    // The size excludes the NUL: 259 characters still go as given, 260 are extended.
    return full.size() < MAX_PATH ? wide : Extended(full);
}

std::size_t LongestPathFor(const std::wstring& fullPath) {
    if (IsExtended(fullPath)) {
        return LongestExtended;
    }
    // A drive path grows by 4 characters, 32766 - 4 = 32762; a network path gains 8 and loses 2,
    // 32766 - 6 = 32760.
    return LongestExtended - (Extended(fullPath).size() - fullPath.size());
}

}  // namespace quorvane
