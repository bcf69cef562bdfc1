// The command line of quorvane-fold, as a library for its main() and its tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/fold.h"

namespace quorvane {

class FileSystem;
struct FoldKind;

struct FoldArguments {
    enum class Action { Fold, List, Restore, Help, Version, UsageError };

    Action What = Action::UsageError;
    bool Quiet = false;
    bool DryRun = false;
    bool Backup = false;
    std::vector<const FoldKind*> Only;  // --only, in table order; empty: every kind
    // --prefer: a kind the folder holds both as MUL files and as a UOP container is folded
    // into the container (uop, the default) or into the MUL files (mul).
    FoldPrefer Prefer = FoldPrefer::Container;
    // --diffs: the folder's diff files are the source; Only then names "map", "statics".
    bool Diffs = false;
    bool DiffsOnlyMap = false, DiffsOnlyStatics = false;
    std::vector<int> Facets;  // --facets, ascending; empty: every facet
    int MakeFacet = -1;       // --make-facet
    std::string PatchPath;
    std::string Dir;    // empty for List without a folder; Restore: the folder restored
    std::string Error;  // what is wrong, for UsageError
};

// Reads the arguments (argv[0] is not read). Options may stand anywhere; "--" ends them.
// --help and --version win over everything but an unknown option, wherever it stands.
FoldArguments ParseFoldArguments(int argc, const char* const* argv);

// The program: parses the arguments and folds (or lists), drawing one progress bar per
// kind on `err` when `errIsTerminal` and not quiet. Writes help, version, the census and
// one line per kind to `out`, and messages to `err`. Returns the exit status: 0 every kind
// that has patches was folded, 1 any was not (or the patch file or the folder could not
// be read), 2 a usage error.
int RunFoldProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                   bool errIsTerminal);

// The same on a given file system (tests put an in-memory one here).
int RunFoldProgram(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                   bool errIsTerminal, FileSystem& fileSystem);

}  // namespace quorvane
