/*
 * Takes one statics conversion from its command line to an exit status. The arguments become a
 * ConvertArguments, whose action leads to the help, the version, a usage message or a call of
 * ConvertStatics. A folder given for a file is looked for before the conversion starts. A failure
 * from the engine goes through ReportFailure, which may read the given files again to explain the
 * message and to tell whether they look swapped. Results go to `out`, the bar and messages to
 * `err`, and the bar is finished before other text follows it.
 */
#include "cli/convert_program.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <exception>

#include "cli/program.h"
#include "cli/shapes.h"
#include "cli/terminal_progress.h"
#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold.h"
#include "engine/formats.h"
#include "quorvane_version.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-convert";
constexpr const char* Version = QUORVANE_VERSION;

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [options] PATCH INDEX DATA\n"
                 "Folds every statics patch of the patch file PATCH (verdata.mul) into the\n"
                 "statics index INDEX (staidx0.mul) and the statics data file DATA\n"
                 "(statics0.mul). The new pair is written beside the old files, under their\n"
                 "names with the last three characters replaced by \"new\", and then takes the\n"
                 "old files' place; a run that fails leaves the old files as they were.\n"
                 "A replacement that an earlier run left unfinished (it was stopped between\n"
                 "the renames) is finished first, as INDEX.commit records it.\n"
                 "\n"
                 "Options:\n"
                 "  -q, --quiet    draw no progress bar (it is drawn on stderr only when that\n"
                 "                 is a terminal)\n"
                 "  --backup       keep the old files beside the new ones, under their names\n"
                 "                 with the last three characters replaced by \"bak\"; an\n"
                 "                 earlier backup is kept as it is\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "  --             end of options, for paths that begin with '-'\n"
                 "\n"
                 "On success one summary line goes to stdout: the blocks patched, copied and\n"
                 "empty, the new data file's size and the time taken; before it, one line\n"
                 "when an earlier run's replacement was finished.\n"
                 "Exit status: 0 converted, 1 the conversion failed (the reason on stderr),\n"
                 "2 a usage error.\n",
                 Program);
}

// The first of the paths, in the order the conversion checks them, that names a folder;
// empty when the conversion's own checks come first (an empty or a missing path).
std::string FolderGivenForAFile(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // Ends the search instead of skipping the path: with an empty PATCH and a folder as INDEX
        // the result is empty, so the conversion gets to complain about PATCH first.
        if (path.empty()) {
            break;
        }
        // Asked before FileExists, so a folder is reported here whatever FileExists answers for
        // one.
        if (IsFolder(path)) {
            return path;
        }
        if (!DefaultFileSystem().FileExists(path)) {
            break;
        }
    }
    return "";
}

// The conversion's message, with what the gauge's refusal means on the command line: the
// window shows it as it is, from the statics patch list's empty range.
std::string WithMeaning(const std::string& message, const std::string& patchPath) {
    // The match is on the exact text: if the engine words this message differently, the
    // explanation below silently stops appearing. Other messages return here without the patch
    // file being read again.
    if (message != "Value must be between 1 and 2147483647") {
        return message;
    }
    try {
        // A second read of the patch file, to confirm the cause. One census line with the statics
        // FileId means there are statics patches, so the message has some other cause and stays as
        // it is.
        for (const CensusLine& line : TakeCensus(patchPath, DefaultFileSystem())) {
            if (line.FileId == StaticsFileId) {
                return message;
            }
        }
    } catch (const Exception&) {
        // A failure of this extra read is dropped, since the conversion's own message is the one
        // to report.
        return message;
    }
    return message + " (the patch file holds no statics patch; nothing was changed)";
}

// A line that says which given files look like another role's, when any does: an index
// given as the patch file, a patch file as the index, the index as the data file.
std::string SwappedHint(const std::vector<std::string>& paths) {
    // The shapes that tell of another role at each place: of a statics data file nothing
    // can be told, and its bytes may pass for a plain index.
    struct Role {
        const char* Name;
        std::initializer_list<FileShape> Others;
    };
    // Matched to the paths by position, so the rows must stay in the order PATCH, INDEX, DATA.
    const Role roles[] = {
        {"the patch file", {FileShape::StaticsIndex, FileShape::Index}},
        {"the statics index", {FileShape::PatchFile}},
        {"the statics data file", {FileShape::PatchFile, FileShape::StaticsIndex}}};
    std::string hint;
    // The bound of 3 is the number of rows in roles; a row added there needs it raised.
    for (std::size_t i = 0; i < paths.size() && i < 3; ++i) {
        if (paths[i].empty() || IsFolder(paths[i])) {
            continue;
        }
        const FileShape shape = ShapeOf(DefaultFileSystem(), paths[i]);
        if (std::find(roles[i].Others.begin(), roles[i].Others.end(), shape) !=
            roles[i].Others.end()) {
            // The separator depends on what hint holds before this append: the first finding gets
            // none, later ones "; ". An index and a patch file given in each other's place thus
            // make one hint with two findings.
            hint += (hint.empty() ? "" : "; ") + paths[i] + ", given as " + roles[i].Name +
                    ", looks like " + ShapeName(shape);
        }
    }
    return hint.empty() ? "" : "hint: " + hint + " (the order is PATCH INDEX DATA)";
}

// A failed run's message on `err`, and the hint after it when the files look swapped;
// neither reads a file when `look` is false.
void ReportFailure(std::FILE* err, const std::string& message,
                   const std::vector<std::string>& paths, bool look) {
    // paths[0] is read when `look` is true, so the caller must pass at least one path; by then the
    // parser has made sure of three.
    std::fprintf(err, "%s: %s\n", Program, (look ? WithMeaning(message, paths[0]) : message).c_str());
    if (const std::string hint = look ? SwappedHint(paths) : ""; !hint.empty()) {
        std::fprintf(err, "%s: %s\n", Program, hint.c_str());
    }
}

// Starts from a fresh ConvertArguments, so options and paths read before the error are not carried
// into the result.
ConvertArguments Usage(std::string error) {
    ConvertArguments result;
    result.What = ConvertArguments::Action::UsageError;
    result.Error = std::move(error);
    return result;
}

}  // namespace

ConvertArguments ParseConvertArguments(int argc, const char* const* argv) {
    ConvertArguments result;
    bool help = false;
    bool version = false;
    // The rows point at the fields and locals that ParseOptions sets, so those must stay in place
    // until it returns.
    const OptionSpec options[] = {
        {"quiet", 'q', &result.Quiet},
        {"backup", 0, &result.Backup},
        {"help", 'h', &help},
        {"version", 'V', &version}};
    std::string error = ParseOptions(argc, argv, options, result.Paths);
    if (!error.empty()) {
        return Usage(std::move(error));
    }
    // Tested before the paths are counted, so "-h" alone is no usage error. With both -h and -V
    // given, help wins.
    if (help) {
        result.What = ConvertArguments::Action::Help;
    } else if (version) {
        result.What = ConvertArguments::Action::Version;
    } else if (result.Paths.size() < 3) {
        return Usage(result.Paths.empty() ? "no files given"
                                          : "expected three files, PATCH INDEX DATA, but got " +
                                                std::to_string(result.Paths.size()));
    } else if (result.Paths.size() > 3) {
        return Usage("expected three files, PATCH INDEX DATA, but got " +
                     std::to_string(result.Paths.size()));
    } else {
        result.What = ConvertArguments::Action::Convert;
    }
    return result;
}

int RunConvertProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                      bool errIsTerminal) {
    const ConvertArguments args = ParseConvertArguments(argc, argv);
    switch (args.What) {
        case ConvertArguments::Action::Help:
            PrintHelp(out);
            return 0;
        case ConvertArguments::Action::Version:
            std::fprintf(out, "%s %s\n", Program, Version);
            return 0;
        case ConvertArguments::Action::UsageError:
            return ReportUsageError(err, Program, args.Error);
        case ConvertArguments::Action::Convert:
            break;
    }

    // Comes before the bar and the conversion, so nothing has been written when this returns 1.
    // The swapped-files hint may still follow, as it passes over folders and looks at the other
    // paths.
    if (const std::string folder = FolderGivenForAFile(args.Paths); !folder.empty()) {
        ReportFailure(err, folder + " is a folder, not a file", args.Paths, true);
        return 1;
    }
    // Declared outside the try block so that the handlers can still finish the bar before they
    // print.
    TerminalProgress progress(err, errIsTerminal && !args.Quiet);
    const auto start = std::chrono::steady_clock::now();
    try {
        const ConvertResult result =
            ConvertStatics(args.Paths[0], args.Paths[1], args.Paths[2], progress,
                           DefaultFileSystem(), TransactionOptions{args.Backup});
        // Taken before the bar is finished and the lines are printed, so the time covers the
        // conversion and not the output.
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Ends the bar before the lines on `out`, which may share its terminal.
        progress.Finish();
        if (!result.FinishedEarlier.empty()) {
            std::fprintf(out, "%s\n", result.FinishedEarlier.c_str());
        }
        if (const std::string kept = KeptBackupsLine(result.BackupsKept); !kept.empty()) {
            std::fprintf(out, "%s\n", kept.c_str());
        }
        // The casts make the counts fit %llu whatever integer types the result uses.
        std::fprintf(out,
                     "%llu blocks patched, %llu copied, %llu empty; new data file %llu bytes; "
                     "%.2f s\n",
                     static_cast<unsigned long long>(result.BlocksPatched),
                     static_cast<unsigned long long>(result.BlocksCopied),
                     static_cast<unsigned long long>(result.BlocksEmpty),
                     static_cast<unsigned long long>(result.DataSize), elapsed.count());
        // A summary that could not be written gives status 1, although the new files are already
        // in place by then.
        return OutputWritten(out, err, Program, "converted") ? 0 : 1;
    } catch (const Exception& e) {
        progress.Finish();
        // MayLookAtTheFiles decides from the exception whether the explanation and the hint may
        // open the given files again.
        ReportFailure(err, Explained(e), args.Paths, MayLookAtTheFiles(e));
    } catch (const std::exception& e) {
        // Not the engine's own (out of memory, for one): still a failed conversion.
        progress.Finish();
        std::fprintf(err, "%s: %s\n", Program, e.what());
    }
    // Both handlers end here, so a conversion that threw gives status 1.
    return 1;
}

}  // namespace quorvane
