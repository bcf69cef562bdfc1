#include "temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace quorvane::testing {

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
    // No mkdtemp: a random name, taken only if it is new.
    std::random_device random;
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
}

#if !defined(_WIN32)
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

CurrentTempDir::~CurrentTempDir() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
}

}  // namespace quorvane::testing
