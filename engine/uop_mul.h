// The conversions between a UOP container and the MUL files of its kind. Each is planned
// first, every refusal raised before a file is created, then written in one pass that
// holds no more than one piece of a record at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "uop.h"

namespace quorvane {

// What a container becomes as MUL files.
struct UopToMulPlan {
    const UopContainer* Container = nullptr;
    std::vector<const UopEntry*> Entries;  // by record
    std::uint32_t Records = 0;             // of the index (a map: its slices)
    std::uint64_t DataSize = 0;            // of the data file (a map: the map file)
};

// Checks that `container` can be converted: it is sound, no entry has a compression other
// than 0 or 1, every gump's size fits the index's Extra, and the data fits 32-bit offsets.
// The index ends at the last record that has an entry, or at `records` when given, which
// may not be fewer (nor given for a map). Raises Exception saying what is refused.
UopToMulPlan PlanMulFromUop(const UopContainer& container, std::optional<std::uint32_t> records);

// Writes the plan's files: the index (nullptr for a map: there is none) and the data,
// records in order, their data back to back. Raises Exception when a stream turns out
// damaged or a write fails; the files are then incomplete.
void WriteMulFromUop(const UopToMulPlan& plan, WritableFile* index, WritableFile& data);

// What the MUL files become as a container laid like another of the same client.
struct UopFromMulPlan {
    struct Piece {
        std::uint32_t Record = 0;
        std::uint64_t Offset = 0;  // of its data in the MUL data file
        std::uint32_t Length = 0;
        std::uint32_t Extra = 0;           // a gump's (width << 16) | height
        const UopEntry* Reused = nullptr;  // the like container's entry whose stored bytes
                                           // hold exactly this record, copied as they are
    };
    UopKind Kind;
    ReadableFile* Data = nullptr;
    UopContainer* Like = nullptr;
    UopGumpOrder GumpOrder = UopGumpOrder::WidthHeight;
    std::string Header;  // the like container's, up to its first table
    std::uint32_t Capacity = 0;
    std::vector<Piece> Pieces;
    std::vector<UopNewEntry> Entries;  // one per piece
};

// Plans the container of `kind` from its MUL files (`index` nullptr for a map) like
// `like`: its version, header, capacity, hash order, gump size order and field rule; per
// record the compression and data header of its entry there (a record it lacks takes the
// compression most of its entries have and the data header of its first), and where that
// entry already holds exactly the record's bytes, its stored bytes as they are. Raises
// Exception, naming the file, when `like` is not sound (its streams inflated to their
// ends included), when a fact it should give cannot
// be told (no entries, no field rule, gump sizes unsettled while a gump is not square),
// when one of its entries for a record has a compression other than 0 or 1, or when the
// MUL files are damaged (an index that is not whole records, a record beyond the data
// file or beyond the kind's records).
UopFromMulPlan PlanUopFromMul(const UopKind& kind, ReadableFile* index, ReadableFile& data,
                              UopContainer& like);

// Writes the planned container. Raises Exception when a write fails.
void WriteUopFromMul(const UopFromMulPlan& plan, WritableFile& out);

}  // namespace quorvane
