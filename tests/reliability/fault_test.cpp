// Makes the k-th file operation of a run fail or come back short, once or from then on,
// for every k of a run, and checks what the run promises: a failure is reported with the
// exact message naming the file, the old files are unchanged unless the message says
// otherwise, no file is left open, and the next run works; a short transfer changes
// nothing in the output.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "common.h"
#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/file_memory.h"

namespace quorvane::testing {
namespace {

const std::string Folder = "/maps";

struct Outcome {
    bool Completed = false;
    std::string Message;
};

Outcome RunOn(FileSystem& fs, const TrioFiles& files) {
    ProgressDisplay progress;
    try {
        ConvertStatics(files.Patch, files.Index, files.Data, progress, fs);
        return {true, {}};
    } catch (const Exception& e) {
        return {false, e.Message()};
    }
}

void Load(MemoryFileSystem& memory, const TrioFiles& files, const Trio& trio) {
    memory.SetFile(files.Patch, trio.Patch);
    memory.SetFile(files.Index, trio.Index);
    memory.SetFile(files.Data, trio.Data);
}

// What the run must say when operation `op` fails with `fault`, and what the old names
// then hold.
enum class Left { OldPair, IndexReplaced, NewPair };

struct Expectation {
    std::string Message;
    Left Names;
};

std::string RecordOf(const TrioFiles& f) {
    return f.Index + ".commit";
}

// `created`: the run had created its new files before `op`; the old files are checked once
// before that, changing nothing, and once more before the renames.
Expectation Expect(const OpRecord& op, Fault fault, const TrioFiles& f, bool created) {
    const std::string layer = FailureMessage(op.Op, fault, op.Path);
    const Expectation nothingReplaced = {layer +
                                             ". Nothing was replaced; the complete new files are " +
                                             f.NewIndex + " and " + f.NewData,
                                         Left::OldPair};
    // The new files' folder is flushed and the commit record written between the checks
    // and the first rename.
    if (op.Path == RecordOf(f) ||
        (op.Op == FileOp::SyncFolder && (op.Path == f.NewIndex || op.Path == f.NewData))) {
        return nothingReplaced;
    }
    switch (op.Op) {
        case FileOp::Check:
            return created ? nothingReplaced : Expectation{layer, Left::OldPair};
        case FileOp::Replace:
            if (op.Path == f.Index) {
                return nothingReplaced;
            }
            return {layer + ". The statics index " + f.Index +
                        " was already replaced and no longer matches " + f.Data +
                        "; the complete new statics data file is " + f.NewData,
                    Left::IndexReplaced};
        case FileOp::SyncFolder:
            return {layer +
                        ". Both files were replaced, but the change may not survive a "
                        "power cut",
                    Left::NewPair};
        default:
            return {layer, Left::OldPair};
    }
}

// Whether a new file was created before operation `at` (from 0) of a clean run's log.
bool CreatedBefore(const std::vector<OpRecord>& log, std::size_t at) {
    for (std::size_t i = 0; i < at; ++i) {
        if (log[i].Op == FileOp::Create) {
            return true;
        }
    }
    return false;
}

// The count of operations up to the last flush of a new file: a failure up to there leaves
// no complete new file, and the run removes the ones it created.
std::size_t NewFilesFlushedAt(const std::vector<OpRecord>& log, const TrioFiles& f) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].Op == FileOp::Sync && (log[i].Path == f.NewIndex || log[i].Path == f.NewData)) {
            at = i + 1;
        }
    }
    return at;
}

// The line of a run that finished the replacement a run failing between the two renames
// left behind.
std::string FinishedLine(const TrioFiles& f) {
    return "Finished the replacement an earlier run left unfinished: " + f.NewData +
           " was put in place of " + f.Data;
}

// A run that must complete; its outcome carries the line it printed about an earlier run.
Outcome FinishingRun(FileSystem& fs, const TrioFiles& files) {
    ProgressDisplay progress;
    try {
        return {true,
                ConvertStatics(files.Patch, files.Index, files.Data, progress, fs).FinishedEarlier};
    } catch (const Exception& e) {
        return {false, e.Message()};
    }
}

// Every counted operation of a clean run, with every fault that can befall it, once and
// from then on.
TEST(Faults, EveryOperationOfARunFailingOnceOrFromThenOn) {
    const Trio& trio = StandardTrio();
    const TrioFiles files = TrioPaths(Folder);
    const std::vector<OpRecord> clean = CleanRunLog(Folder);
    std::size_t firstReplace = 0;
    while (clean[firstReplace].Op != FileOp::Replace) {
        ++firstReplace;
    }
    const std::size_t flushed = NewFilesFlushedAt(clean, files);

    std::map<std::string, int> tried;
    for (std::size_t k = 1; k <= clean.size(); ++k) {
        const OpRecord& op = clean[k - 1];
        for (const Fault fault :
             {Fault::Fail, Fault::Lock, Fault::DiskFull, Fault::ShortOne, Fault::ShortLess}) {
            if (!Applies(fault, op.Op)) {
                continue;
            }
            for (const bool persistent : {false, true}) {
                // A one-byte transfer from then on is millions of calls; it is run once per
                // kind of transfer, below.
                if (fault == Fault::ShortOne && persistent) {
                    continue;
                }
                SCOPED_TRACE("operation " + std::to_string(k) + " (" + Name(op.Op) + " " + op.Path +
                             "): " + Name(fault) + (persistent ? " from then on" : " once"));
                MemoryFileSystem memory;
                Load(memory, files, trio);
                FaultFileSystem fs(memory);
                fs.Inject(k, fault, persistent);
                const Outcome outcome = RunOn(fs, files);
                ++tried[std::string(Name(op.Op)) + " " + Name(fault)];

                if (fault == Fault::ShortOne || fault == Fault::ShortLess) {
                    ASSERT_TRUE(outcome.Completed) << outcome.Message;
                    EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
                    EXPECT_TRUE(memory.File(files.Data) == trio.Expected.Data);
                    EXPECT_EQ(memory.OpenFiles(), 0);
                    continue;
                }

                ASSERT_FALSE(outcome.Completed);
                const Expectation expected = Expect(op, fault, files, CreatedBefore(clean, k - 1));
                EXPECT_EQ(outcome.Message, expected.Message);
                const std::vector<OpRecord>& log = fs.Log();
                ASSERT_EQ(log.size(), k) << "the run went on after the failure";
                // A failure before the replacement began, a failed flush above all, is
                // never followed by a replacement.
                if (k <= firstReplace) {
                    for (const OpRecord& later : log) {
                        EXPECT_NE(later.Op, FileOp::Replace);
                    }
                }
                switch (expected.Names) {
                    case Left::OldPair:
                        EXPECT_TRUE(memory.File(files.Index) == trio.Index);
                        EXPECT_TRUE(memory.File(files.Data) == trio.Data);
                        // Before both new files are complete the run takes them with it;
                        // after that the message names them, and they stay.
                        // (A file that another program created and holds is not the run's.)
                        for (const std::string& fresh : {files.NewIndex, files.NewData}) {
                            if (!(fault == Fault::Lock && op.Path == fresh)) {
                                EXPECT_EQ(memory.HasFile(fresh), k > flushed) << fresh;
                            }
                        }
                        if (k > flushed) {
                            EXPECT_TRUE(memory.File(files.NewIndex) == trio.Expected.Index);
                            EXPECT_TRUE(memory.File(files.NewData) == trio.Expected.Data);
                        }
                        EXPECT_FALSE(memory.HasFile(RecordOf(files)) &&
                                     !memory.File(RecordOf(files)).empty())
                            << "a record was left although nothing was replaced";
                        break;
                    case Left::IndexReplaced:
                        EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
                        EXPECT_TRUE(memory.File(files.Data) == trio.Data);
                        EXPECT_TRUE(memory.File(files.NewData) == trio.Expected.Data);
                        EXPECT_TRUE(memory.HasFile(RecordOf(files)));
                        // The next run finishes the replacement itself, then converts.
                        fs.Reset();
                        EXPECT_EQ(FinishingRun(fs, files).Message, FinishedLine(files));
                        EXPECT_FALSE(memory.HasFile(RecordOf(files)));
                        break;
                    case Left::NewPair:
                        EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
                        EXPECT_TRUE(memory.File(files.Data) == trio.Expected.Data);
                        break;
                }

                // The fault is gone (the other holder let go, the disk has room again):
                // nothing of the failed run is left open and the next run works.
                fs.Reset();
                EXPECT_EQ(memory.OpenFiles(), 0);
                ASSERT_TRUE(RunOn(fs, files).Completed);
                EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
                EXPECT_TRUE(memory.File(files.Data) == trio.Expected.Data);
            }
        }
    }
    int total = 0;
    for (const auto& [what, count] : tried) {
        std::cout << what << ": " << count << "\n";
        total += count;
    }
    std::cout << clean.size() << " operations, " << total << " faulty runs\n";
}

// The files a memory file system holds, and the same files put back into a fresh one.
std::map<std::string, Bytes> FilesOf(MemoryFileSystem& memory, const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : memory.ListFolder(folder)) {
        files[folder + "/" + name] = memory.File(folder + "/" + name);
    }
    return files;
}

// What a run failing at the rename of the data file leaves: the new index in place, the
// complete new data file at its new name, and the commit record. Every operation of the
// next run, which finishes that replacement and then converts, fails in turn: the data
// is never lost, and the run after it ends with the new pair.
TEST(Faults, EveryOperationOfARunFinishingAnEarlierReplacementFailingOnce) {
    const Trio& trio = StandardTrio();
    const TrioFiles files = TrioPaths(Folder);
    std::map<std::string, Bytes> left;
    {
        MemoryFileSystem memory;
        Load(memory, files, trio);
        memory.BeforeOp = [&](MemoryFileSystem::Op op, const std::string& path) {
            if (op == MemoryFileSystem::Op::Replace && path == files.Data) {
                throw Exception("killed");
            }
        };
        ASSERT_FALSE(RunOn(memory, files).Completed);
        memory.BeforeOp = nullptr;
        left = FilesOf(memory, Folder);
        ASSERT_TRUE(left.contains(RecordOf(files)));
    }
    auto restore = [&left](MemoryFileSystem& memory) {
        for (const auto& [path, bytes] : left) {
            memory.SetFile(path, bytes);
        }
    };
    std::vector<OpRecord> clean;
    {
        MemoryFileSystem memory;
        restore(memory);
        FaultFileSystem fs(memory);
        ASSERT_EQ(FinishingRun(fs, files).Message, FinishedLine(files));
        clean = fs.Log();
    }
    // The operations up to the creation of the new files are the opening and the finishing;
    // the rest is a run as the sweep above tries it.
    std::size_t finishing = 0;
    while (clean[finishing].Op != FileOp::Create) {
        ++finishing;
    }
    int faulty = 0;
    for (std::size_t k = 1; k <= finishing + 1; ++k) {
        const OpRecord& op = clean[k - 1];
        for (const Fault fault : {Fault::Fail, Fault::Lock, Fault::DiskFull}) {
            if (!Applies(fault, op.Op)) {
                continue;
            }
            SCOPED_TRACE("operation " + std::to_string(k) + " (" + Name(op.Op) + " " + op.Path +
                         "): " + Name(fault));
            MemoryFileSystem memory;
            restore(memory);
            FaultFileSystem fs(memory);
            fs.Inject(k, fault, false);
            const Outcome outcome = RunOn(fs, files);
            ++faulty;
            ASSERT_FALSE(outcome.Completed);
            // The layer's message naming the file opens the run's, but where the record or
            // the new data file cannot be opened: what they are is said instead.
            const std::string layer = FailureMessage(op.Op, fault, op.Path);
            if (op.Op == FileOp::Open && op.Path == RecordOf(files)) {
                EXPECT_EQ(outcome.Message,
                          "Cannot read " + op.Path +
                              ", the record of a replacement an earlier run left unfinished (it "
                              "cannot be opened or is held by another program); nothing was "
                              "changed");
            } else if (op.Op == FileOp::Open && op.Path == files.NewData) {
                EXPECT_EQ(outcome.Message,
                          "Cannot read the new statics data file " + files.NewData +
                              ", which an earlier run left to be put in place of " + files.Data +
                              " (it cannot be opened or is held by another program); nothing "
                              "was changed");
            } else {
                EXPECT_EQ(outcome.Message.substr(0, layer.size()), layer) << outcome.Message;
            }
            EXPECT_EQ(memory.OpenFiles(), 0);
            // A message that says nothing was changed is true to the byte.
            const std::string unchanged = "nothing was changed";
            if (outcome.Message.ends_with(unchanged)) {
                EXPECT_TRUE(FilesOf(memory, Folder) == left) << outcome.Message;
            }
            // The new data file the index needs is at one of its two names.
            EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
            EXPECT_TRUE(
                memory.File(files.Data) == trio.Expected.Data ||
                (memory.HasFile(files.NewData) && memory.File(files.NewData) == trio.Expected.Data))
                << "the new data file was lost";

            fs.Reset();
            ASSERT_TRUE(RunOn(fs, files).Completed);
            EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
            EXPECT_TRUE(memory.File(files.Data) == trio.Expected.Data);
            EXPECT_FALSE(memory.HasFile(RecordOf(files)));
            EXPECT_FALSE(memory.HasFile(files.NewIndex));
            EXPECT_FALSE(memory.HasFile(files.NewData));
        }
    }
    std::cout << finishing + 1 << " operations up to the first creation, " << faulty
              << " faulty runs\n";
}

int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{}));
}

// The same on the platform's layer with real files, one fault per operation (a real lock
// held by another opening for open and create): no descriptor and no lock outlives a
// failed run.
TEST(Faults, OnRealFilesAFailedRunLeavesNoDescriptorOrLock) {
    const Trio& trio = StandardTrio();
    TempDir dir;
    const TrioFiles files = TrioPaths(dir);
    WriteTrio(files, trio);
    FaultFileSystem fs(DefaultFileSystem());
    ASSERT_TRUE(RunOn(fs, files).Completed);
    const std::vector<OpRecord> clean = fs.Log();

    for (std::size_t k = 1; k <= clean.size(); ++k) {
        const OpRecord& op = clean[k - 1];
        const Fault fault = Applies(Fault::Lock, op.Op) ? Fault::Lock : Fault::Fail;
        SCOPED_TRACE("operation " + std::to_string(k) + " (" + Name(op.Op) + " " + op.Path +
                     "): " + Name(fault));
        WriteTrio(files, trio);
        const int before = OpenDescriptors();
        fs.Reset();
        fs.Inject(k, fault, false);
        const Outcome outcome = RunOn(fs, files);
        ASSERT_FALSE(outcome.Completed);
        const Expectation expected = Expect(op, fault, files, CreatedBefore(clean, k - 1));
        EXPECT_EQ(outcome.Message, expected.Message);
        EXPECT_EQ(OpenDescriptors(), before);
        if (expected.Names == Left::OldPair) {
            EXPECT_TRUE(ReadBytes(files.Index) == trio.Index);
            EXPECT_TRUE(ReadBytes(files.Data) == trio.Data);
        }
        if (expected.Names == Left::IndexReplaced) {
            fs.Reset();
            EXPECT_EQ(FinishingRun(fs, files).Message, FinishedLine(files));
        }
        fs.Reset();
        ASSERT_TRUE(RunOn(fs, files).Completed);
        EXPECT_TRUE(ReadBytes(files.Index) == trio.Expected.Index);
        EXPECT_TRUE(ReadBytes(files.Data) == trio.Expected.Data);
    }
}

// Every read, or every write, of a run moving one byte at a time, or one byte less than
// asked: the same output as a normal run.
TEST(Faults, ShortTransfersThroughoutGiveTheSameOutput) {
    const Trio& trio = StandardTrio();
    const TrioFiles files = TrioPaths(Folder);
    const std::vector<OpRecord> clean = CleanRunLog(Folder);
    for (const FileOp kind : {FileOp::Read, FileOp::Write}) {
        std::size_t first = 0;
        while (clean[first].Op != kind) {
            ++first;
        }
        for (const Fault fault : {Fault::ShortOne, Fault::ShortLess}) {
            SCOPED_TRACE(std::string("every ") + Name(kind) + " " + Name(fault));
            MemoryFileSystem memory;
            Load(memory, files, trio);
            FaultFileSystem fs(memory);
            fs.Logging = false;
            fs.Inject(first + 1, fault, true);
            const Outcome outcome = RunOn(fs, files);
            ASSERT_TRUE(outcome.Completed) << outcome.Message;
            EXPECT_TRUE(memory.File(files.Index) == trio.Expected.Index);
            EXPECT_TRUE(memory.File(files.Data) == trio.Expected.Data);
            EXPECT_GT(fs.Count(), clean.size());
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
