// Fuzzes the patch file: the input is the whole patch file, converted against a fixed
// full-size statics index with a few blocks of data spread over it.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

using quorvane::fuzzing::Bytes;

struct Base {
    Bytes Index;
    Bytes Data;
};

const Base& Statics() {
    static const Base base = [] {
        quorvane::testing::StaticsBuilder statics;
        for (std::uint32_t block = 0; block < 12; ++block) {
            statics.Add(block, quorvane::testing::Pattern(block * 7 + 1, block), block);
        }
        statics.Add(quorvane::StaticsBlockCount - 1, quorvane::testing::Pattern(40, 99), 5);
        statics.SetRecord(20, {0, 30, 1});  // shares the bytes of blocks 0 to 2
        statics.SetRecord(21, {quorvane::NoData, 10, 2});
        statics.SetRecord(22, {3, 0, 3});
        return Base{statics.Index(), statics.Data()};
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Base& base = Statics();
    quorvane::fuzzing::ConvertAndCheck(Bytes(data, data + size), base.Index, base.Data);
    return 0;
}
