// What both fuzz targets check after a convert run on the in-memory file system.
#pragma once

#include <string>

#include "fixture.h"

namespace quorvane::fuzzing {

using testing::Bytes;

// Aborts, naming the broken promise, unless `condition` holds.
void Require(bool condition, const char* what, const std::string& detail = {});

inline const std::string PatchPath = "/maps/verdata.mul";
inline const std::string IndexPath = "/maps/staidx0.mul";
inline const std::string DataPath = "/maps/statics0.mul";

// Converts the three files in memory and aborts when the run breaks a promise: a completed
// run must leave exactly the model's pair at the old names; a failed one a message that
// names a file (or the refusal of a patch file without statics patches) and the old files
// unchanged; either must leave no file open.
void ConvertAndCheck(const Bytes& patch, const Bytes& index, const Bytes& data);

}  // namespace quorvane::fuzzing
