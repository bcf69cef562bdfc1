#include "engine/paths.h"

#include <cstddef>

namespace quorvane {

namespace {

// A character of a Windows path as the separator rules see it.
enum class CharKind { Other, Separator, Colon };

// Walks `path` character by character, a double-byte character counting as one of kind
// Other, and calls `visit(position, kind)` for each.
template <typename Visit>
void ForEachWindowsChar(std::string_view path, LeadByteTest isLeadByte, WindowsSlash slash,
                        Visit visit) {
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (isLeadByte != nullptr && isLeadByte(byte) && i + 1 < path.size()) {
            visit(i, CharKind::Other);
            i += 2;
            continue;
        }
        const bool separator = byte == '\\' || (byte == '/' && slash == WindowsSlash::Separator);
        visit(i, separator ? CharKind::Separator : byte == ':' ? CharKind::Colon : CharKind::Other);
        ++i;
    }
}

}  // namespace

std::string ExtractFileDirWindows(std::string_view path, LeadByteTest isLeadByte,
                                  WindowsSlash slash) {
    bool found = false;
    std::size_t separator = 0;
    CharKind separatorKind = CharKind::Other;
    CharKind beforeSeparator = CharKind::Other;
    CharKind previous = CharKind::Other;
    ForEachWindowsChar(path, isLeadByte, slash, [&](std::size_t position, CharKind kind) {
        if (kind != CharKind::Other) {
            found = true;
            separator = position;
            separatorKind = kind;
            beforeSeparator = previous;
        }
        previous = kind;
    });
    if (!found) {
        return {};
    }
    // A separator that ends a folder name goes; one that stands for a root ("\", "C:\",
    // the "\\" of a network path) stays.
    const bool drop =
        separatorKind == CharKind::Separator && separator > 0 && beforeSeparator == CharKind::Other;
    return std::string(path.substr(0, drop ? separator : separator + 1));
}

std::string ExtractFileDirPosix(std::string_view path) {
    const std::size_t separator = path.rfind('/');
    if (separator == std::string_view::npos) {
        return {};
    }
    const std::size_t end = path.find_last_not_of('/', separator);
    if (end == std::string_view::npos) {
        return "/";
    }
    return std::string(path.substr(0, end + 1));
}

std::string TrimInitialDirWindows(std::string_view dir, LeadByteTest isLeadByte) {
    CharKind last = CharKind::Other;
    CharKind beforeLast = CharKind::Other;
    ForEachWindowsChar(dir, isLeadByte, WindowsSlash::Character, [&](std::size_t, CharKind kind) {
        beforeLast = last;
        last = kind;
    });
    if (dir.size() > 1 && last == CharKind::Separator && beforeLast != CharKind::Colon) {
        dir.remove_suffix(1);
    }
    return std::string(dir);
}

}  // namespace quorvane
