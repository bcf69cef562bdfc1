// The platform's file layer on real files: listing a folder, keeping a file under a second
// name and checking an old file with no new one beside it, as the fold uses them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/exceptions.h"
#include "engine/file.h"
#include "fixture.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::MessageOf;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PosixListFolder, NamesTheRegularFilesAsTheFolderSpellsThem) {
    TempDir dir;
    WriteBytes(dir.Path("ArtIdx.mul"), {1});
    WriteBytes(dir.Path("art.MUL"), {2});
    WriteBytes(dir.Path(".hidden"), {});
    std::filesystem::create_directory(dir.Path("Maps"));
    WriteBytes(dir.Path("Maps/map0.mul"), {3});
    std::filesystem::create_symlink(dir.Path("ArtIdx.mul"), dir.Path("link.mul"));
    std::filesystem::create_directory_symlink(dir.Path("Maps"), dir.Path("folder-link"));
    ::mkfifo(dir.Path("pipe").c_str(), 0600);
    FileSystem& fs = DefaultFileSystem();

    const std::vector<std::string> expected = {".hidden", "ArtIdx.mul", "art.MUL", "link.mul"};
    EXPECT_EQ(Sorted(fs.ListFolder(dir.Path(""))), expected);  // with a trailing slash
    EXPECT_EQ(Sorted(fs.ListFolder(dir.Path("Maps"))), std::vector<std::string>{"map0.mul"});
    std::filesystem::create_directory(dir.Path("empty"));
    EXPECT_TRUE(fs.ListFolder(dir.Path("empty")).empty());
}

TEST(PosixListFolder, AFolderThatCannotBeReadIsNamed) {
    TempDir dir;
    FileSystem& fs = DefaultFileSystem();
    EXPECT_EQ(MessageOf([&] { fs.ListFolder(dir.Path("missing")); }),
              "Cannot read folder " + dir.Path("missing") + " (No such file or directory)");
    WriteBytes(dir.Path("file"), {1});
    EXPECT_EQ(MessageOf([&] { fs.ListFolder(dir.Path("file")); }),
              "Cannot read folder " + dir.Path("file") + " (Not a directory)");
}

TEST(PosixLinkBackup, TheBackupKeepsTheOldFileOnceItIsReplaced) {
    TempDir dir;
    FileSystem& fs = DefaultFileSystem();
    const std::string path = dir.Path("art.mul");
    const std::string backup = path + ".bak";
    WriteBytes(path, {1, 2, 3});
    WriteBytes(backup, {9});              // an older backup is replaced
    WriteBytes(backup + ".tmp", {8, 8});  // so is a staging name left by a crash
    fs.LinkBackup(path, backup);
    EXPECT_EQ(ReadBytes(backup), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadBytes(path), (Bytes{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(backup + ".tmp"));

    WriteBytes(dir.Path("art.new"), {4, 5});
    fs.Replace(dir.Path("art.new"), path);
    EXPECT_EQ(ReadBytes(path), (Bytes{4, 5}));
    EXPECT_EQ(ReadBytes(backup), (Bytes{1, 2, 3}));
}

TEST(PosixLinkBackup, AFailureNamesBothFilesAndLeavesTheOldBackup) {
    TempDir dir;
    FileSystem& fs = DefaultFileSystem();
    const std::string backup = dir.Path("map0.mul.bak");
    WriteBytes(backup, {7});
    EXPECT_EQ(MessageOf([&] { fs.LinkBackup(dir.Path("map0.mul"), backup); }),
              "Cannot keep file " + dir.Path("map0.mul") + " as " + backup +
                  " (No such file or directory)");
    EXPECT_EQ(ReadBytes(backup), (Bytes{7}));
    EXPECT_FALSE(std::filesystem::exists(backup + ".tmp"));

    // A folder in the backup's place: the rename onto it fails and the staged link goes.
    WriteBytes(dir.Path("art.mul"), {1});
    std::filesystem::create_directory(dir.Path("art.mul.bak"));
    const std::string message =
        MessageOf([&] { fs.LinkBackup(dir.Path("art.mul"), dir.Path("art.mul.bak")); });
    EXPECT_EQ(message, "Cannot keep file " + dir.Path("art.mul") + " as " +
                           dir.Path("art.mul.bak") + " (Is a directory)");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("art.mul.bak.tmp")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("art.mul.bak")));
}

// A dry run has no new file: the old file's own side is checked, and only that.
TEST(PosixCheckReplaceable, WithNoNewFileChecksTheOldFileAndItsFolder) {
    TempDir dir;
    const std::string old = dir.Path("map0.mul");
    WriteBytes(old, {1});
    FileSystem& fs = DefaultFileSystem();
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", old); }), "(no exception)");
    ::chmod(old.c_str(), 0444);
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", old); }),
              "Cannot replace file " + old + ": it is read-only");
    ::chmod(old.c_str(), 0644);
    EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", dir.Path("gone.mul")); }),
              "Cannot replace file " + dir.Path("gone.mul") + " (No such file or directory)");
}

// An opening or creation that fails keeps its message and says why beside it.
TEST(PosixFileReasons, OpenAndCreateFailuresSayWhy) {
    TempDir dir;
    FileSystem& fs = DefaultFileSystem();
    const std::string file = dir.Path("art.mul");
    const std::string alias = dir.Path("second-name.mul");
    const std::string folder = dir.Path("Maps");
    const std::string link = dir.Path("link.new");
    WriteBytes(file, {1, 2, 3});
    std::filesystem::create_hard_link(file, alias);
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(file, link);
    const std::string locked = dir.Path("locked.mul");
    WriteBytes(locked, {4});
    // Held as another program holds it: a lock of its own, unknown to the file layer.
    const int other = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const auto held = fs.OpenExclusive(file);  // as a run holds it

    struct Case {
        const char* Name;
        std::function<void()> Act;
        std::string Message;
        std::string Reason;
    } const cases[] = {
        {"no such file", [&] { fs.OpenExclusive(dir.Path("gone.mul")); },
         "Cannot open file " + dir.Path("gone.mul"), "no such file"},
        {"a folder", [&] { fs.OpenExclusive(folder); }, "Cannot open file " + folder,
         "is a folder, not a file"},
        {"held by another program", [&] { fs.OpenExclusive(locked); }, "Cannot open file " + locked,
         "held by another run or program"},
        {"held by this run under another name", [&] { fs.OpenExclusive(alias); },
         "Cannot open file " + alias, "the same file is named twice"},
        {"held by this run under its own name", [&] { fs.OpenExclusive(file); },
         "Cannot open file " + file, "the same file is named twice"},
        {"created in no folder", [&] { fs.CreateExclusive(dir.Path("none/x.new"), ""); },
         "Cannot create file " + dir.Path("none/x.new"), "its folder does not exist"},
        {"created at a folder", [&] { fs.CreateExclusive(folder, ""); },
         "Cannot create file " + folder, "is a folder, not a file"},
        {"created at a symbolic link", [&] { fs.CreateExclusive(link, ""); },
         "Cannot create file " + link, "is a symbolic link, which is not followed"},
        {"created over a file another program holds", [&] { fs.CreateExclusive(locked, ""); },
         "Cannot create file " + locked, "held by another run or program"},
        {"written in place while held", [&] { fs.WriteInPlace(alias, "x"); },
         "Cannot open file " + alias, "the same file is named twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Act();
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.Reason(), c.Reason);
            EXPECT_EQ(Explained(e), c.Message + " (" + c.Reason + ")");
        }
    }
    ::close(other);
    EXPECT_TRUE(ReadBytes(file) == (Bytes{1, 2, 3}));
    EXPECT_TRUE(ReadBytes(locked) == (Bytes{4}));
}

// A read-only file is refused for a rewrite in place whoever runs the program, root too.
TEST(PosixFileReasons, AReadOnlyFileIsNamedSo) {
    TempDir dir;
    const std::string file = dir.Path("brakt.ini");
    WriteBytes(file, {1});
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    try {
        DefaultFileSystem().WriteInPlace(file, "new");
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + file);
        EXPECT_EQ(e.Reason(), "is read-only");
    }
    EXPECT_TRUE(ReadBytes(file) == (Bytes{1}));
}

// The free space of a folder's volume; a folder that is not there is named.
TEST(PosixFreeSpace, TellsTheFolderVolumesFreeBytesOrNamesTheFolder) {
    TempDir dir;
    FileSystem& fs = DefaultFileSystem();
    const std::uint64_t before = fs.FreeSpace(dir.Path(""));
    EXPECT_GT(before, 0u);
    EXPECT_EQ(MessageOf([&] { fs.FreeSpace(dir.Path("gone")); }),
              "Cannot read the free space of " + dir.Path("gone") + " (No such file or directory)");
}

// One policy for the file and its folder: the marks the user set decide, whoever runs the
// program (root passes every access() check, and used to fold into a 0555 folder), and the
// message says which mark refused.
TEST(PosixCheckReplaceable, TheMarksOfTheFileAndOfItsFolderDecideForEveryUser) {
    TempDir dir;
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    const std::string old = folder + "/art.mul";
    WriteBytes(old, {1});
    FileSystem& fs = DefaultFileSystem();
    struct Case {
        mode_t File, Folder;
        std::string Message;
    };
    const Case cases[] = {
        {0644, 0755, "(no exception)"},
        {0200, 0300, "(no exception)"},  // a write mark of the owner is enough
        {0444, 0755, "Cannot replace file " + old + ": it is read-only"},
        {0644, 0555, "Cannot replace file " + old + ": its folder " + folder + " is read-only"},
        {0444, 0555, "Cannot replace file " + old + ": it is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.File) + " in " + std::to_string(c.Folder));
        ::chmod(old.c_str(), c.File);
        ::chmod(folder.c_str(), c.Folder);
        EXPECT_EQ(MessageOf([&] { fs.CheckReplaceable("", old); }), c.Message);
    }
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace quorvane
