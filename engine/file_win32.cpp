// The file layer on Windows. Paths are byte strings in the system's ANSI code page, handed
// to the wide functions after the conversion the ...A functions would make, a long one in
// its extended form (win32_path.h), so that a path of any length Windows has is taken.
//
// Exclusive means a handle whose share mode is FILE_SHARE_DELETE alone, held for the file's
// whole use: every other opening of the file for reading or writing fails with a sharing
// violation, this process's own through another name or hard link and any other
// process's included.
//
// Replacing. Windows renames a file onto a name only when every handle to the file there
// allows deletion (the FILE_SHARE_DELETE above), and its classic rename (MoveFileEx)
// refuses a target that is open at all. Replace therefore first renames the new file by
// handle with POSIX semantics (FileRenameInfoEx with FILE_RENAME_FLAG_REPLACE_IF_EXISTS |
// FILE_RENAME_FLAG_POSIX_SEMANTICS, Windows 10 1709 and later on NTFS): the old file is
// replaced while it is still held, exactly as rename() on POSIX. Where that is refused
// (older Windows, FAT volumes, network shares, wine), this process's own handles to the
// old file are closed just before a MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH): the old file is then no longer read, and the new file stays
// held under both its names throughout, so that another run can never open the index
// once it is replaced, nor therefore reach the data file between the two renames.
//
// Flushing: FlushFileBuffers for a file; for a folder, FlushFileBuffers on a handle to the
// folder, which NTFS accepts and file systems without it refuse (taken as on POSIX: their
// renames are as durable as they get), or where the folder cannot be opened, on the file
// in it, whose flush writes the volume's log with the folder's changes before it. New files are
// written through overlapped handles at explicit offsets, so that the helper thread's early
// FlushFileBuffers does not wait for a write in progress, nor a write for it, as a synchronous
// handle's serialised I/O would.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "exceptions.h"
#include "file.h"
#include "file_errors.h"
#include "flush_behind.h"
#include "paths.h"
#include "win32_path.h"

namespace quorvane {

// The system's text for an error code, without its final full stop and line break.
std::string SystemReason(unsigned long code) {
    const DWORD error = code;
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

namespace {

std::string Reason(DWORD error) {
    return SystemReason(error);
}

// Whether `path` ends in a separator ("\\", "/" or a drive's ":"), the second byte of a
// double-byte character not taken for one.
bool EndsWithSeparator(const std::string& path) {
    bool separator = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        separator = byte == '\\' || byte == '/' || byte == ':';
        if (::IsDBCSLeadByte(byte) && i + 1 < path.size()) {
            separator = false;
            ++i;
        }
    }
    return separator;
}

// A file's identity: its volume and its number there, the same through every name.
struct FileId {
    DWORD Volume = 0;
    DWORD High = 0;
    DWORD Low = 0;
    bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE handle, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return false;
    }
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// A handle, closed with its owner.
class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.Take()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Take();
        }
        return *this;
    }
    ~Handle() { Close(); }
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Close() {
        if (Valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }
    // Hands the handle over to the caller.
    HANDLE Take() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

// Opens `path` for its attributes only (no share mode is needed for that, so a held file
// opens too); a folder opens as well.
HANDLE OpenForInfo(const std::string& path) {
    return ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether this process holds the file at `path` already, under this or another name.
bool HeldHere(const std::string& path);

// Why an opening of `path` for `access` failed with `error`, in words where they are known.
std::string OpenReason(const std::string& path, DWORD access, DWORD disposition, DWORD error) {
    const bool creating = disposition != OPEN_EXISTING;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return Words(FileFailure::NoSuchFile);
        case ERROR_PATH_NOT_FOUND:
            return Words(creating ? FileFailure::NoSuchFolder : FileFailure::NoSuchFile);
        case ERROR_ACCESS_DENIED: {
            const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                return Words(creating ? FileFailure::FolderDenies : FileFailure::Denied);
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return Words(FileFailure::Folder);
            }
            const bool writing = (access & GENERIC_WRITE) != 0;
            return Words(writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0
                             ? FileFailure::ReadOnly
                             : FileFailure::Denied);
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Words(HeldHere(path) ? FileFailure::NamedTwice : FileFailure::HeldByProgram);
        default:
            return Reason(error);
    }
}

// Opens `path` held exclusively with `access`; INVALID_HANDLE_VALUE when that fails, with
// `reason` saying why. Only a regular file on a disk is taken: a folder, a device ("NUL",
// "COM1") and a pipe are refused, and with `noLink` a symbolic link or junction at `path`
// too. A reparse point that is no link (a file kept in the cloud, a deduplicated file) is
// the file itself.
HANDLE OpenHeld(const std::string& path, DWORD access, DWORD disposition, DWORD flags, bool noLink,
                std::string& reason) {
    if (path.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        reason = Words(FileFailure::NoSuchFile);
        return INVALID_HANDLE_VALUE;
    }
    Handle handle(::CreateFileW(
        SystemPath(path).c_str(), access, FILE_SHARE_DELETE, nullptr, disposition,
        FILE_ATTRIBUTE_NORMAL | flags | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    if (!handle.Valid()) {
        reason = OpenReason(path, access, disposition, ::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(handle.Get(), &info) == 0) {
        reason = Words(FileFailure::NotAFile);
        return INVALID_HANDLE_VALUE;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = Words(FileFailure::Folder);
        return INVALID_HANDLE_VALUE;
    }
    if (noLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &tag, sizeof tag) ==
                0 ||
            IsReparseTagNameSurrogate(tag.ReparseTag)) {
            reason = Words(FileFailure::SymbolicLink);
            return INVALID_HANDLE_VALUE;
        }
        // Opened once more as the file itself (the share mode refuses a second handle
        // while this one is open); it must still be the same file.
        const FileId before{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        handle.Close();
        Handle again(OpenHeld(path, access, OPEN_EXISTING, flags, false, reason));
        FileId after;
        if (!again.Valid()) {
            return INVALID_HANDLE_VALUE;
        }
        if (!IdOf(again.Get(), after) || !(after == before)) {
            reason.clear();
            return INVALID_HANDLE_VALUE;
        }
        return again.Take();
    }
    return handle.Take();
}

class Win32ReadableFile;

// The files this process holds for reading, so that a classic rename can first close
// those that stand at its target.
class HeldFiles {
  public:
    void Add(Win32ReadableFile* file) {
        const std::lock_guard lock(mutex_);
        files_.push_back(file);
    }
    void Remove(Win32ReadableFile* file) {
        const std::lock_guard lock(mutex_);
        files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
    }
    void Release(const FileId& id);
    bool Holds(const FileId& id);

  private:
    std::mutex mutex_;
    std::vector<Win32ReadableFile*> files_;
};

HeldFiles& Held() {
    static HeldFiles held;
    return held;
}

class Win32ReadableFile final : public ReadableFile {
  public:
    Win32ReadableFile(std::string path, HANDLE handle)
        : path_(std::move(path)), handle_(handle), hasId_(IdOf(handle, id_)) {
        Held().Add(this);
    }
    ~Win32ReadableFile() override { Held().Remove(this); }

    const std::string& Path() const override { return path_; }

    std::uint64_t Size() override {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(Live(), &size) == 0) {
            throw ReadError(path_, Reason(::GetLastError()));
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, MaxTransfer));
        if (::ReadFile(Live(), buffer, ask, &got, &at) == 0) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                return 0;
            }
            throw ReadError(path_, Reason(error));
        }
        return got;
    }

    bool Is(const FileId& id) const { return hasId_ && id_ == id; }
    bool Holds(const FileId& id) const { return Is(id) && handle_.Valid(); }

    // Closes the handle ahead of a rename onto the file; it is read no more after that.
    void Release() { handle_.Close(); }

  private:
    static constexpr std::size_t MaxTransfer = 1u << 30;

    HANDLE Live() {
        if (!handle_.Valid()) {
            throw ReadError(path_, "it was replaced");
        }
        return handle_.Get();
    }

    std::string path_;
    Handle handle_;
    FileId id_;
    bool hasId_;
};

bool HeldFiles::Holds(const FileId& id) {
    const std::lock_guard lock(mutex_);
    return std::any_of(files_.begin(), files_.end(),
                       [&](const Win32ReadableFile* file) { return file->Holds(id); });
}

bool HeldHere(const std::string& path) {
    const Handle file(OpenForInfo(path));
    FileId id;
    return file.Valid() && IdOf(file.Get(), id) && Held().Holds(id);
}

void HeldFiles::Release(const FileId& id) {
    const std::lock_guard lock(mutex_);
    for (Win32ReadableFile* file : files_) {
        if (file->Is(id)) {
            file->Release();
        }
    }
}

class Win32WritableFile final : public WritableFile {
  public:
    Win32WritableFile(std::string path, HANDLE handle)
        : path_(std::move(path)),
          handle_(handle),
          done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          flusher_(
              [handle] {
                  return ::FlushFileBuffers(handle) != 0 ? 0 : static_cast<int>(::GetLastError());
              },
              FlushBehindSize) {}

    bool Ready() const { return done_.Valid(); }

    const std::string& Path() const override { return path_; }

    std::size_t Write(const void* buffer, std::size_t count) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset_);
        at.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
        at.hEvent = done_.Get();
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, MaxTransfer));
        DWORD put = 0;
        if (::WriteFile(handle_.Get(), buffer, ask, nullptr, &at) == 0 &&
            ::GetLastError() != ERROR_IO_PENDING) {
            Fail(::GetLastError());
        }
        if (::GetOverlappedResult(handle_.Get(), &at, &put, TRUE) == 0) {
            Fail(::GetLastError());
        }
        if (put == 0) {
            Fail(ERROR_DISK_FULL);
        }
        offset_ += put;
        flusher_.Wrote(put);
        return put;
    }

    void Sync() override {
        FinishFlushes(path_, flusher_, [this] {
            return ::FlushFileBuffers(handle_.Get()) != 0 ? 0 : static_cast<int>(::GetLastError());
        });
    }

  private:
    static constexpr std::uint64_t FlushBehindSize = 4 << 20;
    static constexpr std::size_t MaxTransfer = 1u << 30;

    [[noreturn]] void Fail(DWORD error) { throw WriteError(path_, Reason(error)); }

    std::string path_;
    Handle handle_;
    Handle done_;  // the event each write waits on
    std::uint64_t offset_ = 0;
    FlushBehind flusher_;  // declared after handle_: it stops before the file is closed
};

// The wide form of an ANSI path, made absolute (in the extended form where it is long),
// for the functions that take only that.
bool WideFullPath(const std::string& path, std::wstring& wide) {
    wide = SystemPath(path);
    if (!wide.starts_with(L"\\\\?\\")) {
        wide = FullPathOf(wide);
    }
    return !wide.empty();
}

// Renames `source` onto `target` by handle with POSIX semantics, replacing it even while
// it is held; false where the system refuses that (the caller then renames the classic
// way, which reports the reason of any real failure).
bool RenameHeld(const std::string& source, const std::string& target) {
    constexpr auto FileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD ReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
    constexpr DWORD PosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
    std::wstring name;
    if (!WideFullPath(target, name)) {
        return false;
    }
    const Handle file(::CreateFileW(SystemPath(source).c_str(), DELETE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return false;
    }
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> block(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                                     sizeof(wchar_t));
    FILE_RENAME_INFO info{};
    info.Flags = ReplaceIfExists | PosixSemantics;
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(block.data(), &info, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(block.data() + offsetof(FILE_RENAME_INFO, FileName), name.data(), bytes);
    return ::SetFileInformationByHandle(file.Get(), FileRenameInfoEx, block.data(),
                                        static_cast<DWORD>(block.size())) != 0;
}

// Gives `source` the name `target`, replacing what is there, in one step; 0 or the error.
DWORD RenameOver(const std::string& source, const std::string& target) {
    if (RenameHeld(source, target)) {
        return 0;
    }
    FileId id;
    bool known = false;
    {
        // Closed before the rename, which any open handle to the target would refuse.
        const Handle old(OpenForInfo(target));
        known = old.Valid() && IdOf(old.Get(), id);
    }
    if (known) {
        Held().Release(id);
    }
    if (::MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return ::GetLastError();
    }
    return 0;
}

// Whether this process's user is granted `rights` on the file or folder at `path` by its
// security descriptor. A volume without security (FAT) grants everything; a check that
// cannot be made at all refuses nothing, the rename then reports its own failure.
bool Grants(const std::string& path, DWORD rights) {
    constexpr SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityW(SystemPath(path).c_str(), parts, nullptr, 0, &needed);
    if (needed == 0) {
        return true;
    }
    std::vector<unsigned char> descriptor(needed);
    if (::GetFileSecurityW(SystemPath(path).c_str(), parts, descriptor.data(), needed, &needed) == 0) {
        return true;
    }
    HANDLE processToken = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &processToken) ==
        0) {
        return true;
    }
    const Handle process(processToken);
    HANDLE impersonation = nullptr;
    if (::DuplicateToken(process.Get(), SecurityImpersonation, &impersonation) == 0) {
        return true;
    }
    const Handle token(impersonation);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    DWORD wanted = rights;
    ::MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (::AccessCheck(descriptor.data(), token.Get(), wanted, &mapping, &privileges,
                      &privilegesSize, &granted, &allowed) == 0) {
        return true;
    }
    return allowed != 0;
}

// The target of the symbolic link at `path`, in the ANSI code page, into `target`; "" for
// a reparse point of another kind. 0 or the error.
DWORD SymbolicLinkTarget(const std::string& path, std::string& target) {
    const Handle link(::CreateFileW(
        SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    if (!link.Valid()) {
        return ::GetLastError();
    }
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (::DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                          static_cast<DWORD>(data.size()), &got, nullptr) == 0) {
        return ::GetLastError();
    }
    // The symbolic link's reparse data: tag, lengths, then the substitute and the print
    // name as offsets into the path buffer, flags, the buffer.
    struct SymbolicLinkData {
        DWORD Tag;
        WORD DataLength;
        WORD Reserved;
        WORD SubstituteOffset;
        WORD SubstituteLength;
        WORD PrintOffset;
        WORD PrintLength;
        DWORD Flags;
    };
    SymbolicLinkData head{};
    if (got < sizeof head) {
        return ERROR_INVALID_DATA;
    }
    std::memcpy(&head, data.data(), sizeof head);
    if (head.Tag != IO_REPARSE_TAG_SYMLINK) {
        target.clear();
        return 0;
    }
    const bool print = head.PrintLength > 0;
    const std::size_t offset = sizeof head + (print ? head.PrintOffset : head.SubstituteOffset);
    const std::size_t length = print ? head.PrintLength : head.SubstituteLength;
    if (offset + length > got) {
        return ERROR_INVALID_DATA;
    }
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), data.data() + offset, name.size() * sizeof(wchar_t));
    if (!print && name.starts_with(L"\\??\\")) {
        name.erase(0, 4);
    }
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                            nullptr, 0, nullptr, nullptr);
    target.assign(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes <= 0 || ::WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                            target.data(), bytes, nullptr, nullptr) != bytes) {
        return name.empty() ? ERROR_INVALID_DATA : ::GetLastError();
    }
    return 0;
}

// An existing file opened to be rewritten in place, through a synchronous handle.
class Win32InPlaceFile final : public InPlaceFile {
  public:
    explicit Win32InPlaceFile(Handle file) : file_(std::move(file)) {}

    FailureReason WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                          std::size_t& put) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD written = 0;
        if (::WriteFile(file_.Get(), buffer, ask, &written, &at) == 0 || written == 0) {
            return Reason(written == 0 && ::GetLastError() == 0 ? ERROR_DISK_FULL
                                                                : ::GetLastError());
        }
        put = written;
        return std::nullopt;
    }

    FailureReason Truncate(std::uint64_t length) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
        if (::SetFileInformationByHandle(file_.Get(), FileEndOfFileInfo, &end, sizeof end) == 0) {
            return Reason(::GetLastError());
        }
        return std::nullopt;
    }

    FailureReason Flush() override {
        if (::FlushFileBuffers(file_.Get()) == 0) {
            return Reason(::GetLastError());
        }
        return std::nullopt;
    }

  private:
    Handle file_;
};

class Win32FileSystem final : public FileSystem {
  public:
    bool FileExists(const std::string& path) override {
        const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
        return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override {
        std::string reason;
        const HANDLE handle = OpenHeld(path, GENERIC_READ, OPEN_EXISTING, 0, false, reason);
        if (handle == INVALID_HANDLE_VALUE) {
            throw OpenError(path, reason);
        }
        return std::make_unique<Win32ReadableFile>(path, handle);
    }

    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override {
        // OPEN_ALWAYS, not CREATE_ALWAYS: the file is emptied only once this process holds
        // it. DELETE access now, so a new file that this user could not rename into place
        // is refused here, before anything is written. A symbolic link at the new path is
        // not followed: it would make the run empty and overwrite whatever it points at.
        std::string reason;
        const HANDLE handle =
            OpenHeld(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS, FILE_FLAG_OVERLAPPED, true, reason);
        if (handle == INVALID_HANDLE_VALUE) {
            throw CreateError(path, reason);
        }
        auto file = std::make_unique<Win32WritableFile>(path, handle);
        FILE_END_OF_FILE_INFO empty{};
        if (!file->Ready() ||
            ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty) == 0) {
            throw CreateError(path, Reason(::GetLastError()));
        }
        // The model's attributes (hidden, system, not indexed), never read-only:
        // what a user sees of the old file stays when the new one stands in for it. The
        // folder's inherited permissions apply as to any file made there.
        constexpr DWORD kept =
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD like =
            model.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(SystemPath(model).c_str());
        if (like != INVALID_FILE_ATTRIBUTES && (like & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (like & kept) != 0) {
            FILE_BASIC_INFO basic{};  // times 0: unchanged
            basic.FileAttributes = (like & kept) | FILE_ATTRIBUTE_ARCHIVE;
            if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
                throw CreateError(path, Reason(::GetLastError()));
            }
        }
        return file;
    }

    void CheckReplaceable(const std::string& source, const std::string& target) override {
        const DWORD attributes = ::GetFileAttributesW(SystemPath(target).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            throw ReplaceError(target, Reason(::GetLastError()));
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            throw ReadOnlyError(target);
        }
        // Replacing takes adding a name to the folder, and deleting the old file (its own
        // permission or the folder's over its contents).
        const std::string folder = FolderOf(target);
        const DWORD folderAttributes = ::GetFileAttributesW(SystemPath(folder).c_str());
        if (folderAttributes == INVALID_FILE_ATTRIBUTES ||
            (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !Grants(folder, FILE_ADD_FILE) ||
            !(Grants(target, DELETE) || Grants(folder, FILE_DELETE_CHILD))) {
            throw FolderRefusesError(target, folder);
        }
        if (source.empty()) {
            return;
        }
        // The new file was opened for deletion when it was created, so this user may rename
        // it; it only has to lie on the same volume.
        const Handle fresh(OpenForInfo(source));
        const Handle place(OpenForInfo(folder));
        FileId freshId;
        FileId placeId;
        if (!fresh.Valid() || !place.Valid() || !IdOf(fresh.Get(), freshId) ||
            !IdOf(place.Get(), placeId) || freshId.Volume != placeId.Volume) {
            throw OtherVolumeError(target, source);
        }
    }

    void Remove(const std::string& path) override {
        if (::DeleteFileW(SystemPath(path).c_str()) == 0) {
            throw RemoveError(path, Reason(::GetLastError()));
        }
    }

    void SyncFolderOf(const std::string& path) override {
        const std::string folder = FolderOf(path);
        // Flushing takes the right to write; for a folder that is the right to add a file,
        // which a run that replaced a file there has.
        Handle handle(::CreateFileW(SystemPath(folder).c_str(), FILE_WRITE_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const DWORD openError = ::GetLastError();
        if (!handle.Valid()) {
            // A folder that cannot be opened is flushed through the file in it: NTFS writes
            // its log, which holds the folder's changes in their order, up to the file's.
            handle = Handle(::CreateFileW(
                SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        }
        if (!handle.Valid()) {
            throw FolderFlushError(folder, Reason(openError));
        }
        // File systems that cannot flush a folder say so; their renames are durable as is.
        if (::FlushFileBuffers(handle.Get()) == 0) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
                throw FolderFlushError(folder, Reason(error));
            }
        }
    }

    std::vector<std::string> ListFolder(const std::string& folder) override {
        if (folder.empty()) {
            throw FolderReadError(folder, Reason(ERROR_PATH_NOT_FOUND));
        }
        const std::string prefix = EndsWithSeparator(folder) ? folder : folder + "\\";
        WIN32_FIND_DATAW entry{};
        const HANDLE find = ::FindFirstFileW(SystemPath(prefix + "*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) {
                return {};
            }
            throw FolderReadError(folder, Reason(error));
        }
        std::vector<std::string> names;
        DWORD error = 0;
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(NarrowToAnsi(entry.cFileName));
            }
        } while (::FindNextFileW(find, &entry) != 0);
        error = ::GetLastError();
        ::FindClose(find);
        if (error != ERROR_NO_MORE_FILES) {
            throw FolderReadError(folder, Reason(error));
        }
        return names;
    }

    FailureReason RenameOnto(const std::string& source, const std::string& target) override {
        const DWORD error = RenameOver(source, target);
        if (error != 0) {
            return Reason(error);
        }
        return std::nullopt;
    }

    FailureReason HardLink(const std::string& existing, const std::string& name) override {
        if (::CreateHardLinkW(SystemPath(name).c_str(), SystemPath(existing).c_str(), nullptr) == 0) {
            return Reason(::GetLastError());
        }
        return std::nullopt;
    }

    void RemoveIfPresent(const std::string& path) override { ::DeleteFileW(SystemPath(path).c_str()); }

    FailureReason ReadSymbolicLink(const std::string& path, std::string& target) override {
        target.clear();
        const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return std::nullopt;
        }
        // A reparse point of another kind gives no target: it is no link.
        const DWORD error = SymbolicLinkTarget(path, target);
        if (error != 0) {
            return Reason(error);
        }
        return std::nullopt;
    }

    std::string BesideLink(const std::string& link, const std::string& target) override {
        // A relative target is taken from the link's folder ("." for a bare name, the
        // same folder as the target on its own).
        const bool absolute =
            target.size() >= 2 && (target[1] == ':' || target[0] == '\\' || target[0] == '/');
        const std::string folder = FolderOf(link);
        return absolute || folder == "."   ? target
               : EndsWithSeparator(folder) ? folder + target
                                           : folder + "\\" + target;
    }

    std::string LinkLoopReason() override { return Reason(ERROR_CANT_RESOLVE_FILENAME); }

    bool IsShared(const std::string& path) override {
        // Another name counts; ownership does not: Windows gives files made by an
        // administrator to the Administrators group, and a replacement keeps the folder's
        // inherited permissions, which is what a file made there would have.
        const Handle file(OpenForInfo(path));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!file.Valid() || ::GetFileInformationByHandle(file.Get(), &info) == 0) {
            throw ReadError(path, Reason(::GetLastError()));
        }
        return info.nNumberOfLinks > 1;
    }

    std::uint64_t FreeSpace(const std::string& folder) override {
        ULARGE_INTEGER available{};
        if (::GetDiskFreeSpaceExA(folder.empty() ? "." : folder.c_str(), &available, nullptr,
                                  nullptr) == 0) {
            throw FreeSpaceError(folder, Reason(::GetLastError()));
        }
        return available.QuadPart;
    }

    std::unique_ptr<InPlaceFile> OpenInPlace(const std::string& path) override {
        std::string reason;
        Handle file(OpenHeld(path, GENERIC_WRITE, OPEN_EXISTING, 0, true, reason));
        if (!file.Valid()) {
            throw OpenError(path, reason);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(file.Get(), &info) == 0) {
            throw OpenError(path, Reason(::GetLastError()));
        }
        // The read-only attribute decides, as for a replacement, whoever runs the program.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            throw OpenError(path, FileFailure::ReadOnly);
        }
        return std::make_unique<Win32InPlaceFile>(std::move(file));
    }
};

}  // namespace

FileSystem& DefaultFileSystem() {
    static Win32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace quorvane
