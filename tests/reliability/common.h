// Helpers shared by the reliability tests.
#pragma once

#include <string>

#include "fault_fs.h"
#include "trio.h"

namespace quorvane::testing {

// The trio most tests convert: a full-size index and about 6 MiB of data, so that the
// new data file is written in more than one piece.
const Trio& StandardTrio();

// The log of a clean run of the standard trio on the in-memory layer, at `files` or at
// the paths of TrioPaths(folder).
std::vector<OpRecord> CleanRunLog(const TrioFiles& files);
std::vector<OpRecord> CleanRunLog(const std::string& folder);

bool Exists(const std::string& path);

// Checks that the old names hold the expected new pair and that no new file and no commit
// record is left.
void ExpectNewPairInPlace(const TrioFiles& files, const Trio& trio);

}  // namespace quorvane::testing
