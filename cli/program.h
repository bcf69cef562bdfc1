// What the command-line programs share: reading options and operands, the usage error,
// and the check that what a program printed reached its output.
#pragma once

#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One option of a program. A flag sets *Flag; an option that takes a value appends it
// to *Values ("--only art" or "--only=art"), whatever the value looks like ("--seed -1").
struct OptionSpec {
    std::string_view Long;  // without the leading "--"
    char Short = 0;         // 0: no single-letter form
    bool* Flag = nullptr;
    std::vector<std::string>* Values = nullptr;
    std::string_view Takes = {};  // what the value is, for the message when it is missing
};

// Reads the arguments (argv[0] is not read) into the options and `operands`. Options may
// stand anywhere; "--" ends them; "-" alone is an operand; single letters may be combined
// ("-hV"). Returns what is wrong, naming the option, or an empty text: "unknown option
// '--x'", "unknown option '-x'" (of a bundle, the letter), "option '--quiet' takes no
// value", "option '--only' needs a value: <Takes>".
std::string ParseOptions(int argc, const char* const* argv, std::span<const OptionSpec> options,
                         std::vector<std::string>& operands);

// Prints the usage error as "<program>: <error>" and where to find help; returns the exit
// status of a usage error, 2.
int ReportUsageError(std::FILE* err, const char* program, const std::string& error);

// Whether what the program printed to `out` reached it; when not, says so on `err` as
// "<program>: <done>, but the summary could not be written (<reason>)". `firstError` is
// the errno of an earlier flush that failed, if the program flushed on the way; it is
// the reason given then.
bool OutputWritten(std::FILE* out, std::FILE* err, const char* program, const char* done,
                   int firstError = 0);

// "kept the earlier backup a.bak" or "kept the earlier backups a.bak and b.bak", the
// backups named as the folder spells them (without their folder); empty for none.
std::string KeptBackupsLine(const std::vector<std::string>& paths);

// Whether a failure leaves room to read the given files for a hint: not when a file could
// not be opened or created, which is often another run holding it (a hint's reading would
// hold the files in its turn).
bool MayLookAtTheFiles(const std::exception& failure);

// Whether the stream is a terminal (where a progress bar is drawn).
bool IsTerminal(std::FILE* stream);

// Whether `path` names a folder of the platform's file system (not a file, nor nothing).
bool IsFolder(const std::string& path);

}  // namespace quorvane
