// Cases of the platform's file layer that only real files show.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common.h"
#include "engine/file.h"
#include "process.h"

namespace quorvane::testing {
namespace {

constexpr int Nobody = 65534;

// True when every folder above `folder` lets other users pass.
bool ReachableByOthers(std::filesystem::path folder) {
    for (folder = folder.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

// A copy of the build's `program` in the folder `programs` that another user can run:
// the build folder may lie where only this user can enter, as a clone in root's home
// folder does.
std::string CopyForOthers(const TempDir& programs, const std::string& program) {
    namespace fs = std::filesystem;
    const std::string copy = programs.Path(fs::path(program).filename().string());
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(programs.Path(""), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    return copy;
}

// A new data file left behind by another user, which this user may write but not take
// over: giving it the old file's permissions fails when it is created, long before the
// index could be replaced and leave a mismatched pair.
TEST(Posix, ANewFileOfAnotherUserIsRefusedBeforeAnythingIsReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the converter as another user";
    }
    const Trio& trio = StandardTrio();
    TempDir dir;
    if (!ReachableByOthers(std::filesystem::path(dir.Path("")).parent_path())) {
        GTEST_SKIP() << "the temporary folder " << dir.Path("") << " is closed to other users";
    }
    struct statvfs volume {};
    if (::statvfs(dir.Path("").c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC) != 0) {
        GTEST_SKIP() << "the temporary folder " << dir.Path("")
                     << " is on a volume that runs no programs";
    }
    ASSERT_EQ(::chmod(dir.Path("").c_str(), 0777), 0);
    const TrioFiles files = TrioPaths(dir);
    WriteTrio(files, trio);
    // Both new files left by an earlier run: the index's by this user, the data file's by
    // another one who let everyone write it.
    WriteBytes(files.NewIndex, {});
    ASSERT_EQ(::chown(files.NewIndex.c_str(), Nobody, Nobody), 0);
    WriteBytes(files.NewData, {});
    ASSERT_EQ(::chmod(files.NewData.c_str(), 0666), 0);

    TempDir programs;
    std::vector<std::string> command = ConverterCommand(files.Patch, files.Index, files.Data);
    command[0] = CopyForOthers(programs, ConverterProgram());
    ProcessOptions asNobody;
    asNobody.User = Nobody;
    Process run(command, asNobody);
    const ProcessResult end = run.Wait();
    ASSERT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, 1);
    EXPECT_EQ(end.Stderr,
              "quorvane-convert: Cannot create file " + files.NewData + " (permission denied)\n");
    EXPECT_TRUE(ReadBytes(files.Index) == trio.Index) << "the index was replaced";
    EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
}

// What another user meets: a patch file it may not read, a folder where it may not create
// the new files. The messages keep their text and say why beside it.
TEST(Posix, AnOpeningOrCreationRefusedToThisUserSaysWhy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the converter as another user";
    }
    const Trio& trio = StandardTrio();
    struct Case {
        const char* Name;
        mode_t PatchMode;
        mode_t FolderMode;
        std::string (*Expected)(const TrioFiles& files);
    } const cases[] = {
        {"a patch file it may not read", 0600, 0777,
         [](const TrioFiles& f) { return "Cannot open file " + f.Patch + " (permission denied)"; }},
        {"a folder it may not write", 0644, 0755,
         [](const TrioFiles& f) {
             return "Cannot create file " + f.NewIndex + " (the folder does not allow it)";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        if (!ReachableByOthers(std::filesystem::path(dir.Path("")).parent_path())) {
            GTEST_SKIP() << "the temporary folder " << dir.Path("") << " is closed to others";
        }
        struct statvfs volume {};
        if (::statvfs(dir.Path("").c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC) != 0) {
            GTEST_SKIP() << "the temporary folder " << dir.Path("")
                         << " is on a volume that runs no programs";
        }
        const TrioFiles files = TrioPaths(dir);
        WriteTrio(files, trio);
        for (const std::string& path : {files.Index, files.Data}) {
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        }
        ASSERT_EQ(::chmod(files.Patch.c_str(), c.PatchMode), 0);
        ASSERT_EQ(::chmod(dir.Path("").c_str(), c.FolderMode), 0);

        TempDir programs;
        std::vector<std::string> command = ConverterCommand(files.Patch, files.Index, files.Data);
        command[0] = CopyForOthers(programs, ConverterProgram());
        ProcessOptions asNobody;
        asNobody.User = Nobody;
        Process run(command, asNobody);
        const ProcessResult end = run.Wait();
        ASSERT_TRUE(end.Exited);
        EXPECT_EQ(end.Code, 1);
        EXPECT_EQ(end.Stderr, "quorvane-convert: " + c.Expected(files) + "\n");
        EXPECT_TRUE(ReadBytes(files.Index) == trio.Index);
        EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
        EXPECT_FALSE(std::filesystem::exists(files.NewIndex));
    }
}

// A symbolic link planted at a new path, in a folder others may write: the run must not
// follow it and empty or overwrite the file it points at, wherever that is.
TEST(Posix, ASymbolicLinkAtANewPathIsNotFollowed) {
    const Trio& trio = StandardTrio();
    for (const bool atIndex : {true, false}) {
        TempDir dir;
        TempDir elsewhere;
        const TrioFiles files = TrioPaths(dir);
        const std::string planted = atIndex ? files.NewIndex : files.NewData;
        SCOPED_TRACE(planted);
        WriteTrio(files, trio);
        const std::string victim = elsewhere.Path("precious");
        WriteBytes(victim, Pattern(100, 7));
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        if (!atIndex) {
            WriteBytes(files.NewIndex, {});  // left, empty, by an earlier failed run
        }

        Process run(ConverterCommand(files.Patch, files.Index, files.Data));
        const ProcessResult end = run.Wait();
        EXPECT_EQ(end.Code, 1);
        EXPECT_EQ(end.Stderr, "quorvane-convert: Cannot create file " + planted +
                                  " (is a symbolic link, which is not followed)\n");
        EXPECT_TRUE(ReadBytes(victim) == Pattern(100, 7)) << "the linked file was changed";
        EXPECT_TRUE(ReadBytes(files.Index) == trio.Index);
        EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
    }
}

// A folder that may be written and searched but not read cannot be opened to flush it
// after the renames; the run flushes it by another means and completes. Root reads every
// folder, so as root the run is made by another user.
TEST(Posix, AFolderThatCannotBeReadIsStillFlushedAndTheRunCompletes) {
    const Trio& trio = StandardTrio();
    TempDir dir;
    const std::string maps = dir.Path("maps");
    ASSERT_EQ(::mkdir(maps.c_str(), 0700), 0);
    const TrioFiles files = TrioPaths(maps);
    WriteTrio(files, trio);
    // The converter's syncfs calls are counted in a folder of their own.
    const std::string probe = dir.Path("probe");
    ASSERT_EQ(::mkdir(probe.c_str(), 0700), 0);
    const std::string log = probe + "/syncfs.log";
    ProcessOptions options;
    options.Environment = {{"LD_PRELOAD", SyncfsProbe()},
                           {"QUORVANE_SYNCFS_LOG", log},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    if (::geteuid() == 0) {
        if (!ReachableByOthers(std::filesystem::path(dir.Path("")).parent_path())) {
            GTEST_SKIP() << "the temporary folder " << dir.Path("") << " is closed to other users";
        }
        ASSERT_EQ(::chmod(dir.Path("").c_str(), 0711), 0);
        for (const std::string& path : {maps, probe, files.Patch, files.Index, files.Data}) {
            ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
        }
        options.User = Nobody;
    }
    ASSERT_EQ(::chmod(maps.c_str(), 0300), 0);
    std::vector<std::string> command = ConverterCommand(files.Patch, files.Index, files.Data);
    TempDir programs;
    if (options.User == Nobody) {
        command[0] = CopyForOthers(programs, ConverterProgram());
        options.Environment[0].second = CopyForOthers(programs, SyncfsProbe());
    }

    Process run(command, options);
    const ProcessResult end = run.Wait();
    ASSERT_EQ(::chmod(maps.c_str(), 0700), 0);  // so that the folder can be listed and removed
    ASSERT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, 0) << end.Stderr;
    EXPECT_EQ(end.Stderr, "");
    ExpectNewPairInPlace(files, trio);
    // Each of the four folder flushes (the new files' folder and the record's before the
    // renames, the index's and the data file's after them) went through syncfs: none was
    // skipped.
    const Bytes calls = Exists(log) ? ReadBytes(log) : Bytes{};
    EXPECT_EQ(std::string(calls.begin(), calls.end()), "syncfs\nsyncfs\nsyncfs\nsyncfs\n");
}

// A run killed between its renames leaves the new data file, which the next run must put in
// place; while another program holds that file, the next run says which file it is and
// changes nothing, and once it is let go the run after finishes the replacement.
TEST(Posix, ANewDataFileHeldByAnotherProgramIsNamedAndNothingChanges) {
    const Trio& trio = StandardTrio();
    TempDir dir;
    const TrioFiles files = TrioPaths(dir);
    WriteTrio(files, trio);
    ProcessOptions killAt;
    killAt.Environment = {{"QUORVANE_KILL_AT", "replaced"}};
    Process killed(ConverterCommand(files.Patch, files.Index, files.Data), killAt);
    ASSERT_FALSE(killed.Wait().Exited);
    {
        const auto held = DefaultFileSystem().OpenExclusive(files.NewData);
        Process run(ConverterCommand(files.Patch, files.Index, files.Data));
        const ProcessResult end = run.Wait();
        EXPECT_EQ(end.Code, 1);
        EXPECT_EQ(end.Stderr,
                  "quorvane-convert: Cannot read the new statics data file " + files.NewData +
                      ", which an earlier run left to be put in place of " + files.Data +
                      " (it cannot be opened or is held by another program); nothing "
                      "was changed\n");
        EXPECT_TRUE(ReadBytes(files.Index) == trio.Expected.Index);
        EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
        EXPECT_TRUE(ReadBytes(files.NewData) == trio.Expected.Data);
        EXPECT_TRUE(Exists(files.Index + ".commit"));
    }
    Process again(ConverterCommand(files.Patch, files.Index, files.Data));
    const ProcessResult end = again.Wait();
    EXPECT_EQ(end.Code, 0) << end.Stderr;
    ExpectNewPairInPlace(files, trio);
}

}  // namespace
}  // namespace quorvane::testing
