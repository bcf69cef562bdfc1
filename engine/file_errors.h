// The failures of the file layer, each worded once. Every implementation of FileSystem
// (the platforms', the in-memory one, the test layers) raises what these functions return,
// so that one failure reads the same on every platform and in every layer.
#pragma once

#include <cstdint>
#include <string>

#include "exceptions.h"

namespace quorvane {

// The system's own text for an error code (errno on POSIX, GetLastError() on Windows),
// as the reason in a message's parentheses. One definition per platform.
std::string SystemReason(unsigned long code);

// Why a file could not be opened or created, in words a person acts on.
enum class FileFailure {
    NoSuchFile,     // nothing at the path
    NoSuchFolder,   // a new file's folder does not exist
    Folder,         // the path names a folder
    NotAFile,       // a device, a pipe or another kind of thing that is no regular file
    SymbolicLink,   // a new file's path is a symbolic link, which is never followed
    ReadOnly,       // the file may be written by no one
    Denied,         // the system refuses this user
    FolderDenies,   // a new file: the folder refuses this user
    Held,           // another run or program holds the file (POSIX's lock)
    HeldByProgram,  // another program holds the file (Windows' sharing violation)
    NamedTwice,     // this run holds the file already, under this or another name
};

std::string Words(FileFailure failure);

// "Cannot open file <path>", with the reason beside it.
EFOpenError OpenError(const std::string& path, std::string reason = {});
EFOpenError OpenError(const std::string& path, FileFailure failure);
// "Cannot create file <path>", with the reason beside it.
EFCreateError CreateError(const std::string& path, std::string reason = {});
EFCreateError CreateError(const std::string& path, FileFailure failure);

// "Cannot read file <path> (<reason>)", and so on for each operation.
Exception ReadError(const std::string& path, const std::string& reason);
Exception WriteError(const std::string& path, const std::string& reason);
Exception FlushError(const std::string& path, const std::string& reason);
Exception RemoveError(const std::string& path, const std::string& reason);
Exception ReplaceError(const std::string& target, const std::string& reason);
Exception ResolveError(const std::string& path, const std::string& reason);
Exception BackupError(const std::string& path, const std::string& backup,
                      const std::string& reason);
Exception FolderFlushError(const std::string& folder, const std::string& reason);
Exception FolderReadError(const std::string& folder, const std::string& reason);
// The free space of the volume that holds `folder` could not be read.
Exception FreeSpaceError(const std::string& folder, const std::string& reason);

// A file that changed under the run: it ended before byte `end`.
Exception EndedEarlyError(const std::string& path, std::uint64_t end);
// Bytes `start` to `end` asked of a file that is shorter.
Exception BeyondEndError(const std::string& path, std::uint64_t start, std::uint64_t end);

// Why `target` cannot be replaced (CheckReplaceable).
Exception ReadOnlyError(const std::string& target);
Exception FolderRefusesError(const std::string& target, const std::string& folder);
// The folder carries the read-only mark (no write permission for anyone), whoever runs.
Exception FolderReadOnlyError(const std::string& target, const std::string& folder);
Exception OwnerOnlyFolderError(const std::string& target, const std::string& folder);
Exception OtherVolumeError(const std::string& target, const std::string& source);
Exception ForeignNewFileError(const std::string& target, const std::string& source);
Exception MissingNewFileError(const std::string& target, const std::string& source);

// The reasons of the in-memory and test layers, worded as the POSIX layer words them on
// Linux, whatever the platform.
namespace reasons {
inline constexpr const char* NoSuchFile = "No such file or directory";
inline constexpr const char* InputOutput = "Input/output error";
inline constexpr const char* NoSpace = "No space left on device";
inline constexpr const char* LinkLoop = "Too many levels of symbolic links";
}  // namespace reasons

}  // namespace quorvane
