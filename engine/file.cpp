/*
 * Builds the file operations that are alike on every platform out of a file system's primitives. A
 * primitive reports failure as a reason in words, and the operations here turn it into an
 * exception naming the file the caller asked about. The free functions below them repeat partial
 * reads and writes until the whole count is done.
 */
#include "file.h"

#include "file_errors.h"
#include "test_hooks.h"

namespace quorvane {

void FileSystem::Replace(const std::string& source, const std::string& target) {
    if (const FailureReason failure = RenameOnto(source, target)) {
        throw ReplaceError(target, *failure);
    }
}

void FileSystem::LinkBackup(const std::string& path, const std::string& backup) {
    // The link is made under a name of its own and then renamed onto `backup`, so an
    // older backup is replaced in one step and never half-written.
    const std::string staged = backup + ".tmp";
    // HardLink needs a name that names nothing yet, so a link left by an interrupted run has to go
    // first.
    RemoveIfPresent(staged);
    if (const FailureReason failure = HardLink(path, staged)) {
        throw BackupError(path, backup, *failure);
    }
    if (const FailureReason failure = RenameOnto(staged, backup)) {
        // Leaves no stray link behind; `backup` still names what it did before.
        RemoveIfPresent(staged);
        throw BackupError(path, backup, *failure);
    }
}

std::string FileSystem::ResolveLink(const std::string& path) {
    std::string current = path;
    // As many links as the system itself follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        std::string target;
        if (const FailureReason failure = ReadSymbolicLink(current, target)) {
            throw ResolveError(path, *failure);
        }
        // No link here, or nothing at all: the chain ends, and the last path reached is the
        // answer.
        if (target.empty()) {
            return current;
        }
        current = BesideLink(current, target);
    }
    throw ResolveError(path, LinkLoopReason());
}

// A link /data/cur holding "v2/a.mul" gives /data/v2/a.mul. For a link named without a folder the
// target stands as it is, relative to the current folder.
std::string FileSystem::BesideLink(const std::string& link, const std::string& target) {
    const auto slash = link.find_last_of('/');
    return target.starts_with('/') || slash == std::string::npos
               ? target
               : link.substr(0, slash + 1) + target;
}

void FileSystem::WriteInPlace(const std::string& path, const std::string& content) {
    const std::unique_ptr<InPlaceFile> file = OpenInPlace(path);
    std::size_t done = 0;
    while (done < content.size()) {
        std::size_t put = 0;
        if (const FailureReason failure =
                file->WriteAt(done, content.data() + done, content.size() - done, put)) {
            throw WriteError(path, *failure);
        }
        done += put;
    }
    // Cuts off what is left of a longer old content. Empty content skips the loop, and this alone
    // empties the file.
    if (const FailureReason failure = file->Truncate(content.size())) {
        throw WriteError(path, *failure);
    }
    if (const FailureReason failure = file->Flush()) {
        throw FlushError(path, *failure);
    }
}

// On false, the start of the buffer may already hold the bytes that were there to read.
bool TryReadExactly(ReadableFile& file, std::uint64_t offset, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t got = file.ReadAt(offset, bytes, count);
        if (got == 0) {
            return false;
        }
        offset += got;
        bytes += got;
        count -= got;
    }
    return true;
}

void CheckNewPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        CheckNewPath(path);
    }
}

// Ends because Write returns at least 1 or raises; a count of 0 writes nothing.
void WriteFully(WritableFile& file, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const std::size_t put = file.Write(bytes, count);
        TestStep("write");
        bytes += put;
        count -= put;
    }
}

}  // namespace quorvane
