/*
 * Keeps files as nodes in a map from path to shared pointer, so several names can lead to one
 * content. Opening a file checks the node's Held flag and then builds a handle whose Claim sets
 * that flag and raises the count of open files; destroying the handle undoes both. Public
 * operations first call the test's hook through Before, so a hook that throws leaves the map and
 * the nodes as they were. Replace, LinkBackup, ResolveLink and WriteInPlace then pass to the
 * FileSystem base class, while primitives such as RenameOnto and HardLink work on the map without
 * calling the hook.
 */
#include "file_memory.h"

#include <algorithm>
#include <cstring>

#include "exceptions.h"
#include "file_errors.h"

namespace quorvane {

namespace {

// Holds a node's exclusive claim and counts itself among the open files.
class Claim {
  public:
    // Does not look at Held: the opening method must have refused a held node first, or the first
    // of two claims to end would free the node for both.
    Claim(std::shared_ptr<MemoryFileSystem::Node> node, std::shared_ptr<int> open)
        : node_(std::move(node)), open_(std::move(open)) {
        node_->Held = true;
        ++*open_;
    }
    // A copy would clear Held and lower the count a second time when destroyed.
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        node_->Held = false;
        --*open_;
    }
    MemoryFileSystem::Node& Node() const { return *node_; }

  private:
    // Shared ownership keeps the content alive for an open handle even after its path is removed
    // or given another node.
    std::shared_ptr<MemoryFileSystem::Node> node_;
    // Shared with the file system, so a handle destroyed after it can still lower the count.
    std::shared_ptr<int> open_;
};

}  // namespace

class MemoryReadableFile final : public ReadableFile {
  public:
    MemoryReadableFile(MemoryFileSystem& fs, std::string path,
                       std::shared_ptr<MemoryFileSystem::Node> node)
        : fs_(fs), path_(std::move(path)), claim_(std::move(node), fs.open_) {}

    const std::string& Path() const override { return path_; }

    std::uint64_t Size() override {
        fs_.Before(MemoryFileSystem::Op::Size, path_);
        return claim_.Node().Data.size();
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        fs_.Before(MemoryFileSystem::Op::Read, path_);
        const auto& data = claim_.Node().Data;
        // Returning 0 marks the end of the file, and it also keeps the unsigned subtraction below
        // from wrapping around.
        if (offset >= data.size()) {
            return 0;
        }
        // With 10 bytes of data, offset 8 and count 5, n is 2; a MaxTransfer of 1 cuts it to 1.
        std::size_t n = std::min<std::uint64_t>(count, data.size() - offset);
        if (fs_.MaxTransfer != 0) {
            n = std::min(n, fs_.MaxTransfer);
        }
        std::memcpy(buffer, data.data() + offset, n);
        return n;
    }

  private:
    MemoryFileSystem& fs_;
    std::string path_;
    Claim claim_;
};

class MemoryWritableFile final : public WritableFile {
  public:
    MemoryWritableFile(MemoryFileSystem& fs, std::string path,
                       std::shared_ptr<MemoryFileSystem::Node> node)
        : fs_(fs), path_(std::move(path)), claim_(std::move(node), fs.open_) {}

    const std::string& Path() const override { return path_; }

    // Appends to the node, so no write position is kept. The result may be less than `count` when
    // MaxTransfer is set, and the caller must then write the rest.
    std::size_t Write(const void* buffer, std::size_t count) override {
        fs_.Before(MemoryFileSystem::Op::Write, path_);
        std::size_t n = count;
        if (fs_.MaxTransfer != 0) {
            n = std::min(n, fs_.MaxTransfer);
        }
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        claim_.Node().Data.insert(claim_.Node().Data.end(), bytes, bytes + n);
        return n;
    }

    // Memory has nothing to flush; only the hook can make this fail.
    void Sync() override { fs_.Before(MemoryFileSystem::Op::Sync, path_); }

  private:
    MemoryFileSystem& fs_;
    std::string path_;
    Claim claim_;
};

class MemoryInPlaceFile final : public InPlaceFile {
  public:
    MemoryInPlaceFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node)
        : fs_(fs), claim_(std::move(node), fs.open_) {}

    FailureReason WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t& put) override {
        // A short write is reported through `put` and still counts as success: with MaxTransfer 4
        // and count 10, `put` is 4.
        put = fs_.MaxTransfer != 0 ? std::min(count, fs_.MaxTransfer) : count;
        auto& data = claim_.Node().Data;
        // Grows the file but never shrinks it: 10 bytes, offset 8 and `put` 4 make 12. Should the
        // offset lie past the old end, resize fills the gap with zeros.
        if (data.size() < offset + put) {
            data.resize(offset + put);
        }
        std::memcpy(data.data() + offset, buffer, put);
        return std::nullopt;
    }

    // Also lengthens a shorter file, adding zero bytes.
    FailureReason Truncate(std::uint64_t length) override {
        claim_.Node().Data.resize(length);
        return std::nullopt;
    }

    FailureReason Flush() override { return std::nullopt; }

  private:
    MemoryFileSystem& fs_;
    Claim claim_;
};

// Puts a fresh node under the path instead of changing the old one. The read-only and owner marks
// are thus reset, while other names and open handles keep the former content.
void MemoryFileSystem::SetFile(const std::string& path, Bytes content) {
    auto node = std::make_shared<Node>();
    node->Data = std::move(content);
    files_[path] = std::move(node);
}

void MemoryFileSystem::SetFile(const std::string& path, const std::string& content) {
    SetFile(path, Bytes(content.begin(), content.end()));
}

bool MemoryFileSystem::HasFile(const std::string& path) const {
    return Find(path) != nullptr;
}

// Throws std::out_of_range for an unknown path. The reference lasts only as long as the node does.
const MemoryFileSystem::Bytes& MemoryFileSystem::File(const std::string& path) const {
    return files_.at(path)->Data;
}

void MemoryFileSystem::Link(const std::string& existing, const std::string& alias) {
    // Both names now share one node, so content, marks and the claim are common to them. The right
    // side is evaluated first, so an unknown `existing` throws before an entry for `alias`
    // appears.
    files_[alias] = files_.at(existing);
}

void MemoryFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
    files_.at(path)->ReadOnly = readOnly;
}

void MemoryFileSystem::SetSymbolicLink(const std::string& path, const std::string& target) {
    links_[path] = target;
}

void MemoryFileSystem::SetOwnedByAnotherUser(const std::string& path, bool other) {
    files_.at(path)->OtherOwner = other;
}

int MemoryFileSystem::OpenFiles() const {
    return *open_;
}

void MemoryFileSystem::Before(Op op, const std::string& path) {
    if (BeforeOp) {
        BeforeOp(op, path);
    }
}

MemoryFileSystem::Node* MemoryFileSystem::Find(const std::string& path) const {
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second.get();
}

bool MemoryFileSystem::FileExists(const std::string& path) {
    Before(Op::Exists, path);
    return HasFile(path);
}

std::unique_ptr<ReadableFile> MemoryFileSystem::OpenExclusive(const std::string& path) {
    Before(Op::Open, path);
    const auto it = files_.find(path);
    if (it == files_.end()) {
        throw OpenError(path, FileFailure::NoSuchFile);
    }
    // Held belongs to the node, so a file opened under one name is refused under its other names
    // too.
    if (it->second->Held) {
        throw OpenError(path, FileFailure::Held);
    }
    return std::make_unique<MemoryReadableFile>(*this, path, it->second);
}

std::unique_ptr<WritableFile> MemoryFileSystem::CreateExclusive(const std::string& path,
                                                                const std::string&) {
    // Must precede the map access below, which adds an entry for a new path; a throwing hook would
    // otherwise leave an empty pointer behind.
    Before(Op::Create, path);
    auto& node = files_[path];
    if (!node) {
        node = std::make_shared<Node>();
    }
    // Tested before the clear, so a refused call does not wipe the content the holder is using.
    // ReadOnly is not consulted here.
    if (node->Held) {
        throw CreateError(path, FileFailure::Held);
    }
    // An existing file keeps its node, so its other names see it emptied as well.
    node->Data.clear();
    return std::make_unique<MemoryWritableFile>(*this, path, node);
}

void MemoryFileSystem::CheckReplaceable(const std::string& source, const std::string& target) {
    Before(Op::Check, target);
    const Node* old = Find(target);
    if (old == nullptr) {
        throw ReplaceError(target, reasons::NoSuchFile);
    }
    if (old->ReadOnly) {
        throw ReadOnlyError(target);
    }
    // An empty `source` means there is no new file to look for yet.
    if (!source.empty() && Find(source) == nullptr) {
        throw MissingNewFileError(target, source);
    }
}

void MemoryFileSystem::Replace(const std::string& source, const std::string& target) {
    Before(Op::Replace, target);
    FileSystem::Replace(source, target);
}

FailureReason MemoryFileSystem::RenameOnto(const std::string& source, const std::string& target) {
    const auto it = files_.find(source);
    if (it == files_.end()) {
        return reasons::NoSuchFile;
    }
    // The local pointer keeps the node alive across the erase, which also makes renaming a file
    // onto itself harmless. The node moves whole, with its marks, and the target's former node
    // loses this name.
    auto node = it->second;
    files_.erase(it);
    files_[target] = std::move(node);
    return std::nullopt;
}

// An existing file under `name` is not refused: the name simply moves to the other node.
FailureReason MemoryFileSystem::HardLink(const std::string& existing, const std::string& name) {
    const auto it = files_.find(existing);
    if (it == files_.end()) {
        return reasons::NoSuchFile;
    }
    files_[name] = it->second;
    return std::nullopt;
}

// Differs from Remove in that a missing path is no error and the hook is not called.
void MemoryFileSystem::RemoveIfPresent(const std::string& path) {
    files_.erase(path);
}

void MemoryFileSystem::SyncFolderOf(const std::string& path) {
    Before(Op::SyncFolderOf, path);
}

void MemoryFileSystem::Remove(const std::string& path) {
    Before(Op::Remove, path);
    if (files_.erase(path) == 0) {
        throw RemoveError(path, reasons::NoSuchFile);
    }
}

std::vector<std::string> MemoryFileSystem::ListFolder(const std::string& folder) {
    Before(Op::List, folder);
    // An empty folder gives an empty prefix, which selects the paths without a slash.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> names;
    for (const auto& [path, node] : files_) {
        // For folder "d" the prefix is "d/": "d/a" yields "a", "d/e/f" is skipped for its second
        // slash, and "d/" itself for having no name. The map's order makes the result sorted.
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path.find('/', prefix.size()) == std::string::npos) {
            names.push_back(path.substr(prefix.size()));
        }
    }
    return names;
}

void MemoryFileSystem::LinkBackup(const std::string& path, const std::string& backup) {
    Before(Op::LinkBackup, backup);
    FileSystem::LinkBackup(path, backup);
}

std::string MemoryFileSystem::ResolveLink(const std::string& path) {
    Before(Op::ResolveLink, path);
    return FileSystem::ResolveLink(path);
}

FailureReason MemoryFileSystem::ReadSymbolicLink(const std::string& path, std::string& target) {
    const auto it = links_.find(path);
    // A path that is no link gives an empty target and still counts as success.
    target = it == links_.end() ? std::string() : it->second;
    return std::nullopt;
}

std::string MemoryFileSystem::LinkLoopReason() {
    return reasons::LinkLoop;
}

bool MemoryFileSystem::IsShared(const std::string& path) {
    Before(Op::IsShared, path);
    const auto it = files_.find(path);
    if (it == files_.end()) {
        throw ReadError(path, reasons::NoSuchFile);
    }
    // The map holds one reference per name.
    return it->second->OtherOwner ||
           std::count_if(files_.begin(), files_.end(),
                         [&](const auto& file) { return file.second == it->second; }) > 1;
}

void MemoryFileSystem::WriteInPlace(const std::string& path, const std::string& content) {
    Before(Op::WriteInPlace, path);
    FileSystem::WriteInPlace(path, content);
}

// Held is tested before ReadOnly, so a file that is both reports that it is held.
std::unique_ptr<InPlaceFile> MemoryFileSystem::OpenInPlace(const std::string& path) {
    const auto it = files_.find(path);
    if (it == files_.end()) {
        throw OpenError(path, FileFailure::NoSuchFile);
    }
    if (it->second->Held) {
        throw OpenError(path, FileFailure::Held);
    }
    if (it->second->ReadOnly) {
        throw OpenError(path, FileFailure::ReadOnly);
    }
    return std::make_unique<MemoryInPlaceFile>(*this, it->second);
}

std::uint64_t MemoryFileSystem::FreeSpace(const std::string& folder) {
    Before(Op::FreeSpace, folder);
    return FreeBytes;
}

}  // namespace quorvane
