/*
 * Turns the outcomes of folds and restores into text for the user, without writing to the folder.
 * OutcomeLine puts the kind's name before what OutcomeText says, and OutcomeText draws the counts
 * from FoldedDetail and the untouched files from LeftAlone. BackupsInFolder and OthersLine work
 * from a folder's names and from a census instead of an outcome. The strings carry no line end,
 * and some are empty when there is nothing to say.
 */
#include "engine/fold_lines.h"

#include <algorithm>
#include <cstdint>

#include "engine/exceptions.h"
#include "engine/formats.h"
#include "text.h"

namespace quorvane {

namespace {

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// What a folded kind's line says about the new files.
std::string FoldedDetail(const FoldKind& kind, const FoldResult& r) {
    // The statics line counts as quorvane-convert's summary does: blocks emptied by a
    // patch are among the empty ones, and the index never grows.
    if (kind.FileId == StaticsFileId) {
        return Plural(r.Records, "block", "blocks") + ": " + Text(r.Patched) + " patched, " +
               Text(r.Copied) + " copied, " + Text(r.Empty + r.Emptied) +
               " empty; new data file " + Text(r.DataSize) + " bytes";
    }
    switch (kind.Layout) {
        case FoldLayout::IndexData:
            return Plural(r.Records, "record", "records") + ": " + Text(r.Patched) + " patched, " +
                   Text(r.Emptied) + " emptied, " + Text(r.Copied) + " copied, " + Text(r.Empty) +
                   " empty, " + Text(r.Added) + " added; new data file " + Text(r.DataSize) +
                   " bytes";
        case FoldLayout::FixedGroups:
            return Plural(r.Groups, "group", "groups") + ": " + Text(r.GroupsReplaced) +
                   " replaced";
        case FoldLayout::Container:
            // For FileId 0 the container's groups are reported as blocks and its records as
            // slices; other containers count by entry, where an emptied record reads as removed.
            if (kind.FileId == 0) {
                return Plural(r.Groups, "block", "blocks") + " in " +
                       Plural(r.Records, "slice", "slices") + ": " + Text(r.GroupsReplaced) +
                       " replaced; new container " + Text(r.DataSize) + " bytes";
            }
            return Plural(r.Records, "entry", "entries") + ": " + Text(r.Patched) + " patched, " +
                   Text(r.Emptied) + " removed, " + Text(r.Copied) + " copied, " + Text(r.Added) +
                   " added; new container " + Text(r.DataSize) + " bytes";
    }
    // Reached only by a layout that no case names.
    return "";
}

// The other form of a kind that the folder holds both as MUL files and as a container.
std::string LeftAlone(const KindOutcome& outcome) {
    if (outcome.LeftAlone.empty()) {
        return "";
    }
    // Begins with a semicolon because it is appended to a finished sentence; the verb follows the
    // number of names.
    return "; " + Joined(outcome.LeftAlone, " and ") + " left as " +
           (outcome.LeftAlone.size() == 1 ? "it is" : "they are");
}

}  // namespace

// `diffs` says that the outcome comes from diff files, which changes the NoPatches text and adds
// the note on repeated blocks. From the request only Options.DryRun and Dir are read.
std::string OutcomeText(const KindOutcome& outcome, const FoldRequest& request, bool diffs) {
    switch (outcome.Status) {
        case FoldStatus::Folded:
            // A kind whose result would equal its files byte for byte was left alone.
            if (outcome.Result.Unchanged) {
                return "nothing to change (" + Plural(outcome.Result.Patches, "patch", "patches") +
                       " already in " + Joined(outcome.Files, " and ") + ")" + LeftAlone(outcome);
            }
            return std::string(request.Options.DryRun ? "would fold " : "folded ") +
                   Plural(outcome.Result.Patches, "patch", "patches") + " into " +
                   Joined(outcome.Files, " and ") + " (" +
                   FoldedDetail(outcome.Into != nullptr ? *outcome.Into : *outcome.Kind,
                                outcome.Result) +
                   (diffs && outcome.Result.Repeated > 0
                        ? "; " + Plural(outcome.Result.Repeated, "block", "blocks") +
                              " named more than once, the last entry folded"
                        : "") +
                   ")" + LeftAlone(outcome);
        case FoldStatus::NoPatches:
            return diffs ? "no diff files" : "no patches";
        case FoldStatus::Missing:
            // For this status Files holds the names that were not found, not the files folded.
            return Plural(outcome.Patches, "patch", "patches") + " not folded: files missing in " +
                   request.Dir + ": " + Joined(outcome.Files, ", ");
        case FoldStatus::Refused:
            return "refused: " + outcome.Message;
        case FoldStatus::Failed:
            return "failed: " + Explained(outcome.Message, outcome.Reason);
        case FoldStatus::Cancelled:
            return "cancelled, its files unchanged";
    }
    return "";
}

std::string OutcomeLine(const KindOutcome& outcome, const FoldRequest& request, bool diffs) {
    const std::string text = OutcomeText(outcome, request, diffs);
    // Kind must be set, as it is read without a test.
    const std::string name(outcome.Kind->Name);
    return text.empty() ? name : name + ": " + text;
}

// The wording follows the number of files: one is restored "from its backup", several "from their
// backups".
std::string RestoreText(const RestoreOutcome& outcome) {
    switch (outcome.What) {
        case RestoreOutcome::Status::Restored:
            return "restored " + Joined(outcome.Files, " and ") +
                   (outcome.Files.size() == 1 ? " from its backup" : " from their backups");
        case RestoreOutcome::Status::NoBackup:
            return "no backup";
        case RestoreOutcome::Status::Failed:
            return "failed: " + outcome.Message;
        case RestoreOutcome::Status::Cancelled:
            return "cancelled, its files unchanged";
    }
    return "";
}

std::vector<std::string> BackupsInFolder(const std::string& dir,
                                         const std::vector<std::string>& names) {
    std::vector<std::string> backups;
    for (const FoldKind* kind : RestoreKindsIn(dir, names)) {
        // Both forms are looked at, since a folder may hold backups of the MUL files and of the
        // container. The second pointer is null for a kind without a container form.
        for (const FoldKind* form : {kind, ContainerFormOf(*kind)}) {
            if (form == nullptr) {
                continue;
            }
            // The restore puts back only a form whose files are all there.
            const KindFiles files = FindKindFiles(*form, dir, names);
            for (const std::string& name : files.Names) {
                // The backup's name is the file's name as the folder spells it plus ".bak",
                // compared with regard to case: for Map1.mul only Map1.mul.bak is found.
                if (std::find(names.begin(), names.end(), name + ".bak") != names.end()) {
                    backups.push_back(name + ".bak");
                }
            }
        }
    }
    return backups;
}

// Sums the entries of the FileIds that no kind claims and lists them in census order. FileId 40
// with 3 entries and 50 with 2 give a total of 5 and the list "40 (3), 50 (2)".
std::string OthersLine(const std::vector<CensusLine>& census) {
    std::uint64_t entries = 0;
    std::string ids;
    for (const CensusLine& line : census) {
        if (line.Kind == nullptr) {
            entries += line.Entries;
            ids += (ids.empty() ? "" : ", ") + Text(line.FileId) + " (" + Text(line.Entries) + ")";
        }
    }
    // A census line exists only for a FileId with entries, so a sum of 0 means that there was no
    // unknown FileId, and the caller gets an empty string.
    if (entries == 0) {
        return "";
    }
    return "other: " + Plural(entries, "entry", "entries") + " not folded, of FileIds " + ids;
}

}  // namespace quorvane
