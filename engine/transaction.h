// The replacement of one or more files by new ones written beside them, as one
// transaction: every old file held exclusively for the whole run, the new files created
// (and removed again when the run fails before they are complete), written by the caller,
// flushed, every old file checked replaceable, a commit record written and flushed, the
// renames back to back, the folders flushed and the record removed. A run that finds the
// record of an earlier run that stopped among the renames finishes that replacement first.
//
// Used by every run that rewrites game files: the statics conversion (an index and a data
// file) and the folds of the other kinds of patch (index + data pairs, single files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exceptions.h"
#include "file.h"

namespace quorvane {

// One file of a transaction. `Noun` names it in messages ("statics index", "art data
// file", "tiledata file"); `Path` is the old file, replaced; `NewPath` is where its new
// file is written first (beside it, on the same volume).
struct TransactionFile {
    std::string Noun;
    std::string Path;
    std::string NewPath;
    std::string BackupPath = {};  // where a backup is kept; empty: `Path` + ".bak"
};

// Where the backup of `file` is kept.
std::string BackupPathOf(const TransactionFile& file);

struct TransactionOptions {
    // Keep each replaced file at its backup path (BackupPathOf), through
    // FileSystem::LinkBackup, made after every check and before the first rename. A backup
    // that already exists is kept as it is: it holds the file from before the first run
    // that kept one, which a later run must not replace by its own result.
    bool KeepBackups = false;
};

// Every operation raises Exception (or a subclass) with a message naming the file.
// Messages of the replacement name the files by their nouns; with the statics run's two
// files ("statics index", "statics data file") they read:
//   "<reason>. Nothing was replaced; the complete new files are <new 1> and <new 2>"
//   "<reason>. The statics index <path 1> was already replaced and no longer matches
//    <path 2>; the complete new statics data file is <new 2>"
//   "<reason>. Both files were replaced, but the change may not survive a power cut"
class Transaction {
  public:
    // The record of a transaction over `files`: "<first Path>.commit". It exists from just
    // before the first rename until the folders are flushed after the last one.
    static std::string RecordPath(const std::vector<TransactionFile>& files);

    // The clause for what the constructor finished: "statics0.new was put in place of
    // statics0.mul"; empty when it finished nothing.
    const std::string& FinishedWork() const;

    // Begins a transaction over `files` (at least one; the order is the order of the
    // renames and of the messages). First finishes an earlier run's replacement of the same
    // files when its record shows that it stopped after a rename and before the record was
    // removed (Finished() then says so); drops the record of one that stopped before any
    // rename; and raises, changing nothing, when the files fit neither case or a file it
    // must read cannot be opened. Then opens every old file exclusively, in order
    // (EFOpenError "Cannot open file <path>"); they stay held until the object is destroyed.
    Transaction(FileSystem& fileSystem, std::vector<TransactionFile> files,
                TransactionOptions options = {});

    // Closes every file. When Create() succeeded for any file and Commit() did not reach
    // the point where the new files are complete and flushed, removes each new file that
    // this transaction created (never one it failed to create). Raises nothing.
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // One line telling which replacement of an earlier run the constructor finished, such
    // as "Finished the replacement an earlier run left unfinished: statics0.new was put in
    // place of statics0.mul"; empty when it finished none. A caller whose own work then
    // fails should say so in its message: the old files are no longer those it began with.
    const std::string& Finished() const;

    std::size_t FileCount() const;
    const TransactionFile& File(std::size_t i) const;

    // The old file `i`, held exclusively, for reading.
    ReadableFile& Old(std::size_t i);

    // Checks that every old file can be replaced (CheckReplaceableFiles), then creates
    // every new file, in order, exclusively, an existing one emptied only once it
    // is held, each taking its old file's permissions (FileSystem::CreateExclusive).
    // Raises EFCreateError "Cannot create file <new path>"; the new files created before
    // the failing one are removed by the destructor. Called once.
    void Create();

    // The backups that existed before Commit() and were kept as they were, in the files'
    // order; empty without KeepBackups.
    const std::vector<std::string>& BackupsKept() const;

    // The new file `i`, for the caller's sequential writes; valid after Create() until the
    // object is destroyed. Everything written through it counts for the commit record.
    WritableFile& New(std::size_t i);

    // Replaces every old file with its new one, once all writes are done: drops the old
    // files' cached pages, flushes every new file (the last first), checks every old file
    // replaceable, keeps backups where asked, flushes the new files' folders, writes and
    // flushes the commit record and its folder, renames the new files in order one right
    // after the other, flushes each file's folder and removes the record. Its test steps
    // (test_hooks.h): "file-synced" after each flush but the last, "synced", "checked",
    // "recorded", "replaced" after each rename, "folder-synced" after each folder flush but
    // the last, "folders-synced". A failure before the first rename leaves every old file as it
    // was and the complete new files at their new paths (removed by the destructor only
    // when the failure came before they were complete and flushed); a failure after it
    // leaves the record, so the next transaction over the same files finishes the work.
    // Called once.
    void Commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks, changing nothing, that every old file of `files` can be replaced (its side only:
// not read-only, its folder allows the change). Raises Exception naming the file. Called before
// anything is written, so that a refusal costs no write and leaves no new file.
void CheckReplaceableFiles(FileSystem& fileSystem, const std::vector<TransactionFile>& files,
                           const TransactionOptions& options);

// Adds to `failure` that `transaction` first finished an earlier run's replacement (the
// old files are then no longer those the run began with); nothing when it finished none.
// The exception keeps its type.
void SayEarlierReplacementFinished(Exception& failure, const Transaction& transaction);

}  // namespace quorvane
