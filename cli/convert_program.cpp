#include "cli/convert_program.h"

#include <chrono>
#include <exception>

#include "cli/program.h"
#include "cli/terminal_progress.h"
#include "engine/convert.h"
#include "engine/exceptions.h"

namespace quorvane {

namespace {

constexpr const char* Program = "quorvane-convert";
constexpr const char* Version = "1.00.00";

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
    const OptionSpec options[] = {
        {"quiet", 'q', &result.Quiet}, {"help", 'h', &help}, {"version", 'V', &version}};
    std::string error = ParseOptions(argc, argv, options, result.Paths);
    if (!error.empty()) {
        return Usage(std::move(error));
    }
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

    TerminalProgress progress(err, errIsTerminal && !args.Quiet);
    const auto start = std::chrono::steady_clock::now();
    try {
        const ConvertResult result =
            ConvertStatics(args.Paths[0], args.Paths[1], args.Paths[2], progress);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        progress.Finish();
        if (!result.FinishedEarlier.empty()) {
            std::fprintf(out, "%s\n", result.FinishedEarlier.c_str());
        }
        std::fprintf(out,
                     "%llu blocks patched, %llu copied, %llu empty; new data file %llu bytes; "
                     "%.2f s\n",
                     static_cast<unsigned long long>(result.BlocksPatched),
                     static_cast<unsigned long long>(result.BlocksCopied),
                     static_cast<unsigned long long>(result.BlocksEmpty),
                     static_cast<unsigned long long>(result.DataSize), elapsed.count());
        return OutputWritten(out, err, Program, "converted") ? 0 : 1;
    } catch (const Exception& e) {
        progress.Finish();
        std::fprintf(err, "%s: %s\n", Program, Explained(e).c_str());
    } catch (const std::exception& e) {
        // Not the engine's own (out of memory, for one): still a failed conversion.
        progress.Finish();
        std::fprintf(err, "%s: %s\n", Program, e.what());
    }
    return 1;
}

}  // namespace quorvane
