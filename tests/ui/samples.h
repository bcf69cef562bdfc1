// Small sample files for the window's tests: a patch file with two statics patches and
// one entry of another kind, a full-size statics index with two filled blocks, and their
// data file. The expected result of a conversion is known block by block.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::uitest {

struct SampleFiles {
    std::string Patch;
    std::string Index;
    std::string Data;
};

// Writes Verdata.mul, Staidx0.mul and Statics0.mul into `folder`. Without statics
// patches the patch file holds only an entry of another kind.
SampleFiles WriteSampleFiles(const std::filesystem::path& folder, bool withStaticsPatches = true);

// The sample files as WriteSampleFiles names them in `folder`.
SampleFiles SampleFilesIn(const std::filesystem::path& folder);

// Empty when the index and data files hold exactly the converted samples; otherwise what
// differs first.
std::string CheckConverted(const SampleFiles& files);

// Empty when the index and data files are still the samples as written.
std::string CheckUnconverted(const SampleFiles& files);

}  // namespace quorvane::uitest
