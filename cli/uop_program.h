// The command line of quorvane-uop, as a library for its main() and its tests: list,
// verify and convert the client's UOP containers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class FileSystem;

struct UopArguments {
    enum class Action { List, Verify, ToMul, FromMul, Help, Version, UsageError };

    Action What = Action::UsageError;
    bool Force = false;
    std::string Kind;  // --kind, or the KIND operand of from-mul; empty: from the file's name
    std::optional<std::uint32_t> Records;
    std::string Like;
    std::string File;  // the container
    std::string Dir;   // the MUL files' folder
    std::string Error;
};

// Reads the arguments (argv[0] is not read): the command first, then its operands; options
// may stand anywhere, "--" ends them.
UopArguments ParseUopArguments(int argc, const char* const* argv);

// The program. Writes help, version, listings and summaries to `out`, messages to `err`.
// Returns 0 done (verify: every check passed), 1 refused or failed (verify: a check
// failed), 2 a usage error.
int RunUopProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
int RunUopProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                  FileSystem& fileSystem);

}  // namespace quorvane
