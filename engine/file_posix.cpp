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
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "exceptions.h"
#include "file.h"
#include "file_errors.h"
#include "flush_behind.h"
#include "paths.h"

namespace quorvane {

std::string SystemReason(unsigned long code) {
    return std::generic_category().message(static_cast<int>(code));
}

namespace {

std::string Reason(int error) {
    return SystemReason(static_cast<unsigned long>(error));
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
    // Hands the descriptor over to the caller.
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The files this process holds, by device and inode, so that a lock refused because this
// run holds the file already (the same file named twice) is told apart from another
// program's.
class HeldFiles {
  public:
    using Id = std::pair<dev_t, ino_t>;
    void Add(const Id& id) {
        const std::lock_guard lock(mutex_);
        ids_.insert(id);
    }
    void Remove(const Id& id) {
        const std::lock_guard lock(mutex_);
        const auto it = ids_.find(id);
        if (it != ids_.end()) {
            ids_.erase(it);
        }
    }
    bool Holds(const Id& id) {
        const std::lock_guard lock(mutex_);
        return ids_.contains(id);
    }

  private:
    std::mutex mutex_;
    std::multiset<Id> ids_;
};

HeldFiles& Held() {
    static HeldFiles held;
    return held;
}

// A descriptor holding its file's exclusive lock, counted among the files this process
// holds until it is closed.
class LockedDescriptor {
  public:
    LockedDescriptor(int fd, HeldFiles::Id id) : fd_(fd), id_(id) { Held().Add(id_); }
    LockedDescriptor(const LockedDescriptor&) = delete;
    LockedDescriptor& operator=(const LockedDescriptor&) = delete;
    ~LockedDescriptor() { Held().Remove(id_); }
    int Get() const { return fd_.Get(); }

  private:
    Descriptor fd_;
    HeldFiles::Id id_;
};

// Why an opening with `flags` failed with `error`, in words where they are known.
std::string OpenReason(const std::string& path, int flags, int error) {
    const bool creating = (flags & O_CREAT) != 0;
    switch (error) {
        case ENOENT:
            return Words(creating ? FileFailure::NoSuchFolder : FileFailure::NoSuchFile);
        case EISDIR:
            return Words(FileFailure::Folder);
        case EACCES:
        case EPERM: {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                return Words(creating ? FileFailure::FolderDenies : FileFailure::Denied);
            }
            const bool writing = (flags & O_ACCMODE) != O_RDONLY;
            return Words(writing && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
                             ? FileFailure::ReadOnly
                             : FileFailure::Denied);
        }
        case ELOOP:
            if ((flags & O_NOFOLLOW) != 0) {
                return Words(FileFailure::SymbolicLink);
            }
            return Reason(error);
        default:
            return Reason(error);
    }
}

// Opens `path` with `flags` and takes the exclusive lock; null when either fails, with
// `reason` saying why. A file that is not a regular file (a folder, a pipe, a device) is
// refused before it is locked.
std::unique_ptr<LockedDescriptor> OpenLocked(const std::string& path, int flags,
                                             std::string& reason) {
    // O_NONBLOCK keeps the opening of a named pipe from hanging; it is refused below.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        reason = OpenReason(path, flags, errno);
        return nullptr;
    }
    Descriptor opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = Reason(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = Words(S_ISDIR(st.st_mode) ? FileFailure::Folder : FileFailure::NotAFile);
        return nullptr;
    }
    const HeldFiles::Id id{st.st_dev, st.st_ino};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        reason = error == EWOULDBLOCK
                     ? Words(Held().Holds(id) ? FileFailure::NamedTwice : FileFailure::Held)
                     : Reason(error);
        return nullptr;
    }
    return std::make_unique<LockedDescriptor>(opened.Release(), id);
}

class PosixReadableFile final : public ReadableFile {
  public:
    PosixReadableFile(std::string path, std::unique_ptr<LockedDescriptor> fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    const std::string& Path() const override { return path_; }

    std::uint64_t Size() override {
        struct stat st {};
        if (::fstat(fd_->Get(), &st) != 0) {
            throw ReadError(path_, Reason(errno));
        }
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t got = ::pread(fd_->Get(), buffer, count, static_cast<off_t>(offset));
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                throw ReadError(path_, Reason(errno));
            }
        }
    }

    void DropCache() override { ::posix_fadvise(fd_->Get(), 0, 0, POSIX_FADV_DONTNEED); }

  private:
    std::string path_;
    std::unique_ptr<LockedDescriptor> fd_;
};

class PosixWritableFile final : public WritableFile {
  public:
    PosixWritableFile(std::string path, std::unique_ptr<LockedDescriptor> fd)
        : path_(std::move(path)),
          fd_(std::move(fd)),
          flusher_([fd = fd_->Get()] { return ::fdatasync(fd) == 0 ? 0 : errno; },
                   FlushBehindSize) {}

    const std::string& Path() const override { return path_; }

    std::size_t Write(const void* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t put = ::write(fd_->Get(), buffer, count);
            if (put > 0) {
                flusher_.Wrote(static_cast<std::uint64_t>(put));
                return static_cast<std::size_t>(put);
            }
            const int error = put == 0 ? ENOSPC : errno;
            if (error != EINTR) {
                throw WriteError(path_, Reason(error));
            }
        }
    }

    void Sync() override {
        FinishFlushes(path_, flusher_, [this] { return ::fsync(fd_->Get()) == 0 ? 0 : errno; });
    }

  private:
    static constexpr std::uint64_t FlushBehindSize = 4 << 20;

    std::string path_;
    std::unique_ptr<LockedDescriptor> fd_;
    FlushBehind flusher_;  // declared after fd_: it stops before the file is closed
};

// An existing file opened to be rewritten in place.
class PosixInPlaceFile final : public InPlaceFile {
  public:
    explicit PosixInPlaceFile(std::unique_ptr<LockedDescriptor> fd) : fd_(std::move(fd)) {}

    FailureReason WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t& put) override {
        for (;;) {
            const ssize_t n = ::pwrite(fd_->Get(), buffer, count, static_cast<off_t>(offset));
            if (n > 0) {
                put = static_cast<std::size_t>(n);
                return std::nullopt;
            }
            const int error = n == 0 ? ENOSPC : errno;
            if (error != EINTR) {
                return Reason(error);
            }
        }
    }

    FailureReason Truncate(std::uint64_t length) override {
        if (::ftruncate(fd_->Get(), static_cast<off_t>(length)) != 0) {
            return Reason(errno);
        }
        return std::nullopt;
    }

    FailureReason Flush() override {
        if (::fsync(fd_->Get()) != 0) {
            return Reason(errno);
        }
        return std::nullopt;
    }

  private:
    std::unique_ptr<LockedDescriptor> fd_;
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
        std::string reason;
        auto fd = OpenLocked(path, O_RDONLY, reason);
        if (!fd) {
            throw OpenError(path, reason);
        }
        return std::make_unique<PosixReadableFile>(path, std::move(fd));
    }

    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override {
        // Opened without O_TRUNC: the file is emptied only once this process holds it. A
        // symbolic link at the new path is not followed: in a folder others may write, it
        // would make the run empty and overwrite whatever file it points at.
        std::string reason;
        auto locked = OpenLocked(path, O_WRONLY | O_CREAT | O_NOFOLLOW, reason);
        if (!locked) {
            throw CreateError(path, reason);
        }
        const int fd = locked->Get();
        auto file = std::make_unique<PosixWritableFile>(path, std::move(locked));
        struct stat like {};
        const bool hasModel = !model.empty() && ::stat(model.c_str(), &like) == 0;
        if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0 ||
            (hasModel && ::fchmod(fd, (like.st_mode & 07777) | S_IWUSR) != 0)) {
            // A file left there by another user is not this user's to change.
            throw CreateError(path, errno == EPERM || errno == EACCES ? Words(FileFailure::Denied)
                                                                      : Reason(errno));
        }
        return file;
    }

    void CheckReplaceable(const std::string& source, const std::string& target) override {
        struct stat file {};
        if (::stat(target.c_str(), &file) != 0) {
            throw ReplaceError(target, Reason(errno));
        }
        // The permission bits decide, not access(): root passes every access() check.
        if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw ReadOnlyError(target);
        }
        const std::string folder = FolderOf(target);
        struct stat dir {};
        // The folder's marks decide as the file's do, for every user root included; access()
        // then tells whether this user may change it.
        if (::stat(folder.c_str(), &dir) == 0 &&
            (dir.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw FolderReadOnlyError(target, folder);
        }
        if (::stat(folder.c_str(), &dir) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
            throw FolderRefusesError(target, folder);
        }
        const uid_t me = ::geteuid();
        if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && dir.st_uid != me) {
            throw OwnerOnlyFolderError(target, folder);
        }
        if (source.empty()) {
            return;
        }
        struct stat fresh {};
        if (::stat(source.c_str(), &fresh) != 0 || fresh.st_dev != dir.st_dev) {
            throw OtherVolumeError(target, source);
        }
        // A new file left behind by another user would keep that user's ownership in place
        // of the old file's; it is refused before either file is replaced.
        if (me != 0 && fresh.st_uid != me) {
            throw ForeignNewFileError(target, source);
        }
    }

    void Remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) {
            throw RemoveError(path, Reason(errno));
        }
    }

    void SyncFolderOf(const std::string& path) override {
        const std::string folder = FolderOf(path);
        const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() >= 0) {
            // Some file systems cannot flush a folder (EINVAL); their renames are durable as is.
            if (::fsync(fd.Get()) != 0 && errno != EINVAL) {
                throw FolderFlushError(folder, Reason(errno));
            }
            return;
        }
        const int error = errno;
        if (!SyncFileSystemOf(path)) {
            throw FolderFlushError(folder, Reason(error));
        }
    }

    std::vector<std::string> ListFolder(const std::string& folder) override {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            throw FolderReadError(folder, Reason(errno));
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
            throw FolderReadError(folder, Reason(error));
        }
        return names;
    }

    bool IsShared(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            throw ReadError(path, Reason(errno));
        }
        return st.st_nlink > 1 || st.st_uid != ::geteuid();
    }

    std::uint64_t FreeSpace(const std::string& folder) override {
        struct statvfs volume {};
        if (::statvfs(folder.empty() ? "." : folder.c_str(), &volume) != 0) {
            throw FreeSpaceError(folder, Reason(errno));
        }
        return std::uint64_t{volume.f_bavail} * volume.f_frsize;
    }

    FailureReason RenameOnto(const std::string& source, const std::string& target) override {
        if (::rename(source.c_str(), target.c_str()) != 0) {
            return Reason(errno);
        }
        return std::nullopt;
    }

    FailureReason HardLink(const std::string& existing, const std::string& name) override {
        if (::link(existing.c_str(), name.c_str()) != 0) {
            return Reason(errno);
        }
        return std::nullopt;
    }

    void RemoveIfPresent(const std::string& path) override { ::unlink(path.c_str()); }

    FailureReason ReadSymbolicLink(const std::string& path, std::string& target) override {
        target.clear();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return std::nullopt;
        }
        // Some file systems report no size for a link: the buffer grows until the whole
        // target fits.
        std::string read(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1,
                         '\0');
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), read.data(), read.size());
            if (length < 0) {
                return Reason(errno);
            }
            if (static_cast<std::size_t>(length) < read.size()) {
                read.resize(static_cast<std::size_t>(length));
                target = std::move(read);
                return std::nullopt;
            }
            read.resize(read.size() * 2);
        }
    }

    std::string LinkLoopReason() override { return Reason(ELOOP); }

    std::unique_ptr<InPlaceFile> OpenInPlace(const std::string& path) override {
        std::string reason;
        auto fd = OpenLocked(path, O_WRONLY | O_NOFOLLOW, reason);
        if (!fd) {
            throw OpenError(path, reason);
        }
        struct stat st {};
        if (::fstat(fd->Get(), &st) != 0 || ::fcntl(fd->Get(), F_SETFL, 0) != 0) {
            throw OpenError(path, Reason(errno));
        }
        // The permission bits decide, as for a replacement: root may open a read-only file.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw OpenError(path, FileFailure::ReadOnly);
        }
        return std::make_unique<PosixInPlaceFile>(std::move(fd));
    }
};

}  // namespace

FileSystem& DefaultFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace quorvane
