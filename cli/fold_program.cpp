/*
 * Runs the fold of a patch file or of diff files into a client folder, the listing of either
 * source and the restoring of backups, as the command line asks. ParseFoldArguments settles the
 * action and refuses combinations that do not go together; RunFoldProgram then branches to the
 * diffs, the restore, the census or the fold. During a fold the engine calls a ProgramObserver,
 * which owns the current bar and prints a kind's lines when it is done. The stop flag is handed to
 * the engine, and a cancelled run skips its closing text and takes its exit status from the
 * signal. Output errors count too: a fold that succeeded but could not be reported returns 1.
 */
#include "cli/fold_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>

#include "cli/program.h"
#include "cli/shapes.h"
#include "cli/signals.h"
#include "cli/terminal_progress.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/diff_source.h"
#include "engine/fold.h"
#include "engine/fold_lines.h"
#include "engine/formats.h"
#include "engine/restore.h"
#include "quorvane_version.h"
#include "engine/text.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-fold";
constexpr const char* Version = QUORVANE_VERSION;

void PrintHelp(std::FILE* out) {
    // The four usage lines take Program once each, so a new usage line needs one more argument at
    // the end.
    std::fprintf(out,
                 "Usage: %s [options] PATCHFILE DIR\n"
                 "       %s --list PATCHFILE\n"
                 "       %s --diffs [options] DIR\n"
                 "       %s --restore DIR\n"
                 "Folds the patches of the patch file PATCHFILE (verdata.mul) into the files\n"
                 "of the client folder DIR, kind by kind: each kind's files are found in DIR\n"
                 "by name without regard to case, rewritten beside the old ones and then put\n"
                 "in their place; a kind that fails keeps its old files as they were. The\n"
                 "patch file is not changed.\n"
                 "\n"
                 "Kinds (FileId: files):\n",
                 Program, Program, Program, Program);
    // Built from the fold table, so a kind added there shows up in the help by itself. A second
    // file name is added where the kind has one, and the container after "or" where it has that
    // form too.
    for (const FoldKind& kind : FoldKinds()) {
        std::string files(kind.Files[0]);
        if (kind.FileCount() > 1) {
            files += ", " + std::string(kind.Files[1]);
        }
        if (const FoldKind* form = ContainerFormOf(kind)) {
            files += " or " + std::string(form->Files[0]);
        }
        std::fprintf(out, "  %-9s %2u: %s\n", std::string(kind.Name).c_str(), kind.FileId,
                     files.c_str());
    }
    std::fprintf(out,
                 "\n"
                 "Options:\n"
                 "  --list           print the patch file's entries per FileId (kind, entries,\n"
                 "                   bytes, distinct blocks) and exit; DIR is not read\n"
                 "  --dry-run        check everything a fold checks and print what it would\n"
                 "                   write, but write nothing\n"
                 "  --only KIND,...  fold only these kinds\n"
                 "  --prefer uop|mul where DIR holds a kind both as MUL files and as a UOP\n"
                 "                   container, fold it into the container (uop, the default:\n"
                 "                   the clients that have one read it) or into the MUL files\n"
                 "  --backup         keep each replaced file beside its new one as NAME.bak;\n"
                 "                   an earlier NAME.bak is kept as it is\n"
                 "  --restore DIR    put every NAME.bak of the kinds' files in DIR back in place\n"
                 "                   of NAME, kind by kind, and remove the backup once the\n"
                 "                   restored file is on disk; no PATCHFILE; also every\n"
                 "                   facet's map and statics that a fold of the diffs kept\n"
                 "  --diffs          fold the diff files of every facet in DIR (mapdifl<n>,\n"
                 "                   mapdif<n>, stadifl<n>, stadifi<n>, stadif<n>) into the\n"
                 "                   facet's map<n>.mul, staidx<n>.mul and statics<n>.mul;\n"
                 "                   --only then takes map, statics\n"
                 "  --facets N,...   with --diffs: only these facets (0 to 5)\n"
                 "  --make-facet N   with --diffs: write facet N's files anew from facet 0's\n"
                 "                   and facet N's diffs, leaving facet 0 as it is\n"
                 "  -q, --quiet      draw no progress bar (it is drawn on stderr only when\n"
                 "                   that is a terminal)\n"
                 "  -h, --help       show this help and exit\n"
                 "  -V, --version    show the version and exit\n"
                 "  --               end of options, for paths that begin with '-'\n"
                 "\n"
                 "One line per kind goes to stdout: what was folded into which files, or why\n"
                 "not (no patches, files missing in DIR, refused with the reason, failed with\n"
                 "the message); entries of FileIds no kind has are counted on a last line,\n"
                 "never folded.\n"
                 "Exit status: 0 every kind that has patches was folded, 1 any was not, 2 a\n"
                 "usage error.\n");
}

// Starts from fresh arguments, so whatever was parsed before the error, a half-filled kind list
// included, is dropped.
FoldArguments Usage(std::string error) {
    FoldArguments result;
    result.What = FoldArguments::Action::UsageError;
    result.Error = std::move(error);
    return result;
}

// Joins the names in table order for the messages about --only, which therefore follow the table.
std::string KindNames() {
    std::string names;
    for (const FoldKind& kind : FoldKinds()) {
        names += (names.empty() ? "" : ", ") + std::string(kind.Name);
    }
    return names;
}

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// A kind's line: the shared fold line, or, for the kind a stop signal cancelled, the line
// that names the signal.
std::string KindLine(const KindOutcome& outcome, const FoldRequest& request, bool diffs) {
    if (outcome.Status == FoldStatus::Cancelled) {
        // A cancelled outcome without a recorded signal falls through to the shared line, as there
        // is no signal to name.
        if (const int signal = StopSignal(); signal != 0) {
            return "stopped by " + StopSignalName(signal) + ": " + std::string(outcome.Kind->Name) +
                   " not folded, its files unchanged";
        }
    }
    return OutcomeLine(outcome, request, diffs);
}

// Prints each kind's line as soon as it is done, after its bar.
class ProgramObserver final : public FoldObserver {
  public:
    // The request is kept by reference, so it must outlive the observer. Both callers declare it
    // first.
    ProgramObserver(std::FILE* out, std::FILE* err, bool drawBars, const FoldRequest& request,
                    bool diffs = false)
        : out_(out), err_(err), drawBars_(drawBars), request_(request), diffs_(diffs) {}

    ProgressDisplay& StartKind(const FoldKind& kind) override {
        std::string label(kind.Name);
        // Pads the name to nine characters so that the bars start in one column: "art" gets six
        // spaces. The max keeps a longer name whole, where a plain resize to 9 would cut it.
        label.resize(std::max<std::size_t>(label.size(), 9), ' ');
        // The observer owns the display, and the reference returned below holds until KindDone or
        // the next StartKind replaces it.
        progress_ = std::make_unique<TerminalProgress>(err_, drawBars_, label + " ");
        return *progress_;
    }

    void KindDone(const KindOutcome& outcome) override {
        // The bar is ended before the lines are printed, as both may go to one terminal. The test
        // covers a kind reported without a StartKind, which has no bar to end.
        if (progress_) {
            progress_->Finish();
            progress_.reset();
        }
        // An earlier run's replacement that was finished is told first, since it happened before
        // this kind's own outcome.
        if (!outcome.Result.Finished.empty()) {
            std::fprintf(out_, "%s: %s\n", std::string(outcome.Kind->Name).c_str(),
                         outcome.Result.Finished.c_str());
        }
        std::fprintf(out_, "%s\n", KindLine(outcome, request_, diffs_).c_str());
        for (const std::string& path : outcome.Result.Shared) {
            std::fprintf(out_, "%s: the other names of %s keep the old bytes\n",
                         std::string(outcome.Kind->Name).c_str(), path.c_str());
        }
        if (const std::string kept = KeptBackupsLine(outcome.Result.BackupsKept); !kept.empty()) {
            std::fprintf(out_, "%s: %s\n", std::string(outcome.Kind->Name).c_str(), kept.c_str());
        }
        // Flushing here shows the line at once even when `out` is a file or a pipe, and brings a
        // write error to light while errno still tells its cause. Later failures leave the first
        // one standing.
        if (std::fflush(out_) != 0 && firstError_ == 0) {
            firstError_ = errno;
        }
    }

    // The errno of the first line that could not be written, 0 while every one was.
    int FirstError() const { return firstError_; }

    // For a fold that ends by an exception: KindDone did not come for the kind at work, so its bar
    // is still open and the error message would run into it.
    void Finish() {
        if (progress_) {
            progress_->Finish();
        }
    }

  private:
    std::FILE* out_;
    std::FILE* err_;
    bool drawBars_;
    const FoldRequest& request_;
    bool diffs_;
    std::unique_ptr<TerminalProgress> progress_;
    int firstError_ = 0;
};

void PrintCensus(std::FILE* out, const std::vector<CensusLine>& census,
                 const std::vector<const FoldKind*>& only) {
    std::fprintf(out, "%10s  %-9s %10s %14s %10s\n", "FileId", "kind", "entries", "bytes",
                 "blocks");
    for (const CensusLine& line : census) {
        // An empty `only` lets every line through. Otherwise lines of unknown FileIds drop out as
        // well: their Kind is null, and ReadKinds puts no null into the list.
        if (!only.empty() && std::find(only.begin(), only.end(), line.Kind) == only.end()) {
            continue;
        }
        // A FileId that no kind has keeps its row, with "-" for the name, so the listing still
        // accounts for its entries and bytes.
        const std::string kind = line.Kind != nullptr ? std::string(line.Kind->Name) : "-";
        std::fprintf(out, "%10u  %-9s %10llu %14llu %10llu\n", line.FileId, kind.c_str(),
                     static_cast<unsigned long long>(line.Entries),
                     static_cast<unsigned long long>(line.Bytes),
                     static_cast<unsigned long long>(line.Blocks));
    }
}

// The entries of FileIds the fold does not know: counted, reported, never folded.
void PrintOthers(std::FILE* out, const std::vector<CensusLine>& census) {
    // The line is empty when there is nothing to report, and then no blank line is printed.
    const std::string line = OthersLine(census);
    if (!line.empty()) {
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void PrintDiffListing(std::FILE* out, const std::vector<DiffListing>& listings) {
    for (const DiffListing& facet : listings) {
        // A facet without diff files still gets its line, so that a facet asked for does not just
        // go missing from the listing.
        std::fprintf(out, "facet %d: %s\n", facet.Facet,
                     facet.Files.empty() ? "no diff files" : Joined(facet.Files, ", ").c_str());
        if (facet.HasMap) {
            std::fprintf(out, "  map: %s, %s named more than once, %s also patched by the patch "
                              "file\n",
                         Plural(facet.MapBlocks, "block", "blocks").c_str(),
                         Text(facet.MapRepeated).c_str(), Text(facet.MapAlsoPatched).c_str());
        }
        if (facet.HasStatics) {
            std::fprintf(out, "  statics: %s, %s named more than once, %s empty, %s also patched "
                              "by the patch file\n",
                         Plural(facet.StaticsBlocks, "block", "blocks").c_str(),
                         Text(facet.StaticsRepeated).c_str(), Text(facet.StaticsEmpty).c_str(),
                         Text(facet.StaticsAlsoPatched).c_str());
        }
        // Damage is printed beside the counts and not in their place, so a facet can show both.
        if (!facet.Damage.empty()) {
            std::fprintf(out, "  damaged: %s\n", facet.Damage.c_str());
        }
    }
}

// The diff files of the folder as the source: one line per facet and kind.
int RunDiffFold(const FoldArguments& args, std::FILE* out, std::FILE* err, bool drawBars,
                FileSystem& fs) {
    // Serves the wording of the outcome lines and nothing else: it has no patch path and no stop
    // flag, and the fold itself goes by the DiffRequest below. It stands before the observer,
    // which keeps a reference to it.
    const FoldRequest shown{"", args.Dir, {args.DryRun, args.Backup}, {}};
    ProgramObserver observer(out, err, drawBars, shown, true);
    try {
        if (args.What == FoldArguments::Action::List) {
            // The listing returns before a DiffRequest is built, so --backup, --dry-run and
            // --make-facet have no effect on it.
            PrintDiffListing(out, ListDiffs(args.Dir, args.Facets, fs));
            return OutputWritten(out, err, Program, "listed") ? 0 : 1;
        }
        DiffRequest request{args.Dir,
                            {args.DryRun, args.Backup, &StopRequested()},
                            args.Facets,
                            {},
                            args.MakeFacet};
        // True when exactly one of the two was named. "--only map" gives {Map}; "--only
        // map,statics" leaves the list empty, just as no --only does.
        if (args.DiffsOnlyMap != args.DiffsOnlyStatics) {
            request.Only = {args.DiffsOnlyMap ? DiffKind::Map : DiffKind::Statics};
        }
        const FoldSummary summary = FoldDiffs(request, observer, fs);
        // Tested before the other results, so a stopped run prints neither the "no diff files"
        // line nor the notes of a dry run.
        if (summary.Cancelled) {
            // The stopped kind's line is the last: the run ends as its signal asks.
            OutputWritten(out, err, Program, "stopped", observer.FirstError());
            // The shell convention for a run ended by a signal: 128 plus its number, so an
            // interrupt (2) gives 130. A cancelled run without a recorded signal gives 1.
            return StopSignal() != 0 ? 128 + StopSignal() : 1;
        }
        if (summary.Outcomes.empty()) {
            std::fprintf(out, "no diff files in %s\n", args.Dir.c_str());
        }
        if (args.DryRun) {
            // Blocks that both sources name take the bytes of the fold that runs last.
            for (const DiffListing& facet : ListDiffs(args.Dir, {0}, fs)) {
                for (const auto& [kind, both] :
                     {std::pair{"map", facet.MapAlsoPatched}, {"statics", facet.StaticsAlsoPatched}}) {
                    // A kind without shared blocks gets no note. With 3 shared map blocks the line
                    // begins "facet 0 map: 3 blocks are also patched".
                    if (both > 0) {
                        std::fprintf(out,
                                     "facet 0 %s: %s also patched by the patch file; the fold "
                                     "that runs last decides them\n",
                                     kind, Plural(both, "block is", "blocks are").c_str());
                    }
                }
            }
        }
        // Called on a line of its own and not inside the && below, where a kind that failed would
        // skip it and leave an output error unreported.
        const bool written = OutputWritten(out, err, Program, "folded");
        return summary.AllFolded && written ? 0 : 1;
    } catch (const Exception& e) {
        // The bar of the kind at work may still be open, and the message goes to the same stream.
        observer.Finish();
        std::fprintf(err, "%s: %s\n", Program, e.Message().c_str());
    } catch (const std::exception& e) {
        observer.Finish();
        std::fprintf(err, "%s: %s\n", Program, e.what());
    }
    return 1;
}

// The items of comma-separated option values.
std::vector<std::string> Items(const std::vector<std::string>& values) {
    std::vector<std::string> items;
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            // Without a further comma, `comma` is npos and the count is huge, which substr cuts to
            // the end of the value. "0,2" gives "0" from position 0, then "2" from position 2.
            items.push_back(value.substr(start, comma - start));
            // Tested after the push, so the last item is kept. An empty value gives one empty
            // item, and "1," gives "1" and an empty one; the callers refuse these as unknown names
            // or numbers.
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return items;
}

// A facet's number, 0 to 5, or -1.
int FacetNumber(const std::string& text) {
    // One character is required, so "", "05" and "12" all give -1. The range test comes before the
    // subtraction, which then yields 0 to FacetCount - 1.
    return text.size() == 1 && text[0] >= '0' && text[0] < '0' + FacetCount ? text[0] - '0' : -1;
}

// Takes the arguments with their flags already set and adds what --diffs needs. There is no patch
// file in this form: the one operand is the folder, and PatchPath stays empty.
FoldArguments ParseDiffArguments(FoldArguments result, bool list,
                                 const std::vector<std::string>& only,
                                 const std::vector<std::string>& facets,
                                 const std::vector<std::string>& makeFacet,
                                 const std::vector<std::string>& operands) {
    for (const std::string& name : Items(only)) {
        // These names are checked here by hand, apart from the fold table that ReadKinds uses.
        // Naming one twice just sets its flag again.
        if (name == "map") {
            result.DiffsOnlyMap = true;
        } else if (name == "statics") {
            result.DiffsOnlyStatics = true;
        } else {
            return Usage("unknown kind '" + name + "' for --only with --diffs (the kinds are map, "
                         "statics)");
        }
    }
    for (const std::string& item : Items(facets)) {
        const int facet = FacetNumber(item);
        if (facet < 0) {
            return Usage("--facets takes facet numbers from 0 to 5, separated by commas, not '" +
                         item + "'");
        }
        // Together with the sort below this makes the list ascending and without repeats: "3,1,3"
        // becomes 1, 3. An empty list means that no --facets was given.
        if (std::find(result.Facets.begin(), result.Facets.end(), facet) == result.Facets.end()) {
            result.Facets.push_back(facet);
        }
    }
    std::sort(result.Facets.begin(), result.Facets.end());
    // The values are collected in a list so that a second --make-facet is noticed instead of
    // replacing the first.
    if (makeFacet.size() > 1) {
        return Usage("--make-facet takes one facet");
    }
    if (!makeFacet.empty()) {
        result.MakeFacet = FacetNumber(makeFacet[0]);
        // One test for two cases: -1 for text that is no facet number, and 0 for the facet whose
        // files are the starting point.
        if (result.MakeFacet < 1) {
            return Usage("--make-facet takes a facet number from 1 to 5 (facet 0's files are "
                         "what it starts from), not '" +
                         makeFacet[0] + "'");
        }
    }
    if (operands.size() != 1) {
        return Usage(operands.empty() ? "no folder given for --diffs"
                                      : "expected DIR with --diffs, but got " +
                                            Text(operands.size()) + " operands");
    }
    result.Dir = operands[0];
    // Of the three actions that do work, --diffs leads to these two; --restore beside it was
    // refused before this call.
    result.What = list ? FoldArguments::Action::List : FoldArguments::Action::Fold;
    return result;
}

// The kinds of every --only value ("art,gumps"), each once, in table order.
std::string ReadKinds(const std::vector<std::string>& values, std::vector<const FoldKind*>& only) {
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            // With no comma left the count is larger than the rest of the value, and substr stops
            // at its end. An empty name, as in "art,", is looked up like the others.
            const std::string name = value.substr(start, comma - start);
            const FoldKind* kind = FindFoldKind(std::string_view(name));
            if (kind == nullptr) {
                // Names read so far stay in `only`; the caller drops them with the rest when it
                // turns this text into a usage error.
                return "unknown kind '" + name + "' for --only (the kinds are " + KindNames() +
                       ")";
            }
            // Compares pointers, which works as long as the lookup gives the same table entry for
            // a repeated name. "art,art" and "--only art --only art" both leave one entry.
            if (std::find(only.begin(), only.end(), kind) == only.end()) {
                only.push_back(kind);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    // Puts the kinds in FileId order, so the order in which the user named them does not matter:
    // "gumps,art" gives the same list as "art,gumps".
    std::sort(only.begin(), only.end(),
              [](const FoldKind* a, const FoldKind* b) { return a->FileId < b->FileId; });
    return "";
}

// PATCHFILE DIR for a fold, PATCHFILE [DIR] for --list, none for --restore DIR: the
// action and its operands.
std::string ReadOperands(bool list, const std::vector<std::string>& restore,
                         const std::vector<std::string>& operands, FoldArguments& result) {
    // Handled first because DIR is then the option's value and the operands must be empty; the
    // counts below would refuse that form. As in ReadKinds, an empty return text means success.
    if (!restore.empty()) {
        // The list holds one value per --restore, so a size above 1 shows that it was repeated.
        if (list || result.DryRun || result.Backup || restore.size() > 1) {
            return "--restore DIR goes with no --list, --dry-run, --backup or second --restore";
        }
        if (!operands.empty()) {
            return "--restore DIR takes no patch file or other operand, but got " +
                   Text(operands.size());
        }
        result.What = FoldArguments::Action::Restore;
        result.Dir = restore.front();
        return "";
    }
    // One or two operands will do here. The folder is accepted but not needed, so a fold's command
    // line can be turned into a listing by adding --list.
    if (list) {
        if (operands.empty() || operands.size() > 2) {
            return operands.empty() ? "no patch file given"
                                    : "expected PATCHFILE [DIR] with --list, but got " +
                                          Text(operands.size()) + " operands";
        }
        result.What = FoldArguments::Action::List;
    } else if (operands.size() != 2) {
        return operands.empty() ? "no patch file and folder given"
                                : "expected PATCHFILE DIR, but got " + Text(operands.size()) +
                                      " operands";
    } else {
        result.What = FoldArguments::Action::Fold;
    }
    // Reached with at least one operand on both paths above. Dir stays empty for a listing that
    // names just the patch file.
    result.PatchPath = operands[0];
    if (operands.size() > 1) {
        result.Dir = operands[1];
    }
    return "";
}

// The bytes of the new files of a folded kind.
std::uint64_t NewFilesSize(const FoldKind& kind, const FoldResult& r) {
    // Files that are not in fixed groups are counted as 12 bytes for each record plus the data:
    // 1,000 records with 50,000 bytes of data make 62,000.
    if (kind.Layout != FoldLayout::FixedGroups) {
        return r.Records * 12 + r.DataSize;
    }
    std::uint64_t bytes = 0;
    std::uint64_t left = r.Groups;
    for (const GroupRun& run : kind.Groups) {
        // A Count of 0 takes all groups still left; otherwise the run takes its Count, or fewer
        // when the groups run out. With runs {2 of 10 bytes, 0 of 5 bytes}, 7 groups give 2 * 10 +
        // 5 * 5 = 45 bytes, and 1 group gives 10.
        const std::uint64_t groups = run.Count == 0 ? left : std::min<std::uint64_t>(run.Count, left);
        bytes += groups * run.Size;
        // Cannot go below zero, as `groups` is at most `left`; a wrap here would make a following
        // run of Count 0 enormous.
        left -= groups;
    }
    return bytes;
}

// "812 MB", in millions of bytes, with a tenth below ten.
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / 1e6;
    // The choice is made before rounding: 9,400,000 bytes give "9.4 MB" and 812,300,000 give "812
    // MB", while 9,960,000 still takes the first form and reads "10.0 MB".
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
    return text;
}

// The last line of a fold: how each kind ended, counted, and what was written how fast:
// "11 kinds: 8 folded, 2 no patches, 1 refused; 812 MB written in 1.1 s".
std::string ClosingLine(const FoldSummary& summary, bool dryRun, double seconds) {
    // One row of the tally. Unchanged splits the folded kinds into two rows, those with new files
    // and those that had nothing to change.
    struct Count {
        FoldStatus Status;
        const char* Words;
        bool Unchanged = false;
        std::uint64_t N = 0;
    };
    Count counts[] = {{FoldStatus::Folded, dryRun ? "would be folded" : "folded"},
                      {FoldStatus::Folded, "nothing to change", true},
                      {FoldStatus::NoPatches, "no patches"},
                      {FoldStatus::Refused, "refused"},
                      {FoldStatus::Missing, "files missing"},
                      {FoldStatus::Failed, "failed"}};
    std::uint64_t bytes = 0;
    for (const KindOutcome& outcome : summary.Outcomes) {
        for (Count& count : counts) {
            // Both parts must agree, so an outcome lands in one row at most. For a folded kind
            // with nothing to change the inner test is true and matches the second row; for other
            // statuses it is false, as in their rows. A cancelled kind has no row, but a cancelled
            // run returns before this line is made.
            count.N += count.Status == outcome.Status &&
                               count.Unchanged == (outcome.Status == FoldStatus::Folded &&
                                                   outcome.Result.Unchanged)
                           ? 1
                           : 0;
        }
        // Kinds that were left as they are wrote nothing and would inflate the total and the speed
        // it suggests.
        if (outcome.Status == FoldStatus::Folded && !outcome.Result.Unchanged) {
            bytes += NewFilesSize(*outcome.Kind, outcome.Result);
        }
    }
    std::string line = Plural(summary.Outcomes.size(), "kind", "kinds") + ":";
    // A space before the first count and a comma before the later ones. Rows with no kinds are
    // skipped, so the separator changes when something is printed and not by row number.
    const char* separator = " ";
    for (const Count& count : counts) {
        if (count.N > 0) {
            line += separator + Text(count.N) + " " + count.Words;
            separator = ", ";
        }
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    return line + "; " + Megabytes(bytes) + (dryRun ? " would be written, checked in " : " written in ") +
           time;
}

// What is plainly wrong with the operands before anything is read: a folder given for
// the patch file, a file for the folder (which --list does not read). Empty when nothing is.
std::string WrongOperands(const FoldArguments& args, FileSystem& fs) {
    if (IsFolder(args.PatchPath)) {
        return args.PatchPath + " is a folder, not a file";
    }
    // Catches just a file in the folder's place. A folder that does not exist passes here and is
    // left to the fold or the restore to report.
    if (args.What != FoldArguments::Action::List && fs.FileExists(args.Dir)) {
        return args.Dir + " is a file, not a folder";
    }
    return "";
}

// A line that says what the patch file looks like when the fold could not read it as one,
// or that the operands look swapped.
std::string PatchFileHint(const FoldArguments& args, FileSystem& fs) {
    // Both halves must hold before the operands are called swapped: a folder as the patch file
    // alone could be a slip in one path. It is tested first, since a folder has no content whose
    // shape could be told.
    if (args.What == FoldArguments::Action::Fold && IsFolder(args.PatchPath) &&
        fs.FileExists(args.Dir)) {
        return "hint: " + args.Dir + " is a file and " + args.PatchPath +
               " a folder (the order is PATCHFILE DIR)";
    }
    const FileShape shape = ShapeOf(fs, args.PatchPath);
    // Both index shapes count, as neither is a patch file. For other shapes the hint stays empty
    // and the failure message stands alone.
    if (shape == FileShape::StaticsIndex || shape == FileShape::Index) {
        return "hint: " + args.PatchPath + ", given as the patch file, looks like " +
               ShapeName(shape) + " (the patch file is usually verdata.mul)";
    }
    return "";
}

// The fold's failure on `err`, and the hint after it when there is one; no file is read
// for it when `look` is false.
void ReportFailure(std::FILE* err, const std::string& message, const FoldArguments& args,
                   FileSystem& fs, bool look) {
    std::fprintf(err, "%s: %s\n", Program, message.c_str());
    // The conditional keeps PatchFileHint from running at all when `look` is false, which matters
    // because it opens the patch file.
    if (const std::string hint = look ? PatchFileHint(args, fs) : ""; !hint.empty()) {
        std::fprintf(err, "%s: %s\n", Program, hint.c_str());
    }
}

std::string RestoreLine(const RestoreOutcome& outcome) {
    const std::string name(outcome.Kind->Name);
    if (outcome.What == RestoreOutcome::Status::Cancelled) {
        // As in KindLine, a cancellation without a signal gets the ordinary text.
        if (const int signal = StopSignal(); signal != 0) {
            return "stopped by " + StopSignalName(signal) + ": " + name +
                   " not restored, its files unchanged";
        }
    }
    return name + ": " + RestoreText(outcome);
}

// --restore DIR: one line per kind. Exit status 0 when no kind failed, 1 when one did (or
// the folder could not be read), 128 + the signal that stopped it.
int RunRestore(const FoldArguments& args, std::FILE* out, std::FILE* err, FileSystem& fs) {
    try {
        bool failed = false;
        for (const RestoreOutcome& outcome :
             RestoreFolder(args.Dir, args.Only, &StopRequested(), fs)) {
            std::fprintf(out, "%s\n", RestoreLine(outcome).c_str());
            // The line is printed before this test, so the kind that was stopped is the last one
            // shown. The status then comes from the signal, even if an earlier kind had failed.
            if (outcome.What == RestoreOutcome::Status::Cancelled) {
                OutputWritten(out, err, Program, "stopped");
                return StopSignal() != 0 ? 128 + StopSignal() : 1;
            }
            // Collects failures without ending the loop, so the kinds after a failed one are still
            // reported.
            failed |= outcome.What == RestoreOutcome::Status::Failed;
        }
        // Called before the result is combined, so that an output error is reported even when a
        // kind failed.
        const bool written = OutputWritten(out, err, Program, "restored");
        return !failed && written ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(err, "%s: %s\n", Program, Explained(e).c_str());
        return 1;
    }
}

}  // namespace

// The order of the checks decides which message a command line with several mistakes gets: options
// first, then --prefer, then what belongs to --diffs, then the kinds and last the operands.
FoldArguments ParseFoldArguments(int argc, const char* const* argv) {
    FoldArguments result;
    bool help = false;
    bool version = false;
    bool list = false;
    // Options with a value collect into lists, one entry per use, which is how the repeated ones
    // are noticed further down.
    std::vector<std::string> only;
    std::vector<std::string> facets;
    std::vector<std::string> makeFacet;
    std::vector<std::string> restore;
    std::vector<std::string> prefer;
    std::vector<std::string> operands;
    const std::string kinds = "KIND,... (the kinds are " + KindNames() + ")";
    // A row holds either the flag to set or the list to fill, with the words that describe the
    // expected value. They point into `result` and the locals above, which must stay in place
    // during ParseOptions.
    const OptionSpec options[] = {{"quiet", 'q', &result.Quiet},
                                  {"help", 'h', &help},
                                  {"version", 'V', &version},
                                  {"list", 0, &list},
                                  {"dry-run", 0, &result.DryRun},
                                  {"backup", 0, &result.Backup},
                                  {"only", 0, nullptr, &only, kinds},
                                  {"diffs", 0, &result.Diffs},
                                  {"facets", 0, nullptr, &facets, "facet numbers N,... from 0 to 5"},
                                  {"make-facet", 0, nullptr, &makeFacet, "a facet number from 1 to 5"},
                                  {"restore", 0, nullptr, &restore, "the client folder DIR"},
                                  {"prefer", 0, nullptr, &prefer, "uop or mul"}};
    if (std::string error = ParseOptions(argc, argv, options, operands); !error.empty()) {
        return Usage(std::move(error));
    }
    // After the option errors but before the other checks, so "--help --prefer x" still shows the
    // help. Help wins when both are given.
    if (help || version) {
        result.What = help ? FoldArguments::Action::Help : FoldArguments::Action::Version;
        return result;
    }
    // The value is checked before the combinations, so "--prefer x --list" is answered with the
    // complaint about x. Without --prefer the default of the field stands.
    if (!prefer.empty()) {
        if (prefer.size() > 1 || (prefer[0] != "uop" && prefer[0] != "mul")) {
            return Usage(prefer.size() > 1 ? "--prefer is given more than once"
                                           : "--prefer takes uop or mul, not '" + prefer[0] + "'");
        }
        if (result.Diffs || !restore.empty() || list) {
            return Usage("--prefer goes with a fold, not with --diffs, --restore or --list");
        }
        result.Prefer = prefer[0] == "mul" ? FoldPrefer::Mul : FoldPrefer::Container;
    }
    // Branches off before ReadKinds, because --only takes other names with --diffs than the fold
    // table has.
    if (result.Diffs) {
        if (!restore.empty()) {
            return Usage("--restore DIR goes with no --diffs");
        }
        return ParseDiffArguments(std::move(result), list, only, facets, makeFacet, operands);
    }
    // Without --diffs nothing would read these two, so they are refused instead of being passed
    // over in silence. If both are given, the message names --facets.
    if (!facets.empty() || !makeFacet.empty()) {
        return Usage(std::string(facets.empty() ? "--make-facet" : "--facets") +
                     " takes effect only with --diffs");
    }
    if (std::string error = ReadKinds(only, result.Only); !error.empty()) {
        return Usage(std::move(error));
    }
    if (std::string error = ReadOperands(list, restore, operands, result); !error.empty()) {
        return Usage(std::move(error));
    }
    return result;
}

int RunFoldProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                   bool errIsTerminal) {
    // Hands over to the overload below with the default file system; a caller with a file system
    // of its own calls that one directly.
    return RunFoldProgram(argc, argv, out, err, errIsTerminal, DefaultFileSystem());
}

int RunFoldProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                   bool errIsTerminal, FileSystem& fs) {
    const FoldArguments args = ParseFoldArguments(argc, argv);
    // Help, version and usage errors end here without touching the file system; the other three
    // actions go on below.
    switch (args.What) {
        case FoldArguments::Action::Help:
            PrintHelp(out);
            return 0;
        case FoldArguments::Action::Version:
            std::fprintf(out, "%s %s\n", Program, Version);
            return 0;
        case FoldArguments::Action::UsageError:
            return ReportUsageError(err, Program, args.Error);
        case FoldArguments::Action::List:
        case FoldArguments::Action::Fold:
        case FoldArguments::Action::Restore:
            break;
    }

    // Must come before WrongOperands, which looks at the patch path, and that is empty with
    // --diffs.
    if (args.Diffs) {
        return RunDiffFold(args, out, err, errIsTerminal && !args.Quiet, fs);
    }
    if (const std::string wrong = WrongOperands(args, fs); !wrong.empty()) {
        ReportFailure(err, wrong, args, fs, true);
        return 1;
    }
    // Comes after the operand check, so a file given as DIR is refused before a backup is touched.
    // The restore draws no bar and needs no FoldRequest.
    if (args.What == FoldArguments::Action::Restore) {
        return RunRestore(args, out, err, fs);
    }
    // The pointer to the stop flag lets the fold notice a signal while it is running. The request
    // must outlive the observer declared after it.
    const FoldRequest request{args.PatchPath, args.Dir,
                              {args.DryRun, args.Backup, &StopRequested()}, args.Only,
                              args.Prefer};
    // Outside the try block, so the handlers can close a bar that was left open.
    ProgramObserver observer(out, err, errIsTerminal && !args.Quiet, request);
    try {
        if (args.What == FoldArguments::Action::List) {
            PrintCensus(out, TakeCensus(args.PatchPath, fs), args.Only);
            return OutputWritten(out, err, Program, "listed") ? 0 : 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const FoldSummary summary = FoldFolder(request, observer, fs);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Returns before the closing line, whose tally has no row for a cancelled kind. The
        // observer's first error goes along so that a failed write earlier in the run is not lost.
        if (summary.Cancelled) {
            // The stopped kind's line is the last: the run ends as its signal asks.
            OutputWritten(out, err, Program, "stopped", observer.FirstError());
            return StopSignal() != 0 ? 128 + StopSignal() : 1;
        }
        // With --only the user has asked about certain kinds, so entries outside the table are not
        // mentioned.
        if (args.Only.empty()) {
            PrintOthers(out, summary.Census);
        }
        // The time covers the fold with the observer's printing in it, as the lines of the kinds
        // are written while the clock runs.
        std::fprintf(out, "%s\n", ClosingLine(summary, args.DryRun, elapsed.count()).c_str());
        // The hint is extra text on `err` and leaves the exit status to the test below.
        if (summary.Census.empty()) {
            // A patch file of no entries at all: likely another file given in its place.
            if (const std::string hint = PatchFileHint(args, fs); !hint.empty()) {
                std::fprintf(err, "%s: %s\n", Program, hint.c_str());
            }
        }
        // The observer flushed after each kind, so a write error may already lie behind; its errno
        // is handed over to give the reason for it.
        const bool written = OutputWritten(out, err, Program, "folded", observer.FirstError());
        // Both parts count: status 0 needs the kinds folded and the report written.
        return summary.AllFolded && written ? 0 : 1;
    } catch (const Exception& e) {
        observer.Finish();
        // MayLookAtTheFiles decides from the exception whether the patch file may be opened again
        // for a hint.
        ReportFailure(err, Explained(e), args, fs, MayLookAtTheFiles(e));
    } catch (const std::exception& e) {
        observer.Finish();
        std::fprintf(err, "%s: %s\n", Program, e.what());
    }
    // Reached from both handlers. Kinds folded before the exception have had their lines printed
    // by the observer already.
    return 1;
}

}  // namespace quorvane
