#include "fold.h"

#include <algorithm>
#include <map>

#include "file.h"
#include "formats.h"
#include "patch_list.h"
#include "patch_source.h"
#include "progress.h"

namespace quorvane {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::uint64_t PatchesOf(const FoldKind& kind, const std::vector<CensusLine>& census) {
    for (const CensusLine& line : census) {
        if (line.FileId == kind.FileId) {
            return line.Entries;
        }
    }
    return 0;
}

// Folds one kind of the folder and says how it ended; a failure of the kind is its
// outcome, never an exception.
KindOutcome FoldOneKind(const FoldKind& kind, const FoldRequest& request,
                        const std::vector<std::string>& names, std::uint64_t patches,
                        FoldObserver& observer, FileSystem& fs) {
    KindOutcome outcome;
    outcome.Kind = &kind;
    outcome.Patches = patches;
    if (patches == 0) {
        outcome.Status = FoldStatus::NoPatches;
        return outcome;
    }
    KindFiles files = FindKindFiles(kind, request.Dir, names);
    if (!files.Missing.empty()) {
        outcome.Status = FoldStatus::Missing;
        outcome.Files = std::move(files.Missing);
        return outcome;
    }
    if (!files.Ambiguous.empty()) {
        outcome.Status = FoldStatus::Refused;
        outcome.Message = "the folder " + request.Dir + " holds both " + files.Ambiguous +
                          ", which differ only in case";
        return outcome;
    }
    ProgressDisplay& progress = observer.StartKind(kind);
    try {
        outcome.Result = FoldKindFiles(KindPaths(kind, std::move(files.Paths)), request.PatchPath,
                                       request.Options, progress, fs);
        outcome.Status = FoldStatus::Folded;
        outcome.Files = std::move(files.Names);
    } catch (const EFoldCancelled& e) {
        outcome.Status = FoldStatus::Cancelled;
        outcome.Message = e.Message();
    } catch (const EFoldRefused& e) {
        outcome.Status = FoldStatus::Refused;
        outcome.Message = e.Message();
    } catch (const Exception& e) {
        outcome.Status = FoldStatus::Failed;
        outcome.Message = e.Message();
    } catch (const std::exception& e) {
        // Not the engine's own (out of memory, for one): still a failed kind.
        outcome.Status = FoldStatus::Failed;
        outcome.Message = e.what();
    }
    return outcome;
}

}  // namespace

std::vector<CensusLine> TakeCensus(const std::string& patchPath, FileSystem& fs) {
    const auto patchFile = fs.OpenExclusive(patchPath);
    // Each entry as its FileId and block in one number: sorted, the FileIds' entries stand
    // together and equal blocks side by side.
    std::vector<std::uint64_t> keys;
    std::map<std::uint32_t, std::uint64_t> bytes;
    ReadPatchTable(*patchFile, [&](std::uint32_t, const TVerdataEntry& entry) {
        keys.push_back(std::uint64_t{entry.FileId} << 32 | entry.Block);
        bytes[entry.FileId] += entry.Length;
    });
    std::sort(keys.begin(), keys.end());
    std::vector<CensusLine> census;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto fileId = static_cast<std::uint32_t>(keys[i] >> 32);
        if (census.empty() || census.back().FileId != fileId) {
            census.push_back({fileId, FindFoldKind(fileId), 0, bytes[fileId], 0});
        }
        ++census.back().Entries;
        if (i == 0 || keys[i] != keys[i - 1]) {
            ++census.back().Blocks;
        }
    }
    return census;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

KindFiles FindKindFiles(const FoldKind& kind, const std::string& dir,
                        const std::vector<std::string>& names) {
    KindFiles found;
    std::vector<std::string> paths;
    std::vector<std::string> foundNames;
    for (std::size_t i = 0; i < kind.FileCount(); ++i) {
        std::vector<const std::string*> matches;
        for (const std::string& name : names) {
            if (SameWithoutCase(name, kind.Files[i])) {
                matches.push_back(&name);
            }
        }
        if (matches.empty()) {
            found.Missing.emplace_back(kind.Files[i]);
        } else if (matches.size() > 1 && found.Ambiguous.empty()) {
            std::sort(matches.begin(), matches.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            for (const std::string* match : matches) {
                found.Ambiguous += (found.Ambiguous.empty() ? "" : " and ") + *match;
            }
        } else {
            paths.push_back(JoinPath(dir, *matches.front()));
            foundNames.push_back(*matches.front());
        }
    }
    if (found.Missing.empty() && found.Ambiguous.empty()) {
        found.Paths = std::move(paths);
        found.Names = std::move(foundNames);
    }
    return found;
}

FoldResult FoldKindFiles(const KindPaths& files, const std::string& patchPath,
                         const FoldOptions& options, ProgressDisplay& progress, FileSystem& fs) {
    PatchFileSource source(files.Kind(), patchPath);
    return FoldKindFrom(files, source, options, progress, fs);
}

FoldSummary FoldFolder(const FoldRequest& request, FoldObserver& observer, FileSystem& fs) {
    FoldSummary summary;
    summary.Census = TakeCensus(request.PatchPath, fs);
    const std::vector<std::string> names = fs.ListFolder(request.Dir);
    for (const FoldKind& kind : FoldKinds()) {
        if (!request.Only.empty() &&
            std::find(request.Only.begin(), request.Only.end(), &kind) == request.Only.end()) {
            continue;
        }
        KindOutcome outcome = FoldOneKind(kind, request, names, PatchesOf(kind, summary.Census),
                                          observer, fs);
        if (outcome.Status != FoldStatus::Folded && outcome.Status != FoldStatus::NoPatches) {
            summary.AllFolded = false;
        }
        summary.Cancelled = outcome.Status == FoldStatus::Cancelled;
        observer.KindDone(outcome);
        summary.Outcomes.push_back(std::move(outcome));
        if (summary.Cancelled) {
            break;
        }
    }
    return summary;
}

}  // namespace quorvane
