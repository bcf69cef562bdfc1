// A sample client folder for the reliability tests of quorvane-fold, what folding it must
// give, and how to tell what a kind's files hold after a run was stopped.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// "" when `now` holds exactly the files of `expected`, name for name, byte for byte;
// otherwise what differs.
std::string FolderDifference(const programs::Folder& now, const programs::Folder& expected);

// The steps a clean fold of a copy of the sample reaches, in order (QUORVANE_STEP_LOG).
std::vector<std::string> FoldSteps(const std::vector<std::string>& options = {});

// Step names as QUORVANE_KILL_AT and QUORVANE_STOP_AT take them ("name#N"): every
// occurrence of a step reached at most `most` times, and `most` of the others spread
// evenly from the first to the last (`most` at least 2).
std::vector<std::string> SpreadSteps(const std::vector<std::string>& steps, unsigned most);

}  // namespace quorvane::testing
