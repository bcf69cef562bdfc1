/*
 * Builds a tiny set of conversion inputs and checks the files against results written out by hand.
 * The index and data are made in pairs, one as first written and one as expected after conversion,
 * so each offset and length in an index must agree with the bytes of its data. Writing and
 * checking share these builders, and a check reports the first difference as text, with an empty
 * string meaning equal.
 */
#include "samples.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "fixture.h"

namespace quorvane::uitest {

namespace {

using testing::Bytes;

Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// An index with every block empty except the given ones.
Bytes Index(const std::vector<std::pair<std::uint32_t, TStaidxRecord>>& filled) {
    testing::StaticsBuilder index;
    for (const auto& [block, record] : filled) {
        index.SetRecord(block, record);
    }
    return index.Index();
}

// Old files: block 0 holds "AAAA", block 5 "BBBBBB" (behind a gap).
Bytes OldIndex() {
    // Each record gives offset, length and Extra. Block 5 starts at 6 because "AAAA" takes 4 bytes
    // and the gap "xx" takes 2.
    return Index({{0, {0, 4, 0x11223344}}, {5, {6, 6, 7}}});
}
Bytes OldData() {
    return Text("AAAAxxBBBBBB");
}

// After the conversion block 5 holds the patch's "PPP", block 7 "QQ", laid out back to
// back behind block 0; the patched records carry Extra 0.
Bytes NewIndex() {
    // Block 5 starts at 4, right behind "AAAA", and block 7 at 4 + 3 = 7, which makes 9 bytes of
    // data in all.
    return Index({{0, {0, 4, 0x11223344}}, {5, {4, 3, 0}}, {7, {7, 2, 0}}});
}
Bytes NewData() {
    return Text("AAAAPPPQQ");
}

std::string Compare(const std::string& path, const Bytes& expected) {
    const Bytes actual = testing::ReadBytes(path);
    // Sizes are compared first, because std::mismatch below reads as many bytes from `expected` as
    // `actual` has.
    if (actual.size() != expected.size()) {
        return path + ": " + std::to_string(actual.size()) + " bytes instead of " +
               std::to_string(expected.size());
    }
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
    return mismatch.first == actual.end()
               ? ""
               : path + ": byte " + std::to_string(mismatch.first - actual.begin()) + " differs";
}

}  // namespace

SampleFiles SampleFilesIn(const std::filesystem::path& folder) {
    return {(folder / "Verdata.mul").string(), (folder / "Staidx0.mul").string(),
            (folder / "Statics0.mul").string()};
}

SampleFiles WriteSampleFiles(const std::filesystem::path& folder, bool withStaticsPatches) {
    const SampleFiles files = SampleFilesIn(folder);
    testing::PatchFileBuilder patch;
    if (withStaticsPatches) {
        // Block 7 is added before block 5, yet the expected data has block 5 first, so the result
        // must not follow the order of the patches.
        patch.Add(StaticsFileId, 7, Text("QQ"), 0xABCDEF01);
    }
    // Has the same block number as a statics patch but another file id: a conversion that ignored
    // the id could put "zzzz" into block 5.
    patch.Add(4, 5, Text("zzzz"), 0xABCDEF01);
    if (withStaticsPatches) {
        patch.Add(StaticsFileId, 5, Text("PPP"), 0xABCDEF01);
    }
    testing::WriteBytes(files.Patch, patch.Build());
    testing::WriteBytes(files.Index, OldIndex());
    testing::WriteBytes(files.Data, OldData());
    return files;
}

std::string CheckConverted(const SampleFiles& files) {
    // The index is compared first; the data file is read only when the index matches.
    std::string difference = Compare(files.Index, NewIndex());
    return difference.empty() ? Compare(files.Data, NewData()) : difference;
}

std::string CheckUnconverted(const SampleFiles& files) {
    std::string difference = Compare(files.Index, OldIndex());
    return difference.empty() ? Compare(files.Data, OldData()) : difference;
}

}  // namespace quorvane::uitest
