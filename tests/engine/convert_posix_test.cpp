// The convert run on real files through the POSIX file layer: permissions, hard and
// symbolic links, the read-only bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/convert.h"
#include "fixture.h"
#include "scenario.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::ExpectedConversion;
using testing::MessageOf;
using testing::PatchFileBuilder;
using testing::Pattern;
using testing::RecordAt;
using testing::RecordingDisplay;
using testing::Scenario;
using testing::StaticsBuilder;

// The same run on real files, with a whole random map.
class ConvertOnDisk : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string patch = dir.Path("verdata.mul");
    std::string index = dir.Path("staidx0.mul");
    std::string data = dir.Path("statics0.mul");
};

TEST_F(ConvertOnDisk, RebuildsAFullRandomMapAndKeepsPermissions) {
    std::uint32_t x = 12345;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    StaticsBuilder statics;
    for (std::uint32_t b = 0; b < StaticsBlockCount; ++b) {
        const std::uint32_t r = next() % 10;
        if (r < 4) {
            continue;  // empty
        }
        if (r == 4) {
            statics.Gap(next() % 50);
        }
        statics.Add(b, Pattern(7 * (1 + next() % 40), b), next());
    }
    // Some blocks share bytes with others and some point backwards.
    for (std::uint32_t b = 5; b < StaticsBlockCount; b += 997) {
        statics.SetRecord(b, {next() % 1000, 7, next()});
    }
    PatchFileBuilder patchFile;
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t block = next() % (StaticsBlockCount + 100);
        patchFile.Add(i % 7 == 0 ? 5u : StaticsFileId, block,
                      i % 11 == 0 ? Bytes{} : Pattern(7 * (1 + next() % 30), i));
    }
    const Scenario s{patchFile.Build(), statics.Index(), statics.Data()};
    testing::WriteBytes(patch, s.Patch);
    testing::WriteBytes(index, s.Index);
    testing::WriteBytes(data, s.Data);
    ::chmod(index.c_str(), 0640);
    ::chmod(data.c_str(), 0604);
    testing::WriteBytes(dir.Path("staidx0.new"), Bytes(100, 1));  // emptied and rewritten

    RecordingDisplay gauge;
    const ConvertResult result = ConvertStatics(patch, index, data, gauge);
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    const Bytes newIndex = testing::ReadBytes(index);
    ASSERT_EQ(newIndex, expected.Index);
    EXPECT_EQ(testing::ReadBytes(data), expected.Data);
    EXPECT_EQ(result.DataSize, expected.Data.size());

    // The compact layout: each offset is the sum of the lengths before it.
    std::uint64_t offset = 0;
    for (std::uint32_t b = 0; b < StaticsBlockCount; ++b) {
        const TStaidxRecord r = RecordAt(newIndex, b);
        if (r == TStaidxRecord::Empty()) {
            continue;
        }
        ASSERT_EQ(r.Offset, offset) << b;
        offset += r.Length;
    }
    EXPECT_EQ(offset, expected.Data.size());

    struct stat st {};
    ::stat(index.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::stat(data.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("staidx0.new")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("statics0.new")));

    // Nothing stays locked: a second run works on the result.
    EXPECT_NO_THROW(ConvertStatics(patch, index, data, gauge));
}

TEST_F(ConvertOnDisk, ExclusiveOpeningSeesThroughOtherNames) {
    const Scenario s = Scenario::Typical();
    testing::WriteBytes(patch, s.Patch);
    testing::WriteBytes(index, s.Index);
    testing::WriteBytes(data, s.Data);
    ASSERT_EQ(::link(index.c_str(), dir.Path("hard.mul").c_str()), 0);
    ASSERT_EQ(::symlink(index.c_str(), dir.Path("soft.mul").c_str()), 0);
    RecordingDisplay gauge;
    for (const std::string& other : {dir.Path("hard.mul"), dir.Path("soft.mul"), index}) {
        EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, index, other, gauge); }),
                  "Cannot open file " + other);
    }
    // An index path ending in "new": its new path is the held old file, which stays intact.
    const std::string named = dir.Path("staidx0.new");
    ASSERT_EQ(::rename(index.c_str(), named.c_str()), 0);
    EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, named, data, gauge); }),
              "Cannot create file " + named);
    EXPECT_EQ(testing::ReadBytes(named), s.Index);
    // A folder in place of a file counts as missing.
    EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, named, dir.Path(""), gauge); }),
              "Cannot find file " + dir.Path(""));
}

TEST_F(ConvertOnDisk, AReadOnlyOldFileIsRefusedBeforeAnythingIsWritten) {
    const Scenario s = Scenario::Typical();
    testing::WriteBytes(patch, s.Patch);
    testing::WriteBytes(index, s.Index);
    testing::WriteBytes(data, s.Data);
    ::chmod(data.c_str(), 0444);  // root ignores it for writing, but the run must not
    RecordingDisplay gauge;
    EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, index, data, gauge); }),
              "Cannot replace file " + data + ": it is read-only");
    EXPECT_EQ(testing::ReadBytes(index), s.Index);
    EXPECT_EQ(testing::ReadBytes(data), s.Data);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("staidx0.new")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("statics0.new")));
}

}  // namespace
}  // namespace quorvane
