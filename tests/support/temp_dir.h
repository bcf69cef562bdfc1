// A fresh folder for a test's real files, on every system.
#pragma once

#include <string>

namespace quorvane::testing {

// The separator of the paths the tests make.
#if defined(_WIN32)
inline constexpr const char* Separator = "\\";
#else
inline constexpr const char* Separator = "/";
#endif

// A new folder of its own in the system's temporary folder, removed with everything in it
// at the end of its scope (with the owner's permissions on it given back first, should a
// test have taken them away).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder itself.
    const std::string& Path() const { return path_; }
    // The name `name` inside it ("" gives the folder with a separator at its end).
    std::string Path(const std::string& name) const { return path_ + Separator + name; }
    std::string operator/(const std::string& name) const { return Path(name); }

  private:
    std::string path_;
};

#if !defined(_WIN32)
// True when every folder above `folder` lets other users pass, so that a test may run a
// program there as another user.
bool ReachableByOthers(const std::string& folder);
#endif

// A TempDir that is the current folder while it lives; the one before comes back at the
// end of its scope.
class CurrentTempDir {
  public:
    CurrentTempDir();
    ~CurrentTempDir();
    CurrentTempDir(const CurrentTempDir&) = delete;
    CurrentTempDir& operator=(const CurrentTempDir&) = delete;

    const TempDir& Dir() const { return dir_; }

  private:
    std::string before_;
    TempDir dir_;
};

}  // namespace quorvane::testing
