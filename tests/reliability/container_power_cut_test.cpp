// A power cut after any operation of the fold of a container kind, on the worst-case model
// of what the disk keeps that the statics' power-cut test uses: a file's bytes only up to
// its last flush, a rename or a new name only once its folder was flushed after it, and
// anything later either kept or lost. Wherever the cut falls the container's name must
// hold a complete container, the old or the new one; a commit record that may survive
// must name a new container that survives complete under its own name, so that the next
// run can put it in place; and once the fold is done the new container must survive.
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "engine/file_memory.h"
#include "engine/paths.h"
#include "fault_fs.h"
#include "fold_support.h"

namespace quorvane::testing {
namespace {

const std::string Dir = "/client";

std::size_t Find(const std::vector<OpRecord>& log, FileOp op, const std::string& path,
                 std::size_t from = 0) {
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].Op == op && log[i].Path == path) {
            return i;
        }
    }
    return log.size();
}

// Whether the bytes of `file` are all on the disk after the first `cut` operations: a
// flush of it follows its last write of the whole run and precedes the cut.
bool Flushed(const std::vector<OpRecord>& log, std::size_t cut, const std::string& file) {
    std::size_t lastWrite = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].Op == FileOp::Write && log[i].Path == file) {
            lastWrite = i;
        }
    }
    for (std::size_t i = lastWrite; i < cut; ++i) {
        if (log[i].Op == FileOp::Sync && log[i].Path == file) {
            return true;
        }
    }
    return false;
}

// Whether a change of `path`'s folder made by operation `at` is on the disk for certain
// after the first `cut` operations.
bool Durable(const std::vector<OpRecord>& log, std::size_t at, std::size_t cut,
             const std::string& path) {
    for (std::size_t i = at + 1; i < cut; ++i) {
        if (log[i].Op == FileOp::SyncFolderOf && FolderOf(log[i].Path) == FolderOf(path)) {
            return true;
        }
    }
    return false;
}

enum class Kept { Old, NewComplete, NewIncomplete };

// What the disk may hold at the container's name after a cut after `cut` operations.
std::set<Kept> AfterCut(const std::vector<OpRecord>& log, std::size_t cut, const std::string& name) {
    const std::size_t renamed = Find(log, FileOp::Replace, name);
    if (renamed >= cut) {
        return {Kept::Old};
    }
    const Kept fresh = Flushed(log, cut, log[renamed].Source) ? Kept::NewComplete : Kept::NewIncomplete;
    if (Durable(log, renamed, cut, name)) {
        return {fresh};
    }
    return {Kept::Old, fresh};
}

// Every way a cut anywhere in the fold whose operations are `log` breaks the promises.
std::vector<std::string> Violations(const std::vector<OpRecord>& log, const std::string& container) {
    std::vector<std::string> found;
    const std::string record = container + ".commit";
    const std::size_t renamed = Find(log, FileOp::Replace, container);
    if (renamed == log.size()) {
        return {"the container is never replaced"};
    }
    const std::string fresh = log[renamed].Source;
    const std::size_t created = Find(log, FileOp::Create, fresh);
    const std::size_t recordCreated = Find(log, FileOp::Create, record);
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        const std::string where = "cut after operation " + std::to_string(cut);
        if (AfterCut(log, cut, container).count(Kept::NewIncomplete) != 0) {
            found.push_back(where + ": the container's name may hold an incomplete container");
        }
        // A record that may be on the disk (created, its bytes flushed, the new file not
        // yet renamed) is followed by the next run: the new container must be there
        // complete, under a name that survives.
        if (recordCreated < cut && Flushed(log, cut, record) && renamed >= cut &&
            !(Flushed(log, cut, fresh) && Durable(log, created, recordCreated + 1, fresh))) {
            found.push_back(where + ": the record may survive without the complete new container");
        }
    }
    if (AfterCut(log, log.size(), container) != std::set{Kept::NewComplete}) {
        found.push_back("after the fold, the new container may not survive a cut");
    }
    return found;
}

struct CleanFold {
    std::vector<OpRecord> Log;
    std::string Container;  // its path
};

CleanFold FoldLog(const ContainerKindSample& kind) {
    MemoryFileSystem memory;
    LoadContainerKind(memory, StandardContainers(), kind, Dir);
    FaultFileSystem fs(memory);
    const InProcessFold run = FoldKindIn(fs, Dir, kind.Kind);
    EXPECT_TRUE(run.Folded) << run.Message;
    const std::string path = Dir + "/" + kind.Container;
    const auto& bytes = memory.File(path);
    EXPECT_TRUE(bytes == kind.New) << "the fold in memory differs from the reference fold";
    return {fs.Log(), path};
}

class ContainerPowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerPowerCut, EveryCutLeavesTheOldOrTheCompleteNewContainer) {
    const CleanFold fold = FoldLog(StandardContainers().Of(GetParam()));
    ASSERT_FALSE(fold.Log.empty());
    const std::vector<std::string> found = Violations(fold.Log, fold.Container);
    EXPECT_TRUE(found.empty()) << found.size() << " violations, the first: " << found.front();
    std::size_t writes = 0;
    for (const OpRecord& op : fold.Log) {
        writes += op.Op == FileOp::Write ? 1 : 0;
    }
    std::cout << GetParam() << ": " << fold.Log.size() + 1 << " cut points, " << writes
              << " writes\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerPowerCut, ::testing::Values("map", "gumps"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// The model catches orders that would lose the container: it is no check that always
// passes.
TEST(ContainerPowerCutModel, FindsTheFaultsOfBadOrders) {
    const CleanFold fold = FoldLog(StandardContainers().Of("map"));
    const std::vector<OpRecord>& good = fold.Log;
    ASSERT_TRUE(Violations(good, fold.Container).empty());
    const std::size_t renamed = Find(good, FileOp::Replace, fold.Container);
    ASSERT_LT(renamed, good.size());
    const std::string fresh = good[renamed].Source;
    const std::size_t sync = Find(good, FileOp::Sync, fresh);
    const std::size_t recordSync = Find(good, FileOp::Sync, fold.Container + ".commit");
    ASSERT_LT(sync, renamed);
    auto without = [&](std::size_t at) {
        std::vector<OpRecord> log = good;
        log.erase(log.begin() + static_cast<std::ptrdiff_t>(at));
        return log;
    };
    auto moved = [&](std::size_t from, std::size_t to) {
        std::vector<OpRecord> log = good;
        const OpRecord op = log[from];
        log.erase(log.begin() + static_cast<std::ptrdiff_t>(from));
        log.insert(log.begin() + static_cast<std::ptrdiff_t>(to), op);
        return log;
    };
    std::vector<OpRecord> noFolderFlush = good;
    std::erase_if(noFolderFlush, [](const OpRecord& op) { return op.Op == FileOp::SyncFolderOf; });
    const std::vector<std::pair<std::string, std::vector<OpRecord>>> bad = {
        {"the new container never flushed", without(sync)},
        {"the container renamed before the flush", moved(renamed, sync)},
        {"the new container flushed after the record", moved(sync, recordSync)},
        {"no folder flushed", noFolderFlush},
    };
    for (const auto& [what, log] : bad) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(Violations(log, fold.Container).empty());
    }
}

}  // namespace
}  // namespace quorvane::testing
