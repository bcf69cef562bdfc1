/*
 * Merges patches into a client folder's files one kind at a time and reports how each attempt
 * ended. FoldFolder first takes the patch table's census and the folder's file names, and
 * FoldOneKind then picks a kind's files and folds them; FoldDiffs does the like per facet through
 * FoldFacetKind, with diff files as the source. Both paths run the fold inside FoldFound, which
 * turns exceptions into a status, and pass the outcome to Record, whose false result ends the run
 * after a cancellation. File names are listed once at the start, so later lookups work on that
 * snapshot.
 */
#include "fold.h"

#include <algorithm>
#include <map>

#include "copier.h"
#include "diff_source.h"
#include "file.h"
#include "formats.h"
#include "patch_list.h"
#include "patch_source.h"
#include "progress.h"
#include "text.h"

namespace quorvane {

namespace {

// Gives the number of table entries, not of distinct blocks: 3 entries that name 2 blocks count as
// 3. A FileId without a census line has no entries, and the 0 makes FoldOneKind answer NoPatches.
std::uint64_t PatchesOf(const FoldKind& kind, const std::vector<CensusLine>& census) {
    for (const CensusLine& line : census) {
        if (line.FileId == kind.FileId) {
            return line.Entries;
        }
    }
    return 0;
}

// Folds a kind whose files were all found, and says how it ended in `outcome`; a failure
// of the kind is its outcome, never an exception.
template <typename Fold>
void FoldFound(KindOutcome& outcome, const KindPaths& paths, std::vector<std::string> names,
               Fold&& fold, FoldObserver& observer) {
    ProgressDisplay& progress = observer.StartKind(*outcome.Kind);
    try {
        // The status becomes Folded only once the fold has returned, and the names move in after
        // that, so Files stays empty when the fold raises.
        outcome.Result = fold(paths, progress);
        outcome.Status = FoldStatus::Folded;
        outcome.Files = std::move(names);
    } catch (const EFoldCancelled& e) {
        // C++ takes the first handler that fits, so the narrower types must stay ahead of
        // Exception; a type derived from it and placed behind it would end as a plain Failed.
        outcome.Status = FoldStatus::Cancelled;
        outcome.Message = e.Message();
    } catch (const EFoldRefused& e) {
        outcome.Status = FoldStatus::Refused;
        outcome.Message = e.Message();
    } catch (const EFileError& e) {
        outcome.Status = FoldStatus::Failed;
        outcome.Message = e.Message();
        // Reason is filled in this handler alone; the other failures leave it empty.
        outcome.Reason = e.Reason();
    } catch (const Exception& e) {
        outcome.Status = FoldStatus::Failed;
        outcome.Message = e.Message();
    } catch (const std::exception& e) {
        // Not the engine's own (out of memory, for one): still a failed kind.
        outcome.Status = FoldStatus::Failed;
        outcome.Message = e.what();
    }
}

// Adds a kind's outcome to the summary and tells the observer; false when the kind was
// cancelled, so that no further kind starts.
bool Record(FoldSummary& summary, KindOutcome outcome, FoldObserver& observer) {
    // A kind without patches had nothing to fold, so it does not count against AllFolded; Missing,
    // Refused, Failed and Cancelled do.
    if (outcome.Status != FoldStatus::Folded && outcome.Status != FoldStatus::NoPatches) {
        summary.AllFolded = false;
    }
    // A plain assignment is enough because the callers start no further kind once this is true, so
    // a later outcome cannot reset it.
    summary.Cancelled = outcome.Status == FoldStatus::Cancelled;
    // The observer must see the outcome before the next line moves its strings and lists into the
    // summary.
    observer.KindDone(outcome);
    summary.Outcomes.push_back(std::move(outcome));
    return !summary.Cancelled;
}

// Decides the outcome of a kind whose files are not all in the folder, or not once each
// without regard to case; false when every file was found.
bool NotFound(KindOutcome& outcome, KindFiles& files, const std::string& dir) {
    // Missing files are reported ahead of ambiguous ones, so a kind with both problems ends as
    // Missing. The list is moved out of `files`, which callers drop after a true result.
    if (!files.Missing.empty()) {
        outcome.Status = FoldStatus::Missing;
        outcome.Files = std::move(files.Missing);
        return true;
    }
    if (!files.Ambiguous.empty()) {
        outcome.Status = FoldStatus::Refused;
        outcome.Message =
            "the folder " + dir + " holds both " + files.Ambiguous + ", which differ only in case";
        return true;
    }
    return false;
}

// Folds one kind of the folder and says how it ended; a failure of the kind is its
// outcome, never an exception.
KindOutcome FoldOneKind(const FoldKind& kind, const FoldRequest& request,
                        const std::vector<std::string>& names, std::uint64_t patches,
                        FoldObserver& observer, FileSystem& fs) {
    KindOutcome outcome;
    outcome.Kind = &kind;
    outcome.Patches = patches;
    // Decided before the folder's files are looked up, so a kind without patches is NoPatches even
    // when its files are absent.
    if (patches == 0) {
        outcome.Status = FoldStatus::NoPatches;
        return outcome;
    }
    FoldTarget target = ChooseFoldFiles(kind, request.Dir, names, request.Prefer);
    KindFiles& files = target.Files;
    // Into stays null when the kind's own files are the target; it names a kind only when the
    // container was chosen. Code that needs the layout written must therefore fall back to Kind.
    outcome.Into = target.Into == &kind ? nullptr : target.Into;
    outcome.LeftAlone = std::move(target.LeftAlone);
    if (NotFound(outcome, files, request.Dir)) {
        return outcome;
    }
    // The paths are bound to the kind chosen as target, not to `kind`, so that a container is
    // folded by the container's layout. Paths and Names are separate members, so the two moves do
    // not disturb each other.
    FoldFound(outcome, KindPaths(*target.Into, std::move(files.Paths)), std::move(files.Names),
              [&](const KindPaths& paths, ProgressDisplay& progress) {
                  return FoldKindFiles(paths, request.PatchPath, request.Options, progress, fs);
              },
              observer);
    return outcome;
}

}  // namespace

// Makes one pass over the table to collect keys and byte sums, sorts the keys, then makes one pass
// over them to build the lines. Entries with the same FileId need not stand together in the table.
// An empty table gives an empty census.
std::vector<CensusLine> TakeCensus(const std::string& patchPath, FileSystem& fs) {
    const auto patchFile = fs.OpenExclusive(patchPath);
    // Each entry as its FileId and block in one number: sorted, the FileIds' entries stand
    // together and equal blocks side by side.
    std::vector<std::uint64_t> keys;
    std::map<std::uint32_t, std::uint64_t> bytes;
    ReadPatchTable(*patchFile, [&](std::uint32_t, const TVerdataEntry& entry) {
        // The FileId takes the high 32 bits, so it decides the sort order before the block does.
        // FileId 4 with block 7 becomes 4 * 4294967296 + 7 = 17179869191, and shifting right by 32
        // gives 4 back. The widening must come before the shift, or the FileId would be shifted
        // out of a 32-bit number.
        keys.push_back(std::uint64_t{entry.FileId} << 32 | entry.Block);
        // Lengths are summed here because the sorted keys no longer carry them.
        bytes[entry.FileId] += entry.Length;
    });
    std::sort(keys.begin(), keys.end());
    std::vector<CensusLine> census;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto fileId = static_cast<std::uint32_t>(keys[i] >> 32);
        // The keys are sorted, so a FileId that differs from the last line's has not been seen
        // before and starts a new line.
        if (census.empty() || census.back().FileId != fileId) {
            census.push_back({fileId, FindFoldKind(fileId), 0, bytes[fileId], 0});
        }
        ++census.back().Entries;
        // Equal keys are neighbours, so a block counts only at its first key. Blocks 5, 5 and 9 of
        // one FileId give Entries 3 and Blocks 2. The first key of a new FileId differs from its
        // predecessor even when the block is the same.
        if (i == 0 || keys[i] != keys[i - 1]) {
            ++census.back().Blocks;
        }
    }
    return census;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty folder leaves the name relative; a slash put before it would make it a path from
    // the root.
    if (dir.empty()) {
        return name;
    }
    const char last = dir.back();
    // Both separators are accepted at the end, so "client/" and "client\" get no second one, while
    // "client" with "map1.mul" becomes "client/map1.mul".
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

KindFiles FindKindFiles(const FoldKind& kind, const std::string& dir,
                        const std::vector<std::string>& names) {
    KindFiles found;
    std::vector<std::string> paths;
    std::vector<std::string> foundNames;
    // Goes through the kind's files in their own order, which keeps Paths and Names parallel to
    // kind.Files whatever order the folder lists them in.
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
            // Sorting makes the message independent of the listing order: for map1.mul, a folder
            // with both spellings gives "MAP1.MUL and map1.mul" either way. Only the first
            // ambiguous file is described.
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
    // Paths and Names are handed over all or nothing, so a caller never gets a partial set whose
    // positions no longer match the kind's files. One missing file of two leaves both lists empty.
    if (found.Missing.empty() && found.Ambiguous.empty()) {
        found.Paths = std::move(paths);
        found.Names = std::move(foundNames);
    }
    return found;
}

FoldTarget ChooseFoldFiles(const FoldKind& kind, const std::string& dir,
                           const std::vector<std::string>& names, FoldPrefer prefer) {
    // Starts with the kind's own files as the answer, so each early return below reports what was
    // found or is missing of those.
    FoldTarget target{&kind, FindKindFiles(kind, dir, names), {}};
    const FoldKind* form = ContainerFormOf(kind);
    if (form == nullptr) {
        return target;
    }
    KindFiles container = FindKindFiles(*form, dir, names);
    const bool hasMul = target.Files.Missing.empty() && target.Files.Ambiguous.empty();
    // An incomplete container does not count as a second form. The own files remain the target
    // even if they are incomplete too, and their missing names are the ones reported.
    if (!container.Missing.empty()) {
        return target;
    }
    // The container wins by preference, or because the own files are missing or ambiguous;
    // FoldPrefer::Mul matters only when the own files are complete.
    if (!hasMul || prefer == FoldPrefer::Container) {
        // The names must be taken before the next line overwrites Files. They are empty when the
        // own files were not all found, so LeftAlone then lists nothing.
        target.LeftAlone = std::move(target.Files.Names);
        target.Files = std::move(container);
        target.Into = form;
    } else {
        target.LeftAlone = std::move(container.Names);
    }
    return target;
}

FoldResult FoldKindFiles(const KindPaths& files, const std::string& patchPath,
                         const FoldOptions& options, ProgressDisplay& progress, FileSystem& fs) {
    // The source is built for the kind the paths belong to, which is the container's kind when
    // ChooseFoldFiles picked the container.
    PatchFileSource source(files.Kind(), patchPath);
    return FoldKindFrom(files, source, options, progress, fs);
}

FoldSummary FoldFolder(const FoldRequest& request, FoldObserver& observer, FileSystem& fs) {
    FoldSummary summary;
    // The table and the folder are read before a kind starts, so an exception from either leaves
    // the client files untouched.
    summary.Census = TakeCensus(request.PatchPath, fs);
    const std::vector<std::string> names = fs.ListFolder(request.Dir);
    for (const FoldKind& kind : FoldKinds()) {
        if (!request.Only.empty() &&
            std::find(request.Only.begin(), request.Only.end(), &kind) == request.Only.end()) {
            continue;
        }
        if (!Record(summary, FoldOneKind(kind, request, names, PatchesOf(kind, summary.Census),
                                         observer, fs),
                    observer)) {
            break;
        }
    }
    return summary;
}

}  // namespace quorvane

// ---- The diff files of the facets ---------------------------------------------------

namespace quorvane {

namespace {

const FoldKind& FacetKind(int facet, DiffKind kind) {
    return kind == DiffKind::Map ? FacetMapKind(facet) : FacetStaticsKind(facet);
}

// Writes `to`, which must not exist, as a copy of `from`: through `to`.new, flushed, then
// renamed, so that `to` never names a partial copy.
void CopyToNewFile(FileSystem& fs, const std::string& from, const std::string& to) {
    // Checked up front because the Replace at the end would otherwise put the copy in the place of
    // a file already there.
    if (fs.FileExists(to)) {
        throw Exception("The file " + to + " exists already");
    }
    const auto in = fs.OpenExclusive(from);
    const std::string temp = AppendNew(to);
    try {
        {
            const auto out = fs.CreateExclusive(temp, from);
            OutputBuffer buffer(*out);
            const std::uint64_t size = in->Size();
            // Copies in pieces of at most OutputBufferSize: a file of two and a half buffers takes
            // three rounds, the last with the half. An empty file skips the loop and still yields
            // an empty copy.
            for (std::uint64_t at = 0; at < size;) {
                const std::uint64_t count = std::min<std::uint64_t>(size - at, OutputBufferSize);
                buffer.AppendFrom(*in, at, count);
                at += count;
            }
            // The order matters: Sync can only make durable what the buffer has already passed on
            // to the file.
            buffer.Flush();
            out->Sync();
        }
        // The block above has ended, so the output file is closed before its name changes.
        fs.Replace(temp, to);
    } catch (const Exception&) {
        // The inner try keeps a failed removal from hiding the first error, which the throw below
        // passes on.
        try {
            fs.Remove(temp);
        } catch (const Exception&) {
            // Left as a leftover: the next copy empties and rewrites it.
        }
        throw;
    }
    // The new name is an entry of the folder, so the folder is synced after the rename.
    fs.SyncFolderOf(to);
}

// The count only informs the outcome. Damage is swallowed here because the fold reads the same
// diffs inside FoldFound, where the error becomes the kind's status.
std::uint64_t DiffCount(const DiffFiles& diffs, FileSystem& fs) {
    try {
        return TakeDiffCensus(diffs, fs).Blocks;
    } catch (const Exception&) {
        return 0;  // damaged: the fold says why when it gets there
    }
}

// Settles the cases in order: no diffs, an incomplete set of diffs, a facet to be made anew, a
// facet whose files are absent, and last the plain fold into existing files. Patches is set after
// the first two, so those outcomes carry 0.
KindOutcome FoldFacetKind(int facet, DiffKind kind, const DiffFiles& diffs,
                          const DiffRequest& request, const std::vector<std::string>& names,
                          FoldObserver& observer, FileSystem& fs) {
    const FoldKind& target = FacetKind(facet, kind);
    KindOutcome outcome;
    outcome.Kind = &target;
    if (diffs.Found.empty()) {
        outcome.Status = FoldStatus::NoPatches;
        return outcome;
    }
    if (!diffs.Complete()) {
        outcome.Status = FoldStatus::Refused;
        outcome.Message = "the diff files of facet " + std::to_string(facet) +
                          " are incomplete: " + Joined(diffs.Missing, ", ") + " missing in " +
                          request.Dir;
        return outcome;
    }
    outcome.Patches = DiffCount(diffs, fs);
    KindFiles files = FindKindFiles(target, request.Dir, names);
    const FoldKind& base = FacetKind(0, kind);
    if (request.MakeFacet == facet) {
        // Collects even a partial set: one of the facet's two statics files is enough to refuse,
        // since making the facet writes both.
        std::vector<std::string> present;
        for (std::size_t i = 0; i < target.FileCount(); ++i) {
            for (const std::string& name : names) {
                if (SameWithoutCase(name, target.Files[i])) {
                    present.push_back(name);
                }
            }
        }
        if (!present.empty()) {
            outcome.Status = FoldStatus::Refused;
            outcome.Message = "--make-facet " + std::to_string(facet) +
                              " writes the facet's files anew, but the folder " + request.Dir +
                              " holds " + Joined(present, " and ") + " already";
            return outcome;
        }
        KindFiles baseFiles = FindKindFiles(base, request.Dir, names);
        if (!baseFiles.Missing.empty()) {
            outcome.Status = FoldStatus::Missing;
            outcome.Files = std::move(baseFiles.Missing);
            return outcome;
        }
        // These names come from the kind's table, as the folder has no spelling of its own for
        // them yet. They follow the kind's file order, so made[i] is the copy of facet 0's file i.
        std::vector<std::string> made;
        for (std::size_t i = 0; i < target.FileCount(); ++i) {
            made.push_back(JoinPath(request.Dir, std::string(target.Files[i])));
        }
        std::vector<std::string> madeNames(target.Files.begin(),
                                           target.Files.begin() + target.FileCount());
        // The target facet's kind is paired with facet 0's paths: the fold works by the new
        // facet's rules on the files it starts from.
        FoldFound(
            outcome, KindPaths(target, baseFiles.Paths), madeNames,
            [&](const KindPaths& from, ProgressDisplay& progress) {
                // Built inside the lambda so that an exception from it also becomes the kind's
                // outcome.
                DiffSource source(diffs);
                if (request.Options.DryRun) {
                    // Facet 0's files are what the new facet starts from; a dry run reads them
                    // and writes nothing.
                    return FoldKindFrom(from, source, request.Options, progress, fs);
                }
                for (std::size_t i = 0; i < made.size(); ++i) {
                    CopyToNewFile(fs, from.Paths()[i], made[i]);
                }
                // The fold gets the copies, not `from`, so facet 0's files are only read.
                return FoldKindFrom(KindPaths(target, made), source, request.Options, progress, fs);
            },
            observer);
        return outcome;
    }
    if (!files.Missing.empty()) {
        // Applies only when facet 0 has the base files; without them, and for other facets, the
        // case falls through to NotFound and ends as Missing.
        if (facet == 1 && FindKindFiles(base, request.Dir, names).Missing.empty()) {
            // Clients before the separate Trammel files keep Trammel as facet 0's files and
            // facet 1's diffs: folding those into facet 0 would make Felucca Trammel.
            outcome.Status = FoldStatus::Refused;
            outcome.Message =
                "facet 1 has diff files, but the folder " + request.Dir + " has no " +
                Joined(files.Missing, " or ") + ": a client without " +
                (files.Missing.size() == 1 ? "it" : "them") + " keeps Trammel as " +
                Joined(std::vector<std::string>(base.Files.begin(),
                                                base.Files.begin() + base.FileCount()),
                       " and ") +
                " with these diffs, and folding them there would turn Felucca into Trammel; "
                "--make-facet 1 writes the facet's own files from facet 0's and the diffs";
            return outcome;
        }
    }
    if (NotFound(outcome, files, request.Dir)) {
        return outcome;
    }
    FoldFound(outcome, KindPaths(target, std::move(files.Paths)), std::move(files.Names),
              [&](const KindPaths& paths, ProgressDisplay& progress) {
                  DiffSource source(diffs);
                  return FoldKindFrom(paths, source, request.Options, progress, fs);
              },
              observer);
    return outcome;
}

// An empty list means no restriction, so it lets any facet through.
bool Wanted(const std::vector<int>& facets, int facet) {
    return facets.empty() || std::find(facets.begin(), facets.end(), facet) != facets.end();
}

// The blocks of `patches` that the patch file's entries of `fileId` also name.
std::uint64_t AlsoPatched(const std::vector<KindPatch>& patches,
                          const std::vector<std::uint32_t>& patched) {
    // Blocks are made unique first, so a block the diffs name twice counts once. `patched` must be
    // sorted for the binary search, but may hold duplicates: diffs 3, 3, 7 against 3, 3, 9 give 1.
    std::vector<std::uint32_t> blocks;
    for (const KindPatch& patch : patches) {
        blocks.push_back(patch.Block);
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    std::uint64_t both = 0;
    for (std::uint32_t block : blocks) {
        both += std::binary_search(patched.begin(), patched.end(), block);
    }
    return both;
}

}  // namespace

FoldSummary FoldDiffs(const DiffRequest& request, FoldObserver& observer, FileSystem& fs) {
    FoldSummary summary;
    const std::vector<std::string> names = fs.ListFolder(request.Dir);
    // The break further down leaves only the loop over the two kinds; the test of Cancelled here
    // is what stops the remaining facets.
    for (int facet = 0; facet < FacetCount && !summary.Cancelled; ++facet) {
        if (!Wanted(request.Facets, facet)) {
            continue;
        }
        for (const DiffKind kind : {DiffKind::Map, DiffKind::Statics}) {
            if (!request.Only.empty() &&
                std::find(request.Only.begin(), request.Only.end(), kind) == request.Only.end()) {
                continue;
            }
            // Looked up before the skip below, since a facet asked for by number still gets a
            // NoPatches outcome when it has no diffs.
            const DiffFiles diffs = FindDiffFiles(facet, kind, request.Dir, names);
            if (diffs.Found.empty() && request.Facets.empty()) {
                continue;  // a facet without diffs of the kind gets no line unless asked for
            }
            if (!Record(summary, FoldFacetKind(facet, kind, diffs, request, names, observer, fs),
                        observer)) {
                break;
            }
        }
    }
    return summary;
}

std::vector<DiffListing> ListDiffs(const std::string& dir, const std::vector<int>& facets,
                                   FileSystem& fs) {
    const std::vector<std::string> names = fs.ListFolder(dir);
    // The patch file's map and statics blocks, sorted, for facet 0.
    std::vector<std::uint32_t> patchedMap, patchedStatics;
    // The patch file is optional here: without it both lists stay empty and the overlap counts are
    // 0. An error while reading it goes to the caller, unlike damage in the diffs, which is
    // recorded per facet.
    for (const std::string& name : names) {
        if (SameWithoutCase(name, "verdata.mul")) {
            const auto patchFile = fs.OpenExclusive(JoinPath(dir, name));
            ReadPatchTable(*patchFile, [&](std::uint32_t, const TVerdataEntry& entry) {
                if (entry.FileId == 0) {
                    patchedMap.push_back(entry.Block);
                } else if (entry.FileId == StaticsFileId) {
                    patchedStatics.push_back(entry.Block);
                }
            });
        }
    }
    // AlsoPatched searches these lists by halving, so they must be sorted before the facets are
    // gone through.
    std::sort(patchedMap.begin(), patchedMap.end());
    std::sort(patchedStatics.begin(), patchedStatics.end());

    std::vector<DiffListing> listings;
    for (int facet = 0; facet < FacetCount; ++facet) {
        if (!Wanted(facets, facet)) {
            continue;
        }
        DiffListing listing;
        listing.Facet = facet;
        for (const DiffKind kind : {DiffKind::Map, DiffKind::Statics}) {
            const DiffFiles diffs = FindDiffFiles(facet, kind, dir, names);
            listing.Files.insert(listing.Files.end(), diffs.Found.begin(), diffs.Found.end());
            if (!diffs.Complete()) {
                // A kind with no diff files at all is merely absent; only a partial set is damage.
                // The first damage found is kept, so the map's is not overwritten by that of the
                // statics.
                if (!diffs.Found.empty() && listing.Damage.empty()) {
                    listing.Damage = "incomplete: " + Joined(diffs.Missing, ", ") + " missing";
                }
                continue;
            }
            try {
                DiffSource source(diffs);
                const auto data = fs.OpenExclusive(source.DataPath());
                std::vector<KindPatch> patches = source.Patches(*data, fs);
                std::uint64_t empty = 0;
                for (const KindPatch& patch : patches) {
                    // The comparison adds 1 for a patch of length 0. The count is kept for the
                    // statics only.
                    empty += patch.Length == 0;
                }
                OrderByBlock(patches);
                const std::uint64_t repeated = RepeatedBlocks(patches);
                if (kind == DiffKind::Map) {
                    // Set after the diffs have been read, so damaged diffs leave the flag false
                    // and their counts at 0, with the cause in Damage.
                    listing.HasMap = true;
                    listing.MapBlocks = patches.size();
                    listing.MapRepeated = repeated;
                    // The two lists describe facet 0's blocks only; the same block number in
                    // another facet is a different place, so it counts as 0 there.
                    listing.MapAlsoPatched = facet == 0 ? AlsoPatched(patches, patchedMap) : 0;
                } else {
                    listing.HasStatics = true;
                    listing.StaticsBlocks = patches.size();
                    listing.StaticsRepeated = repeated;
                    listing.StaticsEmpty = empty;
                    listing.StaticsAlsoPatched =
                        facet == 0 ? AlsoPatched(patches, patchedStatics) : 0;
                }
            } catch (const Exception& e) {
                // The loop goes on after a failure, so damaged map diffs do not keep the statics
                // from being listed.
                if (listing.Damage.empty()) {
                    listing.Damage = e.Message();
                }
            }
        }
        // A facet without files is left out of a general listing but kept when the caller named
        // facets.
        if (!listing.Files.empty() || !facets.empty()) {
            listings.push_back(std::move(listing));
        }
    }
    return listings;
}

}  // namespace quorvane
