#include "engine/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "fixture.h"
#include "long_names.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::MessageOf;
using testing::Pattern;
using Op = MemoryFileSystem::Op;

// A fold of one to three files in a memory file system, each file's new content derived
// from its index so that every file differs.
struct Fold {
    std::vector<TransactionFile> Files;

    static Fold Of(std::vector<TransactionFile> files) { return {std::move(files)}; }

    static Bytes OldContent(std::size_t i) { return Pattern(100 + 10 * i, 1 + i); }
    static Bytes NewContent(std::size_t i) { return Pattern(3000 + 1000 * i, 50 + i); }

    void Install(MemoryFileSystem& fs) const {
        for (std::size_t i = 0; i < Files.size(); ++i) {
            fs.SetFile(Files[i].Path, OldContent(i));
        }
    }

    // One whole transaction; returns what it finished of an earlier one.
    std::string Run(FileSystem& fs, TransactionOptions options = {}) const {
        Transaction t(fs, Files, options);
        t.Create();
        for (std::size_t i = 0; i < Files.size(); ++i) {
            const Bytes bytes = NewContent(i);
            // In two pieces: the record's hash does not depend on how a file is written.
            WriteFully(t.New(i), bytes.data(), 7);
            WriteFully(t.New(i), bytes.data() + 7, bytes.size() - 7);
        }
        t.Commit();
        return t.Finished();
    }

    void ExpectReplaced(MemoryFileSystem& fs) const {
        for (std::size_t i = 0; i < Files.size(); ++i) {
            EXPECT_EQ(fs.File(Files[i].Path), NewContent(i)) << Files[i].Path;
            EXPECT_FALSE(fs.HasFile(Files[i].NewPath)) << Files[i].NewPath;
        }
        EXPECT_FALSE(fs.HasFile(Transaction::RecordPath(Files)));
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
};

const Fold Tiledata = Fold::Of({{"tiledata file", "tiledata.mul", "tiledata.new"}});
const Fold Art = Fold::Of({{"art index", "artidx.mul", "artidx.new"},
                           {"art data file", "art.mul", "art.new"},
                           {"art extra file", "artx.mul", "artx.new"}});

// Fails the `nth` operation `failing` on `failingPath`, counting from 1.
void FailAt(MemoryFileSystem& fs, Op failing, const std::string& failingPath, int nth = 1) {
    fs.BeforeOp = [failing, failingPath, nth, seen = 0](Op op, const std::string& path) mutable {
        if (op == failing && path == failingPath && ++seen == nth) {
            throw Exception("disk on fire");
        }
    };
}

TEST(Transaction, ReplacesOneOrMoreFilesAndLeavesNoRecord) {
    for (const Fold* fold : {&Tiledata, &Art}) {
        MemoryFileSystem fs;
        fold->Install(fs);
        EXPECT_EQ(fold->Run(fs), "");
        fold->ExpectReplaced(fs);
    }
}

TEST(Transaction, MessagesNameEachFileByItsNoun) {
    struct Case {
        const Fold* Files;
        Op FailingOp;
        std::string FailingPath, Message;
        int Nth = 1;
    } cases[] = {
        {&Tiledata, Op::Replace, "tiledata.mul",
         "disk on fire. Nothing was replaced; the complete new file is tiledata.new"},
        {&Tiledata, Op::SyncFolderOf, "tiledata.mul",
         "disk on fire. The file was replaced, but the change may not survive a power cut"},
        // Checked before anything is created, and again before the first rename.
        {&Art, Op::Check, "artx.mul", "disk on fire"},
        {&Art, Op::Check, "artx.mul",
         "disk on fire. Nothing was replaced; the complete new files are artidx.new, art.new "
         "and artx.new",
         2},
        {&Art, Op::Replace, "art.mul",
         "disk on fire. The art index artidx.mul was already replaced and no longer matches "
         "art.mul and artx.mul; the complete new art data file is art.new and the complete new "
         "art extra file is artx.new"},
        {&Art, Op::Replace, "artx.mul",
         "disk on fire. The art index artidx.mul and the art data file art.mul were already "
         "replaced and no longer match artx.mul; the complete new art extra file is artx.new"},
        {&Art, Op::SyncFolderOf, "art.mul",
         "disk on fire. All files were replaced, but the change may not survive a power cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        MemoryFileSystem fs;
        c.Files->Install(fs);
        FailAt(fs, c.FailingOp, c.FailingPath, c.Nth);
        EXPECT_EQ(MessageOf([&] { c.Files->Run(fs); }), c.Message);
        EXPECT_EQ(fs.OpenFiles(), 0);
    }
}

// Whatever an earlier transaction left among its renames, the next one over the same files
// finishes it and then does its own work.
TEST(Transaction, TheNextOneFinishesAnInterruptedReplacement) {
    struct Case {
        std::string FailingPath;
        std::string Finished;
    } cases[] = {
        {"art.mul",
         "Finished the replacement an earlier run left unfinished: art.new was put in "
         "place of art.mul and artx.new was put in place of artx.mul"},
        {"artx.mul",
         "Finished the replacement an earlier run left unfinished: artx.new was put in place of "
         "artx.mul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FailingPath);
        MemoryFileSystem fs;
        Art.Install(fs);
        FailAt(fs, Op::Replace, c.FailingPath);
        EXPECT_NE(MessageOf([&] { Art.Run(fs); }), "(no exception)");
        EXPECT_TRUE(fs.HasFile(Transaction::RecordPath(Art.Files)));
        fs.BeforeOp = nullptr;
        {
            // The old files it hands out are the finished ones.
            Transaction next(fs, Art.Files);
            EXPECT_EQ(next.Finished(), c.Finished);
            for (std::size_t i = 0; i < Art.Files.size(); ++i) {
                Bytes read(Fold::NewContent(i).size() + 1);
                EXPECT_EQ(next.Old(i).Size(), Fold::NewContent(i).size());
                ASSERT_FALSE(TryReadExactly(next.Old(i), 0, read.data(), read.size()));
                read.pop_back();
                ASSERT_TRUE(TryReadExactly(next.Old(i), 0, read.data(), read.size()));
                EXPECT_EQ(read, Fold::NewContent(i));
            }
            EXPECT_FALSE(fs.HasFile(Transaction::RecordPath(Art.Files)));
        }
        EXPECT_EQ(Art.Run(fs), "");
        Art.ExpectReplaced(fs);
    }
}

// The record describes the bytes that reached each new file: a file system that takes a
// few bytes per write, with a stop between the renames, still leaves a replacement that the
// next transaction recognises and finishes.
TEST(Transaction, AReplacementWrittenInShortPiecesIsFinishedByTheNextOne) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{6}, std::size_t{1000}}) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " bytes per write");
        MemoryFileSystem fs;
        Art.Install(fs);
        fs.MaxTransfer = limit;
        FailAt(fs, Op::Replace, "art.mul");
        EXPECT_EQ(MessageOf([&] { Art.Run(fs); }),
                  "disk on fire. The art index artidx.mul was already replaced and no longer "
                  "matches art.mul and artx.mul; the complete new art data file is art.new and "
                  "the complete new art extra file is artx.new");
        fs.BeforeOp = nullptr;
        std::string finished;
        EXPECT_EQ(MessageOf([&] { finished = Transaction(fs, Art.Files).Finished(); }),
                  "(no exception)");
        EXPECT_EQ(finished,
                  "Finished the replacement an earlier run left unfinished: art.new was put in "
                  "place of art.mul and artx.new was put in place of artx.mul");
        for (std::size_t i = 0; i < Art.Files.size(); ++i) {
            EXPECT_EQ(fs.File(Art.Files[i].Path), Fold::NewContent(i)) << Art.Files[i].Path;
        }
        EXPECT_FALSE(fs.HasFile(Transaction::RecordPath(Art.Files)));
    }
}

// A failure while finishing says what was already put in place; the next one goes on.
TEST(Transaction, AFailureWhileFinishingSaysWhatWasPutInPlace) {
    struct Case {
        Op FailingOp;
        std::string FailingPath, Message;
    } cases[] = {
        {Op::Check, "artx.mul",
         "disk on fire, while finishing the replacement an earlier run left unfinished (recorded "
         "in artidx.mul.commit); nothing was changed"},
        {Op::Replace, "artx.mul",
         "disk on fire, while finishing the replacement an earlier run left unfinished (recorded "
         "in artidx.mul.commit), after art.new was put in place of art.mul; the next run goes on"},
        {Op::SyncFolderOf, "artidx.mul",
         "disk on fire, while finishing the replacement an earlier run left unfinished (recorded "
         "in artidx.mul.commit), after art.new was put in place of art.mul and artx.new was put "
         "in place of artx.mul; the next run goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        MemoryFileSystem fs;
        Art.Install(fs);
        FailAt(fs, Op::Replace, "art.mul");
        EXPECT_NE(MessageOf([&] { Art.Run(fs); }), "(no exception)");
        FailAt(fs, c.FailingOp, c.FailingPath);
        EXPECT_EQ(MessageOf([&] { Transaction t(fs, Art.Files); }), c.Message);
        EXPECT_TRUE(fs.HasFile(Transaction::RecordPath(Art.Files)));
        // The next one puts in place what is still waiting, if anything.
        fs.BeforeOp = nullptr;
        EXPECT_EQ(Art.Run(fs).empty(), c.FailingOp == Op::SyncFolderOf);
        Art.ExpectReplaced(fs);
    }
}

TEST(Transaction, KeepsBackupsOfTheReplacedFilesWhereAsked) {
    MemoryFileSystem fs;
    Art.Install(fs);
    Art.Run(fs, {.KeepBackups = true});
    Art.ExpectReplaced(fs);
    for (std::size_t i = 0; i < Art.Files.size(); ++i) {
        EXPECT_EQ(fs.File(Art.Files[i].Path + ".bak"), Fold::OldContent(i));
    }
    // A backup's own path, where one is given.
    MemoryFileSystem named;
    const Fold statics = Fold::Of({{"statics index", "staidx0.mul", "staidx0.new", "staidx0.bak"}});
    statics.Install(named);
    statics.Run(named, {.KeepBackups = true});
    EXPECT_EQ(named.File("staidx0.bak"), Fold::OldContent(0));
    EXPECT_FALSE(named.HasFile("staidx0.mul.bak"));
    // Without the option nothing is kept.
    MemoryFileSystem plain;
    Tiledata.Install(plain);
    Tiledata.Run(plain);
    EXPECT_FALSE(plain.HasFile("tiledata.mul.bak"));
}

using testing::InLongFolder;
using testing::LongFolder;
using testing::Room;
using testing::TooLong;

// Every name a transaction may make is checked before anything is opened or made: the
// record, each new file and, where backups are kept, each backup and its staging link.
TEST(Transaction, RefusesANameTooLongBeforeOpeningAnything) {
    struct Case {
        const char* what;
        std::vector<TransactionFile> files;
        TransactionOptions options;
        std::string message;  // empty: the transaction runs
    };
    const std::string index = InLongFolder(Room - 4);
    const std::string data = InLongFolder(Room - 7);
    const Case cases[] = {
        {"the record", {{"art index", index, InLongFolder(3)}}, {}, TooLong(index + ".commit", 3)},
        {"a new file",
         {{"art index", InLongFolder(3), InLongFolder(4)},
          {"art data file", InLongFolder(5), InLongFolder(Room + 1)}},
         {},
         TooLong(InLongFolder(Room + 1), 1)},
        {"no backups kept", {{"art data file", data, InLongFolder(3)}}, {}, ""},
        {"a backup's staging link",
         {{"art data file", data, InLongFolder(3)}},
         {.KeepBackups = true},
         TooLong(data + ".bak.tmp", 1)},
        {"the longest names", {{"art index", InLongFolder(Room - 7), InLongFolder(Room)}}, {}, ""},
    };
    for (const Case& c : cases) {
        MemoryFileSystem fs;
        const Fold fold = Fold::Of(c.files);
        fold.Install(fs);
        std::vector<std::string> calls;
        fs.BeforeOp = [&calls](Op op, const std::string& path) {
            if (op == Op::Open || op == Op::Create) {
                calls.push_back(path);
            }
        };
        if (c.message.empty()) {
            fold.Run(fs, c.options);
            fold.ExpectReplaced(fs);
            continue;
        }
        EXPECT_EQ(MessageOf([&] { fold.Run(fs, c.options); }), c.message) << c.what;
        EXPECT_TRUE(calls.empty()) << c.what << ": opened or made " << calls.front();
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(fs.File(c.files[i].Path), Fold::OldContent(i)) << c.what;
            EXPECT_FALSE(fs.HasFile(c.files[i].NewPath)) << c.what;
        }
    }
}

// A backup that exists already holds the file from before the first run that kept one: a
// later run keeps it as it is and says so, and keeps the others' backups as usual.
TEST(Transaction, KeepsAnEarlierBackupAsItIs) {
    MemoryFileSystem fs;
    Art.Install(fs);
    fs.SetFile("art.mul.bak", Bytes{1});
    fs.SetFile("artx.mul.bak", Bytes{2});
    fs.SetReadOnly("artx.mul.bak", true);  // kept, so it never needs replacing
    Transaction t(fs, Art.Files, {.KeepBackups = true});
    t.Create();
    for (std::size_t i = 0; i < Art.Files.size(); ++i) {
        const Bytes bytes = Fold::NewContent(i);
        WriteFully(t.New(i), bytes.data(), bytes.size());
    }
    t.Commit();
    EXPECT_EQ(t.BackupsKept(), (std::vector<std::string>{"art.mul.bak", "artx.mul.bak"}));
    EXPECT_EQ(fs.File("artidx.mul.bak"), Fold::OldContent(0));
    EXPECT_EQ(fs.File("art.mul.bak"), Bytes{1});
    EXPECT_EQ(fs.File("artx.mul.bak"), Bytes{2});
    for (std::size_t i = 0; i < Art.Files.size(); ++i) {
        EXPECT_EQ(fs.File(Art.Files[i].Path), Fold::NewContent(i));
    }
}

// A caller that fails while writing leaves nothing behind: the new files it created go.
TEST(Transaction, NewFilesGoWhenTheCallerFailsBeforeCommitting) {
    MemoryFileSystem fs;
    Art.Install(fs);
    fs.SetFile("art.new", Bytes{9});  // a leftover: emptied, rewritten, then removed
    {
        Transaction t(fs, Art.Files);
        t.Create();
        WriteFully(t.New(0), "abc", 3);
    }
    EXPECT_FALSE(fs.HasFile("artidx.new"));
    EXPECT_FALSE(fs.HasFile("art.new"));
    EXPECT_FALSE(fs.HasFile("artx.new"));
    for (std::size_t i = 0; i < Art.Files.size(); ++i) {
        EXPECT_EQ(fs.File(Art.Files[i].Path), Fold::OldContent(i));
    }
    EXPECT_EQ(fs.OpenFiles(), 0);
}

// The record of a transaction that stopped after writing it and before its first rename.
Bytes RecordBeforeTheRenames(MemoryFileSystem& fs, const Fold& fold) {
    const std::string record = Transaction::RecordPath(fold.Files);
    fs.BeforeOp = [&](Op op, const std::string& path) {
        if ((op == Op::Replace && path == fold.Files[0].Path) ||
            (op == Op::Remove && path == record)) {
            throw Exception("killed");
        }
    };
    EXPECT_NE(MessageOf([&] { fold.Run(fs); }), "(no exception)");
    fs.BeforeOp = nullptr;
    return fs.File(record);
}

// A record is flushed before any rename, so one cut short at any length means nothing was
// replaced: it is dropped, and the run goes on. A complete one that was changed afterwards
// stops the run.
TEST(Transaction, ARecordCutShortIsDroppedAndADamagedOneStopsTheRun) {
    MemoryFileSystem model;
    Art.Install(model);
    const Bytes record = RecordBeforeTheRenames(model, Art);
    const std::string recordPath = Transaction::RecordPath(Art.Files);
    ASSERT_GT(record.size(), 100u);
    for (std::size_t length = 0; length < record.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        MemoryFileSystem fs;
        Art.Install(fs);
        fs.SetFile(recordPath, Bytes(record.begin(), record.begin() + length));
        EXPECT_EQ(Art.Run(fs), "");
        Art.ExpectReplaced(fs);
        // Its unflushed end lost as zero bytes, as a power cut may leave it.
        MemoryFileSystem zeroed;
        Art.Install(zeroed);
        Bytes cut(record.begin(), record.begin() + length);
        cut.resize(record.size(), 0);
        zeroed.SetFile(recordPath, cut);
        EXPECT_EQ(Art.Run(zeroed), "");
        Art.ExpectReplaced(zeroed);
    }
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{40}, record.size() / 2, record.size() - 10}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " changed");
        MemoryFileSystem fs;
        Art.Install(fs);
        Bytes damaged = record;
        damaged[at] = damaged[at] == 'a' ? 'b' : 'a';
        fs.SetFile(recordPath, damaged);
        EXPECT_EQ(MessageOf([&] { Transaction t(fs, Art.Files); }),
                  at == 0 ? "The file artidx.mul.commit is no replacement record of this program; "
                            "nothing was changed"
                          : "The record artidx.mul.commit of a replacement an earlier run left "
                            "unfinished is damaged; nothing was changed");
        EXPECT_EQ(fs.File(recordPath), damaged);
    }
}

// A record dropped because nothing was replaced is gone from the disk before the new files
// it describes are emptied: a power cut in between must not leave the record with files
// that no longer match it.
TEST(Transaction, ADroppedRecordIsGoneForGoodBeforeTheNewFilesAreEmptied) {
    MemoryFileSystem fs;
    Art.Install(fs);
    RecordBeforeTheRenames(fs, Art);
    std::vector<std::pair<Op, std::string>> ops;
    fs.BeforeOp = [&ops](Op op, const std::string& path) {
        if (op == Op::Remove || op == Op::SyncFolderOf || op == Op::Create) {
            ops.emplace_back(op, path);
        }
    };
    Art.Run(fs);
    Art.ExpectReplaced(fs);
    ASSERT_GE(ops.size(), 3u);
    const std::vector<std::pair<Op, std::string>> first(ops.begin(), ops.begin() + 3);
    const std::vector<std::pair<Op, std::string>> expected = {{Op::Remove, "artidx.mul.commit"},
                                                              {Op::SyncFolderOf, "artidx.mul"},
                                                              {Op::Create, "artidx.new"}};
    EXPECT_EQ(first, expected);
}

TEST(Transaction, ARecordOfOtherFilesStopsTheRun) {
    MemoryFileSystem fs;
    Art.Install(fs);
    RecordBeforeTheRenames(fs, Art);
    std::vector<TransactionFile> fewer(Art.Files.begin(), Art.Files.begin() + 2);
    EXPECT_EQ(MessageOf([&] { Transaction t(fs, fewer); }),
              "An earlier run left the replacement of the art index artidx.mul, the art data file "
              "art.mul and the art extra file artx.mul unfinished (recorded in "
              "artidx.mul.commit), and this run names other files; nothing was changed");
    EXPECT_TRUE(fs.HasFile("artidx.mul.commit"));
}

}  // namespace
}  // namespace quorvane
