// quorvane-sample as a process: deterministic, realistic files that convert cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

// Does no range check of its own: the caller must make sure that four bytes exist from `at` on.
std::uint32_t Number(const std::string& bytes, std::uint64_t at) {
    return DecodeFixed32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// Reads the files anew on each call, so it compares what is on disk at that moment, not when the
// SampleFiles were made.
bool SameFiles(const SampleFiles& a, const SampleFiles& b) {
    return ReadFile(a.Patch) == ReadFile(b.Patch) && ReadFile(a.Index) == ReadFile(b.Index) &&
           ReadFile(a.Data) == ReadFile(b.Data);
}

TEST(SampleProgram, SameSeedGivesSameBytesAnotherSeedOthers) {
    TempDir first, again, other;
    const std::vector<std::string> options = {"--data-mb", "2"};
    MakeSample(first.Path(), {"--seed", "7", "--data-mb", "2"});
    // The same options in another order, so the bytes may depend on their values but not on their
    // sequence.
    MakeSample(again.Path(), {"--data-mb", "2", "--seed", "7"});
    MakeSample(other.Path(), {"--seed", "8", "--data-mb", "2"});
    const SampleFiles a(first.Path()), b(again.Path()), c(other.Path());

    EXPECT_TRUE(SameFiles(a, b));
    EXPECT_NE(ReadFile(a.Patch), ReadFile(c.Patch));
    EXPECT_NE(ReadFile(a.Index), ReadFile(c.Index));
    EXPECT_NE(ReadFile(a.Data), ReadFile(c.Data));
}

// The default sample has what real files have, and what the converter must cope with.
TEST(SampleProgram, DefaultSampleLooksLikeRealFiles) {
    TempDir dir;
    MakeSample(dir.Path(), {});
    const SampleFiles files(dir.Path());
    const std::string index = ReadFile(files.Index);
    const std::string data = ReadFile(files.Data);
    const std::string patch = ReadFile(files.Patch);

    // The index: 393,216 records; about 40 % empty, in all three forms.
    ASSERT_EQ(index.size(), 393216u * 12);
    std::uint32_t empty = 0, emptyByOffset = 0, emptyByLength = 0, emptyByZero = 0;
    std::uint32_t outOfOrder = 0, gaps = 0, shared = 0, maxItems = 0;
    std::uint64_t previousOffset = 0, previousEnd = 0;            // of the block before
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // offset, length
    for (std::uint32_t b = 0; b < 393216; ++b) {
        // A record is 12 bytes with the offset first and the length after it, so block 2 has them
        // at bytes 24 and 28. The last four bytes are not looked at here.
        const std::uint32_t offset = Number(index, b * 12ull);
        const std::uint32_t length = Number(index, b * 12ull + 4);
        if (offset == 0xFFFFFFFF || length == 0xFFFFFFFF || length == 0) {
            ++empty;
            // Each empty record falls into exactly one of the three forms, with the offset
            // deciding first: a record with both fields at 0xFFFFFFFF counts as empty by offset
            // only.
            emptyByOffset += offset == 0xFFFFFFFF;
            emptyByLength += offset != 0xFFFFFFFF && length == 0xFFFFFFFF;
            emptyByZero += offset != 0xFFFFFFFF && length == 0;
            // Empty records leave previousOffset and previousEnd alone, so order and gaps are
            // judged between full blocks, however many empty ones lie between them.
            continue;
        }
        // Added in 64 bits, since an offset near the top of the 32-bit range could wrap to a small
        // sum and pass.
        ASSERT_LE(std::uint64_t{offset} + length, data.size()) << "block " << b;
        // An item takes 7 bytes, so a length of 21 means three items, and any remainder would be a
        // broken block.
        ASSERT_EQ(length % 7, 0u) << "block " << b;
        maxItems = std::max(maxItems, length / 7);
        // After a block at 200 with 7 bytes, one at 207 follows on, one at 250 leaves a gap and
        // one at 50 is out of order. The block after a step back usually counts as a gap too,
        // because previousEnd has moved back with it.
        outOfOrder += offset < previousOffset;
        gaps += offset > previousEnd;
        previousOffset = offset;
        previousEnd = std::uint64_t{offset} + length;
        ranges.emplace_back(offset, length);
    }
    std::sort(ranges.begin(), ranges.end());
    // Comparing neighbours is enough to find out whether any blocks share data: in offset order,
    // if a block reaches into a later one, it also reaches into the next. Two blocks with the same
    // range, such as 100 to 114, count once. The sum is not the number of all overlapping pairs.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        shared += ranges[i].first < std::uint64_t{ranges[i - 1].first} + ranges[i - 1].second;
    }
    const std::uint32_t full = 393216 - empty;
    // Passes from 37 % to 43 % empty; the size check below likewise allows 36 to 44 MiB.
    EXPECT_NEAR(empty / 393216.0, 0.40, 0.03);
    EXPECT_GT(emptyByOffset, 0u);
    EXPECT_GT(emptyByLength, 0u);
    EXPECT_GT(emptyByZero, 0u);
    EXPECT_NEAR(data.size() / 1048576.0, 40.0, 4.0);
    EXPECT_GE(maxItems, 100u);  // 1 to a few hundred items per block
    EXPECT_LE(maxItems, 1000u);
    EXPECT_GT(gaps, 0u);
    // Fewer than one full block in ten may follow a gap, and the same limit holds for blocks out
    // of order.
    EXPECT_LT(gaps, full / 10);  // mostly in block order
    EXPECT_GT(outOfOrder, 0u);
    EXPECT_LT(outOfOrder, full / 10);
    EXPECT_GT(shared, 0u);

    // The patch file: every entry's data inside the file; a few thousand statics patches
    // among other kinds, with duplicates, empty ones and blocks out of range.
    const std::uint32_t entries = Number(patch, 0);
    // Must hold before the loop, which reads every entry of the table without checking again. The
    // 20ull makes the product 64 bits wide, so a huge count can't wrap and slip through.
    ASSERT_GE(patch.size(), 4 + entries * 20ull);
    std::set<std::uint32_t> otherIds, patchedBlocks;
    std::uint32_t statics = 0, duplicates = 0, lengthZero = 0, outOfRange = 0;
    for (std::uint32_t j = 0; j < entries; ++j) {
        const std::uint64_t at = 4 + j * 20ull;
        const std::uint32_t id = Number(patch, at), block = Number(patch, at + 4);
        const std::uint32_t offset = Number(patch, at + 8), length = Number(patch, at + 12);
        // The offset of an entry without data is not checked, as nothing is read through it.
        if (length > 0) {
            ASSERT_LE(std::uint64_t{offset} + length, patch.size()) << "entry " << j;
        }
        // Statics patches have FileId 2. Of the others only the distinct ids are kept, and the
        // counts below leave them out.
        if (id != 2) {
            otherIds.insert(id);
            continue;
        }
        ++statics;
        lengthZero += length == 0;
        outOfRange += block >= 393216;
        // insert reports false for a block seen before, so the blocks 5, 9, 5 give one duplicate.
        // Blocks out of range and patches of length zero take part as well.
        duplicates += !patchedBlocks.insert(block).second;
    }
    EXPECT_EQ(statics, 3000u);
    EXPECT_GE(otherIds.size(), 5u);
    EXPECT_TRUE(std::any_of(otherIds.begin(), otherIds.end(), [](std::uint32_t id) {
        return (id & 0xFF) == 2 || id > 0xFF;
    })) << "no FileId that only a whole-word comparison tells from 2";
    EXPECT_GT(duplicates, 0u);
    EXPECT_GT(lengthZero, 0u);
    EXPECT_GT(outOfRange, 0u);
}

// The converted files equal, byte for byte, the result worked out from the three inputs:
// a standard map, a larger one (458,752 blocks) and the most patches the tool writes.
class SampleConversion : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SampleConversion, EqualsTheResultWorkedOutFromTheFiles) {
    TempDir dir;
    MakeSample(dir.Path(), GetParam());
    const SampleFiles files(dir.Path());
    // Has to be worked out before the converter runs, because that replaces the index and data
    // files this reads.
    const ExpectedConversion expected =
        ComputeConversion(ReadFile(files.Patch), ReadFile(files.Index), ReadFile(files.Data));

    const ProgramRun run = RunProgram(ConvertProgram(), {files.Patch, files.Index, files.Data});

    ASSERT_EQ(run.Status, 0) << run.Err;
    // rfind with position 0 finds a match only at the very start, so this tests a prefix. Whatever
    // the program prints after "bytes; " is not compared.
    EXPECT_EQ(run.Out.rfind(std::to_string(expected.Patched) + " blocks patched, " +
                                std::to_string(expected.Copied) + " copied, " +
                                std::to_string(expected.Empty) + " empty; new data file " +
                                std::to_string(expected.Data.size()) + " bytes; ",
                            0),
              0u)
        << run.Out;
    const std::string index = ReadFile(files.Index);
    // std::mismatch walks as far as the first range goes, so a shorter expected index would be
    // read past its end.
    ASSERT_EQ(index.size(), expected.Index.size());
    const auto differ = std::mismatch(index.begin(), index.end(), expected.Index.begin());
    // Dividing the byte position by the record size names the record: a difference at byte 30 lies
    // in record 2.
    EXPECT_EQ(differ.first, index.end())
        << "record " << (differ.first - index.begin()) / 12 << " differs";
    EXPECT_TRUE(ReadFile(files.Data) == expected.Data) << files.Data << " differs";
}

// Seed 22 pairs the larger map with few empty blocks; seed 23 puts the most patches on little
// data, so many blocks are patched more than once.
INSTANTIATE_TEST_SUITE_P(
    Samples, SampleConversion,
    ::testing::Values(std::vector<std::string>{"--seed", "21", "--data-mb", "2"},
                      std::vector<std::string>{"--seed", "22", "--data-mb", "2", "--blocks",
                                               "458752", "--empty", "10"},
                      std::vector<std::string>{"--seed", "23", "--data-mb", "1", "--patches",
                                               "200000"}));

// Only into DIR, and never over existing files without --force; with it, a symbolic link
// in DIR is replaced, not followed.
TEST(SampleProgram, KeepsExistingFilesUnlessForced) {
    TempDir dir, outside;
    const SampleFiles files(dir.Path());
    MakeSample(dir.Path(), {"--seed", "1", "--data-mb", "0.5"});
    const std::string patch = ReadFile(files.Patch);
    const std::string index = ReadFile(files.Index);
    const std::string data = ReadFile(files.Data);

    // Another seed than the first run's, so that an overwritten file would show as changed bytes.
    ProgramRun run = RunProgram(SampleProgram(), {"--seed", "2", "--data-mb", "0.5", dir.Path()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-sample: " + files.Patch + " already exists (--force replaces it)\n");
    EXPECT_EQ(ReadFile(files.Patch), patch);
    EXPECT_EQ(ReadFile(files.Index), index);
    EXPECT_EQ(ReadFile(files.Data), data);

    // One taken name is enough to write nothing at all.
    TempDir partial;
    const SampleFiles some(partial.Path());
    // Only the data file is there. The program has to look at all three names before it writes the
    // first, or the patch or index file would be left behind.
    CopyFile(files.Data, some.Data);
    run = RunProgram(SampleProgram(), {"--data-mb", "0.5", partial.Path()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(some.Data + " already exists"), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(some.Patch));
    EXPECT_FALSE(std::filesystem::exists(some.Index));

    const std::string target = outside / "precious";
    CopyFile(files.Patch, target);
    std::filesystem::remove(files.Patch);
    std::filesystem::create_symlink(target, files.Patch);
    run = RunProgram(SampleProgram(), {"--seed", "2", "--data-mb", "0.5", "--force", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // is_symlink looks at the name itself and not at what it points to. Together with the target's
    // unchanged bytes this shows that a new file took the link's place.
    EXPECT_FALSE(std::filesystem::is_symlink(files.Patch));
    EXPECT_EQ(ReadFile(target), patch);
    TempDir fresh;
    MakeSample(fresh.Path(), {"--seed", "2", "--data-mb", "0.5"});
    // The forced result must equal a sample made in an empty folder, so nothing of the seed 1
    // files may remain.
    EXPECT_TRUE(SameFiles(files, SampleFiles(fresh.Path())));
}

#if !defined(_WIN32)
// A reader of stdout that went away: the files are written all the same, and the lost
// summary is said.
TEST(SampleProgram, ClosedPipeOnStdoutStillWritesTheFiles) {
    TempDir dir;
    const ProgramRun run =
        RunWithClosedOutput(SampleProgram(), {"--seed", "2", "--data-mb", "0.5", dir.Path()});
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default; 0 shows
    // that the program ended by itself and could report the failure.
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-sample: wrote the files, but the summary could not be written (Broken "
              "pipe)\n");
    TempDir fresh;
    MakeSample(fresh.Path(), {"--seed", "2", "--data-mb", "0.5"});
    EXPECT_TRUE(SameFiles(SampleFiles(dir.Path()), SampleFiles(fresh.Path())));
}
#endif

TEST(SampleProgram, UsageErrorsWriteNothing) {
    TempDir dir;
    const std::string target = dir / "sample";
    // The bad numbers sit just outside their limits, such as 200001 patches or 101 % empty. The
    // other cases are no folder, two folders, values that are no numbers, an unknown option and an
    // option without its value.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {target, dir / "second"},
        {"--patches", "200001", target},
        {"--patches=-1", target},
        {"--empty", "101", target},
        {"--blocks", "0", target},
        {"--seed", "x", target},
        {"--data-mb", "lots", target},
        {"--frobnicate", target},
        {target, "--seed"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = RunProgram(SampleProgram(), args);
        // A usage error gives 2, apart from the 1 of a run that was asked for properly but
        // couldn't do its work.
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.rfind("quorvane-sample: ", 0), 0u) << run.Err;
        // The folder itself doesn't exist beforehand, so this also catches a program that creates
        // it before it has checked its arguments.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    const ProgramRun help = RunProgram(SampleProgram(), {"--help"});
    EXPECT_EQ(help.Status, 0);
    for (const char* name : {"verdata.mul", "staidx0.mul", "statics0.mul", "--seed", "--blocks",
                             "--data-mb", "--patches", "--empty", "--force"}) {
        EXPECT_NE(help.Out.find(name), std::string::npos) << name;
    }
    const ProgramRun version = RunProgram(SampleProgram(), {"--version"});
    EXPECT_EQ(version.Out, "quorvane-sample 1.0.0\n");
}

}  // namespace
}  // namespace quorvane::programs
