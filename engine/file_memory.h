// A file system held in memory, for tests and fuzzing: the same contract as the platform's,
// with switches to make its operations fail or come back short.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file.h"

namespace quorvane {

class MemoryFileSystem final : public FileSystem {
  public:
    using Bytes = std::vector<unsigned char>;

    // The operations a test can watch or make fail, in the order a run meets them.
    enum class Op {
        Exists,
        Open,
        Create,
        Size,
        Read,
        Write,
        Sync,
        Check,
        Replace,
        SyncFolderOf,
        Remove,
        List,
        LinkBackup,
        ResolveLink,
        IsShared,
        WriteInPlace,
        FreeSpace
    };

    // Files are flat: a path names a file, nothing else. Folders are not modelled: the
    // files of folder F are those whose path is F, a slash and a name without a slash.
    void SetFile(const std::string& path, Bytes content);
    void SetFile(const std::string& path, const std::string& content);
    bool HasFile(const std::string& path) const;
    const Bytes& File(const std::string& path) const;  // the file must exist
    // Gives the file at `existing` a second name, as a hard link does.
    void Link(const std::string& existing, const std::string& alias);
    // A read-only file cannot be replaced; a new file made after it may still be written.
    void SetReadOnly(const std::string& path, bool readOnly);
    // Makes `path` a symbolic link to `target`. Only ResolveLink follows it; to every other
    // operation the link is no file.
    void SetSymbolicLink(const std::string& path, const std::string& target);
    // A file of another user counts as shared (IsShared).
    void SetOwnedByAnotherUser(const std::string& path, bool other);
    // How many files are open now (each holds its exclusive claim until closed).
    int OpenFiles() const;

    // Called before every operation with its kind and path; a hook that throws makes the
    // operation fail with that exception, before it has any effect.
    std::function<void(Op, const std::string&)> BeforeOp;
    // When non-zero, reads and writes move at most this many bytes per call.
    std::size_t MaxTransfer = 0;
    // What FreeSpace answers for every folder; the files' sizes do not change it.
    std::uint64_t FreeBytes = UINT64_MAX;

    bool FileExists(const std::string& path) override;
    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override;
    void CheckReplaceable(const std::string& source, const std::string& target) override;
    void Replace(const std::string& source, const std::string& target) override;
    void SyncFolderOf(const std::string& path) override;
    void Remove(const std::string& path) override;
    std::vector<std::string> ListFolder(const std::string& folder) override;
    void LinkBackup(const std::string& path, const std::string& backup) override;
    std::string ResolveLink(const std::string& path) override;
    bool IsShared(const std::string& path) override;
    void WriteInPlace(const std::string& path, const std::string& content) override;
    std::uint64_t FreeSpace(const std::string& folder) override;

    FailureReason RenameOnto(const std::string& source, const std::string& target) override;
    FailureReason HardLink(const std::string& existing, const std::string& name) override;
    void RemoveIfPresent(const std::string& path) override;
    FailureReason ReadSymbolicLink(const std::string& path, std::string& target) override;
    std::string LinkLoopReason() override;
    std::unique_ptr<InPlaceFile> OpenInPlace(const std::string& path) override;

    struct Node {
        Bytes Data;
        bool ReadOnly = false;
        bool Held = false;
        bool OtherOwner = false;
    };

  private:
    void Before(Op op, const std::string& path);
    Node* Find(const std::string& path) const;

    std::map<std::string, std::shared_ptr<Node>> files_;
    std::map<std::string, std::string> links_;  // symbolic links and their targets
    std::shared_ptr<int> open_ = std::make_shared<int>(0);

    friend class MemoryReadableFile;
    friend class MemoryWritableFile;
    friend class MemoryInPlaceFile;
};

}  // namespace quorvane
