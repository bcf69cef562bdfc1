// Fuzzes the UOP container reader and the conversions built on it: the input chooses a
// kind and is a container of it. Reading never fails but by Exception; a container the
// reader finds sound and that converts to MUL files must come back from them, laid like
// itself, as a container that converts to the same MUL files.
//
// Input: byte 0 picks the kind (art, gumps, sound, map0); the rest is the container.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/uop.h"
#include "engine/uop_mul.h"

namespace {

using quorvane::MemoryFileSystem;

void Require(bool condition, const char* what, const std::string& detail = {}) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

struct Mul {
    MemoryFileSystem::Bytes Index;
    MemoryFileSystem::Bytes Data;
};

// The container at `path` as MUL files, or nothing where it is refused.
std::optional<Mul> ToMul(MemoryFileSystem& fs, const std::string& path, const quorvane::UopKind& kind) {
    auto file = fs.OpenExclusive(path);
    quorvane::UopContainer container(*file, kind);
    try {
        const quorvane::UopToMulPlan plan = quorvane::PlanMulFromUop(container, std::nullopt);
        {
            auto index = fs.CreateExclusive(path + ".idx", "");
            auto data = fs.CreateExclusive(path + ".mul", "");
            quorvane::WriteMulFromUop(plan, kind.HasIndex() ? index.get() : nullptr, *data);
        }
    } catch (const quorvane::Exception& e) {
        Require(!e.Message().empty(), "a refusal without a message");
        return std::nullopt;
    }
    return Mul{fs.File(path + ".idx"), fs.File(path + ".mul")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size < 1) {
        return 0;
    }
    static const UopKind Kinds[] = {UopKind{UopKindId::Art}, UopKind{UopKindId::Gumps},
                                    UopKind{UopKindId::Sound}, UopKind{UopKindId::Map, 0}};
    const UopKind kind = Kinds[data[0] % 4];
    MemoryFileSystem fs;
    fs.SetFile("c.uop", MemoryFileSystem::Bytes(data + 1, data + size));
    {
        auto file = fs.OpenExclusive("c.uop");
        UopContainer container(*file, kind);
        if (container.Failures().empty()) {
            container.VerifyStreams();
            container.SettleFieldRule();
        }
        for (const std::string& failure : container.Failures()) {
            Require(!failure.empty(), "an empty failure");
        }
    }
    const std::optional<Mul> mul = ToMul(fs, "c.uop", kind);
    if (!mul) {
        return 0;
    }
    fs.SetFile("m.idx", mul->Index);
    fs.SetFile("m.mul", mul->Data);
    try {
        auto index = fs.OpenExclusive("m.idx");
        auto mulData = fs.OpenExclusive("m.mul");
        auto likeFile = fs.OpenExclusive("c.uop");
        UopContainer like(*likeFile, kind);
        const UopFromMulPlan plan = PlanUopFromMul(kind, kind.HasIndex() ? index.get() : nullptr, *mulData, like);
        auto out = fs.CreateExclusive("again.uop", "");
        WriteUopFromMul(plan, *out);
    } catch (const Exception& e) {
        Require(!e.Message().empty(), "a refusal without a message");
        return 0;
    }
    const std::optional<Mul> again = ToMul(fs, "again.uop", kind);
    Require(again.has_value(), "a container written from MUL files cannot be read back");
    Require(again->Index == mul->Index && again->Data == mul->Data, "the MUL files do not come back");
    Require(fs.OpenFiles() == 0, "a file left open");
    return 0;
}
