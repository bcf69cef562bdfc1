#include "transaction.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "copier.h"
#include "exceptions.h"
#include "paths.h"
#include "test_hooks.h"

namespace quorvane {

namespace {

std::string Text(std::uint64_t n) {
    return std::to_string(n);
}

// "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

// A 64-bit hash of a byte stream, the same however the stream is cut into pieces. It tells
// a new file from any other file at the same name; it is no defence against an attacker,
// who could as well rewrite the record. Four lanes keep it far faster than the disk.
class ContentHash {
  public:
    void Add(const unsigned char* bytes, std::size_t count) {
        length_ += count;
        if (pending_ > 0) {
            const std::size_t take = std::min(count, Stripe - pending_);
            std::memcpy(tail_ + pending_, bytes, take);
            pending_ += take;
            bytes += take;
            count -= take;
            if (pending_ < Stripe) {
                return;
            }
            Mix(tail_);
            pending_ = 0;
        }
        for (; count >= Stripe; bytes += Stripe, count -= Stripe) {
            Mix(bytes);
        }
        std::memcpy(tail_, bytes, count);
        pending_ = count;
    }

    std::uint64_t Value() const {
        std::uint64_t h = length_ * K1;
        for (const std::uint64_t lane : lanes_) {
            h = Final(h ^ lane);
        }
        for (std::size_t i = 0; i < pending_; ++i) {
            h = (h ^ tail_[i]) * K2;
        }
        return Final(h);
    }

  private:
    static constexpr std::size_t Stripe = 32;
    static constexpr std::uint64_t K1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;

    static std::uint64_t Word(const unsigned char* p) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big) {
            std::uint64_t swapped = 0;
            for (int i = 0; i < 8; ++i) {
                swapped = swapped << 8 | ((word >> (8 * i)) & 0xFF);
            }
            word = swapped;
        }
        return word;
    }

    static std::uint64_t Final(std::uint64_t h) {
        h ^= h >> 33;
        h *= K1;
        h ^= h >> 29;
        h *= K2;
        return h ^ (h >> 32);
    }

    void Mix(const unsigned char* stripe) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes_[lane] = std::rotl(lanes_[lane] ^ (Word(stripe + 8 * lane) * K2), 31) * K1;
        }
    }

    std::uint64_t lanes_[4] = {1, 2, 3, 4};
    std::uint64_t length_ = 0;
    unsigned char tail_[Stripe] = {};
    std::size_t pending_ = 0;
};

// A new file whose writes are counted and hashed on their way to the disk, so that the
// commit record can tell the file apart from any other.
class HashedFile final : public WritableFile {
  public:
    explicit HashedFile(std::unique_ptr<WritableFile> inner) : inner_(std::move(inner)) {}

    const std::string& Path() const override { return inner_->Path(); }

    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t put = inner_->Write(buffer, count);
        hash_.Add(static_cast<const unsigned char*>(buffer), put);
        size_ += put;
        return put;
    }

    void Sync() override { inner_->Sync(); }

    std::uint64_t Size() const { return size_; }
    std::uint64_t Hash() const { return hash_.Value(); }

  private:
    std::unique_ptr<WritableFile> inner_;
    ContentHash hash_;
    std::uint64_t size_ = 0;
};

// What a new file was: its size and the hash of its bytes.
struct Fingerprint {
    std::uint64_t Size = 0;
    std::uint64_t Hash = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

Fingerprint FingerprintOf(ReadableFile& file) {
    const std::uint64_t size = file.Size();
    Buffer buffer(DataWindowSize);
    ContentHash hash;
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t got = file.ReadAt(offset, buffer.data(), buffer.size());
        if (got == 0) {
            break;  // shorter than it said: the hash then tells it apart
        }
        hash.Add(buffer.data(), got);
        offset += got;
    }
    return {size, hash.Value()};
}

// The fingerprint of a file read during the check of an earlier run's record; a failure
// to read it adds `context` to its message.
Fingerprint Checked(ReadableFile& file, const std::string& context) {
    try {
        return FingerprintOf(file);
    } catch (const Exception& e) {
        throw Exception(e.Message() + context);
    }
}

// The commit record: a line naming it, the number of files, per file its noun, old path,
// new path, size and hash, and a last line with the hash of everything before it. Texts
// are written as their length, a colon and their bytes, so any path survives.
constexpr std::string_view RecordMagic = "Quorvane replacement record 1\n";
constexpr std::size_t MaxRecordSize = 1 << 20;

struct RecordEntry {
    std::string Noun, Path, NewPath;
    Fingerprint New;
};

std::string HexOf(std::uint64_t value) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = Digits[value & 15];
    }
    return text;
}

std::uint64_t HashOf(std::string_view text) {
    ContentHash hash;
    hash.Add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hash.Value();
}

std::string EncodeRecord(const std::vector<RecordEntry>& entries) {
    std::string text(RecordMagic);
    auto field = [&text](const std::string& value) {
        text += Text(value.size()) + ":" + value + "\n";
    };
    text += Text(entries.size()) + "\n";
    for (const RecordEntry& entry : entries) {
        field(entry.Noun);
        field(entry.Path);
        field(entry.NewPath);
        text += Text(entry.New.Size) + " " + HexOf(entry.New.Hash) + "\n";
    }
    text += "end " + HexOf(HashOf(text)) + "\n";
    return text;
}

// Reads a record back; nullopt when it is incomplete or damaged.
class RecordReader {
  public:
    explicit RecordReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<RecordEntry>> Entries() {
        if (!Skip(RecordMagic)) {
            return std::nullopt;
        }
        const auto count = Number('\n');
        if (!count || *count == 0 || *count > 1000) {
            return std::nullopt;
        }
        std::vector<RecordEntry> entries(*count);
        for (RecordEntry& entry : entries) {
            const auto noun = Field(), path = Field(), newPath = Field();
            const auto size = Number(' '), hash = Hex('\n');
            if (!noun || !path || !newPath || !size || !hash) {
                return std::nullopt;
            }
            entry = {*noun, *path, *newPath, {*size, *hash}};
        }
        const std::size_t body = at_;
        const auto sum = Skip("end ") ? Hex('\n') : std::nullopt;
        if (!sum || at_ != text_.size() || *sum != HashOf(text_.substr(0, body))) {
            return std::nullopt;
        }
        return entries;
    }

  private:
    bool Skip(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    std::optional<std::uint64_t> Number(char end) {
        std::uint64_t value = 0;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 19) {
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
        }
        if (at_ == start || at_ >= text_.size() || text_[at_] != end) {
            return std::nullopt;
        }
        ++at_;
        return value;
    }

    std::optional<std::uint64_t> Hex(char end) {
        std::uint64_t value = 0;
        for (int i = 0; i < 16; ++i, ++at_) {
            if (at_ >= text_.size()) {
                return std::nullopt;
            }
            const char c = text_[at_];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value << 4 | static_cast<std::uint64_t>(digit);
        }
        if (at_ >= text_.size() || text_[at_] != end) {
            return std::nullopt;
        }
        ++at_;
        return value;
    }

    std::optional<std::string> Field() {
        const auto length = Number(':');
        if (!length || *length > text_.size() - at_ || text_.size() - at_ - *length < 1 ||
            text_[at_ + *length] != '\n') {
            return std::nullopt;
        }
        std::string value(text_.substr(at_, *length));
        at_ += *length + 1;
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// True when `text` ends with a record's last line, complete: a record cut short by a crash
// or a power cut never does.
bool EndsAsARecord(std::string_view text) {
    constexpr std::size_t last = 4 + 16 + 1;  // "end ", the hash, the newline
    if (text.size() < last + 1 || text.back() != '\n' || text[text.size() - last - 1] != '\n' ||
        text.substr(text.size() - last, 4) != "end ") {
        return false;
    }
    const std::string_view hash = text.substr(text.size() - 17, 16);
    return hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What finishing an earlier run's replacement did, as it continues "Finished" or "finished".
std::string EarlierFinishedText(const std::vector<std::string>& renamed) {
    return "the replacement an earlier run left unfinished: " + JoinAnd(renamed);
}

}  // namespace

struct Transaction::State {
    FileSystem& Fs;
    std::vector<TransactionFile> Files;
    TransactionOptions Options;
    std::string Record;
    std::vector<std::unique_ptr<ReadableFile>> Old;
    std::vector<std::unique_ptr<HashedFile>> New;  // null until created
    bool Complete = false;       // the new files are written and flushed: they stay on failure
    bool RecordCreated = false;  // this transaction's record exists
    std::string Finished;
    std::string FinishedWork;  // what Finished says, as it continues "finished"
    std::vector<std::string> BackupsKept;  // the backups that existed and were kept as they were

    // The constructor's steps, in run order.
    void OpenOldFiles();
    void FinishEarlier();

    // FinishEarlier's steps, in run order.
    std::string ReadEarlierRecord() const;
    void DropCutShortRecord(const std::string& text) const;
    void CheckSameFiles(const std::vector<RecordEntry>& entries) const;
    std::vector<bool> FilesToRename(const std::vector<RecordEntry>& entries);
    void DropUnusedRecord() const;
    std::vector<std::string> FinishRenames(const std::vector<bool>& toRename);
    void ReopenRenamed(const std::vector<bool>& toRename, const std::vector<std::string>& renamed);

    // Commit's steps, in run order.
    void DropOldCaches();
    void SyncNewFiles();
    void CheckReplaceable();
    void KeepBackups();
    void WriteRecord();
    void ReplaceFirst();
    void ReplaceTheRest();
    void SyncReplacedFolders();
    void RemoveRecord();

    // The messages' parts.
    std::string Recorded(const std::vector<RecordEntry>& entries) const;
    std::string Checking() const;
    std::string Finishing() const;
    std::string NothingReplaced() const;
    std::string AlreadyReplaced(std::size_t failed) const;
};

std::vector<std::string> Transaction::NamesMade(const std::vector<TransactionFile>& files,
                                                const TransactionOptions& options) {
    std::vector<std::string> names;
    for (const TransactionFile& file : files) {
        names.push_back(file.NewPath);
    }
    names.push_back(RecordPath(files));
    if (options.KeepBackups) {
        for (const TransactionFile& file : files) {
            names.push_back(file.Path + ".bak");
            names.push_back(file.Path + ".bak.tmp");
        }
    }
    return names;
}

std::string Transaction::RecordPath(const std::vector<TransactionFile>& files) {
    return files.at(0).Path + ".commit";
}

Transaction::Transaction(FileSystem& fileSystem, std::vector<TransactionFile> files,
                         TransactionOptions options)
    : state_(std::make_unique<State>(
          State{fileSystem, std::move(files), options, {}, {}, {}, false, false, {}, {}, {}})) {
    State& s = *state_;
    if (s.Files.empty()) {
        throw Exception("A replacement needs at least one file");
    }
    s.Record = RecordPath(s.Files);
    // A name too long for the system is refused before anything is opened or made, not
    // after all the work, when the record is written.
    CheckNewPaths(NamesMade(s.Files, s.Options));
    s.OpenOldFiles();
    s.New.resize(s.Files.size());
    s.FinishEarlier();
}

Transaction::~Transaction() {
    State& s = *state_;
    if (s.Complete) {
        return;
    }
    for (std::size_t i = 0; i < s.New.size(); ++i) {
        if (s.New[i]) {
            s.New[i].reset();  // closed first: some systems remove no open file
            try {
                s.Fs.Remove(s.Files[i].NewPath);
            } catch (const Exception&) {
                // Left as any leftover: the next run empties and rewrites it.
            }
        }
    }
}

const std::string& Transaction::Finished() const {
    return state_->Finished;
}

const std::string& Transaction::FinishedWork() const {
    return state_->FinishedWork;
}

std::string BackupPathOf(const TransactionFile& file) {
    return file.BackupPath.empty() ? file.Path + ".bak" : file.BackupPath;
}

void CheckReplaceableFiles(FileSystem& fs, const std::vector<TransactionFile>& files,
                           const TransactionOptions&) {
    // An existing backup is kept, never replaced: only the old files need checking.
    for (const TransactionFile& file : files) {
        fs.CheckReplaceable("", file.Path);
    }
}

const std::vector<std::string>& Transaction::BackupsKept() const {
    return state_->BackupsKept;
}

void SayEarlierReplacementFinished(Exception& failure, const Transaction& transaction) {
    if (!transaction.FinishedWork().empty()) {
        failure.Extend(". Before that, the run finished " + transaction.FinishedWork());
    }
}

std::size_t Transaction::FileCount() const {
    return state_->Files.size();
}

const TransactionFile& Transaction::File(std::size_t i) const {
    return state_->Files.at(i);
}

ReadableFile& Transaction::Old(std::size_t i) {
    return *state_->Old.at(i);
}

void Transaction::Create() {
    State& s = *state_;
    CheckReplaceableFiles(s.Fs, s.Files, s.Options);
    for (std::size_t i = 0; i < s.Files.size(); ++i) {
        s.New[i] =
            std::make_unique<HashedFile>(s.Fs.CreateExclusive(s.Files[i].NewPath, s.Files[i].Path));
    }
}

WritableFile& Transaction::New(std::size_t i) {
    return *state_->New.at(i);
}

void Transaction::Commit() {
    State& s = *state_;
    s.DropOldCaches();
    s.SyncNewFiles();
    try {
        s.CheckReplaceable();
        s.KeepBackups();
        s.WriteRecord();
        s.ReplaceFirst();
    } catch (const Exception& e) {
        s.RemoveRecord();
        throw Exception(e.Message() + s.NothingReplaced());
    }
    s.ReplaceTheRest();
    s.SyncReplacedFolders();
    s.RemoveRecord();
}

// The old files are held from the start, so that no other run can change or replace them
// while this one reads them; the check of an earlier run's record reads them too.
void Transaction::State::OpenOldFiles() {
    for (const TransactionFile& file : Files) {
        Old.push_back(Fs.OpenExclusive(file.Path));
    }
}

// An earlier run that stopped after writing its record left either the record alone (cut
// short, or before its first rename) or some of its renames undone. Each file is checked
// against the record before anything changes.
void Transaction::State::FinishEarlier() {
    if (!Fs.FileExists(Record)) {
        return;
    }
    const std::string text = ReadEarlierRecord();
    const auto entries = RecordReader(text).Entries();
    if (!entries) {
        DropCutShortRecord(text);
        return;
    }
    CheckSameFiles(*entries);
    const std::vector<bool> toRename = FilesToRename(*entries);
    if (std::find(toRename.begin(), toRename.end(), false) == toRename.end()) {
        DropUnusedRecord();
        return;
    }
    const std::vector<std::string> renamed = FinishRenames(toRename);
    if (!renamed.empty()) {
        FinishedWork = EarlierFinishedText(renamed);
        Finished = "Finished " + FinishedWork;
    }
    ReopenRenamed(toRename, renamed);
}

std::string Transaction::State::ReadEarlierRecord() const {
    std::unique_ptr<ReadableFile> file;
    try {
        file = Fs.OpenExclusive(Record);
    } catch (const Exception&) {
        throw Exception("Cannot read " + Record +
                        ", the record of a replacement an earlier run left unfinished (it "
                        "cannot be opened or is held by another program); nothing was changed");
    }
    std::string text;
    try {
        const std::uint64_t size = file->Size();
        if (size > MaxRecordSize) {
            throw Exception("The file " + Record +
                            " is no replacement record of this program; nothing was changed");
        }
        text.resize(static_cast<std::size_t>(size));
        if (!TryReadExactly(*file, 0, text.data(), text.size())) {
            text.clear();
        }
    } catch (const Exception& e) {
        throw Exception(e.Message() + Checking());
    }
    return text;
}

// A record that does not read back whole: another program's file and a damaged record stop
// the run; one cut short is removed, as a record is complete and flushed before the first
// rename, so nothing was replaced.
void Transaction::State::DropCutShortRecord(const std::string& text) const {
    // A power cut may leave a record's unflushed end as zero bytes.
    const std::string_view written(text.data(), text.find_last_not_of('\0') + 1);
    const std::string_view magic(RecordMagic);
    if (written.substr(0, magic.size()) != magic.substr(0, written.size())) {
        throw Exception("The file " + Record +
                        " is no replacement record of this program; nothing was changed");
    }
    if (EndsAsARecord(text)) {
        throw Exception("The record " + Record +
                        " of a replacement an earlier run left unfinished is damaged; nothing "
                        "was changed");
    }
    try {
        Fs.Remove(Record);
    } catch (const Exception& e) {
        throw Exception(e.Message() + Checking());
    }
}

void Transaction::State::CheckSameFiles(const std::vector<RecordEntry>& entries) const {
    bool same = entries.size() == Files.size();
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        same = entries[i].Noun == Files[i].Noun;
    }
    if (!same) {
        throw Exception("An earlier run left the replacement of " + Recorded(entries) +
                        " unfinished (recorded in " + Record +
                        "), and this run names other files; nothing was changed");
    }
}

// Each file is replaced when its old name holds the new file the record describes, and
// waits to be renamed when its new name does; anything else was changed by someone else.
std::vector<bool> Transaction::State::FilesToRename(const std::vector<RecordEntry>& entries) {
    std::vector<bool> toRename(Files.size());
    std::vector<std::string> found;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const TransactionFile& file = Files[i];
        const Fingerprint expected = entries[i].New;
        if (Checked(*Old[i], Checking()) == expected) {
            continue;
        }
        if (!Fs.FileExists(file.NewPath)) {
            found.push_back("the " + file.Noun + " " + file.Path + " is not the new one and " +
                            file.NewPath + " is missing");
            continue;
        }
        std::unique_ptr<ReadableFile> fresh;
        try {
            fresh = Fs.OpenExclusive(file.NewPath);
        } catch (const Exception&) {
            throw Exception("Cannot read the new " + file.Noun + " " + file.NewPath +
                            ", which an earlier run left to be put in place of " + file.Path +
                            " (it cannot be opened or is held by another program); nothing "
                            "was changed");
        }
        if (Checked(*fresh, Checking()) != expected) {
            found.push_back("neither the " + file.Noun + " " + file.Path + " nor " + file.NewPath +
                            " is the new one");
            continue;
        }
        toRename[i] = true;
    }
    if (!found.empty()) {
        throw Exception("An earlier run left the replacement of " + Recorded(entries) +
                        " unfinished (recorded in " + Record +
                        "), but the files have changed since: " + JoinAnd(found) +
                        ". Nothing was changed; put the files back as the record describes "
                        "them, or remove " +
                        Record + " to convert the files as they are");
    }
    return toRename;
}

// Every new file still waits at its new name: the earlier run stopped before its first
// rename and its new files are mere leftovers. The record goes for good before this run's
// Create() empties them.
void Transaction::State::DropUnusedRecord() const {
    try {
        Fs.Remove(Record);
        Fs.SyncFolderOf(Files[0].Path);  // the record's folder
    } catch (const Exception& e) {
        throw Exception(e.Message() + Finishing() + "; no file was replaced");
    }
}

// Renames the files that wait, each checked replaceable first, and removes the record once
// every rename is on disk; returns what it renamed. On failure the record stays, so the next
// run goes on from where this one stopped.
std::vector<std::string> Transaction::State::FinishRenames(const std::vector<bool>& toRename) {
    std::vector<std::string> renamed;
    try {
        for (std::size_t i = 0; i < Files.size(); ++i) {
            if (toRename[i]) {
                Fs.CheckReplaceable(Files[i].NewPath, Files[i].Path);
            }
        }
        for (std::size_t i = 0; i < Files.size(); ++i) {
            if (toRename[i]) {
                Fs.Replace(Files[i].NewPath, Files[i].Path);
                renamed.push_back(Files[i].NewPath + " was put in place of " + Files[i].Path);
            }
        }
        for (const TransactionFile& file : Files) {
            Fs.SyncFolderOf(file.Path);
        }
        Fs.Remove(Record);
        Fs.SyncFolderOf(Files[0].Path);  // the record's folder
    } catch (const Exception& e) {
        throw Exception(e.Message() + Finishing() +
                        (renamed.empty()
                             ? "; nothing was changed"
                             : ", after " + JoinAnd(renamed) + "; the next run goes on"));
    }
    return renamed;
}

// A renamed old name now holds another file: the run reads that one.
void Transaction::State::ReopenRenamed(const std::vector<bool>& toRename,
                                       const std::vector<std::string>& renamed) {
    try {
        for (std::size_t i = 0; i < Files.size(); ++i) {
            if (toRename[i]) {
                Old[i].reset();
                Old[i] = Fs.OpenExclusive(Files[i].Path);
            }
        }
    } catch (const Exception& e) {
        throw Exception(e.Message() + ". Before that, the run finished " +
                        EarlierFinishedText(renamed));
    }
}

// The old files' cached pages go when they are replaced; dropping them while the new files
// are still on their way to the disk takes that work out of the replacement.
void Transaction::State::DropOldCaches() {
    for (const auto& old : Old) {
        old->DropCache();
    }
}

// Every new file reaches the disk before any is replaced; a failed flush is final (no
// retry). The last file is flushed first: the first, an index, is the small one.
void Transaction::State::SyncNewFiles() {
    for (std::size_t i = Files.size(); i-- > 0;) {
        New[i]->Sync();
        TestStep(i > 0 ? "file-synced" : "synced");
    }
    Complete = true;
}

// Every old file is known to be replaceable before any is replaced.
void Transaction::State::CheckReplaceable() {
    for (const TransactionFile& file : Files) {
        Fs.CheckReplaceable(file.NewPath, file.Path);
    }
    TestStep("checked");
}

// A backup means the client's own files: one that exists already, from an earlier run,
// is kept as it is and named in BackupsKept, never replaced by the files of this run.
void Transaction::State::KeepBackups() {
    if (Options.KeepBackups) {
        for (const TransactionFile& file : Files) {
            const std::string backup = BackupPathOf(file);
            if (Fs.FileExists(backup)) {
                BackupsKept.push_back(backup);
            } else {
                Fs.LinkBackup(file.Path, backup);
            }
        }
    }
}

void Transaction::State::WriteRecord() {
    // The new files' names reach the disk before the record does, and the record before
    // any rename: a record that a power cut keeps always finds the new files it describes,
    // and a rename it keeps always finds the record. Each folder is flushed once here.
    std::vector<std::string> flushed;
    for (const TransactionFile& file : Files) {
        const std::string folder = FolderOf(file.NewPath);
        if (std::find(flushed.begin(), flushed.end(), folder) == flushed.end()) {
            flushed.push_back(folder);
            Fs.SyncFolderOf(file.NewPath);
        }
    }
    std::vector<RecordEntry> entries;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        entries.push_back(
            {Files[i].Noun, Files[i].Path, Files[i].NewPath, {New[i]->Size(), New[i]->Hash()}});
    }
    const std::string text = EncodeRecord(entries);
    {
        const auto file = Fs.CreateExclusive(Record, "");
        RecordCreated = true;
        WriteFully(*file, text.data(), text.size());
        file->Sync();
    }
    Fs.SyncFolderOf(Record);
    TestStep("recorded");
}

void Transaction::State::ReplaceFirst() {
    Fs.Replace(Files[0].NewPath, Files[0].Path);
    TestStep("replaced");
}

// The renames after the first follow it directly; from here on the record stays on failure,
// so the next run finishes the replacement.
void Transaction::State::ReplaceTheRest() {
    for (std::size_t i = 1; i < Files.size(); ++i) {
        try {
            Fs.Replace(Files[i].NewPath, Files[i].Path);
        } catch (const Exception& e) {
            throw Exception(e.Message() + AlreadyReplaced(i));
        }
        TestStep("replaced");
    }
}

void Transaction::State::SyncReplacedFolders() {
    const std::size_t n = Files.size();
    try {
        for (std::size_t i = 0; i < n; ++i) {
            Fs.SyncFolderOf(Files[i].Path);
            if (i + 1 < n) {
                TestStep("folder-synced");
            }
        }
    } catch (const Exception& e) {
        throw Exception(e.Message() + ". " +
                        (n == 1   ? std::string("The file was")
                         : n == 2 ? "Both files were"
                                  : "All files were") +
                        " replaced, but the change may not survive a power cut");
    }
    TestStep("folders-synced");
}

// This run's record goes once nothing or everything is replaced. One that cannot be removed
// is dropped by the next run, which finds every new file waiting or every file replaced.
void Transaction::State::RemoveRecord() {
    if (!RecordCreated) {
        return;
    }
    try {
        Fs.Remove(Record);
    } catch (const Exception&) {
        // Left for the next run.
    }
}

std::string Transaction::State::Recorded(const std::vector<RecordEntry>& entries) const {
    std::vector<std::string> recorded;
    for (const RecordEntry& entry : entries) {
        recorded.push_back("the " + entry.Noun + " " + entry.Path);
    }
    return JoinAnd(recorded);
}

std::string Transaction::State::Checking() const {
    return ", while checking the replacement an earlier run left unfinished (recorded in " +
           Record + "); nothing was changed";
}

std::string Transaction::State::Finishing() const {
    return ", while finishing the replacement an earlier run left unfinished (recorded in " +
           Record + ")";
}

std::string Transaction::State::NothingReplaced() const {
    std::vector<std::string> fresh;
    for (const TransactionFile& file : Files) {
        fresh.push_back(file.NewPath);
    }
    return ". Nothing was replaced; the complete new " +
           std::string(fresh.size() == 1 ? "file is " : "files are ") + JoinAnd(fresh);
}

std::string Transaction::State::AlreadyReplaced(std::size_t failed) const {
    std::vector<std::string> replaced, waiting, fresh;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        if (i < failed) {
            // "The" opens the sentence.
            replaced.push_back((i == 0 ? "The " : "the ") + Files[i].Noun + " " + Files[i].Path);
        } else {
            waiting.push_back(Files[i].Path);
            fresh.push_back("the complete new " + Files[i].Noun + " is " + Files[i].NewPath);
        }
    }
    return ". " + JoinAnd(replaced) + (replaced.size() == 1 ? " was" : " were") +
           " already replaced and no longer " + (replaced.size() == 1 ? "matches " : "match ") +
           JoinAnd(waiting) + "; " + JoinAnd(fresh);
}

}  // namespace quorvane
