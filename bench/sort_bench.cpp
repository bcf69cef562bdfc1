// Ordering the statics patch list: SortStaticsPatches on 100,000 and 200,000 patches in
// table order, beside a plain std::sort of the same block numbers for reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/formats.h"
#include "engine/patch_list.h"
#include "engine/progress.h"
#include "tools/random.h"

namespace quorvane {
namespace {

// Patches as a patch file's table holds them: random blocks of the map (with the repeats
// that brings), a few beyond it, and lengths of whole items.
StaticsPatchList TablePatches(std::int64_t count) {
    Random random(StreamSeed(1, 0xBE7C, static_cast<std::uint64_t>(count)));
    StaticsPatchList list;
    list.Slots.reserve(static_cast<std::size_t>(count));
    std::uint32_t offset = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t block = random.Below(100) == 0 ? StaticsBlockCount + random.Below(1000)
                                                           : random.Below(StaticsBlockCount);
        const std::uint32_t length = 7 * random.Between(1, 200);
        list.Slots.push_back({block, length, offset});
        offset += length;
    }
    return list;
}

void SortStaticsPatchesBench(benchmark::State& state) {
    const StaticsPatchList table = TablePatches(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        StaticsPatchList list = table;
        ProgressDisplay progress;
        state.ResumeTiming();
        SortStaticsPatches(list, progress);
        benchmark::DoNotOptimize(list.Slots.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdSortOfBlockNumbers(benchmark::State& state) {
    const StaticsPatchList table = TablePatches(state.range(0));
    std::vector<std::uint32_t> blocks;
    for (const TStaticsPatch& patch : table.Slots) {
        blocks.push_back(patch.Block);
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint32_t> copy = blocks;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(SortStaticsPatchesBench)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortOfBlockNumbers)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
