// What a file given on the command line looks like by its size and its first records, to
// tell a user who swapped the arguments which file seems to be which.
#pragma once

#include <string>

namespace quorvane {

class FileSystem;

enum class FileShape {
    PatchFile,     // a table of 20-byte entries whose data lies inside the file, after it
    StaticsIndex,  // 12-byte records of the standard statics index's count or more, each
                   // empty or a whole number of 7-byte statics
    Index,         // 12-byte records, each empty or inside 2 GiB
    Unknown,       // none of these, or the file cannot be read
};

// The shape of the file at `path`, from its size and its first records. Reads through
// `fileSystem`, holding the file only while it reads; never fails.
FileShape ShapeOf(FileSystem& fileSystem, const std::string& path);

// "a patch file", "a statics index", "an index of 12-byte records", "" for Unknown.
const char* ShapeName(FileShape shape);

}  // namespace quorvane
