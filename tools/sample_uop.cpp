/*
 * Writes the art, gump, sound and map UOP containers of a sample client folder, with contents that
 * follow from the options alone. PlanContainers first settles each container's records,
 * compression and format details from the seed. SampleUopContainerRecords reports that plan
 * without writing, and WriteSampleUopContainers carries it out, so both agree only when given the
 * same options. WriteContainer generates each entry twice, once for sizes and checksums and once
 * for the file, which works because every record's random stream starts afresh from the seed. If a
 * container fails, those created so far are removed.
 */
#include "tools/sample_uop.h"

#include <algorithm>
#include <memory>

#include "engine/copier.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold.h"
#include "engine/formats.h"
#include "engine/kinds.h"
#include "engine/text.h"
#include "engine/uop.h"
#include "tools/random.h"

namespace quorvane {

namespace {

// Purposes of the containers' random streams (see StreamSeed), apart from the MUL sample's.
enum UopPurpose : std::uint64_t {
    ChooseRecords = 0x55F0,
    RecordBytes,
    MapBlockBytes,
};

// Entries per table. Each table takes up room for this many in the file, even when it is only
// partly filled.
constexpr std::uint32_t Capacity = 100;
constexpr std::uint64_t FirstTable = 0x200;
// Start of the time in the data headers; each record's header adds 10000000 for every step in its
// record number, so the times do not depend on the clock.
constexpr std::uint64_t FileTimeBase = 0x01C8BAD1F603C7DBull;

// What one container holds and how, as chosen for the seed.
struct ContainerPlan {
    // Records and Compression run in parallel: Compression[i] belongs to Records[i], and both must
    // grow together. The defaults here hold wherever PlanContainers sets nothing else, and
    // MapBlocks stays 0 for kinds other than the map.
    UopKind Kind;
    std::uint32_t Version = 4;
    UopHashOrder Order = UopHashOrder::CHigh;
    UopFieldRule Rule = UopFieldRule::HeaderAdler;
    bool HeightFirst = false;  // gumps
    std::uint32_t MapBlocks = 0;
    std::vector<std::uint32_t> Records;
    std::vector<std::uint16_t> Compression;
};

void Append32(std::string& s, std::uint32_t v) {
    unsigned char b[4];
    EncodeFixed32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}

// A gump of width x height: its row table (offsets in 4-byte units from the record's start,
// the first equal to the height), then runs of (color, length) per row.
std::string GumpBytes(Random& random, bool heightFirst) {
    const std::uint32_t width = random.Between(8, 160);
    const std::uint32_t height = random.Between(4, 120);
    std::string rows;
    std::string table;
    for (std::uint32_t row = 0; row < height; ++row) {
        // Taken before the row's runs are added, so it points at their start. The count begins at
        // the table itself, after the two size words: with height 4 and three runs in the first
        // row, the offsets begin 4, 7.
        Append32(table, height + static_cast<std::uint32_t>(rows.size() / 4));
        std::uint32_t left = width;
        while (left > 0) {
            // Capped by what is left, so the runs of a row add up to exactly the width.
            const std::uint32_t run = std::min(left, random.Between(1, 40));
            const std::uint32_t color = random.Below(8) * 0x0421;
            // Color goes into the low 16 bits and the run length into the high 16. Color is at
            // most 7 * 0x0421 = 0x1CE7, so the two cannot overlap; color 0x0421 with length 5
            // gives 0x00050421.
            Append32(rows, color | run << 16);
            left -= run;
        }
    }
    std::string record;
    // Only these two words change places. The row table has `height` entries either way, so a
    // reader that takes the wrong order gets a table that does not match.
    Append32(record, heightFirst ? height : width);
    Append32(record, heightFirst ? width : height);
    return record + table + rows;
}

// Bytes with runs in them, as art and sound compress.
std::string RunBytes(Random& random, std::uint32_t size) {
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        // One of 24 values up to 23 * 11 = 253, so each fits a byte.
        const auto value = static_cast<char>(random.Below(24) * 11);
        // The last run is cut short so that the result has exactly `size` bytes.
        const std::size_t run = std::min<std::size_t>(size - bytes.size(), random.Between(1, 12));
        bytes.append(run, value);
    }
    return bytes;
}

// The decompressed data of the entry of `record`.
std::string EntryBytes(const ContainerPlan& plan, std::uint64_t seed, std::uint32_t record) {
    // A fresh stream for this seed, kind and record, so a second call returns the same bytes.
    // WriteContainer depends on that.
    Random random(StreamSeed(seed, RecordBytes + static_cast<std::uint64_t>(plan.Kind.Id), record));
    switch (plan.Kind.Id) {
        case UopKindId::Art:
            return RunBytes(random, random.Between(80, 6000));
        case UopKindId::Gumps:
            return GumpBytes(random, plan.HeightFirst);
        case UopKindId::Sound:
            return RunBytes(random, random.Between(400, 24000));
        case UopKindId::Map: {
            // A map record holds 4096 blocks and the last one whatever remains. With 400000
            // blocks, record 97 starts at block 397312 and holds 2688.
            const std::uint32_t first = record * 4096;
            const std::uint32_t blocks = std::min<std::uint32_t>(4096, plan.MapBlocks - first);
            std::string bytes;
            // A block is 196 bytes: a 4-byte header and 64 cells of 3 bytes each.
            bytes.reserve(std::size_t{blocks} * 196);
            for (std::uint32_t b = 0; b < blocks; ++b) {
                // Keyed by the block's number in the whole map, so a block keeps its bytes when
                // the map is made longer.
                Random block(StreamSeed(seed, MapBlockBytes, first + b));
                Append32(bytes, block.Next32());
                const std::uint32_t land = block.Below(64);
                for (int cell = 0; cell < 64; ++cell) {
                    // Most cells share the block's land tile and about a fifth get one of their
                    // own, which leaves repetition for zlib to find.
                    const std::uint32_t tile = block.Chance(200) ? block.Below(0x4000) : land;
                    bytes += static_cast<char>(tile);
                    bytes += static_cast<char>(tile >> 8);
                    bytes += static_cast<char>(block.Below(4));
                }
            }
            return bytes;
        }
    }
    return "";
}

// Builds 12 bytes: four fixed ones, then the 64-bit time with its low half first. The fixed bytes
// are added as single characters because a string literal would end at the first zero byte.
std::string DataHeader(std::uint32_t record) {
    std::string header;
    header += '\x03';
    header += '\x00';
    header += '\x08';
    header += '\x00';
    const std::uint64_t time = FileTimeBase + std::uint64_t{record} * 10000000;
    Append32(header, static_cast<std::uint32_t>(time));
    Append32(header, static_cast<std::uint32_t>(time >> 32));
    return header;
}

// Both public paths depend on this giving the same plans for the same options. The positions are
// fixed as art, gumps, sound and map, and the code below picks plans by index. Whether the seed is
// odd or even flips the hash order of each container, so two neighbouring seeds cover both orders
// for all four.
std::vector<ContainerPlan> PlanContainers(const SampleOptions& options) {
    const bool odd = options.Seed % 2 == 1;
    const auto order = [](bool bHigh) { return bHigh ? UopHashOrder::BHigh : UopHashOrder::CHigh; };
    std::vector<ContainerPlan> plans(4);
    plans[0].Kind = {UopKindId::Art};
    plans[0].Order = order(odd);
    plans[1].Kind = {UopKindId::Gumps};
    plans[1].Version = 5;
    plans[1].Order = order(!odd);
    plans[1].HeightFirst = !odd;
    plans[2].Kind = {UopKindId::Sound};
    plans[2].Version = 5;
    plans[2].Order = order(odd);
    plans[2].Rule = odd ? UopFieldRule::StoredAdler : UopFieldRule::Zero;
    plans[3].Kind = {UopKindId::Map, 0};
    plans[3].Order = order(!odd);
    // Without --map-blocks the map is as long as the statics index.
    plans[3].MapBlocks = options.MapBlocks != 0 ? options.MapBlocks : options.Blocks;

    // Entries per container; sound fills its one table exactly.
    const std::uint32_t counts[] = {230, 60, Capacity};
    for (std::size_t k = 0; k < 3; ++k) {
        ContainerPlan& plan = plans[k];
        Random random(StreamSeed(options.Seed, ChooseRecords, k));
        // Starts at a small number and then goes up by at least 1 each time, so the records are
        // ascending and distinct, with gaps between some of them.
        std::uint32_t record = random.Below(3);
        for (std::uint32_t i = 0; i < counts[k]; ++i) {
            plan.Records.push_back(record);
            record += random.Between(1, 4);
            const std::uint32_t zlibPerMille = k == 0 ? 500 : k == 1 ? 800 : 150;
            plan.Compression.push_back(random.Chance(zlibPerMille) ? UopZlib : UopStored);
        }
    }
    // Rounds up, so a partly filled last slice gets a record too: 393216 blocks make 96 slices,
    // and 393217 make 97. Unlike the other kinds, the map has no gaps in its records.
    const std::uint32_t slices = (plans[3].MapBlocks + 4095) / 4096;
    for (std::uint32_t i = 0; i < slices; ++i) {
        plans[3].Records.push_back(i);
        // Every third slice, from number 2 on, is stored without compression.
        plans[3].Compression.push_back(i % 3 == 2 ? UopStored : UopZlib);
    }
    // One entry whose compression this program does not know.
    ContainerPlan& unknown = odd ? plans[2] : plans[0];
    // Replaces the compression chosen for the middle entry: number 50 of the sound container for
    // odd seeds, number 115 of the art container for even ones.
    unknown.Compression[unknown.Records.size() / 2] = 3;
    return plans;
}

std::string Stored(const std::string& data, std::uint16_t compression) {
    if (compression != UopZlib) {
        return data;  // compression 3's stored bytes are whatever that compression made
    }
    std::string stored;
    // The deflater hands over its output in pieces, which are collected in `stored`; that string
    // is declared first so that it outlives the deflater.
    UopDeflater deflater([&](const unsigned char* p, std::size_t n) {
        stored.append(reinterpret_cast<const char*>(p), n);
    });
    deflater.Write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Has to come before the return, or the end of the compressed stream would be missing.
    deflater.Finish();
    return stored;
}

// Works in two passes, because the entries with their sizes and checksums must be complete before
// WriteUopContainer is called. The first pass keeps only these entries and drops the bytes, so the
// whole container never sits in memory; the callback then makes each entry's bytes again.
SampleUopSummary WriteContainer(WritableFile& file, const ContainerPlan& plan, std::uint64_t seed) {
    std::vector<UopNewEntry> entries;
    SampleUopSummary summary;
    for (std::size_t i = 0; i < plan.Records.size(); ++i) {
        const std::uint32_t record = plan.Records[i];
        const std::string data = EntryBytes(plan, seed, record);
        const std::string stored = Stored(data, plan.Compression[i]);
        UopNewEntry e;
        e.Hash = UopHash(plan.Kind.EntryName(record), plan.Order);
        e.DataHeader = DataHeader(record);
        e.StoredSize = static_cast<std::uint32_t>(stored.size());
        // An entry of an unknown compression gives a size its stored bytes cannot show.
        e.DecompressedSize = static_cast<std::uint32_t>(data.size()) * (plan.Compression[i] == 3 ? 2 : 1);
        e.Compression = plan.Compression[i];
        // Both checksums are handed over, of the data header and of the stored bytes, and the
        // plan's rule decides what goes into the field.
        e.Field = UopContainer::FieldFor(plan.Rule, Adler32(e.DataHeader.data(), e.DataHeader.size()),
                                         Adler32(stored.data(), stored.size()));
        entries.push_back(std::move(e));
        summary.Compressed += plan.Compression[i] == UopZlib ? 1 : 0;
        summary.Unknown += plan.Compression[i] == 3 ? 1 : 0;
        // Reads the entry through entries.back(), since `e` was moved from just above.
        summary.Bytes += entries.back().DataHeader.size() + stored.size();
    }
    // The cast keeps the low 32 bits, so seeds that differ only above them give the same value
    // here.
    WriteUopContainer(file, MakeUopHeader(plan.Version, static_cast<std::uint32_t>(0xFD23EC43u ^ seed), FirstTable, Capacity),
                      Capacity, entries, [&](std::size_t i, OutputBuffer& out) {
                          // Must yield exactly the bytes measured in the first pass, or the sizes
                          // and checksums in the entry would not fit the data.
                          const std::string stored =
                              Stored(EntryBytes(plan, seed, plan.Records[i]), plan.Compression[i]);
                          out.Append(reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
                      });
    file.Sync();
    summary.Kind = plan.Kind.Name();
    summary.Name = plan.Kind.ContainerName();
    summary.Version = plan.Version;
    summary.Entries = static_cast<std::uint32_t>(entries.size());
    // Rounds up, with at least one table: 230 entries need 3, and 60 or 100 need 1.
    summary.Tables = std::max<std::uint32_t>(1, (summary.Entries + Capacity - 1) / Capacity);
    const std::uint64_t tableBytes = UopTableHeaderSize + std::uint64_t{UopEntrySize} * Capacity;
    summary.Bytes += FirstTable + summary.Tables * tableBytes;
    summary.Facts = std::string("hash ") + Describe(plan.Order);
    if (plan.Kind.Id == UopKindId::Gumps) {
        summary.Facts += std::string("; size prefix ") +
                         Describe(plan.HeightFirst ? UopGumpOrder::HeightWidth : UopGumpOrder::WidthHeight);
    }
    return summary;
}

}  // namespace

std::vector<SampleUopRecords> SampleUopContainerRecords(const SampleOptions& options) {
    std::vector<SampleUopRecords> result;
    for (const ContainerPlan& plan : PlanContainers(options)) {
        const std::string name = plan.Kind.ContainerName();
        // Held in a local because `kind` is an iterator into it and is still read at the end of
        // the loop body.
        const auto kinds = ContainerKinds();
        const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const FoldKind& k) {
            return SameWithoutCase(std::string(k.Files[0]), name);
        });
        if (kind == kinds.end()) {
            throw Exception("The fold has no container kind for " + name);
        }
        // Leaves out the entry of compression 3, whose data cannot be unpacked; the last record
        // passed on below is still taken from the full list.
        std::vector<std::uint32_t> readable;
        for (std::size_t i = 0; i < plan.Records.size(); ++i) {
            if (plan.Compression[i] != 3) {
                readable.push_back(plan.Records[i]);
            }
        }
        result.push_back({kind->FileId, plan.Kind.Name(), name, readable, plan.Records.back(),
                          plan.Kind.RecordLimit(), plan.MapBlocks});
    }
    return result;
}

std::vector<SampleUopSummary> WriteSampleUopContainers(const std::string& dir, const SampleOptions& options) {
    return WriteSampleUopContainers(dir, options, DefaultFileSystem());
}

// All names are compared before anything is removed, so without Force a clash throws with the
// folder unchanged. With Force, every spelling of a container's name is removed, as a folder that
// tells case apart may hold several. Files replaced this way are not brought back if the writing
// then fails.
std::vector<SampleUopSummary> WriteSampleUopContainers(const std::string& dir, const SampleOptions& options,
                                                       FileSystem& fs) {
    const std::vector<ContainerPlan> plans = PlanContainers(options);
    // Names taken in any case: refused, or with force replaced under the new name.
    const std::vector<std::string> present = fs.ListFolder(dir);
    std::vector<std::string> replaced;
    for (const ContainerPlan& plan : plans) {
        for (const std::string& name : present) {
            if (SameWithoutCase(name, plan.Kind.ContainerName())) {
                if (!options.Force) {
                    throw Exception(JoinPath(dir, name) + " already exists (--force replaces it)");
                }
                replaced.push_back(name);
            }
        }
    }
    for (const std::string& name : replaced) {
        fs.Remove(JoinPath(dir, name));
    }
    std::vector<std::string> created;
    std::vector<SampleUopSummary> summaries;
    try {
        for (const ContainerPlan& plan : plans) {
            const std::string path = JoinPath(dir, plan.Kind.ContainerName());
            const auto file = fs.CreateExclusive(path, "");
            // Noted after the creation and before the writing, so a half-written container is
            // removed on failure, while a path that could not be created is left alone.
            created.push_back(path);
            summaries.push_back(WriteContainer(*file, plan, options.Seed));
        }
        // The containers all lie in one folder, so syncing it once through the first path is
        // enough. The list cannot be empty, as there are always four plans.
        fs.SyncFolderOf(created.front());
    } catch (...) {
        // Each removal has its own try, so one that fails neither stops the others nor takes the
        // place of the exception rethrown below.
        for (const std::string& path : created) {
            try {
                fs.Remove(path);
            } catch (const Exception&) {
                // The failure that stopped the run is what is reported.
            }
        }
        throw;
    }
    return summaries;
}

void PrintSampleUopSummary(std::FILE* out, const std::vector<SampleUopSummary>& containers) {
    for (const SampleUopSummary& c : containers) {
        std::fprintf(out, "  %-9s %s (version %u, %u entries in %u %s, %u compressed, %u of compression 3; %s; %llu bytes)\n",
                     (c.Kind + " uop").c_str(), c.Name.c_str(), c.Version, c.Entries, c.Tables,
                     c.Tables == 1 ? "table" : "tables", c.Compressed,
                     c.Unknown, c.Facts.c_str(), static_cast<unsigned long long>(c.Bytes));
    }
}

}  // namespace quorvane
