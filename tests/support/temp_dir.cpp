/*
 * Makes and removes the tests' folders and switches the current folder for a scope. A TempDir
 * creates a uniquely named folder under the system's temporary one and throws if it cannot; its
 * destructor ignores errors, so a folder may stay behind. CurrentTempDir builds on it and relies
 * on the order of construction and destruction.
 */
#include "temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace quorvane::testing {

#if defined(_WIN32)
namespace {

// Removes the folder `path`, in the extended-length form, and everything inside it: past
// MAX_PATH only that form reaches a file. A link to a folder is removed, not followed.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two would recurse into the same folder or climb to its parent.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveTree(child);
            } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveDirectoryW(child.c_str());
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace
#endif

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
    // No mkdtemp: a random name, taken only if it is new.
    std::random_device random;
    // create_directory returns false without an error when the folder exists, so a clash just
    // draws another name; attempts 0 to 100 make 101 tries.
    for (int attempt = 0;; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "quorvane-test-%08x", static_cast<unsigned>(random()));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = (base / name).string();
            break;
        }
        if (attempt == 100) {
            throw std::runtime_error("cannot create a temporary folder");
        }
    }
#else
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    std::string pattern = (base / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
#if defined(_WIN32)
    // What a path past MAX_PATH kept from the removal.
    if (std::filesystem::exists(path_, ignored)) {
        RemoveTree(L"\\\\?\\" + std::filesystem::absolute(path_, ignored).wstring());
    }
#endif
}

#if !defined(_WIN32)
// For /tmp/a this checks /tmp and then /, not /tmp/a itself. The root is its own parent, so
// without the break the loop would not end; a relative path ends at the empty one.
bool ReachableByOthers(const std::string& folder) {
    std::filesystem::path above(folder);
    for (above = above.parent_path(); !above.empty(); above = above.parent_path()) {
        struct stat st {};
        if (::stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (above == above.root_path()) {
            break;
        }
    }
    return true;
}
#endif

CurrentTempDir::CurrentTempDir() : before_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir_.Path());
}

// The body runs before dir_ is destroyed, so the current folder has moved away from the one being
// removed, which Windows would otherwise refuse to delete.
CurrentTempDir::~CurrentTempDir() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
}

}  // namespace quorvane::testing
