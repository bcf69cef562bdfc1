// The sample's folder and files on Windows. Windows has no folder descriptors: the files
// are named by their paths.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "engine/exceptions.h"
#include "tools/sample_folder.h"

namespace quorvane {

long SampleFile::WriteSome(int fd, const unsigned char* bytes, std::size_t count) {
    return ::_write(fd, bytes, static_cast<unsigned int>(std::min<std::size_t>(count, INT_MAX)));
}

int SampleFile::CloseDescriptor(int fd) {
    return ::_close(fd);
}

OutputFolder::OutputFolder(const std::string& dir, bool force) : dir_(dir), force_(force) {
    DWORD attributes = ::GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (::_mkdir(dir.c_str()) != 0) {
            throw Exception(SampleSystemError("Cannot create folder", dir, errno));
        }
        attributes = ::GetFileAttributesA(dir.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw Exception(SampleSystemError("Cannot open folder", dir, ENOTDIR));
    }
}

OutputFolder::~OutputFolder() {
    if (!committed_) {
        for (const auto& name : created_) {
            ::_unlink(PathOf(name).c_str());
        }
    }
}

std::string OutputFolder::PathOf(const std::string& name) const {
    // The last byte counts only as a character of its own, not as the second byte of a
    // double-byte one (which may have a backslash's code).
    bool separator = false;
    for (std::size_t i = 0; i < dir_.size(); ++i) {
        const auto byte = static_cast<unsigned char>(dir_[i]);
        separator = byte == '/' || byte == '\\';
        if (::IsDBCSLeadByte(byte) && i + 1 < dir_.size()) {
            separator = false;
            ++i;
        }
    }
    return dir_.empty() || separator ? dir_ + name : dir_ + "\\" + name;
}

void OutputFolder::CheckFree(std::initializer_list<const char*> names) const {
    if (force_) {
        return;
    }
    for (const char* name : names) {
        if (::GetFileAttributesA(PathOf(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
            throw Exception(PathOf(name) + " already exists (--force replaces it)");
        }
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            throw Exception(SampleSystemError("Cannot examine", PathOf(name), EACCES));
        }
    }
}

// Windows itself matches names without regard to case, so a name in any spelling finds the
// file.
void OutputFolder::ClaimIgnoringCase(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
        // The name looked up as the folder spells it, so the message names the file that
        // is there.
        WIN32_FIND_DATAA found;
        const HANDLE search = ::FindFirstFileA(PathOf(name).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                throw Exception(SampleSystemError("Cannot examine", PathOf(name), EACCES));
            }
            continue;
        }
        ::FindClose(search);
        const std::string path = PathOf(found.cFileName);
        if (!force_) {
            throw Exception(path + " already exists (--force replaces it)");
        }
        if (::_unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw Exception(SampleSystemError("Cannot replace", path, errno));
        }
    }
}

std::unique_ptr<SampleFile> OutputFolder::Create(const std::string& name) {
    const std::string path = PathOf(name);
    if (force_ && ::_unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw Exception(SampleSystemError("Cannot replace", path, errno));
    }
    const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        if (errno == EEXIST) {
            throw Exception(path + " already exists (--force replaces it)");
        }
        throw Exception(SampleSystemError("Cannot create", path, errno));
    }
    created_.push_back(name);
    return std::make_unique<SampleFile>(fd, path);
}

}  // namespace quorvane
