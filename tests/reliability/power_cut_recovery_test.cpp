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
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "common.h"
#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/paths.h"
#include "engine/transaction.h"

namespace quorvane::testing {
namespace {

using Op = MemoryFileSystem::Op;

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

using Disk = std::map<std::string, Bytes>;

// The operations of one run, from a disk on which everything is on disk for certain, and the
// bytes of each file it created as that file was flushed.
struct Recorded {
    Disk Start;
    std::vector<Event> Events;
    Disk Written;
};

Recorded RecordRun(const Disk& start, const std::function<void(FileSystem&)>& run) {
    MemoryFileSystem fs;
    for (const auto& [name, bytes] : start) {
        fs.SetFile(name, bytes);
    }
    Recorded recorded{start, {}, {}};
    std::set<std::string> created;
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if (op == Op::Create) {
            created.insert(path);
        }
        if (op == Op::Sync && created.count(path) != 0) {
            recorded.Written[path] = fs.File(path);
        }
        if (op != Op::Exists && op != Op::Open && op != Op::Size && op != Op::Read &&
            op != Op::Check) {
            recorded.Events.push_back({op, path});
        }
    };
    run(fs);
    return recorded;
}

// A clean replacement of the old pair.
Recorded Record(const Pair& pair) {
    return RecordRun({{pair.Files[0].Path, pair.Old[0]}, {pair.Files[1].Path, pair.Old[1]}},
                     [&pair](FileSystem& fs) { pair.Run(fs); });
}

// Every state of the disk that a cut after the first `cut` events may leave, each given to
// `visit` as the files it holds.
void ForEachStateAfterCut(const Pair& pair, const Recorded& run, std::size_t cut,
                          const std::function<void(const Disk&)>& visit) {
    const std::vector<Event>& events = run.Events;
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
        if (!written) {
            return std::vector<Bytes>{{}};
        }
        const Bytes& full = run.Written.at(path);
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
        // The names: which file each holds, as the name it had at the start or the index of
        // the event that created it.
        using Origin = std::variant<std::string, std::size_t>;
        std::map<std::string, Origin> names;
        for (const auto& [name, bytes] : run.Start) {
            names[name] = name;
        }
        for (std::size_t c = 0; c < changes.size(); ++c) {
            if (!kept[c]) {
                continue;
            }
            const Event& e = events[changes[c].At];
            if (e.Kind == Op::Create) {
                names[e.Path] = changes[c].At;
            } else if (e.Kind == Op::Remove) {
                names.erase(e.Path);
            } else {
                const std::string& source =
                    e.Path == pair.Files[0].Path ? pair.Files[0].NewPath : pair.Files[1].NewPath;
                if (const auto it = names.find(source); it != names.end()) {
                    const Origin moved = it->second;
                    names.erase(it);
                    names[e.Path] = moved;
                }
            }
        }
        // Each created file at a name, with every content it may have.
        std::vector<std::pair<std::string, std::vector<Bytes>>> choices;
        Disk fixed;
        for (const auto& [name, origin] : names) {
            if (const auto* started = std::get_if<std::string>(&origin)) {
                fixed[name] = run.Start.at(*started);
            } else {
                choices.emplace_back(name, variants(std::get<std::size_t>(origin)));
            }
        }
        std::function<void(std::size_t, Disk&)> each = [&](std::size_t k, Disk& files) {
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

// Every state that a cut anywhere in `run` may leave, each once.
std::set<Disk> StatesAfterAnyCut(const Pair& pair, const Recorded& run) {
    std::set<Disk> states;
    for (std::size_t cut = 0; cut <= run.Events.size(); ++cut) {
        ForEachStateAfterCut(pair, run, cut, [&](const Disk& files) { states.insert(files); });
    }
    return states;
}

struct Verdict {
    std::vector<std::string> Violations;
    std::size_t States = 0;
    std::size_t Finishes = 0;  // next runs that renamed a file, in JudgeRecovery
};

std::size_t FindEvent(const std::vector<Event>& events, Op kind, const std::string& path) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].Kind == kind && events[i].Path == path) {
            return i;
        }
    }
    return events.size();
}

// Whether `next` begins by finishing an earlier replacement: it renames the data file
// before it creates any file of its own.
bool FinishesFirst(const Pair& pair, const Recorded& next) {
    const std::size_t renamed = FindEvent(next.Events, Op::Replace, pair.Files[1].Path);
    const auto created = std::find_if(next.Events.begin(), next.Events.end(),
                                      [](const Event& e) { return e.Kind == Op::Create; });
    return renamed < static_cast<std::size_t>(created - next.Events.begin());
}

// The next run on a disk that a cut left: its check must leave both old names holding the
// old pair or the new pair, and a whole run after it must complete. Returns what went wrong,
// or nothing.
std::optional<std::string> SortsOut(const Pair& pair, const Disk& files) {
    MemoryFileSystem fs;
    for (const auto& [name, bytes] : files) {
        fs.SetFile(name, bytes);
    }
    try {
        Transaction next(fs, pair.Files);
        const auto a = pair.Holds(fs, 0), b = pair.Holds(fs, 1);
        if (!a || !b || *a != *b) {
            return "the next run left a mixed pair";
        }
    } catch (const Exception& e) {
        return "the next run stopped: " + e.Message();
    }
    try {
        pair.Run(fs);
    } catch (const Exception& e) {
        return "a run after it failed: " + e.Message();
    }
    return std::nullopt;
}

// The next run after every state of every cut of `run`.
Verdict Judge(const Pair& pair, const Recorded& run) {
    Verdict verdict;
    for (std::size_t cut = 0; cut <= run.Events.size(); ++cut) {
        ForEachStateAfterCut(pair, run, cut, [&](const Disk& files) {
            ++verdict.States;
            if (const auto wrong = SortsOut(pair, files)) {
                verdict.Violations.push_back("cut after event " + std::to_string(cut) + ": " +
                                             *wrong);
            }
        });
    }
    return verdict;
}

// A second cut, in the next run after a cut of `run`: from every state of the first cut the
// next run's operations are recorded (it finishes or drops what the first run left, then
// replaces the pair itself; `alter` may change them, to show that the model sees a bad
// order), cut anywhere, and the run after that must sort out every state left.
Verdict JudgeRecovery(const Pair& pair, const Recorded& run,
                      const std::function<void(Recorded&)>& alter = nullptr) {
    Verdict verdict;
    std::size_t first = 0;
    for (const Disk& left : StatesAfterAnyCut(pair, run)) {
        ++first;
        Recorded recovery;
        try {
            recovery = RecordRun(left, [&pair](FileSystem& fs) { pair.Run(fs); });
        } catch (const Exception&) {
            continue;  // a state the next run cannot sort out even uncut: Judge reports it
        }
        if (alter) {
            alter(recovery);
        }
        verdict.Finishes += FinishesFirst(pair, recovery);
        for (std::size_t cut = 0; cut <= recovery.Events.size(); ++cut) {
            ForEachStateAfterCut(pair, recovery, cut, [&](const Disk& files) {
                ++verdict.States;
                if (const auto wrong = SortsOut(pair, files)) {
                    verdict.Violations.push_back(
                        "state " + std::to_string(first) + " of the first cut, then a cut after " +
                        std::to_string(cut) + " of the next run's " +
                        std::to_string(recovery.Events.size()) + " events: " + *wrong);
                }
            });
        }
    }
    return verdict;
}

TEST(PowerCutRecovery, TheNextRunSortsOutEveryStateACutMayLeave) {
    for (const auto& [indexFolder, dataFolder] :
         {std::pair{"/maps", "/maps"}, std::pair{"/index", "/data"}}) {
        SCOPED_TRACE(std::string(indexFolder) + " and " + dataFolder);
        const Pair pair(indexFolder, dataFolder);
        const Recorded run = Record(pair);
        ASSERT_EQ(run.Written.count(pair.Record()), 1u);
        const Verdict verdict = Judge(pair, run);
        EXPECT_TRUE(verdict.Violations.empty())
            << verdict.Violations.size() << " violations, the first: " << verdict.Violations[0];
        std::cout << indexFolder << " and " << dataFolder << ": " << run.Events.size() + 1
                  << " cut points, " << verdict.States << " states of the disk\n";
    }
}

// A second power cut anywhere in the next run, while it finishes (or drops) what the first
// one left or does its own replacement: the run after it must still sort out every state,
// ending with one pair or the other.
TEST(PowerCutRecovery, ACutInTheNextRunWhileItFinishesIsSortedOutByTheRunAfterIt) {
    for (const auto& [indexFolder, dataFolder] :
         {std::pair{"/maps", "/maps"}, std::pair{"/index", "/data"}}) {
        SCOPED_TRACE(std::string(indexFolder) + " and " + dataFolder);
        const Pair pair(indexFolder, dataFolder);
        const Verdict verdict = JudgeRecovery(pair, Record(pair));
        EXPECT_TRUE(verdict.Violations.empty())
            << verdict.Violations.size() << " violations, the first: " << verdict.Violations[0];
        // Among the first cut's states are those between the renames, which the next run
        // finishes with a rename of its own.
        EXPECT_GT(verdict.Finishes, 0u);
        std::cout << indexFolder << " and " << dataFolder << ": " << verdict.Finishes
                  << " runs finishing a replacement, " << verdict.States
                  << " states of the disk after a second cut\n";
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
    // The same for a run that finishes an earlier replacement and removes the record right
    // after its rename, before the folders are flushed.
    for (const Pair* pair : {&oneFolder, &twoFolders}) {
        SCOPED_TRACE(pair->Files[1].Path + ": the record removed before the folders' flush");
        const Verdict verdict = JudgeRecovery(*pair, Record(*pair), [pair](Recorded& next) {
            const std::size_t renamed = FindEvent(next.Events, Op::Replace, pair->Files[1].Path);
            const std::size_t removed = FindEvent(next.Events, Op::Remove, pair->Record());
            if (FinishesFirst(*pair, next) && renamed < removed) {
                const Event remove = next.Events[removed];
                next.Events.erase(next.Events.begin() + static_cast<std::ptrdiff_t>(removed));
                next.Events.insert(next.Events.begin() + static_cast<std::ptrdiff_t>(renamed) + 1,
                                   remove);
            }
        });
        EXPECT_FALSE(verdict.Violations.empty());
    }
}

}  // namespace
}  // namespace quorvane::testing
