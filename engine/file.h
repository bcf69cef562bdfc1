// The engine's file layer: every operating-system call of the engine goes through it.
// One implementation per platform (file_posix.cpp, file_win32.cpp) provides
// DefaultFileSystem(); tests put an in-memory or fault-injecting FileSystem in its place.
//
// Every failure raises quorvane::Exception (or a subclass) with a message that names the
// file. Paths are byte strings, used exactly as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// A file opened for reading, held exclusively until the object is destroyed.
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;

    virtual const std::string& Path() const = 0;

    // The file's size in bytes.
    virtual std::uint64_t Size() = 0;

    // Reads up to `count` bytes at `offset` into `buffer` and returns how many were read:
    // fewer only at the end of the file or when the system hands back a short read (the
    // caller continues). 0 means the end of the file. Raises Exception on an I/O error.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;

    // Tells that the file will be read no more, so the system may drop what it caches of
    // it. Only a hint: nothing fails.
    virtual void DropCache() {}
};

// A new file opened for writing, held exclusively until the object is destroyed. Writes
// go sequentially from the start of the file.
class WritableFile {
  public:
    virtual ~WritableFile() = default;

    virtual const std::string& Path() const = 0;

    // Writes up to `count` (> 0) bytes and returns how many were written, at least 1; the
    // caller continues with the rest. Raises Exception when nothing can be written
    // (disk full, I/O error).
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;

    // Flushes the file's data to the disk. Raises Exception when that fails; after a
    // failed flush the file's data must be taken as lost (there is no retry).
    virtual void Sync() = 0;
};

// A primitive's failure: the system's reason in words; no value where it succeeded.
using FailureReason = std::optional<std::string>;

// An existing file opened to be rewritten where it stands (FileSystem::WriteInPlace),
// held exclusively until the object is destroyed.
class InPlaceFile {
  public:
    virtual ~InPlaceFile() = default;

    // Writes up to `count` (> 0) bytes at `offset` and sets `put` to how many were
    // written, at least 1 where it succeeds.
    virtual FailureReason WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                                  std::size_t& put) = 0;
    // Cuts the file (or extends it) to `length` bytes.
    virtual FailureReason Truncate(std::uint64_t length) = 0;
    // Flushes the file's data to the disk.
    virtual FailureReason Flush() = 0;
};

// The file system. The operations that are the same on every platform (Replace,
// LinkBackup, ResolveLink, WriteInPlace) are written once, in file.cpp, on the small
// primitives at the end; an implementation supplies those, and overrides an operation
// only to watch or change it. Every failure raises the exception that file_errors.h words.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // True only for an existing regular file; a folder or nothing counts as missing.
    virtual bool FileExists(const std::string& path) = 0;

    // Opens an existing regular file for reading, exclusively: while it is held no other
    // exclusive opening of the same file succeeds, this process's own through another name
    // included. Raises EFOpenError "Cannot open file <path>", its Reason() saying why in
    // words (no such file, a folder, held by another run or program, the same file named
    // twice, ...).
    virtual std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) = 0;

    // Creates the file, or empties an existing one only once it is held exclusively, so a
    // file held by someone else is never emptied. Where `model` names an existing file,
    // the new file takes its permissions (and may always be written by its owner), so that
    // it can later stand in for the model. Raises EFCreateError "Cannot create file <path>",
    // its Reason() saying why in words.
    virtual std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                          const std::string& model) = 0;

    // Checks, without changing anything, that `target` can be atomically replaced by
    // `source`. The target's side: it exists and is not read-only (no write permission for
    // anyone on POSIX, the read-only attribute on Windows, whoever runs the program), nor,
    // on POSIX, is its folder (no write permission for anyone, root included: the marks the
    // user set decide; on Windows the folder's permissions decide, its read-only attribute
    // being the desktop's mark of a customised folder, which the system ignores), and
    // its folder lets this user replace it (POSIX: write and search permission, and in a
    // sticky folder the file or the folder is this user's, root excepted; Windows: the
    // rights to add a file to the folder and to delete the target or the folder's files).
    // The new file's side: `source` lies on the target's volume, and on POSIX belongs to
    // this user (root excepted); on Windows its owner is not checked, since a new file was
    // created with the right to delete it and so may be renamed. An empty `source` checks
    // only the target's side, for a run that has no new file yet. Raises Exception "Cannot
    // replace file <target>..." saying which of these fails ("it is read-only", "its folder
    // F is read-only", "its folder F does not allow it", ...).
    virtual void CheckReplaceable(const std::string& source, const std::string& target) = 0;

    // Gives `source` the name `target` in one atomic step and nothing else: at every moment
    // `target` names either its old file or the new one. Raises Exception on failure,
    // leaving `target` as it was.
    virtual void Replace(const std::string& source, const std::string& target);

    // Removes the file. Raises Exception when that fails.
    virtual void Remove(const std::string& path) = 0;

    // Flushes the folder that holds `path`, an existing file, so that a rename or creation
    // inside it survives a power cut; where the folder itself cannot be opened (no read
    // permission), by another means that covers it, such as flushing its whole volume
    // through that file. Raises Exception "Cannot flush folder <folder> to disk (reason)"
    // when nothing can.
    virtual void SyncFolderOf(const std::string& path) = 0;

    // The names (not paths) of the regular files in `folder`, in no particular order.
    // Raises Exception "Cannot read folder <folder> (reason)".
    virtual std::vector<std::string> ListFolder(const std::string& folder) = 0;

    // Makes `backup` a second name of the file now at `path`, replacing in one atomic step
    // whatever `backup` named before (through a link made as `backup` + ".tmp" first);
    // `path` is not touched. Once `path` is then replaced,
    // its old file lives on under `backup`, and at no moment is `path` missing. Raises
    // Exception "Cannot keep file <path> as <backup> (reason)", leaving `backup` as it was.
    virtual void LinkBackup(const std::string& path, const std::string& backup);

    // The path of the file that `path` names once every symbolic link at its end is
    // followed: a relative link target is taken from the link's folder. `path` itself
    // where it is no link or names nothing; a link to nothing gives the path it points at.
    // Links inside the folders of the path are left to the system. Raises Exception
    // "Cannot resolve file <path> (reason)" where a link cannot be read or links loop.
    virtual std::string ResolveLink(const std::string& path);

    // True when the existing regular file at `path` is more than a file of this user under
    // this one name: it has another name (a hard link), or it belongs to another user.
    // Replacing such a file by a new one would cut its other names off or hand it to this
    // user, so a rewrite must go into the file itself (WriteInPlace). Raises Exception
    // "Cannot read file <path> (reason)" where the file cannot be examined.
    virtual bool IsShared(const std::string& path) = 0;

    // Overwrites the existing regular file at `path` with `content` from its start, cuts it
    // to that length and flushes it to the disk, holding it exclusively meanwhile. The file
    // itself stays (its owner, permissions and every name it has); a symbolic link at
    // `path` is not followed. Not atomic: a failure part way may leave the file partly
    // written. A read-only file (no write permission for anyone) is refused, whoever runs
    // the program. Raises Exception naming the file: EFOpenError "Cannot open file <path>"
    // where it cannot be opened, is held or is read-only (its Reason() says which),
    // "Cannot write file <path> (reason)", "Cannot flush file <path> to disk (reason)".
    virtual void WriteInPlace(const std::string& path, const std::string& content);

    // ---- Primitives: what the operations above are written on. ----

    // Renames `source` onto `target`, replacing what `target` named in one atomic step.
    virtual FailureReason RenameOnto(const std::string& source, const std::string& target) = 0;

    // Gives the file at `existing` the second name `name`, which names nothing yet.
    virtual FailureReason HardLink(const std::string& existing, const std::string& name) = 0;

    // Removes the file at `path` where there is one; nothing fails.
    virtual void RemoveIfPresent(const std::string& path) = 0;

    // Sets `target` to the target of the symbolic link at `path`, as the link holds it;
    // to an empty string where `path` is no symbolic link or names nothing.
    virtual FailureReason ReadSymbolicLink(const std::string& path, std::string& target) = 0;

    // The path that the link target `target`, read from the link at `link`, names: an
    // absolute target as it is, a relative one taken from the link's own folder. This
    // default reads '/'-separated paths.
    virtual std::string BesideLink(const std::string& link, const std::string& target);

    // The reason given where links lead to links further than the system follows.
    virtual std::string LinkLoopReason() = 0;

    // Opens the existing regular file at `path` to be rewritten in place: exclusively, a
    // symbolic link at `path` not followed, a read-only file (no write permission for
    // anyone, whoever runs the program) refused. Raises EFOpenError "Cannot open file
    // <path>" with the reason.
    virtual std::unique_ptr<InPlaceFile> OpenInPlace(const std::string& path) = 0;

    // The bytes this user may still write on the volume that holds `folder`, an existing
    // folder ("" for the current one). Raises Exception "Cannot read the free space of
    // <folder> (reason)".
    virtual std::uint64_t FreeSpace(const std::string& folder) = 0;
};

// A file system that passes every operation to another one: the base of the layers that
// watch or change a few operations and leave the rest as they are.
class FileSystemWrapper : public FileSystem {
  public:
    explicit FileSystemWrapper(FileSystem& inner) : inner_(inner) {}

    FileSystem& Inner() const { return inner_; }

    bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override {
        return inner_.OpenExclusive(path);
    }
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override {
        return inner_.CreateExclusive(path, model);
    }
    void CheckReplaceable(const std::string& source, const std::string& target) override {
        inner_.CheckReplaceable(source, target);
    }
    void Replace(const std::string& source, const std::string& target) override {
        inner_.Replace(source, target);
    }
    void Remove(const std::string& path) override { inner_.Remove(path); }
    void SyncFolderOf(const std::string& path) override { inner_.SyncFolderOf(path); }
    std::vector<std::string> ListFolder(const std::string& folder) override {
        return inner_.ListFolder(folder);
    }
    void LinkBackup(const std::string& path, const std::string& backup) override {
        inner_.LinkBackup(path, backup);
    }
    std::string ResolveLink(const std::string& path) override { return inner_.ResolveLink(path); }
    bool IsShared(const std::string& path) override { return inner_.IsShared(path); }
    void WriteInPlace(const std::string& path, const std::string& content) override {
        inner_.WriteInPlace(path, content);
    }
    FailureReason RenameOnto(const std::string& source, const std::string& target) override {
        return inner_.RenameOnto(source, target);
    }
    FailureReason HardLink(const std::string& existing, const std::string& name) override {
        return inner_.HardLink(existing, name);
    }
    void RemoveIfPresent(const std::string& path) override { inner_.RemoveIfPresent(path); }
    FailureReason ReadSymbolicLink(const std::string& path, std::string& target) override {
        return inner_.ReadSymbolicLink(path, target);
    }
    std::string BesideLink(const std::string& link, const std::string& target) override {
        return inner_.BesideLink(link, target);
    }
    std::string LinkLoopReason() override { return inner_.LinkLoopReason(); }
    std::unique_ptr<InPlaceFile> OpenInPlace(const std::string& path) override {
        return inner_.OpenInPlace(path);
    }
    std::uint64_t FreeSpace(const std::string& folder) override {
        return inner_.FreeSpace(folder);
    }

  private:
    FileSystem& inner_;
};

// The platform's file system.
FileSystem& DefaultFileSystem();

// Checks, creating and changing nothing, that the length of `path` lets a new file be made
// under it on this platform: on Windows the full path (a relative one taken from the
// current folder) within what 32,767 characters leave beside the extended form's prefix
// (32,762 on a drive, 32,760 on a network share), which the file layer uses for a full path
// of 260 characters or more, and every name along it within 255; elsewhere the path as
// given within PATH_MAX - 1 bytes and every name along it within the NAME_MAX of its
// folder's file system. Raises Exception, with the lengths counted as the system counts
// them:
//   "The path <full path> would be <n> characters long, <m> more than Windows allows"
//   "The name <name> in <folder> would be <n> characters long, <m> more than Windows allows"
//   "The path <path> would be <n> bytes long, <m> more than the system allows"
//   "The name <name> in <folder> would be <n> bytes long, <m> more than the file system allows"
void CheckNewPath(const std::string& path);

// CheckNewPath for a path that exists or is looked for: the same limits, the same
// messages with "is" in place of "would be". Tells why a file cannot be found, where its
// path is the reason.
void CheckPathLength(const std::string& path);

// CheckNewPath for every path, in order: the first that is too long raises.
void CheckNewPaths(const std::vector<std::string>& paths);

// Reads exactly `count` bytes at `offset`, continuing after short reads. Returns false
// when the file ends first.
bool TryReadExactly(ReadableFile& file, std::uint64_t offset, void* buffer, std::size_t count);

// Writes all `count` bytes, continuing after short writes.
void WriteFully(WritableFile& file, const void* buffer, std::size_t count);

}  // namespace quorvane
