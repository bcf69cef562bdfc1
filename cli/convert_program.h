// The command line of quorvane-convert, as a library for its main() and its tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {

struct ConvertArguments {
    enum class Action { Convert, Help, Version, UsageError };

    Action What = Action::UsageError;
    bool Quiet = false;
    bool Backup = false;  // keep the old pair as INDEX and DATA with "bak" for their last three
    std::vector<std::string> Paths;  // PATCH, INDEX, DATA for Convert
    std::string Error;               // what is wrong, for UsageError
};

// Reads the arguments (argv[0] is not read). Options may stand anywhere; "--" ends them.
// --help and --version win over everything but an unknown option, wherever it stands.
ConvertArguments ParseConvertArguments(int argc, const char* const* argv);

// The program: parses the arguments and runs the conversion, drawing the progress bar on
// `err` when `errIsTerminal` and not quiet. Writes help, version and the summary line to
// `out` and messages to `err`. Returns the exit status: 0 converted, 1 the conversion
// failed, 2 a usage error.
int RunConvertProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                      bool errIsTerminal);

}  // namespace quorvane
