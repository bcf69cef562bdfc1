// A file layer for the reliability tests that wraps any FileSystem, records every
// operation a run makes, and makes a chosen operation fail or come back short, the way
// the platform's layer reports such failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file.h"

namespace quorvane::testing {

// The operations a run makes, as this layer counts them (existence tests are not counted:
// the platform's test cannot fail, it only answers).
enum class FileOp { Open, Create, Size, Read, Write, Sync, Check, Replace, SyncFolderOf };

const char* Name(FileOp op);

enum class Fault {
    None,
    Fail,       // an I/O error
    Lock,       // someone else holds the file (open and create)
    DiskFull,   // no space left (write)
    ShortOne,   // the read or write moves a single byte
    ShortLess,  // the read or write moves one byte less than asked (at least one)
};

const char* Name(Fault fault);

// True when `fault` can happen to `op`.
bool Applies(Fault fault, FileOp op);

struct OpRecord {
    FileOp Op;
    std::string Path;       // the file; for Check and Replace the target
    std::string Source;     // Check and Replace: the new file
    std::size_t Asked = 0;  // Read and Write: bytes asked for
    std::size_t Moved = 0;  // Read and Write: bytes moved
    bool Failed = false;
};

// Only the counted operations are overridden; every other one (existence tests, removals,
// folder listings, backups, links, in-place writes, free space: a run either does not use them or
// they are not what these tests break) passes to the wrapped file system as it is.
class FaultFileSystem final : public FileSystemWrapper {
  public:
    explicit FaultFileSystem(FileSystem& inner);
    ~FaultFileSystem() override;

    // Gives the `index`-th counted operation (from 1) the fault; when `persistent`, every
    // later operation of the same kind gets it too.
    void Inject(std::size_t index, Fault fault, bool persistent);
    // Removes the fault, releases any file held for a lock fault, and clears the log.
    void Reset();

    const std::vector<OpRecord>& Log() const { return log_; }
    // Operations counted so far (also while the log is off).
    std::size_t Count() const { return count_; }
    // Off, operations are only counted: for runs of millions of one-byte transfers.
    bool Logging = true;

    std::unique_ptr<ReadableFile> OpenExclusive(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateExclusive(const std::string& path,
                                                  const std::string& model) override;
    void CheckReplaceable(const std::string& source, const std::string& target) override;
    void Replace(const std::string& source, const std::string& target) override;
    void SyncFolderOf(const std::string& path) override;

    // Used by the wrapped files: counts the operation, logs it and returns the fault it
    // gets (Fail raises here, with the message the platform's layer gives).
    Fault Begin(FileOp op, const std::string& path, std::size_t asked = 0,
                const std::string& source = {});
    void Moved(std::size_t bytes) {
        if (Logging) {
            log_.back().Moved = bytes;
        }
    }
    void MarkFailed() {
        if (Logging) {
            log_.back().Failed = true;
        }
    }

  private:
    std::vector<OpRecord> log_;
    std::size_t count_ = 0;
    std::size_t faultAt_ = 0;
    Fault fault_ = Fault::None;
    bool persistent_ = false;
    FileOp faultOp_ = FileOp::Open;
    // Held by "someone else" for a lock fault.
    std::unique_ptr<ReadableFile> heldReadable_;
    std::unique_ptr<WritableFile> heldWritable_;
};

// The message the platform's layer raises for a failed `op` on `path`.
std::string FailureMessage(FileOp op, Fault fault, const std::string& path);

}  // namespace quorvane::testing
