/*
 * Checks how TIniFile reads one key of a settings file and writes it back while the rest of the
 * file stays byte for byte as it was. Most tests put a file into a MemoryFileSystem, call
 * ReadString or WriteString, and compare the content and often the recorded sequence of
 * operations; a fixture then repeats the important cases on real files in a temporary current
 * directory. A write is expected to go through a flushed temporary copy and a rename, or into the
 * file itself where a rename would lose links or an owner or cannot be done. Failures are injected
 * before an operation runs, so a Recorder has to outlive the calls it watches. UTF-16 files are
 * tested against the 8-bit text of the running system, and the POSIX part uses inode numbers to
 * tell a replaced file from one written in place.
 */
#include "ui/inifile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "temp_dir.h"
#include "long_names.h"

namespace quorvane {
namespace {

#if defined(_WIN32)
// The line ending expected where the file gives no ending to follow: a new file, an empty one, or
// one that holds just a byte order mark. Files with line endings of their own are expected to keep
// them on both platforms.
const std::string Eol = "\r\n";
#else
const std::string Eol = "\n";
#endif

// The error messages and recorded calls below spell this name out, so changing it means changing
// those strings too.
const std::string Name = "./brakt.ini";

// Seeds and inspects files through the layer's own interface.
void PutFile(FileSystem& fileSystem, const std::string& path, const std::string& content) {
    // The tests call this again on a path that already holds a file, and the old content must then
    // be gone. The handle is a temporary that closes at the end of this statement, before the code
    // under test opens the file.
    WriteFully(*fileSystem.CreateExclusive(path, ""), content.data(), content.size());
}

// Returns nullopt for a missing file and an empty string for an empty one, so the comparisons can
// tell the two apart.
std::optional<std::string> GetFile(FileSystem& fileSystem, const std::string& path) {
    if (!fileSystem.FileExists(path)) {
        return std::nullopt;
    }
    std::unique_ptr<ReadableFile> file = fileSystem.OpenExclusive(path);
    std::string content(file->Size(), '\0');
    std::size_t done = 0;
    // A read may deliver fewer bytes than asked for, so the loop asks for the rest from the offset
    // reached so far. A count of 0 ends it, or a file shorter than its reported size would loop
    // forever.
    while (done < content.size()) {
        std::size_t count = file->ReadAt(done, content.data() + done, content.size() - done);
        if (count == 0) {
            break;
        }
        done += count;
    }
    // Drops the zero bytes left at the end when the reads stopped before the reported size.
    content.resize(done);
    return content;
}

// Looks at the stored bytes directly rather than opening the file, so it works while a Recorder is
// still set to make an open fail, as the refusal tests need.
std::optional<std::string> Content(const MemoryFileSystem& fileSystem, const std::string& path) {
    if (!fileSystem.HasFile(path)) {
        return std::nullopt;
    }
    const MemoryFileSystem::Bytes& bytes = fileSystem.File(path);
    return std::string(bytes.begin(), bytes.end());
}

// Records what a memory file system is asked to open, write, flush and replace, and makes
// the named operation fail.
struct Recorder {
    // The hook captures this object's address. The recorder must therefore not be copied or moved
    // after construction, and no operation may run on the file system once it is gone; the tests
    // declare it after the file system and let both end together.
    explicit Recorder(MemoryFileSystem& fileSystem) {
        fileSystem.BeforeOp = [this](MemoryFileSystem::Op op, const std::string& path) {
            using Op = MemoryFileSystem::Op;
            // These three are neither recorded nor made to fail, so the expected lists do not
            // depend on how often a file is probed or how many reads it takes. Setting failAt to
            // one of them has no effect.
            if (op == Op::Exists || op == Op::Size || op == Op::Read) {
                return;
            }
            // Indexed by the numeric value of the operation, so the names must stand in the order
            // of the enumerators.
            const char* const names[] = {"Exists",     "Open",         "Create",   "Size",
                                         "Read",       "Write",        "Sync",     "Check",
                                         "Replace",    "SyncFolderOf", "Remove",   "List",
                                         "LinkBackup", "ResolveLink",  "IsShared", "WriteInPlace"};
            // Catches an operation added before WriteInPlace without a name here. It compares the
            // count, not the order, and relies on WriteInPlace being the last enumerator.
            static_assert(std::size(names) == static_cast<std::size_t>(Op::WriteInPlace) + 1);
            std::string call = std::string(names[static_cast<int>(op)]) + " " + path;
            // Recorded before the failure is thrown, so a refused operation still shows up in the
            // list; the in-place test expects a failed Check there.
            calls.push_back(call);
            // Each operation of the chosen kind fails, not just the first one, so a retry of the
            // same kind would fail as well.
            if (failAt && op == *failAt) {
                throw Exception("injected failure: " + call);
            }
        };
    }

    // Left empty, the recorder just records. It can be set after construction because the hook
    // looks at it at every call.
    std::optional<MemoryFileSystem::Op> failAt;
    // One entry per operation, in order, made of the operation's name, a blank and the path. Tests
    // may clear or edit it between calls.
    std::vector<std::string> calls;
};

// One file content and one lookup in it. The expected value "dflt" stands for the default having
// come back.
struct ReadCase {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    std::string section;
    std::string key;
    std::string expected;
};

TEST(TIniFileRead, FindsTheValueOrGivesTheDefault) {
    // The rows fix these rules: section and key names match in any case and without the blanks
    // around them, and the first matching key in any section of that name wins. Blanks around a
    // value go first, then one pair of equal quotes: the stored ""a"" gives "a" with one pair
    // left, and a lone quote stays since it is no pair.
    const ReadCase cases[] = {
        {"no file", std::nullopt, "Custom", "Staidx", "dflt"},
        {"empty file", "", "Custom", "Staidx", "dflt"},
        {"no section", "[Other]\nStaidx=a\n", "Custom", "Staidx", "dflt"},
        {"no key", "[Custom]\nStatics=a\n", "Custom", "Staidx", "dflt"},
        {"empty value", "[Custom]\nStaidx=\n", "Custom", "Staidx", ""},
        {"plain", "[Custom]\nOVerdata=C:\\Game\\verdata.mul\n", "Custom", "OVerdata",
         "C:\\Game\\verdata.mul"},
        {"no final line ending", "[Custom]\nStaidx=a", "Custom", "Staidx", "a"},
        {"CRLF", "[Custom]\r\nStaidx=/g/i.mul\r\n", "Custom", "Staidx", "/g/i.mul"},
        {"CR at the end", "[Custom]\r\nStaidx=a\r", "Custom", "Staidx", "a"},
        {"CR inside a value", "[Custom]\nStaidx=a\rb\n", "Custom", "Staidx", "a\rb"},
        {"names in any case", "[cUSTOM]\noverdata=a\n", "Custom", "OVerdata", "a"},
        {"blanks around names", "  [ Custom ]  \n\t Staidx \t=a\n", "Custom", "Staidx", "a"},
        {"blanks around the value", "[Custom]\nOVerdata = C:\\UO\\verdata.mul \t\n", "Custom",
         "OVerdata", "C:\\UO\\verdata.mul"},
        {"blanks only", "[Custom]\nStaidx= \t \n", "Custom", "Staidx", ""},
        {"double quotes", "[Custom]\nStaidx= \" a b \" \n", "Custom", "Staidx", " a b "},
        {"single quotes", "[Custom]\nStaidx='\ta'\n", "Custom", "Staidx", "\ta"},
        {"empty quotes", "[Custom]\nStaidx=\"\"\n", "Custom", "Staidx", ""},
        {"one pair only", "[Custom]\nStaidx=\"\"a\"\"\n", "Custom", "Staidx", "\"a\""},
        {"quotes that differ", "[Custom]\nStaidx=\"a'\n", "Custom", "Staidx", "\"a'"},
        {"a lone quote", "[Custom]\nStaidx= \" \n", "Custom", "Staidx", "\""},
        {"quotes inside", "[Custom]\nStaidx= \"a=b\" ;c \n", "Custom", "Staidx", "\"a=b\" ;c"},
        {"comment lines", "[Custom]\n;Staidx=a\n  ; Staidx=b\n", "Custom", "Staidx", "dflt"},
        {"key of another section", "[Custom]\n[Other]\nStaidx=a\n", "Custom", "Staidx", "dflt"},
        {"after another section", "[Other]\nStaidx=a\n[Custom]\nStaidx=b\n", "Custom", "Staidx",
         "b"},
        {"first occurrence", "[Custom]\nStaidx=a\nStaidx=b\n[Custom]\nStaidx=c\n", "Custom",
         "Staidx", "a"},
        {"repeated section", "[Custom]\n[Other]\n[Custom]\nStaidx=c\n", "Custom", "Staidx", "c"},
        {"unclosed bracket is no section", "[Custom]\n[Other\nStaidx=a\n", "Custom", "Staidx", "a"},
        {"key line before any section", "Staidx=a\n[Custom]\n", "Custom", "Staidx", "dflt"},
        {"line without =", "[Custom]\nStaidx\n", "Custom", "Staidx", "dflt"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Custom]\r\nStaidx=a\r\n", "Custom", "Staidx", "a"},
    };
    for (const ReadCase& c : cases) {
        MemoryFileSystem fileSystem;
        // A row without content leaves the file system empty, which is a different case from a
        // file of length 0.
        if (c.content) {
            PutFile(fileSystem, Name, *c.content);
        }
        TIniFile ini(Name, fileSystem);
        // No row stores the text dflt, so a default cannot be mistaken for a stored value, and an
        // empty stored value must come back empty rather than as the default.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.what;
        // For the row without a file both sides are nullopt, which also shows that reading creates
        // nothing.
        EXPECT_EQ(Content(fileSystem, Name), c.content) << c.what << ": reading changed the file";
    }
}

TEST(TIniFileRead, CutsALongValueTo2047Bytes) {
    MemoryFileSystem fileSystem;
    const std::string stored(3000, 'x');
    // The key after the long line is there to show that the limit cuts the value handed back and
    // does not disturb the parsing of the lines that follow.
    PutFile(fileSystem, Name, "[Custom]\r\nStaidx=" + stored + "\r\nStatics=s\r\n");
    TIniFile ini(Name, fileSystem);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("Custom", "Statics", ""), "s");

    // The boundary itself: 2047 bytes come back whole. The same ini object sees the new content,
    // so a lookup goes back to the file instead of using what it read earlier.
    PutFile(fileSystem, Name, "[Custom]\nStaidx=" + std::string(2047, 'y') + "\n");
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), std::string(2047, 'y'));
}

TEST(TIniFileRead, AnUnreadableFileGivesTheDefault) {
    MemoryFileSystem memory;
    memory.SetFile(Name, "[Custom]\nStaidx=a\n");
    Recorder recorder(memory);
    // Makes the open itself fail although the file exists and holds the key. Reading must turn
    // that into the default and let no exception out.
    recorder.failAt = MemoryFileSystem::Op::Open;
    EXPECT_EQ(TIniFile(Name, memory).ReadString("Custom", "Staidx", "dflt"), "dflt");
}

// One write to the section Custom, with the whole file expected afterwards, so a change to any
// other line shows up as well.
struct WriteCase {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string key;
    std::string value;
    std::string after;
};

// The table runs on the memory file system and on real files.
const WriteCase WriteCases[] = {
    {"no file", std::nullopt, "OVerdata", "C:\\Game\\verdata.mul",
     "[Custom]" + Eol + "OVerdata=C:\\Game\\verdata.mul" + Eol},
    {"empty file", "", "Staidx", "i", "[Custom]" + Eol + "Staidx=i" + Eol},
    {"no section", "[Other]\na=1\n", "Staidx", "i", "[Other]\na=1\n[Custom]\nStaidx=i\n"},
    {"no section, no final line ending", "[Other]\na=1", "Staidx", "i",
     "[Other]\na=1\n[Custom]\nStaidx=i\n"},
    {"no section, CRLF file", "; c\r\n[Other]\r\na=1\r\n", "Staidx", "i",
     "; c\r\n[Other]\r\na=1\r\n[Custom]\r\nStaidx=i\r\n"},
    {"no key: after the section's last key", "[Custom]\nOVerdata=o\n\n; x\n[Other]\nb=2\n",
     "Staidx", "i", "[Custom]\nOVerdata=o\nStaidx=i\n\n; x\n[Other]\nb=2\n"},
    {"no key: right after the header", "[Custom]\n\n[Other]\nStaidx=x\n", "Staidx", "i",
     "[Custom]\nStaidx=i\n\n[Other]\nStaidx=x\n"},
    {"no key, no final line ending", "[Custom]\nOVerdata=o", "Staidx", "i",
     "[Custom]\nOVerdata=o\nStaidx=i\n"},
    {"no key, CRLF file", "[Custom]\r\nOVerdata=o\r\n", "Statics", "s",
     "[Custom]\r\nOVerdata=o\r\nStatics=s\r\n"},
    {"no key, CR at the end", "[Custom]\r\nOVerdata=o\r", "Statics", "s",
     "[Custom]\r\nOVerdata=o\r\nStatics=s\r\n"},
    {"replaces the value", "[Custom]\nOVerdata=o\nStaidx=old\nStatics=s\n", "Staidx", "new",
     "[Custom]\nOVerdata=o\nStaidx=new\nStatics=s\n"},
    {"keeps the key order", "[Custom]\nStatics=s\nStaidx=i\nOVerdata=o\n", "OVerdata", "n",
     "[Custom]\nStatics=s\nStaidx=i\nOVerdata=n\n"},
    {"empty value keeps the line", "[Custom]\nStaidx=old\nStatics=s\n", "Staidx", "",
     "[Custom]\nStaidx=\nStatics=s\n"},
    {"names in another case", "[custom]\noverdata=old\n", "OVerdata", "n",
     "[custom]\nOVerdata=n\n"},
    {"blanks around =", "[Custom]\n  Staidx = old \n", "Staidx", "n", "[Custom]\nStaidx=n\n"},
    {"keeps each line's ending", "[Custom]\r\nStaidx=old\nStatics=s\r\n", "Staidx", "n",
     "[Custom]\r\nStaidx=n\nStatics=s\r\n"},
    {"CRLF line keeps CRLF", "[Custom]\r\nStaidx=old\r\n", "Staidx", "n",
     "[Custom]\r\nStaidx=n\r\n"},
    {"value byte for byte", "[Custom]\n", "Staidx", "\"a=b\" ;c \t\xE4",
     "[Custom]\nStaidx=\"a=b\" ;c \t\xE4\n"},
    {"leading blank quoted", "[Custom]\n", "Staidx", " \"a=b\" ;c \t\xE4",
     "[Custom]\nStaidx=\" \"a=b\" ;c \t\xE4\"\n"},
    {"trailing tab quoted", "[Custom]\nStaidx=old\n", "Staidx", "/g/i.mul\t",
     "[Custom]\nStaidx=\"/g/i.mul\t\"\n"},
    {"enclosing double quotes quoted", "[Custom]\n", "Staidx", "\"i\"",
     "[Custom]\nStaidx=\"\"i\"\"\n"},
    {"enclosing single quotes quoted", "[Custom]\n", "Staidx", "'i'", "[Custom]\nStaidx=\"'i'\"\n"},
    {"blanks only quoted", "[Custom]\n", "Staidx", "  ", "[Custom]\nStaidx=\"  \"\n"},
    {"a lone quote as it is", "[Custom]\n", "Staidx", "\"", "[Custom]\nStaidx=\"\n"},
    {"quotes that differ as they are", "[Custom]\n", "Staidx", "'i\"", "[Custom]\nStaidx='i\"\n"},
    {"a quote at one end as it is", "[Custom]\n", "Staidx", "\"C:\\a b",
     "[Custom]\nStaidx=\"C:\\a b\n"},
    {"other sections, comments and keys untouched",
     "; settings\n\n[Window]\nLeft=10\r\n[Custom]\nOther=1\n;Staidx=c\nStaidx=old\n\n"
     "[Last]\nStaidx=x",
     "Staidx", "n",
     "; settings\n\n[Window]\nLeft=10\r\n[Custom]\nOther=1\n;Staidx=c\nStaidx=n\n\n"
     "[Last]\nStaidx=x"},
    {"first of repeated sections", "[Custom]\na=1\n[Other]\n[Custom]\nb=2\n", "Staidx", "i",
     "[Custom]\na=1\nStaidx=i\n[Other]\n[Custom]\nb=2\n"},
    {"keeps a byte order mark", "\xEF\xBB\xBF[Custom]\r\nStaidx=old\r\n", "Staidx", "n",
     "\xEF\xBB\xBF[Custom]\r\nStaidx=n\r\n"},
    {"byte order mark only", "\xEF\xBB\xBF", "Staidx", "i",
     "\xEF\xBB\xBF[Custom]" + Eol + "Staidx=i" + Eol},
    {"the key that reading finds", "[Custom]\na=1\n[Custom]\nStaidx=old\n", "Staidx", "n",
     "[Custom]\na=1\n[Custom]\nStaidx=n\n"},
};

// Runs the rows one after another on the same name. Each row starts from the file the previous one
// left, which PutFile overwrites. The function has to return void because ASSERT_FALSE leaves it
// with a plain return.
void CheckWriteTable(FileSystem& fileSystem, const std::string& name) {
    for (const WriteCase& c : WriteCases) {
        if (c.before) {
            PutFile(fileSystem, name, *c.before);
        } else {
            // Nothing here removes a file, so a row without a starting file can work just as the
            // first one, and only if the caller hands over a name that does not exist yet.
            ASSERT_FALSE(fileSystem.FileExists(name)) << "the no-file case must come first";
        }
        TIniFile ini(name, fileSystem);
        ini.WriteString("Custom", c.key, c.value);
        EXPECT_EQ(GetFile(fileSystem, name), c.after) << c.what;
        // Where the file holds extra quotes, reading must take them off again: 'i' is stored as
        // "'i'" and has to come back as 'i' with its single quotes.
        EXPECT_EQ(ini.ReadString("Custom", c.key, "dflt"), c.value) << c.what;
    }
}

TEST(TIniFileWrite, ChangesOnlyTheKeyLine) {
    MemoryFileSystem fileSystem;
    CheckWriteTable(fileSystem, Name);
}

TEST(TIniFileWrite, WritesBackACutValueInPlaceOfTheLongOne) {
    MemoryFileSystem fileSystem;
    PutFile(fileSystem, Name,
            "[Custom]\r\nOVerdata=o\r\nStaidx=" + std::string(2500, 'x') + "\r\nStatics=s\r\n");
    TIniFile ini(Name, fileSystem);
    // The argument is evaluated first, so the read is over before the write begins. It returns
    // 2047 of the 2500 bytes, and storing that shortens the line by 453 bytes while its neighbours
    // stay as they are.
    ini.WriteString("Custom", "Staidx", ini.ReadString("Custom", "Staidx", ""));
    EXPECT_EQ(GetFile(fileSystem, Name),
              "[Custom]\r\nOVerdata=o\r\nStaidx=" + std::string(2047, 'x') + "\r\nStatics=s\r\n");
}

TEST(TIniFileWrite, ReplacesTheFileAtomicallyWithAFlushedCopy) {
    // The two situations take different routes: existing content must survive a failure at any
    // step, while a new file has no earlier content to protect.
    for (bool fileExists : {true, false}) {
        SCOPED_TRACE(fileExists ? "file exists" : "no file");
        MemoryFileSystem memory;
        if (fileExists) {
            memory.SetFile(Name, "[Custom]\nStaidx=old\n");
        }
        Recorder recorder(memory);
        // With 7 bytes at most in one transfer, the 20 bytes of "[Custom]\nStaidx=new\n" need at
        // least three writes. A store that ignored the returned count would leave a cut file.
        memory.MaxTransfer = 7;  // short writes: the store must carry on with the rest
        TIniFile(Name, memory).WriteString("Custom", "Staidx", "new");

        // Consecutive short writes count as one step.
        recorder.calls.erase(std::unique(recorder.calls.begin(), recorder.calls.end()),
                             recorder.calls.end());
        // The order is what protects the old content. The copy is flushed before the rename, so
        // the name leads to either the old file or a complete new one, and the folder is flushed
        // last so that the rename itself lasts. Check comes before Create, so a folder that
        // refuses the rename is found out before a temporary file exists.
        const std::vector<std::string> expected =
            fileExists
                ? std::vector<std::string>{"ResolveLink ./brakt.ini", "Open ./brakt.ini",
                                           "IsShared ./brakt.ini",    "Check ./brakt.ini",
                                           "Create ./brakt.ini.tmp",  "Write ./brakt.ini.tmp",
                                           "Sync ./brakt.ini.tmp",    "Replace ./brakt.ini",
                                           "SyncFolderOf ./brakt.ini"}
                // Nothing to lose: the new file is written in place.
                : std::vector<std::string>{"ResolveLink ./brakt.ini", "Create ./brakt.ini",
                                           "Write ./brakt.ini", "Sync ./brakt.ini",
                                           "SyncFolderOf ./brakt.ini"};
        EXPECT_EQ(recorder.calls, expected);
        // An existing file passes its own line ending on to the rewritten line; a new file gets
        // the platform's.
        const std::string eol = fileExists ? "\n" : Eol;
        EXPECT_EQ(Content(memory, Name), "[Custom]" + eol + "Staidx=new" + eol);
        EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
        // Every handle has to be closed by now. One left open would hold the file exclusively and
        // keep later accesses out.
        EXPECT_EQ(memory.OpenFiles(), 0);
    }
}

TEST(TIniFileWrite, ARefusedWriteKeepsTheOldFile) {
    using Op = MemoryFileSystem::Op;
    // One way for a write to be refused. With failAt empty, the refusal comes from the read-only
    // mark instead of an injected failure.
    struct Refusal {
        const char* what;
        std::optional<Op> failAt;
        bool readOnly;
        // Marks the file as another user's, which sends the write down the in-place route, so the
        // last row can fail there.
        bool shared;  // written in place
    };
    // Check is missing from this table because its failure is no refusal: the write then goes into
    // the file itself, as the next test shows. A failed IsShared does refuse, since without its
    // answer neither route can be chosen.
    const Refusal refusals[] = {
        {"read-only file", std::nullopt, true, false},
        {"read-only file of another user", std::nullopt, true, true},
        {"cannot resolve a link", Op::ResolveLink, false, false},
        {"cannot open", Op::Open, false, false},
        {"cannot examine", Op::IsShared, false, false},
        {"cannot create", Op::Create, false, false},
        {"disk full", Op::Write, false, false},
        {"cannot flush", Op::Sync, false, false},
        {"cannot rename", Op::Replace, false, false},
        {"cannot write in place", Op::WriteInPlace, false, true},
    };
    const std::string old = "[Custom]\r\nStaidx=old\r\n[Other]\r\nx=1\r\n";
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        MemoryFileSystem memory;
        memory.SetFile(Name, old);
        memory.SetReadOnly(Name, refusal.readOnly);
        memory.SetOwnedByAnotherUser(Name, refusal.shared);
        Recorder recorder(memory);
        recorder.failAt = refusal.failAt;
        TIniFile ini(Name, memory);
        try {
            ini.WriteString("Custom", "Staidx", "new");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The same message for every cause. The text of the injected failure must not come
            // through in its place.
            EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
        }
        // Holds even for the in-place row because the recorder throws before the operation touches
        // the file.
        EXPECT_EQ(Content(memory, Name), old);
        // The failures hit at different points, some of them with a file already open, and the
        // handles have to be released on each of those ways out.
        EXPECT_EQ(memory.OpenFiles(), 0);
        // A refusal leaves no temporary file, wherever it comes.
        EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
    }
}

// Where a rename would change what the file is, or cannot be done, the content goes into
// the file itself.
TEST(TIniFileWrite, WritesInPlaceWhereAReplacementCannotKeepTheFile) {
    using Op = MemoryFileSystem::Op;
    struct Case {
        const char* what;
        // Runs once the file exists and before the recorder is attached, so what it does itself,
        // such as creating the held temporary file, does not appear in the recorded calls.
        std::function<void(MemoryFileSystem&)> arrange;
        std::optional<Op> failAt;
        // WriteInPlace is a single operation here; no separate Write, Sync or SyncFolderOf is
        // expected after it.
        std::vector<std::string> calls;  // after the read of the old file
    };
    // Stands for the other program's open handle. It lives outside the table because the lambda
    // that fills it captures it by reference and returns long before the write is tested.
    std::unique_ptr<WritableFile> held;
    const Case cases[] = {
        {"a second name (hard link)",
         [](MemoryFileSystem& fs) { fs.Link(Name, "./other.ini"); },
         std::nullopt,
         {"IsShared ./brakt.ini", "WriteInPlace ./brakt.ini"}},
        {"a file of another user",
         [](MemoryFileSystem& fs) { fs.SetOwnedByAnotherUser(Name, true); },
         std::nullopt,
         {"IsShared ./brakt.ini", "WriteInPlace ./brakt.ini"}},
        {"a folder that refuses the rename",
         [](MemoryFileSystem&) {},
         Op::Check,
         {"IsShared ./brakt.ini", "Check ./brakt.ini", "WriteInPlace ./brakt.ini"}},
        {"a temporary name held by another program",
         [&held](MemoryFileSystem& fs) { held = fs.CreateExclusive(Name + ".tmp", ""); },
         std::nullopt,
         {"IsShared ./brakt.ini", "Check ./brakt.ini", "Create ./brakt.ini.tmp",
          "WriteInPlace ./brakt.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem memory;
        // The old value is longer than the new one, so a write in place that did not shorten the
        // file would leave a visible tail of old text behind.
        memory.SetFile(Name, "[Custom]\nStaidx=a much longer old value\nStatics=s\n");
        c.arrange(memory);
        Recorder recorder(memory);
        recorder.failAt = c.failAt;
        TIniFile ini(Name, memory);
        ini.WriteString("Custom", "Staidx", "new");

        // The first two calls are the same in all rows; the route is chosen only after the old
        // file has been read.
        std::vector<std::string> expected = {"ResolveLink ./brakt.ini", "Open ./brakt.ini"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(recorder.calls, expected);
        EXPECT_EQ(Content(memory, Name), "[Custom]\nStaidx=new\nStatics=s\n");
        EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "new");
        // True for the hard link row alone. The second name has to show the new text too, which a
        // rename over the first name would not give it.
        if (memory.HasFile("./other.ini")) {
            EXPECT_EQ(Content(memory, "./other.ini"), "[Custom]\nStaidx=new\nStatics=s\n");
        }
        // Only the other program's temporary file is there, still held by it.
        EXPECT_EQ(memory.HasFile(Name + ".tmp"), held != nullptr);
        // The one open handle allowed is the other program's, so any handle of TIniFile's own that
        // stayed open would raise the count.
        EXPECT_EQ(memory.OpenFiles(), held ? 1 : 0);
        // The handle belongs to this pass's file system, so it is closed before that goes out of
        // scope. Being null again, it also gives the right expectation for a row that holds no
        // temporary file.
        held.reset();
    }
}

// A symbolic link stays: the file it points at is read and rewritten in its own folder.
TEST(TIniFileWrite, WritesThroughASymbolicLink) {
    MemoryFileSystem memory;
    // Two hops with different rules: conf/link.ini is taken from the folder of ./brakt.ini and
    // becomes ./conf/link.ini, while the absolute target of that link is used as it stands.
    memory.SetSymbolicLink(Name, "conf/link.ini");                 // relative to the link's folder
    memory.SetSymbolicLink("./conf/link.ini", "/etc/q/real.ini");  // absolute
    memory.SetFile("/etc/q/real.ini", "[Custom]\nStaidx=old\n");
    Recorder recorder(memory);
    TIniFile ini(Name, memory);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "old");
    // Drops the calls made by the read above, so that the list below covers the write alone.
    recorder.calls.clear();
    ini.WriteString("Custom", "Staidx", "new");
    // The link's own name appears in the first call only. Everything after works on the resolved
    // name, and the temporary file lies beside the real file, so the rename stays within one
    // folder.
    const std::vector<std::string> expected = {
        "ResolveLink ./brakt.ini",  "Open /etc/q/real.ini",       "IsShared /etc/q/real.ini",
        "Check /etc/q/real.ini",    "Create /etc/q/real.ini.tmp", "Write /etc/q/real.ini.tmp",
        "Sync /etc/q/real.ini.tmp", "Replace /etc/q/real.ini",    "SyncFolderOf /etc/q/real.ini"};
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(Content(memory, "/etc/q/real.ini"), "[Custom]\nStaidx=new\n");
    // The link must still be a link; a plain file under this name would mean the rename had
    // replaced it.
    EXPECT_FALSE(memory.HasFile(Name));
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "new");

    // A link to nothing: the file it names is created.
    MemoryFileSystem dangling;
    // The target does not exist, so the write takes the route for a new file, under the name the
    // link gives: made.ini in the link's folder, with the platform's line ending.
    dangling.SetSymbolicLink(Name, "made.ini");
    TIniFile(Name, dangling).WriteString("Custom", "Staidx", "i");
    EXPECT_EQ(Content(dangling, "./made.ini"), "[Custom]" + Eol + "Staidx=i" + Eol);

    // Links that loop: nothing to read, nothing written.
    MemoryFileSystem loop;
    // The two links point at each other, so following them reaches no file. Reading treats that
    // like a missing file, while writing has to report it.
    loop.SetSymbolicLink(Name, "b.ini");
    loop.SetSymbolicLink("./b.ini", "brakt.ini");
    TIniFile looping(Name, loop);
    EXPECT_EQ(looping.ReadString("Custom", "Staidx", "dflt"), "dflt");
    try {
        looping.WriteString("Custom", "Staidx", "i");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
    }
}

// Every value comes back as it was written, whatever blanks and quotes it starts or ends
// with.
TEST(TIniFileWrite, EveryValueReadsBackAsWritten) {
    // The 9 fronts, 6 middles and 9 backs give 486 values. Among them are awkward ones such as a
    // value of just two double quotes: stored as it is, it would read back empty, so it must be
    // stored with another pair around it.
    const std::string ends[] = {"", " ", "\t", "\"", "'", " \"", "\" ", "''", "\"\""};
    const std::string middles[] = {"", "a", " ", "\"", "C:\\UO x\\v.mul", "a=b ;c"};
    MemoryFileSystem memory;
    // One object and one file serve all the values, so each write also has to replace whatever the
    // previous one stored, however it was quoted.
    TIniFile ini(Name, memory);
    for (const std::string& front : ends) {
        for (const std::string& middle : middles) {
            for (const std::string& back : ends) {
                const std::string value = front + middle + back;
                ini.WriteString("Custom", "Staidx", value);
                EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), value)
                    << "stored as " << *Content(memory, Name);
            }
        }
    }
}

TEST(TIniFileWrite, ARefusedCreationLeavesNoFile) {
    using Op = MemoryFileSystem::Op;
    // With no file to start from, the new one is written under its final name. When Write or Sync
    // fails it has already been created, so the failure path has to remove it again; when Create
    // fails there is nothing to remove.
    for (const Op failAt : {Op::Create, Op::Write, Op::Sync}) {
        MemoryFileSystem memory;
        Recorder recorder(memory);
        recorder.failAt = failAt;
        try {
            TIniFile(Name, memory).WriteString("Custom", "Staidx", "new");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
        }
        EXPECT_FALSE(memory.HasFile(Name)) << static_cast<int>(failAt);
        EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
    }
}

TEST(TIniFileWrite, AFailedFolderFlushIsReported) {
    MemoryFileSystem memory;
    Recorder recorder(memory);
    // This is the last step, when the content is already written and flushed. The failure is still
    // reported, because without the folder's flush the new name might not survive a crash.
    recorder.failAt = MemoryFileSystem::Op::SyncFolderOf;
    try {
        TIniFile(Name, memory).WriteString("Custom", "Staidx", "new");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
    }
}

TEST(TIniFileWrite, RefusesALineBreakInAValue) {
    MemoryFileSystem fileSystem;
    const std::string old = "[Custom]\nStaidx=old\n";
    PutFile(fileSystem, Name, old);
    TIniFile ini(Name, fileSystem);
    // Stored as they are, these would change the structure of the file: the first would add a
    // Statics line and the third would open a section. The second ends in a bare carriage return,
    // which a reader would take for part of the line ending.
    for (const char* value : {"a\nStatics=b", "a\r", "\r\n[Other]"}) {
        try {
            ini.WriteString("Custom", "Staidx", value);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
        }
    }
    // Checked after all three attempts, so none of them may have changed a byte.
    EXPECT_EQ(GetFile(fileSystem, Name), old);
}

using testing::InLongFolder;
using testing::LongFolder;
using testing::Room;
using testing::TooLong;

TEST(TIniFileWrite, ANameTooLongIsNeverMade) {
    // A temporary name too long: the file itself is written, nothing else is made.
    {
        MemoryFileSystem memory;
        // The suffix .tmp adds four characters: Room - 3 + 4 is Room + 1, one more than fits,
        // while the name itself still fits.
        const std::string name = InLongFolder(Room - 3);
        memory.SetFile(name, "[Custom]\nStaidx=old\n");
        Recorder recorder(memory);
        TIniFile(name, memory).WriteString("Custom", "Staidx", "new");
        EXPECT_EQ(Content(memory, name), "[Custom]\nStaidx=new\n");
        // The write in place is the final step, so nothing is renamed or flushed separately after
        // it.
        EXPECT_EQ(recorder.calls.back(), "WriteInPlace " + name);
        // A temporary name must not even be tried: a failed Create would have been recorded too,
        // so its absence shows that the length is checked beforehand.
        for (const std::string& call : recorder.calls) {
            EXPECT_TRUE(call.find(".tmp") == std::string::npos) << call;
        }
    }
    // A new file whose own name is too long is refused, saying why.
    {
        MemoryFileSystem memory;
        // One character over the limit for the name itself, so here there is no file to fall back
        // on.
        const std::string name = InLongFolder(Room + 1);
        Recorder recorder(memory);
        try {
            TIniFile(name, memory).WriteString("Custom", "Staidx", "new");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The usual message is followed by the reason; the 1 passed to TooLong matches the one
            // character by which the name exceeds Room.
            EXPECT_EQ(e.Message(), "Unable to write to " + name + ". " + TooLong(name, 1));
        }
        // Resolving links may come first, because it settles which name is really used. No Create
        // may follow it.
        for (const std::string& call : recorder.calls) {
            EXPECT_TRUE(call.starts_with("ResolveLink ")) << call;
        }
    }
}

// A file's bytes as an editor saves "Unicode": the byte order mark, then each UTF-16 unit.
std::string Utf16File(std::u16string_view text, bool bigEndian = false) {
    // The mark goes through the same loop as the text, so it comes out as FF FE in little endian
    // and FE FF in big endian, which is how a reader tells the two apart.
    std::u16string units(1, u'\xFEFF');
    units.append(text);
    std::string bytes;
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        // Splits the unit by value, not by its layout in memory, so the result does not depend on
        // the host. U+65E5 becomes E5 65 in little endian and 65 E5 in big endian.
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The program's 8-bit text in this run, and what a value is in each: nullopt where the
// value has no form in it.
enum class ProgramText { Utf8, Cp1252, Cp932 };

ProgramText ThisProgramText() {
#if defined(_WIN32)
    // Lets a run state the code page it is meant to have, so that a wrongly set up system fails
    // here and does not quietly test the other branch.
    if (const char* expected = std::getenv("QUORVANE_EXPECT_ACP")) {
        EXPECT_EQ(::GetACP(), static_cast<UINT>(std::atoi(expected)));
    }
    // Any code page but 932 is treated as 1252, so the expected bytes in the tests below fit these
    // two.
    return ::GetACP() == 932 ? ProgramText::Cp932 : ProgramText::Cp1252;
#else
    return ProgramText::Utf8;
#endif
}

// One value in the three possible encodings; the test compares the one that applies to the current
// run.
struct InProgramText {
    std::optional<std::string> utf8;
    std::optional<std::string> cp1252;
    std::optional<std::string> cp932;

    // Returns a reference into this object, so the object has to outlive the use of the result.
    const std::optional<std::string>& In(ProgramText text) const {
        return text == ProgramText::Utf8 ? utf8 : text == ProgramText::Cp1252 ? cp1252 : cp932;
    }
};

// Names the key and the file, because the user has to find the value that cannot be shown. The
// text also applies on POSIX, where a lone surrogate has no UTF-8 form.
const std::string NoForm = "The value of Staidx in ./brakt.ini has characters that this "
                           "system's code page cannot show";

TEST(TIniFileUtf16, ReadsValuesInTheProgramsText) {
    struct Case {
        const char* what;
        // Put into the file unchanged, including blanks and quotes, so the usual trimming has to
        // work on UTF-16 text as well.
        std::u16string value;  // the stored value of Staidx
        InProgramText expected;
    };
    const std::string ascii = "C:\\UO\\staidx0.mul";
    // The same letter differs by run: U+00FC is C3 BC in UTF-8 and FC in code page 1252, and has
    // no form in 932. The pair D83D DE00 is one character, U+1F600, and must become the four bytes
    // F0 9F 98 80, not two separate three-byte sequences. A surrogate without its partner is no
    // character in any of them.
    const Case cases[] = {
        {"ASCII", u"C:\\UO\\staidx0.mul", {ascii, ascii, ascii}},
        {"blanks and quotes", u" \"C:\\UO\\staidx0.mul\" ", {ascii, ascii, ascii}},
        {"a Latin letter", u"C:\\M\u00FCll\\a.mul",
         {"C:\\M\xC3\xBCll\\a.mul", "C:\\M\xFCll\\a.mul", std::nullopt}},
        {"Kanji", u"C:\\\u65E5\u672C\\a.mul",
         {"C:\\\xE6\x97\xA5\xE6\x9C\xAC\\a.mul", std::nullopt, "C:\\\x93\xFA\x96\x7B\\a.mul"}},
        {"beyond the BMP", u"C:\\\xD83D\xDE00.mul",
         {"C:\\\xF0\x9F\x98\x80.mul", std::nullopt, std::nullopt}},
        {"a lone surrogate", u"C:\\\xD800.mul", {std::nullopt, std::nullopt, std::nullopt}},
    };
    const ProgramText text = ThisProgramText();
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            MemoryFileSystem memory;
            // The comment line holds a lone surrogate and the Statics value mixes characters from
            // different code pages. They must not disturb a lookup of another key, so the
            // conversion may fail for the requested value alone.
            const std::string file = Utf16File(u"; \u65E5\xD800\r\n[Custom]\r\nOVerdata=o\r\nStaidx=" +
                                                   c.value + u"\r\nStatics=\u00FC\u65E5\r\n",
                                               bigEndian);
            PutFile(memory, Name, file);
            TIniFile ini(Name, memory);
            const std::string what = std::string(c.what) + (bigEndian ? ", big endian" : "");
            EXPECT_EQ(ini.ReadString("Custom", "OVerdata", "dflt"), "o") << what;
            EXPECT_EQ(ini.ReadString("Custom", "Missing", "dflt"), "dflt") << what;
            const std::optional<std::string>& expected = c.expected.In(text);
            try {
                // If a value without a form came back after all, the comparison with nullopt would
                // fail, so both the missing exception and the unexpected one are caught.
                EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), expected) << what;
            } catch (const Exception& e) {
                // An exception is right only for a value that has no form in this run's text.
                EXPECT_FALSE(expected) << what << ": " << e.Message();
                EXPECT_EQ(e.Message(), NoForm) << what;
            }
            EXPECT_EQ(Content(memory, Name), file) << what << ": reading changed the file";
        }
    }
}

TEST(TIniFileUtf16, WritesBackInTheFilesEncoding) {
    // A value with a character beyond ASCII that this run's code page has.
    const ProgramText text = ThisProgramText();
    // The character is chosen per run so that it exists in the code page: U+65E5 for 932 and
    // U+00FC for the others. The string below holds the same path in 8-bit form.
    const std::u16string stored = text == ProgramText::Cp932 ? u"C:\\\u65E5\\i.mul" : u"C:\\\u00FC\\i.mul";
    const std::string value = text == ProgramText::Utf8     ? "C:\\\xC3\xBC\\i.mul"
                              : text == ProgramText::Cp1252 ? "C:\\\xFC\\i.mul"
                                                            : "C:\\\x93\xFA\\i.mul";
    const std::u16string eol = Eol == "\r\n" ? u"\r\n" : u"\n";
    // Before and after are given without the byte order mark, which Utf16File adds to both.
    struct Case {
        const char* what;
        std::u16string before;
        std::u16string after;
        std::string tail;  // an odd last byte of the file, kept
    };
    // Characters that no code page has stay as they are on every other line.
    const std::u16string other = u"; \u65E5\xD83D\xDE00\xDC00\r\n";
    // In the second row the file's first line ends in CRLF and the others in a bare line feed; the
    // added line gets CRLF and its neighbours keep what they have. In the third row the last line
    // has no ending and must get one before the new section can follow.
    const Case cases[] = {
        {"replaces the value", other + u"[Custom]\r\nStaidx=old\r\nStatics=s\r\n",
         other + u"[Custom]\r\nStaidx=" + stored + u"\r\nStatics=s\r\n", ""},
        {"adds the key", other + u"[Custom]\nStatics=s\n[Other]\nb=\u65E5\n",
         other + u"[Custom]\nStatics=s\nStaidx=" + stored + u"\r\n[Other]\nb=\u65E5\n", ""},
        {"adds the section", other + u"[Other]\r\nb=2",
         other + u"[Other]\r\nb=2\r\n[Custom]\r\nStaidx=" + stored + u"\r\n", ""},
        {"the mark only", u"", u"[Custom]" + eol + u"Staidx=" + stored + eol, ""},
        {"an odd last byte", u"[Custom]\r\nStaidx=old\r\n", u"[Custom]\r\nStaidx=" + stored + u"\r\n",
         "\x41"},
    };
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            MemoryFileSystem memory;
            // The extra byte goes after the encoded text and makes the file's length odd, so it
            // cannot be half of a valid unit and has to be carried along apart from the text.
            PutFile(memory, Name, Utf16File(c.before, bigEndian) + c.tail);
            TIniFile ini(Name, memory);
            const std::string what = std::string(c.what) + (bigEndian ? ", big endian" : "");
            ini.WriteString("Custom", "Staidx", value);
            // Compares raw bytes, so the mark, the byte order and the untouched lines are all
            // covered, and the odd byte must still be last even though the text before it has
            // changed length.
            EXPECT_EQ(Content(memory, Name), Utf16File(c.after, bigEndian) + c.tail) << what;
            EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), value) << what;
        }
    }
}

TEST(TIniFileUtf16, RefusesAValueWithoutAUnicodeForm) {
    // Bytes that are no text of this run's code page: on POSIX no UTF-8, under Shift-JIS a
    // lead byte with nothing after it. Every byte is a character of code page 1252.
    const ProgramText text = ThisProgramText();
    if (text == ProgramText::Cp1252) {
        GTEST_SKIP() << "every byte is a character of code page 1252";
    }
    // FF cannot occur in UTF-8 at all. In the other string, 82 opens a two-byte character that the
    // end of the value cuts off.
    const std::string value = text == ProgramText::Utf8 ? "C:\\\xFF.mul" : "C:\\\x82";
    MemoryFileSystem memory;
    const std::string file = Utf16File(u"[Custom]\r\nStaidx=old\r\n");
    PutFile(memory, Name, file);
    try {
        TIniFile(Name, memory).WriteString("Custom", "Staidx", value);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
    }
    // The refusal has to leave the old bytes as they are, with no replacement character stored for
    // the part that cannot be converted.
    EXPECT_EQ(Content(memory, Name), file);
    EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
}

// Real files in a fresh folder that is the current directory while the test runs.
class TIniFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        current_.emplace();
        // Kept because tests change the current directory and still need to reach the files they
        // made here.
        dir_ = current_->Dir().Path();
    }
    void TearDown() override { current_.reset(); }

    // Opens in binary mode so that CR LF is not translated on Windows. A file that cannot be
    // opened gives an empty string, not an error.
    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Optional so that the folder is entered in SetUp and given up in TearDown, not tied to the
    // lifetime of the fixture object.
    std::optional<testing::CurrentTempDir> current_;
    std::filesystem::path dir_;
};

TEST_F(TIniFileOnDisk, ChangesOnlyTheKeyLine) {
    // The relative name leads into the fresh folder, so no file of that name exists yet, as the
    // table's first row requires.
    CheckWriteTable(DefaultFileSystem(), Name);
}

TEST_F(TIniFileOnDisk, ResolvesTheNameAtEveryAccess) {
    // Built without a file system, so it uses the real one, and with the program's own relative
    // file name.
    TIniFile ini(SettingsFileName);
#if defined(_WIN32)
    EXPECT_EQ(ini.FileName(), ".\\brakt.ini");
#else
    EXPECT_EQ(ini.FileName(), "./brakt.ini");
#endif
    ini.WriteString("Custom", "Staidx", "first");

    std::filesystem::create_directory(dir_ / "other");
    // The object stays the same while the folder changes. The relative name now leads to a file
    // that does not exist, so the read gives the default and the write creates a second file.
    std::filesystem::current_path(dir_ / "other");
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), "dflt");
    ini.WriteString("Custom", "Staidx", "second");
    EXPECT_EQ(ini.FileName(), SettingsFileName);  // never made absolute

    // Both files hold just their own value, so neither write reached the file in the other folder.
    EXPECT_EQ(Slurp(dir_ / "brakt.ini"), "[Custom]" + Eol + "Staidx=first" + Eol);
    EXPECT_EQ(Slurp(dir_ / "other" / "brakt.ini"), "[Custom]" + Eol + "Staidx=second" + Eol);
    // Back in the first folder, the same object has to find the first file again; a remembered
    // path or content would give "second".
    std::filesystem::current_path(dir_);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "first");
}

TEST_F(TIniFileOnDisk, KeepsThePermissionsAndLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    TIniFile ini(Name);
    ini.WriteString("Custom", "Staidx", "a");
    // Mode 0640, chosen to differ from what a new file usually gets, so permissions that were not
    // carried over to the replacement would show.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions("brakt.ini", mode);
    // The second write replaces an existing file through a temporary one, and that new file has to
    // receive the old one's permissions before it takes the name.
    ini.WriteString("Custom", "Statics", "b");
#if !defined(_WIN32)
    EXPECT_EQ(fs::status("brakt.ini").permissions(), mode);
#endif
    EXPECT_EQ(Slurp("brakt.ini"), "[Custom]" + Eol + "Staidx=a" + Eol + "Statics=b" + Eol);
    EXPECT_FALSE(fs::exists("brakt.ini.tmp"));
}

TEST_F(TIniFileOnDisk, ARefusedWriteChangesNothing) {
    namespace fs = std::filesystem;
    // A name inside a missing folder, a name that is a folder, and a read-only file
    // (refused by its permission bits, for root as well).
    fs::create_directory("brakt.ini");
    fs::create_directory("ro");
    const std::string old = "[Custom]\r\nStaidx=old\r\n";
    { std::ofstream("ro/brakt.ini", std::ios::binary) << old; }
    fs::permissions("ro/brakt.ini", fs::perms::owner_read | fs::perms::group_read);

    // The three names fail at different points: no folder to create the file in, a folder where a
    // file is expected, and a file without write permission that a plain rename would have
    // replaced regardless.
    for (const std::string name : {"./missing/brakt.ini", "./brakt.ini", "ro/brakt.ini"}) {
        TIniFile ini(name);
        try {
            ini.WriteString("Custom", "Staidx", "new");
            ADD_FAILURE() << name << ": no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + name);
        }
    }
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_TRUE(fs::is_directory("brakt.ini"));
    // Nothing may have been put inside the folder that has the settings file's name.
    EXPECT_TRUE(fs::is_empty("brakt.ini"));
    EXPECT_FALSE(fs::exists("brakt.ini.tmp"));
    EXPECT_EQ(Slurp("ro/brakt.ini"), old);
    EXPECT_FALSE(fs::exists("ro/brakt.ini.tmp"));
    // Gives the write permission back so that the temporary folder can be removed on systems that
    // refuse to delete a read-only file.
    fs::permissions("ro/brakt.ini", fs::perms::owner_write, fs::perm_options::add);
}

#if !defined(_WIN32)
using testing::ReachableByOthers;
// Serves as both user and group id. The system calls take bare numbers, so no account with this
// number has to exist.
constexpr uid_t Nobody = 65534;

// Runs `action` in a child process as user and group `id` (the caller is root) and gives
// back the message of the Exception it raised, or "" when it raised none.
std::string AsUser(uid_t id, const std::function<void()>& action) {
    // The child has its own copy of memory, so the message has to travel back through a pipe. For
    // the same reason a failed expectation inside the action would not count in the parent; the
    // action should report by throwing.
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string message;
        // Groups go first: after setuid the process has lost the right to change them and would
        // keep root's groups, and with them access the test means to rule out.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
            message = "cannot become user " + std::to_string(id);
        } else {
            try {
                action();
            } catch (const Exception& e) {
                message = e.Message();
            }
        }
        // The exit code tells the parent whether the whole message got through. The child leaves
        // by _exit, so it runs none of the exit handlers and cleanup copied from the parent.
        const ssize_t put = ::write(fds[1], message.data(), message.size());
        ::_exit(put == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[256];
    ssize_t got;
    // Ends when no write end is open any more, which is why the parent closed its own copy first.
    // Reading before waiting also keeps the child from blocking on a full pipe.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    // A failed fork is noticed here as well: with no child, the loop above meets the end of the
    // pipe at once.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        // Not empty, so a caller that compares the result with "" fails when the child could not
        // do its work.
        return "the child failed: " + message;
    }
    return message;
}

// Follows links, so it identifies the real file. The same number before and after a write means
// the file was written in place, a new one that it was replaced. A failed stat gives 0.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Longer than ShortNew, so a write in place that forgot to shorten the file would leave the end of
// the old text behind.
const std::string LongOld = "[Custom]\nStaidx=a value much longer than the new one\nStatics=s\n";
const std::string ShortNew = "[Custom]\nStaidx=new\nStatics=s\n";

// A link stays a link; the file it points at is replaced atomically in its own folder.
TEST_F(TIniFileOnDisk, WritesThroughASymbolicLinkToItsTarget) {
    namespace fs = std::filesystem;
    fs::create_directory("conf");
    { std::ofstream("conf/real.ini", std::ios::binary) << LongOld; }
    fs::create_symlink("conf/real.ini", "brakt.ini");
    fs::create_symlink(dir_ / "brakt.ini", "chain.ini");  // a link to the link
    // The temporary file exists beside the old one before the rename, so the replacement is bound
    // to have a different number.
    const ino_t before = Inode("conf/real.ini");

    TIniFile ini(Name);
    ini.WriteString("Custom", "Staidx", "new");
    EXPECT_TRUE(fs::is_symlink("brakt.ini"));
    // Compares the link's own text, which must still be the relative path it was made with.
    EXPECT_EQ(fs::read_symlink("brakt.ini"), "conf/real.ini");
    EXPECT_EQ(Slurp("conf/real.ini"), ShortNew);
    EXPECT_NE(Inode("conf/real.ini"), before) << "not replaced through a new file";
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "new");

    // Two hops this time, the first of them absolute. Neither link may be turned into a file on
    // the way.
    TIniFile(std::string("./chain.ini")).WriteString("Custom", "Statics", "t");
    EXPECT_TRUE(fs::is_symlink("chain.ini"));
    EXPECT_TRUE(fs::is_symlink("brakt.ini"));
    EXPECT_EQ(Slurp("conf/real.ini"), "[Custom]\nStaidx=new\nStatics=t\n");
    // Looks in all three places a temporary name could have been derived from. symlink_status does
    // not follow links, so even a dangling leftover would be noticed.
    for (const char* left : {"brakt.ini.tmp", "chain.ini.tmp", "conf/real.ini.tmp"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << left;
    }
}

// A relative target is taken from the folder of the link that holds it, at every hop: the
// second link lies in another folder than the current one, where a file of the same name
// would take the settings in its place.
TEST_F(TIniFileOnDisk, ARelativeTargetIsTakenFromItsOwnLinksFolder) {
    namespace fs = std::filesystem;
    fs::create_directories("conf/real");
    { std::ofstream("conf/real/brakt.ini", std::ios::binary) << LongOld; }
    { std::ofstream("brakt.ini.stray", std::ios::binary) << "stray"; }
    // The right path is brakt.ini to conf/hop.ini to conf/real/brakt.ini. Taking the second target
    // from the current folder would give real/brakt.ini, which leads on to brakt.ini.stray.
    fs::create_symlink("conf/hop.ini", "brakt.ini");
    fs::create_symlink("real/brakt.ini", "conf/hop.ini");  // from conf/, not from here
    fs::create_directory("real");
    fs::create_symlink("../brakt.ini.stray", "real/brakt.ini");  // where a wrong hop lands

    TIniFile ini(Name);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), "a value much longer than the new one");
    ini.WriteString("Custom", "Staidx", "new");
    EXPECT_EQ(Slurp("conf/real/brakt.ini"), ShortNew);
    // A write that had resolved the second hop from the wrong folder would have changed this file.
    EXPECT_EQ(Slurp("brakt.ini.stray"), "stray");
    EXPECT_EQ(fs::read_symlink("brakt.ini"), "conf/hop.ini");
    EXPECT_EQ(fs::read_symlink("conf/hop.ini"), "real/brakt.ini");
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "new");
}

// A link to nothing gets the file it names; links that loop are refused and left alone.
TEST_F(TIniFileOnDisk, ALinkToNothingGetsItsFileAndALoopIsRefused) {
    namespace fs = std::filesystem;
    fs::create_directory("conf");
    fs::create_symlink("conf/made.ini", "brakt.ini");
    TIniFile ini(Name);
    // The target's folder exists but the file does not, and that reads like a missing settings
    // file.
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), "dflt");
    ini.WriteString("Custom", "Staidx", "i");
    EXPECT_TRUE(fs::is_symlink("brakt.ini"));
    EXPECT_EQ(Slurp("conf/made.ini"), "[Custom]" + Eol + "Staidx=i" + Eol);

    fs::create_symlink("b.ini", "a.ini");
    fs::create_symlink("a.ini", "b.ini");
    TIniFile looping(std::string("./a.ini"));
    EXPECT_EQ(looping.ReadString("Custom", "Staidx", "dflt"), "dflt");
    try {
        looping.WriteString("Custom", "Staidx", "i");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to ./a.ini");
    }
    // Both links must keep their targets; writing over one of them would break the loop but lose
    // the link.
    EXPECT_EQ(fs::read_symlink("a.ini"), "b.ini");
    EXPECT_EQ(fs::read_symlink("b.ini"), "a.ini");
}

// A file with a second name is written in place, so both names keep showing it.
TEST_F(TIniFileOnDisk, KeepsEveryNameOfAHardLinkedFile) {
    namespace fs = std::filesystem;
    {
        std::ofstream("brakt.ini", std::ios::binary) << LongOld;
    }
    fs::create_hard_link("brakt.ini", "other.ini");
    const ino_t before = Inode("brakt.ini");
    TIniFile(Name).WriteString("Custom", "Staidx", "new");
    EXPECT_EQ(Slurp("brakt.ini"), ShortNew);
    EXPECT_EQ(Slurp("other.ini"), ShortNew);
    // With a rename, brakt.ini would get a new inode and other.ini would keep the old text under
    // the old one, with a link count of 1.
    EXPECT_EQ(Inode("brakt.ini"), before);
    EXPECT_EQ(fs::hard_link_count("brakt.ini"), 2u);
    EXPECT_FALSE(fs::exists("brakt.ini.tmp"));
}

// A writable file in a folder this user may not write: the rename cannot be done, the
// write into the file can. Root passes every permission check, so as root the write runs
// as another user.
TEST_F(TIniFileOnDisk, WritesInPlaceInAFolderThatForbidsTheRename) {
    namespace fs = std::filesystem;
    // Decides how the lack of permission is arranged: as root by switching to another user,
    // otherwise by taking the write permission off the folder.
    const bool root = ::geteuid() == 0;
    if (root && !ReachableByOthers(dir_)) {
        GTEST_SKIP() << "the temporary folder " << dir_ << " is closed to other users";
    }
    fs::create_directory("locked");
    fs::create_symlink("locked/brakt.ini", "brakt.ini");
    // Once by the file's own path and once through the link in the writable outer folder. The
    // second shows that it is the target's folder that matters, not the link's.
    for (const std::string name : {"locked/brakt.ini", "./brakt.ini"}) {
        SCOPED_TRACE(name);
        { std::ofstream("locked/brakt.ini", std::ios::binary) << LongOld; }
        const ino_t before = Inode("locked/brakt.ini");
        // Captures the name by reference, which is fine because it runs within the same pass of
        // the loop.
        auto write = [&name] { TIniFile(name).WriteString("Custom", "Staidx", "new"); };
        if (root) {
            // The folder stays root's; the file is the other user's.
            ASSERT_EQ(::chown("locked/brakt.ini", Nobody, Nobody), 0);
            // The other user has to be able to pass through the temporary folder to reach the
            // file.
            ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
            EXPECT_EQ(AsUser(Nobody, write), "");
        } else {
            // Read and search permission alone: no entry can be created or renamed in the folder,
            // but an existing file can still be opened and written.
            fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
            // Catches the exception so that the permissions are restored below in any case;
            // otherwise the folder could not be written in the next pass or cleaned up.
            try {
                write();
            } catch (const Exception& e) {
                ADD_FAILURE() << e.Message();
            }
            fs::permissions("locked", fs::perms::owner_all);
        }
        EXPECT_EQ(Slurp("locked/brakt.ini"), ShortNew);
        EXPECT_EQ(Inode("locked/brakt.ini"), before);
        EXPECT_FALSE(fs::exists("locked/brakt.ini.tmp"));
        EXPECT_TRUE(fs::is_symlink("brakt.ini"));
    }
}

// A writable file of another user in a folder all may write: replacing it would be refused
// in a shared (sticky) folder and would take the file from its owner in an open one.
TEST_F(TIniFileOnDisk, WritesInPlaceAFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    if (!ReachableByOthers(dir_)) {
        GTEST_SKIP() << "the temporary folder " << dir_ << " is closed to other users";
    }
    // Opens the temporary folder to the user that the child process switches to.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // With 01777 the sticky bit lets just the owner of the file or folder, or root, rename over an
    // entry. With 0777 the rename would succeed, but the file would then belong to the writer.
    // Both have to end in a write in place.
    for (const mode_t folderMode : {01777, 0777}) {
        SCOPED_TRACE(folderMode == 01777 ? "shared folder" : "open folder");
        const std::string folder = folderMode == 01777 ? "shared" : "open";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is reduced by the umask, so the exact mode is set in a second step. The
        // same goes for the file below.
        ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
        const std::string path = folder + "/brakt.ini";
        { std::ofstream(path, std::ios::binary) << LongOld; }
        // Root keeps the file and everyone may write it, so the other user can change the content
        // without owning it.
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        const ino_t before = Inode(path);

        EXPECT_EQ(
            AsUser(Nobody, [&path] { TIniFile(path).WriteString("Custom", "Staidx", "new"); }), "");
        EXPECT_EQ(Slurp(path), ShortNew);
        EXPECT_EQ(Inode(path), before);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A replacement made by the child would belong to user 65534 instead of 0.
        EXPECT_EQ(st.st_uid, 0u) << "the file changed owner";
        // The mask covers the set-id and sticky bits as well as the nine permission bits, so none
        // of them may have changed.
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}
#endif

}  // namespace
}  // namespace quorvane
