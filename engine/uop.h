// UOP containers: the files in which newer clients keep the art, the gumps, the sounds and
// the maps, each record an entry named by the lookup3 hash of its name. What the format
// leaves open (which half of the hash is the high one, the order of a gump's size prefix,
// the rule of the version 5 field at entry +28) is settled per file by checks that must
// hold for every entry; a file for which a check fails is refused with what did not match.
//
// Reading holds the header, the tables' positions and the entries (at most one per record
// of the kind), never the records' data: data is streamed through UopEntryStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

namespace quorvane {

inline constexpr std::uint32_t UopMagic = 0x0050594D;  // "MYP\0"
inline constexpr std::size_t UopHeaderSize = 28;       // the fields before the zero bytes
inline constexpr std::size_t UopTableHeaderSize = 12;
inline constexpr std::size_t UopEntrySize = 34;
inline constexpr std::uint16_t UopStored = 0;  // compression: none
inline constexpr std::uint16_t UopZlib = 1;    // compression: a zlib stream
// A slice of a map container: 4,096 blocks of 196 bytes of map<n>.mul.
inline constexpr std::uint32_t MapSliceBytes = 4096 * 196;
// A gump entry's data starts with its width and height, in the file's order.
inline constexpr std::uint32_t GumpPrefixBytes = 8;

enum class UopKindId { Art, Gumps, Sound, Map };

// One kind of container and the MUL files it stands for.
struct UopKind {
    UopKindId Id = UopKindId::Art;
    std::uint32_t MapNumber = 0;  // of a map

    std::string Name() const;           // "art", "gumps", "sound", "map0"
    std::string ContainerName() const;  // "artLegacyMUL.uop", "map0LegacyMUL.uop"
    // The name whose hash names record `record`: "build/artlegacymul/00000012.tga".
    std::string EntryName(std::uint32_t record) const;
    // Records a container of the kind may hold: 0 to RecordLimit() - 1.
    std::uint32_t RecordLimit() const;
    bool HasIndex() const { return Id != UopKindId::Map; }
    // The MUL files, the index first: "artidx.mul", "art.mul"; a map's one "map0.mul".
    std::vector<std::string> MulNames() const;

    friend bool operator==(const UopKind&, const UopKind&) = default;
};

// "art", "gumps", "sound" or "map<n>", as the program's KIND operand spells it.
std::optional<UopKind> ParseUopKind(std::string_view name);
// The kind of a container by its file name (the last part of `path`), compared without
// regard to case, as the client finds its files.
std::optional<UopKind> UopKindOfPath(std::string_view path);

// Which of lookup3's two values is the high half of an entry's 64-bit hash.
enum class UopHashOrder { Undecided, CHigh, BHigh };
// The order of the two numbers that open a gump entry's data.
enum class UopGumpOrder { Undecided, WidthHeight, HeightWidth };
// What a version 5 container keeps at entry +28 (version 4: always the data header's
// Adler-32).
enum class UopFieldRule { None, HeaderAdler, StoredAdler, Zero };

const char* Describe(UopHashOrder order);
const char* Describe(UopGumpOrder order);
const char* Describe(UopFieldRule rule);

std::uint64_t UopHash(std::string_view name, UopHashOrder order);
std::uint32_t Adler32(const void* bytes, std::size_t count, std::uint32_t adler = 1);

struct UopHeader {
    std::uint32_t Version = 0;
    std::uint32_t Signature = 0;  // +8, copied through unchanged
    std::uint64_t FirstTable = 0;
    std::uint32_t Capacity = 0;
    std::uint32_t TotalEntries = 0;
    // Bytes 0 to FirstTable, the fields above included.
    std::string Bytes;
};

struct UopTable {
    std::uint64_t Offset = 0;
    std::uint32_t Used = 0;
    std::uint64_t Next = 0;
};

struct UopEntry {
    std::uint32_t Table = 0;  // its table's number, from 0
    std::uint32_t Slot = 0;
    std::uint64_t Offset = 0;
    std::uint32_t HeaderLength = 0;
    std::uint32_t StoredSize = 0;
    std::uint32_t DecompressedSize = 0;
    std::uint64_t Hash = 0;
    std::uint32_t Field = 0;  // +28
    std::uint16_t Compression = 0;

    std::optional<std::uint32_t> Record;  // the record its hash names, once resolved
    std::uint32_t Width = 0;              // of a gump, from its size prefix
    std::uint32_t Height = 0;

    std::uint64_t DataOffset() const { return Offset + HeaderLength; }
    std::uint64_t End() const { return Offset + HeaderLength + StoredSize; }
    bool Readable() const { return Compression == UopStored || Compression == UopZlib; }
};

// A container read and checked.
class UopContainer {
  public:
    // Reads the header, the tables and the entries of `file` as a container of `kind`,
    // checks everything that needs no inflating of whole records (header, tables and their
    // loops, every range inside the file, overlaps, the hash order, the kind's checks, the
    // version 4 Adler-32s) and records each failure. Raises Exception only when the file
    // cannot be read. `file` must outlive the object.
    UopContainer(ReadableFile& file, UopKind kind);

    ReadableFile& File() const { return file_; }
    const UopKind& Kind() const { return kind_; }
    std::uint64_t FileSize() const { return size_; }
    const UopHeader& Header() const { return header_; }
    const std::vector<UopTable>& Tables() const { return tables_; }
    // In the order of the tables and their slots.
    const std::vector<UopEntry>& Entries() const { return entries_; }
    UopHashOrder HashOrder() const { return hashOrder_; }
    UopGumpOrder GumpOrder() const { return gumpOrder_; }

    // What did not match, in the order found; empty for a sound container.
    const std::vector<std::string>& Failures() const { return failures_; }
    // Raises Exception "Refused <path>: <first failure>" unless the container is sound.
    void RequireSound() const;

    // The entries with a record, ordered by record.
    std::vector<const UopEntry*> ByRecord() const;
    // "the entry of record 17" or, unresolved, "entry 3 of table 1".
    std::string Name(const UopEntry& entry) const;

    // Settles the rule of the field at +28: for version 4 HeaderAdler when every entry
    // holds to it (None otherwise); for version 5 the first of HeaderAdler, StoredAdler and
    // Zero that holds for every entry, None when none does. Reads every entry's stored
    // bytes where the data header's Adler-32 does not settle it.
    UopFieldRule SettleFieldRule();
    // The field an entry with this data header and these stored bytes' Adler-32 gets.
    static std::uint32_t FieldFor(UopFieldRule rule, std::uint32_t headerAdler,
                                  std::uint32_t storedAdler);

    // Inflates every entry of compression 0 or 1 to its end and appends each failure
    // (damaged stream, short or long, bytes left behind) to Failures(); `progress` is
    // told the bytes of stored data done so far. Returns how many entries failed.
    std::size_t VerifyStreams(const std::function<void(std::uint64_t)>& progress = {});

  private:
    void Fail(std::string failure) { failures_.push_back(std::move(failure)); }
    // Whether the entry's data header and stored bytes lie inside the file.
    bool InFile(const UopEntry& entry) const;
    bool ReadHeader();
    bool ReadTables();
    void CheckRanges();
    void ResolveNames();
    void CheckGumps();
    void CheckMapSlices();
    void CheckVersion4Fields();
    std::uint32_t HeaderAdler(const UopEntry& entry);
    std::uint32_t StoredAdler(const UopEntry& entry);

    ReadableFile& file_;
    UopKind kind_;
    std::uint64_t size_ = 0;
    UopHeader header_;
    std::vector<UopTable> tables_;
    std::vector<UopEntry> entries_;
    UopHashOrder hashOrder_ = UopHashOrder::Undecided;
    UopGumpOrder gumpOrder_ = UopGumpOrder::Undecided;
    std::vector<std::string> failures_;
};

// The decompressed bytes of one entry of compression 0 or 1, read in order.
class UopEntryStream {
  public:
    // `name` names the entry in messages ("the entry of record 17 of <path>").
    UopEntryStream(ReadableFile& file, const UopEntry& entry, std::string name);
    ~UopEntryStream();
    UopEntryStream(const UopEntryStream&) = delete;
    UopEntryStream& operator=(const UopEntryStream&) = delete;

    // Reads up to `count` bytes and returns how many; 0 only once all DecompressedSize
    // bytes were read, after checking that the stored bytes hold exactly that: raises
    // Exception naming the entry when a zlib stream is damaged, inflates short or long, or
    // ends before its stored bytes do.
    std::size_t Read(unsigned char* bytes, std::size_t count);

  private:
    struct Inflater;
    std::size_t ReadStored(unsigned char* bytes, std::size_t count);
    std::size_t ReadInflated(unsigned char* bytes, std::size_t count);
    void CheckEnd();

    ReadableFile& file_;
    UopEntry entry_;
    std::string name_;
    std::uint64_t delivered_ = 0;
    bool ended_ = false;
    std::unique_ptr<Inflater> inflater_;
};

// zlib deflate at zlib's default level, as the containers' entries are compressed: the
// same input gives the same bytes. Feeds the compressed bytes to `sink` in pieces.
class UopDeflater {
  public:
    explicit UopDeflater(std::function<void(const unsigned char*, std::size_t)> sink);
    ~UopDeflater();
    UopDeflater(const UopDeflater&) = delete;
    UopDeflater& operator=(const UopDeflater&) = delete;

    void Write(const unsigned char* bytes, std::size_t count);
    // Ends the stream; returns the compressed size.
    std::uint64_t Finish();

  private:
    struct State;
    void Run(int flush);
    std::unique_ptr<State> state_;
};

// One entry of a container to be written.
struct UopNewEntry {
    std::uint64_t Hash = 0;
    std::string DataHeader;
    std::uint32_t StoredSize = 0;
    std::uint32_t DecompressedSize = 0;
    std::uint32_t Field = 0;
    std::uint16_t Compression = UopStored;
    // Not 0: the data header is not in DataHeader; writeStored appends it, this long,
    // together with the stored bytes (an old entry copied as it is).
    std::uint32_t CopiedHeaderLength = 0;

    std::uint64_t HeaderLength() const {
        return CopiedHeaderLength != 0 ? CopiedHeaderLength : DataHeader.size();
    }
};

// Writes a container as the clients lay it: `headerBytes` (the header up to the first
// table, its total entries set here), then tables of `capacity` slots each followed by the
// data of its entries, the entries in the given order. `writeStored(i, out)` appends
// exactly entries[i].StoredSize bytes (after the data header when CopiedHeaderLength says
// so). Raises Exception when a write fails or the file would outgrow the offsets.
void WriteUopContainer(WritableFile& file, std::string headerBytes, std::uint32_t capacity,
                       const std::vector<UopNewEntry>& entries,
                       const std::function<void(std::size_t, class OutputBuffer&)>& writeStored);

// The size of the file WriteUopContainer writes.
std::uint64_t UopContainerSize(std::uint64_t headerBytes, std::uint32_t capacity,
                               const std::vector<UopNewEntry>& entries);

// The data header of one of the container's entries, as it stands in the file. Raises
// Exception naming the entry when it is longer than this program writes (64 KiB).
std::string ReadUopDataHeader(const UopContainer& container, const UopEntry& entry);

// What an entry for a record that a container lacks takes: the compression most of its
// entries have (the first entry's by record on a tie) and the data header of its first
// entry by record. The container must have entries with a record.
struct UopNewEntryModel {
    std::uint16_t Compression = UopStored;
    std::string DataHeader;
};
UopNewEntryModel ModelForNewEntries(const UopContainer& container);

// Stores the bytes that `read` yields (up to `count` at a time, 0 at their end) as an entry
// of `compression` (0 or 1) holds them, feeding them to `sink` through `chunk`; returns the
// stored size.
std::uint64_t StoreUopData(const std::function<std::size_t(unsigned char*, std::size_t)>& read,
                           std::uint16_t compression, unsigned char* chunk, std::size_t chunkSize,
                           const std::function<void(const unsigned char*, std::size_t)>& sink);

// A header of `firstTable` bytes with the given fields (the rest zero).
std::string MakeUopHeader(std::uint32_t version, std::uint32_t signature,
                          std::uint64_t firstTable, std::uint32_t capacity);

}  // namespace quorvane
