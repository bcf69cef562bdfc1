// The convert run: folds every statics patch of a patch file into the statics index and
// data files, and puts the rewritten pair in place of the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transaction.h"

namespace quorvane {

class FileSystem;
class ProgressDisplay;

// What a completed run did; callers that show nothing but failures may ignore it.
struct ConvertResult {
    std::uint64_t BlocksPatched = 0;  // blocks that took a statics patch's data
    std::uint64_t BlocksCopied = 0;   // blocks that kept their old data
    std::uint64_t BlocksEmpty = 0;    // blocks written as the empty record
    std::uint64_t DataSize = 0;       // size of the new statics data file in bytes
    // One line when the run first finished a replacement that an earlier run left
    // unfinished (see Transaction::Finished); empty otherwise.
    std::string FinishedEarlier;
    // With backups kept: the backups that existed already and were kept as they were.
    std::vector<std::string> BackupsKept;
};

// The path with its last three characters replaced by "new" (no notion of an extension:
// "Statics0.mul" gives "Statics0.new", "staidx" gives "stanew"). Raises ERangeError
// "Range check error" for a path of fewer than three characters.
std::string MakeNewFileName(const std::string& path);

// The same with "bak": where the run keeps the old file when asked to ("staidx0.bak").
std::string MakeBackupFileName(const std::string& path);

// Rebuilds the statics index and data files named by `indexPath` and `dataPath` with the
// statics patches of the patch file at `patchPath`, showing progress on `progress`, and
// replaces both old files with the new ones (engine/transaction.h), first finishing a
// replacement of the same two files that an earlier run left unfinished. Every failure
// raises an Exception carrying its message; the old files are then left exactly as they
// were unless the message says otherwise, and the new files are removed unless the message
// names them; where the run first finished an earlier run's replacement, the message ends
// by saying so. The run catches only to add to messages: the replacement what was and was
// not replaced, the run that an earlier replacement was finished before the failure.
ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress);

// The same on a given file system (tests put in-memory or failing ones here), with the
// replacement's options (keeping each replaced file under MakeBackupFileName, an existing
// backup kept as it is).
ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress,
                             FileSystem& fileSystem, const TransactionOptions& options = {});

}  // namespace quorvane
