// The sample's folder and files on POSIX: the files are created and removed relative to a
// descriptor of the folder, so that the run stays in the folder it opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/exceptions.h"
#include "engine/text.h"
#include "tools/sample_folder.h"

namespace quorvane {

long SampleFile::WriteSome(int fd, const unsigned char* bytes, std::size_t count) {
    ssize_t n;
    // A signal that arrives before any byte is written makes write fail with EINTR; repeating the
    // call keeps Write from taking that for an error.
    do {
        n = ::write(fd, bytes, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

int SampleFile::CloseDescriptor(int fd) {
    return ::close(fd);
}

OutputFolder::OutputFolder(const std::string& dir, bool force) : dir_(dir), force_(force) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing folder is created. Any other failure, such as a path that names a plain file,
    // goes to the error below with its errno intact.
    if (fd_ < 0 && errno == ENOENT) {
        if (::mkdir(dir.c_str(), 0777) != 0) {
            throw Exception(SampleSystemError("Cannot create folder", dir, errno));
        }
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        throw Exception(SampleSystemError("Cannot open folder", dir, errno));
    }
}

OutputFolder::~OutputFolder() {
    // The removal goes through fd_, so it has to come before the close.
    if (!committed_) {
        for (const auto& name : created_) {
            ::unlinkat(fd_, name.c_str(), 0);
        }
    }
    ::close(fd_);
}

std::string OutputFolder::PathOf(const std::string& name) const {
    // Both "out" and "out/" give "out/statics0.mul"; an empty dir gives the bare name.
    return dir_.empty() || dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
}

void OutputFolder::CheckFree(std::initializer_list<const char*> names) const {
    if (force_) {
        return;
    }
    for (const char* name : names) {
        struct stat st;
        // Without following links, a symbolic link whose target is missing still counts as taken.
        if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            throw Exception(PathOf(name) + " already exists (--force replaces it)");
        }
        if (errno != ENOENT) {
            throw Exception(SampleSystemError("Cannot examine", PathOf(name), errno));
        }
    }
}

void OutputFolder::ClaimIgnoringCase(const std::vector<std::string>& names) const {
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // fd_ stays open.
    const int fd = ::dup(fd_);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr) {
        // Saved first, because close may change errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw Exception(SampleSystemError("Cannot list folder", dir_, error));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    // Collected first and handled after the loop, so the folder is not changed while it is being
    // read.
    std::vector<std::string> taken;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string found = entry->d_name;
        for (const std::string& name : names) {
            if (SameWithoutCase(found, name)) {
                taken.push_back(found);
            }
        }
    }
    for (const std::string& found : taken) {
        if (!force_) {
            throw Exception(PathOf(found) + " already exists (--force replaces it)");
        }
        // A name that is already gone is as good as removed, so ENOENT is no error.
        if (::unlinkat(fd_, found.c_str(), 0) != 0 && errno != ENOENT) {
            throw Exception(SampleSystemError("Cannot replace", PathOf(found), errno));
        }
    }
}

std::unique_ptr<SampleFile> OutputFolder::Create(const std::string& name) {
    if (force_ && ::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
        throw Exception(SampleSystemError("Cannot replace", PathOf(name), errno));
    }
    // O_EXCL refuses a name that something else took after the earlier checks, instead of opening
    // that file.
    const int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            throw Exception(PathOf(name) + " already exists (--force replaces it)");
        }
        throw Exception(SampleSystemError("Cannot create", PathOf(name), errno));
    }
    // Recorded only once the open has succeeded, so the destructor never removes a file that this
    // run failed to create.
    created_.push_back(name);
    return std::make_unique<SampleFile>(fd, PathOf(name));
}

}  // namespace quorvane
