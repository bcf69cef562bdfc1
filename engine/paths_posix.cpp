// The path rules of a POSIX system.
#include "engine/paths.h"

namespace quorvane {

bool SystemLeadByte(unsigned char) {
    return false;
}

std::string ExtractFileDir(std::string_view path) {
    return ExtractFileDirPosix(path);
}

std::string FolderOf(std::string_view path) {
    std::string folder = ExtractFileDirPosix(path);
    return folder.empty() ? "." : folder;
}

std::string TrimInitialDir(std::string_view dir) {
    return std::string(dir);
}

}  // namespace quorvane
