/*
 * Writes and closes a sample file through a descriptor the object owns, on top of the platform's
 * WriteSome and CloseDescriptor.
 */
#include "tools/sample_folder.h"

#include <cerrno>
#include <cstring>

#include "engine/exceptions.h"

namespace quorvane {

std::string SampleSystemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

SampleFile::~SampleFile() {
    if (fd_ >= 0) {
        CloseDescriptor(fd_);
    }
}

void SampleFile::Write(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const long n = WriteSome(fd_, bytes, count);
        // A return of 0 sets no errno, so it is reported as a full disk.
        if (n <= 0) {
            throw Exception(SampleSystemError("Cannot write", path_, n < 0 ? errno : ENOSPC));
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void SampleFile::Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after a
    // failure.
    fd_ = -1;
    if (CloseDescriptor(fd) != 0) {
        throw Exception(SampleSystemError("Cannot write", path_, errno));
    }
}

}  // namespace quorvane
