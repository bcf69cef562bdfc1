// The folder the sample is written into and the files it creates there, on the system's
// own calls: one implementation per platform (sample_folder_posix.cpp,
// sample_folder_win32.cpp). Every failure raises Exception naming the file or the folder.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// "<what> <path>: <the system's reason for error>".
std::string SampleSystemError(const std::string& what, const std::string& path, int error);

// A file the sample created, written sequentially from its start. Destroyed without Close,
// it is closed and nothing is said.
class SampleFile {
  public:
    SampleFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;
    ~SampleFile();

    const std::string& Path() const { return path_; }
    // Writes every byte, continuing after short writes. Raises "Cannot write <path>: ...".
    void Write(const unsigned char* bytes, std::size_t count);
    // Closes the file. Raises "Cannot write <path>: ..." where the system reports a failure
    // of the writes only now.
    void Close();

  private:
    // The system's own calls, one set per platform: writes some of `count` (> 0) bytes and
    // returns how many, 0 or -1 with errno set where nothing could be written; closes the
    // descriptor and returns 0, or -1 with errno set.
    static long WriteSome(int fd, const unsigned char* bytes, std::size_t count);
    static int CloseDescriptor(int fd);

    int fd_;
    std::string path_;
};

// The output files of a run, created in one folder. Until Commit() the destructor removes
// every file that was created, so a failed run leaves no partial sample behind.
class OutputFolder {
  public:
    // Opens the folder `dir`, creating it where it does not exist (its parent must).
    // With `force` the files of the sample's names that are there are replaced.
    OutputFolder(const std::string& dir, bool force);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // The path of `name` in the folder.
    std::string PathOf(const std::string& name) const;

    // Refuses, before anything is written, when one of the names is taken and the run may
    // not replace it: "<path> already exists (--force replaces it)".
    void CheckFree(std::initializer_list<const char*> names) const;

    // The same for a client folder, whose files are found without regard to case: a file
    // whose name differs from one of `names` only in case counts as taken. With force each
    // such file is removed here, so that the folder ends with one file per name.
    void ClaimIgnoringCase(const std::vector<std::string>& names) const;

    // Creates `name` in the folder. A file that is already there is replaced only with
    // force, and then as a name: it is removed first, never written through (a symbolic
    // link is removed, never followed), so nothing outside the folder is ever written.
    std::unique_ptr<SampleFile> Create(const std::string& name);

    // Keeps the files created: the run succeeded.
    void Commit() { committed_ = true; }

  private:
    std::string dir_;
    bool force_;
    int fd_ = -1;  // of the folder itself where the system has folder descriptors
    std::vector<std::string> created_;
    bool committed_ = false;
};

}  // namespace quorvane
