// A power cut after any operation of a replacement, and then the next run: on a worst-case
// model of what the disk keeps, every state the cut may leave must be one that the next
// run's check of the commit record sorts out by itself, ending with the old pair or the new
// pair at the old names, never a mixed one and never a stop that asks for hand work.
//
// The model: a file's bytes survive only once it was flushed after its last write (before
// that it may hold what was written, zeros or nothing); a change of a folder (a file
// created, renamed or removed) survives for certain only once that folder was flushed
// after it; the folder changes after that are each kept or lost, independently, and the
// kept ones take effect in their order (a rename whose file is gone does nothing).
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "common.h"
#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/transaction.h"

namespace quorvane::testing {
namespace {

using Op = MemoryFileSystem::Op;

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

struct Event {
    Op Kind;
    std::string Path;
};

// Two files, each replaced by a new one of another size, in one folder or in two.
struct Pair {
    std::vector<TransactionFile> Files;
    Bytes Old[2] = {Pattern(120, 1), Pattern(300, 2)};
    Bytes New[2] = {Pattern(120, 3), Pattern(450, 4)};

    explicit Pair(const std::string& indexFolder, const std::string& dataFolder)
        : Files{{"statics index", indexFolder + "/staidx0.mul", indexFolder + "/staidx0.new"},
                {"statics data file", dataFolder + "/statics0.mul", dataFolder + "/statics0.new"}} {
    }

    std::string Record() const { return Transaction::RecordPath(Files); }

    // A whole replacement; each file is written in one piece.
    void Run(FileSystem& fs) const {
        Transaction t(fs, Files);
        t.Create();
        for (std::size_t i = 0; i < 2; ++i) {
            WriteFully(t.New(i), New[i].data(), New[i].size());
        }
        t.Commit();
    }

    // Which of its two files an old name holds: 0 the old one, 1 the new one.
    std::optional<int> Holds(MemoryFileSystem& fs, std::size_t i) const {
        if (!fs.HasFile(Files[i].Path)) {
            return std::nullopt;
        }
        const Bytes& held = fs.File(Files[i].Path);
        if (held == Old[i]) {
            return 0;
        }
        if (held == New[i]) {
            return 1;
        }
        return std::nullopt;
    }
};

// The operations of a clean replacement, and the bytes of the record it wrote.
struct Recorded {
    std::vector<Event> Events;
    Bytes Record;
};

Recorded Record(const Pair& pair) {
    MemoryFileSystem fs;
    for (std::size_t i = 0; i < 2; ++i) {
        fs.SetFile(pair.Files[i].Path, pair.Old[i]);
    }
    Recorded recorded;
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (op == Op::Remove && path == pair.Record()) {
            recorded.Record = fs.File(path);
        }
        if (op != Op::Exists && op != Op::Open && op != Op::Size && op != Op::Read &&
            op != Op::Check) {
            recorded.Events.push_back({op, path});
        }
    };
    pair.Run(fs);
    return recorded;
}

// Every state of the disk that a cut after the first `cut` events may leave, each given to
// `visit` as the files it holds.
void ForEachStateAfterCut(const Pair& pair, const Recorded& run, std::size_t cut,
                          const std::function<void(const std::map<std::string, Bytes>&)>& visit) {
    const std::vector<Event>& events = run.Events;
    // The files: 0 and 1 the old ones, then one per creation, known by the event index.
    auto contentOf = [&](const std::string& path) -> const Bytes& {
        return path == pair.Record() ? run.Record
                                     : (path == pair.Files[0].NewPath ? pair.New[0] : pair.New[1]);
    };
    struct Change {
        std::size_t At;
        bool Certain;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0; i < cut; ++i) {
        const Op kind = events[i].Kind;
        if (kind != Op::Create && kind != Op::Replace && kind != Op::Remove) {
            continue;
        }
        bool flushed = false;
        for (std::size_t j = i + 1; j < cut; ++j) {
            flushed = flushed || (events[j].Kind == Op::SyncFolderOf &&
                                  FolderOf(events[j].Path) == FolderOf(events[i].Path));
        }
        changes.push_back({i, flushed});
    }
    std::vector<std::size_t> uncertain;
    for (std::size_t c = 0; c < changes.size(); ++c) {
        if (!changes[c].Certain) {
            uncertain.push_back(c);
        }
    }
    // What a created file may hold: nothing before its write; after it, its bytes for
    // certain once flushed, else its bytes, zeros or nothing.
    auto variants = [&](std::size_t created) {
        const std::string& path = events[created].Path;
        bool written = false, flushed = false;
        for (std::size_t j = created + 1; j < cut; ++j) {
            if (events[j].Path == path && events[j].Kind == Op::Write) {
                written = true;
                flushed = false;
            }
            if (events[j].Path == path && events[j].Kind == Op::Sync && written) {
                flushed = true;
            }
        }
        const Bytes& full = contentOf(path);
        if (!written) {
            return std::vector<Bytes>{{}};
        }
        if (flushed) {
            return std::vector<Bytes>{full};
        }
        return std::vector<Bytes>{full, Bytes(full.size(), 0), {}};
    };

    for (std::size_t mask = 0; mask < (std::size_t{1} << uncertain.size()); ++mask) {
        std::vector<bool> kept(changes.size());
        for (std::size_t c = 0; c < changes.size(); ++c) {
            kept[c] = changes[c].Certain;
        }
        for (std::size_t u = 0; u < uncertain.size(); ++u) {
            kept[uncertain[u]] = (mask >> u & 1) != 0;
        }
        // The names: which file each holds, -1 and -2 for the old ones.
        std::map<std::string, long> names = {{pair.Files[0].Path, -1}, {pair.Files[1].Path, -2}};
        for (std::size_t c = 0; c < changes.size(); ++c) {
            if (!kept[c]) {
                continue;
            }
            const Event& e = events[changes[c].At];
            if (e.Kind == Op::Create) {
                names[e.Path] = static_cast<long>(changes[c].At);
            } else if (e.Kind == Op::Remove) {
                names.erase(e.Path);
            } else {
                const std::string& source =
                    e.Path == pair.Files[0].Path ? pair.Files[0].NewPath : pair.Files[1].NewPath;
                if (const auto it = names.find(source); it != names.end()) {
                    names[e.Path] = it->second;
                    names.erase(source);
                }
            }
        }
        // Each created file at a name, with every content it may have.
        std::vector<std::pair<std::string, std::vector<Bytes>>> choices;
        std::map<std::string, Bytes> fixed;
        for (const auto& [name, file] : names) {
            if (file < 0) {
                fixed[name] = pair.Old[static_cast<std::size_t>(-file - 1)];
            } else {
                choices.emplace_back(name, variants(static_cast<std::size_t>(file)));
            }
        }
        std::function<void(std::size_t, std::map<std::string, Bytes>&)> each =
            [&](std::size_t k, std::map<std::string, Bytes>& files) {
                if (k == choices.size()) {
                    visit(files);
                    return;
                }
                for (const Bytes& content : choices[k].second) {
                    files[choices[k].first] = content;
                    each(k + 1, files);
                }
                files.erase(choices[k].first);
            };
        each(0, fixed);
    }
}

struct Verdict {
    std::vector<std::string> Violations;
    std::size_t States = 0;
};

// The next run after every state of every cut: its check must leave both old names holding
// the old pair or the new pair, and a whole run after it must complete.
Verdict Judge(const Pair& pair, const Recorded& run) {
    Verdict verdict;
    for (std::size_t cut = 0; cut <= run.Events.size(); ++cut) {
        ForEachStateAfterCut(pair, run, cut, [&](const std::map<std::string, Bytes>& files) {
            ++verdict.States;
            MemoryFileSystem fs;
            for (const auto& [name, bytes] : files) {
                fs.SetFile(name, bytes);
            }
            const std::string where = "cut after event " + std::to_string(cut);
            try {
                Transaction next(fs, pair.Files);
                const auto a = pair.Holds(fs, 0), b = pair.Holds(fs, 1);
                if (!a || !b || *a != *b) {
                    verdict.Violations.push_back(where + ": the next run left a mixed pair");
                    return;
                }
            } catch (const Exception& e) {
                verdict.Violations.push_back(where + ": the next run stopped: " + e.Message());
                return;
            }
            try {
                pair.Run(fs);
            } catch (const Exception& e) {
                verdict.Violations.push_back(where + ": a run after it failed: " + e.Message());
            }
        });
    }
    return verdict;
}

std::size_t FindEvent(const std::vector<Event>& events, Op kind, const std::string& path) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].Kind == kind && events[i].Path == path) {
            return i;
        }
    }
    return events.size();
}

TEST(PowerCutRecovery, TheNextRunSortsOutEveryStateACutMayLeave) {
    for (const auto& [indexFolder, dataFolder] :
         {std::pair{"/maps", "/maps"}, std::pair{"/index", "/data"}}) {
        SCOPED_TRACE(std::string(indexFolder) + " and " + dataFolder);
        const Pair pair(indexFolder, dataFolder);
        const Recorded run = Record(pair);
        ASSERT_FALSE(run.Record.empty());
        const Verdict verdict = Judge(pair, run);
        EXPECT_TRUE(verdict.Violations.empty())
            << verdict.Violations.size() << " violations, the first: " << verdict.Violations[0];
        std::cout << indexFolder << " and " << dataFolder << ": " << run.Events.size() + 1
                  << " cut points, " << verdict.States << " states of the disk\n";
    }
}

// Without the record's flushes the same model finds states that the next run cannot sort
// out: the check above is no check that always passes.
TEST(PowerCutRecovery, TheModelFindsTheFaultsOfBadOrders) {
    const Pair oneFolder("/maps", "/maps");
    const Pair twoFolders("/index", "/data");
    auto without = [](const Pair& pair, Op kind, const std::string& path) {
        Recorded run = Record(pair);
        const std::size_t at = FindEvent(run.Events, kind, path);
        EXPECT_LT(at, run.Events.size());
        run.Events.erase(run.Events.begin() + static_cast<std::ptrdiff_t>(at));
        return run;
    };
    const std::vector<std::tuple<std::string, const Pair*, Recorded>> bad = {
        {"record never flushed", &oneFolder, without(oneFolder, Op::Sync, oneFolder.Record())},
        {"record's folder not flushed before the renames", &oneFolder,
         without(oneFolder, Op::SyncFolderOf, oneFolder.Record())},
        {"new data file's folder not flushed before the renames", &twoFolders,
         without(twoFolders, Op::SyncFolderOf, twoFolders.Files[1].NewPath)},
    };
    for (const auto& [what, pair, run] : bad) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(Judge(*pair, run).Violations.empty());
    }
}

}  // namespace
}  // namespace quorvane::testing
