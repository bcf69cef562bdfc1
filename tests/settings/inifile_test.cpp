#include "ui/inifile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/file_memory.h"

namespace quorvane {
namespace {

#if defined(_WIN32)
const std::string Eol = "\r\n";
#else
const std::string Eol = "\n";
#endif

const std::string Name = "./brakt.ini";

// Seeds and inspects files through the layer's own interface.
void PutFile(FileSystem& fileSystem, const std::string& path, const std::string& content) {
    WriteFully(*fileSystem.CreateExclusive(path, ""), content.data(), content.size());
}

std::optional<std::string> GetFile(FileSystem& fileSystem, const std::string& path) {
    if (!fileSystem.FileExists(path)) {
        return std::nullopt;
    }
    std::unique_ptr<ReadableFile> file = fileSystem.OpenExclusive(path);
    std::string content(file->Size(), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        std::size_t count = file->ReadAt(done, content.data() + done, content.size() - done);
        if (count == 0) {
            break;
        }
        done += count;
    }
    content.resize(done);
    return content;
}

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
    explicit Recorder(MemoryFileSystem& fileSystem) {
        fileSystem.BeforeOp = [this](MemoryFileSystem::Op op, const std::string& path) {
            using Op = MemoryFileSystem::Op;
            if (op == Op::Exists || op == Op::Size || op == Op::Read) {
                return;
            }
            const char* const names[] = {"Exists",  "Open",       "Create", "Size",
                                         "Read",    "Write",      "Sync",   "Check",
                                         "Replace", "SyncFolder", "Remove"};
            std::string call = std::string(names[static_cast<int>(op)]) + " " + path;
            calls.push_back(call);
            if (failAt && op == *failAt) {
                throw Exception("injected failure: " + call);
            }
        };
    }

    std::optional<MemoryFileSystem::Op> failAt;
    std::vector<std::string> calls;
};

struct ReadCase {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    std::string section;
    std::string key;
    std::string expected;
};

TEST(TIniFileRead, FindsTheValueOrGivesTheDefault) {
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
        {"value exactly as stored", "[Custom]\nStaidx= \"a=b\" ;c \n", "Custom", "Staidx",
         " \"a=b\" ;c "},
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
        if (c.content) {
            PutFile(fileSystem, Name, *c.content);
        }
        TIniFile ini(Name, fileSystem);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.what;
        EXPECT_EQ(Content(fileSystem, Name), c.content) << c.what << ": reading changed the file";
    }
}

TEST(TIniFileRead, CutsALongValueTo2047Bytes) {
    MemoryFileSystem fileSystem;
    const std::string stored(3000, 'x');
    PutFile(fileSystem, Name, "[Custom]\r\nStaidx=" + stored + "\r\nStatics=s\r\n");
    TIniFile ini(Name, fileSystem);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("Custom", "Statics", ""), "s");

    PutFile(fileSystem, Name, "[Custom]\nStaidx=" + std::string(2047, 'y') + "\n");
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), std::string(2047, 'y'));
}

TEST(TIniFileRead, AnUnreadableFileGivesTheDefault) {
    MemoryFileSystem memory;
    memory.SetFile(Name, "[Custom]\nStaidx=a\n");
    Recorder recorder(memory);
    recorder.failAt = MemoryFileSystem::Op::Open;
    EXPECT_EQ(TIniFile(Name, memory).ReadString("Custom", "Staidx", "dflt"), "dflt");
}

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
    {"value byte for byte", "[Custom]\n", "Staidx", " \"a=b\" ;c \t\xE4",
     "[Custom]\nStaidx= \"a=b\" ;c \t\xE4\n"},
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

void CheckWriteTable(FileSystem& fileSystem, const std::string& name) {
    for (const WriteCase& c : WriteCases) {
        if (c.before) {
            PutFile(fileSystem, name, *c.before);
        } else {
            ASSERT_FALSE(fileSystem.FileExists(name)) << "the no-file case must come first";
        }
        TIniFile ini(name, fileSystem);
        ini.WriteString("Custom", c.key, c.value);
        EXPECT_EQ(GetFile(fileSystem, name), c.after) << c.what;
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
    ini.WriteString("Custom", "Staidx", ini.ReadString("Custom", "Staidx", ""));
    EXPECT_EQ(GetFile(fileSystem, Name),
              "[Custom]\r\nOVerdata=o\r\nStaidx=" + std::string(2047, 'x') + "\r\nStatics=s\r\n");
}

TEST(TIniFileWrite, ReplacesTheFileAtomicallyWithAFlushedCopy) {
    for (bool fileExists : {true, false}) {
        SCOPED_TRACE(fileExists ? "file exists" : "no file");
        MemoryFileSystem memory;
        if (fileExists) {
            memory.SetFile(Name, "[Custom]\nStaidx=old\n");
        }
        Recorder recorder(memory);
        memory.MaxTransfer = 7;  // short writes: the store must carry on with the rest
        TIniFile(Name, memory).WriteString("Custom", "Staidx", "new");

        // Consecutive short writes count as one step.
        recorder.calls.erase(std::unique(recorder.calls.begin(), recorder.calls.end()),
                             recorder.calls.end());
        const std::vector<std::string> expected =
            fileExists ? std::vector<std::string>{"Open ./brakt.ini",       "Check ./brakt.ini",
                                                  "Create ./brakt.ini.tmp", "Write ./brakt.ini.tmp",
                                                  "Sync ./brakt.ini.tmp",   "Replace ./brakt.ini",
                                                  "SyncFolder ./brakt.ini"}
                       // Nothing to lose: the new file is written in place.
                       : std::vector<std::string>{"Create ./brakt.ini", "Write ./brakt.ini",
                                                  "Sync ./brakt.ini", "SyncFolder ./brakt.ini"};
        EXPECT_EQ(recorder.calls, expected);
        const std::string eol = fileExists ? "\n" : Eol;
        EXPECT_EQ(Content(memory, Name), "[Custom]" + eol + "Staidx=new" + eol);
        EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
        EXPECT_EQ(memory.OpenFiles(), 0);
    }
}

TEST(TIniFileWrite, ARefusedWriteKeepsTheOldFile) {
    using Op = MemoryFileSystem::Op;
    struct Refusal {
        const char* what;
        std::optional<Op> failAt;
        bool readOnly;
    };
    const Refusal refusals[] = {
        {"read-only file", std::nullopt, true}, {"cannot open", Op::Open, false},
        {"cannot check", Op::Check, false},     {"cannot create", Op::Create, false},
        {"disk full", Op::Write, false},        {"cannot flush", Op::Sync, false},
        {"cannot rename", Op::Replace, false},
    };
    const std::string old = "[Custom]\r\nStaidx=old\r\n[Other]\r\nx=1\r\n";
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        MemoryFileSystem memory;
        memory.SetFile(Name, old);
        memory.SetReadOnly(Name, refusal.readOnly);
        Recorder recorder(memory);
        recorder.failAt = refusal.failAt;
        TIniFile ini(Name, memory);
        try {
            ini.WriteString("Custom", "Staidx", "new");
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
        }
        EXPECT_EQ(Content(memory, Name), old);
        EXPECT_EQ(memory.OpenFiles(), 0);
        // A refusal leaves no temporary file, wherever it comes.
        EXPECT_FALSE(memory.HasFile(Name + ".tmp"));
    }
}

TEST(TIniFileWrite, ARefusedCreationLeavesNoFile) {
    using Op = MemoryFileSystem::Op;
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
    recorder.failAt = MemoryFileSystem::Op::SyncFolder;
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
    for (const char* value : {"a\nStatics=b", "a\r", "\r\n[Other]"}) {
        try {
            ini.WriteString("Custom", "Staidx", value);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to ./brakt.ini");
        }
    }
    EXPECT_EQ(GetFile(fileSystem, Name), old);
}

// Real files in a fresh folder that is the current directory while the test runs.
class TIniFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        oldDir_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvane-settings-" + std::to_string(std::random_device()()));
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(oldDir_);
        std::filesystem::remove_all(dir_);
    }

    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path oldDir_;
    std::filesystem::path dir_;
};

TEST_F(TIniFileOnDisk, ChangesOnlyTheKeyLine) {
    CheckWriteTable(DefaultFileSystem(), Name);
}

TEST_F(TIniFileOnDisk, ResolvesTheNameAtEveryAccess) {
    TIniFile ini(SettingsFileName);
#if defined(_WIN32)
    EXPECT_EQ(ini.FileName(), ".\\brakt.ini");
#else
    EXPECT_EQ(ini.FileName(), "./brakt.ini");
#endif
    ini.WriteString("Custom", "Staidx", "first");

    std::filesystem::create_directory(dir_ / "other");
    std::filesystem::current_path(dir_ / "other");
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", "dflt"), "dflt");
    ini.WriteString("Custom", "Staidx", "second");
    EXPECT_EQ(ini.FileName(), SettingsFileName);  // never made absolute

    EXPECT_EQ(Slurp(dir_ / "brakt.ini"), "[Custom]" + Eol + "Staidx=first" + Eol);
    EXPECT_EQ(Slurp(dir_ / "other" / "brakt.ini"), "[Custom]" + Eol + "Staidx=second" + Eol);
    std::filesystem::current_path(dir_);
    EXPECT_EQ(ini.ReadString("Custom", "Staidx", ""), "first");
}

TEST_F(TIniFileOnDisk, KeepsThePermissionsAndLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    TIniFile ini(Name);
    ini.WriteString("Custom", "Staidx", "a");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions("brakt.ini", mode);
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
    EXPECT_TRUE(fs::is_empty("brakt.ini"));
    EXPECT_FALSE(fs::exists("brakt.ini.tmp"));
    EXPECT_EQ(Slurp("ro/brakt.ini"), old);
    EXPECT_FALSE(fs::exists("ro/brakt.ini.tmp"));
    fs::permissions("ro/brakt.ini", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace quorvane
