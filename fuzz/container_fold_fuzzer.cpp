// Fuzzes the fold into a UOP container: the input chooses a kind and holds a patch file and
// the kind's container. A completed fold must leave a container the reader finds sound,
// whose every record holds the last patch's bytes (a gump's size prefix first) where a
// patch names it, nothing where that patch is of Length 0, and its old entry's data header
// and stored bytes otherwise; a refused or failed fold a message naming a file and the old
// container unchanged; either no file open, no new file left and the patch file unchanged.
//
// Input: byte 0 picks the kind (art, gumps, sound, map0); bytes 1-2 are the little-endian
// length of the patch file; the rest is the container.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/fold.h"
#include "engine/formats.h"
#include "engine/kinds.h"
#include "engine/progress.h"
#include "engine/uop.h"
#include "fixture.h"
#include "fuzz_support.h"

namespace {

using quorvane::testing::Bytes;
using quorvane::fuzzing::Require;

struct Held {
    Bytes Stored;  // the data header and the stored bytes
    Bytes Data;    // decompressed, for compressions 0 and 1
    std::uint16_t Compression = 0;
    bool Whole = false;  // its stream inflated to exactly its size
};

// The container's entries by record, read through the engine's reader.
std::map<std::uint32_t, Held> Records(quorvane::MemoryFileSystem& fs, const std::string& path,
                                      const quorvane::UopKind& kind, bool& sound,
                                      quorvane::UopGumpOrder& order) {
    using namespace quorvane;
    std::map<std::uint32_t, Held> records;
    const auto file = fs.OpenExclusive(path);
    UopContainer container(*file, kind);
    sound = container.Failures().empty();
    order = container.GumpOrder();
    const Bytes& all = fs.File(path);
    for (const UopEntry& e : container.Entries()) {
        if (!e.Record || e.End() > all.size()) {
            continue;
        }
        Held& held = records[*e.Record];
        held.Compression = e.Compression;
        held.Stored.assign(all.begin() + static_cast<std::ptrdiff_t>(e.Offset),
                           all.begin() + static_cast<std::ptrdiff_t>(e.End()));
        if (sound && e.Readable()) {
            // A damaged stream is found by reading it; the fold must then refuse to patch
            // that entry, and may only copy it.
            try {
                UopEntryStream stream(*file, e, container.Name(e));
                held.Data.resize(e.DecompressedSize);
                std::size_t got = 0;
                while (got < held.Data.size()) {
                    const std::size_t n =
                        stream.Read(held.Data.data() + got, held.Data.size() - got);
                    Require(n > 0, "a sound container's entry read short");
                    got += n;
                }
                while (stream.Read(nullptr, 0) != 0) {
                }
                held.Whole = true;
            } catch (const quorvane::Exception&) {
                held.Data.clear();
            }
        }
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size < 3) {
        return 0;
    }
    static const UopKind Kinds[] = {{UopKindId::Art}, {UopKindId::Gumps}, {UopKindId::Sound},
                                    {UopKindId::Map, 0}};
    static const char* const Names[] = {"art", "gumps", "sound", "map"};
    const std::size_t which = data[0] % 4;
    const UopKind& uopKind = Kinds[which];
    const FoldKind& kind = *ContainerFormOf(*FindFoldKind(std::string_view(Names[which])));
    const std::size_t patchLength = std::min<std::size_t>(data[1] | std::size_t{data[2]} << 8, size - 3);
    const Bytes patch(data + 3, data + 3 + patchLength);
    const Bytes container(data + 3 + patchLength, data + size);

    const std::string patchPath = "/c/verdata.mul";
    const std::string path = "/c/" + std::string(kind.Files[0]);
    MemoryFileSystem fs;
    fs.SetFile(patchPath, patch);
    fs.SetFile(path, container);
    bool soundBefore = false;
    UopGumpOrder order = UopGumpOrder::Undecided;
    const std::map<std::uint32_t, Held> before = Records(fs, path, uopKind, soundBefore, order);

    ProgressDisplay progress;
    bool completed = false;
    std::string message;
    try {
        FoldKindFiles(KindPaths(kind, {path}), patchPath, {}, progress, fs);
        completed = true;
    } catch (const Exception& e) {
        message = e.Message();
    }
    Require(fs.OpenFiles() == 0, "a file was left open");
    Require(fs.File(patchPath) == patch, "the patch file was changed");
    Require(!fs.HasFile(path + ".new"), "a new file was left behind");
    if (!completed) {
        Require(message.find("/c/") != std::string::npos, "the failure names no file:", message);
        Require(fs.File(path) == container, "a failed fold changed the container");
        return 0;
    }
    Require(soundBefore, "a container that failed its checks was folded");
    bool soundAfter = false;
    UopGumpOrder orderAfter = UopGumpOrder::Undecided;
    const std::map<std::uint32_t, Held> after = Records(fs, path, uopKind, soundAfter, orderAfter);
    Require(soundAfter, "the folded container fails its checks");

    // What each record must hold: the model works from the patch file's bytes alone.
    const testing::NewRecords patched = testing::LastPatches(patch, kind.FileId);
    if (uopKind.Id == UopKindId::Map) {
        for (const auto& [record, held] : before) {
            Require(after.count(record) == 1, "the fold lost a slice of the map");
            Bytes expected = held.Data;
            bool changed = false;
            const std::uint64_t first = std::uint64_t{record} * (MapSliceBytes / 196);
            for (const auto& [block, p] : patched) {
                if (block >= first && (block - first) * 196 + 196 <= expected.size()) {
                    std::copy(p.From, p.From + p.Length,
                              expected.begin() + static_cast<std::ptrdiff_t>((block - first) * 196));
                    changed = true;
                }
            }
            if (!changed) {
                Require(after.at(record).Stored == held.Stored, "a slice no patch names was changed");
                continue;
            }
            Require(held.Whole, "a slice whose stream is damaged was patched");
            Require(after.at(record).Data == expected, "a slice differs from the model");
        }
        Require(after.size() == before.size(), "the fold changed the number of slices");
        return 0;
    }
    for (const auto& [record, p] : patched) {
        if (p.Length == 0) {
            Require(after.count(record) == 0, "a record of Length 0 kept its entry");
            continue;
        }
        Bytes expected;
        if (uopKind.Id == UopKindId::Gumps) {
            // The size prefix in the order the container's gumps had (either, when all
            // were square).
            const bool heightFirst = order == UopGumpOrder::HeightWidth;
            expected.resize(GumpPrefixBytes);
            EncodeFixed32(expected.data(), heightFirst ? p.Extra & 0xFFFF : p.Extra >> 16);
            EncodeFixed32(expected.data() + 4, heightFirst ? p.Extra >> 16 : p.Extra & 0xFFFF);
        }
        expected.insert(expected.end(), p.From, p.From + p.Length);
        Require(after.count(record) == 1, "a patched record has no entry");
        Require(after.at(record).Data == expected, "a patched record differs from the patch");
    }
    for (const auto& [record, held] : before) {
        if (patched.count(record) == 0) {
            Require(after.count(record) == 1, "the fold lost an entry no patch names");
            Require(after.at(record).Stored == held.Stored, "an entry no patch names was changed");
        }
    }
    return 0;
}
