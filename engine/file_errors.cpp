/*
 * Builds the exceptions of the file layer from paths, reasons and numbers. Nothing here throws or
 * touches a disk: each function hands its exception back, and the caller throws it. A failure
 * listed in FileFailure passes through Words and then the string overload of OpenError or
 * CreateError. The other functions compose the whole message themselves, with the reason in
 * parentheses when the caller supplies it and after a colon when the function fixes it.
 */
#include "file_errors.h"

namespace quorvane {

namespace {

// The leading space belongs to the result, so callers append it directly to a path or a word. An
// empty reason would still print as " ()", so callers should have a text to give.
std::string InParentheses(const std::string& reason) {
    return " (" + reason + ")";
}

// Shared opening of the replace failures, without punctuation at its end: the caller adds either a
// reason in parentheses or a colon and a fixed cause.
std::string CannotReplace(const std::string& target) {
    return "Cannot replace file " + target;
}

}  // namespace

// The texts are fragments without a capital or a full stop, because they stand beside a message
// such as "Cannot open file a.bin". Leaving out a default case lets compilers that check enum
// switches warn when a new FileFailure has no words.
std::string Words(FileFailure failure) {
    switch (failure) {
        case FileFailure::NoSuchFile:
            return "no such file";
        case FileFailure::NoSuchFolder:
            return "its folder does not exist";
        case FileFailure::Folder:
            return "is a folder, not a file";
        case FileFailure::NotAFile:
            return "is not a regular file";
        case FileFailure::SymbolicLink:
            return "is a symbolic link, which is not followed";
        case FileFailure::ReadOnly:
            return "is read-only";
        case FileFailure::Denied:
            return "permission denied";
        case FileFailure::FolderDenies:
            return "the folder does not allow it";
        case FileFailure::Held:
            return "held by another run or program";
        case FileFailure::HeldByProgram:
            return "held by another program, such as the game client: close it and try again";
        case FileFailure::NamedTwice:
            return "the same file is named twice";
    }
    // Reached only by a value outside the enumerators; the reason is then empty.
    return {};
}

// The reason goes to the exception as an argument of its own instead of being joined to the
// message here, unlike in ReadError and its siblings.
EFOpenError OpenError(const std::string& path, std::string reason) {
    return EFOpenError("Cannot open file " + path, std::move(reason));
}

// FileFailure is a scoped enum and does not convert to a string, so the type of the second
// argument alone picks the overload.
EFOpenError OpenError(const std::string& path, FileFailure failure) {
    return OpenError(path, Words(failure));
}

EFCreateError CreateError(const std::string& path, std::string reason) {
    return EFCreateError("Cannot create file " + path, std::move(reason));
}

EFCreateError CreateError(const std::string& path, FileFailure failure) {
    return CreateError(path, Words(failure));
}

Exception ReadError(const std::string& path, const std::string& reason) {
    return Exception("Cannot read file " + path + InParentheses(reason));
}

Exception WriteError(const std::string& path, const std::string& reason) {
    return Exception("Cannot write file " + path + InParentheses(reason));
}

Exception FlushError(const std::string& path, const std::string& reason) {
    return Exception("Cannot flush file " + path + " to disk" + InParentheses(reason));
}

Exception RemoveError(const std::string& path, const std::string& reason) {
    return Exception("Cannot remove file " + path + InParentheses(reason));
}

// For reasons known only at run time, such as a system text; the causes with a fixed wording have
// their own functions below.
Exception ReplaceError(const std::string& target, const std::string& reason) {
    return Exception(CannotReplace(target) + InParentheses(reason));
}

Exception ResolveError(const std::string& path, const std::string& reason) {
    return Exception("Cannot resolve file " + path + InParentheses(reason));
}

Exception BackupError(const std::string& path, const std::string& backup,
                      const std::string& reason) {
    return Exception("Cannot keep file " + path + " as " + backup + InParentheses(reason));
}

Exception FolderFlushError(const std::string& folder, const std::string& reason) {
    return Exception("Cannot flush folder " + folder + " to disk" + InParentheses(reason));
}

Exception FolderReadError(const std::string& folder, const std::string& reason) {
    return Exception("Cannot read folder " + folder + InParentheses(reason));
}

Exception FreeSpaceError(const std::string& folder, const std::string& reason) {
    return Exception("Cannot read the free space of " + folder + InParentheses(reason));
}

// `end` is printed as a plain decimal: 4096 gives "it ended before byte 4096".
Exception EndedEarlyError(const std::string& path, std::uint64_t end) {
    return Exception("Cannot read file " + path + ": it ended before byte " + std::to_string(end) +
                     ", so another program changed it during the run");
}

// Compares nothing itself: the caller must already have found that the range passes the end. A
// range of 100 to 200 reads "bytes 100 to 200 lie beyond its end".
Exception BeyondEndError(const std::string& path, std::uint64_t start, std::uint64_t end) {
    return Exception("Cannot read file " + path + ": bytes " + std::to_string(start) + " to " +
                     std::to_string(end) + " lie beyond its end");
}

Exception ReadOnlyError(const std::string& target) {
    return Exception(CannotReplace(target) + ": it is read-only");
}

Exception FolderRefusesError(const std::string& target, const std::string& folder) {
    return Exception(CannotReplace(target) + ": its folder " + folder + " does not allow it");
}

Exception FolderReadOnlyError(const std::string& target, const std::string& folder) {
    return Exception(CannotReplace(target) + ": its folder " + folder + " is read-only");
}

Exception OwnerOnlyFolderError(const std::string& target, const std::string& folder) {
    return Exception(CannotReplace(target) + ": its folder " + folder +
                     " lets only the file's owner replace it");
}

// The target comes first and the new file second, here and in the two functions below. Both are
// strings, so swapped arguments would compile and blame the wrong file.
Exception OtherVolumeError(const std::string& target, const std::string& source) {
    return Exception(CannotReplace(target) + ": the new file " + source +
                     " is not on the same volume");
}

Exception ForeignNewFileError(const std::string& target, const std::string& source) {
    return Exception(CannotReplace(target) + ": the new file " + source +
                     " belongs to another user");
}

Exception MissingNewFileError(const std::string& target, const std::string& source) {
    return Exception(CannotReplace(target) + ": the new file " + source + " is missing");
}

}  // namespace quorvane
