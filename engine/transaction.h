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

    // Every name a transaction over `files` may make: the new files, the record and, with
    // backups, each backup and the link it is staged under ("<backup>.tmp"). The
    // constructor checks them all (CheckNewPaths), as a dry run must too.
    static std::vector<std::string> NamesMade(const std::vector<TransactionFile>& files,
                                              const TransactionOptions& options);

    // What the constructor finished, as it continues "finished": "the replacement an
    // earlier run left unfinished: statics0.new was put in place of statics0.mul"; empty
    // when it finished nothing.
    const std::string& FinishedWork() const;

    // Begins a transaction over `files` (at least one, else Exception "A replacement needs
    // at least one file"; the order is the order of the renames and of the messages).
    //
    // First refuses, changing nothing, a name it may make (new file, record, backup) that is
    // too long for the system (CheckNewPaths). Then opens every old file exclusively, in
    // order (EFOpenError "Cannot open file
    // <path>"); they stay held until the object is destroyed, and the check below reads
    // them. Then, when an earlier run left its record (RecordPath), finishes that run:
    // - a record cut short (the earlier run stopped while writing it, before any rename) is
    //   removed and the run goes on;
    // - when every new file still waits at its new path (it stopped before its first
    //   rename), the record is removed and its folder flushed; the new files are leftovers
    //   that Create() empties;
    // - when some file was renamed, the files that wait are checked replaceable and renamed,
    //   every folder flushed, the record removed and its folder flushed; Finished() then
    //   says what was put in place, and the renamed old paths are opened again, as they now
    //   hold other files.
    // Each failure raises, with every file it opened closed, and leaves:
    // - nothing changed and the record in place, when the record cannot be read ("Cannot
    //   read <record>, ..."), is no record of this program, is damaged, names other files,
    //   or no longer fits the files ("..., but the files have changed since: ..."), or when
    //   reading a file for the check or removing a record cut short fails ("<reason>, while
    //   checking the replacement an earlier run left unfinished (recorded in <record>);
    //   nothing was changed");
    // - no file replaced, when removing the record of a run that renamed nothing, or
    //   flushing its folder, fails ("<reason>, while finishing the replacement an earlier
    //   run left unfinished (recorded in <record>); no file was replaced");
    // - the renames done so far, and the record unless its own removal or folder flush
    //   failed, when finishing the renames fails (the same opening, then "; nothing was
    //   changed" when nothing was renamed yet, else ", after <what was renamed>; the next
    //   run goes on"): the next transaction goes on from there;
    // - the earlier replacement finished and its record gone, when opening a renamed old
    //   path again fails ("<reason>. Before that, the run finished the replacement ...").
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

    // Replaces every old file with its new one, once all writes are done, in these steps:
    // drops the old files' cached pages, flushes every new file (the last first), checks
    // every old file replaceable, keeps backups where asked, flushes the new files' folders,
    // writes and flushes the commit record and its folder, renames the new files in order
    // one right after the other, flushes each file's folder and removes the record. Its
    // test steps (test_hooks.h): "file-synced" after each flush but the last, "synced",
    // "checked", "recorded", "replaced" after each rename, "folder-synced" after each folder
    // flush but the last, "folders-synced". A failure leaves:
    // - of a flush of a new file: the old files as they were; its own message; the
    //   destructor removes the new files;
    // - from the check up to and including the first rename: the old files as they were,
    //   the complete new files at their new paths and this run's record removed (when it
    //   can be), "<reason>. Nothing was replaced; ...";
    // - of a later rename: the files before it replaced, the rest waiting at their new
    //   paths and the record in place, "<reason>. The ... was already replaced and no longer
    //   matches ...": the next transaction over the same files finishes the replacement;
    // - of a folder flush after the renames: every file replaced and the record in place
    //   (the next transaction drops it), "<reason>. ... replaced, but the change may not
    //   survive a power cut".
    // A record that cannot be removed at the end is left for the next transaction to drop;
    // the run still succeeds. Called once.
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
