// The path rules of Windows, in the system's ANSI code page.
#include <windows.h>

#include "engine/paths.h"

namespace quorvane {

bool SystemLeadByte(unsigned char byte) {
    return ::IsDBCSLeadByte(byte) != 0;
}

std::string ExtractFileDir(std::string_view path) {
    return ExtractFileDirWindows(path, SystemLeadByte);
}

std::string FolderOf(std::string_view path) {
    std::string folder = ExtractFileDirWindows(path, SystemLeadByte, WindowsSlash::Separator);
    return folder.empty() ? "." : folder;
}

std::string TrimInitialDir(std::string_view dir) {
    return TrimInitialDirWindows(dir, SystemLeadByte);
}

}  // namespace quorvane
