/*
 * Checks the reading of statics patches from a patch file's table and the sorting of the resulting
 * list by block. The reading tests build a file image in memory and pass it through Read, which
 * returns the list or lets the reader's exception out. The sorting tests start from ListOf, which
 * numbers the patches so that equal blocks can be told apart afterwards. They also watch a
 * RecordingDisplay, because the sort drives a progress gauge whose range rules decide what happens
 * with one patch or none.
 */
#include "engine/patch_list.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "fixture.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::MaxStaticsPatches;
using testing::PatchFileBuilder;
using testing::RecordingDisplay;

// Goes through a real file object, so the name given to SetFile is the one the damage messages
// must quote. The file is declared after the file system and is therefore destroyed before it.
StaticsPatchList Read(const Bytes& patchFile) {
    MemoryFileSystem fs;
    fs.SetFile("verdata.mul", patchFile);
    const auto file = fs.OpenExclusive("verdata.mul");
    StaticsPatchList list;
    ReadStaticsPatches(*file, list);
    return list;
}

std::vector<std::uint32_t> Blocks(const StaticsPatchList& list) {
    std::vector<std::uint32_t> blocks;
    for (const auto& p : list.Slots) {
        blocks.push_back(p.Block);
    }
    return blocks;
}

TEST(ReadStaticsPatches, TakesOnlyWholeFileIdTwoInTableOrderByFieldName) {
    PatchFileBuilder patch;
    // The two middle values differ so that a swap would show: the third raw field ends up last in
    // TStaticsPatch and the fourth becomes Length. The fifth, 0xDEADBEEF, must not turn up in the
    // result.
    patch.AddRaw({StaticsFileId, 7, 0x11111111, 0x22222222, 0xDEADBEEF})
        .AddRaw({0x00010002, 8, 0, 0, 0})  // low byte 2 only
        .AddRaw({0x02000000, 9, 0, 0, 0})  // 2 in another byte
        .AddRaw({5, 10, 0, 0, 0})
        .AddRaw({StaticsFileId, 3, 44, 55, 0});
    const StaticsPatchList list = Read(patch.Build());
    // Only the first and fifth entries carry the whole id, so the last index is 1. Block 7 stays
    // ahead of block 3 because reading does not sort.
    ASSERT_EQ(list.LastPatchIndex(), 1);
    EXPECT_EQ(list.Slots[0], (TStaticsPatch{7, 0x22222222, 0x11111111}));
    EXPECT_EQ(list.Slots[1], (TStaticsPatch{3, 55, 44}));
}

TEST(ReadStaticsPatches, EmptyTableGivesEmptyList) {
    // Four zero bytes are a complete table with an entry count of 0, unlike the empty file refused
    // further down. An empty list reports -1 as its last index.
    EXPECT_EQ(Read(Bytes{0, 0, 0, 0}).LastPatchIndex(), -1);
    EXPECT_EQ(Read(PatchFileBuilder().Add(4, 1, {1, 2}).Build()).LastPatchIndex(), -1);
}

TEST(ReadStaticsPatches, TakesMoreThanTheNominalCapacity) {
    PatchFileBuilder patch;
    const std::uint32_t count = MaxStaticsPatches + 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Blocks run down from count to 1, so finding block 1 at the back proves that the entries
        // past the nominal capacity were kept, in table order.
        patch.AddRaw({StaticsFileId, count - i, 0, 0, 0});
    }
    const StaticsPatchList list = Read(patch.Build());
    ASSERT_EQ(list.LastPatchIndex(), static_cast<std::int32_t>(count) - 1);
    EXPECT_EQ(list.Slots.back().Block, 1u);
}

TEST(ReadStaticsPatches, RefusesAFileShorterThanItsTable) {
    // The needed size is 4 bytes of count plus 20 per entry: 4 + 2 * 20 = 44. For 4294967295
    // entries it is 85899345904, which does not fit in 32 bits, so the last case fails if the size
    // is computed in a narrower type.
    struct Case {
        Bytes File;
        std::string Message;
    } cases[] = {
        {{},
         "The patch file verdata.mul is damaged: it is shorter than the 4 bytes of its "
         "entry count"},
        {{1, 0, 0},
         "The patch file verdata.mul is damaged: it is shorter than the 4 bytes of "
         "its entry count"},
        {{2, 0, 0, 0, 2, 0, 0, 0},
         "The patch file verdata.mul is damaged: its table of 2 "
         "entries needs 44 bytes, but the file has 8"},
        {{0xFF, 0xFF, 0xFF, 0xFF},
         "The patch file verdata.mul is damaged: its table of "
         "4294967295 entries needs 85899345904 bytes, but the file "
         "has 4"},
    };
    for (const auto& c : cases) {
        try {
            Read(c.File);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no exception for " << c.Message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

StaticsPatchList ListOf(std::initializer_list<std::uint32_t> blocks) {
    StaticsPatchList list;
    std::uint32_t n = 0;
    for (auto b : blocks) {
        list.Slots.push_back({b, n++, 0});  // Length records the table position
    }
    return list;
}

TEST(SortStaticsPatches, OrdersUnsignedAndKeepsTableOrderOfEqualBlocks) {
    // Compared as signed numbers, 4294967295 and 2147483648 would be negative and come before 0.
    // The two 9s stand at positions 1 and 4, which ListOf stores in Length.
    StaticsPatchList list = ListOf({4294967295u, 9, 2147483648u, 3, 9, 2147483647u, 0});
    RecordingDisplay gauge;
    SortStaticsPatches(list, gauge);
    EXPECT_EQ(Blocks(list),
              (std::vector<std::uint32_t>{0, 3, 9, 9, 2147483647u, 2147483648u, 4294967295u}));
    EXPECT_EQ(list.Slots[2].Length, 1u);  // the 9 that stood first in the table
    EXPECT_EQ(list.Slots[3].Length, 4u);
}

TEST(SortStaticsPatches, StepsTheGaugeOncePerPass) {
    StaticsPatchList list = ListOf({9, 3});
    RecordingDisplay gauge;
    gauge.SetProgress(70);
    // Drops the frame painted at 70, so that the first one left shows the sort setting the gauge
    // back to 0%.
    gauge.Frames.clear();
    SortStaticsPatches(list, gauge);
    EXPECT_EQ(Blocks(list), (std::vector<std::uint32_t>{3, 9}));
    // A list of n patches takes n - 1 passes: 1 for two patches here, 999 for the thousand below.
    EXPECT_EQ(gauge.MaxValue(), 1);
    EXPECT_EQ(gauge.Progress(), 1);
    ASSERT_FALSE(gauge.Frames.empty());
    EXPECT_EQ(gauge.Frames.front().Percent, 0);
    EXPECT_EQ(gauge.Frames.back().Percent, 100);

    StaticsPatchList many;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        many.Slots.push_back({1000 - i, 0, 0});
    }
    RecordingDisplay big;
    SortStaticsPatches(many, big);
    EXPECT_EQ(big.MaxValue(), 999);
    EXPECT_EQ(big.Progress(), 999);
    EXPECT_TRUE(std::is_sorted(many.Slots.begin(), many.Slots.end(),
                               [](auto& a, auto& b) { return a.Block < b.Block; }));
}

TEST(SortStaticsPatches, OnePatchKeepsTheMaximumAndRunsNoPass) {
    // 100 is also the maximum a new display starts with, so the second value shows that the old
    // maximum is kept and not reset to that default.
    for (std::int32_t before : {100, 393216}) {
        StaticsPatchList list = ListOf({42});
        RecordingDisplay gauge;
        gauge.SetMaxValue(before);
        gauge.SetProgress(before);
        SortStaticsPatches(list, gauge);
        // One patch means 0 passes, and the gauge ignores a maximum of 0. Progress still goes back
        // to 0.
        EXPECT_EQ(gauge.MaxValue(), before);
        EXPECT_EQ(gauge.Progress(), 0);
        EXPECT_EQ(gauge.PercentDone(), 0);
    }
}

TEST(SortStaticsPatches, EmptyListIsRefusedByTheGauge) {
    StaticsPatchList list;
    RecordingDisplay gauge;
    gauge.SetMaxValue(393216);
    gauge.SetProgress(393216);
    try {
        SortStaticsPatches(list, gauge);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Value must be between 1 and 2147483647");
    }
    // With no patches the maximum would be -1, which the gauge refuses. Progress is already 0
    // while the maximum is untouched, so the sort must reset progress before it sets the maximum.
    EXPECT_EQ(gauge.MinValue(), 0);
    EXPECT_EQ(gauge.Progress(), 0);
    EXPECT_EQ(gauge.MaxValue(), 393216);
}

}  // namespace
}  // namespace quorvane
