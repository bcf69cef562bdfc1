// The programs that the tests which kill, stop, limit or race whole runs start as child
// processes (process_launcher.h), as command lines.
#pragma once

#include <string>
#include <vector>

#include "process_launcher.h"

namespace quorvane::testing {

// The build's converter, which the process-level tests run.
std::string ConverterProgram();
std::vector<std::string> ConverterCommand(const std::string& patch, const std::string& index,
                                          const std::string& data);

// quorvane-fold on the patch file and the client folder, `options` before them.
std::vector<std::string> FoldCommand(const std::string& patch, const std::string& dir,
                                     const std::vector<std::string>& options = {});
// quorvane-sample with `arguments`.
std::vector<std::string> SampleCommand(const std::vector<std::string>& arguments);

// A library that, preloaded (LD_PRELOAD) into the converter, appends a line to the file
// named by QUORVANE_SYNCFS_LOG at every syncfs call.
std::string SyncfsProbe();

}  // namespace quorvane::testing
