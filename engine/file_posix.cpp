// The file layer on POSIX systems. Exclusive means an flock(LOCK_EX | LOCK_NB) held for
// the file's whole use: it refuses every other exclusive opening of the same file, this
// process's own through another name, hard link or symbolic link included.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "exceptions.h"
#include "file.h"
#include "flush_behind.h"

namespace quorvane {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

// The folder that holds `path`, as a path of its own.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An open file descriptor, closed with its owner.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Opens `path` with `flags` and takes the exclusive lock; -1 when either fails. A file
// that is not a regular file (a folder, a pipe, a device) is refused before it is locked.
int OpenLocked(const std::string& path, int flags) {
    // O_NONBLOCK keeps the opening of a named pipe from hanging; it is refused below.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class PosixReadableFile final : public ReadableFile {
  public:
    PosixReadableFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    const std::string& Path() const override { return path_; }

    std::uint64_t Size() override {
        struct stat st {};
        if (::fstat(fd_.Get(), &st) != 0) {
            throw Exception("Cannot read file " + path_ + " (" + Reason(errno) + ")");
        }
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t got = ::pread(fd_.Get(), buffer, count, static_cast<off_t>(offset));
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                throw Exception("Cannot read file " + path_ + " (" + Reason(errno) + ")");
            }
        }
    }

    void DropCache() override { ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_DONTNEED); }

  private:
    std::string path_;
    Descriptor fd_;
};

class PosixWritableFile final : public WritableFile {
  public:
    PosixWritableFile(std::string path, int fd)
        : path_(std::move(path)),
          fd_(fd),
          flusher_([fd] { return ::fdatasync(fd) == 0 ? 0 : errno; }, FlushBehindSize) {}

    const std::string& Path() const override { return path_; }

    std::size_t Write(const void* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t put = ::write(fd_.Get(), buffer, count);
            if (put > 0) {
                flusher_.Wrote(static_cast<std::uint64_t>(put));
                return static_cast<std::size_t>(put);
            }
            const int error = put == 0 ? ENOSPC : errno;
            if (error != EINTR) {
                throw Exception("Cannot write file " + path_ + " (" + Reason(error) + ")");
            }
        }
    }

    void Sync() override {
        // An early flush that failed counts as the flush failing: the system may not report
        // the lost writes a second time.
        int error = flusher_.Finish();
        if (error == 0 && ::fsync(fd_.Get()) != 0) {
            error = errno;
        }
        if (error != 0) {
            throw Exception("Cannot flush file " + path_ + " to disk (" + Reason(error) + ")");
        }
    }

  private:
    static constexpr std::uint64_t FlushBehindSize = 4 << 20;

    std::string path_;
    Descriptor fd_;
    FlushBehind flusher_;  // declared after fd_: it stops before the file is closed
};

// A folder that may be written and searched but not read cannot be opened to flush it.
// Flushing the whole file system through `path`, a file inside it, makes the folder's
// entries durable as well. False when that cannot be done.
bool SyncFileSystemOf(const std::string& path) {
#if defined(__linux__)
    for (const int access : {O_RDONLY, O_WRONLY}) {
        const Descriptor fd(
            ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.Get() >= 0) {
            return ::syncfs(fd.Get()) == 0;
        }
    }
#else
    (void)path;
#endif
    return false;
}

class PosixFileSystem final : public FileSystem {
  public:
    bool FileExists(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override {
        const int fd = OpenLocked(path, O_RDONLY);
        if (fd < 0) {
            throw EFOpenError("Cannot open file " + path);
        }
        return std::make_unique<PosixReadableFile>(path, fd);
    }

    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override {
        // Opened without O_TRUNC: the file is emptied only once this process holds it. A
        // symbolic link at the new path is not followed: in a folder others may write, it
        // would make the run empty and overwrite whatever file it points at.
        const int fd = OpenLocked(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
        if (fd < 0) {
            throw EFCreateError("Cannot create file " + path);
        }
        auto file = std::make_unique<PosixWritableFile>(path, fd);
        struct stat like {};
        const bool hasModel = !model.empty() && ::stat(model.c_str(), &like) == 0;
        if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0 ||
            (hasModel && ::fchmod(fd, (like.st_mode & 07777) | S_IWUSR) != 0)) {
            throw EFCreateError("Cannot create file " + path);
        }
        return file;
    }

    void CheckReplaceable(const std::string& source, const std::string& target) override {
        struct stat file {};
        if (::stat(target.c_str(), &file) != 0) {
            throw Exception("Cannot replace file " + target + " (" + Reason(errno) + ")");
        }
        // The permission bits decide, not access(): root passes every access() check.
        if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw Exception("Cannot replace file " + target + ": it is read-only");
        }
        const std::string folder = FolderOf(target);
        struct stat dir {};
        // The folder's marks decide as the file's do, for every user root included; access()
        // then tells whether this user may change it.
        if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw Exception("Cannot replace file " + target + ": its folder " + folder +
                            " is read-only");
        }
        if (::stat(folder.c_str(), &dir) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
            throw Exception("Cannot replace file " + target + ": its folder " + folder +
                            " does not allow it");
        }
        const uid_t me = ::geteuid();
        if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && dir.st_uid != me) {
            throw Exception("Cannot replace file " + target + ": its folder " + folder +
                            " lets only the file's owner replace it");
        }
        if (source.empty()) {
            return;
        }
        struct stat fresh {};
        if (::stat(source.c_str(), &fresh) != 0 || fresh.st_dev != dir.st_dev) {
            throw Exception("Cannot replace file " + target + ": the new file " + source +
                            " is not on the same volume");
        }
        // A new file left behind by another user would keep that user's ownership in place
        // of the old file's; it is refused before either file is replaced.
        if (me != 0 && fresh.st_uid != me) {
            throw Exception("Cannot replace file " + target + ": the new file " + source +
                            " belongs to another user");
        }
    }

    void Replace(const std::string& source, const std::string& target) override {
        if (::rename(source.c_str(), target.c_str()) != 0) {
            throw Exception("Cannot replace file " + target + " (" + Reason(errno) + ")");
        }
    }

    void Remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) {
            throw Exception("Cannot remove file " + path + " (" + Reason(errno) + ")");
        }
    }

    void SyncFolder(const std::string& path) override {
        const std::string folder = FolderOf(path);
        const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() >= 0) {
            // Some file systems cannot flush a folder (EINVAL); their renames are durable as is.
            if (::fsync(fd.Get()) != 0 && errno != EINVAL) {
                throw Exception("Cannot flush folder " + folder + " to disk (" + Reason(errno) +
                                ")");
            }
            return;
        }
        const int error = errno;
        if (!SyncFileSystemOf(path)) {
            throw Exception("Cannot flush folder " + folder + " to disk (" + Reason(error) + ")");
        }
    }

    std::vector<std::string> ListFolder(const std::string& folder) override {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            throw Exception("Cannot read folder " + folder + " (" + Reason(errno) + ")");
        }
        std::vector<std::string> names;
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && FileExists(prefix + name)) {
                names.push_back(name);
            }
            errno = 0;
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0) {
            throw Exception("Cannot read folder " + folder + " (" + Reason(error) + ")");
        }
        return names;
    }

    void LinkBackup(const std::string& path, const std::string& backup) override {
        // The link is made under a name of its own and then renamed onto `backup`, so an
        // older backup is replaced in one step and never half-written.
        const std::string staged = backup + ".tmp";
        ::unlink(staged.c_str());
        if (::link(path.c_str(), staged.c_str()) != 0) {
            throw Exception("Cannot keep file " + path + " as " + backup + " (" + Reason(errno) +
                            ")");
        }
        if (::rename(staged.c_str(), backup.c_str()) != 0) {
            const int error = errno;
            ::unlink(staged.c_str());
            throw Exception("Cannot keep file " + path + " as " + backup + " (" + Reason(error) +
                            ")");
        }
    }

    std::string ResolveLink(const std::string& path) override {
        std::string current = path;
        // As many links as the system itself follows in one path.
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
                return current;
            }
            // Some file systems report no size for a link: the buffer grows until the
            // whole target fits.
            std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1,
                               '\0');
            for (;;) {
                const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
                if (length < 0) {
                    throw Exception("Cannot resolve file " + path + " (" + Reason(errno) + ")");
                }
                if (static_cast<std::size_t>(length) < target.size()) {
                    target.resize(static_cast<std::size_t>(length));
                    break;
                }
                target.resize(target.size() * 2);
            }
            const auto slash = current.find_last_of('/');
            current = target.starts_with('/') || slash == std::string::npos
                          ? target
                          : current.substr(0, slash + 1) + target;
        }
        throw Exception("Cannot resolve file " + path + " (" + Reason(ELOOP) + ")");
    }

    bool IsShared(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            throw Exception("Cannot read file " + path + " (" + Reason(errno) + ")");
        }
        return st.st_nlink > 1 || st.st_uid != ::geteuid();
    }

    std::uint64_t FreeSpace(const std::string& folder) override {
        struct statvfs volume {};
        if (::statvfs(folder.empty() ? "." : folder.c_str(), &volume) != 0) {
            throw Exception("Cannot read the free space of " + folder + " (" + Reason(errno) +
                            ")");
        }
        return std::uint64_t{volume.f_bavail} * volume.f_frsize;
    }

    void WriteInPlace(const std::string& path, const std::string& content) override {
        const Descriptor fd(OpenLocked(path, O_WRONLY | O_NOFOLLOW));
        struct stat st {};
        // The permission bits decide, as for a replacement: root may open a read-only file.
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 ||
            (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::fcntl(fd.Get(), F_SETFL, 0) != 0) {
            throw EFOpenError("Cannot open file " + path);
        }
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t put = ::pwrite(fd.Get(), content.data() + done, content.size() - done,
                                         static_cast<off_t>(done));
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            const int error = put == 0 ? ENOSPC : errno;
            if (error != EINTR) {
                throw Exception("Cannot write file " + path + " (" + Reason(error) + ")");
            }
        }
        if (::ftruncate(fd.Get(), static_cast<off_t>(content.size())) != 0) {
            throw Exception("Cannot write file " + path + " (" + Reason(errno) + ")");
        }
        if (::fsync(fd.Get()) != 0) {
            throw Exception("Cannot flush file " + path + " to disk (" + Reason(errno) + ")");
        }
    }
};

}  // namespace

FileSystem& DefaultFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace quorvane
