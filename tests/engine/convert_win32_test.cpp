// The Win32 file layer on real files: exclusive opening against this process and a second
// one, the replacement of held files, the read-only attribute, and the failure messages.
// The second process is win32_file_helper (QUORVANE_FILE_HELPER).
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "fixture.h"
#include "process_launcher.h"
#include "scenario.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::ExpectedConversion;
using testing::MessageOf;
using testing::PatchFileBuilder;
using testing::Pattern;
using testing::ReadBytes;
using testing::RecordingDisplay;
using testing::Scenario;
using testing::StaticsBuilder;
using testing::WriteBytes;

// The helper program as a process with its input and output on pipes.
class Helper : public testing::Process {
  public:
    // MergeErrors puts what the helper writes to its error stream on the same pipe as its output,
    // so a failure message can be read with ReadLine just as "held" or "opened" can. The input
    // pipe is how a "hold" helper is told to let go: see Finish.
    Helper(const std::string& verb, const std::string& path)
        : Process({QUORVANE_FILE_HELPER, verb, path}, {.InputPipe = true, .MergeErrors = true}) {}

    // Ends its input and waits for it to exit; its exit status.
    int Finish() { return Wait().Code; }
};

// Status is the helper's exit code, and Line is the first line it printed. A refused opening gives
// 1 and the file layer's message; a successful "open" prints "opened".
struct HelperResult {
    int Status;
    std::string Line;
};

// For verbs that finish by themselves. The line is read before Finish waits for the exit, so the
// result pairs what was printed with the exit code.
HelperResult RunHelper(const std::string& verb, const std::string& path) {
    Helper helper(verb, path);
    std::string line = helper.ReadLine();
    return {helper.Finish(), line};
}

// Gives the folder a DACL that grants this user everything, less `denied`.
bool SetFolderAccess(const std::string& folder, DWORD denied) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    // The first call has no buffer and is expected to fail; it is made for the size it reports. A
    // TOKEN_USER has no fixed size, because the SID it points to is stored behind it in the same
    // buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    // The result is kept instead of tested at once, so that the token is closed on failure as well
    // as on success.
    const BOOL got = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (got == 0) {
        return false;
    }
    // This points into `user`, so the vector has to stay alive and unresized until the ACL has
    // been built.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // Zeroed, so grfInheritance means no inheritance: the entries apply to the folder itself and
    // are not passed on to the files in it.
    EXPLICIT_ACCESS_A entries[2] = {};
    entries[0].grfAccessPermissions = denied;
    entries[0].grfAccessMode = DENY_ACCESS;
    entries[1].grfAccessPermissions = GENERIC_ALL;
    entries[1].grfAccessMode = SET_ACCESS;
    for (EXPLICIT_ACCESS_A& entry : entries) {
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        // With TRUSTEE_IS_SID this field carries a SID pointer, not a string, in spite of its
        // type.
        entry.Trustee.ptstrName = static_cast<LPSTR>(sid);
    }
    PACL acl = nullptr;
    // With `denied` at 0 the deny entry is skipped: the count is 1 and the array starts at entries
    // + 1, which leaves the full grant alone. The old ACL is passed as null, so a second call
    // drops what the first one denied instead of adding to it.
    if (::SetEntriesInAclA(denied != 0 ? 2 : 1, denied != 0 ? entries : entries + 1, nullptr,
                           &acl) != ERROR_SUCCESS) {
        return false;
    }
    // The protected flag stops entries inherited from the parent folder from being merged in, so
    // the folder's access is just what was built here. The ACL was allocated by SetEntriesInAclA
    // and is freed whether or not this call succeeds.
    const DWORD set =
        ::SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    return set == ERROR_SUCCESS;
}

// Gives each test an empty folder and the paths of one conversion. ConvertStatics is passed the
// patch and the two old files; the two .new paths are where the tests look for the files it writes
// on the way.
class Win32Files : public ::testing::Test {
  protected:
    FileSystem& fs = DefaultFileSystem();
    // Has to stay above the paths: members are initialised in the order of declaration, and the
    // paths are made from it.
    testing::TempDir dir;
    std::string patch = dir.Path("verdata.mul");
    std::string index = dir.Path("staidx0.mul");
    std::string data = dir.Path("statics0.mul");
    std::string newIndex = dir.Path("staidx0.new");
    std::string newData = dir.Path("statics0.new");

    // Writes the scenario's three files over whatever is there, so a test can call it again to
    // start afresh. It needs the files to be writable and held by nobody.
    void Install(const Scenario& s) {
        WriteBytes(patch, s.Patch);
        WriteBytes(index, s.Index);
        WriteBytes(data, s.Data);
    }
};

// The free space of a folder's volume; a folder that is not there is named, with the
// system's reason.
TEST_F(Win32Files, FreeSpaceTellsTheFolderVolumesFreeBytesOrNamesTheFolder) {
    EXPECT_GT(fs.FreeSpace(dir.Path()), 0u);
    const std::string gone = dir.Path("gone");
    const std::string message = MessageOf([&] { fs.FreeSpace(gone); });
    // The text in the brackets comes from the system, so the test fixes just the part before it
    // and the closing bracket.
    const std::string start = "Cannot read the free space of " + gone + " (";
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    // This check would not be enough alone: MessageOf gives "(no exception)" when nothing is
    // thrown, and that ends in a bracket too. The comparison of the start is what catches a
    // missing error.
    EXPECT_EQ(message.back(), ')') << message;
}

// A hard link gives the same file a second name, so a refusal through it shows that the hold is on
// the file and not on the text of its path.
TEST_F(Win32Files, AHeldFileRefusesEveryOtherOpeningThroughAnyNameAndProcess) {
    const Bytes content = Pattern(1000, 1);
    WriteBytes(index, content);
    const std::string link = dir.Path("link.mul");
    ASSERT_NE(::CreateHardLinkA(link.c_str(), index.c_str(), nullptr), 0);
    {
        // The hold lasts as long as this object, so the block's end releases the file for the
        // checks after it.
        const auto held = fs.OpenExclusive(index);
        for (const std::string& name : {index, link}) {
            EXPECT_EQ(MessageOf([&] { fs.OpenExclusive(name); }), "Cannot open file " + name);
            EXPECT_EQ(MessageOf([&] { fs.CreateExclusive(name, ""); }),
                      "Cannot create file " + name);
            // Not only the layer's own openings: any reader is turned away.
            const HANDLE reader = ::CreateFileA(
                name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, 0, nullptr);
            // The reader offers to share reading, writing and deletion, so a sharing violation
            // here can come only from the share mode of the handle that is already open.
            EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            const HelperResult open = RunHelper("open", name);
            EXPECT_EQ(open.Status, 1);
            EXPECT_EQ(open.Line, "Cannot open file " + name);
            const HelperResult create = RunHelper("create", name);
            EXPECT_EQ(create.Status, 1);
            EXPECT_EQ(create.Line, "Cannot create file " + name);
        }
        // The refused creations emptied nothing, and the holder still reads it all.
        Bytes read(content.size());
        // Read through the holder's own handle, since a fresh opening would be refused while it
        // lives.
        EXPECT_TRUE(TryReadExactly(*held, 0, read.data(), read.size()));
        EXPECT_EQ(read, content);
    }
    EXPECT_EQ(ReadBytes(index), content);
    EXPECT_EQ(RunHelper("open", index).Line, "opened");
}

// The held file is the last of the three arguments, so the run has to find it unavailable before
// it creates or changes anything for the other two.
TEST_F(Win32Files, AFileHeldByAnotherProcessStopsTheRunBeforeAnythingIsWritten) {
    const Scenario s = Scenario::Typical();
    Install(s);
    RecordingDisplay gauge;
    {
        Helper holder("hold", data);
        // Waiting for this line is what makes the test reliable: before it, the helper may not
        // have opened the file yet and the openings below could succeed.
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_EQ(MessageOf([&] { fs.OpenExclusive(data); }), "Cannot open file " + data);
        EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, index, data, gauge); }),
                  "Cannot open file " + data);
        // Ends the helper and so its hold. This has to come before the files are read back below.
        EXPECT_EQ(holder.Finish(), 0);
    }
    EXPECT_EQ(ReadBytes(index), s.Index);
    EXPECT_EQ(ReadBytes(data), s.Data);
    EXPECT_FALSE(std::filesystem::exists(newIndex));
    EXPECT_FALSE(std::filesystem::exists(newData));
    // Released, the files convert.
    EXPECT_NO_THROW(ConvertStatics(patch, index, data, gauge));
}

// An opening or creation that fails keeps its message and says why beside it: a file that
// another program holds (a sharing violation, as the game client gives) is told apart from
// one that this run holds already under the same or another name.
TEST_F(Win32Files, OpenAndCreateFailuresSayWhy) {
    const Scenario s = Scenario::Typical();
    Install(s);
    const std::string alias = dir.Path("second-name.mul");
    ASSERT_NE(::CreateHardLinkA(alias.c_str(), index.c_str(), nullptr), 0);
    const std::string folder = dir.Path("Maps");
    std::filesystem::create_directory(folder);
    const std::string byGame =
        "held by another program, such as the game client: close it and try again";
    // Two holds exist at once: the helper process has the data file and this process has the
    // index. Windows refuses both in the same way, so the reasons expected below depend on the
    // layer telling the two holders apart.
    Helper holder("hold", data);
    ASSERT_EQ(holder.ReadLine(), "held");
    const auto held = fs.OpenExclusive(index);  // as a run holds it

    // Message and Reason are kept apart because the exception carries them apart: Message is the
    // fixed text that callers compare, and Reason is the explanation beside it.
    struct Case {
        const char* Name;
        std::function<void()> Act;
        std::string Message;
        std::string Reason;
    } const cases[] = {
        {"held by another program", [&] { fs.OpenExclusive(data); }, "Cannot open file " + data,
         byGame},
        {"created over a file another program holds", [&] { fs.CreateExclusive(data, ""); },
         "Cannot create file " + data, byGame},
        {"held by this run under its own name", [&] { fs.OpenExclusive(index); },
         "Cannot open file " + index, "the same file is named twice"},
        {"held by this run under another name", [&] { fs.OpenExclusive(alias); },
         "Cannot open file " + alias, "the same file is named twice"},
        {"no such file", [&] { fs.OpenExclusive(dir.Path("gone.mul")); },
         "Cannot open file " + dir.Path("gone.mul"), "no such file"},
        {"a folder", [&] { fs.OpenExclusive(folder); }, "Cannot open file " + folder,
         "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Act();
            // Reached when the action did not throw. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.Reason(), c.Reason);
            // Explained joins the two parts, for example "Cannot open file X (no such file)" for a
            // file X that does not exist.
            EXPECT_EQ(Explained(e), c.Message + " (" + c.Reason + ")");
        }
    }
    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(ReadBytes(data), s.Data);
}

TEST_F(Win32Files, CreatingEmptiesAnExistingFileOnlyOnceHeld) {
    // 5000 old bytes against 3 new ones: had the file not been emptied, 4997 of the old bytes
    // would still follow "abc".
    WriteBytes(newIndex, Bytes(5000, 7));
    {
        const auto file = fs.CreateExclusive(newIndex, "");
        WriteFully(*file, "abc", 3);
        file->Sync();
    }
    EXPECT_EQ(ReadBytes(newIndex), (Bytes{'a', 'b', 'c'}));
}

TEST_F(Win32Files, AFolderOrNothingCountsAsMissing) {
    WriteBytes(index, Bytes(10, 1));
    const std::string folder = dir.Path("folder");
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(fs.FileExists(index));
    EXPECT_FALSE(fs.FileExists(folder));
    EXPECT_FALSE(fs.FileExists(dir.Path("missing.mul")));
    // An empty path is answered with false like any other missing file, not with an exception.
    EXPECT_FALSE(fs.FileExists(""));
    EXPECT_EQ(MessageOf([&] { fs.OpenExclusive(folder); }), "Cannot open file " + folder);
    EXPECT_EQ(MessageOf([&] { fs.CreateExclusive(folder, ""); }), "Cannot create file " + folder);
    RecordingDisplay gauge;
    // The index is passed as the patch as well, yet the message is about the folder: the missing
    // file is reported ahead of the name given twice.
    EXPECT_EQ(MessageOf([&] { ConvertStatics(index, index, folder, gauge); }),
              "Cannot find file " + folder);
}

TEST_F(Win32Files, ConvertReplacesTheHeldOldFilesAndKeepsTheirAttributes) {
    // A data file of several MiB, so the new one is flushed early on the helper thread too.
    StaticsBuilder statics;
    // 120 entries of 63000 bytes make 7,560,000 bytes, well over the 4 MiB checked further down.
    for (std::uint32_t b = 0; b < 120; ++b) {
        statics.Add(b * 3000, Pattern(7 * 9000, b), b);
    }
    PatchFileBuilder patchFile;
    // Patches two blocks: 3, which the loop did not add as it uses multiples of 3000, and 3000,
    // which it added for b = 1 and which gets an empty patch here.
    patchFile.Add(StaticsFileId, 3, Pattern(70, 1)).Add(StaticsFileId, 3000, {});
    const Scenario s{patchFile.Build(), statics.Index(), statics.Data()};
    Install(s);
    // Set on the index alone, so that the two checks at the end show each new file taking the
    // attribute from its own old file: hidden for the index, not hidden for the data.
    ASSERT_NE(::SetFileAttributesA(index.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    WriteBytes(newIndex, Bytes(100, 1));  // leftovers: emptied and rewritten
    WriteBytes(newData, Bytes(100, 1));

    RecordingDisplay gauge;
    const ConvertResult result = ConvertStatics(patch, index, data, gauge);
    // Worked out from the scenario in memory, because the old files on disk have been replaced by
    // now.
    const auto expected = ExpectedConversion(s.Patch, s.Index, s.Data);
    EXPECT_EQ(ReadBytes(index), expected.Index);
    EXPECT_EQ(ReadBytes(data), expected.Data);
    EXPECT_EQ(result.DataSize, expected.Data.size());
    // Guards the test's own premise: if the built data became smaller than 4 MiB, the early flush
    // might no longer be exercised.
    EXPECT_GT(expected.Data.size(), std::size_t{4} << 20);
    EXPECT_FALSE(std::filesystem::exists(newIndex));
    EXPECT_FALSE(std::filesystem::exists(newData));
    EXPECT_NE(::GetFileAttributesA(index.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(::GetFileAttributesA(data.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // Nothing stays held: another process opens the result, and a second run works on it.
    EXPECT_EQ(RunHelper("open", index).Line, "opened");
    EXPECT_NO_THROW(ConvertStatics(patch, index, data, gauge));
}

TEST_F(Win32Files, AReadOnlyOldFileIsRefusedBeforeAnythingIsWritten) {
    const Scenario s = Scenario::Typical();
    // Each pass makes one of the two files read-only and expects that one to be named. The
    // attribute is cleared at the end of the pass, or Install could not write the file in the
    // next.
    for (const std::string* readOnly : {&index, &data}) {
        Install(s);
        ASSERT_NE(::SetFileAttributesA(readOnly->c_str(), FILE_ATTRIBUTE_READONLY), 0);
        RecordingDisplay gauge;
        EXPECT_EQ(MessageOf([&] { ConvertStatics(patch, index, data, gauge); }),
                  "Cannot replace file " + *readOnly + ": it is read-only");
        EXPECT_EQ(ReadBytes(index), s.Index);
        EXPECT_EQ(ReadBytes(data), s.Data);
        EXPECT_FALSE(std::filesystem::exists(newIndex));
        EXPECT_FALSE(std::filesystem::exists(newData));
        ::SetFileAttributesA(readOnly->c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(Win32Files, AFolderThatRefusesTheChangeIsRefusedBeforeAnythingIsReplaced) {
    const std::string folder = dir.Path("maps");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string old = folder + "\\staidx0.mul";
    const std::string fresh = folder + "\\staidx0.new";
    // Both files are made before the folder's access is cut, since adding a file is one of the
    // rights then denied.
    WriteBytes(old, Bytes(10, 1));
    WriteBytes(fresh, Bytes(20, 2));
    // Neither adding a name nor removing one: the rename would fail after any earlier one.
    ASSERT_TRUE(SetFolderAccess(folder, FILE_ADD_FILE | FILE_DELETE_CHILD));
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable(fresh, old); }),
              "Cannot replace file " + old + ": its folder " + folder + " does not allow it");
    // With no new file (a dry run) the old file's side is checked alike.
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", old); }),
              "Cannot replace file " + old + ": its folder " + folder + " does not allow it");
    // Lifts the denial, so the same two calls now show that the folder's access was the cause of
    // the refusals.
    ASSERT_TRUE(SetFolderAccess(folder, 0));
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable(fresh, old); }), "(no exception)");
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", old); }), "(no exception)");
    // CheckReplaceable merely examines: even when it finds no obstacle, both files keep their
    // names and contents.
    EXPECT_EQ(ReadBytes(old), Bytes(10, 1));
    EXPECT_EQ(ReadBytes(fresh), Bytes(20, 2));
}

TEST_F(Win32Files, EachReplacementLeavesACompleteFileAtBothNames) {
    constexpr std::size_t Size = 256 << 10;
    // The zeros stand for generation 0, so that the first pass can expect the old file to hold
    // generation - 1 like the later ones.
    WriteBytes(index, Bytes(Size, 0));
    // A watcher sees the old name at every moment; a name missing even once is a fault.
    std::atomic<bool> stop = false;
    std::atomic<int> missing = 0;
    std::atomic<int> looks = 0;
    std::thread watcher([&] {
        while (!stop) {
            if (::GetFileAttributesA(index.c_str()) == INVALID_FILE_ATTRIBUTES) {
                ++missing;
            }
            ++looks;
        }
    });
    // Stops and joins the watcher however the test ends. It is declared after the thread and so
    // destroyed before it; if an exception left the loop with the thread still joinable, the
    // thread's destructor would end the program.
    struct Join {
        std::atomic<bool>& Stop;
        std::thread& Thread;
        ~Join() {
            Stop = true;
            Thread.join();
        }
    } join{stop, watcher};
    for (unsigned char generation = 1; generation <= 20; ++generation) {
        const auto held = fs.OpenExclusive(index);  // the old file, held as a run holds it
        {
            // The new file is still held while it is renamed. It has to be released at the end of
            // this block, because by then it is the file called `index`, which the next pass opens
            // exclusively.
            const auto fresh = fs.CreateExclusive(newIndex, index);
            const Bytes bytes(Size, generation);
            WriteFully(*fresh, bytes.data(), bytes.size());
            fresh->Sync();
            fs.CheckReplaceable(newIndex, index);
            fs.Replace(newIndex, index);
            EXPECT_FALSE(fs.FileExists(newIndex));
        }
        // The old file is read no more once replaced; with POSIX renames it still could be.
        Bytes old(16);
        // The old file's handle outlives the replacement, and either of two results is accepted:
        // the read works and gives the previous generation's bytes (zeros in pass 1), or it fails
        // with the message that the file was replaced. Bytes of the new generation would be an
        // error.
        const std::string read =
            MessageOf([&] { TryReadExactly(*held, 0, old.data(), old.size()); });
        EXPECT_TRUE(read == "(no exception)"
                        ? old == Bytes(16, generation - 1)
                        : read == "Cannot read file " + index + " (it was replaced)")
            << read;
    }
    stop = true;
    EXPECT_EQ(missing, 0);
    // Without at least one look, a count of no missing names would prove nothing.
    EXPECT_GT(looks, 0);
    EXPECT_EQ(ReadBytes(index), Bytes(Size, 20));
}

TEST_F(Win32Files, AReplacementRefusedByAnotherProcessChangesNeitherName) {
    WriteBytes(index, Bytes(100, 1));
    WriteBytes(newIndex, Bytes(200, 2));
    {
        Helper holder("hold", index);
        ASSERT_EQ(holder.ReadLine(), "held");
        const std::string message = MessageOf([&] { fs.Replace(newIndex, index); });
        // rfind with position 0 can match only at the very start, so this tests for a prefix; the
        // system's reason follows it.
        EXPECT_EQ(message.rfind("Cannot replace file " + index + " (", 0), 0u) << message;
        EXPECT_EQ(message.back(), ')');
        EXPECT_EQ(holder.Finish(), 0);
    }
    // Read after the helper has exited, as its hold would refuse this opening too. The sizes and
    // fill bytes differ, so a swapped or half-done replacement would show.
    EXPECT_EQ(ReadBytes(index), Bytes(100, 1));
    EXPECT_EQ(ReadBytes(newIndex), Bytes(200, 2));
}

TEST_F(Win32Files, ListsFilesOnlyAndKeepsABackupUnderASecondName) {
    WriteBytes(index, Bytes(10, 1));
    WriteBytes(data, Bytes(20, 2));
    std::filesystem::create_directory(dir.Path("sub"));
    std::vector<std::string> names = fs.ListFolder(dir.Path(""));
    // Sorted because the test does not rely on the order in which ListFolder returns names. The
    // subfolder "sub" must not be among them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"staidx0.mul", "statics0.mul"}));

    const std::string backup = dir.Path("staidx0.bak");
    WriteBytes(backup, Bytes(5, 9));  // an older backup, replaced in one step
    {
        const auto held = fs.OpenExclusive(index);  // as a run holds it when it keeps one
        // Makes the backup a second name for the held file, in place of the older backup. It has
        // to work while the run keeps its exclusive hold.
        fs.LinkBackup(index, backup);
    }
    EXPECT_EQ(ReadBytes(backup), Bytes(10, 1));
    EXPECT_EQ(ReadBytes(index), Bytes(10, 1));
    EXPECT_FALSE(std::filesystem::exists(backup + ".tmp"));
    // Once the name is replaced, its old file lives on under the backup name.
    WriteBytes(newIndex, Bytes(30, 3));
    // Moves the name `index` to the 30-byte file. The 10-byte file is not overwritten by this, as
    // the backup name still refers to it.
    fs.Replace(newIndex, index);
    EXPECT_EQ(ReadBytes(index), Bytes(30, 3));
    EXPECT_EQ(ReadBytes(backup), Bytes(10, 1));
}

TEST_F(Win32Files, FailuresNameTheFile) {
    const std::string missing = dir.Path("missing.mul");
    const std::string noFolder = dir.Path("nofolder") + "\\x.mul";
    WriteBytes(index, Bytes(10, 1));
    const std::string backup = dir.Path("b.bak");
    WriteBytes(backup, Bytes(3, 3));
    struct Case {
        std::string Expected;  // the whole message, or its start up to the system's reason
        bool WithReason;
        std::function<void()> Action;
    };
    // The actions fail on paths that do not exist, except that `index` and `backup` are real files
    // which the failing calls must leave alone. A new file that is missing gets the same-volume
    // message, without a system reason.
    const Case cases[] = {
        {"Cannot open file " + missing, false, [&] { fs.OpenExclusive(missing); }},
        {"Cannot create file " + noFolder, false, [&] { fs.CreateExclusive(noFolder, ""); }},
        {"Cannot replace file " + missing + " (", true,
         [&] { fs.CheckReplaceable(index, missing); }},
        {"Cannot replace file " + index + ": the new file " + missing +
             " is not on the same volume",
         false, [&] { fs.CheckReplaceable(missing, index); }},
        {"Cannot replace file " + index + " (", true, [&] { fs.Replace(missing, index); }},
        {"Cannot remove file " + missing + " (", true, [&] { fs.Remove(missing); }},
        {"Cannot flush folder " + dir.Path("nofolder") + " to disk (", true,
         [&] { fs.SyncFolderOf(noFolder); }},
        {"Cannot read folder " + dir.Path("nofolder") + " (", true,
         [&] { fs.ListFolder(dir.Path("nofolder")); }},
        {"Cannot keep file " + missing + " as " + backup + " (", true,
         [&] { fs.LinkBackup(missing, backup); }},
    };
    for (const Case& c : cases) {
        const std::string message = MessageOf(c.Action);
        if (c.WithReason) {
            EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << message;
            // The expected start ends in "(", so an empty reason would make the message exactly
            // one character longer. Anything beyond that means there is text between the brackets.
            EXPECT_GT(message.size(), c.Expected.size() + 1) << message;
            EXPECT_EQ(message.back(), ')') << message;
        } else {
            EXPECT_EQ(message, c.Expected);
        }
    }
    EXPECT_EQ(ReadBytes(index), Bytes(10, 1));
    EXPECT_EQ(ReadBytes(backup), Bytes(3, 3));
}

TEST_F(Win32Files, LargeWritesReadBackWhole) {
    // Past the early-flush threshold several times over, in writes of uneven sizes.
    Bytes bytes = Pattern((13 << 20) + 12345, 5);
    {
        const auto file = fs.CreateExclusive(newData, "");
        for (std::size_t at = 0; at < bytes.size();) {
            // The total is 13,643,833 bytes, so this makes 19 writes of 700,001 bytes and a last
            // one of 343,814. The odd size keeps the writes from lining up with round buffer
            // limits.
            const std::size_t step = std::min<std::size_t>(bytes.size() - at, 700001);
            WriteFully(*file, bytes.data() + at, step);
            at += step;
        }
        file->Sync();
    }
    // Possible only because the writer above went out of scope; its exclusive hold would refuse
    // this opening.
    const auto file = fs.OpenExclusive(newData);
    EXPECT_EQ(file->Size(), bytes.size());
    Bytes read(bytes.size());
    EXPECT_TRUE(TryReadExactly(*file, 0, read.data(), read.size()));
    EXPECT_TRUE(read == bytes);
    // Starts at the last byte and asks for two, so one is missing: running past the end is
    // reported as false, not as an exception.
    EXPECT_FALSE(TryReadExactly(*file, bytes.size() - 1, read.data(), 2));
}

TEST_F(Win32Files, IsSharedSeesAnotherName) {
    WriteBytes(index, Bytes(10, 1));
    EXPECT_FALSE(fs.IsShared(index));
    const std::string link = dir.Path("link.ini");
    ASSERT_NE(::CreateHardLinkA(link.c_str(), index.c_str(), nullptr), 0);
    EXPECT_TRUE(fs.IsShared(index));
    // The answer does not depend on which of the names is asked about, as both lead to the same
    // file.
    EXPECT_TRUE(fs.IsShared(link));
    // Held by a run, the file is still examined.
    const auto held = fs.OpenExclusive(index);
    EXPECT_TRUE(fs.IsShared(index));
    const std::string missing = dir.Path("missing.ini");
    // A missing file is an error here, not a plain false as it is for FileExists.
    const std::string message = MessageOf([&] { fs.IsShared(missing); });
    EXPECT_EQ(message.rfind("Cannot read file " + missing + " (", 0), 0u) << message;
}

TEST_F(Win32Files, WriteInPlaceRewritesTheFileItselfAndRefusesWhatItMayNotWrite) {
    const std::string file = dir.Path("brakt.ini");
    const std::string link = dir.Path("other.ini");
    WriteBytes(file, Bytes(100, 1));
    ASSERT_NE(::CreateHardLinkA(link.c_str(), file.c_str(), nullptr), 0);
    // The link shows that the file itself is written: had a new file been put in its place, `link`
    // would still read the 100 old bytes. The length falls from 100 to 10.
    fs.WriteInPlace(file, "[Custom]\r\n");
    // Cut to the new length, and the same file under both names.
    EXPECT_EQ(ReadBytes(file), (Bytes{'[', 'C', 'u', 's', 't', 'o', 'm', ']', '\r', '\n'}));
    EXPECT_EQ(ReadBytes(link), ReadBytes(file));
    // Empty text is a valid content and leaves a file of zero length under both names.
    fs.WriteInPlace(file, "");
    EXPECT_EQ(ReadBytes(link), Bytes{});

    WriteBytes(file, Bytes(5, 2));
    {
        Helper holder("hold", file);
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_EQ(MessageOf([&] { fs.WriteInPlace(file, "x"); }), "Cannot open file " + file);
        EXPECT_EQ(holder.Finish(), 0);
    }
    ASSERT_NE(::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(MessageOf([&] { fs.WriteInPlace(file, "x"); }), "Cannot open file " + file);
    ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Covers both refusals above, by the holder and by the read-only attribute: the file was not
    // cut short before the opening failed.
    EXPECT_EQ(ReadBytes(file), Bytes(5, 2));
    const std::string missing = dir.Path("missing.ini");
    EXPECT_EQ(MessageOf([&] { fs.WriteInPlace(missing, "x"); }), "Cannot open file " + missing);
    // WriteInPlace needs an existing file and must not create one as a side effect of failing.
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string folder = dir.Path("folder");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(MessageOf([&] { fs.WriteInPlace(folder, "x"); }), "Cannot open file " + folder);
}

TEST_F(Win32Files, ResolveLinkKeepsAPathThatIsNoLink) {
    WriteBytes(index, Bytes(10, 1));
    EXPECT_EQ(fs.ResolveLink(index), index);
    const std::string missing = dir.Path("missing.ini");
    // A path to nothing comes back as given, without an exception, so a caller may resolve a name
    // before the file exists.
    EXPECT_EQ(fs.ResolveLink(missing), missing);
    // A relative name stays relative; it is not turned into a full path.
    EXPECT_EQ(fs.ResolveLink("brakt.ini"), "brakt.ini");
}

}  // namespace
}  // namespace quorvane
