// The three input files the reliability tests convert, built with the engine's test
// fixture, with the pair the conversion must produce.
#pragma once

#include <string>

#include "fixture.h"

namespace quorvane::testing {

struct Trio {
    Bytes Patch;
    Bytes Index;  // the standard 393,216 records
    Bytes Data;
    Statics Expected;
};

// A full-size index with blocks spread over the whole map, a data file of about
// `dataBytes` bytes with gaps, shared bytes and a block larger than the block buffer,
// and a patch file with statics patches of every kind (several for one block, length 0,
// beyond the index) among entries of other files.
Trio MakeTrio(std::size_t dataBytes);

// The three files of a trio in a folder, and the paths the run uses.
struct TrioFiles {
    std::string Patch, Index, Data, NewIndex, NewData;
};

TrioFiles TrioPaths(const std::string& folder);
TrioFiles TrioPaths(const TempDir& dir);
void WriteTrio(const TrioFiles& files, const Trio& trio);

}  // namespace quorvane::testing
