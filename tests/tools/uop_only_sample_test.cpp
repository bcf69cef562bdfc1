// quorvane-sample --client --uop-only as a process: art, gumps, sound and map0 only as
// containers, and a patch file whose patches of those kinds fit them, with every case a
// fold into a container must handle; quorvane-fold folds every kind of it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/formats.h"
#include "engine/uop.h"
#include "patch_table.h"
#include "tests/cli/program_support.h"

namespace quorvane::programs {
namespace {

std::set<std::string> LowerNames(const std::string& dir) {
    std::set<std::string> names;
    for (const std::string& name : FilesIn(dir)) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        names.insert(lower);
    }
    return names;
}

// A container kind: its FileId, its container and the MUL files it stands for.
struct ContainerKind {
    std::uint32_t FileId;
    UopKind Kind;
    const char* Container;
    std::vector<const char*> Muls;
};
const ContainerKind Kinds[] = {
    {0, UopKind{UopKindId::Map, 0}, "map0LegacyMUL.uop", {"map0.mul"}},
    {4, UopKind{UopKindId::Art}, "artLegacyMUL.uop", {"artidx.mul", "art.mul"}},
    {8, UopKind{UopKindId::Sound}, "soundLegacyMUL.uop", {"soundidx.mul", "sound.mul"}},
    {12, UopKind{UopKindId::Gumps}, "gumpartLegacyMUL.uop", {"gumpidx.mul", "gumpart.mul"}},
};

// The records a container has entries for, and for a map its blocks.
struct Held {
    std::set<std::uint32_t> Records;
    std::uint64_t Blocks = 0;
};

Held ReadContainer(const std::string& path, UopKind kind) {
    const auto file = DefaultFileSystem().OpenExclusive(path);
    UopContainer container(*file, kind);
    EXPECT_TRUE(container.Failures().empty()) << path << ": " << container.Failures().front();
    Held held;
    for (const UopEntry* e : container.ByRecord()) {
        held.Records.insert(*e->Record);
        held.Blocks += e->DecompressedSize / 196;
    }
    return held;
}

// Why the gump record `data` is no valid record of a gump of `extra`'s width and height,
// or "": a row table of `height` offsets in 4-byte units from the record's start, the
// first equal to the height, each row's runs covering the width exactly.
std::string GumpFault(const std::string& data, std::uint32_t extra) {
    const std::uint32_t width = extra >> 16;
    const std::uint32_t height = extra & 0xFFFF;
    if (width == 0 || height == 0 || data.size() < 4ull * height || data.size() % 4 != 0) {
        return "no room for the row table of " + std::to_string(width) + " x " + std::to_string(height);
    }
    const std::uint64_t words = data.size() / 4;
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint64_t start = Number(data, 4ull * row);
        const std::uint64_t end = row + 1 < height ? Number(data, 4ull * (row + 1)) : words;
        if ((row == 0 && start != height) || start >= end || end > words) {
            return "row " + std::to_string(row) + " at " + std::to_string(start);
        }
        std::uint64_t pixels = 0;
        for (std::uint64_t w = start; w < end; ++w) {
            pixels += Number(data, 4 * w) >> 16;
        }
        if (pixels != width) {
            return "row " + std::to_string(row) + " covers " + std::to_string(pixels) + " pixels";
        }
    }
    return "";
}

class UopOnlySample : public ::testing::TestWithParam<std::uint64_t> {};

// Each seed writes containers of the other hash order and gump size prefix; every patch of
// a container kind lies inside its limits, the cases a fold must handle are all there, and
// the fold takes every kind.
TEST_P(UopOnlySample, ContainersOnlyAndPatchesThatFitThem) {
    TempDir dir;
    const std::string seed = std::to_string(GetParam());
    MakeSample(dir.Path(), {"--client", "--uop-only", "--seed", seed, "--data-mb", "1", "--blocks",
                            "393216", "--map-blocks", "9000"});
    const std::set<std::string> names = LowerNames(dir.Path());
    const std::string patchFile = ReadFile(dir.Path() + Separator + "verdata.mul");
    const std::vector<Entry> table = Table(patchFile);
    for (const ContainerKind& kind : Kinds) {
        SCOPED_TRACE(kind.Container);
        for (const char* mul : kind.Muls) {
            EXPECT_EQ(names.count(mul), 0u) << mul << " written";
        }
        const Held held = ReadContainer(dir.Path() + Separator + kind.Container, kind.Kind);
        ASSERT_FALSE(held.Records.empty());
        std::set<std::uint32_t> seen;
        std::map<std::string, int> cases;
        for (const Entry& e : table) {
            if (e.FileId != kind.FileId) {
                continue;
            }
            if (e.Length > 0) {
                ASSERT_LE(std::uint64_t{e.Offset} + e.Length, patchFile.size());
            }
            cases["repeated"] += seen.insert(e.Block).second ? 0 : 1;
            if (kind.FileId == 0) {
                EXPECT_EQ(e.Length, 196u) << "block " << e.Block;
                EXPECT_LT(e.Block, held.Blocks);
                continue;
            }
            EXPECT_LT(e.Block, kind.Kind.RecordLimit());
            const bool has = held.Records.count(e.Block) != 0;
            if (e.Length == 0) {
                cases["removed"] += has ? 1 : 0;
                continue;
            }
            cases["replaced"] += has ? 1 : 0;
            cases["added"] += e.Block > *held.Records.rbegin() ? 1 : 0;
            if (kind.FileId == 12) {
                EXPECT_EQ(GumpFault(patchFile.substr(e.Offset, e.Length), e.Extra), "")
                    << "record " << e.Block;
            }
        }
        EXPECT_GT(cases["repeated"], 0);
        if (kind.FileId != 0) {
            EXPECT_GT(cases["removed"], 0);
            EXPECT_GT(cases["replaced"], 0);
            EXPECT_GT(cases["added"], 0);
        }
    }

    const ProgramRun run =
        RunProgram(FoldProgram(), {dir.Path() + Separator + "verdata.mul", dir.Path()});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("11 kinds: 11 folded"), std::string::npos) << run.Out;
    for (const ContainerKind& kind : Kinds) {
        EXPECT_NE(run.Out.find(std::string("into ") + kind.Container), std::string::npos) << run.Out;
        ReadContainer(dir.Path() + Separator + kind.Container, kind.Kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, UopOnlySample, ::testing::Values(1, 2));

// The same options give the same folder; the map container follows --map-blocks.
TEST(UopOnlySampleSize, SameOptionsSameBytesAndTheMapFollowsItsBlocks) {
    TempDir a, b, larger;
    const std::vector<std::string> options = {"--client", "--uop-only", "--data-mb", "1",
                                              "--map-blocks", "9000"};
    MakeSample(a.Path(), options);
    MakeSample(b.Path(), options);
    ASSERT_EQ(FilesIn(a.Path()), FilesIn(b.Path()));
    for (const std::string& name : FilesIn(a.Path())) {
        EXPECT_TRUE(ReadFile(a.Path() + Separator + name) == ReadFile(b.Path() + Separator + name))
            << name;
    }
    MakeSample(larger.Path(), {"--client", "--uop-only", "--data-mb", "1", "--map-blocks", "36000"});
    const Held small = ReadContainer(a.Path() + Separator + "map0LegacyMUL.uop", Kinds[0].Kind);
    const Held large = ReadContainer(larger.Path() + Separator + "map0LegacyMUL.uop", Kinds[0].Kind);
    EXPECT_EQ(small.Blocks, 9000u);
    EXPECT_EQ(large.Blocks, 36000u);
}

TEST(UopOnlySampleSize, NeedsClient) {
    TempDir dir;
    const ProgramRun run = RunProgram(SampleProgram(), {"--uop-only", dir.Path()});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("--uop-only needs --client"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace quorvane::programs
