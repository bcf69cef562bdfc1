// The sample's UOP containers, written on an in-memory folder and read back with the
// engine's reader: what each seed varies, and that a seed gives the same bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/uop.h"
#include "tests/cli/program_support.h"
#include "tools/sample_uop.h"

namespace quorvane {
namespace {

// Runs the writer once, in the constructor, on a file system of its own, so two instances share
// nothing and any difference between their bytes comes from the arguments.
struct Written {
    MemoryFileSystem Fs;
    std::vector<SampleUopSummary> Summary;

    // The map size defaults to 9000 blocks because the map checks in the first test are worked out
    // for that number; change both together.
    explicit Written(std::uint64_t seed, std::uint32_t mapBlocks = 9000) {
        SampleOptions options;
        options.Seed = seed;
        options.Client = true;
        options.MapBlocks = mapBlocks;
        Summary = WriteSampleUopContainers("c", options, Fs);
    }

    // Copies by iterator range, so zero bytes inside a container are kept and the whole file is
    // compared.
    std::string Bytes(const std::string& name) const {
        const auto& b = Fs.File("c/" + name);
        return std::string(b.begin(), b.end());
    }
};

struct Facts {
    UopHashOrder Order;
    std::uint32_t Version;
    UopFieldRule Rule;
    std::size_t Unknown;  // entries of compression 3
};

TEST(SampleUop, EachSeedVariesWhatTheFormatLeavesOpen) {
    using H = UopHashOrder;
    using R = UopFieldRule;
    struct Case {
        std::uint64_t Seed;
        Facts Art, Gumps, Sound, Map;
        UopGumpOrder GumpOrder;
    };
    // These are pinned results, so a change in what a seed picks must be matched here. Each kind
    // gets BHigh from one seed and CHigh from the other. An entry of compression 3 appears once
    // per seed, in sound for 1 and in art for 2, and only seed 2's sound expects the Zero rule.
    const Case cases[] = {
        {1, {H::BHigh, 4, R::HeaderAdler, 0}, {H::CHigh, 5, R::HeaderAdler, 0}, {H::BHigh, 5, R::StoredAdler, 1},
         {H::CHigh, 4, R::HeaderAdler, 0}, UopGumpOrder::WidthHeight},
        {2, {H::CHigh, 4, R::HeaderAdler, 1}, {H::BHigh, 5, R::HeaderAdler, 0}, {H::CHigh, 5, R::Zero, 0},
         {H::BHigh, 4, R::HeaderAdler, 0}, UopGumpOrder::HeightWidth},
    };
    for (const Case& k : cases) {
        Written w(k.Seed);
        // Fatal, because the loop below indexes Summary by position.
        ASSERT_EQ(w.Summary.size(), 4u);
        // The order must match the writer's summary, as entry i here is compared with Summary[i].
        const std::pair<UopKind, Facts> kinds[] = {{UopKind{UopKindId::Art}, k.Art},
                                                   {UopKind{UopKindId::Gumps}, k.Gumps},
                                                   {UopKind{UopKindId::Sound}, k.Sound},
                                                   {UopKind{UopKindId::Map, 0}, k.Map}};
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            const auto& [kind, facts] = kinds[i];
            auto file = w.Fs.OpenExclusive("c/" + kind.ContainerName());
            UopContainer c(*file, kind);
            const std::string what = kind.Name() + " seed " + std::to_string(k.Seed);
            // The message is built only when the check fails, which is when the list has a first
            // failure to show.
            ASSERT_TRUE(c.Failures().empty()) << what << ": " << c.Failures().front();
            EXPECT_EQ(c.VerifyStreams(), 0u) << what;
            EXPECT_EQ(c.HashOrder(), facts.Order) << what;
            EXPECT_EQ(c.Header().Version, facts.Version) << what;
            EXPECT_EQ(c.SettleFieldRule(), facts.Rule) << what;
            const auto count = [&](std::uint16_t compression) {
                return static_cast<std::size_t>(std::count_if(c.Entries().begin(), c.Entries().end(),
                                                              [&](const UopEntry& e) { return e.Compression == compression; }));
            };
            EXPECT_EQ(count(3), facts.Unknown) << what;
            // Both compressed and stored entries must be present in every container, so a reader
            // tested on the sample meets each.
            EXPECT_GT(count(UopZlib), 0u) << what;
            EXPECT_GT(count(UopStored), 0u) << what;
            if (kind.Id == UopKindId::Gumps) {
                EXPECT_EQ(c.GumpOrder(), k.GumpOrder) << what;
            }
            if (kind.Id == UopKindId::Sound) {
                ASSERT_EQ(c.Tables().size(), 1u);
                EXPECT_EQ(c.Tables()[0].Used, c.Header().Capacity) << "the sound table is full";
            }
            if (kind.Id == UopKindId::Map) {
                EXPECT_EQ(c.Entries().size(), 3u);  // 9,000 blocks: two whole slices and a part
                // The last entry holds the remainder: 9000 - 8192 = 808 blocks of 196 bytes,
                // 158,368 bytes in all.
                EXPECT_EQ(c.Entries().back().DecompressedSize, (9000u - 8192u) * 196u);
            }
            EXPECT_EQ(w.Summary[i].Name, kind.ContainerName());
            EXPECT_EQ(w.Fs.File("c/" + kind.ContainerName()).size(), w.Summary[i].Bytes) << what;
        }
    }
}

TEST(SampleUop, ASeedGivesTheSameBytesEveryTime) {
    const Written a(7);
    const Written b(7);
    const Written other(8);
    for (const char* name : {"artLegacyMUL.uop", "gumpartLegacyMUL.uop", "soundLegacyMUL.uop", "map0LegacyMUL.uop"}) {
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not two whole
        // binary files.
        EXPECT_TRUE(a.Bytes(name) == b.Bytes(name)) << name;
        EXPECT_FALSE(a.Bytes(name) == other.Bytes(name)) << name;
    }
}

TEST(SampleUop, KeepsAnExistingContainerUnlessForced) {
    MemoryFileSystem fs;
    // The name differs in case from the soundLegacyMUL.uop the writer would create, so the clash
    // is found only if case is ignored.
    fs.SetFile("c/SOUNDLEGACYMUL.UOP", "mine");
    SampleOptions options;
    options.Client = true;
    options.MapBlocks = 100;
    try {
        WriteSampleUopContainers("c", options, fs);
        ADD_FAILURE() << "replaced without --force";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "c/SOUNDLEGACYMUL.UOP already exists (--force replaces it)");
    }
    // A refused call leaves no new container behind, not even for the kinds that have no clash.
    EXPECT_EQ(fs.ListFolder("c"), std::vector<std::string>{"SOUNDLEGACYMUL.UOP"});
    options.Force = true;
    WriteSampleUopContainers("c", options, fs);
    std::vector<std::string> names = fs.ListFolder("c");
    std::sort(names.begin(), names.end());
    // Four names and not five: the forced run also removes the old upper-case spelling instead of
    // leaving it beside the new file.
    EXPECT_EQ(names, (std::vector<std::string>{"artLegacyMUL.uop", "gumpartLegacyMUL.uop", "map0LegacyMUL.uop",
                                               "soundLegacyMUL.uop"}));
}

TEST(SampleUop, TheOptionNeedsAClientFolder) {
    const char* argv[] = {"quorvane-sample", "--uop", "dir"};
    std::FILE* out = programs::TempStream();
    std::FILE* err = programs::TempStream();
    // The count of 3 includes the program's name. A usage error returns 2 and writes to the error
    // stream alone.
    EXPECT_EQ(RunSampleProgram(3, argv, out, err), 2);
    EXPECT_EQ(programs::Contents(out), "");
    EXPECT_EQ(programs::Contents(err),
              "quorvane-sample: --uop needs --client\nTry 'quorvane-sample --help' for more "
              "information.\n");
}

}  // namespace
}  // namespace quorvane
