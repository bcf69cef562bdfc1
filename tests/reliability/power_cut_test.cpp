// A power cut after any operation of a run, on a worst-case model of what the disk keeps:
// a file's bytes only up to its last flush, a rename only once its folder was flushed
// after it, and anything later either kept or lost, each independently of the others.
// The order of the run's operations must make every old name hold a complete file, the
// old or the new one, after a cut anywhere, and the pair match except right between the
// two renames.
#include <algorithm>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "common.h"

namespace quorvane::testing {
namespace {

enum class Kept { Old, NewComplete, NewIncomplete };

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

// What the disk may hold at `name` after a cut following the first `cut` operations.
std::set<Kept> AfterCut(const std::vector<OpRecord>& log, std::size_t cut,
                        const std::string& name) {
    std::size_t renamed = cut;
    for (std::size_t i = 0; i < cut; ++i) {
        if (log[i].Op == FileOp::Replace && log[i].Path == name) {
            renamed = i;
            break;
        }
    }
    if (renamed == cut) {
        return {Kept::Old};
    }
    // The new file is complete on the disk when a flush of it follows its last write of
    // the whole run and precedes the cut.
    const std::string& source = log[renamed].Source;
    std::size_t lastWrite = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].Op == FileOp::Write && log[i].Path == source) {
            lastWrite = i;
        }
    }
    bool complete = false;
    for (std::size_t i = lastWrite; i < cut; ++i) {
        complete = complete || (log[i].Op == FileOp::Sync && log[i].Path == source);
    }
    const Kept fresh = complete ? Kept::NewComplete : Kept::NewIncomplete;
    for (std::size_t i = renamed + 1; i < cut; ++i) {
        if (log[i].Op == FileOp::SyncFolderOf && FolderOf(log[i].Path) == FolderOf(name)) {
            return {fresh};
        }
    }
    return {Kept::Old, fresh};
}

struct Verdict {
    std::vector<std::string> Violations;
    std::vector<std::size_t> Window;  // cuts after which the pair may not match
};

// Checks promise 1 after a cut at every point of the run, and the end state.
Verdict Judge(const std::vector<OpRecord>& log, const std::string& index, const std::string& data) {
    Verdict verdict;
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        const auto a = AfterCut(log, cut, index);
        const auto b = AfterCut(log, cut, data);
        const std::string where = "cut after operation " + std::to_string(cut);
        if (a.count(Kept::NewIncomplete) != 0 || b.count(Kept::NewIncomplete) != 0) {
            verdict.Violations.push_back(where + ": an old name may hold an incomplete file");
        }
        bool matched = true;
        for (const Kept x : a) {
            for (const Kept y : b) {
                matched = matched && x == y && x != Kept::NewIncomplete;
            }
        }
        if (!matched) {
            verdict.Window.push_back(cut);
        }
    }
    if (AfterCut(log, log.size(), index) != std::set{Kept::NewComplete} ||
        AfterCut(log, log.size(), data) != std::set{Kept::NewComplete}) {
        verdict.Violations.push_back("after the run, the new pair may not survive a cut");
    }
    return verdict;
}

std::size_t Find(const std::vector<OpRecord>& log, FileOp op, const std::string& path) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].Op == op && log[i].Path == path) {
            return i;
        }
    }
    return log.size();
}

struct Layout {
    const char* Name;
    std::string IndexFolder, DataFolder;
};

void PrintTo(const Layout& layout, std::ostream* os) {
    *os << layout.Name;
}

class PowerCut : public ::testing::TestWithParam<Layout> {};

TEST_P(PowerCut, EveryCutLeavesCompleteFilesAndTheWindowIsTheTwoRenames) {
    const Layout& layout = GetParam();
    // The index and data in the given folders, the patch file with the index.
    TrioFiles files = TrioPaths(layout.IndexFolder);
    files.Data = layout.DataFolder + "/statics0.mul";
    files.NewData = layout.DataFolder + "/statics0.new";

    const std::vector<OpRecord> log = CleanRunLog(files);

    // The order itself: each new file flushed after its last write, both before either
    // rename; the two renames next to each other; a folder flush after each rename.
    const std::size_t renameIndex = Find(log, FileOp::Replace, files.Index);
    const std::size_t renameData = Find(log, FileOp::Replace, files.Data);
    ASSERT_LT(renameIndex, log.size());
    ASSERT_EQ(renameData, renameIndex + 1) << "the two renames must follow each other directly";
    for (const std::string& fresh : {files.NewIndex, files.NewData}) {
        const std::size_t sync = Find(log, FileOp::Sync, fresh);
        ASSERT_LT(sync, renameIndex) << fresh << " is not flushed before the renames";
        for (std::size_t i = sync; i < log.size(); ++i) {
            EXPECT_FALSE(log[i].Op == FileOp::Write && log[i].Path == fresh)
                << fresh << " is written after its flush";
        }
    }
    // Before the renames the new files' folders are flushed, each once, then the commit
    // record is written, flushed and its folder flushed: the new files' names are on the
    // disk before the record, and the record before any rename.
    const std::string record = files.Index + ".commit";
    const std::size_t recordCreate = Find(log, FileOp::Create, record);
    const std::size_t recordSync = Find(log, FileOp::Sync, record);
    ASSERT_LT(recordSync, renameIndex);
    std::vector<std::string> flushedBefore;
    for (std::size_t i = 0; i < renameIndex; ++i) {
        if (log[i].Op == FileOp::SyncFolderOf) {
            EXPECT_TRUE(i < recordCreate || i > recordSync) << i;
            flushedBefore.push_back(log[i].Path);
        }
    }
    std::vector<std::string> folders = {files.NewIndex};
    if (layout.IndexFolder != layout.DataFolder) {
        folders.push_back(files.NewData);
    }
    folders.push_back(record);
    EXPECT_EQ(flushedBefore, folders);
    EXPECT_LT(Find(log, FileOp::SyncFolderOf, files.Index), log.size());
    EXPECT_LT(Find(log, FileOp::SyncFolderOf, files.Data), log.size());

    // And what a cut after any operation leaves.
    const Verdict verdict = Judge(log, files.Index, files.Data);
    EXPECT_TRUE(verdict.Violations.empty()) << verdict.Violations.front();
    ASSERT_FALSE(verdict.Window.empty());
    // The window opens with the first rename and closes with the folder flush that makes
    // the second one durable; nothing else of the run lies in it.
    EXPECT_EQ(verdict.Window.front(), renameIndex + 1);
    std::vector<std::string> inWindow;
    for (std::size_t cut = verdict.Window.front(); cut <= verdict.Window.back(); ++cut) {
        inWindow.push_back(std::string(Name(log[cut - 1].Op)) + " " + log[cut - 1].Path);
    }
    std::vector<std::string> expected = {"replace " + files.Index, "replace " + files.Data};
    if (layout.IndexFolder != layout.DataFolder) {
        expected.push_back("flush-folder " + files.Index);
    }
    EXPECT_EQ(inWindow, expected);
    std::cout << layout.Name << ": " << log.size() + 1 << " cut points, the pair may differ after "
              << verdict.Window.size() << " of them\n";
}

INSTANTIATE_TEST_SUITE_P(Folders, PowerCut,
                         ::testing::Values(Layout{"one folder", "/maps", "/maps"},
                                           Layout{"two folders", "/index", "/data"}),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                             return std::string(p.param.IndexFolder == p.param.DataFolder
                                                    ? "OneFolder"
                                                    : "TwoFolders");
                         });

// The model catches orders that would lose data: it is no check that always passes.
TEST(PowerCutModel, FindsTheFaultsOfBadOrders) {
    const std::vector<OpRecord> good = CleanRunLog("/maps");
    const TrioFiles files = TrioPaths("/maps");
    ASSERT_TRUE(Judge(good, files.Index, files.Data).Violations.empty());

    auto without = [&](FileOp op, const std::string& path) {
        std::vector<OpRecord> log = good;
        log.erase(log.begin() + static_cast<std::ptrdiff_t>(Find(log, op, path)));
        return log;
    };
    auto moved = [&](FileOp op, const std::string& path, std::size_t to) {
        std::vector<OpRecord> log = good;
        const auto from = log.begin() + static_cast<std::ptrdiff_t>(Find(log, op, path));
        const OpRecord record = *from;
        log.erase(from);
        log.insert(log.begin() + static_cast<std::ptrdiff_t>(to), record);
        return log;
    };
    const std::size_t syncIndex = Find(good, FileOp::Sync, files.NewIndex);
    const std::size_t renameIndex = Find(good, FileOp::Replace, files.Index);
    const std::vector<std::pair<std::string, std::vector<OpRecord>>> bad = {
        {"new data file never flushed", without(FileOp::Sync, files.NewData)},
        {"new index never flushed", without(FileOp::Sync, files.NewIndex)},
        {"folder never flushed",
         [&] {
             std::vector<OpRecord> log = good;
             std::erase_if(log, [](const OpRecord& r) { return r.Op == FileOp::SyncFolderOf; });
             return log;
         }()},
        {"new index flushed after its rename",
         moved(FileOp::Sync, files.NewIndex, renameIndex + 1)},
        {"index renamed before the flushes", moved(FileOp::Replace, files.Index, syncIndex)},
    };
    for (const auto& [what, log] : bad) {
        SCOPED_TRACE(what);
        const Verdict verdict = Judge(log, files.Index, files.Data);
        EXPECT_FALSE(verdict.Violations.empty());
    }
}

}  // namespace
}  // namespace quorvane::testing
