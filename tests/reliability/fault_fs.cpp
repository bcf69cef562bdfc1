/*
 * Wraps another file system and makes a chosen operation fail, find its file locked or move fewer
 * bytes than asked, so a test can try the calling code at each step of a run. Operations that pass
 * through Begin share one numbering, whether made on the file system or on a file it opened, and
 * are logged while Logging is set. Begin throws for outright failures and hands the other faults
 * back to its caller, which carries them out before or while calling the inner file system. A run
 * is prepared with Inject; Reset clears the fault, the numbering and the log for the next one.
 */
#include "fault_fs.h"

#include "engine/exceptions.h"

namespace quorvane::testing {

namespace {

// A bare name gives "." and a file directly under the root gives "/", where cutting at the slash
// would leave an empty string. For example, "/client/map0.mul" gives "/client".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A request for 4096 bytes becomes 1 under ShortOne and 4095 under ShortLess. ShortLess leaves a
// one-byte request whole, because a transfer of zero bytes would no longer be a short one but one
// without progress.
std::size_t ShortCount(Fault fault, std::size_t count) {
    if (fault == Fault::ShortOne) {
        return 1;
    }
    if (fault == Fault::ShortLess && count > 1) {
        return count - 1;
    }
    return count;
}

// Holds a reference to the file system that opened it, because its operations join that object's
// numbering and log; the FaultFileSystem must therefore outlive the file.
class FaultReadableFile final : public ReadableFile {
  public:
    FaultReadableFile(FaultFileSystem& fs, std::unique_ptr<ReadableFile> inner)
        : fs_(fs), inner_(std::move(inner)) {}

    const std::string& Path() const override { return inner_->Path(); }

    std::uint64_t Size() override {
        fs_.Begin(FileOp::Size, Path());
        return inner_->Size();
    }

    // The shortened count goes to the inner file, so a short read really moves fewer bytes and the
    // caller has to ask again for the rest. Errors of the inner file itself are marked too and
    // passed on unchanged.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        const Fault fault = fs_.Begin(FileOp::Read, Path(), count);
        try {
            const std::size_t got = inner_->ReadAt(offset, buffer, ShortCount(fault, count));
            fs_.Moved(got);
            return got;
        } catch (...) {
            fs_.MarkFailed();
            throw;
        }
    }

  private:
    FaultFileSystem& fs_;
    std::unique_ptr<ReadableFile> inner_;
};

class FaultWritableFile final : public WritableFile {
  public:
    FaultWritableFile(FaultFileSystem& fs, std::unique_ptr<WritableFile> inner)
        : fs_(fs), inner_(std::move(inner)) {}

    const std::string& Path() const override { return inner_->Path(); }

    // Under a short fault the inner file receives only the first part of the buffer, so a caller
    // that ignores the returned count leaves a real gap in the content.
    std::size_t Write(const void* buffer, std::size_t count) override {
        const Fault fault = fs_.Begin(FileOp::Write, Path(), count);
        try {
            const std::size_t put = inner_->Write(buffer, ShortCount(fault, count));
            fs_.Moved(put);
            return put;
        } catch (...) {
            fs_.MarkFailed();
            throw;
        }
    }

    void Sync() override {
        fs_.Begin(FileOp::Sync, Path());
        try {
            inner_->Sync();
        } catch (...) {
            fs_.MarkFailed();
            throw;
        }
    }

  private:
    FaultFileSystem& fs_;
    std::unique_ptr<WritableFile> inner_;
};

}  // namespace

const char* Name(FileOp op) {
    switch (op) {
        case FileOp::Open:
            return "open";
        case FileOp::Create:
            return "create";
        case FileOp::Size:
            return "size";
        case FileOp::Read:
            return "read";
        case FileOp::Write:
            return "write";
        case FileOp::Sync:
            return "flush";
        case FileOp::Check:
            return "check";
        case FileOp::Replace:
            return "replace";
        case FileOp::SyncFolder:
            return "flush-folder";
    }
    return "?";
}

const char* Name(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Fail:
            return "fail";
        case Fault::Lock:
            return "lock";
        case Fault::DiskFull:
            return "disk-full";
        case Fault::ShortOne:
            return "short-1";
        case Fault::ShortLess:
            return "short-n-1";
    }
    return "?";
}

// Begin does not consult this, so the choice of sensible pairs is up to the caller. A Lock
// injected at a Read, for instance, is counted and returned but changes nothing, as ShortCount
// leaves the count alone.
bool Applies(Fault fault, FileOp op) {
    switch (fault) {
        case Fault::None:
            return true;
        case Fault::Fail:
            return true;
        case Fault::Lock:
            return op == FileOp::Open || op == FileOp::Create;
        case Fault::DiskFull:
            return op == FileOp::Write;
        case Fault::ShortOne:
        case Fault::ShortLess:
            return op == FileOp::Read || op == FileOp::Write;
    }
    return false;
}

// Only a write words DiskFull differently from Fail. For SyncFolder the path is that of a file,
// and the message names the folder holding it.
std::string FailureMessage(FileOp op, Fault fault, const std::string& path) {
    switch (op) {
        case FileOp::Open:
            return "Cannot open file " + path;
        case FileOp::Create:
            return "Cannot create file " + path;
        case FileOp::Size:
        case FileOp::Read:
            return "Cannot read file " + path + " (Input/output error)";
        case FileOp::Write:
            return "Cannot write file " + path +
                   (fault == Fault::DiskFull ? " (No space left on device)"
                                             : " (Input/output error)");
        case FileOp::Sync:
            return "Cannot flush file " + path + " to disk (Input/output error)";
        case FileOp::Check:
            return "Cannot replace file " + path + ": it is read-only";
        case FileOp::Replace:
            return "Cannot replace file " + path + " (Input/output error)";
        case FileOp::SyncFolder:
            return "Cannot flush folder " + FolderOf(path) + " to disk (Input/output error)";
    }
    return {};
}

FaultFileSystem::FaultFileSystem(FileSystem& inner) : inner_(inner) {}

FaultFileSystem::~FaultFileSystem() = default;

// The index counts from 1 and runs on from the last Reset, since arming a fault does not restart
// the count.
void FaultFileSystem::Inject(std::size_t index, Fault fault, bool persistent) {
    faultAt_ = index;
    fault_ = fault;
    persistent_ = persistent;
}

// Dropping the held files releases what a Lock fault kept open, which would otherwise still block
// the next run.
void FaultFileSystem::Reset() {
    faultAt_ = 0;
    fault_ = Fault::None;
    persistent_ = false;
    heldReadable_.reset();
    heldWritable_.reset();
    log_.clear();
    count_ = 0;
}

// The entry is logged before the fault is decided, so an operation that fails here still appears
// in the log.
Fault FaultFileSystem::Begin(FileOp op, const std::string& path, std::size_t asked,
                             const std::string& source) {
    if (Logging) {
        log_.push_back({op, path, source, asked, 0, false});
    }
    // Counted even with Logging off, so an index found in a logged run points at the same
    // operation in an unlogged one.
    const std::size_t index = ++count_;
    Fault fault = Fault::None;
    if (fault_ != Fault::None && index >= faultAt_) {
        // A persistent fault repeats only for the kind of operation it first hit. With index 3
        // falling on a Write, a Sync at 4 goes through and a Write at 5 fails again; without
        // persistence, 5 succeeds.
        if (index == faultAt_) {
            faultOp_ = op;
            fault = fault_;
        } else if (persistent_ && op == faultOp_) {
            fault = fault_;
        }
    }
    if (fault == Fault::Fail || fault == Fault::DiskFull) {
        MarkFailed();
        const std::string message = FailureMessage(op, fault, path);
        // Opening and creating have exception types of their own, so a handler for those types
        // meets the injected failure as well.
        if (op == FileOp::Open) {
            throw EFOpenError(message);
        }
        if (op == FileOp::Create) {
            throw EFCreateError(message);
        }
        throw Exception(message);
    }
    return fault;
}

// Queries and helpers that go straight to the inner file system, like this one, take no number,
// leave no log entry and cannot be given a fault.
bool FaultFileSystem::FileExists(const std::string& path) {
    return inner_.FileExists(path);
}

std::unique_ptr<ReadableFile> FaultFileSystem::OpenExclusive(const std::string& path) {
    const Fault fault = Begin(FileOp::Open, path);
    if (fault == Fault::Lock) {
        // Someone else opens the file first; the layer's own opening then fails.
        heldReadable_ = inner_.OpenExclusive(path);
    }
    try {
        auto file = inner_.OpenExclusive(path);
        return std::make_unique<FaultReadableFile>(*this, std::move(file));
    } catch (...) {
        MarkFailed();
        // A passing lock is let go once the opening has failed, so a retry can succeed; a
        // persistent one stays held.
        if (!persistent_) {
            heldReadable_.reset();
        }
        throw;
    }
}

std::unique_ptr<WritableFile> FaultFileSystem::CreateExclusive(const std::string& path,
                                                               const std::string& model) {
    const Fault fault = Begin(FileOp::Create, path);
    // Here the competing holder creates the file first, so under a Lock the file can exist
    // although the caller's creation failed.
    if (fault == Fault::Lock) {
        heldWritable_ = inner_.CreateExclusive(path, model);
    }
    try {
        auto file = inner_.CreateExclusive(path, model);
        return std::make_unique<FaultWritableFile>(*this, std::move(file));
    } catch (...) {
        MarkFailed();
        if (!persistent_) {
            heldWritable_.reset();
        }
        throw;
    }
}

void FaultFileSystem::CheckReplaceable(const std::string& source, const std::string& target) {
    Begin(FileOp::Check, target, 0, source);
    try {
        inner_.CheckReplaceable(source, target);
    } catch (...) {
        MarkFailed();
        throw;
    }
}

// Logged under the target's name with the source beside it, so a reader of the log finds the
// rename by the name being replaced.
void FaultFileSystem::Replace(const std::string& source, const std::string& target) {
    Begin(FileOp::Replace, target, 0, source);
    try {
        inner_.Replace(source, target);
    } catch (...) {
        MarkFailed();
        throw;
    }
}

void FaultFileSystem::Remove(const std::string& path) {
    inner_.Remove(path);
}

std::vector<std::string> FaultFileSystem::ListFolder(const std::string& folder) {
    return inner_.ListFolder(folder);
}

void FaultFileSystem::LinkBackup(const std::string& path, const std::string& backup) {
    inner_.LinkBackup(path, backup);
}

std::string FaultFileSystem::ResolveLink(const std::string& path) {
    return inner_.ResolveLink(path);
}

bool FaultFileSystem::IsShared(const std::string& path) {
    return inner_.IsShared(path);
}

std::uint64_t FaultFileSystem::FreeSpace(const std::string& folder) {
    return inner_.FreeSpace(folder);
}

void FaultFileSystem::WriteInPlace(const std::string& path, const std::string& content) {
    inner_.WriteInPlace(path, content);
}

void FaultFileSystem::SyncFolder(const std::string& path) {
    Begin(FileOp::SyncFolder, path);
    try {
        inner_.SyncFolder(path);
    } catch (...) {
        MarkFailed();
        throw;
    }
}

}  // namespace quorvane::testing
