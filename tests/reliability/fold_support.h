// A sample client folder for the reliability tests of quorvane-fold, what folding it must
// give, and how to tell what a kind's files hold after a run was stopped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/file_memory.h"
#include "engine/kinds.h"
#include "fixture.h"
#include "tests/cli/fold_model.h"

namespace quorvane::testing {

struct ClientSample {
    std::string Dir;       // the folder quorvane-sample wrote; its patch file is verdata.mul
    programs::Folder Old;  // its files
    programs::Folder New;  // the same after a fold
    std::map<std::string, programs::KindFold> Fold;  // by kind
};

// A small client folder with patches of every kind (its statics index of full size),
// written once per test process.
const ClientSample& StandardClient();

// Copies every file of the folder `from` into the folder `to`.
void CopyFolder(const std::string& from, const std::string& to);

// What a kind's files hold: the old files, the new ones, a mix of both with the record
// of an unfinished replacement beside them (a run stopped between its renames, which the
// next run finishes), or anything else.
enum class KindState { Old, New, Between, Broken };
const char* Name(KindState state);
KindState StateOf(const programs::Folder& now, const programs::FoldKind& kind,
                  const ClientSample& sample);

using programs::FolderDifference;

// The steps a clean fold of a copy of the sample reaches, in order (QUORVANE_STEP_LOG).
std::vector<std::string> FoldSteps(const std::vector<std::string>& options = {});

// The points of a run at which to stop it, as QUORVANE_KILL_AT and QUORVANE_STOP_AT take
// them ("name#N"), one list per kind the run folded, in its order: every step that the
// run reaches once or twice in a row, and of a step reached more often in a row (one per
// record or group) the first and the last. A kind's steps end with its transaction's
// last, "folders-synced".
std::vector<std::vector<std::string>> StopPointsByKind(const std::vector<std::string>& steps);

// A small folder of quorvane-sample --uop-only (art, gumps, sound and map0 only as
// containers), written once per test process, with each container kind's container before
// and after a reference fold of that kind alone (quorvane-fold --only KIND).
struct ContainerKindSample {
    std::string Kind;       // "map", "art", "sound", "gumps"
    std::string Container;  // its file name
    Bytes Old, New;
};
struct ContainerSample {
    std::string Dir;  // the sample's folder
    Bytes Patch;      // its verdata.mul
    std::vector<ContainerKindSample> Kinds;
    const ContainerKindSample& Of(const std::string& kind) const;
};
const ContainerSample& StandardContainers();

// A fresh folder `folder` (created) holding the sample's patch file and `kind`'s container:
// all that a fold of that kind alone reads.
void CopyContainerKind(const ContainerSample& sample, const ContainerKindSample& kind,
                       const std::string& folder);

// Every step a clean fold of `kind` alone (-q --only KIND) reaches, in order, as
// QUORVANE_KILL_AT and QUORVANE_STOP_AT take them ("name#N").
std::vector<std::string> ContainerFoldSteps(const ContainerSample& sample,
                                            const ContainerKindSample& kind);

// The failures UopContainer finds in the container of `kind` at `path`, joined; "" for a
// sound one.
std::string ContainerFailures(const std::string& path, const std::string& kind);

// The fold of `kind` alone (by its name) of the folder `dir` with its patch file
// verdata.mul, in this process on `fs`: whether it folded, and the message of a kind
// refused or failed, or of a fold that could not start.
struct InProcessFold {
    bool Folded = false;
    std::string Message;
};
InProcessFold FoldKindIn(FileSystem& fs, const std::string& dir, const std::string& kind);
// The same for the kind of the fold's table `kind`.
InProcessFold FoldKindIn(FileSystem& fs, const std::string& dir, const FoldKind* kind);

// The sample's patch file and `kind`'s container in the folder `dir` of `memory`.
void LoadContainerKind(MemoryFileSystem& memory, const ContainerSample& sample,
                       const ContainerKindSample& kind, const std::string& dir);

}  // namespace quorvane::testing
