/*
 * Matches command lines against a caller's table of options and words the messages that the
 * programs share. ParseOptions walks the arguments once and writes through the pointers of the
 * matching entry, so results land in the caller's own variables. Errors travel as text, with an
 * empty string for success; ReportUsageError turns such a text into a message and an exit status.
 * The remaining functions serve the end of a run: naming kept backups, judging a failure and
 * checking that the output was written.
 */
#include "cli/program.h"

#include "engine/exceptions.h"

#include <cerrno>
#include <cstring>

namespace quorvane {

namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
        if (option.Long == name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> options, char letter) {
    for (const OptionSpec& option : options) {
        if (option.Short != 0 && option.Short == letter) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Stops at the first error, and whatever was stored before it stays stored. An entry with null
// Values must have a Flag, which is written without a check.
std::string ParseOptions(int argc, const char* const* argv, std::span<const OptionSpec> options,
                         std::vector<std::string>& operands) {
    const auto needsValue = [](const std::string& name, const OptionSpec& option) {
        return "option '" + name + "' needs a value" +
               (option.Takes.empty() ? "" : ": " + std::string(option.Takes));
    };
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The size test makes an empty argument an operand too, and guards the reads of arg[0] and
        // arg[1].
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            operands.emplace_back(arg);
        } else if (arg == "--") {
            operandsOnly = true;
        } else if (arg[1] == '-') {
            const std::string_view body = arg.substr(2);
            const auto equals = body.find('=');
            // Without '=' the position is npos, and substr then takes the whole body. Only the
            // first '=' splits: "--only=a=b" gives the name "--only" and the value "a=b".
            const std::string name = "--" + std::string(body.substr(0, equals));
            const OptionSpec* option = FindLong(options, body.substr(0, equals));
            if (option == nullptr) {
                return "unknown option '" + name + "'";
            }
            if (option->Values == nullptr) {
                if (equals != body.npos) {
                    return "option '" + name + "' takes no value";
                }
                *option->Flag = true;
            } else if (equals != body.npos) {
                // "--only=" is accepted here and stores an empty value.
                option->Values->emplace_back(body.substr(equals + 1));
            } else if (i + 1 < argc) {
                // Advancing i keeps the value from being read again as an option; even "--" is
                // taken as a value here.
                option->Values->emplace_back(argv[++i]);
            } else {
                return needsValue(name, *option);
            }
        } else {
            // Single-letter options, which may be combined: -hV. A letter that takes a value
            // takes the rest of its argument or, at its end, the next one.
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const char letter = arg[at];
                const std::string name = std::string("-") + letter;
                const OptionSpec* option = FindShort(options, letter);
                if (option == nullptr) {
                    return "unknown option '" + name + "'";
                }
                if (option->Values == nullptr) {
                    *option->Flag = true;
                } else if (at + 1 < arg.size()) {
                    // If x takes a value and h is a flag, "-hxart" sets h and stores "art". An '='
                    // is kept: "-x=art" stores "=art".
                    option->Values->emplace_back(arg.substr(at + 1));
                    break;
                } else if (i + 1 < argc) {
                    // The letter is the last of its argument, so the inner loop ends without a
                    // break.
                    option->Values->emplace_back(argv[++i]);
                } else {
                    return needsValue(name, *option);
                }
            }
        }
    }
    return "";
}

std::string KeptBackupsLine(const std::vector<std::string>& paths) {
    std::string names;
    for (const std::string& path : paths) {
        const std::size_t slash = path.find_last_of("/\\");
        names += (names.empty() ? "" : " and ") +
                 (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    if (names.empty()) {
        return "";
    }
    return std::string(paths.size() == 1 ? "kept the earlier backup " : "kept the earlier backups ") +
           names;
}

// The pointer casts give null on a mismatch, so types derived from these two count as well, and
// every other exception allows the look.
bool MayLookAtTheFiles(const std::exception& failure) {
    return dynamic_cast<const EFOpenError*>(&failure) == nullptr &&
           dynamic_cast<const EFCreateError*>(&failure) == nullptr;
}

int ReportUsageError(std::FILE* err, const char* program, const std::string& error) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program, error.c_str(),
                 program);
    return 2;
}

bool OutputWritten(std::FILE* out, std::FILE* err, const char* program, const char* done,
                   int firstError) {
    const bool flushed = std::fflush(out) == 0;
    const int error = firstError != 0 ? firstError : errno;
    // The stream's error flag also catches a write that failed earlier, even if this last flush
    // succeeds.
    if (!flushed || std::ferror(out) != 0) {
        std::fprintf(err, "%s: %s, but the summary could not be written (%s)\n", program, done,
                     std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace quorvane
