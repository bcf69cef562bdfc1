// quorvane-uop: its arguments, its lines and exit statuses on in-memory folders, and the
// real program as a process on the sample's containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/uop_program.h"
#include "engine/copier.h"
#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/formats.h"
#include "engine/uop.h"
#include "tests/cli/program_support.h"

namespace quorvane {
namespace {

using programs::Contents;
using programs::TempStream;

using Op = MemoryFileSystem::Op;

// ---- Fixtures -----------------------------------------------------------------------

struct Rec {
    // Record is the number that the entry's name is made from. Data is the plain content even when
    // Compression is UopZlib, as Container does the deflating.
    std::uint32_t Record;
    std::string Data;
    std::uint16_t Compression = UopStored;
};

std::string Deflate(const std::string& data) {
    std::string out;
    // The deflater hands out its result in pieces through the callback, and some may come only
    // from Finish, so `out` is complete only after that call.
    UopDeflater d([&](const unsigned char* p, std::size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
    d.Write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    d.Finish();
    return out;
}

// The length is given because the bytes include zeros: without it the string would end at the
// first one. The checksum in Container belongs to exactly these bytes, so the two must change
// together.
const std::string DataHeader("\x03\x00\x08\x00\xDB\xC7\x03\xF6\xD1\xBA\xC8\x01", 12);

// A container written by the engine's writer, whose layout the engine's tests check.
std::string Container(const UopKind& kind, const std::vector<Rec>& records, std::uint32_t capacity = 4) {
    std::vector<UopNewEntry> entries;
    // Runs parallel to `entries`: the writer's callback gets an entry's index and takes its bytes
    // from the same place here.
    std::vector<std::string> stored;
    for (const Rec& r : records) {
        stored.push_back(r.Compression == UopZlib ? Deflate(r.Data) : r.Data);
        UopNewEntry e;
        // One fixed hash order for each container made here; the listings report it as "c high, b
        // low".
        e.Hash = UopHash(kind.EntryName(r.Record), UopHashOrder::CHigh);
        e.DataHeader = DataHeader;
        // The two sizes differ only for a deflated record: 300 letters give a DecompressedSize of
        // 300 and a StoredSize of whatever the deflater made of them.
        e.StoredSize = static_cast<std::uint32_t>(stored.back().size());
        e.DecompressedSize = static_cast<std::uint32_t>(r.Data.size());
        e.Field = 0x18AC04FB;  // the data header's Adler-32
        e.Compression = r.Compression;
        entries.push_back(e);
    }
    // A file system of its own, so building a container leaves no trace in the one a test works
    // on.
    MemoryFileSystem fs;
    {
        // The inner block ends the file object's life before the bytes are read back.
        auto file = fs.CreateExclusive("c", "");
        // The first table is put at 40, which Slot and the patched offsets in the tests below
        // count on. `capacity` is the number of slots in a table: two records fit one table of 4
        // but need two tables of 1.
        WriteUopContainer(*file, MakeUopHeader(4, 0xFD23EC43, 40, capacity), capacity, entries,
                          [&](std::size_t i, OutputBuffer& out) {
                              out.Append(reinterpret_cast<const unsigned char*>(stored[i].data()), stored[i].size());
                          });
    }
    const auto& bytes = fs.File("c");
    return std::string(bytes.begin(), bytes.end());
}

// Gives the four bytes of a number as the engine encodes it, for index records and for patches
// into containers; At32 reads them back.
std::string Le32(std::uint32_t v) {
    unsigned char b[4];
    EncodeFixed32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

// One record of 12 bytes. In the sound files below IndexRecord(5, 300) is the second sound: it
// starts behind the 5 bytes of "hello" and is 300 long.
std::string IndexRecord(std::uint32_t offset, std::uint32_t length, std::uint32_t extra = 0) {
    return Le32(offset) + Le32(length) + Le32(extra);
}

// The index record that stands for a number without an entry, as long as a real one so that the
// records after it keep their places.
const std::string Empty(12, '\xFF');

// Two sounds, the second compressed, record 1 without an entry.
std::string Sounds() {
    return Container(UopKind{UopKindId::Sound}, {{0, "hello"}, {2, std::string(300, 'z'), UopZlib}});
}

// The first table's slot `slot` of a container with its first table at 40.
std::size_t Slot(std::size_t slot) {
    // A table starts with 12 bytes, a 4-byte count and the 8-byte offset of the next table,
    // followed by slots of 34 bytes. Slot(0) is 52 and Slot(1) is 86. Within a slot the tests
    // patch the decompressed size at +16, the checksum at +28 and the compression at +32.
    return 40 + 12 + 34 * slot;
}

void Poke32(std::string& s, std::size_t at, std::uint32_t v) {
    // Replaces four bytes by four, so no offset behind them moves.
    s.replace(at, 4, Le32(v));
}

struct UopRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the program's function in this process on the given file system. That is passed by
// reference, so a test can prepare files and a BeforeOp hook first and look at what the run left
// afterwards.
UopRun RunUop(MemoryFileSystem& fs, const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"quorvane-uop"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::FILE* out = TempStream();
    std::FILE* err = TempStream();
    UopRun run;
    run.Status = RunUopProgram(static_cast<int>(argv.size()), argv.data(), out, err, fs);
    run.Out = Contents(out);
    run.Err = Contents(err);
    return run;
}

std::string Text(const MemoryFileSystem& fs, const std::string& path) {
    const auto& bytes = fs.File(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Files(MemoryFileSystem& fs, const std::string& dir) {
    std::vector<std::string> names = fs.ListFolder(dir);
    // Sorted by bytes, so capitals come first: "SOUND.MUL" stands before "soundidx.mul" in the
    // expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Arguments ----------------------------------------------------------------------

TEST(UopArguments, CommandsOptionsAndOperands) {
    using Action = UopArguments::Action;
    struct Case {
        std::vector<const char*> Args;
        Action What;
        std::string Kind, File, Dir, Like;
        bool Force = false;
        // Optional, so that "not given" differs from a given 0.
        std::optional<std::uint32_t> Records;
    };
    // Options may stand before, between or after the operands. The operand order depends on the
    // command: to-mul takes FILE DIR, but from-mul takes KIND DIR FILE, so "gumps d g.uop" must
    // fill Kind, Dir and File. After "--" a word with a leading dash is an operand, and help or
    // version wins even where the command is unknown or its operands are missing.
    const Case cases[] = {
        {{"list", "a.uop"}, Action::List, "", "a.uop", "", "", false, {}},
        {{"verify", "--kind", "map2", "a.uop"}, Action::Verify, "map2", "a.uop", "", "", false, {}},
        {{"to-mul", "a.uop", "d", "--force", "--records=9"}, Action::ToMul, "", "a.uop", "d", "", true, 9},
        {{"from-mul", "gumps", "d", "g.uop", "--like", "old.uop"}, Action::FromMul, "gumps", "g.uop", "d",
         "old.uop", false, {}},
        {{"--", "list", "-a.uop"}, Action::List, "", "-a.uop", "", "", false, {}},
        {{"list", "-V"}, Action::Version, "", "", "", "", false, {}},
        {{"-h", "bogus"}, Action::Help, "", "", "", "", false, {}},
    };
    for (const Case& k : cases) {
        std::vector<const char*> argv = {"quorvane-uop"};
        argv.insert(argv.end(), k.Args.begin(), k.Args.end());
        const UopArguments a = ParseUopArguments(static_cast<int>(argv.size()), argv.data());
        // The parser's own error text is printed with a mismatch, as it tells why an expected
        // command was not recognised.
        EXPECT_EQ(a.What, k.What) << k.Args[0] << " " << a.Error;
        EXPECT_EQ(a.Kind, k.Kind) << k.Args[0];
        EXPECT_EQ(a.File, k.File) << k.Args[0];
        EXPECT_EQ(a.Dir, k.Dir) << k.Args[0];
        EXPECT_EQ(a.Like, k.Like) << k.Args[0];
        EXPECT_EQ(a.Force, k.Force) << k.Args[0];
        EXPECT_EQ(a.Records, k.Records) << k.Args[0];
    }
}

TEST(UopArguments, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> Args;
        const char* Error;
    };
    // The number 4294967296 is one above the largest 32-bit value and must be refused like a word,
    // not cut down to 0. Several cases have only one thing wrong, so that the message can have
    // only one cause; a case added here should keep to that.
    const Case cases[] = {
        {{}, "no command given (list, verify, to-mul or from-mul)"},
        {{"show", "a"}, "unknown command 'show' (the commands are list, verify, to-mul and from-mul)"},
        {{"list"}, "expected list FILE, but got 0 operands"},
        {{"to-mul", "a", "d", "e"}, "expected to-mul FILE DIR, but got 3 operands"},
        {{"list", "a", "--force"}, "--force does not go with list"},
        {{"to-mul", "a", "d", "--records", "x"},
         "invalid value 'x' for --records: expected a whole number from 0 to 4294967295"},
        {{"to-mul", "a", "d", "--records", "4294967296"},
         "invalid value '4294967296' for --records: expected a whole number from 0 to 4294967295"},
        {{"list", "--kind", "statics", "a"}, "unknown kind 'statics' (the kinds are art, gumps, sound and map<n>)"},
        {{"from-mul", "tiles", "d", "f", "--like", "l"},
         "unknown kind 'tiles' (the kinds are art, gumps, sound and map<n>)"},
        {{"from-mul", "art", "d", "f"},
         "from-mul needs --like EXISTING.uop, a container of the same kind from the same client: which "
         "half of each name's hash is the high one (and a gump's size order, the version, the table "
         "size) are facts of the client, not something to guess"},
        {{"from-mul", "art", "d", "f", "--like", "l", "--records", "3"}, "--records does not go with from-mul"},
        {{"list", "--kind", "art", "--kind", "art", "a"}, "--kind, --records and --like may each be given once"},
    };
    for (const Case& k : cases) {
        // The file system is empty, so a run that got as far as opening a file would give another
        // message. The expected status 2 shows that the command line is judged first.
        MemoryFileSystem fs;
        const UopRun run = RunUop(fs, k.Args);
        EXPECT_EQ(run.Status, 2) << k.Error;
        EXPECT_EQ(run.Err, std::string("quorvane-uop: ") + k.Error +
                               "\nTry 'quorvane-uop --help' for more information.\n");
        EXPECT_EQ(run.Out, "");
    }
}

// ---- list and verify ----------------------------------------------------------------

TEST(UopProgram, ListsTheHeaderTablesEntriesAndFacts) {
    MemoryFileSystem fs;
    // A capacity of 1 forces a second table. The offsets in the listing follow: the first table
    // takes 12 + 34 = 46 bytes from 40, its entry lies at 86 with 12 + 5 bytes, the second table
    // starts at 103 and its entry at 149. The second entry's stored bytes start at 149 + 12 = 161
    // and run to the end, which is why their size is expected as the container's size less 161.
    std::string sounds = Container(UopKind{UopKindId::Sound}, {{0, "hello"}, {2, std::string(300, 'z'), UopZlib}}, 1);
    // The field has two bytes, and the length is given as the second is zero. The listing must
    // show the unknown number and still exit 0, as list does no inflating.
    sounds.replace(Slot(0) + 32, 2, std::string("\x03\x00", 2));  // compression 3
    fs.SetFile("c/SoundLegacyMUL.uop", sounds);
    const UopRun run = RunUop(fs, {"list", "c/SoundLegacyMUL.uop"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The file's name begins with a capital S here, and its kind must be found all the same.
    EXPECT_EQ(run.Out,
              "c/SoundLegacyMUL.uop: sound container, version 4, signature 0xFD23EC43, 2 entries in 2 "
              "tables of 1 slots\n"
              "  header: first table at 40, 2 entries counted, " + std::to_string(sounds.size()) + " bytes\n"
              "  table 0 at 40: 1 used, next 103\n"
              "    0: build/soundlegacymul/00000000.dat at 86, header 12, stored 5, size 5, compression 3 (unknown)\n"
              "  table 1 at 103: 1 used, next 0\n"
              "    0: build/soundlegacymul/00000002.dat at 149, header 12, stored " +
                  std::to_string(sounds.size() - 161) + ", size 300, zlib\n"
              "  hash order: c high, b low\n"
              "  field at +28: Adler-32 of the data header\n"
              "c/SoundLegacyMUL.uop: the checks that need no inflating passed\n");
}

TEST(UopProgram, VerifyPassesOrNamesTheFailures) {
    struct Case {
        const char* What;
        std::size_t At;
        std::uint32_t Value;
        const char* Out;  // after the summary line
    };
    const std::string sounds = Sounds();
    // Each damaged case changes one field. Slot(1) + 28 is 114, where the checksum ends in FA and
    // no longer in FB; Slot(1) + 16 is 102, where the size becomes 301 for a stream of 300; offset
    // 24 holds the entry count in the header. The first case has no expected failure text, which
    // marks the undamaged container.
    const Case cases[] = {
        {"sound", 0, 0, nullptr},
        {"wrong Adler-32", Slot(1) + 28, 0x18AC04FA,
         "c/soundLegacyMUL.uop: 1 check failed:\n"
         "  the entry of record 2 gives the Adler-32 0x18AC04FA but its data header's is 0x18AC04FB\n"},
        {"inflates short", Slot(1) + 16, 301,
         "c/soundLegacyMUL.uop: 1 check failed:\n"
         "  the entry of record 2 of c/soundLegacyMUL.uop: its zlib stream inflates to 300 bytes, short of "
         "its decompressed size 301\n"},
        {"header count", 24, 3,
         "c/soundLegacyMUL.uop: 1 check failed:\n  the header counts 3 entries but the tables hold 2\n"},
    };
    for (const Case& k : cases) {
        MemoryFileSystem fs;
        std::string bytes = sounds;
        // The undamaged case has 0 for both offset and value, and writing those would destroy the
        // container's first four bytes.
        if (k.Out != nullptr) {
            Poke32(bytes, k.At, k.Value);
        }
        fs.SetFile("c/soundLegacyMUL.uop", bytes);
        const UopRun run = RunUop(fs, {"verify", "c/soundLegacyMUL.uop"});
        const std::string summary =
            "c/soundLegacyMUL.uop: sound container, version 4, signature 0xFD23EC43, 2 entries in 1 "
            "table of 4 slots\n";
        if (k.Out == nullptr) {
            EXPECT_EQ(run.Status, 0) << k.What;
            EXPECT_EQ(run.Out, summary +
                                   "  hash order: c high, b low\n"
                                   "  field at +28: Adler-32 of the data header\n"
                                   "c/soundLegacyMUL.uop: every check passed\n");
        } else {
            // Failed checks are the result of verify and go to stdout with status 1. Stderr stays
            // empty, and the lines on hash order and checksum are left out.
            EXPECT_EQ(run.Status, 1) << k.What;
            EXPECT_EQ(run.Out, summary + k.Out) << k.What;
        }
        EXPECT_EQ(run.Err, "") << k.What;
    }
}

TEST(UopProgram, TheKindComesFromTheNameOrFromKind) {
    MemoryFileSystem fs;
    fs.SetFile("c/sounds.uop", Sounds());
    // The name lacks the "LegacyMUL" part, so it gives no kind. Unlike a failed check, this stops
    // the run and is reported on stderr.
    UopRun run = RunUop(fs, {"verify", "c/sounds.uop"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err,
              "quorvane-uop: Cannot tell the kind of c/sounds.uop from its name (artLegacyMUL.uop, "
              "gumpartLegacyMUL.uop, soundLegacyMUL.uop, map<n>LegacyMUL.uop); give it with --kind\n");
    run = RunUop(fs, {"verify", "--kind", "sound", "c/sounds.uop"});
    EXPECT_EQ(run.Status, 0) << run.Out;
    // A wrong kind is accepted as an option but shows up in the checks: the hashes in the
    // container fit none of the names that art entries would have, in either order of the hash
    // halves.
    run = RunUop(fs, {"verify", "--kind", "art", "c/sounds.uop"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("no order of the hash makes every entry a name of art"), std::string::npos) << run.Out;
}

// ---- to-mul and from-mul ------------------------------------------------------------

TEST(UopProgram, ToMulWritesTheFilesAndReplacesThemOnlyWithForce) {
    MemoryFileSystem fs;
    fs.SetFile("c/soundLegacyMUL.uop", Sounds());
    // The highest record is 2, so the index would have 3 records by itself; --records 5 lengthens
    // it with two more empty ones. Together with the missing record 1 that makes the 3 empty ones
    // in the message, and the data is 5 + 300 = 305 bytes.
    UopRun run = RunUop(fs, {"to-mul", "c/soundLegacyMUL.uop", "m", "--records", "5"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "Wrote m/soundidx.mul (5 records, 3 empty) and m/sound.mul (305 bytes) from c/soundLegacyMUL.uop\n");
    // The gap in the numbers takes an index record but no data, so the second sound follows
    // directly on the first.
    const std::string index = IndexRecord(0, 5) + Empty + IndexRecord(5, 300) + Empty + Empty;
    EXPECT_TRUE(Text(fs, "m/soundidx.mul") == index);
    EXPECT_TRUE(Text(fs, "m/sound.mul") == "hello" + std::string(300, 'z'));
    EXPECT_EQ(Files(fs, "m"), (std::vector<std::string>{"sound.mul", "soundidx.mul"}));

    // A file of one of the names, in any case, is kept unless --force.
    fs.Remove("m/sound.mul");
    fs.SetFile("m/SOUND.MUL", "old");
    // The index from the first run is still there and is the file the refusal names. The check
    // that "old" survives shows that neither file of the pair is touched when one of them is in
    // the way.
    run = RunUop(fs, {"to-mul", "c/soundLegacyMUL.uop", "m"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quorvane-uop: m/soundidx.mul exists; give --force to replace it\n");
    EXPECT_EQ(Text(fs, "m/SOUND.MUL"), "old");
    run = RunUop(fs, {"to-mul", "--force", "c/soundLegacyMUL.uop", "m"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The new data goes to the name as it is spelled in the folder. A second file sound.mul beside
    // SOUND.MUL would be ambiguous on a file system that ignores case, and the list of files below
    // would show it.
    EXPECT_EQ(run.Out,
              "Wrote m/soundidx.mul (3 records, 1 empty) and m/SOUND.MUL (305 bytes) from c/soundLegacyMUL.uop\n");
    EXPECT_TRUE(Text(fs, "m/SOUND.MUL") == "hello" + std::string(300, 'z'));
    EXPECT_TRUE(Text(fs, "m/soundidx.mul") == IndexRecord(0, 5) + Empty + IndexRecord(5, 300));
    EXPECT_EQ(Files(fs, "m"), (std::vector<std::string>{"SOUND.MUL", "soundidx.mul"}));
}

TEST(UopProgram, FromMulGivesTheContainerBackAndMayReplaceItsModel) {
    MemoryFileSystem fs;
    const std::string sounds = Sounds();
    fs.SetFile("c/soundLegacyMUL.uop", sounds);
    ASSERT_EQ(RunUop(fs, {"to-mul", "c/soundLegacyMUL.uop", "m"}).Status, 0);
    // With nothing changed, both entries count as stored as in the model, and the result must
    // equal it to the last byte.
    UopRun run = RunUop(fs, {"from-mul", "sound", "m", "n/new.uop", "--like", "c/soundLegacyMUL.uop"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "Wrote n/new.uop (2 entries in 1 table, 2 stored as in c/soundLegacyMUL.uop, 0 written anew) "
              "from m/soundidx.mul and m/sound.mul\n");
    EXPECT_TRUE(Text(fs, "n/new.uop") == sounds);

    // A changed record, into the model itself.
    fs.SetFile("m/sound.mul", "HELLO" + std::string(300, 'z'));
    // The model is also the output here, so it needs --force like any other existing file, and a
    // refusal must leave its bytes alone.
    run = RunUop(fs, {"from-mul", "sound", "m", "c/soundLegacyMUL.uop", "--like", "c/soundLegacyMUL.uop"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quorvane-uop: c/soundLegacyMUL.uop exists; give --force to replace it\n");
    EXPECT_TRUE(Text(fs, "c/soundLegacyMUL.uop") == sounds);
    // The run has to read the model and replace it in one go. Record 2 is unchanged and taken as
    // stored, record 0 is written anew, which gives the counts 1 and 1.
    run = RunUop(fs, {"from-mul", "sound", "m", "c/soundLegacyMUL.uop", "--like", "c/soundLegacyMUL.uop", "--force"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "Wrote c/soundLegacyMUL.uop (2 entries in 1 table, 1 stored as in c/soundLegacyMUL.uop, 1 "
              "written anew) from m/soundidx.mul and m/sound.mul\n");
    EXPECT_TRUE(Text(fs, "c/soundLegacyMUL.uop") ==
                Container(UopKind{UopKindId::Sound}, {{0, "HELLO"}, {2, std::string(300, 'z'), UopZlib}}));
    // A working file left beside the replaced container would show up in this list.
    EXPECT_EQ(Files(fs, "c"), (std::vector<std::string>{"soundLegacyMUL.uop"}));

    // The model is of another kind as well, but the missing index in m is what the message must
    // name.
    run = RunUop(fs, {"from-mul", "art", "m", "n/art.uop", "--like", "c/soundLegacyMUL.uop"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quorvane-uop: m has no artidx.mul\n");
}

// A refusal or a failure part way changes nothing and leaves no file behind.
TEST(UopProgram, ARefusedOrFailedRunLeavesTheFolderAsItWas) {
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        bool FailWrites;
        std::string Err;
    };
    std::string loop = Sounds();
    // The next-table offset lies behind the 4-byte count, at 40 + 4 = 44, and 0x28 is 40, the
    // table's own place. A reader that simply followed the chain would never end.
    loop.replace(44, 8, std::string("\x28\0\0\0\0\0\0\0", 8));  // the first table's next: itself
    // Where the outputs exist already the arguments include --force, so that the run cannot stop
    // at the check for existing files and has to reach the failure that the case is about.
    const Case cases[] = {
        {"loop of tables", {"to-mul", "c/loop/soundLegacyMUL.uop", "m", "--force"}, false,
         "quorvane-uop: Refused c/loop/soundLegacyMUL.uop: the tables form a loop: table 0 points back "
         "to the table at offset 40\n"},
        {"to-mul write fails", {"to-mul", "c/soundLegacyMUL.uop", "m", "--force"}, true,
         "quorvane-uop: disk full\n"},
        {"write of new files fails", {"to-mul", "c/soundLegacyMUL.uop", "n"}, true, "quorvane-uop: disk full\n"},
        {"from-mul write fails",
         {"from-mul", "sound", "m", "c/soundLegacyMUL.uop", "--force", "--like", "c/soundLegacyMUL.uop"}, true,
         "quorvane-uop: disk full\n"},
        {"damaged model", {"from-mul", "sound", "m", "n/x.uop", "--like", "c/loop/soundLegacyMUL.uop"},
         false,
         "quorvane-uop: Refused c/loop/soundLegacyMUL.uop: the tables form a loop: table 0 points back to "
         "the table at offset 40\n"},
    };
    for (const Case& k : cases) {
        MemoryFileSystem fs;
        fs.SetFile("c/soundLegacyMUL.uop", Sounds());
        fs.SetFile("c/loop/soundLegacyMUL.uop", loop);
        // These files differ in content and length from what to-mul would write, so even a partial
        // overwrite would be noticed.
        fs.SetFile("m/soundidx.mul", IndexRecord(0, 3));
        fs.SetFile("m/sound.mul", "abc");
        // A file to keep in the folder for new outputs: afterwards it must be the only one there.
        fs.SetFile("n/keep", "");
        if (k.FailWrites) {
            // The hook runs before an operation, and throwing from it makes that operation fail.
            // Only writes fail, so a run may already have created files by then and has to remove
            // them again.
            fs.BeforeOp = [](Op op, const std::string&) {
                if (op == Op::Write) {
                    throw Exception("disk full");
                }
            };
        }
        const UopRun run = RunUop(fs, k.Args);
        EXPECT_EQ(run.Status, 1) << k.What;
        EXPECT_EQ(run.Err, k.Err) << k.What;
        // Taken away so that the checks below read the file system undisturbed.
        fs.BeforeOp = nullptr;
        EXPECT_EQ(Files(fs, "m"), (std::vector<std::string>{"sound.mul", "soundidx.mul"})) << k.What;
        EXPECT_EQ(Text(fs, "m/sound.mul"), "abc") << k.What;
        // The list holds only files directly in the folder, so the looped container in c/loop does
        // not appear.
        EXPECT_EQ(Files(fs, "c"), (std::vector<std::string>{"soundLegacyMUL.uop"})) << k.What;
        EXPECT_TRUE(Text(fs, "c/soundLegacyMUL.uop") == Sounds()) << k.What;
        EXPECT_EQ(Files(fs, "n"), (std::vector<std::string>{"keep"})) << k.What;
    }
}

// Every file-system operation of a run failing in turn: the run exits 1 naming the
// failure, each output holds its old bytes (or is absent, where there was none) or, once
// the new files are in place, the new bytes, a pair never mixed; nothing else is left but
// complete new files that the message names and a commit record that the next run
// finishes; and the next run works.
TEST(UopProgram, EveryOperationFailingInTurnLeavesOldOrNewFilesWhole) {
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        std::string Dir;
        std::vector<std::string> Outputs;
        // Asks for older files in m. For the case that replaces its own model the old output is
        // the container that is always set up, and the files in m play no part.
        bool OldOutputs;
    };
    const Case cases[] = {
        {"to-mul, new files", {"to-mul", "c/soundLegacyMUL.uop", "m"}, "m", {"soundidx.mul", "sound.mul"}, false},
        {"to-mul over old files", {"to-mul", "--force", "c/soundLegacyMUL.uop", "m"}, "m",
         {"soundidx.mul", "sound.mul"}, true},
        {"from-mul, a new file", {"from-mul", "sound", "x", "n/new.uop", "--like", "c/soundLegacyMUL.uop"}, "n",
         {"new.uop"}, false},
        {"from-mul over its model",
         {"from-mul", "sound", "x", "c/soundLegacyMUL.uop", "--force", "--like", "c/soundLegacyMUL.uop"}, "c",
         {"soundLegacyMUL.uop"}, true},
    };
    // Old and new contents must differ, or a run that changed nothing could not be told from a
    // finished one. That is why the sounds in x begin with "abc" and not "hello", and the old
    // files in m hold just "ab".
    const auto setUp = [](MemoryFileSystem& fs, bool oldOutputs) {
        fs.SetFile("c/soundLegacyMUL.uop", Sounds());
        fs.SetFile("x/soundidx.mul", IndexRecord(0, 3) + Empty + IndexRecord(3, 300));
        fs.SetFile("x/sound.mul", "abc" + std::string(300, 'z'));
        if (oldOutputs) {
            fs.SetFile("m/soundidx.mul", IndexRecord(0, 2));
            fs.SetFile("m/sound.mul", "ab");
        }
    };
    for (const Case& k : cases) {
        // A run without a fault on the same starting files gives the bytes that count as new
        // below.
        std::vector<std::string> expected;
        {
            MemoryFileSystem fs;
            setUp(fs, k.OldOutputs);
            ASSERT_EQ(RunUop(fs, k.Args).Status, 0) << k.What;
            for (const std::string& name : k.Outputs) {
                expected.push_back(Text(fs, k.Dir + "/" + name));
            }
        }
        // Has no upper limit of its own, because the number of operations is known only from
        // running. If a run makes 3 operations, the rounds 0, 1 and 2 each fail one; in round 3
        // the count ends at 3, no fault was planted, and the loop stops.
        for (int fail = 0;; ++fail) {
            MemoryFileSystem fs;
            setUp(fs, k.OldOutputs);
            // An empty optional records that the output did not exist, so that "still absent" can
            // be compared like any other old state.
            std::vector<std::optional<std::string>> old;
            for (const std::string& name : k.Outputs) {
                const std::string path = k.Dir + "/" + name;
                old.push_back(fs.HasFile(path) ? std::optional(Text(fs, path)) : std::nullopt);
            }
            int count = 0;
            fs.BeforeOp = [&](Op, const std::string&) {
                // True for exactly one operation of the run. The operations after it go through,
                // so the program's own clean-up works and its result can be judged.
                if (count++ == fail) {
                    throw Exception("planted fault");
                }
            };
            const UopRun run = RunUop(fs, k.Args);
            fs.BeforeOp = nullptr;
            const std::string what = std::string(k.What) + ", operation " + std::to_string(fail) + " failing";
            // The count never got past `fail`, so the fault was not reached and this was an
            // ordinary run that must succeed.
            if (count <= fail) {
                EXPECT_EQ(run.Status, 0) << what << ": " << run.Err;
                break;  // every operation has failed once
            }
            if (run.Status == 0) {
                // A failure the run may pass over (a leftover record's removal): the new
                // files must be in place.
                for (std::size_t i = 0; i < k.Outputs.size(); ++i) {
                    EXPECT_TRUE(Text(fs, k.Dir + "/" + k.Outputs[i]) == expected[i]) << what;
                }
                continue;
            }
            EXPECT_EQ(run.Status, 1) << what;
            EXPECT_NE(run.Err.find("planted fault"), std::string::npos) << what << ": " << run.Err;
            std::size_t asNew = 0;
            for (std::size_t i = 0; i < k.Outputs.size(); ++i) {
                const std::string path = k.Dir + "/" + k.Outputs[i];
                const std::optional<std::string> now =
                    fs.HasFile(path) ? std::optional(Text(fs, path)) : std::nullopt;
                // An output is either as it was or complete; half-written bytes match neither and
                // fail the next line.
                const bool isNew = now && *now == expected[i];
                EXPECT_TRUE(now == old[i] || isNew) << what << ": " << path;
                asNew += isNew ? 1 : 0;
            }
            bool record = false;
            // Looks for leftovers. Each file in the folder must be an output, a commit record or a
            // new file whose full path stands in the error message, so the user can find it.
            for (const std::string& name : Files(fs, k.Dir)) {
                const bool output = std::find(k.Outputs.begin(), k.Outputs.end(), name) != k.Outputs.end();
                record = record || name.ends_with(".commit");
                // Complete new files stay where the message names them.
                const bool named = run.Err.find(k.Dir + "/" + name) != std::string::npos;
                EXPECT_TRUE(output || named || name.ends_with(".commit") ||
                            (k.Dir == "c" && name == "soundLegacyMUL.uop"))
                    << what << ": " << name << " left behind: " << run.Err;
            }
            // With a commit record present one file of a pair may be new and the other old, since
            // the next run completes the change. Without a record nothing would repair that, so
            // none or all of the outputs must be new.
            if (!record) {
                EXPECT_TRUE(asNew == 0 || asNew == k.Outputs.size()) << what << ": a pair mixed";
            }
            // The next run, with --force where the failed one left files in place.
            std::vector<std::string> args = k.Args;
            // Some cases have --force already and now give it twice, which the parser must accept.
            args.push_back("--force");
            // Works on the file system as the failed run left it, without the hook. It must finish
            // or clear what is there and end with the same bytes as a run that never failed.
            const UopRun again = RunUop(fs, args);
            EXPECT_EQ(again.Status, 0) << what << ": " << again.Err;
            for (std::size_t i = 0; i < k.Outputs.size(); ++i) {
                EXPECT_TRUE(Text(fs, k.Dir + "/" + k.Outputs[i]) == expected[i]) << what << ": the next run";
            }
        }
    }
}

// ---- The real program on the sample's containers ------------------------------------

using programs::ReadFile;
using programs::RunProgram;
using programs::TempDir;

const char* const ContainerNames[] = {"artLegacyMUL.uop", "gumpartLegacyMUL.uop", "soundLegacyMUL.uop",
                                      "map0LegacyMUL.uop"};
const char* const KindNames[] = {"art", "gumps", "sound", "map0"};

void MakeClient(const TempDir& dir, const std::string& seed) {
    // The tests depend on what a seed produces, for instance on which container gets the entry of
    // unknown compression.
    const programs::ProgramRun run = RunProgram(
        programs::SampleProgram(),
        {"--client", "--uop", "--seed", seed, "--blocks", "9000", "--data-mb", "1", dir.Path()});
    ASSERT_EQ(run.Status, 0) << run.Err;
}

// Every container of two seeds verifies; each converts to MUL and back byte for byte but
// the one with an entry of compression 3, which is refused.
TEST(UopProcess, SampleContainersVerifyAndConvertBothWaysByteForByte) {
    for (const std::string seed : {"1", "2"}) {
        TempDir dir;
        MakeClient(dir, seed);
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string container = dir / ContainerNames[k];
            programs::ProgramRun run = RunProgram(programs::UopProgram(), {"verify", container});
            // Verify must pass for the container with the unknown compression too; only converting
            // it is refused.
            EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
            TempDir mul;
            run = RunProgram(programs::UopProgram(), {"to-mul", container, mul.Path()});
            // Follows from the sample's contents: with seed 1 the sound container has the entry of
            // compression 3, with seed 2 the art container. If the sample changes which one it is,
            // this line has to change with it.
            const bool unknown = (seed == "1" && k == 2) || (seed == "2" && k == 0);
            if (unknown) {
                EXPECT_EQ(run.Status, 1);
                EXPECT_NE(run.Err.find("has compression 3, which this program cannot convert"), std::string::npos)
                    << run.Err;
                continue;
            }
            ASSERT_EQ(run.Status, 0) << run.Err;
            run = RunProgram(programs::UopProgram(),
                             {"from-mul", KindNames[k], mul.Path(), mul / "again.uop", "--like", container});
            ASSERT_EQ(run.Status, 0) << run.Err;
            EXPECT_TRUE(ReadFile(mul / "again.uop") == ReadFile(container)) << ContainerNames[k] << " seed " << seed;
            TempDir back;
            // The name again.uop does not tell a kind, hence --kind. Comparing the MUL files as
            // well shows that the rebuilt container can be read and not only that its bytes agree.
            run = RunProgram(programs::UopProgram(), {"to-mul", "--kind", KindNames[k], mul / "again.uop", back.Path()});
            ASSERT_EQ(run.Status, 0) << run.Err;
            const std::string data = k == 0 ? "art.mul" : k == 1 ? "gumpart.mul" : k == 2 ? "sound.mul" : "map0.mul";
            EXPECT_TRUE(ReadFile(back / data) == ReadFile(mul / data)) << data;
            // Index 3 is the map, whose data file stands alone.
            if (k < 3) {
                const std::string index = k == 0 ? "artidx.mul" : k == 1 ? "gumpidx.mul" : "soundidx.mul";
                EXPECT_TRUE(ReadFile(back / index) == ReadFile(mul / index)) << index;
            }
        }
    }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the bytes as they are; text mode on Windows would change each "\n" and
    // shift the offsets.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::uint32_t At32(const std::string& s, std::size_t at) {
    // The plain char data is viewed as unsigned char, which the decoder takes. Four bytes must be
    // there from `at` on.
    return DecodeFixed32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

// Damaged copies of the sample's art container (first table at 512): verify names the
// reason and exits 1, to-mul refuses and writes nothing.
TEST(UopProcess, DamagedContainersAreRefusedWithTheirReason) {
    TempDir dir;
    MakeClient(dir, "1");
    const std::string art = ReadFile(dir / "artLegacyMUL.uop");
    // The same layout as in Slot, but the sample puts the first table at 512: slot(0) is 524 and
    // slot(1) is 558.
    const auto slot = [](std::size_t i) { return std::size_t{512 + 12 + 34 * i}; };
    std::size_t zlibSlot = 0;
    // Finds the first deflated entry by the low byte of its compression field. The case of the
    // short stream needs one, as a stored entry has no stream to inflate, and the sample must have
    // one in its first table.
    while (art[slot(zlibSlot) + 32] != 1) {
        ++zlibSlot;
    }
    struct Case {
        const char* What;
        std::size_t At;
        std::uint32_t Value;
        const char* Reason;
    };
    // Offset 516 is the next-table offset, 4 bytes into the table at 512. The overlap comes from
    // giving entry 1 the data offset of entry 0. The checksum and the size are changed relative to
    // their present values, by one bit and by one, so they are wrong whatever the sample wrote
    // there.
    const Case cases[] = {
        {"table pointer out of the file", 516, static_cast<std::uint32_t>(art.size() + 100),
         "ends beyond the end of the file"},
        {"loop of tables", 516, 512, "the tables form a loop: table 0 points back to the table at offset 512"},
        {"entry overlapping another", slot(1), At32(art, slot(0)), "overlaps the data of the entry of record"},
        {"wrong Adler-32", slot(0) + 28, At32(art, slot(0) + 28) ^ 1, "gives the Adler-32"},
        {"stream that inflates short", slot(zlibSlot) + 16, At32(art, slot(zlibSlot) + 16) + 1,
         "bytes, short of its decompressed size"},
    };
    for (const Case& k : cases) {
        TempDir work;
        std::string damaged = art;
        damaged.replace(k.At, 4, Le32(k.Value));
        // The next-table offset has 8 bytes and Le32 sets only the lower four. Clearing the upper
        // four makes the whole field equal the value of the case.
        if (k.At == 516) {
            damaged.replace(520, 4, Le32(0));
        }
        WriteBytes(work / "artLegacyMUL.uop", damaged);
        programs::ProgramRun run = RunProgram(programs::UopProgram(), {"verify", work / "artLegacyMUL.uop"});
        EXPECT_EQ(run.Status, 1) << k.What;
        // Verify reports the reason on stdout as its result, while to-mul below gives it on stderr
        // as the cause of its refusal.
        EXPECT_NE(run.Out.find(k.Reason), std::string::npos) << k.What << ":\n" << run.Out;
        TempDir out;
        run = RunProgram(programs::UopProgram(), {"to-mul", work / "artLegacyMUL.uop", out.Path()});
        EXPECT_EQ(run.Status, 1) << k.What;
        EXPECT_NE(run.Err.find(k.Reason), std::string::npos) << k.What << ":\n" << run.Err;
        // The damaged container serves as the model here, and from-mul must not build on it. The
        // folder `out` is shared with the run before, so one check at the end covers both.
        run = RunProgram(programs::UopProgram(),
                         {"from-mul", "art", dir.Path(), out / "x.uop", "--like", work / "artLegacyMUL.uop"});
        EXPECT_EQ(run.Status, 1) << k.What;
        // The damaged input itself must come out of all three runs unchanged.
        EXPECT_TRUE(ReadFile(work / "artLegacyMUL.uop") == damaged) << k.What;
        std::error_code error;
        // The overload with an error code does not throw; it returns false on an error, so a
        // vanished folder fails the check as well.
        EXPECT_TRUE(std::filesystem::is_empty(out.Path(), error)) << k.What;
    }
}

}  // namespace
}  // namespace quorvane
